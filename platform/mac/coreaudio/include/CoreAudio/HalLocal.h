// The process's HAL when it has no sound server to reach: the server's object model runs in the
// process, behind the same request encoding the socket carries. Tests and the in-process tools
// add and remove devices through these calls.
#pragma once

#include <CoreAudio/CoreAudio.h>

#include "platform/mac/coreaudiod/HalObjectModel.h"

extern "C" {

HX_COREAUDIO_EXPORT AudioObjectID
HxCoreAudioLocalAddDevice(const CoreAudioServer::HalDeviceConfig* config);
// Unplugs: the device's IOProcs stop at once, the 'dev#' listeners run, its id is refused.
HX_COREAUDIO_EXPORT Boolean HxCoreAudioLocalRemoveDevice(AudioObjectID device);
// Whether an IOProc (or, with NULL, the device itself) is started.
HX_COREAUDIO_EXPORT Boolean HxCoreAudioIsRunning(AudioObjectID device, AudioDeviceIOProcID procId);
// The feature-unit value last sent for a control ('volm' in 1/256 dB, 'mute').
HX_COREAUDIO_EXPORT int32_t HxCoreAudioLocalControl(AudioObjectID device, Boolean input,
                                                    uint32_t element,
                                                    AudioObjectPropertySelector control);
// One IO cycle of the device: every started IOProc is called with the captured frames
// (`input`, interleaved float over the input streams' channels, may be null for silence) and a
// zeroed output; the outputs are summed into `mix` (interleaved over the output channels). The
// cycle is the device's buffer frame size ('fsiz') long; answers the frames, 0 for a bad device.
HX_COREAUDIO_EXPORT uint32_t HxCoreAudioLocalCycle(AudioObjectID device, const float* input,
                                                   uint32_t inputFrames, float* mix,
                                                   uint32_t mixFrames);
// Loads the HAL plug-ins of the sandbox root again (the first CoreAudio call loads them once).
HX_COREAUDIO_EXPORT void HxCoreAudioLocalLoadPlugIns(void);
// Whether the process's HAL reached a sound server.
HX_COREAUDIO_EXPORT Boolean HxCoreAudioHasServer(void);
// Waits until the notification thread has run the listeners of every change made so far (with
// a server: every change it had sent when the call began, from any process).
HX_COREAUDIO_EXPORT void HxCoreAudioFlushNotifications(void);
// The 20 patchable entries of the process (CoreAudio's and AudioToolbox's), one line each:
// "NAME patched", "NAME unpatched" or "NAME absent"; answers how many begin with a patch's jump.
HX_COREAUDIO_EXPORT uint32_t HxCoreAudioReportPatches(char* text, size_t capacity);
// Removes every device, IOProc and listener.
HX_COREAUDIO_EXPORT void HxCoreAudioLocalReset(void);
}
