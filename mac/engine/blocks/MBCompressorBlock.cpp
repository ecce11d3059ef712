/*
 * Splits each channel into frequency bands, measures each band's level across all channels and
 * applies one smoothed gain per band to all of them. Initialize sets neutral values, and
 * ApplyUserSettings derives coefficients and filters from the settings, again whenever they
 * change. On each call MakeBands filters the input into per-band histories, UpdateGains turns
 * their levels into gains, and Process windows the histories and overlap-adds them into the
 * output. The unit instance holds gains and filter taps, the block instance holds filter states,
 * and the saved frames hold the histories and tails.
 */
#include "mac/engine/blocks/MBCompressorBlock.h"

#include <cmath>
#include <cstring>

#include "mac/engine/blocks/CompressorBlock.h"

namespace HalvionQRT2::SBP::MBCompressor {

namespace {

// The Butterworth Q, 1/sqrt(2). Two such sections in series make a fourth-order Linkwitz-Riley
// crossover, whose low and high outputs sum to an all-pass with this same Q.
constexpr float kCrossoverQ = 0.70710677f;  // bits 0x3F3504F3

// Returns 0 when IPP refuses the query, which also covers a negative size.
size_t MBStateBytes(int sections) {
    int bytes = 0;
    if (ippsIIRGetStateSize_BiQuad_32f(sections, &bytes) != ippStsNoErr || bytes < 0) {
        return 0;
    }
    return size_t(bytes);
}

// The state bytes of one channel with `bands` bands: its crossovers and its all-pass chains.
size_t MBChannelStateBytes(size_t bands) {
    // Each of the bands - 1 crossovers has a low-pass and a high-pass of two sections. Chain i has
    // one all-pass section for each crossover above bound i. Four bands need six crossover states
    // and chains of 2 and 1 sections.
    size_t bytes = 2 * (bands - 1) * MBStateBytes(2);
    for (size_t i = 0; i + 2 < bands; ++i)
        bytes += MBStateBytes(int(bands - 2 - i));
    return bytes;
}

// Counts the handles, not bytes: 4 bands and 2 channels give (6 + 2) * 2 = 16. The test for two
// bands keeps bands - 2 from wrapping when there is a single band.
size_t MBHandleCount(size_t bands, size_t channels) {
    return (2 * (bands - 1) + (bands >= 2 ? bands - 2 : 0)) * channels;
}

const UserSettings* MBSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(UserSettings)) {
        return nullptr;
    }
    return static_cast<const UserSettings*>(h->GetRWPtr());
}

// Clamps to 1..kMaxBands, so bands - 1 can't wrap and the fixed arrays aren't overrun. Absent
// settings count as one band, for which the crossover loops don't run.
size_t MBBands(const UserSettings* u) {
    if (u == nullptr || u->nBands < 1) {
        return 1;
    }
    return u->nBands > kMaxBands ? kMaxBands : size_t(u->nBands);
}

// The window spans two blocks, hence the + 1. The order must equal the one subscribed to in
// GetDSPHelperNeeds. Callers have to cope with null.
const float* MBWindow(const SBPStateData& state) {
    if (state.pDSPHelper == nullptr) {
        return nullptr;
    }
    return static_cast<const float*>(state.pDSPHelper->GetFeatureBuffer(
        DSP::CHelper::eFeature_SquaredSineWindow, uint32_t(state.audioSpecs.nLog2BlockSize + 1)));
}

// The block instance starts with the handle table; the filter states lie behind it.
IppsIIRState_32f** MBHandles(const SBPStateData& state) {
    return static_cast<IppsIIRState_32f**>(state.pBlockInstance);
}

bool MBNonNegative(float v) {
    return std::isfinite(v) && v >= 0.0f;
}
bool MBPositive(float v) {
    return std::isfinite(v) && v > 0.0f;
}

EErrorHolder MBRefusal(const char* text) {
    return Common::NewError("Validate", eResult_InvalidParameter, "%s", text);
}

// Band b's 2N history and its saved half-window inside channel c's saved frames.
float* BandHistory(const SBPCallData& call, size_t c, size_t b) {
    // Three blocks per band: the previous block, the current block, then the overlap tail. With
    // 256 frames, band 2 starts at float 1536.
    return call.apSavedFrames[c] + 3 * size_t(call.audioSpecs.nBlockFrames) * b;
}

}  // namespace

