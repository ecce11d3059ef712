/*
 * Enriches audio with harmonics in the time domain by putting samples through a polynomial.
 * VirtualBassBoost computes its coefficients from the settings and keeps no signal history.
 * VBBCompressor works on overlapping frames of 2N samples: VBBStep levels and shapes each channel
 * into the block instance, then CompressorStep finds one gain for all channels, windows the frames
 * and adds their first half to the tail saved by the block before. Both refresh their derived
 * values at the start of Process when the settings have changed.
 */
#include "mac/engine/blocks/VirtualBassBlocks.h"

#include <cmath>

#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP {

namespace {

// Null stands for no usable settings, including a record shorter than T. The boost then falls back
// to defaults, while the compressor's ApplyUserSettings keeps the values it has.
template <typename T>
const T* VBSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(T)) {
        return nullptr;
    }
    return static_cast<const T*>(h->GetRWPtr());
}

EErrorHolder VBLayoutError(const char* block) {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Signal layout incompatible with %s block processor", block);
}

EErrorHolder VBRefusal(const char* text) {
    return Common::NewError("Validate", eResult_InvalidParameter, "%s", text);
}

bool VBNonNegative(float v) {
    return std::isfinite(v) && v >= 0.0f;
}

// The series' coefficients in double: c0 ... c6.
void VirtualBassCoefficients(double a, double b, double c[7]) {
    // The curve is (b^x - b^-a) / (b^a - b^-a), which is 0 at x = -a and 1 at x = a, with b^x
    // expanded as the sum of (x ln b)^k / k!. For a = 1 and b = e, d is 2.3504, c0 = 0.2689, c1 =
    // 0.4255 and c2 = 0.2127.
    const double ln = std::log(b);
    double d = 0;
    if (a != 0) {
        const double lo = std::pow(b, -a), hi = std::pow(b, a);
        d = hi - lo;
        c[0] = (1 - lo) / d;
    } else {
        // At a = 0 that denominator would vanish, so the curve is (b^x - 1) / (b - 1), which runs
        // from 0 at x = 0 to 1 at x = 1 and has no constant term.
        d = b - 1;
        c[0] = 0;
    }
    double power = 1, factorial = 1;
    for (int k = 1; k <= 6; ++k) {
        power *= ln;
        factorial *= k;
        c[k] = power / (factorial * d);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace VirtualBassBoost {

UnitInstanceData::UnitInstanceData(const UserSettings& settings) {
    double c[7];
    VirtualBassCoefficients(settings.fA, settings.fB, c);
    for (int k = 0; k < 7; ++k)
        afCoef[k] = float(c[k]);
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    if (!(std::isfinite(fA) && fA > 0.0f && std::isfinite(fB) && fB > 0.0f)) {
        return VBRefusal("Invalid VirtualBassBoost settings");
    }
    // fB = 1 has no curve (the denominator is 0); other extremes overflow the coefficients.
    double c[7];
    VirtualBassCoefficients(fA, fB, c);
    double sum = 0;
    for (double v : c)
        sum += std::fabs(v);
    // Negated so that a NaN sum, which fB = 1 gives through 0 / 0, is refused as well. The bound
    // also keeps the coefficients within float range for UnitInstanceData.
    if (!(sum < 1e30)) {
        return VBRefusal("Invalid VirtualBassBoost settings");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return VBLayoutError("VirtualBassBoost");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    // Two areas of N floats: the running power of the input, and the sum for an output that
    // already has content.
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = VBSettings<UserSettings>(state);
    if (inst != nullptr) {
        *inst = UnitInstanceData(u != nullptr ? *u : UserSettings{});
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    const float* c = static_cast<const UnitInstanceData*>(call.pUnitInstance)->afCoef;
    const float g = *call.pGain;
    const int n = int(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    float* p = work;
    for (size_t k = 0; k < call.nInChans; ++k) {
        const float* x = call.in.apChans[k];
        float* out = call.out.apChans[k];
        // A first writer builds the sum right in the output, a later one in the second half of the
        // work buffer. The input is still read after s has been written, so input and output must
        // be separate memory.
        float* s = call.apBufferStates[k]->TakeFirstWrite() ? out : work + n;
        // A constant term needs a fill before the first product; without one, a single
        // multiplication starts the sum. With the constant, silent input gives a steady c0 × g.
        if (c[0] * g != 0.0f) {
            ippsSet_32f(c[0] * g, s, n);
            ippsAddProductC_32f(x, c[1] * g, s, n);
        } else {
            ippsMulC_32f(x, c[1] * g, s, n);
        }
        ippsSqr_32f(x, p, n);
        // p holds x^j at the top of each pass and x^6 after the last. The sixth term is added
        // outside the loop, which spares computing x^7.
        for (int j = 2; j <= 5; ++j) {
            ippsAddProductC_32f(p, c[j] * g, s, n);
            ippsMul_32f_I(x, p, n);
        }
        ippsAddProductC_32f(p, c[6] * g, s, n);
        if (s != out) {
            ippsAdd_32f_I(s, out, n);
        }
    }
}

}  // namespace VirtualBassBoost

// ---------------------------------------------------------------------------------------------

namespace VBBCompressor {

const float LimiterSettings::DEF_LIN_LEVEL = 1.0f - SignalPrimitives::MIN_SAMPLE;

// Entry k multiplies the power k + 1 of the sample. There is no constant term, so silence stays
// silence.
const float CProcessor::sc_afVBBCoef[7] = {1.582f,  -0.791f,  0.2637f, -0.0659f,
                                           0.0132f, -0.0022f, 0.0003f};

namespace {
// Start of a 2N frame: the N samples before the current block must lie directly in front of it,
// which is why GetNumPrevFrames asks for N.
const float* VBBInput(const SBPCallData& call, size_t c) {
    return call.in.apChans[c] - call.audioSpecs.nBlockFrames;
}
// The 2N floats of channel c, which carry the result of VBBStep over to CompressorStep.
float* VBBFrame(const SBPStateData& state, size_t c) {
    return static_cast<float*>(state.pBlockInstance) +
           2 * size_t(state.audioSpecs.nBlockFrames) * c;
}
}  // namespace

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    if (!std::isfinite(vbb.fNormdB) || !std::isfinite(vbb.fFloordB)) {
        return VBRefusal("Invalid VBBCompressor settings");
    }
    if (!VBNonNegative(compressor.fAttack) || !VBNonNegative(compressor.fRelease) ||
        !VBNonNegative(compressor.fRatio) || !std::isfinite(compressor.fReferencedB) ||
        !std::isfinite(compressor.fThresholddB)) {
        return VBRefusal("Invalid Compressor settings");
    }
    if (!VBNonNegative(noiseGate.fAttack) || !VBNonNegative(noiseGate.fRelease) ||
        !std::isfinite(noiseGate.fThresholddB) || !std::isfinite(noiseGate.fAttndB)) {
        return VBRefusal("Invalid Noise Gate settings");
    }
    // A level of 0 passes and turns the limiter off in CompressorStep.
    if (!VBNonNegative(limiter.fLinLevel)) {
        return VBRefusal("Invalid Limiter settings");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 1 || specs.nOutWidth != 1) {
        return VBLayoutError("VBBCompressor");
    }
    return eResult_NoError;
}

size_t CProcessor::GetNumPrevFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}
size_t CProcessor::GetNumSavedFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(16, specs.audioSpecs.nBlockFrames);
}
size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    // The window takes 2N floats behind the struct; the 31 extra bytes leave room for aligning it.
    return SatAdd(sizeof(UnitInstanceData) + 31, SatMul(8, specs.audioSpecs.nBlockFrames));
}
size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatMul(SatMul(8, specs.audioSpecs.nBlockFrames), specs.nInChans);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = VBSettings<UserSettings>(state);
    if (inst == nullptr || u == nullptr) {
        return;
    }
    const float norm = LinearFromdBCapped(u->vbb.fNormdB);
    inst->fNormPower = norm * norm;
    const float floor = LinearFromdBCapped(u->vbb.fFloordB);
    // The largest gain VBBStep may use. A floor of 0 sets no limit, which infinity expresses
    // without a division by zero.
    inst->fInvFloor = floor > 0 ? 1.0f / floor : INFINITY;
    inst->fAttackCoef = DSP::GetSmoothCoef(u->compressor.fAttack, state);
    inst->fReleaseCoef = DSP::GetSmoothCoef(u->compressor.fRelease, state);
    inst->fGateAttackCoef = DSP::GetSmoothCoef(u->noiseGate.fAttack, state);
    inst->fGateReleaseCoef = DSP::GetSmoothCoef(u->noiseGate.fRelease, state);
    inst->fGateAttn = LinearFromdBCapped(u->noiseGate.fAttndB);
    // With a reference of 0 dB, a threshold of -20 dB and a ratio of 0.5 this is 20 × 0.5 = 10 dB;
    // a ratio of 1 gives 0 dB.
    inst->fBelowGain = LinearFromdBCapped(
        (u->compressor.fReferencedB - u->compressor.fThresholddB) * (1.0f - u->compressor.fRatio));
    // The remembered peak is dropped on each change, while fGain stays, so the gain moves on from
    // where it was.
    inst->fLimiterPeak = 0.0f;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst == nullptr) {
        return;
    }
    // Skipped when the flag is already set, so a repeated Initialize keeps the running gain. The
    // settings are applied last, since these starting values would overwrite them.
    if (inst->bInitialized == 0) {
        *inst = UnitInstanceData{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1};
    }
    const size_t n = state.audioSpecs.nBlockFrames;
    float* w = inst->Window();
    // A sin² window whose halves add up to 1 at a distance of N, so overlapping frames restore a
    // steady level. For N = 4, w[1] = 0.1464 and w[5] = 0.8536.
    for (size_t i = 0; i < 2 * n; ++i) {
        const double s = std::sin(double(i) * (1.57079632679489661923 / double(n)));
        w[i] = float(s * s);
    }
    ApplyUserSettings(state);
}

