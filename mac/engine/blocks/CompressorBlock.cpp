/*
 * Turns the level of each block into one smoothed gain and applies it to all channels by windowed
 * overlap-add. ApplyUserSettings converts the user's times and decibels into the coefficients kept
 * in the unit instance; Initialize builds the loudness filters first and then calls it. Process
 * measures two blocks of input, moves the gain towards its target, lets the limiter lower it and
 * adds the half-window saved by the previous call. That saved half, the smoothed gain and the peak
 * history carry over between blocks, so calls must follow the order of the audio.
 */
#include "mac/engine/blocks/CompressorBlock.h"

#include <cmath>

#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP {

float LinearFromdBCapped(float dB) {
    // Written as a negated comparison so that NaN also ends here and gives 0.
    if (!(dB >= SignalPrimitives::MIN_dB)) {
        return 0.0f;
    }
    return std::pow(10.0f, (dB < 240.0f ? dB : 240.0f) * 0.05f);
}

namespace Compressor {

namespace {

// Size of one channel's filter state for two biquad sections, or 0 if IPP reports an error.
size_t CompressorStateBytes() {
    int bytes = 0;
    if (ippsIIRGetStateSize_BiQuad_32f(2, &bytes) != ippStsNoErr || bytes < 0) {
        return 0;
    }
    return size_t(bytes);
}

// Returns null if the handler is absent, holds no record or holds one too short to read, so
// callers must test the result.
const UserSettings* CompressorUserSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(UserSettings)) {
        return nullptr;
    }
    return static_cast<const UserSettings*>(h->GetRWPtr());
}

// The block instance starts with one handle per input channel; the filter states those handles
// refer to lie behind the whole handle array.
IppsIIRState_32f** LoudnessStates(const SBPStateData& state) {
    return static_cast<IppsIIRState_32f**>(state.pBlockInstance);
}

// The window spans two blocks, hence the order nLog2BlockSize + 1: for 512 frames it has 1024
// points. Its order must match the one subscribed in GetDSPHelperNeeds.
const float* CompressorWindow(const SBPStateData& state) {
    if (state.pDSPHelper == nullptr) {
        return nullptr;
    }
    return static_cast<const float*>(state.pDSPHelper->GetFeatureBuffer(
        DSP::CHelper::eFeature_SquaredSineWindow, uint32_t(state.audioSpecs.nLog2BlockSize + 1)));
}

bool NonNegative(float v) {
    return std::isfinite(v) && v >= 0.0f;
}

EErrorHolder CompressorRefusal(const char* text) {
    return Common::NewError("Validate", eResult_InvalidParameter, "%s", text);
}

}  // namespace

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    const CompressorSettings& c = compressor;
    if (!NonNegative(c.fAttack) || !NonNegative(c.fRelease) || !NonNegative(c.fRatio) ||
        !std::isfinite(c.fReferencedB) || !std::isfinite(c.fThresholddB)) {
        return CompressorRefusal("Invalid Compressor settings");
    }
    const NoiseGateSettings& g = noiseGate;
    if (!NonNegative(g.fAttack) || !NonNegative(g.fRelease) || !std::isfinite(g.fThresholddB) ||
        !std::isfinite(g.fAttndB)) {
        return CompressorRefusal("Invalid Noise Gate settings");
    }
    // Zero is valid here and switches the limiter off in Process.
    if (!NonNegative(limiter.fLinLevel)) {
        return CompressorRefusal("Invalid Limiter settings");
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

// Level and output are both computed from the previous block followed by the current one, so one
// block of input history must lie in front of each channel pointer.
size_t CProcessor::GetNumPrevFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}

size_t CProcessor::GetNumSavedFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}

