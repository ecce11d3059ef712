/*
 * Defines the log shared by the recording modules and a factory that notes each request there,
 * then makes a module whose channel count and microphone input follow the requested kind.
 */
#include "VoiceTestSupport.h"

namespace voicetest {

ModuleLog g_Module;

CVoiceModule* RecordingFactory(CVoiceToolbox& tools, const VoiceModuleParams& p, NTSTATUS* status) {
    // Counted before the allocation, so a request that fails counts too.
    ++g_Module.Created;
    g_Module.Last = p;
    int channels = 2;
    int mic = 0;
    switch (p.Kind) {
        case EVoiceModuleKind::ArrayAec:  // reference, mic 1, mic 2
            channels = 3;
            mic = 1;
            break;
        case EVoiceModuleKind::TimeDomainAec:  // reference, mic 1
            mic = 1;
            break;
        case EVoiceModuleKind::NoiseReducer:  // mic 1
            channels = 1;
            break;
        default:  // mic 1, mic 2
            break;
    }
    return FinishVoiceModule(
        VoicePoolNew<CRecordingModule>(kVoiceTagEngine, tools, p, channels, mic), status);
}

}  // namespace voicetest
