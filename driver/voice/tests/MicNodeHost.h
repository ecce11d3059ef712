// A small stand-in for the capture filter's microphone settings node, the owner of the voice
// engine: it configures an engine from the microphone-array values, replaces it after every
// switch property, runs it over captured buffers and destroys it with itself.
#pragma once

#include <optional>

#include "driver/voice/VoiceEngine.h"

namespace voicetest {

// The node's registry values; an absent one takes its default.
struct MicArrayValues {
    std::optional<ULONG> ArrayType;          // "MicArrayType"
    std::optional<ULONG> EndFireSpacing;     // "MicArrayEFInterSpaceInMM"
    std::optional<ULONG> BroadsideSpacing;   // "MicArrayBSInterSpaceInMM"
    std::optional<ULONG> EndFireCriteria;    // "MicArrayEFCriteria"
    std::optional<ULONG> BroadsideCriteria;  // "MicArrayBSCriteria"
    std::optional<ULONG> AecMode;            // "MicAECMode"
};

class CMicNodeHost {
public:
    static constexpr ULONG kEncProperty = 12;             // "ENCPROP"
    static constexpr ULONG kBeamFormingProperty = 18;     // "BEAMFORMINGPROP"
    static constexpr ULONG kNoiseReductionProperty = 19;  // "NOISEREDUCTIONPROP"

    CMicNodeHost(const MicArrayValues& values, PFN_VOICE_MODULE_FACTORY factory);
    ~CMicNodeHost();

    CMicNodeHost(const CMicNodeHost&) = delete;
    CMicNodeHost& operator=(const CMicNodeHost&) = delete;

    // Builds a new configured engine; the previous one is destroyed only once the new one runs.
    NTSTATUS Configure();
    NTSTATUS SetSwitch(ULONG property, ULONG value);
    void Capture(SHORT* frames, ULONG frameCount);
    void ReapplySettings(int preFilter, int micCalibration);

    CVoiceEngine* Engine() const { return m_pEngine; }
    void SetMirror(bool on) { m_Mirror = on; }

private:
    MicArrayValues m_Values;
    PFN_VOICE_MODULE_FACTORY m_pfnFactory;
    CVoiceEngine* m_pEngine = nullptr;
    ULONG m_NoiseCancel = 0;
    ULONG m_BeamForming = 0;
    ULONG m_NoiseReduction = 0;
    bool m_Mirror = false;
};

}  // namespace voicetest
