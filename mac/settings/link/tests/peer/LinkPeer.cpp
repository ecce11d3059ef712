// A plug-in process's side of the settings link for the tests: a local bank and two stream
// banks behind a vended CHvSetClient registered as "tervelaudio" + the application's name
// (HX_MAC_APP_NAME). It takes one command a line on its standard input and answers each:
//   get ID          "ID v0 v1 v2 ..." the value of the setting in the local bank, then each listed bank
//   process         marks every bank alive, as audio processing does
//   vu ID LEVEL     writes a level into the first listed bank
//   add             adds one more stream bank
//   exit            ends the process
#include <Foundation/Foundation.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mac/settings/link/HvSetClient.h"

namespace {

std::string ValueText(CHvSetStreamBank& bank, EHalvionSetting id) {
    EHalvionSettingType type = eHvTypeBool;
    bank.ReadSettingType(id, type);
    char text[64] = "?";
    if (type == eHvTypeBool) {
        bool v = false;
        bank.ReadSetting(id, v);
        std::snprintf(text, sizeof text, "%d", v ? 1 : 0);
    } else if (type == eHvTypeLong) {
        long v = 0;
        bank.ReadSetting(id, v);
        std::snprintf(text, sizeof text, "%ld", v);
    } else if (type == eHvTypeFloat) {
        float v = 0;
        bank.ReadSetting(id, v);
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    }
    return text;
}

void Answer(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    NSRunningApplication::RegisterWithBroker();
    const char* given = std::getenv("HX_MAC_APP_NAME");
    const std::string name = given ? given : "LinkPeer";
    std::vector<std::unique_ptr<CHvSetStreamBank>> banks;
    auto local = std::make_unique<CHvSetStreamBank>();
    NSRef<CHvSetClient> client = NSNew<CHvSetClient>();
    client->InitHalvionLocalSettings(local.get());
    client->SetApplicationName(NSString::stringWithUTF8String(name.c_str()));
    for (int i = 0; i < 2; ++i) {
        banks.push_back(std::make_unique<CHvSetStreamBank>());
        client->AddHalvionSettings(banks.back().get());
    }
    NSRef<NSConnection> connection = NSNew<NSConnection>();
    connection->setRootObject(client);
    const std::string vended = "tervelaudio" + name;
    if (!connection->registerName(NSString::stringWithUTF8String(vended.c_str()))) {
        Answer("cannot register");
        return 1;
    }
    connection->runInNewThread();
    Answer("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "get") {
            int id = 0;
            in >> id;
            std::string out = std::to_string(id) + " " + ValueText(*local, static_cast<EHalvionSetting>(id));
            for (auto& bank : banks) {
                out += " ";
                out += ValueText(*bank, static_cast<EHalvionSetting>(id));
            }
            Answer(out);
        } else if (command == "process") {
            local->StartStream();
            for (auto& bank : banks) {
                bank->StartStream();
            }
            Answer("ok");
        } else if (command == "vu") {
            int id = 0;
            float level = 0;
            in >> id >> level;
            banks.front()->WriteSetting(static_cast<EHalvionSetting>(id), level);
            Answer("ok");
        } else if (command == "add") {
            banks.push_back(std::make_unique<CHvSetStreamBank>());
            client->AddHalvionSettings(banks.back().get());
            Answer("ok");
        } else if (command == "exit") {
            break;
        } else {
            Answer("unknown");
        }
    }
    connection->invalidate();
    std::_Exit(0);
}
