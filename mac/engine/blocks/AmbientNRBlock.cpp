/*
 * Lowers steady background noise in one channel's spectrum, block by block, and measures how loud
 * that noise is. Process smooths each bin's power, takes its minimum over a ring of past blocks as
 * the noise, and turns the ratio of noise to power into a gain. The smoothed power, the noise
 * estimate and the ring persist in the block instance, while coefficients and ring position sit in
 * the unit instance. Initialize has to run before Process, because it sets the record count and
 * the energy scale. Sizes come from the span limit, so later setting changes fit the same memory.
 */
#include "mac/engine/blocks/AmbientNRBlock.h"

#include <ipp.h>

#include <cmath>

#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::AmbientNR {

namespace ambient_nr_detail {
using namespace SpectralHelpers;

bool Positive(float v) {
    return std::isfinite(v) && v > 0.0f;
}
bool NonNegative(float v) {
    return std::isfinite(v) && v >= 0.0f;
}
}  // namespace ambient_nr_detail

using namespace ambient_nr_detail;

// Reports the first member that fails. NaN and infinity fail both helpers. Zero is allowed for
// fLevel, where the gain becomes 1 and nothing is reduced, and for the notification threshold,
// where each block reports. The statistics period must cover at least one frame.
EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    if (!Positive(fNsyPowAvgTime)) {
        return MemberError("fNsyPowAvgTime");
    }
    if (!Positive(fSNRAvgTime)) {
        return MemberError("fSNRAvgTime");
    }
    if (!Positive(fFloor)) {
        return MemberError("fFloor");
    }
    if (!Positive(fOverFactor)) {
        return MemberError("fOverFactor");
    }
    if (!NonNegative(fLevel)) {
        return MemberError("fLevel");
    }
    if (statPeriod.GetNumFrames(specs.audioSpecs) == 0) {
        return MemberError("statPeriod");
    }
    if (!NonNegative(fNotifThreshold_dB)) {
        return MemberError("fNotifThreshold_dB");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != 1 || specs.nInWidth != 2 || specs.nOutChans != 1 ||
        specs.nOutWidth != 2) {
        return LayoutError("AmbientNR");
    }
    // The size arithmetic saturates at the largest size_t instead of wrapping, so this value marks
    // a span too long to allocate.
    if (GetBlockInstanceBytes(specs) == ~size_t(0)) {
        return MemberError("nMaxSpanFrames");
    }
    return eResult_NoError;
}

// Most records the ring can hold: the span divided by the block size, rounded up. The default
// 96000 frames at N = 512 give 187.5, so 188. Adding the remainder's 1 after the division avoids
// the overflow that span + n - 1 could have.
size_t CProcessor::RecordLimit(const SBPUnitSpecs& specs) {
    const StaticSettings* s = GetStaticSettings(specs);
    uint64_t span = s != nullptr ? s->nMaxSpanFrames : kDefaultSpanFrames;
    if (span < kMinSpanFrames) {
        span = kMinSpanFrames;
    }
    const uint64_t n = specs.audioSpecs.nBlockFrames;
    if (n == 0) {
        return 0;
    }
    return size_t(span / n + (span % n != 0 ? 1 : 0));  // L / N, L raised to a multiple of N
}

size_t CProcessor::GetRecBufLimit(const SBPUnitSpecs& specs) {
    return SatMul(RecordLimit(specs), SatAdd(specs.audioSpecs.nBlockFrames, 1));
}

// The history size follows the limit and the record count follows the current period. One second
// at 48 kHz with N = 512 is 93.75 blocks, so 94 records.
void CProcessor::GetRecordSize(const SBPStateData& state, size_t& historyFloats, size_t& records) {
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const uint64_t n = state.audioSpecs.nBlockFrames;
    const uint64_t frames =
        (u != nullptr ? u->statPeriod : DefaultStatPeriod()).GetNumFrames(state.audioSpecs);
    uint64_t r = n == 0 ? 1 : frames / n + (frames % n != 0 ? 1 : 0);
    // R against L / N itself: R × (N + 1) would overflow for a long period.
    const size_t limit = RecordLimit(state);
    if (r > limit) {
        r = limit;
    }
    // Comes after the cap, since a limit of 0 would bring r back to 0, and Process takes the ring
    // position modulo this count.
    if (r == 0) {
        r = 1;
    }
    records = size_t(r);
    historyFloats = GetRecBufLimit(state);
}

