/*
 * Holds the globals that the factory, the hooks and the IOProcs share, and reads the application
 * names that the hooks compare against.
 */
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"

#include <Foundation/NSProcessInfo.h>

#include <cstring>

std::atomic<TervelAudioPlugin*> plugin{nullptr};
std::atomic<float> g_fsampleRate{44100.0f};
NSRef<NSRunningApplication> g_currentRunningApp;
NSRef<NSString> g_bundleIDName;
NSRef<NSString> g_localAppName;
CTargetDevices g_TargetDevices;
CNotificationServer g_NotificationServer;
CChannelMap g_ChannelMap;
// -1 means no size query has been seen yet; the property hooks then adjust one element.
std::atomic<int> pftdies{-1}, pfta{-1}, sfmdies{-1}, sfma{-1};
std::atomic<double> g_pluginWaitSeconds{2.0};

// A name that cannot be read keeps its earlier value, since the globals are assigned only from
// non-null strings.
void RefreshApplicationNames() {
    g_currentRunningApp = NSRunningApplication::currentApplication();
    if (!g_currentRunningApp)
        return;
    if (NSString* id = g_currentRunningApp->bundleIdentifier())
        g_bundleIDName = NSString::stringWithUTF8String(id->UTF8String());
    if (NSString* name = g_currentRunningApp->localizedName()) {
        g_localAppName = NSString::stringWithUTF8String(name->UTF8String());
    } else if (NSProcessInfo* info = NSProcessInfo::processInfo()) {
        if (NSString* process = info->processName())
            g_localAppName = NSString::stringWithUTF8String(process->UTF8String());
    }
}

// Answers false while no bundle identifier has been read.
bool BundleIdIs(const char* id) {
    NSRef<NSString> name = g_bundleIDName;
    return name && std::strcmp(name->UTF8String(), id) == 0;
}
