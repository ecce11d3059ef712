/*
 * Shows where sound comes from, per mapper (a frequency weighting with its own bar scale), by
 * sorting the spectrum's bins into bars around a circle. Settings are checked first, then
 * ApplyUserSettings lays out the unit instance, derives each mapper's constants and builds its
 * masks. Process reads these, sums the weighted input power as a total and an x, y vector per bin,
 * adds each bin to the bar of its direction, and hands the bars to the callback. Sizes and layouts
 * use the static maximums, so a settings change moves no array, but the size formulas and layout
 * functions must be changed together.
 */
#include "mac/engine/blocks/VuvazOdizorBlock.h"

#include <ipp.h>

#include <bit>
#include <cmath>

#include "mac/engine/blocks/SpectralBlockHelpers.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::SBP::VuvazOdizor {

namespace vuvaz_odizor_detail {

using namespace SpectralHelpers;

constexpr float kTwoPi = 6.2831855f;  // f2PI
// Each step is the square root of 10 times the one before, so two steps of discrLvl make the mask
// curve ten times steeper. Preprocess picks the entry.
constexpr double kDiscCoef[7] = {1.0,   3.16227766016837933, 10.0,  31.6227766016837933,
                                 100.0, 316.227766016837933, 1000.0};

// Gives the float with exactly these bits, with no rounding from a decimal text: 0x3F800000 is
// 1.0f.
constexpr float FromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The sizes of the unit instance, block instance and work buffer for M mappers of N bars and
// B-frame blocks; all saturate.
struct Sizes {
    size_t unit, block, work;
};

// Must add up the same pieces, with the same rounding, as LayUnit, LayMasks and LayWork step over.
// With one mapper and 512 frames a bin array is 4 * 513 = 2052 bytes, rounded to 2080, and the
// work buffer is 96 + 8192 + 8320 + 6240 + 96 = 22944.
Sizes SizesFor(uint64_t mappers, uint64_t bars, size_t frames) {
    const size_t m = size_t(mappers), bins = SatAdd(frames, 1);
    const size_t binBytes = Align32(SatMul(4, bins));
    const size_t pointers = Align32(SatMul(8, m));
    Sizes s;
    s.unit = SatAdd(Align32(sizeof(UnitInstanceData)), pointers);
    s.unit = SatAdd(s.unit, Align32(SatMul(sizeof(MapperDerived), m)));
    s.unit = SatAdd(s.unit, SatMul(m, Align32(SatMul(sizeof(BarData), size_t(bars)))));
    // Spare room for rounding the start up to 32 bytes, which can use 31 of them if the memory
    // begins off a boundary. The block size gets the same.
    s.unit = SatAdd(s.unit, 32);
    s.block = SatAdd(SatAdd(pointers, SatMul(m, binBytes)), 32);
    // LayWork begins 64 bytes past the rounded start, so this covers that gap and the rounding.
    // The next term is 2 * frames complex values of 8 bytes.
    s.work = SatAdd(64 + 32, Align32(SatMul(16, frames)));
    s.work = SatAdd(s.work, SatMul(4, binBytes));
    s.work = SatAdd(s.work, SatMul(SatMul(3, m), binBytes));
    s.work = SatAdd(s.work, SatMul(3, pointers));
    return s;
}

// The largest size_t marks a sum that did not fit. ValidateSpecs has to refuse it, since the
// layout functions use plain arithmetic that would wrap.
bool Overflows(const Sizes& s) {
    constexpr size_t kSat = ~size_t(0);
    return s.unit == kSat || s.block == kSat || s.work == kSat;
}

const StaticSettings* StaticOf(const SBPInitSpecs& specs) {
    return CProcessor::GetStaticSettings(specs);
}

// The unit instance's arrays, laid out behind its fixed fields.
void LayUnit(UnitInstanceData* inst, uint64_t mappers, uint64_t bars) {
    uint8_t* p = Align32(reinterpret_cast<uint8_t*>(inst + 1));
    inst->ppBars = reinterpret_cast<BarData**>(p);
    p += Align32(8 * size_t(mappers));
    inst->pDerived = reinterpret_cast<MapperDerived*>(p);
    p += Align32(sizeof(MapperDerived) * size_t(mappers));
    for (size_t k = 0; k < mappers; ++k) {
        inst->ppBars[k] = reinterpret_cast<BarData*>(p);
        p += Align32(sizeof(BarData) * size_t(bars));
    }
}

// Rewrites the pointer table on each call but leaves the masks alone, so Process finds what
// BuildMasks stored. Both must pass the same mapper count: a table for 4 mappers takes 32 bytes
// and one for 5 takes 64, which would shift each mask.
float** LayMasks(void* block, uint64_t mappers, size_t frames) {
    uint8_t* p = Align32(static_cast<uint8_t*>(block));
    float** masks = reinterpret_cast<float**>(p);
    p += Align32(8 * size_t(mappers));
    for (size_t k = 0; k < mappers; ++k) {
        masks[k] = reinterpret_cast<float*>(p);
        p += Align32(4 * (frames + 1));
    }
    return masks;
}

struct Work {
    Ipp32fc* complex;
    float* power;
    float** totals;
    float** xs;
    float** ys;
};

// Lays the scratch arrays out afresh for each analysed block and does not clear them. Process
// therefore has to write the totals before it adds to them.
Work LayWork(void* memory, uint64_t mappers, size_t frames) {
    uint8_t* p = Align32(static_cast<uint8_t*>(memory)) + 64;
    const size_t bins = Align32(4 * (frames + 1));
    Work w;
    w.complex = reinterpret_cast<Ipp32fc*>(p);
    p += Align32(16 * frames);
    w.power = reinterpret_cast<float*>(p);
    p += 4 * bins;
    // The three pointer tables come first, then the bin arrays: totals for all mappers, then xs,
    // then ys.
    float*** lists[3] = {&w.totals, &w.xs, &w.ys};
    for (float*** l : lists) {
        *l = reinterpret_cast<float**>(p);
        p += Align32(8 * size_t(mappers));
    }
    for (float*** l : lists) {
        for (size_t k = 0; k < mappers; ++k) {
            (*l)[k] = reinterpret_cast<float*>(p);
            p += bins;
        }
    }
    return w;
}

// Zero for missing settings keeps the mapper loops from running, so they need no null test. The
// cap keeps the index inside arrays laid out for nMaxMappers.
uint64_t MappersInForce(const UserSettings* u, const StaticSettings* s) {
    if (u == nullptr || s == nullptr || u->mappers.pItems == nullptr) {
        return 0;
    }
    return u->mappers.nItems < s->nMaxMappers ? u->mappers.nItems : s->nMaxMappers;
}

// Capped like the mappers, because each mapper's bar array has room for nMaxBars.
uint64_t BarsInForce(const UserSettings* u, const StaticSettings* s) {
    if (u == nullptr || s == nullptr) {
        return 0;
    }
    return u->nBars < s->nMaxBars ? u->nBars : s->nMaxBars;
}

}  // namespace vuvaz_odizor_detail

