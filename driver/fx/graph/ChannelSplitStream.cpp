/*
 * Splits one multichannel block between two readers. PullStereo fetches the block from the voice
 * into m_apWrite and returns channels 0 and 1; Pull then serves channels 2 and up from the same
 * memory without asking the voice again, so it must follow PullStereo with the same frame count.
 * Each channel's region holds the delay frames and then one block, and m_apWrite points just past
 * the delay. Gains are applied in place, and play, stop and volume calls go to each attached node.
 */
#include "driver/fx/graph/ChannelSplitStream.h"

#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IStreamManager.h"

CChannelSplitStream::CChannelSplitStream(CEffectParamBlock* params)
    : m_pParams(params), m_Unknown(this) {}

CChannelSplitStream::~CChannelSplitStream() {
    DetachNodes();
    AlignedFree(m_pMemory);
    m_pMemory = nullptr;
}

HRESULT CChannelSplitStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IVoiceControl)) {
        *ppv = static_cast<IVoiceControl*>(this);
    } else if (IsEqualGUID(riid, IID_IMixSource)) {
        *ppv = static_cast<IMixSource*>(this);
    } else {
        return E_NOINTERFACE;
    }
    m_Unknown.AddRef();
    return S_OK;
}

HRESULT CChannelSplitStream::QueryInterface(REFIID riid, void** ppv) {
    return m_Unknown.GetOuterUnknown()->QueryInterface(riid, ppv);
}

ULONG CChannelSplitStream::AddRef() {
    return m_Unknown.GetOuterUnknown()->AddRef();
}

ULONG CChannelSplitStream::Release() {
    return m_Unknown.GetOuterUnknown()->Release();
}

ULONG CChannelSplitStream::Init(IMixSource* voice, ULONG rate, ULONG channels, ULONG bits,
                                ULONG speakerCode) {
    if (!voice || channels < 3 || channels > kMaxChannels || rate < 8000 || rate > 192000) {
        return 0;
    }
    const ULONG s = bits / 8;
    if (s != 2 && s != 4) {
        return 0;
    }
    // The voice is borrowed: no reference is taken, so it must outlive the pulls.
    m_pSource = voice;
    m_nChannels = channels;
    m_nBytesPerSample = s;
    m_nSpeakerCode = speakerCode & 0xFF;
    // The delay grows with the rate, the block only above 48000 Hz: 48000 gives 256 block and 240
    // delay frames, 96000 gives 512 and 480. With 4-byte samples at 48000 Hz a region is 4 * 496 =
    // 1984 bytes and writing starts at byte 960.
    m_nBlockFrames = rate > 48000 ? rate * 256 / 48000 : 256;
    m_nDelayFrames = rate * 5 / 1000;

    const SIZE_T region = SIZE_T(s) * (m_nBlockFrames + m_nDelayFrames);
    m_nMemoryBytes = SIZE_T(channels) * region;
    m_pMemory = static_cast<BYTE*>(AlignedAlloc(m_nMemoryBytes));
    if (!m_pMemory) {
        return 0;
    }
    // The delay part starts as silence, which the delayed channels play for their first 5 ms.
    std::memset(m_pMemory, 0, m_nMemoryBytes);
    for (ULONG i = 0; i < channels; ++i) {
        m_apRegion[i] = m_pMemory + i * region;
        m_apWrite[i] = m_apRegion[i] + SIZE_T(s) * m_nDelayFrames;
    }
    // From here on the voice forwards play, stop and volumes to this splitter.
    return SUCCEEDED(voice->Attach(static_cast<IVoiceControl*>(this))) ? 1 : 0;
}

HRESULT CChannelSplitStream::Attach(IVoiceControl* node) {
    if (!node) {
        DetachNodes();
        return S_OK;
    }
    // Each filled slot holds one reference, given back by DetachNodes. The same node attached
    // twice takes both slots.
    for (IVoiceControl*& slot : m_apNode) {
        if (!slot) {
            node->AddRef();
            slot = node;
            return S_OK;
        }
    }
    return HX_E_RESOURCE_UNAVAILABLE;
}

// Drops the references only; no Stop is sent to the nodes here.
void CChannelSplitStream::DetachNodes() {
    for (IVoiceControl*& slot : m_apNode) {
        if (slot) {
            IVoiceControl* node = slot;
            // The slot is emptied before Release, so a call that comes back here during it does
            // not release the node twice.
            slot = nullptr;
            node->Release();
        }
    }
}

// --- Levels ------------------------------------------------------------------------------------

void CChannelSplitStream::ScaleChannel(ULONG channel, BYTE* at, ULONG frames, float gain,
                                       LONG gain16) {
    if (m_nBytesPerSample == 4) {
        float* x = reinterpret_cast<float*>(at);
        for (ULONG i = 0; i < frames; ++i) {
            x[i] *= gain;
        }
    } else {
        SHORT* x = reinterpret_cast<SHORT*>(at);
        for (ULONG i = 0; i < frames; ++i) {
            // Gains count in steps of 1/32768, and 16384 rounds to nearest: 1000 * 12321 + 16384,
            // shifted right by 15, gives 376. The gains used stay below 32768, so neither the
            // product nor the result overflows.
            x[i] = SHORT((LONG(x[i]) * gain16 + 16384) >> 15);
        }
    }
}

