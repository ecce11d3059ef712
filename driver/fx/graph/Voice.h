// CVoice: one application stream as the stream manager mixes it. The voice takes raw PCM
// frames from its data source (the wave stream), converts them to float at full scale 32768.0,
// resamples them with linear interpolation from the stream's frequency to the voice's working
// rate and writes them de-interleaved into the channel buffers its consumer (a position node of
// a mix node, or the channel splitter) hands it. A 3D-active voice also feeds the global
// reverb: it owns an EAX buffer object and a 3D source node and renders into them after every
// pull.
//
// CVoiceBase holds the voice's state, its control interface and its graph-node operations;
// CVoice adds the resamplers and the mono mix buffer. Voices are created by the stream
// manager's stream operations: AlignedAlloc, constructor, Init; on failure the creator deletes
// the voice through its inner unknown.
#pragma once

#include <wdm.h>

#include <mmreg.h>

#include <ipp.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspPanner.h"
#include "driver/fx/interfaces/IMixSource.h"
#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/interfaces/IVoiceFormat.h"
#include "driver/fx/engines/positional/3dBufferParams.h"
#include "driver/fx/graph/EaxPropertySet.h"

class IStreamManager;
class CEax2Buffer;
class C3dSource;
class C3dListenerParams;
class CChannelSplitStream;

// Voice kinds of the creation calls: a plain stream, a multichannel stream (split between the
// upmix input and the master when the mix has room), a stereo stream that follows the
// listener (its 3D mode is "disabled": the source sits at the listener).
constexpr ULONG kVoiceKindStream = 1;
constexpr ULONG kVoiceKindMultichannel = 2;
constexpr ULONG kVoiceKindStereo = 3;

// Play states.
constexpr LONG kVoiceIdle = 0;
constexpr LONG kVoicePlaying = 1;
constexpr LONG kVoiceStopped = 2;

// Voice-manager state words (the error state): playing, silent, bumped by a steal, failed.
constexpr LONG kVoiceStatePlaying = 0;
constexpr LONG kVoiceStateSilent = 1;
constexpr LONG kVoiceStateBumped = 2;
constexpr LONG kVoiceStatePlayFailed = 3;

