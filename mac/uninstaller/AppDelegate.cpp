/*
 * Drives an uninstallation from the launch notification to the application's own exit. The launch
 * handler first waits for the control application to end, then turns the list of paths into a
 * shell command wrapped in AppleScript source, runs it and keeps the outcome in m_lastResult and
 * m_lastError. Text passes two layers of quoting on the way, the shell's and then AppleScript's,
 * and their order matters. The process hooks are shared by the whole program, not held per
 * delegate.
 */
#include "mac/uninstaller/AppDelegate.h"

#include <chrono>
#include <string>
#include <thread>

NS_DEFINE_CLASS(AppDelegate, NSObject, "AppDelegate")

NSString* const kControlApplicationBundleIdentifier = NSSTR("com.tervel.audio.TervelAudio");

namespace UninstallerAppDelegateFile {

AppDelegate::ControlApplicationHooks& Hooks() {
    // Built on first use. The hooks start as empty functions, which test false, so the helpers
    // below fall back to the list of running applications.
    static AppDelegate::ControlApplicationHooks hooks;
    return hooks;
}

// The running control application (any, for pid 0), held: the list it came from goes.
NSRef<NSRunningApplication> RunningControlApplication(int pid) {
    NSRef<NSArray> apps = NSRunningApplication::runningApplicationsWithBundleIdentifier(
        kControlApplicationBundleIdentifier);
    for (NSUInteger i = 0; i < apps->count(); ++i) {
        auto* app = NSDynamicCast<NSRunningApplication>(apps->objectAtIndex(i));
        if (app != nullptr && (pid == 0 || app->processIdentifier() == pid)) {
            return app;
        }
    }
    return nullptr;
}

int FindControlApplication() {
    if (Hooks().find) {
        return Hooks().find();
    }
    NSRef<NSRunningApplication> app = RunningControlApplication(0);
    return app ? app->processIdentifier() : 0;
}

void TerminateControlApplication(int pid) {
    if (Hooks().terminate) {
        Hooks().terminate(pid);
    } else if (NSRef<NSRunningApplication> app = RunningControlApplication(pid)) {
        app->terminate();
    }
}

bool ControlApplicationRunning(int pid) {
    if (Hooks().running) {
        return Hooks().running(pid);
    }
    // Asks for a fresh list on each call, so the answer turns false once the process has left it.
    return bool(RunningControlApplication(pid));
}

// Inside single quotes the shell takes each character literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: O'Neil becomes 'O'\''Neil'.
std::string QuoteForShell(const char* text) {
    std::string quoted = "'";
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\'') {
            quoted += "'\\''";
        } else {
            quoted += *p;
        }
    }
    quoted += "'";
    return quoted;
}

}  // namespace UninstallerAppDelegateFile

void AppDelegate::SetControlApplicationHooks(ControlApplicationHooks hooks) {
    // Replaces the three hooks together; passing {} brings back the default behaviour.
    UninstallerAppDelegateFile::Hooks() = std::move(hooks);
}

bool AppDelegate::SetOutlet(const std::string& name, NSObject* value) {
    if (name == "window") {
        // A value that isn't a window clears the outlet and reports false.
        m_window = NSDynamicCast<NSWindow>(value);
        return m_window.get() != nullptr;
    }
    return false;
}

NSRef<NSString> AppDelegate::PreferencesPath(NSString* homeFolder) {
    std::string path = homeFolder != nullptr ? homeFolder->UTF8String() : "";
    path += "/Library/Preferences/";
    path += kControlApplicationBundleIdentifier->UTF8String();
    path += ".plist";
    return NSString::stringWithUTF8String(path.c_str());
}

NSRef<NSArray> AppDelegate::RemovalList(NSString* homeFolder) {
    // Held in a local so that the raw pointer passed below stays valid while the array is built.
    NSRef<NSString> preferences = PreferencesPath(homeFolder);
    return NSArray::arrayWithObjects({NSSTR("/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin"),
                                      NSSTR("/Applications/TervelAudio.app"),
                                      NSSTR("/Applications/TervelAudio_Uninstall.app"),
                                      preferences.get()});
}

