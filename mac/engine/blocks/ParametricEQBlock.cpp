/*
 * Designs a filter from gain points and applies it to each channel's spectrum. ApplyUserSettings
 * does the design, from Initialize and again from Process once settings have changed: points
 * become bin positions, a dB curve, magnitudes with matching phases, N taps and finally a 2N-point
 * spectrum. The result stays in the unit instance, which Process reads for every block. The work
 * buffer is mere scratch, carved up by Lay with the sizes LayoutSizes also reports for allocation.
 * The external object has to exist before Initialize, or the design returns without writing a
 * filter.
 */
#include "mac/engine/blocks/ParametricEQBlock.h"

#include <ipp.h>

#include <cmath>

#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::ParametricEQ {

namespace parametric_eq_detail {

using namespace SpectralHelpers;

// The largest point count whose work sizes stay far from overflowing.
constexpr uint64_t kPointLimit = uint64_t(1) << 40;

// Both sizes and the result become all ones on failure, so the saturating sums in LayoutSizes
// carry the failure up to ValidateSpecs.
size_t FFTSizes(size_t order, size_t& specBytes, size_t& workBytes) {
    int spec = 0, init = 0, work = 0;
    // LayoutSizes asks for the order of 2N, so a limit of 20 admits blocks of up to 2^19 frames.
    if (order > 20 || ippsFFTGetSize_R_32f(int(order), IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate,
                                           &spec, &init, &work) != ippStsNoErr) {
        specBytes = workBytes = ~size_t(0);
        return ~size_t(0);
    }
    specBytes = size_t(spec);
    // Initialisation and transforms use the same memory one after the other, so the larger of the
    // two needs is enough.
    workBytes = size_t(init > work ? init : work);
    return SatAdd(Align32(specBytes), Align32(workBytes));
}

// The work buffer's areas, in order.
struct WorkLayout {
    uint8_t* interpolation;
    SignalPrimitives::PointT<float>* points;
    float* magnitudes;
    float* phases;
    // Also lent as 2N floats of scratch to MinimumPhase before it is filled, and to ZeroPad after
    // it has been consumed.
    Ipp32fc* complex;
    // Holds one FFT specification at a time, first for N points and then for 2N, so it is sized
    // for 2N.
    uint8_t* fftSpec;
    uint8_t* fftWork;
};

// Fills the byte size of each WorkLayout area, in the order of its fields, and returns the aligned
// total. Lay walks the same array, so a new area must be added in both places.
size_t LayoutSizes(size_t n, uint64_t maxPoints, size_t sizes[7]) {
    // At least one point is reserved because the design writes a fallback point even when the
    // maximum is zero.
    const size_t points = size_t(maxPoints > 0 ? maxPoints : 1);
    size_t spec = 0, work = 0;
    // Adding 1.5 before truncation rounds the logarithm and steps up one order: N = 512 gives 9 +
    // 1.5 = 10.5, hence order 10, a 1024-point transform.
    FFTSizes(size_t(std::log2(double(n)) + 1.5), spec, work);
    sizes[0] = SignalPrimitives::Interpolate_GetBufSize(points, n + 1);
    sizes[1] = SatMul(8, points);
    sizes[2] = SatMul(4, n / 2 + 1);
    sizes[3] = sizes[2];
    sizes[4] = SatMul(8, n);
    sizes[5] = spec;
    sizes[6] = work;
    size_t total = 0;
    for (int i = 0; i < 7; ++i)
        total = SatAdd(total, Align32(sizes[i]));
    return total;
}

// The start is rounded up to 32 bytes, which is what the extra 32 in GetWorkBufferBytes pays for.
// The arguments must match those used for sizing, or the areas run past the buffer.
WorkLayout Lay(void* memory, size_t n, uint64_t maxPoints) {
    size_t sizes[7];
    LayoutSizes(n, maxPoints, sizes);
    uint8_t* p = Align32(static_cast<uint8_t*>(memory));
    uint8_t* at[7];
    for (int i = 0; i < 7; ++i) {
        at[i] = p;
        p += Align32(sizes[i]);
    }
    return WorkLayout{at[0],
                      reinterpret_cast<SignalPrimitives::PointT<float>*>(at[1]),
                      reinterpret_cast<float*>(at[2]),
                      reinterpret_cast<float*>(at[3]),
                      reinterpret_cast<Ipp32fc*>(at[4]),
                      at[5],
                      at[6]};
}

// The minimum phase of the curve (in dB, bins 0 to N/2): the folded real cepstrum of ln |H| over
// the whole circle. The Hilbert transform has to see the log magnitude's true period, N bins;
// over the half circle alone its phase is wrong between the bins, and so is the magnitude of the
// N-tap filter there (a 6 dB point gave 3.7 dB a third of a bin away).
void MinimumPhase(const float* curvedB, size_t n, float* phases, uint8_t* specMemory,
                  uint8_t* workMemory, float* scratch) {
    int order = 0;
    // The transforms handle 2^order values, so n has to be a power of two: 512 gives order 9.
    while ((size_t(1) << order) < n)
        ++order;
    size_t specBytes = 0, workBytes = 0;
    FFTSizes(size_t(order), specBytes, workBytes);
    IppsFFTSpec_R_32f* spec = nullptr;
    ippsFFTInit_R_32f(&spec, order, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate, specMemory,
                      workMemory);
    const size_t half = n / 2;
    // The first n floats of scratch hold the log magnitude and later the folded cepstrum; the
    // second n hold each transform's output.
    float* logMagnitude = scratch;
    float* spectrum = scratch + n;
    for (size_t k = 0; k <= half; ++k)
        logMagnitude[k] = curvedB[k] * 0.115129254758358f;
    // Mirrors the upper half of the circle: with n = 8, bins 5, 6 and 7 take the values of bins 3,
    // 2 and 1.
    for (size_t k = half + 1; k < n; ++k)
        logMagnitude[k] = logMagnitude[n - k];
    // An even real sequence: its transform is real and N times the cepstrum.
    ippsFFTFwd_RToPerm_32f(logMagnitude, spectrum, spec, workMemory);
    // Only the inverse transform divides by N under the chosen flag, so the forward result is
    // scaled by hand.
    const float scale = 1.0f / float(n);
    float* folded = logMagnitude;
    folded[0] = spectrum[0] * scale;
    // Folding doubles the entries below the midpoint and clears those above it. Entries 0 and N/2
    // are their own mirror images and are therefore counted once.
    for (size_t m = 1; m < half; ++m)
        folded[m] = 2.0f * spectrum[2 * m] * scale;
    // The Perm format keeps the real value of bin N/2 in slot 1, right after bin 0; the pairs for
    // bins 1 onwards start at slot 2.
    folded[half] = spectrum[1] * scale;
    for (size_t m = half + 1; m < n; ++m)
        folded[m] = 0.0f;
    // Its transform is ln of the minimum-phase response: the imaginary parts are the phases.
    ippsFFTFwd_RToPerm_32f(folded, spectrum, spec, workMemory);
    // A real filter has a real response at bins 0 and N/2, and the packed format has no room for
    // an imaginary part there.
    phases[0] = 0.0f;
    phases[half] = 0.0f;
    for (size_t k = 1; k < half; ++k)
        phases[k] = spectrum[2 * k + 1];
}

EErrorHolder Refuse(const char* format, double value) {
    return Common::NewError("Validate", eResult_InvalidParameter, format, value);
}

}  // namespace parametric_eq_detail