using namespace vuvaz_odizor_detail;

// ---------------------------------------------------------------------------------------------
// Records

const float UserSettings::DEF_ANGLES[18] = {FromBits(0x3F060A92),
                                            FromBits(0x40B84E88),
                                            0.0f,
                                            0.0f,
                                            FromBits(0x40278D36),
                                            FromBits(0x406A927F),
                                            FromBits(0x3E860A92),
                                            FromBits(0x40C0AF31),
                                            FromBits(0x40490FDB),
                                            FromBits(0x3FC90FDB),
                                            FromBits(0x4096CBE4),
                                            0.0f,
                                            FromBits(0x3F060A92),
                                            0.0f,
                                            FromBits(0x40B84E88),
                                            FromBits(0x40278D36),
                                            0.0f,
                                            FromBits(0x406A927F)};

const MapperDomainConfig MapperDomainConfig::DEFAULT_CONFIG{};

UserSettings::UserSettings() {
    // Channels past the 18 listed defaults start at angle 0.
    for (size_t i = 0; i < 64; ++i)
        afChanAngles[i] = i < 18 ? DEF_ANGLES[i] : 0.0f;
    // At 48000 Hz this is 2400 frames between reports.
    targetNotifInterval.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.05f));
}

// Only mappers takes the cursor; the other members are plain values held in the object itself. A
// new member with storage of its own would need the cursor as well.
UserSettings::UserSettings(const UserSettings& source, uint8_t*& cursor)
    : targetNotifInterval(source.targetNotifInterval),
      mappers(source.mappers, cursor),
      nBars(source.nBars) {
    for (size_t i = 0; i < 64; ++i)
        afChanAngles[i] = source.afChanAngles[i];
}

