/*
 * Plays the sound of an input device on an output device, passing it through one block of
 * interleaved samples. SetInputDevice_AndOutputDevice chooses the pair, Start registers and starts
 * the IO procedures, and Stop removes them. Two different devices use InputProc to fill the block
 * and OutputProc to read it; a single device does both in CombinedProc. The block is overwritten
 * from its start at each capture, and m_lock keeps copies and buffer swaps apart.
 */
#include "mac/coreaudiotools/AudioThru.h"

#include <algorithm>
#include <vector>

#include "mac/coreaudiotools/AudioDeviceTools.h"

NS_DEFINE_CLASS(CAudioThru, NSObject, "CAudioThru")

namespace audio_thru_detail {

// The channels of a device's first stream in a scope: the buffers an IOProc gets are laid out
// stream by stream, and the procedures copy the first buffer only.
uint64_t FirstStreamChannels(AudioDeviceID device, bool input) {
    const AudioObjectPropertyAddress address{
        kAudioDevicePropertyStreamConfiguration,
        input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
        kAudioObjectPropertyElementMain};
    uint32_t size = 0;
    // At least one complete buffer entry is needed, 8 + 16 = 24 bytes, before the first entry may
    // be read. A result of 0 makes BlockWidth fall back to 1.
    if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != 0 ||
        size < offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer)) {
        return 0;
    }
    std::vector<uint64_t> storage((size + 7) / 8, 0);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list) != 0 ||
        size < offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) ||
        list->mNumberBuffers == 0) {
        return 0;
    }
    return list->mBuffers[0].mNumberChannels;
}

void SetFrameSize(AudioDeviceID device, bool input, uint32_t frames) {
    const AudioObjectPropertyAddress address{
        kAudioDevicePropertyBufferFrameSize,
        input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput, 0};
    // The status is ignored because the device may keep another size: CopyIn and CopyOut derive
    // their frame counts from the buffers they are given.
    AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(frames), &frames);
}

}  // namespace audio_thru_detail

CAudioThru::CAudioThru() {
    static_assert(offsetof(SAudioThruFields, m_iaudioThruMagic) >
                  offsetof(SAudioThruFields, fGain));
}

CAudioThru::~CAudioThru() {
    // Only the block is freed here. Registered procedures hold a raw pointer to this object, so
    // Stop has to come before destruction.
    delete m_ringBuffer;
}

// Allocation and deletion happen outside the lock, so an audio callback waits only for the pointer
// swap. Stop finds the devices through the stored ids, so call it before changing a running pair.
int32_t CAudioThru::SetInputDevice_AndOutputDevice(uint32_t input, uint32_t output) {
    auto* fresh = new CAudioBuffer(kBlockSamples);
    CAudioBuffer* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        old = m_ringBuffer;
        m_ringBuffer = fresh;
        m_uiinputId = input;
        m_uioutputId = output;
        // Holds OutputProc back until a capture from the new input has run.
        bisPlaying = false;
    }
    delete old;
    return 0;
}

// Samples per frame in the block, used by both copies so that they agree on its layout. The
// fallback to 1 avoids division by zero, and the upper limit ensures that a full block holds at
// least one frame.
uint32_t CAudioThru::BlockWidth() const {
    return m_noutChnlNbr > 0 && m_noutChnlNbr <= kBlockSamples
               ? static_cast<uint32_t>(m_noutChnlNbr)
               : 1u;
}

OSStatus CAudioThru::Start() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_noutChnlNbr = audio_thru_detail::FirstStreamChannels(m_uioutputId, false);
        m_ninChnlNbr = audio_thru_detail::FirstStreamChannels(m_uiinputId, true);
        if (!m_ringBuffer) {
            m_ringBuffer = new CAudioBuffer(kBlockSamples);
        }
        // Clears samples of an earlier run, including channels that a narrower input will not
        // write.
        m_ringBuffer->Flush(kBlockSamples);
    }
    audio_thru_detail::SetFrameSize(m_uiinputId, true, kBlockFrames);
    audio_thru_detail::SetFrameSize(m_uioutputId, false, kBlockFrames);
    // Different devices call back on their own cycles, so each needs its own procedure. The input
    // is started first, and the output only if that succeeds.
    if (m_uiinputId != m_uioutputId) {
        if (AudioDeviceCreateIOProcID(m_uioutputId, &CAudioThru::OutputProc, this,
                                      &m_outIOProcID) == 0) {
            AudioDeviceCreateIOProcID(m_uiinputId, &CAudioThru::InputProc, this, &m_inIOProcID);
        }
        const OSStatus in = AudioDeviceStart(m_uiinputId, m_inIOProcID);
        if (in != 0) {
            return in;
        }
        return AudioDeviceStart(m_uioutputId, m_outIOProcID);
    }
    // A null input procedure tells Stop that a single procedure serves both directions.
    m_inIOProcID = nullptr;
    AudioDeviceCreateIOProcID(m_uioutputId, &CAudioThru::CombinedProc, this, &m_outIOProcID);
    return AudioDeviceStart(m_uioutputId, m_outIOProcID);
}

