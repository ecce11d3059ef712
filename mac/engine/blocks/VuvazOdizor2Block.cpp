#include "mac/engine/blocks/VuvazOdizor2Block.h"

#include <ipp.h>

#include <bit>
#include <cmath>

#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::VuvazOdizor2 {

namespace vuvaz_odizor2_detail {

using namespace SpectralHelpers;

constexpr float kTwoPi = 6.2831855f;      // f2PI
constexpr float kInvTwoPi = 0.15915494f;  // fInv2PI
constexpr float kPi = 3.1415927f;

// Work arrays: S, X, Y and three temporaries of 2B floats; temporaries, magnitudes and phases of
// B + 2 floats.
enum EWork : size_t { wS, wX, wY, wT0, wT1, wT2, wTemp, wMag, wPhase };
// Smoothing arrays: powers of S, X, Y; real parts of S*X and S*Y; magnitudes of their imaginary
// parts; then the displayed x and y with their sums.
enum ESmooth : size_t { sPS, sPX, sPY, sReX, sReY, sImX, sImY, sDispX, sDispY };

size_t WorkBytes(size_t b) {
    const size_t wide = Align32(SatMul(8, b));
    const size_t bins = Align32(SatMul(4, SatAdd(b, 2)));
    return SatAdd(SatAdd(SatMul(6, wide), SatMul(3, bins)), 32);
}

size_t SmoothingBytes(size_t b) {
    const size_t bins = Align32(SatMul(4, SatAdd(b, 2)));
    return SatAdd(SatAdd(Align32(sizeof(SmoothingData)), SatMul(9, bins)), 32);
}

void LayWork(WorkBufferData& w, void* memory, size_t b) {
    uint8_t* p = Align32(static_cast<uint8_t*>(memory));
    for (size_t i = 0; i < 9; ++i) {
        w.ap[i] = reinterpret_cast<float*>(p);
        p += i < 6 ? Align32(8 * b) : Align32(4 * (b + 2));
    }
    w.pLastAddress = memory;
}

SmoothingData* LaySmoothing(void* block, size_t b) {
    SmoothingData* s = static_cast<SmoothingData*>(block);
    uint8_t* p = Align32(reinterpret_cast<uint8_t*>(s + 1));
    for (size_t i = 0; i < 9; ++i) {
        s->ap[i] = reinterpret_cast<float*>(p);
        p += Align32(4 * (b + 2));
    }
    return s;
}

float Coef(float seconds, double rate, double frames) {
    if (!(seconds > 0.0f) || frames <= 0) {
        return 1.0f;
    }
    return float(1.0 - std::exp(-3.0 / (double(seconds) * rate / frames)));
}

EErrorHolder Member(const char* name) {
    return MemberError(name);
}

bool Positive(float v) {
    return std::isfinite(v) && v > 0.0f;
}

}  // namespace vuvaz_odizor2_detail

using namespace vuvaz_odizor2_detail;

namespace vuvaz_odizor2_detail {
constexpr float Bits(uint32_t v) {
    return std::bit_cast<float>(v);
}
}  // namespace vuvaz_odizor2_detail

// The speaker angles of the older monitor.
const float GlobalSettings::DEF_ANGLES[18] = {Bits(0x3F060A92),
                                              Bits(0x40B84E88),
                                              0.0f,
                                              0.0f,
                                              Bits(0x40278D36),
                                              Bits(0x406A927F),
                                              Bits(0x3E860A92),
                                              Bits(0x40C0AF31),
                                              Bits(0x40490FDB),
                                              Bits(0x3FC90FDB),
                                              Bits(0x4096CBE4),
                                              0.0f,
                                              Bits(0x3F060A92),
                                              0.0f,
                                              Bits(0x40B84E88),
                                              Bits(0x40278D36),
                                              0.0f,
                                              Bits(0x406A927F)};
const float CursorModeSettings::DEF_APERTURE = std::bit_cast<float>(uint32_t(0x3E060A92));

GlobalSettings::GlobalSettings() {
    for (size_t i = 0; i < 64; ++i)
        afChanAngles[i] = i < 18 ? DEF_ANGLES[i] : 0.0f;
    targetNotifInterval.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.05f));
}

