// CEffectStream16: the fuller 16-bit effect stream. Key shift and the stream effect mixer are
// made with the object; four types choose what runs: 0 an EAX 2.0 environment driven through
// the stream's listener interface, 1 a reverb preset with a voice (key shift) preset, 2 and 3
// the echo.
#pragma once

#include <ntdef.h>
#include <unknwn.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/engines/reverb/EaxRecords.h"

class CEax2Listener;
class CKeyShift;
class CStreamEffectMixer;
class IStreamManager;

DEFINE_GUIDSTRUCT_HX(IID_IEffectStream16Control, "1A5B0823-EC6F-4836-B3C4-FB66C2B1C28A");
DEFINE_GUIDSTRUCT_HX(IID_IEffectStream16, "697A90F8-D285-49B6-BF65-1944F2B39709");

// Callers reach these methods by vtable slot, as the trailing numbers show; slots 0 to 2 belong to
// IUnknown. Adding or reordering a method moves the later slots and breaks callers built against
// this order.
struct IEffectStream16Control : IUnknown {
    virtual HRESULT SetEnvironmentOn(ULONG on) = 0;                                        // 3
    virtual HRESULT SetPresetReverbOn(ULONG on) = 0;                                       // 4
    virtual HRESULT SetReverbPreset(LONG index) = 0;                                       // 5
    virtual HRESULT SetVoiceOn(ULONG on) = 0;                                              // 6
    virtual HRESULT SetVoicePreset(LONG index) = 0;                                        // 7
    virtual HRESULT SetEchoOn(ULONG on) = 0;                                               // 8
    virtual HRESULT SetEchoGain(LONG levelDb) = 0;                                         // 9
    virtual HRESULT SetType(ULONG type) = 0;                                               // 10
    // Both channels are changed in place and come back 128 frames late while a stage is on.
    virtual HRESULT ProcessFloat(float* left, float* right, ULONG frames, ULONG mix) = 0;  // 11
    virtual HRESULT ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) = 0;       // 12
    virtual HRESULT ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) = 0;      // 13
};

// The EAX 2.0 listener properties.
struct IEffectStream16 : IUnknown {
    // The methods from here to Apply fill slots 3 to 19, and their order is as fixed as that of
    // the control interface.
    virtual HRESULT SetAllParameters(const EAXLISTENERPROPERTIES* record) = 0;  // 3
    virtual HRESULT SetRoom(LONG value) = 0;
    virtual HRESULT SetRoomHF(LONG value) = 0;
    virtual HRESULT SetRoomRolloffFactor(FLOAT value) = 0;
    virtual HRESULT SetDecayTime(FLOAT value) = 0;
    virtual HRESULT SetDecayHFRatio(FLOAT value) = 0;
    virtual HRESULT SetReflections(LONG value) = 0;
    virtual HRESULT SetReflectionsDelay(FLOAT value) = 0;
    virtual HRESULT SetReverb(LONG value) = 0;
    virtual HRESULT SetReverbDelay(FLOAT value) = 0;
    virtual HRESULT SetEnvironment(ULONG value) = 0;
    virtual HRESULT SetEnvironmentSize(FLOAT value) = 0;
    virtual HRESULT SetEnvironmentDiffusion(FLOAT value) = 0;
    virtual HRESULT SetAirAbsorptionHF(FLOAT value) = 0;
    virtual HRESULT SetFlags(ULONG value) = 0;
    virtual HRESULT CommitDeferredSettings() = 0;
    virtual HRESULT Apply() = 0;  // 19
};

