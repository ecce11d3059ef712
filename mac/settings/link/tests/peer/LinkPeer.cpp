// A plug-in process's side of the settings link for the tests: a local bank and two stream
// banks behind a vended CHvSetClient registered as "tervelaudio" + the application's name
// (HX_MAC_APP_NAME). It takes one command a line on its standard input and answers each:
//   get ID          "ID v0 v1 v2 ..." the value of the setting in the local bank, then in
//                   each listed bank
//   process         marks every bank alive, as audio processing does
//   vu ID LEVEL     writes a level into the first listed bank
//   add             adds one more stream bank
//   bonjour         also finds the application's Bonjour service and connects to it: set
//                   packets are written through the client, VU requests answered from its banks
//   facade UID      starts a settings server facade of its own with that instance id
//   fget ID         the float value of the setting in the facade's bank
//   fset ID VALUE   changes a float setting through the facade
//   fence OBJECT    posts "HvSetLinkTestFence" with that object
//   exit            ends the process
// Commands run on the main thread's run loop, which also serves the Bonjour connection.
#include <Foundation/Foundation.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <thread>

#include "mac/settings/link/HBConnection.h"
#include "mac/settings/link/HvSetClient.h"
#include "mac/settings/link/HvSetNetworkPacket.h"
#include "mac/settings/link/HvSetServer.h"
#include "platform/mac/corefoundation/tests/RunLoopWait.h"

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

// The plug-in's Bonjour client, reduced to what the tests need.
class CPeerBonjourClient : public CHBConnectionDelegate {
public:
    explicit CPeerBonjourClient(CHvSetClient* client) : m_client(client) {}
    void Start() {
        NSRef<NSNetService> service = NSNetService::initWithDomain_type_name(
            NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("unknow"));
        m_connection = NSNew<CHBConnection>();
        m_connection->InitWithNetService(service);
        m_connection->setDelegate(this);
        m_connection->Connect();
    }
    bool IsOpen() const { return m_connection && m_connection->IsOpen(); }
    void ConnectionAttemptFailed(CHBConnection*) override { Answer("bonjour failed"); }
    void ConnectionTerminated(CHBConnection*) override {}
    void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                             CHBConnection* connection) override {
        const NSNumber* command = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("Command")));
        if (!command) {
            return;
        }
        if (command->intValue() == HvSetBonjour::kCommandSetSetting) {
            const NSNumber* id = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("SettingId")));
            const NSNumber* value = NSDynamicCast<NSNumber>(packet->objectForKey(NSSTR("Value")));
            if (!id || !value) {
                return;
            }
            CHvSetStreamBank probe;
            EHalvionSettingType type = eHvTypeBool;
            if (probe.ReadSettingType(static_cast<EHalvionSetting>(id->intValue()), type) !=
                eResult_NoError) {
                return;
            }
            if (type == eHvTypeBool) {
                m_client->SetSetting_withBoolValue(id->intValue(), value->boolValue());
            } else if (type == eHvTypeLong) {
                m_client->SetSetting_withLongValue(id->intValue(),
                                                   static_cast<long>(value->longLongValue()));
            } else if (type == eHvTypeFloat) {
                m_client->SetSetting_withFloatValue(id->intValue(), value->floatValue());
            }
        } else if (command->intValue() == HvSetBonjour::kCommandVuMeters) {
            NSRef<NSMutableDictionary> reply = NSMutableDictionary::dictionary();
            reply->setObject_forKey(NSNumber::numberWithInt(HvSetBonjour::kCommandVuMeters),
                                    NSSTR("Command"));
            for (EHalvionSetting vu : HvSetBonjour::aVuMeterArray) {
                float level = 0;
                m_client->getVuMeterChannel_energy(static_cast<int32_t>(vu), &level);
                reply->setObject_forKey(NSNumber::numberWithFloat(level),
                                        NSNumber::numberWithInt(static_cast<int>(vu)));
            }
            connection->SendNetworkPacket(reply);
        }
    }

private:
    CHvSetClient* m_client;
    NSRef<CHBConnection> m_connection;
};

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
    // HX_LINK_PEER_BONJOUR_ONLY: a plug-in that reaches the application over Bonjour alone.
    const bool vend = std::getenv("HX_LINK_PEER_BONJOUR_ONLY") == nullptr;
    NSRef<NSConnection> connection = NSNew<NSConnection>();
    connection->setRootObject(client);
    const std::string vended = "tervelaudio" + name;
    if (vend) {
        if (!connection->registerName(NSString::stringWithUTF8String(vended.c_str()))) {
            Answer("cannot register");
            return 1;
        }
        connection->runInNewThread();
    }
    Answer("ready");
    CPeerBonjourClient bonjour(client);
    NSRef<CHvSetServer> facade;
    CFRunLoopRef mainLoop = CFRunLoopGetCurrent();
    auto perform = [&](const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "get") {
            int id = 0;
            in >> id;
            std::string out =
                std::to_string(id) + " " + ValueText(*local, static_cast<EHalvionSetting>(id));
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
        } else if (command == "bonjour") {
            bonjour.Start();
            const bool open = HxRunLoopUntil([&] { return bonjour.IsOpen(); });
            Answer(open ? "ok" : "bonjour failed");
        } else if (command == "facade") {
            std::string uid;
            in >> uid;
            facade = NSNew<CHvSetServer>();
            const int32_t r = facade->RegisterWithPrefix(NSSTR("peerfacade"));
            facade->SetServerMUID(NSString::stringWithUTF8String(uid.c_str()));
            Answer(r == 0 ? "ok" : "failed");
        } else if (command == "fget" && facade) {
            int id = 0;
            in >> id;
            Answer(ValueText(*facade->Bank(), static_cast<EHalvionSetting>(id)));
        } else if (command == "fset" && facade) {
            int id = 0;
            float value = 0;
            in >> id >> value;
            Answer(std::to_string(facade->SetSetting_withFloatValue(id, value)));
        } else if (command == "fence") {
            // Behind every notification this process posted before it.
            std::string object;
            in >> object;
            NSDistributedNotificationCenter::defaultCenter()->postNotificationName_object(
                NSSTR("HvSetLinkTestFence"), NSString::stringWithUTF8String(object.c_str()));
            Answer("ok");
        } else if (command == "exit") {
            CFRunLoopStop(CFRunLoopGetMain());
        } else {
            Answer("unknown");
        }
    };
    // Standard input is read on a thread of its own; each line runs on the main run loop.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            CFRunLoopPerformBlock(mainLoop, kCFRunLoopCommonModes,
                                  [&perform, line] { perform(line); });
            CFRunLoopWakeUp(mainLoop);
        }
        CFRunLoopPerformBlock(mainLoop, kCFRunLoopCommonModes,
                              [] { CFRunLoopStop(CFRunLoopGetMain()); });
        CFRunLoopWakeUp(mainLoop);
    });
    reader.detach();
    // A source that never fires keeps the loop running while it waits for commands.
    CFRunLoopSourceContext idle{};
    CFRunLoopSourceRef keepAlive = CFRunLoopSourceCreate(nullptr, 0, &idle);
    CFRunLoopAddSource(mainLoop, keepAlive, kCFRunLoopDefaultMode);
    CFRunLoopRun();
    if (vend) {
        connection->invalidate();
    }
    std::_Exit(0);
}
