/*
 * Reduces two microphone channels to one by estimating, bin by bin, how much of the second
 * channel's spectrum to keep. The size and feature methods must promise exactly what Process later
 * slices up, and Initialize has to run before the first block. The unit instance carries the
 * state: A, Bm and Cm are tables rewritten when settings change, while D, E, F and Gs are running
 * averages that link one block to the next. The saved frames hold the tail that the following
 * block completes.
 */
#include "mac/engine/blocks/BeamFormingBlock.h"

#include <cmath>

#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::BeamForming {

namespace {

// Null when there is no handler, no buffer or fewer bytes than UserSettings has; ApplyUserSettings
// then uses the defaults, so a short buffer is not read past its end.
const UserSettings* BeamSettings(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(UserSettings)) {
        return nullptr;
    }
    return static_cast<const UserSettings*>(h->GetRWPtr());
}

bool BeamPositive(float v) {
    return std::isfinite(v) && v > 0.0f;
}

// A frame spans two blocks, so the FFT order is one above the block's: 512 frames (log2 = 9) give
// order 10, 1024 points.
uint32_t BeamOrder(const SBPUnitSpecs& specs) {
    return uint32_t(specs.audioSpecs.nLog2BlockSize + 1);
}

}  // namespace

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs&) const {
    if (!BeamPositive(fMicDist) || !BeamPositive(fSmoothT1) || !BeamPositive(fSmoothT2)) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Invalid Beam Forming settings");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != 2 || specs.nOutChans != 1 || specs.nInWidth != 1 ||
        specs.nOutWidth != 1) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Signal layout incompatible with %s block processor",
                                "BeamForming");
    }
    return eResult_NoError;
}

size_t CProcessor::GetNumPrevFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}

size_t CProcessor::GetNumSavedFrames(const SBPUnitSpecs& specs) const {
    return specs.audioSpecs.nBlockFrames;
}

// Four scratch arrays of 2N floats, 8N bytes each: N = 512 gives 16384 bytes. Must keep step with
// the slicing into W in Process.
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return SatMul(4 * 8, specs.audioSpecs.nBlockFrames);
}

