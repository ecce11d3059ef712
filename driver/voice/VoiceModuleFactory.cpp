#include "driver/voice/VoiceModuleFactory.h"

CVoiceModule* CreateVoiceModule(CVoiceToolbox& tools, const VoiceModuleParams& params,
                                NTSTATUS* status) {
    // Each kind gets its case as its module is built; until then the engine passes the
    // microphone signal through in that mode.
    switch (params.Kind) {
        case EVoiceModuleKind::ArrayAec:
        case EVoiceModuleKind::TimeDomainAec:
        case EVoiceModuleKind::EndFireBeamformer:
        case EVoiceModuleKind::BroadsideBeamformer:
        case EVoiceModuleKind::NoiseReducer:
        case EVoiceModuleKind::NoiseCanceller:
            break;
    }
    *status = STATUS_NOT_IMPLEMENTED;
    return nullptr;
}