void CScalingInstanceData::SetBounds(float lo, float hi) {
    switch (eMode) {
        case kLevelScaling_Power:
            lo = std::pow(10.0f, lo / 10.0f);
            hi = std::pow(10.0f, hi / 10.0f);
            break;
        case kLevelScaling_Amplitude:
            lo = std::pow(10.0f, lo / 20.0f);
            hi = std::pow(10.0f, hi / 20.0f);
            break;
        case kLevelScaling_dB:
            break;
        default:
            lo = hi = 0.0f;
            break;
    }
    fOffset = -lo;
    fScale = hi != lo ? 1.0f / (hi - lo) : 0.0f;
}

float CScalingInstanceData::Scale(float x) const {
    if (eMode == kLevelScaling_dB) {
        x = std::log(x + SignalPrimitives::EPSILON) * 8.685889f * 0.5f;
    } else if (eMode == kLevelScaling_Amplitude) {
        x = std::sqrt(x);
    }
    const float v = (x + fOffset) * fScale;
    return std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
}

void DynamicRangeInstanceData::Update(float sum, float k, float dynamicRange) {
    const float v = 20.0f * std::log10(sum) + 10.0f;
    float upper = 0;
    if (v >= fUpper) {
        upper = v;
    } else {
        upper = 10.0f * std::log10(std::pow(10.0f, v / 10.0f) * (1.0f - k) +
                                   std::pow(10.0f, fUpper / 10.0f) * k);
    }
    if (std::isnan(upper)) {
        upper = fFloor;
    }
    fUpper = std::fmin(std::fmax(upper, fFloor), fCeiling);
    fLower = fUpper - dynamicRange;
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    const GlobalSettings& g = globalSettings;
    const DynamicRangeSettings& d = g.dynamicRange;
    const StaticSettings* s = CProcessor::GetStaticSettings(specs);
    if (g.targetNotifInterval.GetNumFrames(specs.audioSpecs) == 0) {
        return Member("targetNotifInterval");
    }
    if (!Positive(g.fAcousticSmoothTime)) {
        return Member("fAcousticSmoothTime");
    }
    if (!Positive(g.fVisualSmoothTime)) {
        return Member("fVisualSmoothTime");
    }
    if (!Positive(g.fMaxPowDecayTime)) {
        return Member("fMaxPowDecayTime");
    }
    if (g.enhancer.uLoFreq >= g.enhancer.uHiFreq) {
        return Common::NewError("Validate", eResult_InvalidParameter,
                                "Invalid frequency bounds (%u is lower than %u)",
                                unsigned(g.enhancer.uHiFreq), unsigned(g.enhancer.uLoFreq));
    }
    // Non-finite levels would make the bounds and the smoothed range NaN.
    if (!(std::isfinite(d.fDynamicRangedB) && d.fDynamicRangedB > 20.0f)) {
        return Member("fDynamicRangedB");
    }
    if (!(std::isfinite(d.fStaticMaxdB) && std::isfinite(d.fReferencedB) &&
          d.fStaticMaxdB > d.fReferencedB)) {
        return Member("fStaticMaxdB");
    }
    if (!(std::isfinite(d.fAdaptiveMaxdBRange) && d.fAdaptiveMaxdBRange > 20.0f)) {
        return Member("fAdaptiveMaxdBRange");
    }
    const uint64_t maxBars = s != nullptr ? s->nMaxBars : kStoredBars;
    if (radarModeSettings.nBars < 4 || radarModeSettings.nBars > maxBars) {
        return Member("nBars");
    }
    // Modes above 2 have no bounds (a scale of 1/0).
    if (radarModeSettings.eScaling < 0 || radarModeSettings.eScaling > kLevelScaling_Power) {
        return Member("eScale");
    }
    if (!Positive(radarModeSettings.fPeakDesSmoothTime)) {
        return Member("fPeakDesSmoothTime");
    }
    if (!Positive(radarModeSettings.fPeakAscSmoothTime)) {
        return Member("fPeakAscSmoothTime");
    }
    if (cursorModeSettings.nCursors == 0) {
        return Member("nCursors");
    }
    if (cursorModeSettings.eScaling < 0 || cursorModeSettings.eScaling > kLevelScaling_Power) {
        return Member("eScale");
    }
    if (!(std::isfinite(cursorModeSettings.fAperture) &&
          cursorModeSettings.fAperture > SignalPrimitives::EPSILON)) {
        return Member("fAperture");
    }
    if (cursorModeSettings.nCursors >= 2) {
        return eResult_NotSupported;
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Static settings missing for %s block processor", "VuvazOdizor2");
    }
    // The notification data holds 72 bars.
    if (s->nMaxBars <= 3 || s->nMaxBars > kStoredBars) {
        return Member("nMaxBars");
    }
    if (s->nMaxCursors == 0) {
        return Member("nMaxCursors");
    }
    if (s->notifCallback == nullptr) {
        return Member("notifCallback");
    }
    if (specs.nInWidth != 2 || specs.nInChans > kMaxInputs) {
        return LayoutError("VuvazOdizor2");
    }
    return eResult_NoError;
}