// The 31 extra bytes cover the worst padding that Array can insert when it rounds up to a 32-byte
// boundary.
size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(sizeof(UnitInstanceData) + 31,
                  SatMul(8 * UnitInstanceData::eArrays, specs.audioSpecs.nBlockFrames));
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const {
    needs.SubscribeTo(DSP::CHelper::eFeature_RealFFT, BeamOrder(specs));
    needs.SubscribeTo(DSP::CHelper::eFeature_SineWindow, BeamOrder(specs));
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = BeamSettings(state);
    if (inst == nullptr) {
        return;
    }
    const UserSettings defaults{};
    if (u == nullptr) {
        u = &defaults;
    }
    const size_t n = state.audioSpecs.nBlockFrames;
    // The smoothing times follow every change (not only a new layout).
    inst->fA1 = DSP::GetSmoothCoef(u->fSmoothT1, state);
    inst->fA2 = DSP::GetSmoothCoef(u->fSmoothT2, state);
    // A: j c / (2 pi d f_i) at f_i = i fs / N, in the packed layout; bins 0 and N are 0.
    float* a = inst->Array(UnitInstanceData::eA, n);
    float* bm = inst->Array(UnitInstanceData::eBm, n);
    float* cm = inst->Array(UnitInstanceData::eCm, n);
    const double fs = double(state.audioSpecs.uAudioFrequency);
    // Slots 0 and 1 are the real values of bins 0 and N, not a complex pair; the conjugating -1 in
    // slot 1 would flip the sign of bin N.
    a[0] = a[1] = 0.0f;
    bm[0] = bm[1] = cm[0] = cm[1] = 1.0f;
    for (size_t i = 1; i < n; ++i) {
        const double f = double(i) * fs / double(n);
        const double denominator = std::max(double(SignalPrimitives::EPSILON),
                                            2.0 * 3.14159265358979323846 * double(u->fMicDist) * f);
        a[2 * i] = 0.0f;
        a[2 * i + 1] = float(double(DSP::SOUND_SPEED) / denominator);
        // Bm conjugates a spectrum by negating its imaginary slots; Cm clears the imaginary slots
        // of the gain.
        bm[2 * i] = 1.0f;
        bm[2 * i + 1] = -1.0f;
        cm[2 * i] = 1.0f;
        cm[2 * i + 1] = 0.0f;
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    if (inst != nullptr) {
        const size_t n = state.audioSpecs.nBlockFrames;
        // The statistics carry over a new layout of the same block size; fresh or resized
        // memory starts them at 0.
        if (inst->nStatFrames != n) {
            for (auto which : {UnitInstanceData::eD, UnitInstanceData::eE, UnitInstanceData::eF,
                               UnitInstanceData::eGs})
                ippsZero_32f(inst->Array(which, n), int(2 * n));
            inst->nStatFrames = n;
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
    const size_t n = call.audioSpecs.nBlockFrames;
    const int n2 = int(2 * n);
    const uint32_t order = BeamOrder(call);
    const float* s = static_cast<const float*>(
        call.pDSPHelper->GetFeatureBuffer(DSP::CHelper::eFeature_SineWindow, order));
    float* out = call.out.apChans[0];
    const bool overwrite = call.apBufferStates[0]->TakeFirstWrite();
    float* saved = call.apSavedFrames[0];
    if (s == nullptr) {
        WriteChannel(out, saved, n, 0.0f, overwrite);
        return;
    }
    float* base = static_cast<float*>(call.pWorkBuffer->GetPtr());
    for (int k = 0; k < 4; ++k)
        inst->work.W[k] = base + size_t(k) * 2 * n;
    float* const* w = inst->work.W;
    using A = UnitInstanceData;
    const float* eq = inst->Array(A::eA, n);
    const float* bm = inst->Array(A::eBm, n);
    const float* cm = inst->Array(A::eCm, n);
    float* d = inst->Array(A::eD, n);
    float* e = inst->Array(A::eE, n);
    float* f = inst->Array(A::eF, n);
    float* gs = inst->Array(A::eGs, n);
    // The frame is the previous block followed by the current one, which is why GetNumPrevFrames
    // asks for N frames ahead of the input pointer.
    const float* x1 = call.in.apChans[0] - n;
    const float* x2 = call.in.apChans[1] - n;

    ippsMul_32f(x2, s, w[0], n2);
    call.pDSPHelper->ForwardRFFT_I(order, w[0]);
    ippsSub_32f(x1, x2, w[1], n2);
    ippsMul_32f_I(s, w[1], n2);
    call.pDSPHelper->ForwardRFFT_I(order, w[1]);
    // The imaginary equaliser turns the difference by 90 degrees and lifts low bins, where close
    // microphones differ least. Its zeros at bins 0 and N make the final gain 0 there.
    ippsMulPerm_32f(w[1], eq, w[2], n2);
    // W[1] can be reused because W[2] now holds the equalised difference. The cross term goes to
    // W[3] before W[2] is overwritten with the power of the second channel, so these steps cannot
    // be swapped.
    ippsMul_32f(w[0], bm, w[1], n2);
    ippsMulPerm_32f(w[1], w[2], w[3], n2);
    ippsMulPerm_32f(w[1], w[0], w[2], n2);
    SignalPrimitives::SmoothBuffer(w[3], d, inst->fA1, size_t(n2));
    SignalPrimitives::SmoothBuffer(w[2], e, inst->fA1, size_t(n2));
    // The floor keeps the division finite in silent bins. ippsDiv divides its second argument by
    // its first, so this is D / E: 0.3 over 0.6 gives 0.5, a negative correlation becomes 0 and a
    // ratio above 1 becomes 1.
    ippsThreshold_LT_32f(e, w[1], n2, SignalPrimitives::EPSILON);
    ippsDiv_32f(w[1], d, w[2], n2);
    ippsThreshold_32f_I(w[2], n2, 0.0f, ippCmpLess);
    ippsThreshold_32f_I(w[2], n2, 1.0f, ippCmpGreater);
    SignalPrimitives::SmoothBuffer(e, f, inst->fA2, size_t(n2));
    // Weighting by E and dividing by the equally smoothed F gives an energy-weighted mean: with
    // equal smoothing weights, gain 1 at energy 9 and gain 0 at energy 1 average to 0.9, not 0.5.
    ippsMul_32f(e, w[2], w[1], n2);
    SignalPrimitives::SmoothBuffer(w[1], gs, inst->fA2, size_t(n2));
    ippsThreshold_LT_32f(f, w[1], n2, SignalPrimitives::EPSILON);
    ippsDiv_32f(w[1], gs, w[2], n2);
    ippsMul_32f_I(cm, w[2], n2);
    ippsMulPerm_32f(w[0], w[2], w[3], n2);
    call.pDSPHelper->InverseRFFT_I(order, w[3]);
    ippsMul_32f_I(s, w[3], n2);
    // The unit's gain scales the output.
    const float g = *call.pGain;
    // Applied before the overlap-add, so the saved tail keeps the gain of its own frame and a gain
    // change blends over the overlap.
    if (g != 1.0f) {
        ippsMulC_32f_I(g, w[3], n2);
    }
    ippsAdd_32f_I(saved, w[3], int(n));
    WriteChannel(out, w[3], n, 1.0f, overwrite);
    ippsCopy_32f(w[3] + n, saved, int(n));
}

}  // namespace HalvionQRT2::SBP::BeamForming