bool CChannelSplitStream::FrontAttenuationWanted() const {
    const LONG code = m_pParams->m_nSpeakerConfigCode;
    return (m_pParams->m_nUpmixFlags & kUpmixOn) &&
           (code == kSpeakerTwoSpeakers || code == kSpeakerHeadphones) &&
           !m_pParams->IsVirtualizerOn() && !m_pParams->IsProLogicActive() &&
           m_pParams->m_aEnvironment[0] == 0 && !m_pParams->IsNeoActive() &&
           m_pParams->m_nUpmixOption != 0;
}

void CChannelSplitStream::LevelRear(ULONG frames) {
    if (m_nChannels < 3) {
        return;
    }
    const bool upmix = (m_pParams->m_nUpmixFlags & kUpmixOn) != 0;
    for (ULONG i = 2; i < m_nChannels; ++i) {
        const bool surround = i == 2 || i == 3;
        if (surround && upmix) {
            ScaleChannel(i, m_apRegion[i], frames, kRearUpmix, kRearUpmix16);
        } else {
            ScaleChannel(i, m_apRegion[i], frames, kRearPlain, kRearPlain16);
        }
    }
}

// --- Pulls -------------------------------------------------------------------------------------

HRESULT CChannelSplitStream::PullStereo(float* third, float* left, float* right, ULONG frames) {
    if (!m_pMemory || !m_pSource) {
        return S_OK;
    }
    // The regions hold one block after the delay.
    const ULONG a = frames < m_nBlockFrames ? frames : m_nBlockFrames;
    const SIZE_T bytes = SIZE_T(a) * m_nBytesPerSample;
    m_pSource->Pull(reinterpret_cast<float* const*>(m_apWrite), a);
    if (FrontAttenuationWanted()) {
        ScaleChannel(0, m_apWrite[0], a, kFrontFold, kFrontFold16);
        ScaleChannel(1, m_apWrite[1], a, kFrontFold, kFrontFold16);
    }
    if (left) {
        std::memcpy(left, m_apWrite[0], bytes);
    }
    if (right) {
        std::memcpy(right, m_apWrite[1], bytes);
    }
    if (third) {
        std::memset(third, 0, bytes);
    }
    return S_OK;
}

HRESULT CChannelSplitStream::Pull(float* const* outputs, ULONG frames) {
    if (!m_pMemory || !outputs) {
        return S_OK;
    }
    const ULONG a = frames < m_nBlockFrames ? frames : m_nBlockFrames;
    const SIZE_T bytes = SIZE_T(a) * m_nBytesPerSample;
    // The front pair is delivered by PullStereo, so its outputs here are silence.
    for (ULONG i = 0; i < 2; ++i) {
        if (outputs[i]) {
            std::memset(outputs[i], 0, bytes);
        }
    }
    // This speaker code is the one given to Init, unlike the live setting that
    // FrontAttenuationWanted reads.
    const bool delay = m_pParams->IsProLogicActive() && m_nSpeakerCode != ULONG(kSpeaker71);
    if (delay) {
        // Levels only the frames leaving now. Samples still in the delay are scaled when their
        // turn comes, so none is scaled twice.
        LevelRear(a);
        const SIZE_T carry = SIZE_T(m_nDelayFrames) * m_nBytesPerSample;
        // At 48000 Hz with 256 frames, an output gets the 240 held frames and the first 16 new
        // ones; the last 240 move to the front for the next block. The move also happens for a
        // null output, so that the channels keep the same delay.
        for (ULONG i = 2; i < m_nChannels; ++i) {
            if (outputs[i]) {
                std::memcpy(outputs[i], m_apRegion[i], bytes);
            }
            // What was not delivered leaves in the next block: the channels run 5 ms late.
            std::memmove(m_apRegion[i], m_apRegion[i] + bytes, carry);
        }
        return S_OK;
    }
    if (m_pParams->IsUpmixRequired()) {
        ScaleChannel(2, m_apWrite[2], a, kSurroundFold, kSurroundFold16);
        ScaleChannel(3, m_apWrite[3], a, kSurroundFold, kSurroundFold16);
    }
    for (ULONG i = 2; i < m_nChannels; ++i) {
        if (outputs[i]) {
            std::memcpy(outputs[i], m_apWrite[i], bytes);
        }
    }
    return S_OK;
}

// --- Control -----------------------------------------------------------------------------------

HRESULT CChannelSplitStream::Play() {
    HRESULT result = S_OK;
    // A failing node does not keep the other from starting; the first failure is what the caller
    // sees, and with no nodes the result is S_OK. Stop and the volume calls work the same way.
    for (IVoiceControl* node : m_apNode) {
        if (node) {
            const HRESULT hr = node->Play();
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}

HRESULT CChannelSplitStream::Stop() {
    HRESULT result = S_OK;
    for (IVoiceControl* node : m_apNode) {
        if (node) {
            const HRESULT hr = node->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}

HRESULT CChannelSplitStream::SetVolume(ULONG left, ULONG right) {
    HRESULT result = S_OK;
    for (IVoiceControl* node : m_apNode) {
        if (node) {
            const HRESULT hr = node->SetVolume(left, right);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}

// The channel number goes on as given; its range is for the nodes to judge.
HRESULT CChannelSplitStream::SetChannelVolume(LONG channel, ULONG volume) {
    HRESULT result = S_OK;
    for (IVoiceControl* node : m_apNode) {
        if (node) {
            const HRESULT hr = node->SetChannelVolume(channel, volume);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
    }
    return result;
}