void CProcessor::VBBStep(const SBPCallData& call) const {
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(call.pUnitInstance);
    const int n2 = 2 * int(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    float* p = work;
    float* s = work + n2;
    for (size_t c = 0; c < call.nInChans; ++c) {
        const float* x = VBBInput(call, c);
        float* r = VBBFrame(call, c);
        ippsSqr_32f(x, p, n2);
        float sum = 0;
        ippsSum_32f(p, n2, &sum, ippAlgHintAccurate);
        const float m = std::fmax(sum / float(n2), SignalPrimitives::MIN_SAMPLE);
        // Brings the frame to the normalisation level: a power of 0.25 over a mean square of 0.01
        // gives a gain of 5. If fInvFloor is 4, the frame counts as too quiet to lift and the gain
        // becomes 1.
        float g = std::sqrt(inst->fNormPower / m);
        // A normalisation level below the smallest sample (gain 0) leaves the frame as it is too:
        // undoing a gain of 0 has no result.
        if (!(g <= inst->fInvFloor) || !(g > 0.0f)) {
            g = 1.0f;
        }
        ippsMulC_32f(x, g, r, n2);
        ippsMulC_32f(r, sc_afVBBCoef[0], s, n2);
        ippsCopy_32f(r, p, n2);
        for (int k = 1; k < 7; ++k) {
            ippsMul_32f_I(r, p, n2);
            ippsAddProductC_32f(p, sc_afVBBCoef[k], s, n2);
        }
        // Undoes the normalisation, so the curve sees a common level but the frame returns to its
        // own. The result may not stay in the work buffer, which CompressorStep overwrites.
        ippsMulC_32f(s, 1.0f / g, r, n2);
    }
}

// Returns the gain to aim for and, through coef, how fast to approach it.
float CProcessor::GetGain(float level, const UserSettings* u, const UnitInstanceData* inst,
                          float& coef) {
    return GateAndCompressorGain(level, *u, *inst, coef);
}

void CProcessor::CompressorStep(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = VBSettings<UserSettings>(call);
    const UserSettings defaults{};
    if (u == nullptr) {
        u = &defaults;
    }
    const int n = int(call.audioSpecs.nBlockFrames);
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    double sum = 0;
    float peak = 0;
    // Power and peak are gathered over all channels, so one gain serves them all and their balance
    // is kept.
    for (size_t c = 0; c < call.nInChans; ++c) {
        const float* r = VBBFrame(call, c);
        ippsSqr_32f(r, work, 2 * n);
        float part = 0;
        ippsSum_32f(work, 2 * n, &part, ippAlgHintAccurate);
        sum += double(part);
        float lo = 0, hi = 0;
        ippsMinMax_32f(r, 2 * n, &lo, &hi);
        peak = std::fmax(peak, std::fmax(std::fabs(lo), std::fabs(hi)));
    }
    // Keeps the logarithm finite for silence, and for zero channels, where the mean is set to 0.
    const double floor = double(SignalPrimitives::MIN_SAMPLE) * SignalPrimitives::MIN_SAMPLE;
    const double mean = call.nInChans > 0 ? sum / double(2 * n * call.nInChans) : 0.0;
    const float level = float(10.0 * std::log10(mean > floor ? mean : floor));
    float k = 1.0f;
    const float target = GetGain(level, u, inst, k);
    // With k = 0.25, a target of 0.5 and a present gain of 1, the new gain is 0.125 + 0.75 =
    // 0.875.
    inst->fGain = k * target + (1.0f - k) * inst->fGain;
    float e = inst->fGain * *call.pGain;
    if (std::fabs(e) < SignalPrimitives::MIN_SAMPLE) {
        e = 0.0f;
    }
    if (u->limiter.fLinLevel != 0.0f) {
        // The output also holds the tail of the frame before, so its peak counts too. With a limit
        // of 0.9, peaks of 0.6 now and 1.2 before and e = 1, e becomes 0.9 / 1.2 = 0.75. The cut
        // stays out of fGain and does not disturb its smoothing.
        const float m = std::fmax(peak, inst->fLimiterPeak);
        inst->fLimiterPeak = peak;
        const float limit = std::fabs(u->limiter.fLinLevel);
        if (e * m > limit) {
            e = limit / m;
        }
    }
    const float* w = inst->Window();
    for (size_t c = 0; c < call.nInChans; ++c) {
        float* r = VBBFrame(call, c);
        float* saved = call.apSavedFrames[c];
        float* out = call.out.apChans[c];
        ippsMul_32f_I(w, r, 2 * n);
        if (e != 1.0f) {
            // The saved tail already carries the gain of its own block, so a change of gain fades
            // in across the window.
            ippsMulC_32f_I(e, r, 2 * n);
        }
        ippsAdd_32f_I(saved, r, n);
        if (call.apBufferStates[c]->TakeFirstWrite()) {
            ippsCopy_32f(r, out, n);
        } else {
            ippsAdd_32f_I(r, out, n);
        }
        // Has to follow the addition above, which still needs the old tail.
        ippsCopy_32f(r + n, saved, n);
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    if (call.pBlockInstance == nullptr || call.apSavedFrames == nullptr) {
        return;
    }
    VBBStep(call);
    CompressorStep(call);
}

// Saves the current block under the falling half of the window. The next Process adds the rising
// half of its frame to it, so the sound fades from unprocessed to processed without a gap.
void CProcessor::Bypass(const SBPCallData& call) const {
    ASignalBlockProcessor::Bypass(call);
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const int n = int(call.audioSpecs.nBlockFrames);
    if (inst == nullptr || call.apSavedFrames == nullptr) {
        return;
    }
    for (size_t c = 0; c < call.nInChans; ++c)
        ippsMul_32f(call.in.apChans[c], inst->Window() + n, call.apSavedFrames[c], n);
}

}  // namespace VBBCompressor
}  // namespace HalvionQRT2::SBP