// The band count is checked first because it limits the loops over the fixed arrays. Entries
// beyond the bands in use are not examined.
EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    if (nBands == 0 || nBands > kMaxBands) {
        return MBRefusal("Invalid number of bands");
    }
    for (size_t b = 0; b < nBands; ++b) {
        const CompressorSettings& c = aCompressor[b];
        if (!MBNonNegative(c.fAttack) || !MBNonNegative(c.fRelease) || !MBNonNegative(c.fRatio) ||
            !MBPositive(c.fPreGain) || !MBPositive(c.fPostGain) || !std::isfinite(c.fReferencedB) ||
            !std::isfinite(c.fThresholddB)) {
            return MBRefusal("Invalid Compressor settings");
        }
    }
    float previous = 0.0f;
    for (size_t j = 0; j + 1 < nBands; ++j) {
        // Bounds must rise strictly from above zero: 200 then 2000 passes, 200 then 200 doesn't.
        // Each band thus has some width.
        if (!(std::isfinite(afFreqBounds[j]) && afFreqBounds[j] > previous)) {
            return MBRefusal("Invalid frequency bounds");
        }
        previous = afFreqBounds[j];
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor", "Compressor");
    }
    return eResult_NoError;
}

// Sized for the largest band count, so new settings can change the number of bands without new
// memory.
size_t CProcessor::GetNumSavedFrames(const SBPUnitSpecs& specs) const {
    return SatMul(3 * kMaxBands, specs.audioSpecs.nBlockFrames);
}

// Two blocks of floats. MakeBands uses them as two separate halves; the level and output steps use
// them as one windowed frame.
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

// Also sized for kMaxBands. IIRInit packs the table and states for the bands in use, which take no
// more than this.
size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t perChannel =
        MBChannelStateBytes(kMaxBands) + MBHandleCount(kMaxBands, 1) * sizeof(IppsIIRState_32f*);
    return SatMul(perChannel, specs.nInChans);
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const {
    needs.SubscribeTo(DSP::CHelper::eFeature_SquaredSineWindow,
                      uint32_t(specs.audioSpecs.nLog2BlockSize + 1));
}

// Crossover handles come first, ordered by channel, crossover and side; the all-pass chains
// follow, by channel. With 4 bands and 2 channels, the last crossover is (1 * 3 + 2) * 2 + 1 = 11
// and the last chain 12 + 1 * 2 + 1 = 15. The positions depend on the band count, so a table is
// valid for one count alone.
size_t CProcessor::GetIIRIndex(size_t bands, size_t channels, size_t channel, size_t chain,
                               size_t side, bool allPass) {
    if (!allPass) {
        return (channel * (bands - 1) + chain) * 2 + side;
    }
    return 2 * (bands - 1) * channels + channel * (bands - 2) + chain;
}

// Computes taps without touching filter states; IIRInit or IIRUpdateTaps must carry them over.
void CProcessor::IIRMakeTaps(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = MBSettings(state);
    const size_t bands = MBBands(u);
    const double rate = double(state.audioSpecs.uAudioFrequency);
    using SignalPrimitives::BiQuadParameters;
    using SignalPrimitives::CBiQuadTaps;
    for (size_t j = 0; j + 1 < bands; ++j) {
        for (int side = 0; side < 2; ++side) {
            BiQuadParameters p{side == 0 ? BiQuadParameters::eLowPass : BiQuadParameters::eHighPass,
                               u->afFreqBounds[j], kCrossoverQ, 0.0f, BiQuadParameters::eWidthIsQ};
            CBiQuadTaps t;
            // On failure the earlier taps stay in place, which are the identity taps until a
            // design has succeeded.
            if (p.GenTaps(rate, t) == eResult_NoError) {
                // The same section is stored twice, low-pass in entries 0 and 1 and high-pass in 2
                // and 3, so that each side is a ready run of two sections for IPP.
                inst->aCrossover[j][2 * side] = t;
                inst->aCrossover[j][2 * side + 1] = t;
            }
        }
    }
    // Entry k belongs to bound k + 1, so the chain for band k can start at entry k and run through
    // the remaining higher bounds.
    for (size_t k = 0; k + 2 < bands; ++k) {
        BiQuadParameters p{BiQuadParameters::eAllPass, u->afFreqBounds[k + 1], kCrossoverQ, 0.0f,
                           BiQuadParameters::eWidthIsQ};
        CBiQuadTaps t;
        if (p.GenTaps(rate, t) == eResult_NoError) {
            inst->aAllPass[k] = t;
        }
    }
}