// Finds the squared magnitude of the biquad at omega (radians per sample) without complex numbers,
// as a polynomial in phi = 4 sin²(omega / 2) for numerator and denominator. Coefficients 1, 1, 0
// at omega = pi give phi = 4 and 2 * 2 - 4 * 1 = 0, the expected null. At omega = 0 only the
// squared sums are left, so Validate refuses a0 + a1 + a2 == 0.
double BiQuadCoef::GetSqrFrequencyGain(double omega) const {
    const double s = std::sin(omega / 2);
    const double phi = 4 * s * s;
    auto part = [phi](double c0, double c1, double c2) {
        const double sum = c0 + c1 + c2;
        double v = sum * sum - phi * (c0 * c1 + 4 * c0 * c2 + c1 * c2);
        if (phi * phi != 0.0) {
            v += phi * phi * c0 * c2;
        }
        return v;
    };
    return part(b0, b1, b2) / part(a0, a1, a2);
}

// Multiplies the squared gains of the chain and takes one root at the end. With no filters the
// gain is 1, and the count is capped so that the loop stays inside the array.
double MapperDomainConfig::GetFrequencyGain(double omega) const {
    if (nFilters == 0) {
        return 1.0;
    }
    double product = 1.0;
    const size_t n = size_t(nFilters < kMaxFilters ? nFilters : kMaxFilters);
    for (size_t i = 0; i < n; ++i)
        product *= filters[i].GetSqrFrequencyGain(omega);
    return std::sqrt(product);
}

// Writes n / 2 + 1 values, from 0 up to half the sample rate, so out must have room for them. For
// n = 1024 that is 513, with bin 512 at omega = pi.
void MapperDomainConfig::GetFrequencyGains(size_t n, float* out) const {
    for (size_t i = 0; i <= n / 2; ++i)
        out[i] = float(GetFrequencyGain(2.0 * 3.14159265358979323846 * double(i) / double(n)));
}

