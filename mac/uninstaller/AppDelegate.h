// The uninstaller's delegate: as soon as the application has launched it asks a running
// control application to quit (and waits a few seconds for it to end, so that nothing it saves
// lands in a bundle being removed), removes the HAL plug-in, the control application, the
// uninstaller itself and the control application's preferences file with administrator
// rights, and quits.
#pragma once

#include <functional>

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

class AppDelegate : public NSObject, public NSApplicationDelegate, public NSOutletOwner {
    NS_CLASS(AppDelegate, NSObject)
public:
    AppDelegate() = default;

    // NSApplicationDelegate
    void applicationDidFinishLaunching(NSNotification*) override;
    void applicationWillTerminate(NSNotification*) override;
    // NSOutletOwner
    bool SetOutlet(const std::string& name, NSObject* value) override;

    // Runs one shell command with administrator rights: true with what it printed in *output,
    // false with the reason in *errorDescription (output untouched).
    BOOL runProcessAsAdministrator_withArguments_output_errorDescription(
        NSString* command, NSArray* arguments, NSRef<NSString>* output,
        NSRef<NSString>* errorDescription);

    // The AppleScript source that runs the command over the arguments, each quoted for the shell.
    static NSRef<NSString> AdministratorScript(NSString* command, NSArray* arguments);
    // The control application's preferences file under a home folder.
    static NSRef<NSString> PreferencesPath(NSString* homeFolder);
    // The paths removed, in order, for a home folder.
    static NSRef<NSArray> RemovalList(NSString* homeFolder);

    // What the last uninstallation reported (for tests and hosts).
    BOOL LastResult() const { return m_lastResult; }
    NSString* LastErrorDescription() const { return m_lastError.get(); }

    // How long a quitting control application is waited for, in milliseconds.
    static constexpr int kQuitWaitMs = 5000;
    // How the running control application is found, asked to quit and watched; by default
    // through the workspace's list of running applications (tests replace them).
    struct ControlApplicationHooks {
        std::function<int()> find;  // its process id, 0 when none runs
        std::function<void(int pid)> terminate;
        std::function<bool(int pid)> running;
    };
    static void SetControlApplicationHooks(ControlApplicationHooks hooks);

    NSWindow* window() const { return m_window.get(); }

private:
    void QuitControlApplication();

    NSRef<NSWindow> m_window;
    BOOL m_lastResult = NO;
    NSRef<NSString> m_lastError;
};

// The control application's bundle identifier.
extern NSString* const kControlApplicationBundleIdentifier;