// Builds all states from silence and lays them out behind a handle table sized for this band
// count. Memory advances by the same sizes that MBChannelStateBytes adds up.
void CProcessor::IIRInit(const SBPStateData& state, size_t bands) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    IppsIIRState_32f** handles = MBHandles(state);
    const size_t k = state.nInChans;
    uint8_t* memory = reinterpret_cast<uint8_t*>(handles + MBHandleCount(bands, k));
    const size_t two = MBStateBytes(2);
    for (size_t c = 0; c < k; ++c) {
        for (size_t j = 0; j + 1 < bands; ++j) {
            for (size_t side = 0; side < 2; ++side) {
                IppsIIRState_32f*& h = handles[GetIIRIndex(bands, k, c, j, side, false)];
                if (ippsIIRInit_BiQuad_32f(&h, &inst->aCrossover[j][2 * side].b0, 2, nullptr,
                                           memory) != ippStsNoErr) {
                    // A null handle marks a filter that couldn't be built; MakeBands then passes
                    // the signal through unfiltered.
                    h = nullptr;
                }
                memory += two;
            }
        }
        for (size_t i = 0; i + 2 < bands; ++i) {
            const int sections = int(bands - 2 - i);
            IppsIIRState_32f*& h = handles[GetIIRIndex(bands, k, c, i, 0, true)];
            if (ippsIIRInit_BiQuad_32f(&h, &inst->aAllPass[i].b0, sections, nullptr, memory) !=
                ippStsNoErr) {
                h = nullptr;
            }
            memory += MBStateBytes(sections);
        }
    }
    // Remembered so that ApplyUserSettings can tell whether the existing table still fits.
    inst->nBuiltBands = bands;
}

// Replaces the coefficients and keeps the delay lines, so a changed setting doesn't restart the
// filters from silence.
void CProcessor::IIRUpdateTaps(const SBPStateData& state, size_t bands) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    IppsIIRState_32f** handles = MBHandles(state);
    const size_t k = state.nInChans;
    for (size_t c = 0; c < k; ++c) {
        for (size_t j = 0; j + 1 < bands; ++j) {
            for (size_t side = 0; side < 2; ++side) {
                IppsIIRState_32f* h = handles[GetIIRIndex(bands, k, c, j, side, false)];
                if (h != nullptr)
                    ippsIIRSetTaps_32f(&inst->aCrossover[j][2 * side].b0, h);
            }
        }
        for (size_t i = 0; i + 2 < bands; ++i) {
            IppsIIRState_32f* h = handles[GetIIRIndex(bands, k, c, i, 0, true)];
            if (h != nullptr)
                ippsIIRSetTaps_32f(&inst->aAllPass[i].b0, h);
        }
    }
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = MBSettings(state);
    if (inst == nullptr || u == nullptr || state.pBlockInstance == nullptr) {
        return;
    }
    const size_t bands = MBBands(u);
    for (size_t b = 0; b < bands; ++b) {
        const CompressorSettings& c = u->aCompressor[b];
        CompressorInstance& ci = inst->aBands[b];
        ci.fAttackCoef = DSP::GetSmoothCoef(c.fAttack, state);
        ci.fReleaseCoef = DSP::GetSmoothCoef(c.fRelease, state);
        // The gain for levels at or below the threshold, which is the curve's value at the
        // threshold itself. Reference 0 dB, threshold -40 dB and ratio 0.5 give +20 dB before any
        // cap.
        ci.fBelowGain = LinearFromdBCapped((c.fReferencedB - c.fThresholddB) * (1.0f - c.fRatio));
    }
    // Must precede both branches below, which read the taps. An unchanged band count permits
    // retuning; a changed one moves the handles and forces a rebuild.
    IIRMakeTaps(state);
    if (inst->nBuiltBands == bands) {
        IIRUpdateTaps(state, bands);
    } else {
        IIRInit(state, bands);
    }
}