// 8N floats, shared out in Process: 2N for the spread gains, 2N for the product, then the power
// and the minimum with N + 1 each. At N = 512 the last one ends at float 6N + 3 = 3075 of 4096.
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(32, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t n = specs.audioSpecs.nBlockFrames;
    // Two arrays of N + 1 floats for smoothed power and noise, then the history. At N = 512 with
    // the default span: 4 × (188 × 513 + 1026) = 389880 bytes.
    return SatMul(4, SatAdd(GetRecBufLimit(specs), SatAdd(SatMul(2, n), 2)));
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const {
    const uint32_t order = uint32_t(specs.audioSpecs.nLog2BlockSize + 1);
    needs.SubscribeTo(DSP::CHelper::eFeature_RealFFT, order);
    needs.SubscribeTo(DSP::CHelper::eFeature_SineWindow, order);
}

void CProcessor::TakeSettings(const SBPStateData& state, UnitInstanceData* inst) {
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const UserSettings defaults{};
    if (u == nullptr) {
        u = &defaults;
    }
    inst->fNoisyCoef = DSP::GetSmoothCoef(u->fNsyPowAvgTime, state);
    inst->fNoiseCoef = DSP::GetSmoothCoef(u->fSNRAvgTime, state);
    size_t history = 0, records = 0;
    GetRecordSize(state, history, records);
    inst->nRecords = records;
    // The ring restarts because a new record count changes where it wraps. Old records stay in
    // memory but aren't read until overwritten, as nFilled bounds the minimum.
    inst->nRingPos = 0;
    inst->nFilled = 0;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst == nullptr) {
        return;
    }
    TakeSettings(state, inst);
    const size_t n2 = 2 * size_t(state.audioSpecs.nBlockFrames);
    double energy = 0;
    for (size_t i = 0; i < n2; ++i) {
        const double s = std::sin(3.14159265358979323846 * double(i) / double(n2));
        // The squared sine window summed over 2N points is N, so the scale is 1 / N, or 1 / 512
        // for N = 512.
        energy += s * s;
    }
    inst->fEnergyNorm = energy > 0 ? float(1.0 / energy) : 0.0f;
    inst->fLastLeveldB = 0.0f;
}