class CVoiceBase : public IVoiceControl,
                   public IVoiceFormat,
                   public IMixSource,
                   public CAlignedNew {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kMapEntries = 6;

    // `manager` is the stream manager (the filter) that owns the voice.
    CVoiceBase(IStreamManager* manager, CFilterUnknown* outer);
    virtual ~CVoiceBase();

    CVoiceBase(const CVoiceBase&) = delete;
    CVoiceBase& operator=(const CVoiceBase&) = delete;

    // Destroys the voice and, with bit 0 of flags, frees it; returns the voice.
    virtual void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    // Takes the data source and the format, links the voice into the stream manager's list and,
    // while a graph exists, gives it a slot and a node. `*out` receives the control interface
    // with one reference; the result is the data source's attach result. 0x8878000A for a
    // format this kind of voice cannot play, or the registration's failure.
    HRESULT Init(IUnknown** out, IStreamDataSource* source, const WAVEFORMATEX* format,
                 ULONG threeD, ULONG value, ULONGLONG value64, ULONG value2, ULONG kind);

    // Whether a voice of `kind` (3D or not) can play the format: PCM, 1 to 8 channels, 8 bits
    // for mono or directly laid-out stereo only, 16, 24 or 32 bits, a block alignment of
    // channels x bits / 8 and a rate of 1 to 192000 Hz; 3D voices at most two channels of at
    // most 16 bits, multichannel voices 6 or 8 channels of 16 bits or more, stereo voices at
    // most two channels.
    static bool IsPlayableFormat(const WAVEFORMATEXTENSIBLE& format, ULONG kind, bool threeD);
    // The 40-byte form of a caller's format (18 bytes of a plain one, the rest zero).
    static void CopyFormat(WAVEFORMATEXTENSIBLE* to, const WAVEFORMATEX* from);

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
    CFilterUnknown* InnerUnknown() { return &m_Unknown; }

    // IUnknown of every interface: the outer unknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // --- IVoiceControl.
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Start(ULONG a, ULONG b, ULONG c) override;
    HRESULT SetFrequency(ULONG hz) override;
    HRESULT SetVolume(ULONG left, ULONG right) override;
    // Bytes played: bits / 8 x channels x (consumer frames x frequency / 44100). A stopped
    // voice writes the position it stopped at and answers E_NOTIMPL.
    HRESULT GetPlayPosition(ULONG* position) override;
    HRESULT ControlUnused9() override { return E_NOTIMPL; }
    HRESULT ControlUnused10() override { return E_NOTIMPL; }
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override;
    // Channel 0..7 of the source, or -1 for all; volume 0..65535 (0 is stored as 1).
    // E_INVALIDARG for another channel or volume.
    HRESULT SetChannelVolume(LONG channel, ULONG volume) override;
    HRESULT Update(ULONG full) override;

    // --- IVoiceFormat. 0x88780032 while playing; 0x8878000A for a format the voice's kind
    // cannot play (the old format stays).
    HRESULT SetFormat(const WAVEFORMATEX* format) override;

    // --- IMixSource. The base writes nothing.
    HRESULT Pull(float* const* outputs, ULONG frames) override { return S_OK; }
    // The consumer attaches (SetGraphNode): a 3D voice keeps its panner, every voice its
    // per-channel control; null releases them.
    HRESULT Attach(IVoiceControl* consumer) override;
    HRESULT MixSourceUnused5() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused6() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused7() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT PullStereo(float* mono, float* left, float* right, ULONG frames) override {
        return S_OK;
    }

    // --- Services the stream manager calls.
    // Prepares the voice and connects it when it has no consumer yet (the voice's acquire
    // operation): 0, or 0x8878000A when no slot or node can take it.
    HRESULT Acquire(ULONG full);
    // Stops and releases the consumer, the slot, the 3D source and the source buffer.
    void ReleaseAttachments();
    // As Stop without the busy count, for a voice that loses its slot to another.
    void ForceStop();
    // (sum of the two level words >> 1) x level factor + 1.
    ULONGLONG Loudness() const;
    // The reverb feed for the global reverb node's mode: 1 the EAX 1.0 mix, 2 and 4 the
    // global send, 8 EAX 2.0. E_NOTIMPL for another mode or without a global reverb node.
    HRESULT EnsureEaxBuffer(ULONG mode);
    void ReleaseReverbSend();
    // The send's mix reset, mode 2 and the default I3DL2 source record: the global send.
    static HRESULT ResetReverbSend(CEax2Buffer* send);
    // The listener this voice follows, by instance id.
    void BindPositionSource(ULONG id);
    // The listener record is going: the voice falls back to the filter's default listener.
    void UnbindPositionSource();
    // Binds (when unbound) and runs the 3D update against the listener of `id`; a playing voice
    // whose results changed re-applies its levels.
    void ApplyPositionSource(ULONG id);
    // The 3D buffer parameters against `listener`, and the reverb send's hand-over.
    BOOL Recompute3d(C3dListenerParams* listener);
    // The voice's levels and interaural delay into its panner.
    void ApplyLevels();
    // The manager has gone: the voice no longer reaches it.
    void OrphanFromManager();

    // Stream-manager bookkeeping.
    CVoiceBase* m_pPrev = nullptr;
    CVoiceBase* m_pNext = nullptr;
    ULONG m_nUnits = 0;
    // The splitter the manager put between the voice and its two nodes (owned reference).
    CChannelSplitStream* m_pConverter = nullptr;

    // State.
    bool Is3d() const { return m_b3dRequested != 0; }
    bool Is3dActive() const { return m_b3dActive != 0; }
    LONG PlayState() const { return m_nPlayState; }
    LONG StateWord() const { return m_nErrorState; }
    ULONG Kind() const { return m_nKind; }
    bool IsSourceFollowing() const { return m_nKind == kVoiceKindStereo; }
    const WAVEFORMATEXTENSIBLE& InputFormat() const { return m_InputFormat; }
    const WAVEFORMATEXTENSIBLE& OutputFormat() const { return m_OutputFormat; }
    ULONG WorkingRate() const { return m_OutputFormat.Format.nSamplesPerSec; }
    ULONG Frequency() const { return m_nFrequency; }
    ULONG Step() const { return m_nStep; }
    ULONG Fraction() const { return m_nFraction; }
    ULONG SourceFrames() const { return m_nSourceFrames; }
    ULONG SourceCapacity() const { return m_nSourceCapacity; }
    ULONG BlockSize() const { return m_nBlockSize; }
    bool IsDirectLayout() const { return m_bDirectLayout != 0; }
    const LONG* ChannelMap() const { return m_aChannelMap; }
    ULONG ChannelVolume(ULONG i) const { return i < kMaxChannels ? m_anVolume[i] : 0; }
    ULONG Priority() const { return m_nPriority; }
    void SetPriority(ULONG priority) { m_nPriority = priority; }
    IVoiceControl* Consumer() const { return m_pConsumer; }
    CEax2Buffer* EaxBuffer() const { return m_pEaxBuffer; }
    C3dSource* Source3d() const { return m_p3dSource; }
    C3dBufferParams& Buffer3d() { return m_Buffer3d; }
    CEaxPropertySet& PropertySet() { return m_PropertySet; }
    IStreamManager* Manager() const { return m_pManager; }
    ULONG BoundSourceId() const { return m_nBoundId; }
    C3dListenerParams* BoundListener() const { return m_pBoundListener; }
    ULONG LevelWord(ULONG i) const { return i < 2 ? m_anLevel[i] : 0; }
    // Tests and the voice manager set the level words and factor of the loudness measure.
    void SetLevels(ULONG a, ULONG b, ULONG factor = 1) {
        m_anLevel[0] = a;
        m_anLevel[1] = b;
        m_nLevelFactor = factor;
    }

protected:
    class CInnerUnknown : public CFilterUnknown {
    public:
        CInnerUnknown(CVoiceBase* owner, CFilterUnknown* outer)
            : CFilterUnknown(outer), m_pOwner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }

    protected:
        void Destroy() override { delete m_pOwner; }
        void* DeletingDestructor(ULONG flags) override {
            return m_pOwner->DeletingDestructor(flags);
        }

    private:
        CVoiceBase* m_pOwner;
    };

    // Working rate, layout, connection, source buffer and 3D objects.
    HRESULT Prepare(ULONG full);
    void Compute3dActive();
    void BuildChannelMap();
    // The step from the frequency, once after each change.
    void UpdateStep();
    // Levels into the voice's node after a volume or 3D change of a playing voice.
    void Refresh();
    void ComputeLevels();
    // Output indices of one source channel (up to two).
    ULONG OutputsOf(ULONG channel, LONG* out) const;
    // The mono mix buffer of a 3D-active voice of more than two channels (CVoice).
    virtual bool AllocMixBuffer() { return false; }

    IStreamManager* m_pManager;
    CInnerUnknown m_Unknown;
    CEaxPropertySet m_PropertySet;
    C3dBufferParams m_Buffer3d;

    IStreamDataSource* m_pSource = nullptr;
    BYTE* m_pSourceBuffer = nullptr;
    ULONG m_nSourceBytes = 0;
    ULONG m_nSourceCapacity = 0;  // frames
    ULONG m_nSourceFrames = 0;
    ULONG m_nSampleBytes = 0;  // bytes of one sample in the source buffer

    LONG m_b3dRequested = 0;
    LONG m_nPlayState = kVoiceIdle;
    LONG m_b3dActive = 0;
    LONG m_bDirectLayout = 1;
    LONG m_bLocked = 0;
    WAVEFORMATEXTENSIBLE m_InputFormat = {};
    WAVEFORMATEXTENSIBLE m_OutputFormat = {};
    ULONG m_nBlockFrames = 0;
    ULONG m_nBlockSize = 0;
    ULONG m_nFraction = 0;
    ULONG m_nStep = 0x10000;
    ULONG m_nFrequency = 0;
    ULONG m_nStepBase = 65536;
    LONG m_bStepDirty = 1;
    ULONG m_anVolume[kMaxChannels] = {};
    LONG m_bVolumeDirty = 1;
    LONG m_aChannelMap[kMapEntries] = {0, 1, 4, 5, 2, 3};

    CEax2Buffer* m_pEaxBuffer = nullptr;
    C3dSource* m_p3dSource = nullptr;
    ULONG m_nValue = 0;
    ULONGLONG m_nValue64 = 0;
    ULONG m_nValue2 = 0;
    ULONG m_nKind = kVoiceKindStream;
    LONG m_nErrorState = kVoiceStateSilent;
    ULONG m_nPriority = 0;
    ULONG m_nStoppedPosition = 0;

    IVoiceControl* m_pConsumer = nullptr;
    IDspPanner* m_pPanner = nullptr;
    IVoiceControl* m_pChannelControl = nullptr;

    ULONG m_nBoundId = 0;
    C3dListenerParams* m_pBoundListener = nullptr;
    ULONG m_anLevel[2] = {0xFFFF, 0xFFFF};
    ULONG m_nLevelFactor = 1;
    ULONG m_nSendGain = 0xFFFF;
    LONG m_bLevelsApplied = 0;
    LONG m_bRegistered = 0;
};

