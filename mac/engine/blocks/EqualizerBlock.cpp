/*
 * Runs each channel through a cascade of second-order sections held in an IPP IIR state.
 * ComputeTaps turns the settings into taps, and ApplyUserSettings hands them to the states,
 * building these anew only when the band or channel count changes. Everything sits in the unit
 * instance, where the handles' position depends on nBands and that of the state buffers on nChans
 * as well, so both counts must be right before either is reached. Process picks up changed
 * settings at the start of a block, then filters channel by channel.
 */
#include "mac/engine/blocks/EqualizerBlock.h"

#include <cstring>

namespace HalvionQRT2::SBP::Equalizer {

namespace {
constexpr float kEqualizerQ = 0.70710677f;

size_t EqualizerStateBytes(size_t bands) {
    int bytes = 0;
    if (ippsIIRGetStateSize_BiQuad_32f(int(bands), &bytes) != ippStsNoErr || bytes < 0) {
        return 0;
    }
    return size_t(bytes);
}

// Null when the handler or its data is absent or too short; callers then leave the present filters
// as they are.
const UserSettings* EqualizerSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(UserSettings)) {
        return nullptr;
    }
    return static_cast<const UserSettings*>(h->GetRWPtr());
}
}  // namespace

EErrorHolder StaticSettings::Validate() const {
    if (nMaxBands < 2) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Maximum number of frequency bands should be > 1");
    }
    if (nMaxBands > kLargestMaxBands) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Equalizer does not accept more than %u frequency bands",
                                unsigned(kLargestMaxBands));
    }
    return eResult_NoError;
}

// On an error count is left as it was, so callers must check the result before using it.
EErrorHolder CProcessor::GetMaxBands(const SBPInitSpecs& specs, size_t& count) {
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        count = kDefaultMaxBands;
        return eResult_NoError;
    }
    EErrorHolder r = s->Validate();
    if (r != eResult_NoError) {
        return r;
    }
    count = size_t(s->nMaxBands);
    return eResult_NoError;
}

// Counts the octaves from uMinFreq that lie below both uMaxFreq and half the sampling rate, capped
// by the static maximum. From 125 to 20000 at 48000 Hz these are 125, 250 and so on up to 16000,
// which makes 8. At 8000 Hz the limit is 4000, itself excluded, which leaves 5.
EErrorHolder UserSettings::GetNumBands(const SBPPersistentSpecs& specs, size_t& count) const {
    size_t max = 0;
    EErrorHolder r = CProcessor::GetMaxBands(specs, max);
    if (r != eResult_NoError) {
        return r;
    }
    const uint64_t half = uint64_t(specs.audioSpecs.uAudioFrequency) / 2;
    const uint64_t top = half < uMaxFreq ? half : uMaxFreq;
    size_t k = 0;
    // Doubling stops before it can wrap: top is below 2^63.
    for (uint64_t f = uMinFreq; f != 0 && f < top; f *= 2)
        ++k;
    count = k < max ? k : max;
    if (count < 2) {
        return Common::NewError("GetNumBands", eResult_InvalidParameter,
                                "Not enough Equalizer frequency bands");
    }
    return eResult_NoError;
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    if (uMinFreq == 0 || uMinFreq >= uMaxFreq) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Invalid Equalizer frequency bounds");
    }
    size_t bands = 0;
    EErrorHolder r = GetNumBands(specs, bands);
    if (r != eResult_NoError) {
        return r;
    }
    for (size_t i = 0; i < bands; ++i) {
        // Written as a negated range test so that NaN is rejected too. Only gains of bands in
        // force are checked; later entries are ignored.
        if (!(afDBGain[i] >= MIN_dB_GAIN && afDBGain[i] <= MAX_dB_GAIN)) {
            return Common::NewError("Validate", eResult_InvalidParameter,
                                    "dB gain is out of range");
        }
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "Equalizer");
    }
    size_t max = 0;
    // The count is not needed; the call rejects static settings outside 2 to 32 bands.
    return GetMaxBands(specs, max);
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    // One block of floats is enough, since channels are processed one at a time.
    return SatMul(4, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    size_t max = kDefaultMaxBands;
    if (GetMaxBands(specs, max) != eResult_NoError) {
        max = kDefaultMaxBands;
    }
    // Sized for the maximum band count, so that a later change of settings fits in the same
    // memory. The terms are a state and an 8-byte handle per channel, 24 bytes of taps per band
    // and the 32-byte head.
    return SatAdd(SatAdd(SatMul(EqualizerStateBytes(max) + 8, specs.nInChans), 24 * max), 32);
}

