// C3dSource: the per-voice node that carries a voice's signal into the reverb. It filters the
// voice's block into a direct path (back to the voice) and a send path, and renders the send
// into the reverb input bus panned by the source's direction to two or four channels,
// crossfading whenever its gains change. Its levels and filters come from the voice's reverb
// client (CReverbClient::ApplyToSource).
#pragma once

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"

class C3dSource : public CFilterUnknown, public IDspGraph {
public:
    // Input types.
    static constexpr ULONG kMono = 1;
    static constexpr ULONG kStereo = 2;
    // State bits.
    static constexpr ULONG kReady = 0x1;
    static constexpr ULONG kPlaying = 0x2;
    static constexpr ULONG kOnePair = 0x4;
    static constexpr ULONG kTwoPairs = 0x8;
    static constexpr ULONG kGainsChanged = 0x10;
    static constexpr ULONG kVolumesChanged = 0x20;

    // Filter kinds of the direct and send paths.
    enum EFilterType : ULONG { kPass = 0, kSilence = 1, kGainOnly = 2, kLowPass = 3 };
    struct FilterRecord {
        FLOAT fCoefficient;
        FLOAT fGain;
        FLOAT afState[2];
        ULONG nType;
    };
    // The one-pole low-pass (or pass, silence, gain) for a base level and an HF level in
    // millibels at `reference` Hz.
    static void LowPassFromLevels(FilterRecord* record, LONG base, LONG hf, FLOAT reference,
                                  ULONG rate);

    C3dSource();
    // Frees the buffers and releases the output connection.
    ~C3dSource() override;

    // IUnknown: IUnknown only; the mixing node reaches the source through its IDspGraph.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // IDspGraph: the output connection (held with a reference; null releases it), a plain copy
    // of the send into one pair, and the renders into one and two pairs of the reverb input
    // bus. The renders do nothing in the mix-all pass (pass 1), while not playing, or without
    // a processed block.
    HRESULT Connect(IDspNode* output) override;
    HRESULT CopyStereo(float* left, float* right, ULONG frames) override;
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) override;
    HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2, LONG* valid2,
                  ULONG frames, ULONG pass) override;

    // Source operations.
    // Frees old buffers, stores rate, frames per block and input type, allocates the send
    // buffer and the two filter records. 1, or 0 when an allocation fails or a value is not
    // usable.
    virtual ULONG Init(ULONG rate, ULONG frames, ULONG type);
    // Filters and gains to their start (pass-through, gains recomputed at the next render).
    void ResetState();
    // One block (at most the block frames) through the mono or stereo process; sets ready.
    // E_INVALIDARG for a count it cannot hold.
    HRESULT Render(const float* input, float* directOutput, ULONG frames);
    HRESULT Start();
    HRESULT Stop();
    // min(gain, 1); the direction is the caller's (the reverb client's) and read at each gain
    // recompute.
    void SetSendGain(FLOAT gain, const FLOAT* direction);
    void SetSecondSendGain(FLOAT) {}
    void SetVolumes(ULONG left, ULONG right);
    virtual ULONG SetSourceValue1(FLOAT) { return 1; }
    virtual ULONG SetSourceValue2(FLOAT) { return 1; }
    void SetSourceFactor1(FLOAT) {}
    void SetSourceFactor2(FLOAT) {}
    void SetDirectFilter(LONG hfLevel, FLOAT reference);
    void SetSendFilter(LONG hfLevel, FLOAT reference);
    // A direction of the source's own, normalised.
    void SetDirection(const FLOAT* vector);

    ULONG State() const { return m_nState; }
    FLOAT SendGain() const { return m_fSendGain; }
    const FLOAT* Gains() const { return m_afGain; }
    const FilterRecord& DirectFilter() const { return m_pFilters[0]; }
    const FilterRecord& SendFilter() const { return m_pFilters[1]; }
    const float* SendBuffer() const { return m_pSend; }
    IDspNode* Output() const { return m_pOutput; }

private:
    void OnePairGains();
    void TwoPairGains();
    // kind 0 constant, 1 fade-out, 2 fade-in over n frames from `start`; fade-ins always add.
    void RampedMix(ULONG kind, ULONG n, FLOAT gain, float* out, ULONG start, ULONG count,
                   bool add) const;
    static float Filter(FilterRecord& f, ULONG channel, float x);
    void FreeBuffers();

    ULONG m_nRate;
    ULONG m_nFrames;
    ULONG m_nType;
    ULONG m_nState;
    ULONG m_nReadyFrames;
    FLOAT m_fSendGain;
    const FLOAT* m_pDirection;
    FLOAT m_afOwnDirection[3];
    ULONG m_anVolume[2];
    FLOAT m_afGain[4];
    FilterRecord* m_pFilters;  // direct, send
    float* m_pSend;
    IDspNode* m_pOutput;
};