MapperDerived MapperDomainConfig::Preprocess(double rate, uint64_t interval,
                                             uint64_t blockFrames) const {
    MapperDerived d{};
    // Two straight lines turn dB into a level: 0 at fMindB, fRefVal at fRefdB, 1 at fMaxdB. With
    // -60, -20, 0 and fRefVal 0.5, the low line is 0.0125 * l + 0.75, so -40 dB gives 0.25. The
    // high line is 0.025 * l + 1, so -10 dB gives 0.75. Validate keeps the three bounds apart, so
    // neither divisor is zero.
    d.fLowSlope = fRefVal / (fRefdB - fMindB);
    d.fLowOffset = -d.fLowSlope * fMindB;
    d.fHighSlope = (1.0f - fRefVal) / (fMaxdB - fRefdB);
    d.fHighOffset = fRefVal - d.fHighSlope * fRefdB;
    d.fLogHotCold = float(std::log(double(uHotFreq) / double(uColdFreq)));
    // Bars are updated once per interval or once per block, whichever is longer, so smoothing is
    // reckoned over that span.
    const double span = double(interval > blockFrames ? interval : blockFrames);
    // The factor -3 leaves about 5% of a step after fTempSmoothTime. With 0.2 s at 48000 Hz and a
    // span of 2400 there are 4 updates in that time, each with a coefficient of 1 - exp(-0.75),
    // about 0.53.
    d.fSmoothCoef = fTempSmoothTime > 0
                        ? float(1.0 - std::exp(-3.0 / (double(fTempSmoothTime) * rate / span)))
                        : 1.0f;
    d.fPeakFall = float(double(blockFrames) / (double(fPeakSmoothTime) * rate));
    d.fPeakRise = float(double(blockFrames) / (0.08 * rate));
    // Sets up an S-curve from filter gain to mask weight, centred on a gain of 0.5. Dividing by
    // tanh(c) pins the ends whatever the steepness: gain 0 gives fMinVal and gain 1 gives 1. With
    // fMinVal 0.2 the scale times tanh(c) is 0.4 and the bias 0.6, so gains 0, 0.5 and 1 give 0.2,
    // 0.6 and 1.
    const double c = kDiscCoef[discrLvl <= 6 ? discrLvl : 6] / (2 * 3.14159265358979323846);
    d.fMaskScale = float((1.0 - fMinVal) * 0.5 / std::tanh(c));
    d.fMaskGain = float(2 * c);
    d.fMaskOffset = float(-c);
    d.fMaskBias = float((1.0 + fMinVal) * 0.5);
    return d;
}

EErrorHolder MapperDomainConfig::Validate(const SBPPersistentSpecs&) const {
    // Has to come before the loop, which reads the filters up to this count.
    if (nFilters > kMaxFilters) {
        return MemberError("nFilters");  // room for eight filters only
    }
    for (size_t i = 0; i < nFilters; ++i) {
        const BiQuadCoef& f = filters[i];
        const double all[6] = {f.a0, f.a1, f.a2, f.b0, f.b1, f.b2};
        bool finite = true;
        for (double v : all)
            finite = finite && std::isfinite(v);
        if (!finite || f.a0 == 0 || f.b0 == 0 || f.a0 + f.a1 + f.a2 == 0) {
            return Common::NewError("Validate", eResult_InvalidParameter,
                                    "Invalid BiQuad coefficients");
        }
    }
    // A cold limit above zero and below the hot one keeps the logarithm in fLogHotCold finite and
    // positive, and PostProcessBars divides by it.
    if (uColdFreq < 10) {
        return MemberError("uColdFreq");
    }
    if (uColdFreq >= uHotFreq) {
        return Common::NewError("Validate", eResult_OutOfBounds,
                                "uColdFreq and uHotFreq are incompatible");
    }
    if (uHotFreq > 24000) {
        return MemberError("uHotFreq");
    }
    // These float tests are written as a negated condition so that a NaN, which fails each
    // comparison, is refused too.
    if (!(fMindB >= -128.0f)) {
        return MemberError("fMindB");
    }
    if (!(fMindB < fRefdB)) {
        return Common::NewError("Validate", eResult_OutOfBounds,
                                "fMindB and fRefdB are incompatible");
    }
    if (!(fRefdB < fMaxdB)) {
        return Common::NewError("Validate", eResult_OutOfBounds,
                                "fRefdB and fMaxdB are incompatible");
    }
    if (!(fMaxdB <= 32.0f)) {
        return MemberError("fMaxdB");
    }
    if (!(fRefVal > 0.0f && fRefVal < 1.0f)) {
        return MemberError("fRefVal");
    }
    if (!(fTempSmoothTime > 0.0f) || !std::isfinite(fTempSmoothTime)) {
        return MemberError("fTempSmoothTime");
    }
    if (!(fPeakSmoothTime > 0.0f) || !std::isfinite(fPeakSmoothTime)) {
        return MemberError("fPeakSmoothTime");
    }
    if (discrLvl > 6) {
        return MemberError("discrLvl");
    }
    if (!(fMinVal >= 0.0f && fMinVal < 1.0f)) {
        return MemberError("fMinVal");
    }
    return eResult_NoError;
}