void CProcessor::ComputeTaps(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = EqualizerSettings(state);
    if (u == nullptr) {
        return;
    }
    const size_t b = size_t(inst->nBands);
    SignalPrimitives::CBiQuadTaps* taps = inst->Taps();
    for (size_t i = 0; i < b; ++i) {
        SignalPrimitives::BiQuadParameters p{};
        // GetNumBands guarantees at least two bands, so the lowest and the top one are always
        // distinct. With 8 bands from 125, band 0 is the low shelf at 125 and band 7 the high
        // shelf at 125 << 7 = 16000.
        p.type = i == 0       ? SignalPrimitives::BiQuadParameters::eLowShelf
                 : i + 1 == b ? SignalPrimitives::BiQuadParameters::eHighShelf
                              : SignalPrimitives::BiQuadParameters::ePeaking;
        p.frequency = float(u->uMinFreq << i);
        p.width = kEqualizerQ;
        p.gain = u->afDBGain[i];
        p.flags = SignalPrimitives::BiQuadParameters::eWidthIsQ;
        // A failing design keeps the band's previous taps.
        (void)p.GenTaps(double(state.audioSpecs.uAudioFrequency), taps[i]);
    }
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = EqualizerSettings(state);
    size_t bands = 0;
    if (u == nullptr || u->GetNumBands(state, bands) != eResult_NoError) {
        return;
    }
    bool rebuild = false;
    // A new band count moves the handles and state buffers and changes the state size, so the
    // existing states cannot be kept.
    if (bands != inst->nBands) {
        inst->nBands = bands;
        inst->nStateBytes = EqualizerStateBytes(bands);
        rebuild = true;
    }
    if (state.nInChans != inst->nChans) {
        inst->nChans = state.nInChans;
        rebuild = true;
    }
    if (rebuild) {
        // Fresh taps: a section that cannot be designed passes its input.
        for (size_t i = 0; i < bands; ++i)
            inst->Taps()[i] = SignalPrimitives::CBiQuadTaps{1, 0, 0, 1, 0, 0};
    }
    ComputeTaps(state);
    const float* taps = reinterpret_cast<const float*>(inst->Taps());
    IppsIIRState_32f** handles = inst->Handles();
    for (size_t k = 0; k < inst->nChans; ++k) {
        if (rebuild) {
            uint8_t* buffer = inst->StateBuffers() + k * inst->nStateBytes;
            // The null delay line starts the filter from silence. On failure the null handle makes
            // Process copy the channel unfiltered.
            if (ippsIIRInit_BiQuad_32f(&handles[k], taps, int(bands), nullptr, buffer) !=
                ippStsNoErr) {
                handles[k] = nullptr;
            }
        } else if (handles[k] != nullptr) {
            // Replaces only the taps, so a gain change does not restart the filter and its history
            // carries on.
            ippsIIRSetTaps_32f(taps, handles[k]);
        }
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    // A record that is already set up keeps its counts, so its states can carry on. Zero counts
    // make ApplyUserSettings see a change and build everything.
    if (inst->bInitialized == 0) {
        inst->nBands = inst->nChans = inst->nStateBytes = 0;
        inst->bInitialized = 1;
    }
    // States whose handles lie outside this record (a record copied from elsewhere) are built
    // again.
    const uintptr_t lo = reinterpret_cast<uintptr_t>(inst->StateBuffers());
    // The range has to be worked out with the stored counts, before ApplyUserSettings changes
    // them.
    const uintptr_t hi = lo + inst->nChans * inst->nStateBytes;
    for (size_t k = 0; k < inst->nChans && k < state.nInChans; ++k) {
        const uintptr_t h = reinterpret_cast<uintptr_t>(inst->Handles()[k]);
        // A null handle from a failed setup also falls outside the range. Setting nBands to 0
        // forces the rebuild, since valid settings give at least 2.
        if (h < lo || h >= hi) {
            inst->nBands = 0;
            break;
        }
    }
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const int n = int(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    IppsIIRState_32f** handles = inst->Handles();
    for (size_t k = 0; k < call.nInChans; ++k) {
        float* out = call.out.apChans[k];
        const float* in = call.in.apChans[k];
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        IppsIIRState_32f* h = k < inst->nChans ? handles[k] : nullptr;
        // The first writer filters straight into the output; later ones filter into the work
        // buffer and add, which keeps what is already there.
        float* target = overwrite ? out : work;
        if (h != nullptr) {
            ippsIIR_32f(in, target, n, h);
        } else {
            // memmove also allows input and output to be the same buffer.
            std::memmove(target, in, sizeof(float) * size_t(n));
        }
        if (!overwrite) {
            ippsAdd_32f_I(work, out, n);
        }
    }
}

}  // namespace HalvionQRT2::SBP::Equalizer
