// CChannelSplitStream: the splitter that the stream manager puts behind a multichannel voice
// whose signal goes to two mix nodes at once. It pulls the voice's channels into its own
// buffers, hands the front pair to one node (PullFront) and the other channels to the second
// (PullRear, after PullFront of the same block), applies the fold-down level rules of the
// upmix and Pro Logic IIx settings, delays the rear channels by 5 ms while Pro Logic IIx is
// active, and passes the play, stop and volume calls that the voice forwards to both nodes.
#pragma once

#include <wdm.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IMixSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"

class CEffectParamBlock;

class CChannelSplitStream : public IMixSource, public IVoiceControl, public CAlignedNew {
public:
    static constexpr ULONG kMaxChannels = 8;
    // Front attenuation of the two-channel fold (float and 16-bit forms), the surround weight,
    // and the rear levels under Pro Logic IIx.
    static constexpr float kFrontFold = 0.376f;
    static constexpr LONG kFrontFold16 = 12321;
    static constexpr float kSurroundFold = 0.424f;
    static constexpr LONG kSurroundFold16 = 13894;
    static constexpr float kRearUpmix = 0.30016902f;
    static constexpr LONG kRearUpmix16 = 9836;
    static constexpr float kRearPlain = 0.70794576f;
    static constexpr LONG kRearPlain16 = 23197;

    explicit CChannelSplitStream(CEffectParamBlock* params);
    // Releases both nodes and the sample memory.
    virtual ~CChannelSplitStream();

    CChannelSplitStream(const CChannelSplitStream&) = delete;
    CChannelSplitStream& operator=(const CChannelSplitStream&) = delete;

    // Binds the splitter to the voice's mix source for `channels` (3..8) channels of
    // `bits` (16 or 32) at `rate`, allocates the channel regions (block plus 5 ms each) and
    // attaches itself to the voice. 1 on success, 0 on failure (bad size, no memory, refused
    // attach).
    ULONG Init(IMixSource* voice, ULONG rate, ULONG channels, ULONG bits, ULONG speakerCode);

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
    CFilterUnknown* InnerUnknown() { return &m_Unknown; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IMixSource: slot 3 the rear channels, slot 4 a node attaches (two at most; null releases
    // both), slot 8 the front pair.
    HRESULT Pull(float* const* outputs, ULONG frames) override;
    HRESULT Attach(IVoiceControl* node) override;
    HRESULT MixSourceUnused5() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused6() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused7() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT PullStereo(float* third, float* left, float* right, ULONG frames) override;

    // IVoiceControl: play, stop and the volumes go on to both nodes.
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Start(ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT SetFrequency(ULONG) override { return E_NOTIMPL; }
    HRESULT SetVolume(ULONG left, ULONG right) override;
    HRESULT GetPlayPosition(ULONG*) override { return E_NOTIMPL; }
    HRESULT ControlUnused9() override { return E_NOTIMPL; }
    HRESULT ControlUnused10() override { return E_NOTIMPL; }
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override { return 1; }
    HRESULT SetChannelVolume(LONG channel, ULONG volume) override;
    HRESULT Update(ULONG) override { return E_NOTIMPL; }

    // Stops and releases both nodes (the stream manager's tear-down of the voice's connection).
    void DetachNodes();

    SIZE_T MemoryBytes() const { return m_nMemoryBytes; }
    ULONG BlockFrames() const { return m_nBlockFrames; }
    ULONG DelayFrames() const { return m_nDelayFrames; }
    ULONG Channels() const { return m_nChannels; }
    ULONG NodeCount() const { return (m_apNode[0] ? 1 : 0) + (m_apNode[1] ? 1 : 0); }

private:
    class CInnerUnknown : public CFilterUnknown {
    public:
        explicit CInnerUnknown(CChannelSplitStream* owner) : m_pOwner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }

    protected:
        void Destroy() override { delete m_pOwner; }
        void* DeletingDestructor(ULONG flags) override {
            return AlignedDeletingDestructor(m_pOwner, flags);
        }

    private:
        CChannelSplitStream* m_pOwner;
    };

    void ScaleChannel(ULONG channel, BYTE* at, ULONG frames, float gain, LONG gain16);
    void LevelRear(ULONG frames);
    bool FrontAttenuationWanted() const;

    CEffectParamBlock* m_pParams;
    IVoiceControl* m_apNode[2] = {nullptr, nullptr};
    IMixSource* m_pSource = nullptr;
    ULONG m_nChannels = 0;
    ULONG m_nBytesPerSample = 0;
    ULONG m_nBlockFrames = 0;
    ULONG m_nDelayFrames = 0;
    BYTE* m_pMemory = nullptr;
    SIZE_T m_nMemoryBytes = 0;
    BYTE* m_apWrite[kMaxChannels] = {};
    BYTE* m_apRegion[kMaxChannels] = {};
    ULONG m_nSpeakerCode = 0;
    CInnerUnknown m_Unknown;
};