EErrorHolder StaticSettings::Validate() const {
    if (nMaxBars <= 3) {
        return MemberError("nMaxBars");
    }
    // Process calls the callback without testing it, so a null has to be stopped here.
    if (notifCallback == nullptr) {
        return MemberError("notifCallback");
    }
    return eResult_NoError;
}

EErrorHolder UserSettings::Validate(const SBPPersistentSpecs& specs) const {
    const StaticSettings* s = StaticOf(specs);
    // Missing static settings give maximums of zero, and then no mapper or bar count can pass.
    const uint64_t maxMappers = s != nullptr ? s->nMaxMappers : 0;
    const uint64_t maxBars = s != nullptr ? s->nMaxBars : 0;
    // Counts are bounded before anything reads or sizes from them.
    if (mappers.nItems == 0 || mappers.nItems > maxMappers || mappers.pItems == nullptr) {
        return MemberError("nMappers");
    }
    if (nBars <= 1 || nBars > maxBars) {
        return MemberError("nBars");
    }
    for (size_t k = 0; k < mappers.nItems; ++k) {
        // Stops at the first bad mapper and returns its error.
        if (EErrorHolder r = mappers.pItems[k].Validate(specs); r != eResult_NoError) {
            return r;
        }
    }
    return eResult_NoError;
}

// ---------------------------------------------------------------------------------------------
// Processor

EErrorHolder CProcessor::ValidateSpecs(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    if (s == nullptr) {
        return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                                "Static settings missing for %s block processor", "VuvazOdizor");
    }
    // The static settings are checked before sizes are worked out from them, and the sizes before
    // an instance is laid out with them.
    if (EErrorHolder r = s->Validate(); r != eResult_NoError) {
        return r;
    }
    if (Overflows(SizesFor(s->nMaxMappers, s->nMaxBars, specs.audioSpecs.nBlockFrames))) {
        // Blames the larger of the two counts, the likelier cause of the overflow.
        return MemberError(s->nMaxMappers > s->nMaxBars ? "nMaxMappers" : "nMaxBars");
    }
    // afCosSin holds kMaxInputs rows, and Process indexes them by input channel.
    if (specs.nInWidth != 2 || specs.nInChans > kMaxInputs) {
        return LayoutError("VuvazOdizor");
    }
    return eResult_NoError;
}

EErrorHolder CProcessor::InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const {
    settings = nullptr;
    nBytes = nBaseBytes = 0;
    UserSettings defaults;
    const StaticSettings* s = GetStaticSettings(specs);
    // Trims the default bar count so that the defaults also pass Validate when the static maximum
    // is lower.
    if (s != nullptr && s->nMaxBars < defaults.nBars) {
        defaults.nBars = s->nMaxBars;
    }
    settings = GatheredCopy::Duplicate(defaults);
    if (settings == nullptr) {
        return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory,
                                "No memory for the user settings");
    }
    // Measured after the trim, and only once the copy exists, so a failed allocation leaves a null
    // pointer and zero sizes.
    nBytes = GatheredCopy::GetNumBytes(defaults);
    nBaseBytes = sizeof(UserSettings);
    return eResult_NoError;
}

// This and the next two sizes depend on the static maximums and the block length, not on the user
// settings, so a settings change needs no new memory.
size_t CProcessor::GetWorkBufferBytes(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    return s == nullptr ? 0
                        : SizesFor(s->nMaxMappers, s->nMaxBars, specs.audioSpecs.nBlockFrames).work;
}

size_t CProcessor::GetUnitInstanceBytes(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    return s == nullptr ? 0
                        : SizesFor(s->nMaxMappers, s->nMaxBars, specs.audioSpecs.nBlockFrames).unit;
}

