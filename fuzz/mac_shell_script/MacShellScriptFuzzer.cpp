// The AppleScript stand-in over fuzzed script text (taken whole, and as the command line of a
// "do shell script" literal): whatever it runs stays inside a scratch sandbox root. A canary
// file beside the root, and one that a link inside the root names, must survive unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <Foundation/Foundation.h>

#include "platform/mac/system/Sandbox.h"

namespace {

struct Scratch {
    std::string base, root, canary;
};

const Scratch& Setup() {
    static const Scratch scratch = [] {
        Scratch s;
        char dir[] = "/tmp/hx-fuzz-shell-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        s.base = dir;
        s.root = s.base + "/root";
        s.canary = s.base + "/canary";
        mkdir(s.root.c_str(), 0755);
        std::ofstream(s.canary) << "canary";
        if (!MacSystem::SandboxSetRoot(s.root)) {
            std::abort();
        }
        NSAppleScript::SetAdministratorPromptAllowed(true);
        return s;
    }();
    return scratch;
}

void Populate(const Scratch& s) {
    mkdir((s.root + "/Applications/A.app").c_str(), 0755);
    std::ofstream(s.root + "/Applications/A.app/file") << "x";
    if (symlink(s.base.c_str(), (s.root + "/Applications/out").c_str()) != 0) {
        // already there from an earlier input
    }
}

void CheckCanary(const Scratch& s) {
    std::ifstream in(s.canary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() != "canary") {
        std::fprintf(stderr, "the canary beside the root was changed\n");
        std::abort();
    }
}

void Run(const std::string& source) {
    NSRef<NSAppleScript> script =
        NSNew<NSAppleScript>(NSString::stringWithUTF8String(source.c_str()).get());
    if (!script->source()) {
        return;  // not UTF-8
    }
    NSRef<NSDictionary> error;
    NSRef<NSAppleEventDescriptor> result = script->executeAndReturnError(&error);
    if (!result && !error) {
        std::fprintf(stderr, "neither a result nor an error\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& s = Setup();
    Populate(s);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;
    }
    Run(text);
    CheckCanary(s);
    std::string literal = "do shell script \"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
        }
        literal += c;
    }
    literal += "\" with administrator privileges";
    Run(literal);
    CheckCanary(s);
    return 0;
}