// The first call sets neutral gains, identity taps and the level normalizer. Later calls keep
// those and rebuild the filter states.
void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst == nullptr) {
        return;
    }
    if (inst->bInitialized == 0) {
        for (CompressorInstance& b : inst->aBands)
            b = CompressorInstance{1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
        const SignalPrimitives::CBiQuadTaps identity{1, 0, 0, 1, 0, 0};
        for (auto& crossover : inst->aCrossover)
            for (auto& t : crossover)
                t = identity;
        for (auto& t : inst->aAllPass)
            t = identity;
        const float* w = MBWindow(state);
        double s = 0;
        // Sums the squared window, which is the energy a constant signal of amplitude 1 leaves in
        // a windowed frame. Dividing by it puts such a signal at 0 dB.
        for (size_t i = 0; w != nullptr && i < 2 * size_t(state.audioSpecs.nBlockFrames); ++i)
            s += double(w[i]) * w[i];
        const UserSettings* u = MBSettings(state);
        if (u != nullptr && SettingsFlag(u->bChanAvgLevel)) {
            // With averaging, the energy is also divided by the channel count, so two equal
            // channels read the same as one instead of about 3 dB higher.
            s *= double(state.nInChans);
        }
        inst->fNormalizer = s > 0 ? float(1.0 / s) : 1.0f;
        inst->bInitialized = 1;
        // No band count can equal this value, so ApplyUserSettings is bound to build the states.
        inst->nBuiltBands = ~uint64_t(0);
    } else {
        // The block memory of a new layout holds no states yet.
        inst->nBuiltBands = ~uint64_t(0);
    }
    ApplyUserSettings(state);
}

// Peels bands off from the bottom: each crossover's low-pass gives a band, and its high-pass is
// the input of the next crossover. In bypass the pre-gain is left out, but filters and histories
// run on, so switching back finds them up to date.
void CProcessor::MakeBands(const SBPCallData& call, bool bypass) const {
    const UserSettings* u = MBSettings(call);
    const size_t bands = MBBands(u);
    const int n = int(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    IppsIIRState_32f** handles = MBHandles(call);
    const size_t k = call.nInChans;
    auto filter = [&](IppsIIRState_32f* h, const float* in, float* out) {
        if (h != nullptr) {
            ippsIIR_32f(in, out, n, h);
        } else if (in != out) {
            ippsCopy_32f(in, out, n);
        }
    };
    auto preGain = [&](size_t b, float* band) {
        const float g = u->aCompressor[b].fPreGain;
        if (!bypass && g != 1.0f) {
            ippsMulC_32f_I(g, band, n);
        }
    };
    for (size_t c = 0; c < k; ++c) {
        for (size_t b = 0; b < bands; ++b) {
            float* h = BandHistory(call, c, b);
            // The current block becomes the previous one before the new samples overwrite its
            // place.
            ippsCopy_32f(h + n, h, n);
        }
        const float* r = call.in.apChans[c];
        size_t half = 0;
        for (size_t j = 0; j + 1 < bands; ++j) {
            float* band = BandHistory(call, c, j) + n;
            filter(handles[GetIIRIndex(bands, k, c, j, 0, false)], r, band);
            // A low band misses the phase shift of the crossovers above it, so its all-pass chain
            // supplies it and the bands add up without phase cancellation. The top two bands have
            // passed every crossover and need none.
            if (j + 2 < bands) {
                IppsIIRState_32f* a = handles[GetIIRIndex(bands, k, c, j, 0, true)];
                if (a != nullptr)
                    ippsIIR_32f_I(band, n, a);
            }
            preGain(j, band);
            // The two halves of the work buffer take turns, so the high-pass doesn't write over
            // the remainder it is reading.
            float* next = work + half * size_t(n);
            half ^= 1;
            filter(handles[GetIIRIndex(bands, k, c, j, 1, false)], r, next);
            r = next;
        }
        float* last = BandHistory(call, c, bands - 1) + n;
        // The top band is what remains after the last crossover; with a single band that is the
        // input itself.
        ippsCopy_32f(r, last, n);
        preGain(bands - 1, last);
    }
}

// Leaves in each band the normalized energy of its two-block windowed history, in dB and joined
// over the channels. For one channel, a constant 0.1 gives 0.01, or -20 dB. Overwrites the work
// buffer.
void CProcessor::GetLevels(const SBPCallData& call, float* work) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const size_t bands = MBBands(MBSettings(call));
    const float* w = MBWindow(call);
    const int n2 = 2 * int(call.audioSpecs.nBlockFrames);
    const double floor = double(SignalPrimitives::MIN_SAMPLE) * SignalPrimitives::MIN_SAMPLE;
    for (size_t b = 0; b < bands; ++b) {
        double sum = 0;
        for (size_t c = 0; w != nullptr && c < call.nInChans; ++c) {
            float part = 0;
            ippsMul_32f(BandHistory(call, c, b), w, work, n2);
            ippsSqr_32f_I(work, n2);
            ippsSum_32f(work, n2, &part, ippAlgHintAccurate);
            sum += double(part);
        }
        const double v = sum * double(inst->fNormalizer);
        // The floor keeps silence from reaching the logarithm as zero.
        inst->aBands[b].fLevel = float(10.0 * std::log10(v > floor ? v : floor));
    }
}

