// The plug-in's process-wide state and its hook table: for every patched function the pointer
// the hook bodies call the unpatched function through (_old_), the re-entry island the patcher
// fills (_reenter) and whether it is patched in this process (_overriden).
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>
#include <Foundation/NSString.h>
#include <Foundation/NSWorkspace.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "mac/plugin/Source/APO_PlugIn/ChannelMap.h"
#include "mac/plugin/Source/APO_PlugIn/NotificationServer.h"
#include "mac/plugin/Source/APO_PlugIn/TargetDevices.h"

class TervelAudioPlugin;

extern std::atomic<TervelAudioPlugin*> plugin;
extern std::atomic<float> g_fsampleRate;
extern NSRef<NSRunningApplication> g_currentRunningApp;
extern NSRef<NSString> g_bundleIDName;
extern NSRef<NSString> g_localAppName;
extern CTargetDevices g_TargetDevices;
extern CNotificationServer g_NotificationServer;
extern CChannelMap g_ChannelMap;
// Element counts learnt from the last size queries of 'pft#', 'pfta', 'sfm#', 'sfma'.
extern std::atomic<int> pftdies, pfta, sfmdies, sfma;
// How long an IOProc creation waits for the plug-in object before it passes through.
extern std::atomic<double> g_pluginWaitSeconds;

// The process's application names: the current application, its bundle identifier and its
// localized name (else the process name).
void RefreshApplicationNames();
bool BundleIdIs(const char* id);

#define HX_PLUGIN_HOOKS(X)                                                                        \
    X(AudioDeviceCreateIOProcID, OSStatus,                                                        \
      (AudioObjectID a, AudioDeviceIOProc b, void* c, AudioDeviceIOProcID* d), (a, b, c, d))      \
    X(AudioDeviceDestroyIOProcID, OSStatus, (AudioObjectID a, AudioDeviceIOProcID b), (a, b))     \
    X(AudioDeviceAddIOProc, OSStatus, (AudioDeviceID a, AudioDeviceIOProc b, void* c), (a, b, c)) \
    X(AudioDeviceRemoveIOProc, OSStatus, (AudioDeviceID a, AudioDeviceIOProc b), (a, b))          \
    X(AudioDeviceStart, OSStatus, (AudioObjectID a, AudioDeviceIOProcID b), (a, b))               \
    X(AudioDeviceStop, OSStatus, (AudioObjectID a, AudioDeviceIOProcID b), (a, b))                \
    X(AudioDeviceCreateIOProcIDWithBlock, OSStatus,                                               \
      (AudioDeviceIOProcID * a, AudioObjectID b, dispatch_queue_t c, AudioDeviceIOBlock d),       \
      (a, b, c, d))                                                                               \
    X(AudioObjectSetPropertyData, OSStatus,                                                       \
      (AudioObjectID a, const AudioObjectPropertyAddress* b, uint32_t c, const void* d,           \
       uint32_t e, const void* f),                                                                \
      (a, b, c, d, e, f))                                                                         \
    X(AudioDeviceSetProperty, OSStatus,                                                           \
      (AudioDeviceID a, const AudioTimeStamp* b, uint32_t c, Boolean d, AudioDevicePropertyID e,  \
       uint32_t f, const void* g),                                                                \
      (a, b, c, d, e, f, g))                                                                      \
    X(AudioHardwareSetProperty, OSStatus, (AudioHardwarePropertyID a, uint32_t b, const void* c), \
      (a, b, c))                                                                                  \
    X(AudioObjectGetPropertyData, OSStatus,                                                       \
      (AudioObjectID a, const AudioObjectPropertyAddress* b, uint32_t c, const void* d,           \
       uint32_t* e, void* f),                                                                     \
      (a, b, c, d, e, f))                                                                         \
    X(AudioObjectGetPropertyDataSize, OSStatus,                                                   \
      (AudioObjectID a, const AudioObjectPropertyAddress* b, uint32_t c, const void* d,           \
       uint32_t* e),                                                                              \
      (a, b, c, d, e))                                                                            \
    X(AudioDeviceGetProperty, OSStatus,                                                           \
      (AudioDeviceID a, uint32_t b, Boolean c, AudioDevicePropertyID d, uint32_t * e, void* f),   \
      (a, b, c, d, e, f))                                                                         \
    X(AudioDeviceGetPropertyInfo, OSStatus,                                                       \
      (AudioDeviceID a, uint32_t b, Boolean c, AudioDevicePropertyID d, uint32_t * e,             \
       Boolean * f),                                                                              \
      (a, b, c, d, e, f))                                                                         \
    X(AudioHardwareGetProperty, OSStatus, (AudioHardwarePropertyID a, uint32_t * b, void* c),     \
      (a, b, c))                                                                                  \
    X(AudioHardwareGetPropertyInfo, OSStatus,                                                     \
      (AudioHardwarePropertyID a, uint32_t * b, Boolean * c), (a, b, c))                          \
    X(AudioStreamGetPropertyInfo, OSStatus,                                                       \
      (AudioStreamID a, uint32_t b, AudioDevicePropertyID c, uint32_t * d, Boolean * e),          \
      (a, b, c, d, e))                                                                            \
    X(AudioStreamGetProperty, OSStatus,                                                           \
      (AudioStreamID a, uint32_t b, AudioDevicePropertyID c, uint32_t * d, void* e),              \
      (a, b, c, d, e))                                                                            \
    X(AudioStreamSetProperty, OSStatus,                                                           \
      (AudioStreamID a, const AudioTimeStamp* b, uint32_t c, AudioDevicePropertyID d, uint32_t e, \
       const void* f),                                                                            \
      (a, b, c, d, e, f))                                                                         \
    X(AudioQueueNewOutput, OSStatus,                                                              \
      (const AudioStreamBasicDescription* a, AudioQueueOutputCallback b, void* c, CFRunLoopRef d, \
       CFStringRef e, uint32_t f, AudioQueueRef* g),                                              \
      (a, b, c, d, e, f, g))

