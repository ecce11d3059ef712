// CEffectStream16Lite: the microphone-effect stream. 16-bit stereo handed to it buffer by
// buffer runs through key shift and the stream effect mixer; the engines exist only between
// Enable(1) and Enable(0). Mode 1 applies one of six voice presets.
#pragma once

#include <ntdef.h>
#include <unknwn.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/I3dl2Records.h"

class CKeyShift;
class CStreamEffectMixer;
class IStreamManager;

DEFINE_GUIDSTRUCT_HX(IID_IEffectStream16Lite, "2B3F7187-9DD3-485A-90D3-5E54351BE5D1");

// The slot numbers continue after IUnknown's three, so the order of these declarations is a binary
// contract: inserting or moving a method shifts the later slots under callers already built
// against them.
struct IEffectStream16Lite : IUnknown {
    virtual HRESULT Enable(ULONG on) = 0;                                              // 3
    virtual HRESULT SetMixEnable(ULONG on) = 0;                                        // 4
    virtual HRESULT SetGain(LONG levelDb) = 0;                                         // 5
    virtual HRESULT SetReverbParams(const I3dl2ListenerRecord* record) = 0;            // 6
    virtual HRESULT SetKeyShiftEnable(ULONG on) = 0;                                   // 7
    virtual HRESULT SetKeyShiftLevel(LONG semitones) = 0;                              // 8
    // No frame count is passed, so caller and stream have to agree on the block length beforehand;
    // the two interleaved calls take `frames` instead.
    virtual HRESULT Process(SHORT* left, SHORT* right, ULONG mix) = 0;                 // 9
    virtual HRESULT ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) = 0;   // 10
    virtual HRESULT ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) = 0;  // 11
    virtual HRESULT SetMode(LONG mode) = 0;                                            // 12
    virtual HRESULT SetPreset(LONG index) = 0;                                         // 13
};

class CEffectStream16Lite : public CFilterUnknown, public IEffectStream16Lite {
public:
    // CStreamEffectMixer works on exactly 128 frames per call and declares its own constant for
    // it. The two values have to stay equal, or the mixer would run past the end of a shorter
    // block.
    static constexpr ULONG kBlock = 128;
    static constexpr ULONG kPresets = 6;
    static constexpr ULONG kModes = 2;

    struct Preset {
        LONG lLevelDb;  // 16.16 dB
        float fEchoGain;
        float fEchoFeedback;
        ULONG nEchoDelayMs;
        LONG nKeyShift;
    };
    // The table length comes from kPresets, so adding a preset means changing the constant, the
    // table and the accepted index range together.
    static const Preset kPresetTable[kPresets];

    explicit CEffectStream16Lite(IStreamManager* filter);
    ~CEffectStream16Lite() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    // Both forwards land on the count kept in CFilterUnknown, so a reference taken through the
    // interface and one taken through the class keep the same object alive.
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    HRESULT Enable(ULONG on) override;
    HRESULT SetMixEnable(ULONG on) override;
    HRESULT SetGain(LONG levelDb) override;
    HRESULT SetReverbParams(const I3dl2ListenerRecord* record) override;
    HRESULT SetKeyShiftEnable(ULONG on) override;
    HRESULT SetKeyShiftLevel(LONG semitones) override;
    HRESULT Process(SHORT* left, SHORT* right, ULONG mix) override;
    HRESULT ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) override;
    HRESULT ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) override;
    // Modes 0 and 1, presets 0..5; anything else (negative included) is E_INVALIDARG and
    // changes nothing.
    HRESULT SetMode(LONG mode) override;
    HRESULT SetPreset(LONG index) override;

    bool IsActive() const { return m_bActive != 0; }
    ULONG MixEnable() const { return m_bMixEnable; }
    ULONG KeyShiftEnable() const { return m_bKeyShiftEnable; }
    ULONG GainWord() const { return m_nGainWord; }
    LONG KeyShiftLevel() const { return m_nKeyShiftLevel; }
    LONG Mode() const { return m_nMode; }
    LONG PresetIndex() const { return m_nPreset; }
    // A borrowed pointer without a reference: it starts out null and must not be kept across a
    // call that frees the engines.
    CKeyShift* KeyShift() const { return m_pKeyShift; }
    CStreamEffectMixer* Mixer() const { return m_pMixer; }

private:
    // The Q10 gain of a 16.16 dB level as the mixer's word: x 16, 0xFFFF above 4095.
    static ULONG GainWordFor(LONG levelDb);
    void ApplyPreset();
    void FreeEngines();
    void RunBlock(ULONG mix);
    // Only declared here, so its instantiations have to live where the body is defined. `Load` and
    // `Store` carry the sample conversion, which lets the 16-bit and 32-bit entry points share one
    // routine.
    template <typename Sample, typename Load, typename Store>
    HRESULT Interleaved(Sample* buffer, ULONG frames, ULONG mix, Load load, Store store);

    IStreamManager* m_pFilter;
    ULONG m_bMixEnable = 0;
    ULONG m_bKeyShiftEnable = 0;
    ULONG m_bActive = 0;
    // Unity gain is 1024 in Q10 and so 16384 as a word. The largest product is 4095 x 16 = 65520;
    // 4096 x 16 would no longer fit in 16 bits.
    ULONG m_nGainWord = 0;
    ULONG m_nFill = 0;
    LONG m_nKeyShiftLevel = 0;
    CKeyShift* m_pKeyShift = nullptr;
    CStreamEffectMixer* m_pMixer = nullptr;
    SHORT* m_pWork = nullptr;  // input left, input right, output left, output right
    // -1 lies outside the valid modes and presets, so it marks that none has been chosen yet.
    LONG m_nMode = -1;
    LONG m_nPreset = -1;
};