class CVoice final : public CVoiceBase {
public:
    CVoice(IStreamManager* manager, CFilterUnknown* outer)
        : CVoiceBase(manager, outer), m_bWide((ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0) {}
    ~CVoice() override;

    // One block of `frames` frames into the outputs (voice order), then the 3D render.
    HRESULT Pull(float* const* outputs, ULONG frames) override;
    // A stereo source: (L + R) x 0.5, left and right.
    HRESULT PullStereo(float* mono, float* left, float* right, ULONG frames) override;

    // The 7/8-channel fold into six outputs.
    static constexpr float kFoldSide = 0.424f;
    static constexpr float kFoldNear = 0.369304f;
    static constexpr float kFoldFar = 0.20776f;

private:
    bool AllocMixBuffer() override;
    // Tops the source buffer up to the frames the block needs and converts new samples.
    ULONG Fill(ULONG frames);
    void Consume(ULONG frames);
    // The common block of every resampler: one block of `frames` frames into the outputs.
    HRESULT PullBlock(float* const* outputs, ULONG frames);
    HRESULT PullStereoBlock(float* mono, float* left, float* right, ULONG frames);

    // The resamplers by source width and layout. Each runs the common block, which reads the
    // width and layout from the formats; Pull and PullStereo choose one per block.
    using Resampler = HRESULT (CVoice::*)(float* const* outputs, ULONG frames);
    using StereoResampler = HRESULT (CVoice::*)(float* mono, float* left, float* right,
                                                ULONG frames);
    // The member of the source, or null for one no member names (two channels through Pull,
    // an 8-bit source of several channels), which the common block takes all the same.
    Resampler SelectResampler() const;
    StereoResampler SelectStereoResampler() const;
    HRESULT ResampleMono8(float* const* outputs, ULONG frames);
    HRESULT ResampleMono16(float* const* outputs, ULONG frames);
    HRESULT ResampleMono32(float* const* outputs, ULONG frames);  // 24 or 32 bits
    HRESULT Resample4Ch16(float* const* outputs, ULONG frames);
    HRESULT Resample6Ch16(float* const* outputs, ULONG frames);
    HRESULT Resample8Ch16(float* const* outputs, ULONG frames);  // 7 or 8 channels
    HRESULT Resample4Ch32(float* const* outputs, ULONG frames);
    HRESULT Resample6Ch32(float* const* outputs, ULONG frames);
    HRESULT Resample8Ch32(float* const* outputs, ULONG frames);
    HRESULT ResampleMapped16(float* const* outputs, ULONG frames);
    HRESULT ResampleMapped32(float* const* outputs, ULONG frames);
    HRESULT ResampleStereo8(float* mono, float* left, float* right, ULONG frames);
    HRESULT ResampleStereo16(float* mono, float* left, float* right, ULONG frames);
    HRESULT ResampleStereo32(float* mono, float* left, float* right, ULONG frames);
    void Render3d(float* const* outputs, ULONG channels, ULONG frames);
    void MixToMono(float* const* outputs, ULONG frames);
    // The first `count` channels of n frames from source position p (16.16, or the frame
    // p >> 16 on without interpolation when copy), as floats at full scale 32768: v[c][i].
    void SourceFrames(ULONGLONG p, bool copy, bool mapped, ULONG n, float (*v)[32],
                      ULONG count) const;

    float* m_pMonoMix = nullptr;  // 128 floats
    bool m_bWide;                 // the AVX2 form of the 16-bit stereo copy (chosen when made)
};