OSStatus CAudioThru::Stop() {
    if (AudioDeviceStop(m_uioutputId, m_outIOProcID) == 0 && m_inIOProcID) {
        AudioDeviceStop(m_uiinputId, m_inIOProcID);
    }
    const OSStatus out = AudioDeviceDestroyIOProcID(m_uioutputId, m_outIOProcID);
    if (out != 0) {
        return out;
    }
    // Each id is cleared only after its procedure is destroyed, so a failed destroy keeps the id
    // for another attempt.
    m_outIOProcID = nullptr;
    if (m_inIOProcID) {
        const OSStatus in = AudioDeviceDestroyIOProcID(m_uiinputId, m_inIOProcID);
        if (in == 0) {
            m_inIOProcID = nullptr;
        }
        return in;
    }
    return out;
}

// Copies captured frames into the block and applies fGain, so CopyOut needs no scaling. The caller
// must hold m_lock.
void CAudioThru::CopyIn(const AudioBufferList* input) {
    if (!input || input->mNumberBuffers == 0 || !m_ringBuffer) {
        return;
    }
    const AudioBuffer& b = input->mBuffers[0];
    const uint32_t inCh = b.mNumberChannels;
    if (inCh == 0 || !b.mData) {
        return;
    }
    const uint32_t width = BlockWidth();
    // Bytes become samples, then frames: 4096 bytes of stereo are 4096 / 4 / 2 = 512 frames. A
    // block whose allocation failed has size 0, which gives 0 frames.
    const uint32_t frames = std::min<uint32_t>(
        b.mDataByteSize / 4 / inCh, m_ringBuffer->GetSize() / width);  // cut to the buffer
    // Surplus input channels are dropped: 4 in and a width of 2 copies the first 2.
    const uint32_t channels = std::min(inCh, width);
    const float* src = static_cast<const float*>(b.mData);
    float* dst = m_ringBuffer->GetBuffer();
    for (uint32_t k = 0; k < frames; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
            dst[k * width + c] = src[k * inCh + c] * fGain;
        }
        // Mono input is doubled to the second channel: at width 2, frame 3 lands in samples 6 and
        // 7, with the gain already applied.
        if (inCh == 1 && width > 1) {
            dst[k * width + 1] = dst[k * width];
        }
    }
}

// The reverse of CopyIn, also under m_lock. When it returns early, the output buffer is left
// untouched.
void CAudioThru::CopyOut(AudioBufferList* output, bool playing) {
    if (!playing || !output || output->mNumberBuffers == 0 || !m_ringBuffer) {
        return;
    }
    AudioBuffer& b = output->mBuffers[0];
    const uint32_t outCh = b.mNumberChannels;
    if (outCh == 0 || !b.mData) {
        return;
    }
    const uint32_t width = BlockWidth();
    const uint32_t frames =
        std::min<uint32_t>(b.mDataByteSize / 4 / outCh, m_ringBuffer->GetSize() / width);
    // The two strides differ when the stream's width is not the block's, so only channels present
    // in both are copied.
    const uint32_t channels = std::min(outCh, width);
    const float* src = m_ringBuffer->GetBuffer();
    float* dst = static_cast<float*>(b.mData);
    for (uint32_t k = 0; k < frames; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
            dst[k * outCh + c] = src[k * width + c];
        }
    }
}

OSStatus CAudioThru::InputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                               const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                               void* client) {
    auto* self = static_cast<CAudioThru*>(client);
    {
        std::lock_guard<std::recursive_mutex> hold(self->m_lock);
        self->CopyIn(input);
    }
    // Raised after CopyIn returns, so OutputProc does not read the block before the first capture
    // callback.
    self->bisPlaying = true;
    return 0;
}

OSStatus CAudioThru::OutputProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                                const AudioTimeStamp*, AudioBufferList* output,
                                const AudioTimeStamp*, void* client) {
    auto* self = static_cast<CAudioThru*>(client);
    std::lock_guard<std::recursive_mutex> hold(self->m_lock);
    self->CopyOut(output, self->bisPlaying);
    return 0;
}

OSStatus CAudioThru::CombinedProc(AudioObjectID, const AudioTimeStamp*,
                                  const AudioBufferList* input, const AudioTimeStamp*,
                                  AudioBufferList* output, const AudioTimeStamp*, void* client) {
    auto* self = static_cast<CAudioThru*>(client);
    {
        // One lock spans both copies, so the block cannot be swapped between capture and playback.
        std::lock_guard<std::recursive_mutex> hold(self->m_lock);
        self->CopyIn(input);
        // The block just captured plays in the same cycle.
        self->CopyOut(output, true);
    }
    self->bisPlaying = true;
    return 0;
}