using namespace parametric_eq_detail;

const FrequencyGain UserSettings::DEFAULT_GAINS[1] = {{12000.0f, 0.0f}};

// gainCurve starts empty instead of taking the source's pointer; ApplyUserSettings points it at
// the curve in this unit's own instance.
UserSettings::UserSettings(const UserSettings& source, uint8_t*& cursor)
    : reserved(0),
      userGains(source.userGains, cursor),
      gainCurve(),
      curveCallback(source.curveCallback),
      eCurveMode(source.eCurveMode) {}

uint64_t CProcessor::MaxPoints(const SBPInitSpecs& specs) {
    const StaticSettings* s = GetStaticSettings(specs);
    return s != nullptr ? s->nMaxPoints : kDefaultMaxPoints;
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    // A null pointer is accepted with a count of zero; the design then falls back to a 0 dB point.
    if (userGains.nItems != 0 && userGains.pItems == nullptr) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Invalid userGains");
    }
    // The count is bounded before anything is sized or read from it.
    if (userGains.nItems > CProcessor::MaxPoints(specs)) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Too many points");
    }
    const size_t count = size_t(userGains.nItems);
    for (size_t i = 0; i < count; ++i) {
        const FrequencyGain& p = userGains.pItems[i];
        // The negated comparison also rejects NaN, which would pass a plain test for "not above
        // zero".
        if (!(p.fFrequency > 0.0f) || !std::isfinite(p.fFrequency)) {
            return Refuse("%f is not a valid frequency", double(p.fFrequency));
        }
        if (!std::isfinite(p.fGain)) {
            return Refuse("%f is not a valid gain", double(p.fGain));
        }
        // Every pair is compared because the list may arrive in any order. The cost grows with the
        // square of the count: 1024 points need 523,776 comparisons.
        for (size_t j = i + 1; j < count; ++j) {
            if (userGains.pItems[j].fFrequency == p.fFrequency) {
                return Refuse("frequency %f appears more than once", double(p.fFrequency));
            }
        }
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    if (specs.nInChans != specs.nOutChans || specs.nInWidth != 2 || specs.nOutWidth != 2) {
        return LayoutError("ParametricEQ");
    }
    const uint64_t maxPoints = MaxPoints(specs);
    size_t sizes[7];
    // The point limit is tested first, so LayoutSizes never sees a larger count. An all-ones total
    // then means that the block length or the sizes are out of range.
    if (maxPoints > kPointLimit ||
        LayoutSizes(specs.audioSpecs.nBlockFrames, maxPoints, sizes) == ~size_t(0)) {
        return MemberError("nMaxPoints");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::InitAllocExternalObj(const SBPExtMemAllocSpecs& specs,
                                              const ExternalStruct* current,
                                              ExternalStruct*& result) const {
    const uint64_t length = uint64_t(specs.audioSpecs.nBlockFrames / 2 + 1);
    // A matching object is kept and result is left untouched; it is written only when a new object
    // has been made.
    if (current != nullptr && current->nLength == length) {
        return eResult_NoError;
    }
    IppsHilbertSpec_32f32fc* spec = nullptr;
    if (length > uint64_t(INT32_MAX) ||
        ippsHilbertInitAlloc_32f32fc(&spec, int(length), ippAlgHintAccurate) != ippStsNoErr ||
        spec == nullptr) {
        return Common::NewError("HilbertInitAlloc", eResult_OutOfMemory,
                                "No memory for the Hilbert transform");
    }
    ExternalStruct* made = static_cast<ExternalStruct*>(QRTAlloc(sizeof(ExternalStruct)));
    if (made == nullptr) {
        // The specification has no owner yet at this point, so it would leak if it were not
        // released here.
        ippsHilbertFree_32f32fc(spec);
        return Common::NewError("HilbertInitAlloc", eResult_OutOfMemory,
                                "No memory for the Hilbert transform");
    }
    made->nLength = length;
    made->pSpec = spec;
    result = made;
    return eResult_NoError;
}

void CProcessor::FreeExternalObj(ExternalStruct* object) const {
    if (object == nullptr) {
        return;
    }
    // The specification goes first, since its pointer is read from the object freed next.
    ippsHilbertFree_32f32fc(object->pSpec);
    QRTFree(object);
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    size_t sizes[7];
    return SatAdd(LayoutSizes(specs.audioSpecs.nBlockFrames, MaxPoints(specs), sizes), 32);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const size_t n = specs.audioSpecs.nBlockFrames;
    return SatAdd(SatAdd(SatMul(12, n), 4), SatMul(4, n / 2 + 1));
}

void CProcessor::ZeroPad(const float* spectrum, size_t n, float* destination, uint8_t* specMemory,
                         uint8_t* workMemory, float* scratch) {
    int order = 0;
    while ((size_t(1) << order) < n)
        ++order;
    size_t specBytes = 0, workBytes = 0;
    IppsFFTSpec_R_32f* spec = nullptr;
    FFTSizes(size_t(order), specBytes, workBytes);
    ippsFFTInit_R_32f(&spec, order, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate, specMemory,
                      workMemory);
    // The whole input is consumed into scratch before destination is written, which is why both
    // may be the same array. Scratch needs 2N floats: N taps, then N zeros.
    ippsFFTInv_PermToR_32f(spectrum, scratch, spec, workMemory);
    ippsZero_32f(scratch + n, int(n));
    // Overwrites the N-point specification in the same memory, so the inverse transform must be
    // finished by now.
    ippsFFTInit_R_32f(&spec, order + 1, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate, specMemory,
                      workMemory);
    ippsFFTFwd_RToPerm_32f(scratch, destination, spec, workMemory);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    float* instance = static_cast<float*>(state.pUnitInstance);
    const ExternalStruct* ext = state.pExtBuffer != nullptr
                                    ? static_cast<const ExternalStruct*>(*state.pExtBuffer)
                                    : nullptr;
    // Leaves the instance unchanged and makes no callback when a buffer or the external object is
    // absent.
    if (instance == nullptr || state.pWorkBuffer == nullptr || ext == nullptr) {
        return;
    }
    UserSettings* u = SettingsOf<UserSettings>(state);
    const size_t n = state.audioSpecs.nBlockFrames;
    const size_t bins = n / 2 + 1;
    const double rate = double(state.audioSpecs.uAudioFrequency);
    WorkLayout w = Lay(state.pWorkBuffer->GetPtr(), n, MaxPoints(state));

    // 1-2. The points as bin positions.
    size_t count = 0;
    // The count is checked again because the points area holds no more than MaxPoints entries.
    if (u != nullptr && u->userGains.nItems != 0 && u->userGains.pItems != nullptr &&
        u->userGains.nItems <= MaxPoints(state)) {
        count = size_t(u->userGains.nItems);
        for (size_t i = 0; i < count; ++i) {
            // Bin position is frequency × N / rate: 12000 Hz at 48000 Hz with N = 512 gives 128,
            // and half the rate gives 256, the last bin.
            w.points[i].x = u->userGains.pItems[i].fFrequency * float(n) / float(rate);
            w.points[i].y = u->userGains.pItems[i].fGain;
        }
    } else {
        const float quarter = float(state.audioSpecs.uAudioFrequency / 4);
        w.points[0] = {quarter * float(n) / float(rate), 0.0f};
        count = 1;
    }
    // 3-4. The curve in dB at the N/2 + 1 bins, then linear.
    float* curvedB = instance + 2 * n;
    const bool flat = u != nullptr && int32_t(u->eCurveMode) == 1;
    SignalPrimitives::Interpolate(w.points, count, curvedB, bins, w.interpolation, flat, true, 0.0f,
                                  0.0f);
    // Points very close together or extreme gains can throw the cubic pieces far out: the curve
    // is held within ±240 dB (a NaN becomes 0 dB) so that every magnitude stays finite.
    for (size_t k = 0; k < bins; ++k) {
        // The held values replace the originals, so the magnitudes and the phases are derived from
        // the same curve.
        const float v = curvedB[k];
        curvedB[k] = std::isnan(v) ? 0.0f : v > 240.0f ? 240.0f : v < -240.0f ? -240.0f : v;
    }
    SignalPrimitives::LinearFromdB(curvedB, w.magnitudes, bins);
    // 5. Minimum phase.
    MinimumPhase(curvedB, n, w.phases, w.fftSpec, w.fftWork, reinterpret_cast<float*>(w.complex));
    // 6-8. The complex response, packed, to taps, zero-padded, to the 2N-point spectrum.
    ippsPolarToCart_32fc(w.magnitudes, w.phases, w.complex, int(bins));
    // The packed response fills the first N floats of the instance, and ZeroPad then expands it in
    // place to 2N. The dB curve starts right behind those 2N floats and is not touched.
    SignalPrimitives::Intel::ConjUnpacked(w.complex, instance, n);
    ZeroPad(instance, n, instance, w.fftSpec, w.fftWork, reinterpret_cast<float*>(w.complex));
    // 9-10. The linear curve lives in the unit instance, which no other block writes, so the
    // client may read it for as long as the unit lasts.
    float* linear = LinearCurve(instance, n);
    ippsCopy_32f(w.magnitudes, linear, int(bins));
    if (u != nullptr) {
        // The array refers to the instance's memory, so its values change at the next design.
        u->gainCurve = ItemArray<const float>(bins, linear);
        // Called last, with the filter and curve complete. After a settings change it runs inside
        // Process. The values are linear factors, not dB.
        if (u->curveCallback != nullptr) {
            u->curveCallback(state.pHostData, linear, static_cast<unsigned long>(bins));
        }
    }
}

void CProcessor::Initialize(const SBPStateData& state) const {
    // Process reads the filter even if no settings ever change, so a first design has to be made
    // here.
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    // The redesign comes before the filter is used, so this block already gets the new curve,
    // without a crossfade.
    if (TakeChanged(call)) {
        ApplyUserSettings(call);
    }
    const float* filter = static_cast<const float*>(call.pUnitInstance);
    const size_t n = 2 * size_t(call.audioSpecs.nBlockFrames);
    // The design keeps nothing in the work buffer between calls, so the multiplication may reuse
    // it from the start.
    float* work = static_cast<float*>(call.pWorkBuffer->GetPtr());
    const float g = *call.pGain;
    // ValidateSpecs demands equal input and output counts, so this also covers every output
    // channel.
    for (size_t k = 0; k < call.nInChans; ++k) {
        const bool overwrite = call.apBufferStates[k]->TakeFirstWrite();
        MultiplyInto(call.in.apChans[k], filter, call.out.apChans[k], work, n, g, overwrite, true);
    }
}

}  // namespace HalvionQRT2::SBP::ParametricEQ
