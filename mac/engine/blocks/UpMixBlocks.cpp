/*
 * Splits stereo spectra bin by bin into centre, sides, ambience and low band, with gains taken
 * from smoothed powers. Both processors share CenterFrom, which computes in the work buffer of the
 * call and keeps just the smoothed powers in the unit instance from block to block. UpMix3From2
 * takes the centre out of the sides at the output. UpMix8FromAny runs its three Extract steps over
 * one Context for stereo input and merely routes 6 or 8 channels. Initialize has to run before
 * Process, as it sets the state pointers and clears what they point to.
 */
#include "mac/engine/blocks/UpMixBlocks.h"

#include <cmath>

#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP {

namespace upmix_blocks_detail {

using namespace SpectralHelpers;
using UpMixCommon::kHalfSqrt2;

// The areas of the centre extraction, all inside the caller's work memory.
struct CenterAreas {
    float* sum;        // 2N
    float* center;     // 2N: the difference, then the centre
    Ipp32fc* complex;  // 2N complex
    float* sumPower;   // N + 1, then the packed gain (2N)
    float* diffPower;  // N + 1
};

// The smoothed power of bins 0 .. N of a packed spectrum.
void SmoothPower(const float* spectrum, Ipp32fc* complex, float* power, float* state, float alpha,
                 size_t n) {
    // Unfolds the 2N packed floats to 2N complex bins, of which 0 to N suffice because the rest
    // mirror them. CenterFrom reads the smoothed result from state, which lives on to the next
    // block, and not from power.
    ippsConjPerm_32fc(spectrum, complex, int(2 * n));
    ippsPowerSpectr_32fc(complex, power, int(n + 1));
    SignalPrimitives::SmoothBuffer(power, state, alpha, n + 1);
}

// Centre = S × packed g, g = (1 - √(Pd / Ps)) / √2 (negative gains clipped when asked). The
// sum-power area receives the packed gain.
void CenterFrom(const float* left, const float* right, const CenterAreas& a, float* sumState,
                float* diffState, float alpha, size_t n, bool clip) {
    const int n2 = int(2 * n), bins = int(n + 1);
    // With L = R = 1 the sum is 2 and the difference 0, so g settles at 0.7071 and the centre at
    // 1.414; taking 0.7071 of that from each side leaves 0. With L = 1 and R = 0 the two powers
    // are equal, g is 0 and the centre stays empty.
    ippsAdd_32f(left, right, a.sum, n2);
    ippsSub_32f(right, left, a.center, n2);
    SmoothPower(a.sum, a.complex, a.sumPower, sumState, alpha, n);
    SmoothPower(a.center, a.complex, a.diffPower, diffState, alpha, n);
    // EPSILON keeps a silent bin from dividing by zero. The quotient is worked out on copies,
    // because both states must reach the next block unchanged.
    ippsAddC_32f(sumState, SignalPrimitives::EPSILON, a.sumPower, bins);
    ippsCopy_32f(diffState, a.diffPower, bins);
    float* g = a.sumPower;
    ippsDiv_32f_I(g, a.diffPower, bins);  // Pd / Ps
    ippsSqrt_32f(a.diffPower, g, bins);
    ippsSubCRev_32f_I(1.0f, g, bins);
    ippsMulC_32f_I(kHalfSqrt2, g, bins);
    // Sides that are largely out of phase have more difference than sum power. For L = 1 and R =
    // -0.5 the ratio is 2.25 / 0.25 = 9 and g = (1 - 3) × 0.7071 = -1.414; clipped it is 0, and
    // the bin adds nothing to the centre.
    if (clip) {
        ippsThreshold_32f_I(g, bins, 0.0f, ippCmpLess);
    }
    // Spreads the N + 1 bin gains in place to one factor for each float of the packed spectrum, so
    // this area must hold 2N floats.
    SignalPrimitives::Intel::RGainToXGain_I(g, 2 * n);
    ippsMul_32f(a.sum, g, a.center, n2);
}

}  // namespace upmix_blocks_detail

using namespace upmix_blocks_detail;

// ---------------------------------------------------------------------------------------------