// Each interface base brings its own IUnknown, and the overrides here lead both to the one
// reference count in CFilterUnknown. The constructor makes no engines; CreateEffects does, and its
// result tells whether they exist.
class CEffectStream16 : public CFilterUnknown,
                        public IEffectStream16Control,
                        public IEffectStream16 {
public:
    // The work area is sized for this many floats per channel, so raising it needs kBufferBytes
    // and kWorkBytes raised too. The mixer calls pass no length and rely on the same block.
    static constexpr ULONG kBlock = 128;
    static constexpr ULONG kReverbPresets = 4;
    static constexpr ULONG kVoicePresets = 5;
    static const I3dl2ListenerRecord kReverbPresetTable[kReverbPresets];
    static const LONG kVoicePresetTable[kVoicePresets];

    explicit CEffectStream16(IStreamManager* filter);
    ~CEffectStream16() override;

    // Key shift, mixer and work area. E_OUTOFMEMORY (everything made is freed) on failure.
    HRESULT CreateEffects();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    HRESULT SetEnvironmentOn(ULONG on) override;
    HRESULT SetPresetReverbOn(ULONG on) override;
    // Indexes outside the tables (negative included) are E_INVALIDARG and change nothing.
    HRESULT SetReverbPreset(LONG index) override;
    HRESULT SetVoiceOn(ULONG on) override;
    HRESULT SetVoicePreset(LONG index) override;
    HRESULT SetEchoOn(ULONG on) override;
    HRESULT SetEchoGain(LONG levelDb) override;
    HRESULT SetType(ULONG type) override;
    HRESULT ProcessFloat(float* left, float* right, ULONG frames, ULONG mix) override;
    HRESULT ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) override;
    HRESULT ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) override;

    HRESULT SetAllParameters(const EAXLISTENERPROPERTIES* record) override;
    HRESULT SetRoom(LONG value) override;
    HRESULT SetRoomHF(LONG value) override;
    HRESULT SetRoomRolloffFactor(FLOAT value) override;
    HRESULT SetDecayTime(FLOAT value) override;
    HRESULT SetDecayHFRatio(FLOAT value) override;
    HRESULT SetReflections(LONG value) override;
    HRESULT SetReflectionsDelay(FLOAT value) override;
    HRESULT SetReverb(LONG value) override;
    HRESULT SetReverbDelay(FLOAT value) override;
    HRESULT SetEnvironment(ULONG value) override;
    HRESULT SetEnvironmentSize(FLOAT value) override;
    HRESULT SetEnvironmentDiffusion(FLOAT value) override;
    HRESULT SetAirAbsorptionHF(FLOAT value) override;
    HRESULT SetFlags(ULONG value) override;
    HRESULT CommitDeferredSettings() override;
    HRESULT Apply() override;

    ULONG Type() const { return m_nType; }
    // KeyShiftOn and MixOn tell which stages run now, not which were asked for.
    ULONG KeyShiftOn() const { return m_bKeyShiftOn; }
    ULONG MixOn() const { return m_bMixOn; }
    LONG ReverbPreset() const { return m_nReverbPreset; }
    LONG VoicePreset() const { return m_nVoicePreset; }
    ULONG EchoGainWord() const { return m_nEchoGainWord; }
    const EAXLISTENERPROPERTIES& Record() const { return m_Record; }
    CKeyShift* KeyShift() const { return m_pKeyShift; }
    CStreamEffectMixer* Mixer() const { return m_pMixer; }

private:
    void ApplyType1();
    void ApplyEnvironment(bool reset);
    void ApplyEcho();
    void FreeEffects();
    // Expects a full block of input in m_pWork; floats must agree with the sample type Buffered
    // wrote there, as it decides how the bytes are read.
    void RunBlock(ULONG mix, bool floats);
    // stride is the step between samples of one channel: 1 for separate buffers, 2 for interleaved
    // ones, where b is a + 1.
    template <typename Sample, typename Load, typename Store>
    HRESULT Buffered(Sample* a, Sample* b, ULONG stride, ULONG frames, ULONG mix, bool floats,
                     Load load, Store store);

    // Kept without taking a reference, so the filter must outlive this object.
    IStreamManager* m_pFilter;
    // The four switches as the caller asked for them; they are kept across type changes, and the
    // stage flags are derived from them.
    ULONG m_bEnvironmentOn = 0;
    ULONG m_bPresetReverbOn = 0;
    ULONG m_bVoiceOn = 0;
    ULONG m_bEchoOn = 0;
    LONG m_nReverbPreset = 0;
    LONG m_nVoicePreset = 0;
    LONG m_nEchoGain = 0;
    // Starting as type 3 lets SetEchoOn and SetEchoGain act without a SetType call.
    ULONG m_nType = 3;
    // The stages that run, worked out from the type and the switches; with this and m_bMixOn both
    // zero, Buffered does nothing.
    ULONG m_bKeyShiftOn = 0;
    ULONG m_bMixOn = 0;
    // Mixer level from the last SetEchoGain; it is 0 until then, and ApplyEcho sends it as it
    // stands.
    ULONG m_nEchoGainWord = 0;
    // Obtained from the mixer in CreateEffects and dropped together with it; never deleted through
    // this pointer.
    CEax2Listener* m_pListener = nullptr;
    // Last listener values set, under any type; ApplyEnvironment takes the environment number from
    // here.
    EAXLISTENERPROPERTIES m_Record = {};
    ULONG m_nListenerSource = 2;
    CKeyShift* m_pKeyShift = nullptr;
    CStreamEffectMixer* m_pMixer = nullptr;
    // Frames gathered in the current block, 0 to 127 between calls; also the index of the next
    // result to hand back.
    ULONG m_nFill = 0;
    UCHAR* m_pWork = nullptr;  // input left, input right, output left, output right
};
