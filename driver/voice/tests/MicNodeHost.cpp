/*
 * Turns stored microphone-array values and the runtime switches into a configured voice engine. A
 * switch change is stored and then applied by building a whole new engine through Configure, not
 * by altering the running one. Capture runs the current engine in place over interleaved
 * two-channel samples. ReapplySettings writes straight to the current engine, so a later Configure
 * does not carry its values over.
 */
#include "MicNodeHost.h"

namespace voicetest {

namespace {
LONG IgnoreLevel(PVOID, LONG) {
    return 0;
}
}  // namespace

CMicNodeHost::CMicNodeHost(const MicArrayValues& values, PFN_VOICE_MODULE_FACTORY factory)
    : m_Values(values), m_pfnFactory(factory) {
    // The status is dropped here, so a failed creation shows only as a null Engine(), which
    // Capture and the destructor accept.
    Configure();
}

CMicNodeHost::~CMicNodeHost() {
    if (m_pEngine) {
        m_pEngine->Destroy();
        m_pEngine = nullptr;
    }
}

NTSTATUS CMicNodeHost::Configure() {
    const ULONG type = m_Values.ArrayType.value_or(0);
    const bool broadside = type == 1;
    ULONG spacing;
    if (broadside) {
        spacing = m_Values.BroadsideSpacing.value_or(0);
        // An absent value reads as 0 and falls back like any out-of-range one: 39 and 120 give 70,
        // while 40 and 100 are kept.
        spacing = spacing >= 40 && spacing <= 100 ? spacing : 70;
    } else {
        spacing = m_Values.EndFireSpacing.value_or(0);
        spacing = spacing >= 20 && spacing <= 42 ? spacing : 40;
    }
    const ULONG bsRead = m_Values.BroadsideCriteria.value_or(1);
    // Only a stored 0 selects criterion 1; absent reads as 1 and gives 2. The raw value is kept
    // because 2 also turns on half rate below.
    const ULONG bsCriteria = bsRead == 0 ? 1 : 2;
    const ULONG efCriteria = m_Values.EndFireCriteria.value_or(0);

    CVoiceEngine* engine = nullptr;
    const NTSTATUS status = VoiceEngineCreate(&engine, IgnoreLevel);
    if (!NT_SUCCESS(status)) {
        return status;  // the running engine stays
    }
    if (m_pfnFactory) {
        engine->SetModuleFactory(m_pfnFactory);
    }
    engine->SetArrayType(broadside ? 1 : 0);
    engine->SetMicSpacing(float(spacing));
    engine->SetDiagnosticCopies(0);
    engine->SetHalfRate(broadside && bsRead == 2 ? 1 : 0);
    engine->SetAecMode(int(m_Values.AecMode.value_or(0)));
    engine->SetArrayCriteria(int(broadside ? bsCriteria : efCriteria));
    engine->SetNoiseCancel(int(m_NoiseCancel));
    engine->SetBeamForming(int(m_BeamForming));
    engine->SetNoiseReduction(int(m_NoiseReduction));

    CVoiceEngine* old = m_pEngine;
    m_pEngine = engine;
    if (old) {
        old->Destroy();
    }
    return STATUS_SUCCESS;
}

NTSTATUS CMicNodeHost::SetSwitch(ULONG property, ULONG value) {
    switch (property) {
        case kEncProperty:
            m_NoiseCancel = value;
            if (value) {
                m_BeamForming = 0;
            }
            break;
        case kBeamFormingProperty:
            m_BeamForming = value;
            // Switching one of the pair on clears the other, but switching it off does not bring
            // the other back.
            if (value) {
                m_NoiseCancel = 0;
            }
            break;
        case kNoiseReductionProperty:
            m_NoiseReduction = value;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    return Configure();
}

void CMicNodeHost::Capture(SHORT* frames, ULONG frameCount) {
    if (!m_pEngine) {
        return;
    }
    m_pEngine->ProcessInPlace(frames, nullptr, frameCount);
    // Noise reduction alone does not stop the mirror.
    if (m_Mirror && !m_NoiseCancel && !m_BeamForming) {
        for (ULONG i = 0; i < frameCount; ++i) {
            frames[2 * i + 1] = frames[2 * i];
        }
    }
}

void CMicNodeHost::ReapplySettings(int preFilter, int micCalibration) {
    m_pEngine->SetPreFilter(preFilter);
    m_pEngine->SetMicCalibration(micCalibration);
    m_pEngine->SetAutoGain(0);
    m_pEngine->SetDelaySearch(0);
    m_pEngine->SetPostFilter(1);
}

}  // namespace voicetest
