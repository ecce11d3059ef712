/*
 * Delays each channel by reading its input a number of frames before the current block, so no
 * delay line of its own is kept. The static settings fix the largest delay, which decides how much
 * past input is requested; the user settings choose the delay within it. ApplyUserSettings turns
 * that choice into a frame count in the unit instance, and Process reads the count from there.
 * Initialize must therefore run before the first Process.
 */
#include "mac/engine/blocks/RoutingBlocks.h"

namespace HalvionQRT2::SBP::Delay {

namespace {
// Without static settings there is no delay. A frame count too large for size_t is held at the
// largest size instead of being cut to a small one.
size_t MaxDelayFrames(const StaticSettings* s, const SBPAudioSpecs& audio) {
    if (s == nullptr) {
        return 0;
    }
    const uint64_t frames = s->maxDelay.GetNumFrames(audio);
    return frames > ~size_t(0) ? ~size_t(0) : size_t(frames);
}
EErrorHolder DelayStaticMissing(const char* function) {
    return Common::NewError(function, eResult_InvalidParameter,
                            "Static settings missing for %s block processor", "Delay");
}
}  // namespace

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    const StaticSettings* s = CProcessor::GetStaticSettings(specs);
    if (s == nullptr) {
        return DelayStaticMissing("Validate");
    }
    const uint64_t max = s->maxDelay.GetNumFrames(specs.audioSpecs);
    const uint64_t d = delay.GetNumFrames(specs.audioSpecs);
    // Both durations are compared as frames at the current audio specs, and the maximum itself is
    // allowed: with a maximum of 480 frames, 480 passes and 481 is refused.
    if (max < d) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Delay exceeds the maximal value %d %d", int(d), int(max));
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "Delay");
    }
    if (GetStaticSettings(specs) == nullptr) {
        return DelayStaticMissing("ValidateSpecs");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                          size_t bytes) const {
    // The size is checked before the cast; a longer record is accepted and only its leading
    // UserSettings is read.
    if (settings == nullptr || bytes < sizeof(UserSettings)) {
        return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                "Invalid size of block processor user settings");
    }
    return static_cast<const UserSettings*>(settings)->Validate(specs);
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    // The outputs are cleared first, so each error return leaves a null pointer and zero sizes.
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return DelayStaticMissing("InitAllocUserSettings");
    }
    UserSettings defaults;
    defaults.delay = s->defaultDelay;
    settings = GatheredCopy::Duplicate(defaults);
    if (settings == nullptr) {
        return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory,
                                "No memory for the user settings");
    }
    nBytes = nBaseBytes = sizeof(UserSettings);
    return eResult_NoError;
}

// Requests history for the largest delay, not the current one, so a change of delay needs no more
// input than is already kept.
size_t CProcessor::GetNumPrevFrames(const SBPUnitSpecs& specs) const {
    return MaxDelayFrames(GetStaticSettings(specs), specs.audioSpecs);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    // Stays 0, meaning no delay, if the settings are absent or too short.
    uint64_t frames = 0;
    if (h != nullptr && h->GetRWPtr() != nullptr && h->GetNumBytes() >= sizeof(UserSettings)) {
        frames =
            static_cast<const UserSettings*>(h->GetRWPtr())->delay.GetNumFrames(state.audioSpecs);
    }
    // Never beyond the kept input, even for settings that were not validated.
    const size_t max = MaxDelayFrames(GetStaticSettings(state), state.audioSpecs);
    inst->nDelayFrames = frames > max ? max : frames;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    // Read before the change check below, so a new delay waits until the next call.
    const size_t d = size_t(inst->nDelayFrames);
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);  // for the next call
    }
    const size_t n = call.audioSpecs.nBlockFrames;
    const float g = *call.pGain;
    for (size_t k = 0; k < call.nInChans; ++k) {
        // With d = 480 and blocks of 512 frames, output frame 0 takes input frame -480 and output
        // frame 480 takes input frame 0.
        WriteChannel(call.out.apChans[k], call.in.apChans[k] - d, n, g,
                     call.apBufferStates[k]->TakeFirstWrite());
    }
}

}  // namespace HalvionQRT2::SBP::Delay