size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    return WorkBytes(specs.audioSpecs.nBlockFrames);
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    return SatAdd(sizeof(UnitInstanceData) + 32,
                  Align32(SatMul(4, SatAdd(specs.audioSpecs.nBlockFrames, 1))));
}

size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    return SmoothingBytes(specs.audioSpecs.nBlockFrames);
}

void CProcessor::GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const {
    const uint32_t order = uint32_t(specs.audioSpecs.nLog2BlockSize + 1);
    needs.SubscribeTo(DSP::CHelper::eFeature_SineWindow, order);
    needs.SubscribeTo(DSP::CHelper::eFeature_ConjMask, order);
}

void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = SettingsOf<UserSettings>(state);
    if (inst == nullptr || u == nullptr || state.pBlockInstance == nullptr) {
        return;
    }
    const size_t b = state.audioSpecs.nBlockFrames;
    const double rate = double(state.audioSpecs.uAudioFrequency);
    const GlobalSettings& gs = u->globalSettings;
    const DynamicRangeSettings& ds = gs.dynamicRange;
    GlobalInstanceData& g = inst->global;
    for (size_t i = 0; i < kMaxInputs; ++i) {
        float angle = 0.0f;
        if (i < state.nInChans) {
            ChanMask local;
            local.set(i);
            const uint64_t system = SysMaskFromLocalMask(local, state, false);
            if (system != 0) {
                angle = gs.afChanAngles[std::countr_zero(system)];
            }
        }
        g.afCosSin[i][0] = std::cos(angle);
        g.afCosSin[i][1] = std::sin(angle);
    }
    g.nInterval = gs.targetNotifInterval.GetNumFrames(state.audioSpecs);
    g.nLastIndex = ~uint64_t(0);
    g.fAcousticCoef = DSP::GetSmoothCoef(gs.fAcousticSmoothTime, state);
    g.fVisualCoef = g.fDecayCoef = 1.0f;
    double window = 0;
    for (size_t i = 0; i < 2 * b; ++i) {
        const double w = std::sin(3.14159265358979323846 * double(i) / double(2 * b));
        window += w * w;
    }
    g.fPowerNorm =
        float(2.0 * std::pow(10.0, (double(ds.fReferencedB) + 20.0) / 10.0) / (2.0 * b * window));
    g.range.fCeiling = ds.fReferencedB + 20.0f;
    g.range.fFloor = g.range.fCeiling - ds.fAdaptiveMaxdBRange;
    SmoothingData* sm = LaySmoothing(state.pBlockInstance, b);
    if (g.bInitialized == 0) {
        // The first layout: clear averages, and an adaptive bound that starts at its ceiling.
        for (float* p : sm->ap)
            ippsZero_32f(p, int(b + 2));
        g.range.fUpper = g.range.fCeiling;
        g.bInitialized = 1;
    }
    if (ds.eDynRangeMode != DynamicRangeSettings::kDynRange_Adaptive) {
        g.range.fUpper = ds.fStaticMaxdB;
    }
    g.range.fLower = g.range.fUpper - ds.fDynamicRangedB;
    g.bSkip = 0;

    const uint64_t span = g.nInterval > b ? g.nInterval : b;
    RadarModeInstanceData& r = inst->radar;
    r.scaling.eMode = u->radarModeSettings.eScaling;
    r.fPeakFall = float(double(span) / (double(u->radarModeSettings.fPeakDesSmoothTime) * rate));
    r.fPeakRise = float(double(span) / (rate * double(u->radarModeSettings.fPeakAscSmoothTime)));
    r.fBars = float(u->radarModeSettings.nBars);
    r.scaling.SetBounds(g.range.fLower, g.range.fUpper);
    CursorModeInstanceData& c = inst->cursor;
    c.fApertureOffset = (u->cursorModeSettings.fAperture / kPi + 1.0f) / 2.0f;
    c.fApertureGain = kPi / u->cursorModeSettings.fAperture;
    c.scaling.eMode = u->cursorModeSettings.eScaling;
    c.scaling.SetBounds(g.range.fLower, g.range.fUpper);

    NotificationStorage& n = inst->notification;
    n.head = {&n.radar, &n.cursor};
    const uint64_t bars = u->radarModeSettings.nBars;
    n.radar = {n.aBars, bars < kStoredBars ? bars : kStoredBars};
    n.cursor = {n.aCursors, u->cursorModeSettings.nCursors < kStoredCursors
                                ? u->cursorModeSettings.nCursors
                                : kStoredCursors};
    for (RadarBar& bar : n.aBars)
        bar = {};
    for (Cursor& cur : n.aCursors)
        cur = {};
    if (state.pWorkBuffer != nullptr) {
        LayWork(inst->work, state.pWorkBuffer->GetPtr(), b);
    }
    float* mask = inst->EnhancerMask();
    const uint64_t lo = DSP::GetFreqIndex(gs.enhancer.uLoFreq, state, 2);
    const uint64_t hi = DSP::GetFreqIndex(gs.enhancer.uHiFreq, state, 2);
    for (size_t j = 0; j <= b; ++j)
        mask[j] = j >= lo && j <= hi ? -1.0f : 0.0f;
}