// Pulls the level towards the reference: with reference -20 dB and ratio 0.5, a level of -10 dB
// gets -5 dB and one of -30 dB, if above the threshold, gets +5 dB. Below the threshold the gain
// stays constant. The coefficient returned in coef sets how fast the target is approached; a ratio
// of 1 takes effect at once.
float CProcessor::GetGain(float level, const CompressorSettings& s, const CompressorInstance* ci,
                          float& coef) {
    if (s.fRatio == 1.0f) {
        coef = 1.0f;
        return 1.0f;
    }
    if (level <= s.fThresholddB) {
        coef = ci->fReleaseCoef;
        return ci->fBelowGain;
    }
    coef = ci->fAttackCoef;
    return LinearFromdBCapped((s.fReferencedB - level) * (1.0f - s.fRatio));
}

void CProcessor::UpdateGains(const SBPCallData& call, bool bypass) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = MBSettings(call);
    const size_t bands = MBBands(u);
    if (bypass) {
        for (size_t b = 0; b < bands; ++b) {
            CompressorInstance& ci = inst->aBands[b];
            ci.fLevel = u->aCompressor[b].fReferencedB;
            // The order matters: the old applied gain is saved before it is set to 1. After an
            // applied 0.5, the first bypassed block leaves 0.5 as the smoothing state and the
            // second leaves 1.
            ci.fSmoothed = ci.fApplied;
            ci.fApplied = 1.0f;
        }
        return;
    }
    GetLevels(call, static_cast<float*>(call.pWorkBuffer->GetPtr()));
    for (size_t b = 0; b < bands; ++b) {
        CompressorInstance& ci = inst->aBands[b];
        float k = 1.0f;
        const float target = GetGain(ci.fLevel, u->aCompressor[b], &ci, k);
        // One-pole smoothing, one step per block: coefficient 0.25, target 0.5 and old value 1
        // give 0.875.
        ci.fSmoothed = k * target + (1.0f - k) * ci.fSmoothed;
        float applied = ci.fSmoothed * *call.pGain * u->aCompressor[b].fPostGain;
        // Tiny gains become exact zeros. The smoothed value keeps its own small number, so
        // recovery continues from there.
        if (std::fabs(applied) < SignalPrimitives::MIN_SAMPLE) {
            applied = 0.0f;
        }
        ci.fApplied = applied;
    }
}

// Shared by normal and bypassed operation, so both have the same one-block delay and crossover
// phase.
void CProcessor::Process(const SBPCallData& call, bool bypass) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = MBSettings(call);
    if (u == nullptr || inst == nullptr || call.apSavedFrames == nullptr ||
        call.pBlockInstance == nullptr) {
        return;
    }
    // The bands must be current before their levels are measured, and both steps must finish
    // before the loop below reuses the work buffer.
    MakeBands(call, bypass);
    UpdateGains(call, bypass);
    const size_t bands = MBBands(u);
    const int n = int(call.audioSpecs.nBlockFrames);
    const float* w = MBWindow(call);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    for (size_t c = 0; c < call.nInChans; ++c) {
        float* out = call.out.apChans[c];
        bool overwrite = call.apBufferStates[c]->TakeFirstWrite();
        for (size_t b = 0; b < bands; ++b) {
            float* h = BandHistory(call, c, b);
            float* saved = h + 2 * n;
            if (w != nullptr) {
                // Squared-sine windows one block apart add up to one, so a steady gain restores
                // the band and a changed gain fades in across the overlap.
                ippsMul_32f(h, w, work, 2 * n);
            } else {
                ippsZero_32f(work, 2 * n);
            }
            const float g = inst->aBands[b].fApplied;
            if (g != 1.0f) {
                ippsMulC_32f_I(g, work, 2 * n);
            }
            ippsAdd_32f_I(saved, work, n);
            // The first band may replace the output; the flag is then dropped so that the
            // remaining bands add to it.
            if (overwrite) {
                ippsCopy_32f(work, out, n);
                overwrite = false;
            } else {
                ippsAdd_32f_I(work, out, n);
            }
            // The second half waits for the next call. It is stored after the old tail has been
            // added above.
            ippsCopy_32f(work + n, saved, n);
        }
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    Process(call, false);
}

void CProcessor::Bypass(const SBPCallData& call) const {
    Process(call, true);
}

}  // namespace HalvionQRT2::SBP::MBCompressor
