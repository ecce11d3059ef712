#include "driver/voice/VoiceModuleFactory.h"

#include "driver/voice/SpectralNoiseReducer.h"
#include "driver/voice/TimeDomainAec.h"

CVoiceModule* CreateVoiceModule(CVoiceToolbox& tools, const VoiceModuleParams& params,
                                NTSTATUS* status) {
    // Each kind gets its case as its module is built; until then the engine passes the
    // microphone signal through in that mode.
    switch (params.Kind) {
        case EVoiceModuleKind::TimeDomainAec:
            return FinishVoiceModule(
                VoicePoolNew<CTimeDomainAec>(kVoiceTagEngine, tools, params.AecType, params.Rate,
                                             params.WindowMs, params.FrameMs, params.FilterMs,
                                             params.HalfRate, params.FullScale),
                status);
        case EVoiceModuleKind::NoiseReducer:
            return FinishVoiceModule(VoicePoolNew<CSpectralNoiseReducer>(
                                         kVoiceTagEngine, tools, params.Rate, params.WindowMs,
                                         params.FrameMs, params.HalfRate, params.FullScale),
                                     status);
        case EVoiceModuleKind::ArrayAec:
        case EVoiceModuleKind::EndFireBeamformer:
        case EVoiceModuleKind::BroadsideBeamformer:
        case EVoiceModuleKind::NoiseCanceller:
            break;
    }
    *status = STATUS_NOT_IMPLEMENTED;
    return nullptr;
}
