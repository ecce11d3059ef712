// AppleScript for the one form Mac programs here use: do shell script "<command line>", with or
// without "with administrator privileges". The command line is split by the shell's quoting
// rules and run by the stand-in itself, inside the sandbox root: only "rm" (options r, R, f)
// over absolute Mac paths. Nothing is followed out of the root (links are removed as links),
// and any other command, operator, substitution or redirection runs nothing and fails as the
// shell would. The administrator password prompt is a setting of the simulated Mac: allowed,
// or cancelled (error -128); HX_MAC_ADMIN_PROMPT=cancel sets the latter for a process.
#pragma once

#include <string>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

extern NSString* const NSAppleScriptErrorNumber;
extern NSString* const NSAppleScriptErrorMessage;

class NSAppleEventDescriptor : public NSObject {
    NS_CLASS(NSAppleEventDescriptor, NSObject)
public:
    NSAppleEventDescriptor() = default;
    explicit NSAppleEventDescriptor(std::string text) : m_text(std::move(text)) {}
    NSRef<NSString> stringValue() const;

private:
    std::string m_text;
};

class NSAppleScript : public NSObject {
    NS_CLASS(NSAppleScript, NSObject)
public:
    NSAppleScript() = default;
    explicit NSAppleScript(const NSString* source);
    NSString* source() const { return m_source.get(); }
    // The script's result, or null with *errorInfo (when given) holding NSAppleScriptErrorNumber
    // and NSAppleScriptErrorMessage.
    NSRef<NSAppleEventDescriptor> executeAndReturnError(NSRef<NSDictionary>* errorInfo);

    // The simulated administrator prompt: true answers it, false cancels it.
    static void SetAdministratorPromptAllowed(bool allowed);
    // The number of prompts shown in this process.
    static int AdministratorPromptCount();

private:
    NSRef<NSString> m_source;
};
