/*
 * Answers questions about the running process and its user, such as its name, id, environment and
 * directories. The values come from the system, the sandbox helpers or fixed strings; the process
 * name is worked out on first use and then cached in the shared object.
 */
#include <Foundation/NSProcessInfo.h>

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/mac/system/Sandbox.h"

NS_DEFINE_CLASS(NSProcessInfo, NSObject, "NSProcessInfo")

NSProcessInfo* NSProcessInfo::processInfo() {
    static NSProcessInfo* info = new NSProcessInfo;
    return info;
}

NSString* NSProcessInfo::processName() const {
    static std::once_flag once;
    // The flag is one for the whole process while m_name belongs to the object, so this relies on
    // processInfo handing out a single instance.
    std::call_once(once, [this] {
        std::string name;
        if (const char* given = std::getenv("HX_MAC_PROCESS_NAME"); given && *given) {
            name = given;
        } else {
            name = program_invocation_short_name;  // the executable's file name, not cut short
        }
        // Only trailing line ends go: "Tool\r\n" becomes "Tool".
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        m_name = NSNew<NSString>(name);
    });
    return m_name.get();
}

int NSProcessInfo::processIdentifier() const { return static_cast<int>(getpid()); }

NSRef<NSString> NSProcessInfo::globallyUniqueString() const {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char buf[96];
    // The counter keeps two strings from the same process apart even if the random parts repeat.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%08X-%d-%u", rd(), rd() & 0xFFFF, rd() & 0xFFFF, rd(),
                  processIdentifier(), counter.fetch_add(1));
    return NSNew<NSString>(buf);
}

NSRef<NSString> NSProcessInfo::hostName() const { return NSNew<NSString>("localhost"); }

NSRef<NSString> NSProcessInfo::environmentValue(const char* name) const {
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? NSString::stringWithUTF8String(v) : nullptr;
}

NSRef<NSString> NSHomeDirectory() { return NSNew<NSString>(MacSystem::SandboxHomeDirectory()); }

NSRef<NSString> NSUserName() { return NSNew<NSString>(MacSystem::SandboxUserName()); }

NSRef<NSString> NSTemporaryDirectory() { return NSNew<NSString>("/private/tmp/"); }