// Room for two blocks of floats: 512 frames need 4096 bytes, which hold 1024 samples. GetLevel and
// the output loop use the same buffer one after the other.
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(8, specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatMul(CompressorStateBytes() + sizeof(IppsIIRState_32f*), specs.nInChans);
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const {
    needs.SubscribeTo(DSP::CHelper::eFeature_SquaredSineWindow,
                      uint32_t(specs.audioSpecs.nLog2BlockSize + 1));
}

void CProcessor::GetLoudnessTaps(double rate, float taps[12]) {
    // The two stages of the K-weighting: a +4 dB shelf above about 1.7 kHz (the head's effect)
    // and a high-pass near 38 Hz.
    SignalPrimitives::BiQuadParameters shelf{SignalPrimitives::BiQuadParameters::eHighShelf,
                                             1681.974f, 0.7071752f, 3.999843f,
                                             SignalPrimitives::BiQuadParameters::eWidthIsQ};
    SignalPrimitives::BiQuadParameters highPass{SignalPrimitives::BiQuadParameters::eHighPass,
                                                38.13547f, 0.5003270f, 0.0f,
                                                SignalPrimitives::BiQuadParameters::eWidthIsQ};
    SignalPrimitives::CBiQuadTaps t[2] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}};
    (void)shelf.GenTaps(rate, t[0]);
    (void)highPass.GenTaps(rate, t[1]);
    // Reads both stages as one flat array, which relies on each stage being six adjacent floats in
    // the order b0, b1, b2, a0, a1, a2 that IPP expects.
    const float* flat = &t[0].b0;
    for (int i = 0; i < 12; ++i)
        taps[i] = flat[i];
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = CompressorUserSettings(state);
    if (inst == nullptr || u == nullptr) {
        return;
    }
    inst->fAttackCoef = DSP::GetSmoothCoef(u->compressor.fAttack, state);
    inst->fReleaseCoef = DSP::GetSmoothCoef(u->compressor.fRelease, state);
    inst->fGateAttackCoef = DSP::GetSmoothCoef(u->noiseGate.fAttack, state);
    inst->fGateReleaseCoef = DSP::GetSmoothCoef(u->noiseGate.fRelease, state);
    inst->fGateAttn = LinearFromdBCapped(u->noiseGate.fAttndB);
    // This is the compressor's formula evaluated at the threshold, so the target gain does not
    // jump there. With reference -21, threshold -30 and ratio 0.5 it is 9 * 0.5 = 4.5 dB, a factor
    // of about 1.68, held for all lower levels.
    inst->fBelowGain = LinearFromdBCapped(
        (u->compressor.fReferencedB - u->compressor.fThresholddB) * (1.0f - u->compressor.fRatio));
    inst->fLimiterPeak = 0.0f;
    const float* w = CompressorWindow(state);
    double s = 0;
    // Dividing by the window's energy turns the windowed sum of squares into a mean square. For a
    // squared sine over 1024 points the sum is about 384.
    const size_t n2 = 2 * size_t(state.audioSpecs.nBlockFrames);
    for (size_t i = 0; w != nullptr && i < n2; ++i)
        s += double(w[i]) * w[i];
    // With the flag set, the channels' powers are averaged; without it they add up, so two equal
    // channels read about 3 dB higher.
    if (SettingsFlag(u->compressor.bChanAvgLevel)) {
        s *= double(state.nInChans);
    }
    inst->fNormalizer = s > 0 ? float(1.0 / s) : 1.0f;
    IppsIIRState_32f** states = LoudnessStates(state);
    // The filters do not run while loudness is off, so their delay lines are cleared when it is
    // switched on. If it was already on, the history is kept.
    if (SettingsFlag(u->bUseLoudness) && inst->bLoudness == 0 && states != nullptr) {
        for (size_t c = 0; c < state.nInChans; ++c) {
            if (states[c] != nullptr)
                ippsIIRSetDlyLine_32f(states[c], nullptr);
        }
    }
    inst->bLoudness = SettingsFlag(u->bUseLoudness) ? 1 : 0;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    // Only the first initialisation sets the starting values; a later one keeps the smoothed gain,
    // so the volume does not jump.
    if (inst != nullptr && inst->bInitialized == 0) {
        *inst = UnitInstanceData{1.0f, 0.0f, 0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1};
    }
    IppsIIRState_32f** states = LoudnessStates(state);
    if (states != nullptr) {
        float taps[12];
        GetLoudnessTaps(double(state.audioSpecs.uAudioFrequency), taps);
        uint8_t* buffers = reinterpret_cast<uint8_t*>(states + state.nInChans);
        const size_t bytes = CompressorStateBytes();
        for (size_t c = 0; c < state.nInChans; ++c) {
            // A channel whose filter cannot be set up gets a null handle, and GetLevel then
            // measures it unweighted.
            if (ippsIIRInit_BiQuad_32f(&states[c], taps, 2, nullptr, buffers + c * bytes) !=
                ippStsNoErr) {
                states[c] = nullptr;
            }
        }
    }
    // Must come after the loop above, because it may clear delay lines through the handles set
    // there.
    ApplyUserSettings(state);
}

float CProcessor::GetLevel(const SBPCallData& call, float* work) const {
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(call.pUnitInstance);
    const float* w = CompressorWindow(call);
    const int n = int(call.audioSpecs.nBlockFrames);
    IppsIIRState_32f** states = LoudnessStates(call);
    double sum = 0;
    for (size_t c = 0; w != nullptr && c < call.nInChans; ++c) {
        const float* x = call.in.apChans[c] - n;
        float part = 0;
        if (inst->bLoudness != 0 && states != nullptr && states[c] != nullptr) {
            ippsIIR_32f(x, work, 2 * n, states[c]);
            ippsMul_32f(work, w, work, 2 * n);
            ippsSqr_32f_I(work, n);
            ippsSum_32f(work, n, &part, ippAlgHintAccurate);
        } else {
            ippsMul_32f(x, w, work, 2 * n);
            ippsSqr_32f_I(work, 2 * n);
            ippsSum_32f(work, 2 * n, &part, ippAlgHintAccurate);
        }
        sum += double(part);
    }
    // The floor keeps silence, or a missing window, from reaching the logarithm as 0.
    const double floor = double(SignalPrimitives::MIN_SAMPLE) * SignalPrimitives::MIN_SAMPLE;
    const double v = sum * double(inst->fNormalizer);
    return float(10.0 * std::log10(v > floor ? v : floor));
}