namespace UpMix3From2 {

using Layout = Common::VarSizeStructT<UnitInstanceData>;

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != 2 || specs.nOutChans != 3 || specs.nInWidth != 2 ||
        specs.nOutWidth != 2) {
        return LayoutError("UpMix3From2");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    // 16 floats per frame; the areas that Process lays out end at 11N + 3 floats.
    return SatMul(64, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(Layout::GetStructExtSize(specs, 1), sizeof(UnitInstanceData));
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst == nullptr) {
        return;
    }
    const StaticSettings* s = GetStaticSettings(state);
    // Without static settings the outputs are left 0, right 1, centre 2; with the centre first
    // they are left 1, right 2, centre 0.
    const bool centerFirst = s != nullptr && s->bCenterFirst != 0;
    inst->nLeft = centerFirst ? 1 : 0;
    inst->nRight = centerFirst ? 2 : 1;
    inst->nCenter = centerFirst ? 0 : 2;
    inst->fSmooth = DSP::GetSmoothCoef(0.05f, state);
    // Has to come before the clearing, which writes through the two pointers set here.
    Layout::Expand(inst, state);
    const int bins = int(state.audioSpecs.nBlockFrames + 1);
    ippsZero_32f(inst->pSumPower, bins);
    ippsZero_32f(inst->pDiffPower, bins);
}

void CProcessor::Process(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    float* w = static_cast<float*>(call.pWorkBuffer->GetPtr());
    const CenterAreas a{w, w + 2 * n, reinterpret_cast<Ipp32fc*>(w + 4 * n), w + 8 * n,
                        w + 10 * n + 2};
    // Negative gains are kept here. Once settled, L = 1 and R = -0.5 give a centre of -0.707 and
    // sides of 1.5 and 0.
    CenterFrom(call.in.apChans[0], call.in.apChans[1], a, inst->pSumPower, inst->pDiffPower,
               inst->fSmooth, n, false);
    const size_t n2 = 2 * n;
    const size_t center = inst->nCenter;
    // The first writer of an output in a round overwrites it, a later one adds to it;
    // TakeFirstWrite tells which case this is.
    WriteChannel(call.out.apChans[center], a.center, n2, 1.0f,
                 call.apBufferStates[center]->TakeFirstWrite());
    const size_t sides[2] = {size_t(inst->nLeft), size_t(inst->nRight)};
    for (size_t k = 0; k < 2; ++k) {
        float* out = call.out.apChans[sides[k]];
        WriteChannel(out, call.in.apChans[k], n2, 1.0f,
                     call.apBufferStates[sides[k]]->TakeFirstWrite());
        // Subtracting after the side has been written serves both cases, overwriting and adding,
        // and leaves the contributions of other writers in place.
        ippsAddProductC_32f(a.center, -kHalfSqrt2, out, int(n2));
    }
}

void CProcessor::Bypass(const SBPCallData& call) const {
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(call.pUnitInstance);
    const size_t n2 = 2 * size_t(call.audioSpecs.nBlockFrames);
    // The centre has no signal in bypass, yet a first writer must still clear the buffer or stale
    // samples would remain; a later writer leaves it alone. The smoothed powers are not advanced.
    if (call.apBufferStates[inst->nCenter]->TakeFirstWrite()) {
        ippsZero_32f(call.out.apChans[inst->nCenter], int(n2));
    }
    const size_t sides[2] = {size_t(inst->nLeft), size_t(inst->nRight)};
    for (size_t k = 0; k < 2; ++k) {
        WriteChannel(call.out.apChans[sides[k]], call.in.apChans[k], n2, 1.0f,
                     call.apBufferStates[sides[k]]->TakeFirstWrite());
    }
}

}  // namespace UpMix3From2

// ---------------------------------------------------------------------------------------------

namespace UpMix8FromAny {

using Layout = Common::VarSizeStructT<UnitInstanceData>;

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    // Negated so that a NaN, which fails both comparisons, is refused too. With a coefficient
    // above 1 the ambience could take more than a front holds: 1.5 would leave -0.5 of it.
    if (!(fCoef >= 0.0f && fCoef <= 1.0f)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Coef exceeds the min-maximal value %f", double(fCoef));
    }
    // A NaN time would make the smoothed states NaN for good.
    if (!(fAmbientSmooth >= 0.0f) || !std::isfinite(fAmbientSmooth)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Ambient Smooth duration cannot be negative (%f)",
                                double(fAmbientSmooth));
    }
    if (!(fCenterSmooth >= 0.0f) || !std::isfinite(fCenterSmooth)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "CenterSmooth duration cannot be negative (%f)",
                                double(fCenterSmooth));
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    // These are the input counts that Process tells apart. Its last path treats whatever is left
    // as stereo, so another count accepted here would need a path of its own.
    if ((specs.nInChans != 2 && specs.nInChans != 6 && specs.nInChans != 8) ||
        specs.nOutChans != 8 || specs.nInWidth != 2 || specs.nOutWidth != 2) {
        return LayoutError("UpMix8FromAny");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    // 46 floats per frame, of which GetWorkBuffers hands out 29N + 3.
    return SatMul(184, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(Layout::GetStructExtSize(specs, 1), sizeof(UnitInstanceData));
}

// Leaves the smoothed powers alone, so a change in mid-stream goes on from the present state. The
// instance must exist: Initialize returns before this call when it is null.
void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const UserSettings defaults{};
    if (u == nullptr) {
        u = &defaults;
    }
    inst->fCoef = u->fCoef;
    inst->uSubCutoff = u->uSubCutoff;
    inst->fAmbientCoef = DSP::GetSmoothCoef(u->fAmbientSmooth, state);
    inst->fCenterCoef = DSP::GetSmoothCoef(u->fCenterSmooth, state);
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst == nullptr) {
        return;
    }
    // Sets the four state pointers that the loop below clears through.
    Layout::Expand(inst, state);
    const int bins = int(state.audioSpecs.nBlockFrames + 1);
    for (float* p : {inst->pSumPower, inst->pDiffPower, inst->pMagSum, inst->pMagDiff})
        ippsZero_32f(p, bins);
    ApplyUserSettings(state);
}

