// Static and user settings records of the Mac engine's signal blocks, as settings files and the
// host hand them to a unit. The first byte picks a kind, the second the unit's channel counts,
// the third the static record's length; the static record follows and the rest is the user
// record. The monitors' pointer fields (callbacks, a format list) are pointed at the harness's
// own functions and list; the pointer members of user records (the equaliser's points, the
// direction monitor's mappers, the callbacks) are built by the harness from the record's
// remaining bytes. The test unit validates both records as a unit does and runs a few
// blocks of noise; an accepted record must keep the outputs finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/ClarityBlocks.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/blocks/ParametricEQBlock.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/VirtualBassBlocks.h"
#include "mac/engine/blocks/VuvazOdizor2Block.h"
#include "mac/engine/blocks/VuvazOdizorBlock.h"
#include "mac/engine/blocks/tests/TestUnit.h"

using namespace HalvionQRT2;

namespace {

const int kKinds[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 33,
                      21, 22, 32, 24, 25, 34, 16, 18, 30, 19, 20, 26, 27, 28, 31, 35, 36};

struct Layout {
    size_t inWidth, outWidth;
};

Layout LayoutOf(int kind) {
    if (kind >= 4 && kind <= 15) {
        return (kind - 4) % 2 == 0 ? Layout{1, 2} : Layout{2, 1};
    }
    if (kind == eSBP_FIR)
        return {2, 2};
    if (kind == eSBP_Dynamic3DFIR)
        return {2, 1};
    if (kind == eSBP_UpMix3From2 || kind == eSBP_UpMix8FromAny || kind == eSBP_Clarity ||
        kind == eSBP_AmbientNR || kind == eSBP_ParametricEQ || kind == eSBP_VuvazOdizor ||
        kind == eSBP_VuvazOdizor2)
        return {2, 2};
    return {1, 1};
}

ChanMask FirstN(size_t n) {
    return ChanMask((uint64_t(1) << n) - 1);
}

// Gains beyond this can overflow a sum of products into infinities, which is arithmetic, not a
// fault; such matrices are run but their outputs are not checked.
bool MatrixIsModerate(const std::vector<uint8_t>& user) {
    if (user.size() < 16)
        return true;
    for (size_t at = 16; at + 4 <= user.size(); at += 4) {
        float g;
        std::memcpy(&g, &user[at], 4);
        if (std::fabs(g) > 1e30f)
            return false;
    }
    return true;
}

// Band gains beyond this can overflow the band sums the same way.
bool BandGainsAreModerate(const std::vector<uint8_t>& user) {
    SBP::MBCompressor::UserSettings u;
    if (user.size() < sizeof(u))
        return true;
    std::memcpy(&u, user.data(), sizeof(u));
    for (const auto& c : u.aCompressor)
        if (c.fPreGain > 1e6f || c.fPostGain > 1e6f)
            return false;
    return true;
}

// A normalisation level this far above full scale raises the frames to powers beyond the float
// range.
bool NormIsModerate(const std::vector<uint8_t>& user) {
    SBP::VBBCompressor::VBBSettings v;
    if (user.size() < sizeof(v))
        return true;
    std::memcpy(&v, user.data(), sizeof(v));
    return v.fNormdB <= 60.0f;
}

void HarnessLevels(void*, const float* peaks, const float* means) {
    if (!std::isfinite(peaks[0]) || !std::isfinite(means[0]))
        std::abort();
}
void HarnessLayout(void*, uint64_t) {}
void HarnessCurve(void*, const float* curve, unsigned long n) {
    for (unsigned long k = 0; k < n; ++k)
        if (!(curve[k] >= 0.0f) || !std::isfinite(curve[k]))
            std::abort();
}
void HarnessNoise(void*, const SBP::AmbientNR::NotificationData* d) {
    if (!std::isfinite(d->fNoiseLeveldB))
        std::abort();
}
void HarnessBars(void*, SBP::VuvazOdizor::BarData* const* bars, uint64_t mappers, uint64_t n) {
    for (uint64_t k = 0; k < mappers; ++k)
        for (uint64_t q = 0; q < n; ++q)
            if (!(bars[k][q].fLevel >= 0.0f && bars[k][q].fLevel <= 1.0f))
                std::abort();
}
void HarnessRadar(void*, const SBP::VuvazOdizor2::NotificationData* d) {
    for (uint64_t q = 0; q < d->pRadar->nBars; ++q)
        if (!(d->pRadar->pBars[q].fLevel >= 0.0f && d->pRadar->pBars[q].fLevel <= 1.0f))
            std::abort();
}

// The arrays the harness points user records at; rebuilt for every input.
std::vector<SBP::ParametricEQ::FrequencyGain> g_points;
std::vector<SBP::VuvazOdizor::MapperDomainConfig> g_mappers;

template <typename T>
void Put(std::vector<uint8_t>& record, size_t at, const T& value) {
    std::memcpy(&record[at], &value, sizeof(T));
}

// The user records' pointer members: counts are kept (within a bound), the arrays come from the
// bytes behind the record, the callbacks are the harness's (or none, by the callback's first
// byte). Returns false when the record's values are extreme enough to overflow the arithmetic
// (outputs are then not checked).
bool FixUserPointers(int kind, std::vector<uint8_t>& user) {
    const bool callback = !user.empty() && (user.back() & 1) != 0;
    if (kind == eSBP_ParametricEQ && user.size() >= 56) {
        uint64_t count;
        std::memcpy(&count, &user[8], 8);
        count %= 1100;  // across the 1024 of the default maximum
        const size_t extra = user.size() - 56;
        g_points.assign(size_t(count), {1000.0f, 0.0f});
        const size_t usable = extra - extra % 8;
        for (size_t i = 0; i < count && usable != 0; ++i)
            std::memcpy(&g_points[i], &user[56 + (8 * i) % usable], 8);
        Put(user, 16, count == 0 ? nullptr : g_points.data());
        Put(user, 8, count);
        Put(user, 32, static_cast<const float*>(nullptr));
        const auto cb = callback ? &HarnessCurve : nullptr;
        Put(user, 40, cb);
        return true;
    }
    if (kind == eSBP_AmbientNR && user.size() >= 56) {
        const auto cb = callback ? &HarnessNoise : nullptr;
        Put(user, 40, cb);
        SBP::AmbientNR::UserSettings u;
        std::memcpy(static_cast<void*>(&u), user.data(), sizeof(u));
        return u.fFloor <= 1.0f;
    }
    if (kind == eSBP_VuvazOdizor && user.size() >= 296) {
        uint64_t count;
        std::memcpy(&count, &user[272], 8);
        count %= 6;
        g_mappers.assign(size_t(count), SBP::VuvazOdizor::MapperDomainConfig{});
        const size_t extra = user.size() - 296;
        for (size_t i = 0; i < count && extra > 0; ++i) {
            const size_t n = std::min(extra, sizeof(SBP::VuvazOdizor::MapperDomainConfig));
            std::memcpy(static_cast<void*>(&g_mappers[i]), &user[296], n);
        }
        Put(user, 272, count);
        Put(user, 280, count == 0 ? nullptr : g_mappers.data());
        return true;
    }
    return true;
}
const uint64_t kHarnessFormats[4] = {0x3, 0x3F, 0x63F, ~uint64_t(0)};

// The monitors' pointer fields: the callbacks become the harness's, a format list points at
// the harness's list with at most its length.
void FixMonitorPointers(int kind, std::vector<uint8_t>& st) {
    if ((kind == eSBP_VUMeter || kind == eSBP_ChannelDetector || kind == eSBP_VuvazOdizor ||
         kind == eSBP_VuvazOdizor2) &&
        st.size() >= 16) {
        const void* callback =
            kind == eSBP_VUMeter           ? reinterpret_cast<const void*>(&HarnessLevels)
            : kind == eSBP_ChannelDetector ? reinterpret_cast<const void*>(&HarnessLayout)
            : kind == eSBP_VuvazOdizor     ? reinterpret_cast<const void*>(&HarnessBars)
                                           : reinterpret_cast<const void*>(&HarnessRadar);
        std::memcpy(&st[8], &callback, sizeof(callback));
    }
    if (kind == eSBP_ChannelDetector && st.size() >= 56) {
        uint64_t count;
        std::memcpy(&count, &st[48], 8);
        count %= 5;
        const uint64_t* list = kHarnessFormats;
        std::memcpy(&st[40], &list, sizeof(list));
        std::memcpy(&st[48], &count, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    const uint8_t pick = data[0];
    const int kind = kKinds[pick % (sizeof(kKinds) / sizeof(kKinds[0]))];
    const bool monitor = kind == eSBP_VUMeter || kind == eSBP_ChannelDetector ||
                         kind == eSBP_VuvazOdizor || kind == eSBP_VuvazOdizor2;
    size_t ins = 1 + (data[1] & 3), outs = monitor ? 0 : 1 + ((data[1] >> 2) & 3);
    if (kind == eSBP_UpMix3From2) {
        ins = 2;
        outs = 3;
    } else if (kind == eSBP_UpMix8FromAny) {
        ins = data[1] % 3 == 0 ? 2 : data[1] % 3 == 1 ? 6 : 8;
        outs = 8;
    } else if (kind == eSBP_AmbientNR) {
        ins = outs = 1;
    } else if (kind == eSBP_Clarity || kind == eSBP_ParametricEQ || kind == eSBP_ClickSuppressor) {
        outs = ins;
    }
    // Monitors also see channels beyond the known speaker positions.
    const size_t inShift = monitor ? size_t(data[1] >> 4) * 4 : 0;
    size_t staticBytes = data[2];
    data += 3;
    size -= 3;
    if (staticBytes > size)
        staticBytes = size;
    std::vector<uint8_t> st(data, data + staticBytes);
    FixMonitorPointers(kind, st);
    std::vector<uint8_t> user(data + staticBytes, data + size);
    const bool moderate = FixUserPointers(kind, user);

    Test::TestUnitSetup setup;
    setup.kind = ESignalBlockProcessor(kind);
    // The click suppressor's fade needs blocks of at least twice its length.
    setup.audio =
        kind == eSBP_ClickSuppressor ? SBPAudioSpecs{512, 9, 48000} : SBPAudioSpecs{32, 5, 48000};
    setup.inMask = FirstN(ins) << inShift;
    setup.outMask = FirstN(outs);
    const Layout layout = LayoutOf(kind);
    setup.nInWidth = layout.inWidth;
    setup.nOutWidth = layout.outWidth;
    setup.pStaticSettings = st.empty() ? nullptr : st.data();
    setup.nStaticBytes = st.size();
    setup.gain = (pick & 0x80) ? 0.5f : 1.0f;
    setup.nMaxBytes = size_t(16) << 20;

    Test::CTestUnit unit;
    if (unit.Create(setup) != eResult_NoError || unit.Start() != eResult_NoError) {
        return 0;
    }
    bool check = true;
    if (!user.empty()) {
        if (unit.SetUserSettings(user.data(), user.size()) == eResult_NoError) {
            check = moderate && (kind != eSBP_GainMatrix || MatrixIsModerate(user)) &&
                    (kind != eSBP_MBCompressor || BandGainsAreModerate(user)) &&
                    (kind != eSBP_VBBCompressor || NormIsModerate(user));
            // An accepted cascade may be unstable (arithmetic, not a fault); its taps, though,
            // must be finite.
            if (kind == eSBP_BiQuad) {
                check = false;
                if (st.size() >= 12 && st[8] == 0) {
                    for (size_t at = 0; at + 4 <= user.size(); at += 4) {
                        float v;
                        std::memcpy(&v, &user[at], 4);
                        if (!std::isfinite(v))
                            std::abort();
                    }
                }
            }
        }
    }
    uint32_t noise = 0x12345678u ^ uint32_t(size);
    const size_t frames = unit.BlockFrames();
    for (int block = 0; block < 4; ++block) {
        for (size_t k = 0; k < unit.Specs().nInChans; ++k) {
            float* in = unit.Input(k);
            for (size_t i = 0; i < frames * unit.Specs().nInWidth; ++i) {
                noise = noise * 1664525u + 1013904223u;
                in[i] = float(int32_t(noise)) * (1.0f / 2147483648.0f);
            }
        }
        unit.Run(block == 3 && unit.Processor()->Bypassable());
        for (size_t o = 0; check && o < unit.Specs().nOutChans; ++o) {
            for (size_t i = 0; i < frames * unit.Specs().nOutWidth; ++i) {
                if (!std::isfinite(unit.Output(o)[i])) {
                    std::abort();
                }
            }
        }
    }
    unit.Flush();
    return 0;
}