void CProcessor::Process(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    UserSettings* u = SettingsOf<UserSettings>(call);
    float* block = static_cast<float*>(call.pBlockInstance);
    if (inst == nullptr || u == nullptr || block == nullptr) {
        return;
    }
    // New smoothing times and statistics periods apply now; the estimates are kept.
    if (TakeChanged(call)) {
        TakeSettings(call, inst);
    }
    const size_t n = call.audioSpecs.nBlockFrames;
    const int n2 = int(2 * n), bins = int(n + 1);
    // Read after TakeSettings, which may just have changed it.
    const size_t records = size_t(inst->nRecords);
    float* ps = block;
    float* pn = block + n + 1;
    float* history = block + 2 * (n + 1);
    float* w = static_cast<float*>(call.pWorkBuffer->GetPtr());
    // The N + 1 complex bins take 2N + 2 floats and run two floats into product, which is harmless
    // while product is still unused.
    Ipp32fc* complex = reinterpret_cast<Ipp32fc*>(w);
    float* spread = w;           // 2N, after the complex spectrum is done with
    float* product = w + 2 * n;  // 2N
    float* power = w + 4 * n;
    float* pmin = w + 5 * n + 2;
    const float* x = call.in.apChans[0];

    // 1-2. The power spectrum and its smoothed value.
    ippsConjPerm_32fc(x, complex, n2);
    ippsPowerSpectr_32fc(complex, power, bins);
    SignalPrimitives::SmoothBuffer(power, ps, inst->fNoisyCoef, n + 1);
    // 3-6. Minimum statistics over the ring of each bin. The ring is kept record after record
    // (N + 1 values each), so that the minimum over the records is a few whole-vector passes.
    inst->nFilled = inst->nFilled + 1 < records ? inst->nFilled + 1 : records;
    const size_t filled = size_t(inst->nFilled);
    // Stored before the minimum is taken, so the current block counts; once the ring is full this
    // overwrites the oldest record.
    ippsCopy_32f(ps, history + size_t(inst->nRingPos) * (n + 1), bins);
    ippsCopy_32f(history, pmin, bins);
    for (size_t r = 1; r < filled; ++r)
        ippsMinEvery_32f_I(history + r * (n + 1), pmin, bins);
    inst->nRingPos = (inst->nRingPos + 1) % records;
    ippsMinEvery_32f_I(power, pmin, bins);
    // 7-10. The noise estimate and the gain.
    SignalPrimitives::SmoothBuffer(pmin, pn, inst->fNoiseCoef, n + 1);
    // Keeps both divisions by the power finite in a silent bin. It comes after the minimum, so the
    // noise estimate isn't raised by it.
    ippsAddC_32f_I(SignalPrimitives::EPSILON, power, bins);
    float* gain = pmin;
    // The gain is (P - over × Pn) / P. With the factor at 25, P = 100 and Pn = 1 give 0.75; Pn = 5
    // gives -0.25, which the floor lifts to 0.01. pmin can be reused because pn has already
    // absorbed it.
    ippsMulC_32f(pn, -u->fOverFactor, gain, bins);
    ippsAdd_32f_I(power, gain, bins);
    ippsDiv_32f_I(power, gain, bins);
    ippsThreshold_32f_I(gain, bins, u->fFloor, ippCmpLess);
    // Half the level turns a power gain into an amplitude gain: at level 1, 0.75 becomes 0.866 and
    // the 0.01 floor becomes 0.1. The floor also keeps negative values out of the power function.
    ippsPowx_32f_A21(gain, u->fLevel * 0.5f, spread, bins);
    // 11. Y = H X, overwrite or add, scaled by g.
    SignalPrimitives::Intel::RGainToXGain_I(spread, 2 * n);
    MultiplyInto(x, spread, call.out.apChans[0], product, size_t(n2), *call.pGain,
                 call.apBufferStates[0]->TakeFirstWrite(), false);
    // 12. The noise level: X scaled by √(Pn / P), back to time, its energy.
    ippsDiv_32f(power, pn, spread, bins);
    ippsSqrt_32f_I(spread, bins);
    SignalPrimitives::Intel::RGainToXGain_I(spread, 2 * n);
    ippsMul_32f(x, spread, product, n2);
    call.pDSPHelper->InverseRFFT_I(uint32_t(call.audioSpecs.nLog2BlockSize + 1), product);
    ippsSqr_32f_I(product, n2);
    float energy = 0;
    ippsSum_32f(product, n2, &energy, ippAlgHintAccurate);
    energy *= inst->fEnergyNorm;
    const float floor = SignalPrimitives::EPSILON;
    // 8.685889 × 0.5 is 10 / ln 10, so an energy of 0.01 gives -20 dB. The lower bound avoids the
    // logarithm of zero.
    const float level = std::log(energy > floor ? energy : floor) * 8.685889f * 0.5f;
    u->fNoiseLeveldB = level;
    // 13. Notification.
    if (u->notifCallback != nullptr) {
        const StreamCounters* c = call.pStreamCounters;
        const bool first = c != nullptr && c->nFrames == c->nFramesAtChange;
        // The first block after a change reports whatever the threshold. Otherwise the level is
        // compared with the last one reported, so a slow drift adds up: from -50 dB with a
        // threshold of 3, -48 stays quiet and -47 reports.
        if (first || u->fNotifThreshold_dB == 0.0f ||
            std::fabs(level - inst->fLastLeveldB) >= u->fNotifThreshold_dB) {
            // Lives on the stack, so the callback must copy what it wants to keep.
            const NotificationData data{level};
            u->notifCallback(call.pHostData, &data);
            inst->fLastLeveldB = level;
        }
    }
}

}  // namespace HalvionQRT2::SBP::AmbientNR
