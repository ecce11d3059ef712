#include "mac/engine/blocks/MonitorBlocks.h"

#include <ipp.h>

#include <bit>
#include <cmath>

namespace HalvionQRT2::SBP {

namespace {

EErrorHolder MonitorStaticMissing(const char* block) {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Static settings missing for %s block processor", block);
}

EErrorHolder MonitorNoMemory() {
    return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory,
                            "No memory for the user settings");
}

template <typename T>
T* MonitorSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(T)) {
        return nullptr;
    }
    return static_cast<T*>(h->GetRWPtr());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace VUMeter {

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nOutChans != 0 || specs.nInWidth != 1) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "VUMeter");
    }
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return MonitorStaticMissing("VUMeter");
    }
    if (s->pfnCallback == nullptr) {
        return Common::NewError("Validate", eResult_InvalidParameter, "No VUMeter callback");
    }
    if (!(std::isfinite(s->fMinDB) && s->fMinDB < 0.0f)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Min dB value must be negative");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    const StaticSettings* s = GetStaticSettings(specs);
    UserSettings defaults;
    if (s != nullptr) {
        defaults.updatePeriod = s->defaultPeriod;
    }
    settings = GatheredCopy::Duplicate(defaults);
    if (settings == nullptr) {
        return MonitorNoMemory();
    }
    nBytes = nBaseBytes = sizeof(UserSettings);
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(SatMul(4, specs.audioSpecs.nBlockFrames), SatMul(8, specs.nInChans));
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(SatMul(8, specs.nInChans), 24);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = MonitorSettings<UserSettings>(state);
    for (size_t k = 0; k < 2 * state.nInChans; ++k)
        inst->Peaks()[k] = 0.0f;
    uint64_t period = u != nullptr ? u->updatePeriod.GetNumFrames(state.audioSpecs) : 0;
    if (period < kMinPeriod) {
        period = kMinPeriod;
    }
    inst->nPeriod = period;
    inst->nFramesLeft = period;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const StaticSettings* s = GetStaticSettings(state);
    if (inst->bInitialized == 0) {
        UserSettings* u = MonitorSettings<UserSettings>(state);
        if (u != nullptr && s != nullptr) {
            u->updatePeriod = s->defaultPeriod;
        }
        inst->nFramesLeft = inst->nPeriod = 0;
        inst->fPowerFloor = s != nullptr ? std::pow(10.0f, s->fMinDB / 10.0f) : 0.0f;
        inst->bInitialized = 1;
    }
    ApplyUserSettings(state);
}

void CProcessor::UpdateMaxAndSum(const SBPStateData& state, size_t channel, const float* squares,
                                 size_t count) {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    float lo = 0, hi = 0, sum = 0;
    ippsMinMax_32f(squares, int(count), &lo, &hi);
    ippsSum_32f(squares, int(count), &sum, ippAlgHintAccurate);
    float& peak = inst->Peaks()[channel];
    if (hi > peak) {
        peak = hi;
    }
    inst->Sums(state.nInChans)[channel] += sum;
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const StaticSettings* s = GetStaticSettings(call);
    const size_t n = call.audioSpecs.nBlockFrames;
    const size_t k = call.nInChans;
    float* squares = static_cast<float*>(call.pWorkBuffer->GetPtr());
    float* peaksDB = squares + n;
    float* meansDB = peaksDB + k;
    const ChanMask& unconnected = *call.in.pNullChanMask;
    size_t done = 0;
    while (done < n) {
        const size_t left = inst->nFramesLeft > 0 ? size_t(inst->nFramesLeft) : size_t(1);
        const size_t segment = left < n - done ? left : n - done;
        for (size_t c = 0; c < k; ++c) {
            if (c < 64 && unconnected.test(c)) {
                continue;
            }
            ippsSqr_32f(call.in.apChans[c] + done, squares, int(segment));
            UpdateMaxAndSum(call, c, squares, segment);
        }
        done += segment;
        inst->nFramesLeft = inst->nFramesLeft > segment ? inst->nFramesLeft - segment : 0;
        if (inst->nFramesLeft == 0) {
            const float floor = inst->fPowerFloor != 0.0f ? inst->fPowerFloor : 1.4210855e-14f;
            const double period = double(inst->nPeriod);
            for (size_t c = 0; c < k; ++c) {
                const float peak = inst->Peaks()[c];
                const float mean = float(double(inst->Sums(k)[c]) / period);
                peaksDB[c] = 10.0f * std::log10(peak > floor ? peak : floor);
                meansDB[c] = 10.0f * std::log10(mean > floor ? mean : floor);
            }
            if (s != nullptr && s->pfnCallback != nullptr) {
                s->pfnCallback(call.pHostData, peaksDB, meansDB);
            }
            for (size_t c = 0; c < 2 * k; ++c)
                inst->Peaks()[c] = 0.0f;
            inst->nFramesLeft = inst->nPeriod;
        }
    }
}

}  // namespace VUMeter

// ---------------------------------------------------------------------------------------------

