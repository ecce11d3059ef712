#pragma once

#include <Foundation/NSString.h>

class NSProcessInfo : public NSObject {
    NS_CLASS(NSProcessInfo, NSObject)
public:
    static NSProcessInfo* processInfo();

    // The executable's name (HX_MAC_PROCESS_NAME when the launcher names the program).
    NSString* processName() const;
    int processIdentifier() const;
    NSRef<NSString> globallyUniqueString() const;
    NSRef<NSString> hostName() const;
    // An environment variable, or null.
    NSRef<NSString> environmentValue(const char* name) const;

private:
    mutable NSRef<NSString> m_name;
};

// "/Users/" followed by the simulated user's name.
NSRef<NSString> NSHomeDirectory();
NSRef<NSString> NSUserName();
NSRef<NSString> NSTemporaryDirectory();