// Cuts the work buffer into consecutive areas without padding. Their contents hold for one call,
// so Process does this again for each stereo block, and a new area must keep the total within
// GetWorkBufferBytes.
void CProcessor::GetWorkBuffers(const SBPStateData& state, Context& c) {
    const size_t n = state.audioSpecs.nBlockFrames;
    float* p = static_cast<float*>(state.pWorkBuffer->GetPtr());
    auto take = [&p](size_t floats) {
        float* at = p;
        p += floats;
        return at;
    };
    c.pSum = take(2 * n);
    c.pCenter = take(2 * n);
    c.pComplex = reinterpret_cast<Ipp32fc*>(take(4 * n));
    // The gain of the centre needs 2N floats: the power areas lie side by side.
    c.pSumPower = take(2 * n);
    c.pDiffPower = take(n + 1);
    c.pMagLeft = take(2 * n);
    c.pMagRight = take(2 * n);
    c.pMagSum = take(n + 1);
    c.pMagDiff = take(n + 1);
    c.pAmbientGain = take(2 * n);
    c.pAmbientLeft = take(2 * n);
    c.pAmbientRight = take(2 * n);
    c.pFrontLeft = take(2 * n);
    c.pFrontRight = take(2 * n);
    c.pLowFrequency = take(2 * n);
}

// Has to run before the other two steps: it leaves the fronts without their centre for
// ExtractAmbient and the full centre for ExtractSub. The fronts are copies, since ExtractAmbient
// changes them in place.
void CProcessor::ExtractCenter(const SBPCallData& call, Context& c) {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    const CenterAreas a{c.pSum, c.pCenter, c.pComplex, c.pSumPower, c.pDiffPower};
    const float* left = call.in.apChans[0];
    const float* right = call.in.apChans[1];
    CenterFrom(left, right, a, inst->pSumPower, inst->pDiffPower, inst->fCenterCoef, n, true);
    const int n2 = int(2 * n);
    ippsCopy_32f(left, c.pFrontLeft, n2);
    ippsAddProductC_32f(c.pCenter, -kHalfSqrt2, c.pFrontLeft, n2);
    ippsCopy_32f(right, c.pFrontRight, n2);
    ippsAddProductC_32f(c.pCenter, -kHalfSqrt2, c.pFrontRight, n2);
}