size_t CProcessor::GetBlockInstanceBytes(const SBPUnitSpecs& specs) const {
    const StaticSettings* s = GetStaticSettings(specs);
    return s == nullptr
               ? 0
               : SizesFor(s->nMaxMappers, s->nMaxBars, specs.audioSpecs.nBlockFrames).block;
}

// Needs nMappers and pDerived in place, so ApplyUserSettings calls it last. Each mask is the
// filter gain at the b + 1 bins of a 2b-point spectrum, passed through the mapper's S-curve.
void CProcessor::BuildMasks(const SBPStateData& state) {
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const StaticSettings* s = GetStaticSettings(state);
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const size_t b = state.audioSpecs.nBlockFrames;
    float** masks = LayMasks(state.pBlockInstance, s->nMaxMappers, b);
    for (size_t k = 0; k < inst->nMappers; ++k) {
        const MapperDomainConfig& c = u->mappers.pItems[k];
        const MapperDerived& d = inst->pDerived[k];
        float* mask = masks[k];
        c.GetFrequencyGains(2 * b, mask);
        double sum = 0;
        for (size_t j = 0; j <= b; ++j) {
            mask[j] = d.fMaskScale * std::tanh(d.fMaskGain * mask[j] + d.fMaskOffset) + d.fMaskBias;
            sum += mask[j];
        }
        // Scales each mask to add up to 1 / (2b), for example 1/1024 with 512 frames, so a wide
        // and a narrow mapper give comparable energy. A mask that adds up to zero stays zero
        // instead of dividing by it.
        const float scale = sum > 0 ? float(1.0 / (sum * double(2 * b))) : 0.0f;
        for (size_t j = 0; j <= b; ++j)
            mask[j] *= scale;
    }
}

// Redoes all that follows from the settings, in a fixed order: the interval before Preprocess, the
// layout before the bars and pDerived, the masks last. It also resets the bars, so peaks and
// smoothed positions start again after a change.
void CProcessor::ApplyUserSettings(const SBPStateData& state) const {
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(state.pUnitInstance);
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const StaticSettings* s = GetStaticSettings(state);
    if (inst == nullptr || s == nullptr || state.pBlockInstance == nullptr) {
        return;
    }
    for (size_t i = 0; i < kMaxInputs; ++i) {
        float angle = 0.0f;
        if (i < state.nInChans && u != nullptr) {
            ChanMask local;
            local.set(i);
            // Angles are stored by system channel, not by input index. If input 2 is the channel
            // of system bit 3, it takes afChanAngles[3].
            const uint64_t system = SysMaskFromLocalMask(local, state, false);
            // An empty mask would make countr_zero return 64, one past the table. Such an input
            // keeps angle 0.
            if (system != 0) {
                angle = u->afChanAngles[std::countr_zero(system)];
            }
        }
        inst->afCosSin[i][0] = std::cos(angle);
        inst->afCosSin[i][1] = std::sin(angle);
    }
    inst->nInterval = u != nullptr ? u->targetNotifInterval.GetNumFrames(state.audioSpecs) : 0;
    // No real interval index has this value, so the first block after a change is analysed at
    // once.
    inst->nLastIndex = ~uint64_t(0);
    inst->nMappers = MappersInForce(u, s);
    LayUnit(inst, s->nMaxMappers, s->nMaxBars);
    for (size_t k = 0; k < s->nMaxMappers; ++k) {
        for (size_t j = 0; j < s->nMaxBars; ++j)
            inst->ppBars[k][j] = BarData{};
    }
    for (size_t k = 0; k < inst->nMappers; ++k) {
        inst->pDerived[k] =
            u->mappers.pItems[k].Preprocess(double(state.audioSpecs.uAudioFrequency),
                                            inst->nInterval, state.audioSpecs.nBlockFrames);
    }
    BuildMasks(state);
}

