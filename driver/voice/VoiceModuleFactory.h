// Creation of the voice engine's processing modules, one kind per engine mode.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/VoiceModule.h"
#include "driver/voice/dsp/VoicePool.h"

enum class EVoiceModuleKind {
    ArrayAec,             // mode 0: echo canceller with microphone array
    TimeDomainAec,        // mode 1: time-domain echo canceller
    EndFireBeamformer,    // mode 2 with an end-fire array
    BroadsideBeamformer,  // mode 2 with a broadside array
    NoiseReducer,         // mode 3: spectral noise reducer
    NoiseCanceller,       // mode 5: environmental noise canceller
};
constexpr int kVoiceModuleKinds = 6;

// What the engine passes to a module's constructor; each kind takes the fields it needs.
struct VoiceModuleParams {
    EVoiceModuleKind Kind;
    int BroadsideArray;  // array echo canceller: 1 broadside beamformer, 0 end-fire
    int AecType;
    int Rate;
    float WindowMs;
    float FrameMs;
    float FilterMs;
    float MicSpacingMm;
    int HalfRate;
    float FullScale;
};

// Makes the module of params.Kind in non-paged pool (tag "VOIP"). Null with *status:
// STATUS_NOT_IMPLEMENTED for a kind this build has no module for, STATUS_INSUFFICIENT_RESOURCES
// when it could not be allocated or did not become ready (it is freed then).
typedef CVoiceModule* (*PFN_VOICE_MODULE_FACTORY)(CVoiceToolbox& tools,
                                                  const VoiceModuleParams& params,
                                                  NTSTATUS* status);

CVoiceModule* CreateVoiceModule(CVoiceToolbox& tools, const VoiceModuleParams& params,
                                NTSTATUS* status);

// The common end of a factory: frees a module that is not ready and sets the status.
template <class T>
CVoiceModule* FinishVoiceModule(T* module, NTSTATUS* status) {
    if (!module || !module->IsReady()) {
        VoicePoolDelete(module);
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    *status = STATUS_SUCCESS;
    return module;
}