// The gain is highest where both fronts have the same magnitude and 0 where just one of them
// sounds. With settled magnitudes 3 and 1, √A = 4 and √B = 2, so r = 0.5, and with fCoef = 1 half
// of the bin moves to the ambience.
void CProcessor::ExtractAmbient(const SBPCallData& call, Context& c) {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    const int n2 = int(2 * n), bins = int(n + 1);
    ippsConjPerm_32fc(c.pFrontLeft, c.pComplex, n2);
    ippsMagnitude_32fc(c.pComplex, c.pMagLeft, bins);
    // Overwrites the left bins, so the left magnitudes have to be taken before this.
    ippsConjPerm_32fc(c.pFrontRight, c.pComplex, n2);
    ippsMagnitude_32fc(c.pComplex, c.pMagRight, bins);
    ippsAdd_32f(c.pMagLeft, c.pMagRight, c.pMagSum, bins);
    // Squared before smoothing so that differences of opposite sign do not cancel over time; the
    // roots further down undo it.
    ippsSqr_32f_I(c.pMagSum, bins);
    ippsSub_32f(c.pMagRight, c.pMagLeft, c.pMagDiff, bins);
    ippsSqr_32f_I(c.pMagDiff, bins);
    SignalPrimitives::SmoothBuffer(c.pMagSum, inst->pMagSum, inst->fAmbientCoef, n + 1);
    SignalPrimitives::SmoothBuffer(c.pMagDiff, inst->pMagDiff, inst->fAmbientCoef, n + 1);
    // r = √B / (√A + ε); a = fCoef (1 - r).
    ippsSqrt_32f(inst->pMagSum, c.pMagSum, bins);
    ippsAddC_32f_I(SignalPrimitives::EPSILON, c.pMagSum, bins);
    ippsSqrt_32f(inst->pMagDiff, c.pAmbientGain, bins);
    ippsDiv_32f_I(c.pMagSum, c.pAmbientGain, bins);
    ippsSubCRev_32f_I(1.0f, c.pAmbientGain, bins);
    ippsMulC_32f_I(inst->fCoef, c.pAmbientGain, bins);
    SignalPrimitives::Intel::RGainToXGain_I(c.pAmbientGain, 2 * n);
    ippsMul_32f(c.pFrontLeft, c.pAmbientGain, c.pAmbientLeft, n2);
    // What the ambience takes leaves the front, so the two still add up to the front as it came
    // in. The right side follows the same rule.
    ippsSub_32f_I(c.pAmbientLeft, c.pFrontLeft, n2);
    ippsMul_32f(c.pFrontRight, c.pAmbientGain, c.pAmbientRight, n2);
    ippsSub_32f_I(c.pAmbientRight, c.pFrontRight, n2);
}

void CProcessor::ExtractSub(const SBPCallData& call, Context& c) {
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(call.pUnitInstance);
    const size_t n = call.audioSpecs.nBlockFrames;
    const int n2 = int(2 * n);
    const uint64_t k = DSP::GetFreqIndex(inst->uSubCutoff, call, 2);
    ippsCopy_32f(c.pCenter, c.pLowFrequency, n2);
    ippsConjPerm_32fc(c.pCenter, c.pComplex, n2);
    // Bins 0 to k are cleared, which makes k + 1: k = 5 empties six bins. From k = N on, the count
    // stays at N + 1, so the whole centre moves to the low band.
    const size_t cleared = size_t(k < n ? k + 1 : n + 1);
    ippsZero_32fc(c.pComplex, int(cleared));
    SignalPrimitives::Intel::ConjUnpacked(c.pComplex, c.pCenter, 2 * n);
    // The full centre minus the centre without its low bins leaves just those bins, so the two
    // outputs add up to the former centre.
    ippsSub_32f_I(c.pCenter, c.pLowFrequency, n2);
}

void CProcessor::Process(const SBPCallData& call) const {
    // Taken up before any sample is handled, so one block runs with one set of values.
    if (TakeChanged(call)) {
        ApplyUserSettings(call);
    }
    const size_t n2 = 2 * size_t(call.audioSpecs.nBlockFrames);
    auto write = [&](size_t output, const float* from, float g) {
        WriteChannel(call.out.apChans[output], from, n2, g,
                     call.apBufferStates[output]->TakeFirstWrite());
    };
    if (call.nInChans == 8) {
        for (size_t i = 0; i < 8; ++i)
            write(i, call.in.apChans[i], 1.0f);
        return;
    }
    if (call.nInChans == 6) {
        for (size_t i = 0; i < 4; ++i)
            write(i, call.in.apChans[i], 1.0f);
        // Each surround input feeds two outputs at half amplitude, input 4 to outputs 4 and 6 and
        // input 5 to 5 and 7, so each pair adds up to its source.
        write(4, call.in.apChans[4], 0.5f);
        write(5, call.in.apChans[5], 0.5f);
        write(6, call.in.apChans[4], 0.5f);
        write(7, call.in.apChans[5], 0.5f);
        return;
    }
    // Stereo only: the smoothed powers advance on this path and stand still on the two above.
    Context c{};
    GetWorkBuffers(call, c);
    ExtractCenter(call, c);
    ExtractAmbient(call, c);
    ExtractSub(call, c);
    write(0, c.pFrontLeft, 1.0f);
    write(1, c.pFrontRight, 1.0f);
    write(3, c.pLowFrequency, 1.0f);
    write(2, c.pCenter, 1.0f);
    write(4, c.pAmbientLeft, 0.5f);
    write(5, c.pAmbientRight, 0.5f);
    write(6, c.pAmbientLeft, 0.5f);
    write(7, c.pAmbientRight, 0.5f);
}

}  // namespace UpMix8FromAny
}  // namespace HalvionQRT2::SBP