void CProcessor::Initialize(const SBPStateData& state) const {
    ApplyUserSettings(state);
}

void CProcessor::Process(const SBPCallData& call) const {
    if (TakeChanged(call)) {
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = SettingsOf<UserSettings>(call);
    const StaticSettings* st = GetStaticSettings(call);
    if (inst == nullptr || u == nullptr || st == nullptr || call.pBlockInstance == nullptr) {
        return;
    }
    const size_t b = call.audioSpecs.nBlockFrames;
    const int n2 = int(2 * b), bins = int(b + 1);
    const double rate = double(call.audioSpecs.uAudioFrequency);
    GlobalInstanceData& g = inst->global;
    if (inst->work.pLastAddress != call.pWorkBuffer->GetPtr()) {
        LayWork(inst->work, call.pWorkBuffer->GetPtr(), b);
    }
    // Display gating.
    const uint64_t t = call.pStreamCounters != nullptr
                           ? call.pStreamCounters->nFrames - call.pStreamCounters->nFramesAtChange
                           : 0;
    g.bSkip = 0;
    if (b < g.nInterval) {
        const uint64_t n = t / g.nInterval;
        if (n == g.nLastIndex) {
            g.bSkip = 1;
        } else {
            g.nLastIndex = n;
        }
    }
    if (g.bSkip == 0) {
        const uint64_t d = t - g.nPrevFrames;
        g.nPrevFrames = t;
        if (d != g.nFrameDelta) {
            g.nFrameDelta = d;
            g.fVisualCoef = Coef(u->globalSettings.fVisualSmoothTime, rate, double(d));
            g.fDecayCoef = Coef(u->globalSettings.fMaxPowDecayTime, rate, double(d));
        }
    }
    float* const* w = inst->work.ap;
    SmoothingData* sm = LaySmoothing(call.pBlockInstance, b);
    float* const* a = sm->ap;
    // Pressure and directional spectra; null-marked inputs are silent.
    bool any = false;
    for (size_t i = 0; i < call.nInChans; ++i) {
        if (call.in.pNullChanMask->test(i)) {
            continue;
        }
        const float* x = call.in.apChans[i];
        const float cs = g.afCosSin[i][0], sn = g.afCosSin[i][1];
        if (!any) {
            ippsCopy_32f(x, w[wS], n2);
            ippsMulC_32f(x, cs, w[wX], n2);
            ippsMulC_32f(x, sn, w[wY], n2);
        } else {
            ippsAdd_32f_I(x, w[wS], n2);
            ippsAddProductC_32f(x, cs, w[wX], n2);
            ippsAddProductC_32f(x, sn, w[wY], n2);
        }
        any = true;
    }
    if (!any) {
        for (size_t k : {wS, wX, wY})
            ippsZero_32f(w[k], n2);
    }
    // Acoustic averages, every block.
    const float norm = g.fPowerNorm, ac = g.fAcousticCoef;
    Ipp32fc* complex = reinterpret_cast<Ipp32fc*>(w[wT0]);  // spans the next temporary too
    const size_t powers[3] = {sPS, sPX, sPY};
    for (size_t k = 0; k < 3; ++k) {
        ippsConjPerm_32fc(w[wS + k], complex, n2);
        ippsPowerSpectr_32fc(complex, w[wTemp], bins);
        ippsMulC_32f_I(norm, w[wTemp], bins);
        SignalPrimitives::SmoothBuffer(w[wTemp], a[powers[k]], ac, b + 1);
    }
    // S conjugated: the imaginary parts of bins 1 .. B - 1 negated.
    for (size_t j = 1; j < b; ++j)
        w[wS][2 * j + 1] = -w[wS][2 * j + 1];
    const size_t re[2] = {sReX, sReY}, im[2] = {sImX, sImY};
    for (size_t k = 0; k < 2; ++k) {
        float* product = w[wT2];
        ippsMulPerm_32f(w[wS], w[wX + k], product, n2);
        float* real = w[wTemp];
        float* imag = w[wMag];
        real[0] = product[0] * norm;
        real[b] = product[1] * norm;
        imag[0] = imag[b] = 0.0f;
        for (size_t j = 1; j < b; ++j) {
            real[j] = product[2 * j] * norm;
            imag[j] = std::fabs(product[2 * j + 1]) * norm;
        }
        SignalPrimitives::SmoothBuffer(real, a[re[k]], ac, b + 1);
        SignalPrimitives::SmoothBuffer(imag, a[im[k]], ac, b + 1);
    }
    if (g.bSkip != 0) {
        return;
    }
    // Direction vectors, smoothed for display, with their sums behind them.
    const float* mask = inst->EnhancerMask();
    const float vc = g.fVisualCoef;
    float* dx = a[sDispX];
    float* dy = a[sDispY];
    double sumX = 0, sumY = 0;
    for (size_t j = 0; j <= b; ++j) {
        const float total = (a[sPS][j] + a[sPX][j] + a[sPY][j] + SignalPrimitives::EPSILON) / 2.0f;
        const float along = std::hypot(a[sReX][j], a[sReY][j]);
        const float across = std::hypot(a[sImX][j], a[sImY][j]);
        const float q = std::fmin(std::fmax(across / total, 0.0f), 1.0f);
        const float p = std::fmin(std::fmax(along / total, 0.0f), 1.0f);
        const float k = (q - 1.0f) * p * mask[j] * total / (along + SignalPrimitives::EPSILON);
        dx[j] = dx[j] * (1.0f - vc) + k * a[sReX][j] * vc;
        dy[j] = dy[j] * (1.0f - vc) + k * a[sReY][j] * vc;
        sumX += dx[j];
        sumY += dy[j];
    }
    dx[b + 1] = float(sumX);
    dy[b + 1] = float(sumY);
    float* m = w[wMag];
    float* phi = w[wPhase];
    ippsCartToPolar_32f(dx, dy, m, phi, int(b + 2));
    // The range, then both displays.
    const DynamicRangeSettings& ds = u->globalSettings.dynamicRange;
    if (ds.eDynRangeMode == DynamicRangeSettings::kDynRange_Adaptive) {
        float total = 0;
        ippsSum_32f(m, bins, &total, ippAlgHintAccurate);
        g.range.Update(total, g.fDecayCoef, ds.fDynamicRangedB);
        inst->radar.scaling.SetBounds(g.range.fLower, g.range.fUpper);
        inst->cursor.scaling.SetBounds(g.range.fLower, g.range.fUpper);
    }
    NotificationStorage& n = inst->notification;
    const size_t nBars = size_t(n.radar.nBars);
    float sectors[kStoredBars] = {};
    for (size_t j = 0; j <= b; ++j) {
        float turn = (phi[j] + kTwoPi) / kTwoPi;
        turn -= std::floor(turn);
        sectors[size_t(std::lround(turn * float(nBars))) % nBars] += m[j];
    }
    RadarModeInstanceData& r = inst->radar;
    for (size_t q = 0; q < nBars; ++q) {
        const float level = r.scaling.Scale(sectors[q] * r.fBars);
        RadarBar& bar = n.aBars[q];
        if (bar.fPeak > level) {
            bar.fPeak = std::fmax(bar.fPeak - r.fPeakFall, 0.0f);
        } else {
            bar.fPeak = std::fmin(level, bar.fPeak + r.fPeakRise);
        }
        bar.fLevel = level;
    }
    const float total = phi[b + 1];
    const CursorModeInstanceData& c = inst->cursor;
    float near = 0;
    for (size_t j = 0; j <= b; ++j) {
        float turn = (phi[j] - total) * kInvTwoPi + 1.0f;
        turn -= std::floor(turn);
        if (std::fabs(turn - 0.5f) + c.fApertureOffset >= 1.0f) {
            near += m[j];
        }
    }
    n.aCursors[0] = {total, c.scaling.Scale(c.fApertureGain * near)};
    st->notifCallback(call.pHostData, &n.head);
}

}  // namespace HalvionQRT2::SBP::VuvazOdizor2
