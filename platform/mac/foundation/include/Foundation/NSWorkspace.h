// Running applications and the workspace, from the session broker's list: every Mac program
// registers at start with its process id, bundle identifier, localized name and executable
// name; a program's link closing, however it ended, is its termination.
#pragma once

#include <functional>

#include <Foundation/NSArray.h>
#include <Foundation/NSNotification.h>

extern NSString* const NSWorkspaceWillLaunchApplicationNotification;
extern NSString* const NSWorkspaceDidLaunchApplicationNotification;
extern NSString* const NSWorkspaceDidTerminateApplicationNotification;
extern NSString* const NSWorkspaceApplicationKey;

class NSRunningApplication : public NSObject {
    NS_CLASS(NSRunningApplication, NSObject)
public:
    NSRunningApplication() = default;
    NSRunningApplication(int pid, NSString* bundleIdentifier, NSString* localizedName, NSString* executableName);

    static NSRunningApplication* currentApplication();
    static NSRef<NSArray> runningApplicationsWithBundleIdentifier(NSString* bundleIdentifier);
    // What a quit request to this process does (the application object installs its own);
    // by default the process exits. Called on the main run loop.
    static void SetTerminationHandler(std::function<void()> handler);
    // What a reopen request does (the application opened again while it runs); by default
    // nothing. Called on the main run loop.
    static void SetReopenHandler(std::function<void()> handler);
    // Registers this process with the broker now, when it has not yet (programs do it at start).
    static void RegisterWithBroker();

    NSString* bundleIdentifier() const { return m_bundleIdentifier.get(); }
    NSString* localizedName() const { return m_localizedName.get(); }
    NSString* executableName() const { return m_executableName.get(); }
    int processIdentifier() const { return m_pid; }
    // Asks the program to quit; false when there is no broker.
    BOOL terminate();
    // Asks the program to reopen, as opening it again does; false when there is no broker.
    BOOL SendReopen();

    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override { return static_cast<NSUInteger>(m_pid); }

private:
    int m_pid = 0;
    NSRef<NSString> m_bundleIdentifier, m_localizedName, m_executableName;
};

class NSWorkspace : public NSObject {
    NS_CLASS(NSWorkspace, NSObject)
public:
    static NSWorkspace* sharedWorkspace();
    // In launch order; empty with no broker.
    NSRef<NSArray> runningApplications();
    // Launch and termination notifications (userInfo NSWorkspaceApplicationKey), on the main run loop.
    NSNotificationCenter* notificationCenter();
    // Opens the application bundle at a Mac path as the Finder does: when an application of its
    // bundle identifier runs already, that one is asked to reopen (*reopened set); otherwise
    // its executable starts with this process's environment and output, and the call returns
    // once the broker lists it. The running application, or null when the path holds no
    // application or it does not start.
    static constexpr int kLaunchLimitSeconds = 300;
    NSRef<NSRunningApplication> launchApplication(const NSString* path, BOOL* reopened = nullptr);

private:
    NSRef<NSNotificationCenter> m_center;
};