// The command goes in unquoted, which lets it carry options such as "rm -r"; the arguments are
// quoted one by one.
NSRef<NSString> AppDelegate::AdministratorScript(NSString* command, NSArray* arguments) {
    std::string joined;
    for (NSUInteger i = 0; arguments != nullptr && i < arguments->count(); ++i) {
        auto* argument = NSDynamicCast<NSString>(arguments->objectAtIndex(i));
        if (i > 0) {
            joined += ' ';
        }
        joined += UninstallerAppDelegateFile::QuoteForShell(argument ? argument->UTF8String() : "");
    }
    std::string line = command != nullptr ? command->UTF8String() : "";
    line += ' ';
    line += joined;
    std::string script = "do shell script \"";
    // Second layer, applied to the finished shell line: backslashes and double quotes would
    // otherwise end or alter the AppleScript literal. The shell text 'a"b\c' becomes 'a\"b\\c'.
    for (char c : line) {
        if (c == '\\' || c == '"') {
            script += '\\';
        }
        script += c;
    }
    script += "\" with administrator privileges";
    return NSString::stringWithUTF8String(script.c_str());
}

BOOL AppDelegate::runProcessAsAdministrator_withArguments_output_errorDescription(
    NSString* command, NSArray* arguments, NSRef<NSString>* output,
    NSRef<NSString>* errorDescription) {
    NSRef<NSString> source = AdministratorScript(command, arguments);
    NSRef<NSAppleScript> script = NSNew<NSAppleScript>(source.get());
    NSRef<NSDictionary> errorInfo;
    NSRef<NSAppleEventDescriptor> result = script->executeAndReturnError(&errorInfo);
    if (result) {
        if (output != nullptr) {
            *output = result->stringValue();
        }
        return YES;
    }
    // Starts as an empty string, not null, so the caller gets a string object even when the script
    // gives no details.
    NSRef<NSString> description = NSString::string();
    if (errorInfo) {
        auto* number = NSDynamicCast<NSNumber>(errorInfo->objectForKey(NSAppleScriptErrorNumber));
        // -128 is AppleScript's error number for a cancelled prompt. Its fixed text wins over the
        // script's own message, which is used below only while the description is still empty.
        if (number != nullptr && number->intValue() == -128) {
            description = NSString::stringWithUTF8String(
                "The administrator password is required to do this.");
        }
        auto* message = NSDynamicCast<NSString>(errorInfo->objectForKey(NSAppleScriptErrorMessage));
        if (description->length() == 0 && message != nullptr) {
            description = NSString::stringWithString(message);
        }
    }
    if (errorDescription != nullptr) {
        *errorDescription = description;
    }
    return NO;
}

void AppDelegate::QuitControlApplication() {
    using namespace UninstallerAppDelegateFile;
    // The process id is kept for the whole wait, so a second copy started meanwhile doesn't
    // prolong it.
    const int pid = FindControlApplication();
    if (pid == 0) {
        return;
    }
    TerminateControlApplication(pid);
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the limit right if the system time is changed during the wait.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kQuitWaitMs);
    // Polls about every 20 ms, so roughly 250 times at most in 5000 ms. Running out of time isn't
    // an error: the method just returns and the removal goes ahead.
    while (ControlApplicationRunning(pid) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AppDelegate::applicationDidFinishLaunching(NSNotification*) {
    // 1. A running control application is asked to quit; it saves its settings into the
    // bundles as it ends, so the removal waits for it (a few seconds at most).
    QuitControlApplication();
    // 2. The preferences file under the home folder.
    NSRef<NSString> home = NSHomeDirectory();
    // 3. The removal with administrator rights.
    NSRef<NSArray> paths = RemovalList(home.get());
    NSRef<NSString> output;
    // Cleared first because a successful run doesn't write the error, and an old message would
    // remain.
    m_lastError = nullptr;
    m_lastResult = runProcessAsAdministrator_withArguments_output_errorDescription(
        NSSTR("rm -r"), paths.get(), &output, &m_lastError);
    // A failure is logged and kept for LastErrorDescription, but the application quits either way.
    // It can also mean a partial removal, since rm goes on to the other paths after a missing one.
    if (!m_lastResult && m_lastError) {
        NSLog(NSSTR("Uninstall: %s"), m_lastError->UTF8String());
    }
    // 4. Done.
    NSApplication::sharedApplication()->terminate(this);
}

void AppDelegate::applicationWillTerminate(NSNotification*) {}