void CProcessor::Initialize(const SBPStateData& state) const {
    ApplyUserSettings(state);
}

// Turns the sums Process gathered into a level, a position on the frequency scale and a peak.
// fPosition and fPeak carry over from the last update; the three sums do not.
void CProcessor::PostProcessBars(const SBPStateData& state, BarData* bars, size_t nBars,
                                 size_t mapper) {
    const UserSettings* u = SettingsOf<UserSettings>(state);
    const UnitInstanceData* inst = static_cast<const UnitInstanceData*>(state.pUnitInstance);
    const MapperDomainConfig& c = u->mappers.pItems[mapper];
    const MapperDerived& d = inst->pDerived[mapper];
    // The distance between bins in Hz: 48000 / 1024 = 46.875 for 512 frames.
    const float width =
        float(state.audioSpecs.uAudioFrequency) / float(2 * state.audioSpecs.nBlockFrames);
    for (size_t q = 0; q < nBars; ++q) {
        BarData& bar = bars[q];
        // An empty bar has level 0 and drifts towards the middle of the frequency scale.
        float level = 0.0f, position = 0.5f;
        if (bar.fEnergy != 0.0f) {
            const float l = 10.0f * std::log10(bar.fEnergy);
            level =
                l < c.fRefdB ? d.fLowSlope * l + d.fLowOffset : d.fHighSlope * l + d.fHighOffset;
            level = std::fmin(std::fmax(level, 0.0f), 1.0f);
            // The amplitude-weighted mean bin, in Hz. Amplitude 1 at bin 10 and 3 at bin 20 give
            // 70 / 4 = 17.5, about 820 Hz at that spacing. EPSILON keeps the divisor above zero.
            const float f = bar.fBinWeightedAmp * width / (bar.fAmp + SignalPrimitives::EPSILON);
            // Places the frequency on a logarithmic scale from cold (0) to hot (1): with limits of
            // 100 and 10000 Hz, 1000 Hz gives 0.5. Energy in bin 0 alone gives log(0), minus
            // infinity, which the clamp below turns into 0.
            position = std::log(f / float(c.uColdFreq)) / d.fLogHotCold;
            position = std::isnan(position) ? 0.0f : std::fmin(std::fmax(position, 0.0f), 1.0f);
        }
        bar.fLevel = level;
        bar.fPosition = position * d.fSmoothCoef + bar.fPosition * (1.0f - d.fSmoothCoef);
        // The peak moves in limited steps: down by fPeakFall but not below 0, or up by fPeakRise
        // but not past the level.
        if (bar.fPeak > level) {
            bar.fPeak = std::fmax(bar.fPeak - d.fPeakFall, 0.0f);
        } else {
            bar.fPeak = std::fmin(level, bar.fPeak + d.fPeakRise);
        }
    }
}