// Ratio 0.5, reference -21 and a level of -15 above the threshold give -6 * 0.5 = -3 dB, a gain of
// about 0.71.
float CProcessor::GetGain(float level, const UserSettings* u, const UnitInstanceData* inst,
                          float& coef) {
    return GateAndCompressorGain(level, *u, *inst, coef);
}

float CProcessor::GetPeak(const SBPCallData& call) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const int n = int(call.audioSpecs.nBlockFrames);
    float p = 0;
    for (size_t c = 0; c < call.nInChans; ++c) {
        float lo = 0, hi = 0;
        ippsMinMax_32f(call.in.apChans[c], n, &lo, &hi);
        p = std::fmax(p, std::fmax(std::fabs(lo), std::fabs(hi)));
    }
    // Stores this block's own peak, not the maximum, so a loud block is forgotten after one more
    // call. Because of this update it must be called only once per block.
    const float result = std::fmax(p, inst->fPrevPeak);
    inst->fPrevPeak = p;
    return result;
}

void CProcessor::Process(const SBPCallData& call) const {
    // New settings are applied before the level is measured, so they already count for this block.
    if (call.pUserSettingsHandler != nullptr && call.pUserSettingsHandler->IsChanged()) {
        call.pUserSettingsHandler->ClearChanged();
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = CompressorUserSettings(call);
    const UserSettings defaults{};
    if (u == nullptr) {
        u = &defaults;
    }
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    const float level = GetLevel(call, work);
    float k = 1.0f;
    const float target = GetGain(level, u, inst, k);
    // One-pole smoothing: with k = 0.25, a gain of 1 and a target of 0.5, the new gain is 0.875.
    inst->fGain = k * target + (1.0f - k) * inst->fGain;
    float e = inst->fGain * *call.pGain;
    if (std::fabs(e) < SignalPrimitives::MIN_SAMPLE) {
        e = 0.0f;
    }
    if (u->limiter.fLinLevel != 0.0f) {
        const float p = GetPeak(call);
        // p covers two blocks and the stored p reaches one further back. After peaks of 0.9, 0.2
        // and 0.1, p is 0.2 but m is still 0.9.
        const float m = std::fmax(p, inst->fLimiterPeak);
        inst->fLimiterPeak = p;
        const float limit = std::fabs(u->limiter.fLinLevel);
        // The limit is not negative, so m cannot be 0 in the division. With limit 1, e = 2 and m =
        // 0.8, e drops to 1.25; the smoothed gain stays as it was.
        if (e * m > limit) {
            e = limit / m;
        }
    }
    const float* w = CompressorWindow(call);
    const int n = int(call.audioSpecs.nBlockFrames);
    for (size_t c = 0; c < call.nInChans; ++c) {
        float* saved = call.apSavedFrames[c];
        float* out = call.out.apChans[c];
        const bool overwrite = call.apBufferStates[c]->TakeFirstWrite();
        if (w != nullptr) {
            ippsMul_32f(call.in.apChans[c] - n, w, work, 2 * n);
        } else {
            ippsZero_32f(work, 2 * n);
        }
        if (e != 1.0f) {
            ippsMulC_32f_I(e, work, 2 * n);
        }
        // The window's rising half meets the falling half saved last time. The two weights add up
        // to 1, so a constant gain returns the input unchanged in shape, one block late.
        ippsAdd_32f_I(saved, work, n);
        if (overwrite) {
            ippsCopy_32f(work, out, n);
        } else {
            ippsAdd_32f_I(work, out, n);
        }
        // Only now may the old tail be overwritten, since it was added above.
        ippsCopy_32f(work + n, saved, n);
    }
}

void CProcessor::Bypass(const SBPCallData& call) const {
    ASignalBlockProcessor::Bypass(call);
    const float* w = CompressorWindow(call);
    const int n = int(call.audioSpecs.nBlockFrames);
    if (w == nullptr || call.apSavedFrames == nullptr) {
        return;
    }
    // The next Process call reads these same frames under the window's first half, which completes
    // the overlap.
    for (size_t c = 0; c < call.nInChans; ++c)
        ippsMul_32f(call.in.apChans[c], w + n, call.apSavedFrames[c], n);
}

}  // namespace Compressor
}  // namespace HalvionQRT2::SBP
