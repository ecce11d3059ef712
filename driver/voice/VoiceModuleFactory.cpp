/*
 * Builds the processing module that a kind names and returns it through the common CVoiceModule
 * pointer. Each case constructs its class in pool memory, passing the shared toolbox and just the
 * parameter fields that class takes. The result then goes through FinishVoiceModule, which frees a
 * module that is not ready and sets the status. A non-null return therefore means a module that is
 * ready to run.
 */
#include "driver/voice/VoiceModuleFactory.h"

#include "driver/voice/echo/ArrayAec.h"
#include "driver/voice/beam/BroadsideBeamformer.h"
#include "driver/voice/beam/EndFireBeamformer.h"
#include "driver/voice/noise/EnvNoiseCanceller.h"
#include "driver/voice/noise/SpectralNoiseReducer.h"
#include "driver/voice/echo/TimeDomainAec.h"

// The status pointer must be valid, since every path writes through it without a check. Nothing
// here keeps the module, so the caller has to free it.
CVoiceModule* CreateVoiceModule(CVoiceToolbox& tools, const VoiceModuleParams& params,
                                NTSTATUS* status) {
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
            return FinishVoiceModule(
                VoicePoolNew<CArrayAec>(kVoiceTagEngine, tools, params.BroadsideArray,
                                        params.AecType, params.Rate, params.WindowMs,
                                        params.FrameMs, params.FilterMs, params.MicSpacingMm,
                                        params.HalfRate, params.FullScale),
                status);
        case EVoiceModuleKind::EndFireBeamformer:
            // Both beamformers take the filter length before the window and frame lengths, while
            // the echo cancellers take it after them. All three are floats, so a swapped order
            // would still compile. Of the two, this one also needs the microphone spacing.
            return FinishVoiceModule(
                VoicePoolNew<CEndFireBeamformer>(
                    kVoiceTagEngine, tools, params.Rate, params.FilterMs, params.WindowMs,
                    params.FrameMs, params.HalfRate, params.MicSpacingMm, params.FullScale),
                status);
        case EVoiceModuleKind::BroadsideBeamformer:
            return FinishVoiceModule(
                VoicePoolNew<CBroadsideBeamformer>(kVoiceTagEngine, tools, params.Rate,
                                                   params.FilterMs, params.WindowMs, params.FrameMs,
                                                   params.HalfRate, params.FullScale),
                status);
        case EVoiceModuleKind::NoiseCanceller:
            return FinishVoiceModule(VoicePoolNew<CEnvNoiseCanceller>(
                                         kVoiceTagEngine, tools, params.Rate, params.WindowMs,
                                         params.FrameMs, params.HalfRate, params.FullScale),
                                     status);
    }
    *status = STATUS_NOT_IMPLEMENTED;
    // Reached when the kind matches no case, so an out-of-range value gives null instead of a
    // module.
    return nullptr;
}