void CProcessor::Process(const SBPCallData& call) const {
    // Comes first, so that the interval, angles and masks used below all belong to the new
    // settings.
    if (TakeChanged(call)) {
        ApplyUserSettings(call);
    }
    UnitInstanceData* inst = static_cast<UnitInstanceData*>(call.pUnitInstance);
    const UserSettings* u = SettingsOf<UserSettings>(call);
    const StaticSettings* s = GetStaticSettings(call);
    if (inst == nullptr || u == nullptr || s == nullptr || call.pBlockInstance == nullptr) {
        return;
    }
    const size_t b = call.audioSpecs.nBlockFrames;
    // Lets one block through per interval. With 512 frames and an interval of 2400, frames 0 to
    // 2048 share index 0, and the block at 2560 is the first with index 1. The test also keeps the
    // divisor above zero, since nInterval is larger than b.
    if (b < inst->nInterval && call.pStreamCounters != nullptr) {
        const uint64_t n = (call.pStreamCounters->nFrames - call.pStreamCounters->nFramesAtChange) /
                           inst->nInterval;
        if (n == inst->nLastIndex) {
            return;
        }
        inst->nLastIndex = n;
    }
    const Work w = LayWork(call.pWorkBuffer->GetPtr(), s->nMaxMappers, b);
    float** masks = LayMasks(call.pBlockInstance, s->nMaxMappers, b);
    const size_t mappers = size_t(inst->nMappers);
    const size_t nBars = size_t(BarsInForce(u, s));
    const int bins = int(b + 1);
    bool any = false;
    for (size_t i = 0; i < call.nInChans; ++i) {
        if (call.in.pNullChanMask->test(i)) {
            continue;
        }
        // Unpacks the real spectrum from its packed form into 2b complex bins; only the first b +
        // 1 are needed for the power.
        ippsConjPerm_32fc(call.in.apChans[i], w.complex, int(2 * b));
        ippsPowerSpectr_32fc(w.complex, w.power, bins);
        const float cs = inst->afCosSin[i][0], sn = inst->afCosSin[i][1];
        for (size_t k = 0; k < mappers; ++k) {
            float* t = w.totals[k];
            float* x = w.xs[k];
            float* y = w.ys[k];
            for (size_t j = 0; j <= b; ++j) {
                const float weighted = w.power[j] * masks[k][j];
                // The first input that is not null-marked overwrites what is left in the work
                // buffer and later ones add to it, which saves a clearing pass. EPSILON keeps t
                // above zero for the division further down.
                if (!any) {
                    t[j] = weighted + SignalPrimitives::EPSILON;
                    x[j] = weighted * cs;
                    y[j] = weighted * sn;
                } else {
                    t[j] += weighted;
                    x[j] += weighted * cs;
                    y[j] += weighted * sn;
                }
            }
        }
        any = true;
    }
    for (size_t k = 0; k < mappers; ++k) {
        BarData* bars = inst->ppBars[k];
        // Clears just the sums, as the peak and smoothed position have to last from one update to
        // the next.
        for (size_t q = 0; q < nBars; ++q)
            bars[q].fEnergy = bars[q].fBinWeightedAmp = bars[q].fAmp = 0.0f;
        // Every input silent (or null-marked): the bars are empty, not stale.
        for (size_t j = 0; any && j <= b; ++j) {
            const float t = w.totals[k][j];
            // The vector's length r shows how far the inputs agree: about 1 for a single speaker,
            // 0 for two equal ones facing each other. Equal power at 0 and 90 degrees, 1 each,
            // gives t = 2, x = y = 0.5, an angle of 45 degrees and r of about 0.71.
            const float x = w.xs[k][j] / t, y = w.ys[k][j] / t;
            const float a = std::atan2(y, x);
            const float r = std::sqrt(x * x + y * y);
            // Maps the angle from -pi..pi to a part of a turn from 0 up to 1.
            float turn = (a + kTwoPi) / kTwoPi;
            turn -= std::floor(turn);
            // Rounding centres bar 0 on angle 0, and the modulo brings the top half-sector back to
            // it. With 8 bars, an angle of -0.1 is 0.984 of a turn, or 7.87, which rounds to 8 and
            // wraps to 0.
            const size_t q = size_t(std::lround(turn * float(nBars))) % nBars;
            // Counts only the directed part of the bin's power, so sound spread evenly around the
            // circle adds little to any bar.
            const float e = r * t;
            const float sq = std::sqrt(e);
            bars[q].fEnergy += e;
            bars[q].fBinWeightedAmp += float(j) * sq;
            bars[q].fAmp += sq;
        }
        // Runs for empty bars as well, so their peaks go on falling in silence.
        PostProcessBars(call, bars, nBars, k);
    }
    // Runs inside Process and passes the live bar arrays, not a copy. The next analysed block
    // overwrites them, so the receiver has to copy what it wants to keep.
    s->notifCallback(call.pHostData, inst->ppBars, mappers, nBars);
}

}  // namespace HalvionQRT2::SBP::VuvazOdizor
