// The pass-through: plays what the headset's microphone captures, attenuated, back into the
// headset's output. The object is the client data of its IOProcs and carries the marker by
// which the plug-in knows them (AudioThruMarker.h holds the layout both sides share).
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <Foundation/NSObject.h>

#include <cstdint>
#include <mutex>

#include "mac/coreaudiotools/AudioBuffer.h"
#include "mac/coreaudiotools/AudioThruMarker.h"

class CAudioThru : public NSObject {
    NS_CLASS(CAudioThru, NSObject)
public:
    static constexpr uint32_t kBlockSamples = 32768;
    static constexpr uint32_t kBlockFrames = 512;

    CAudioThru();
    ~CAudioThru() override;

    // Replaces the block buffer by a silent one and keeps the ids; always 0.
    int32_t SetInputDevice_AndOutputDevice(uint32_t input, uint32_t output);
    OSStatus Start();
    OSStatus Stop();

    bool IsPlaying() const { return bisPlaying; }
    float Gain() const { return fGain; }
    AudioDeviceIOProcID OutputProcID() const { return m_outIOProcID; }
    AudioDeviceIOProcID InputProcID() const { return m_inIOProcID; }
    uint64_t InputChannels() const { return m_ninChnlNbr; }
    uint64_t OutputChannels() const { return m_noutChnlNbr; }

    // The fields in the order the marker's layout gives.
    uint32_t m_uioutputId = 0;
    uint32_t m_uiinputId = 0;
    AudioDeviceIOProcID m_outIOProcID = nullptr;
    AudioDeviceIOProcID m_inIOProcID = nullptr;
    uint64_t m_ninChnlNbr = 0;
    uint64_t m_noutChnlNbr = 0;
    bool bisPlaying = false;
    CAudioBuffer* m_ringBuffer = nullptr;  // owned
    float fGain = 0.353f;
    int32_t m_iaudioThruMagic = kAudioThruMagic;

private:
    static OSStatus InputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                              const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                              void* client);
    static OSStatus OutputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                               const AudioTimeStamp*, AudioBufferList* output,
                               const AudioTimeStamp*, void* client);
    static OSStatus CombinedProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                                 const AudioTimeStamp*, AudioBufferList* output,
                                 const AudioTimeStamp*, void* client);
    // Under the lock: the captured block into the block buffer, the block buffer out.
    void CopyIn(const AudioBufferList* input);
    void CopyOut(AudioBufferList* output, bool playing);
    // Interleaved channels of a block frame (at least 1).
    uint32_t BlockWidth() const;

    std::recursive_mutex m_lock;
};