namespace ChannelDetector {

const uint64_t achKnownBuses[kKnownBuses] = {0x1,   0x2,   0x4,    0x8,    0x30,    0xC0,   0x100,
                                             0x600, 0x800, 0x5000, 0x2000, 0x28000, 0x10000};
const uint64_t achKnownFormats[12] = {0x0,   0x1,  0x4,   0x3,  0x7,   0x33,
                                      0x607, 0x37, 0x60F, 0x3F, 0x70F, 0x63F};

EErrorHolder StaticSettings::Validate(const SBPAudioSpecs& audio) const {
    if (defaultZeroDetectionTime.GetNumFrames(audio) == 0) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Incorrect zero detection time for ChannelDetector signal block "
                                "processor");
    }
    if (!(std::isfinite(fZeroValue) && fZeroValue >= 0.0f)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Incorrect zero value for ChannelDetector signal block processor");
    }
    return eResult_NoError;
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    if (zeroDetectionTime.GetNumFrames(specs.audioSpecs) == 0) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "specs");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return MonitorStaticMissing("ChannelDetector");
    }
    return s->Validate(specs.audioSpecs);
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    const StaticSettings* s = GetStaticSettings(specs);
    UserSettings defaults;
    if (s != nullptr) {
        defaults.zeroDetectionTime = s->defaultZeroDetectionTime;
    }
    settings = GatheredCopy::Duplicate(defaults);
    if (settings == nullptr) {
        return MonitorNoMemory();
    }
    nBytes = nBaseBytes = sizeof(UserSettings);
    return eResult_NoError;
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = MonitorSettings<UserSettings>(state);
    if (u != nullptr) {
        inst->nZeroFrames = u->zeroDetectionTime.GetNumFrames(state.audioSpecs);
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst->nZeroFrames == 0) {
        inst->lastLayout = 0;
    }
    inst->nGroups = 0;
    const uint64_t unitMask = state.pInChanMask != nullptr ? state.pInChanMask->to_ullong() : 0;
    uint32_t created = 0;
    for (size_t i = 0; i < state.nInChans && i < 64; ++i) {
        const uint64_t s = SysMaskFromLocalMask(ChanMask(uint64_t(1) << i), state, false);
        if (s == 0) {
            continue;
        }
        size_t j = 0;
        while (j < kKnownBuses && (achKnownBuses[j] & s) != s)
            ++j;
        // A channel outside every known group is never heard and never reported.
        if (j == kKnownBuses || (created >> j) & 1) {
            continue;
        }
        const uint64_t gm = achKnownBuses[j] & unitMask;
        Group& g = inst->aGroups[inst->nGroups++];
        g.localMask = LocalMaskFromSysMask(ChanMask(gm), state, false);
        g.lowestLocal = uint64_t(std::countr_zero(g.localMask));
        g.systemMask = gm;
        g.silentFrames = ~uint64_t(0);
        created |= uint32_t(1) << j;
    }
    ApplyUserSettings(state);
}

uint64_t CProcessor::GetCommonFormat(uint64_t active, const uint64_t* list, size_t count) {
    if (list == nullptr || count == 0) {
        list = achKnownFormats;
        count = sizeof(achKnownFormats) / sizeof(achKnownFormats[0]);
    }
    for (size_t i = 0; i < count; ++i) {
        if ((list[i] & active) == active) {
            return list[i];
        }
    }
    return active;
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const StaticSettings* s = GetStaticSettings(call);
    const float zero = s != nullptr ? s->fZeroValue : 0.0f;
    const uint64_t n = call.audioSpecs.nBlockFrames;
    const uint64_t z = inst->nZeroFrames;
    const ChanMask& unconnected = *call.in.pNullChanMask;
    uint64_t active = 0;
    for (size_t gi = 0; gi < inst->nGroups && gi < kKnownBuses; ++gi) {
        Group& g = inst->aGroups[gi];
        bool heard = false;
        for (size_t c = size_t(g.lowestLocal); c < 64 && c < call.nInChans && !heard; ++c) {
            if (((g.localMask >> c) & 1) == 0 || unconnected.test(c)) {
                continue;
            }
            float lo = 0, hi = 0;
            ippsMinMax_32f(call.in.apChans[c], int(n), &lo, &hi);
            heard = zero == 0.0f ? (lo != 0.0f || hi != 0.0f)
                                 : (std::fabs(lo) > zero || std::fabs(hi) > zero);
        }
        if (heard) {
            g.silentFrames = 0;
            active |= g.systemMask;
            continue;
        }
        if (g.silentFrames != ~uint64_t(0) && g.silentFrames <= z) {
            g.silentFrames =
                g.silentFrames + n < g.silentFrames ? ~uint64_t(0) - 1 : g.silentFrames + n;
        }
        if (g.silentFrames <= z) {
            active |= g.systemMask;
        }
    }
    const uint64_t layout = GetCommonFormat(active, s != nullptr ? s->pKnownFormats : nullptr,
                                            s != nullptr ? size_t(s->nKnownFormats) : 0);
    const StreamCounters* counters = call.pStreamCounters;
    const bool firstAfterChange =
        counters == nullptr || counters->nFrames == counters->nFramesAtChange;
    if (layout == inst->lastLayout && !firstAfterChange) {
        return;
    }
    inst->lastLayout = layout;
    if (s != nullptr && s->pfnCallback != nullptr) {
        s->pfnCallback(call.pHostData, layout);
    }
}

}  // namespace ChannelDetector
}  // namespace HalvionQRT2::SBP