#define HX_DECLARE_HOOK(name, R, params, args) \
    extern R(*_old_##name) params;             \
    extern void* name##_reenter;               \
    extern bool name##_overriden;              \
    R _new_##name params;
HX_PLUGIN_HOOKS(HX_DECLARE_HOOK)
#undef HX_DECLARE_HOOK

// The plug-in's IOProcs.
OSStatus deviceCallback(AudioObjectID device, const AudioTimeStamp* now,
                        const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                        AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                        void* clientData);
OSStatus deviceCallback2(AudioObjectID device, const AudioTimeStamp* now,
                         const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                         AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                         void* clientData);
void deviceIOBlock(const AudioDeviceIOBlockLiteral* block, const AudioTimeStamp* now,
                   const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                   AudioBufferList* outputData, const AudioTimeStamp* outputTime);

// The property adjustments. `size` is the reply's size, `capacity` the caller's buffer.
void HookGetProperty(uint32_t selector, void* data, uint32_t size, uint32_t capacity);
void HookGetPropertyInfo(uint32_t selector, uint32_t* size);
// Acts on a write before it reaches CoreAudio; answers the data to pass on (a reduced copy in
// `copy` for the formats, else the caller's data).
const void* HookSetProperty(uint32_t selector, const void* data, uint32_t size, bool isInput,
                            uint32_t object, std::vector<uint8_t>& copy);
// The preferred layout the plug-in reports: `count` descriptions (at most 8) of 172 bytes.
void BuildChannelLayout(uint8_t (&layout)[172], uint32_t count);

// The patched entries of this process: name and whether its first byte is now the jump.
struct SPatchReport {
    const char* name;
    void* entry;
    bool overriden;
    const void* replacement;  // the function's mach_override_class__...::replacement
    void* reentry;            // its re-entry island, null when unpatched
};
size_t PatchReport(SPatchReport* out, size_t capacity);
