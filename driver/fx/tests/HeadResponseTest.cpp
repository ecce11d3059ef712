// What a listener hears from each headphone virtualiser: one click per channel of a 7.1 stream,
// one after another, through the whole filter. Every source must reach both ears by a direct
// path, be louder in its own ear between 2 and 8 kHz, arrive at the far ear 0.2 to 0.8 ms late
// when it is at the side or behind (about at once for the centre), and fronts must differ in
// spectrum from what plays behind them. Where a virtualiser pans the backs between its side
// sources (Virtualiser::ownBacks), the backs are checked for their ear and their spectrum only.
// The measured figures are printed as a table.
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/tests/SignalMeasure.h"
#include "driver/fx/tests/VirtualiserRender.h"

namespace {

using vrender::kRate;

// Where a source sits.
enum Place { kFront, kSide, kBack, kCentre };

struct Source {
    const char* name;
    ULONG channel;  // in WAV 7.1 order: FL FR FC LFE BL BR SL SR
    int side;       // -1 left, 0 middle, +1 right
    Place place;
    int frontOf;  // for a back or side source: the index of the front source on its side
};

const Source kSources[] = {
    {"FL", 0, -1, kFront, -1}, {"FR", 1, 1, kFront, -1}, {"FC", 2, 0, kCentre, -1},
    {"SL", 6, -1, kSide, 0},   {"SR", 7, 1, kSide, 1},   {"BL", 4, -1, kBack, 0},
    {"BR", 5, 1, kBack, 1},
};
constexpr size_t kCount = sizeof(kSources) / sizeof(kSources[0]);
constexpr size_t kSlot = kRate / 2;
constexpr size_t kClickAt = 2000;

struct Measured {
    double ildDb;                          // 2-8 kHz, left over right
    double itdMs;                          // positive: the left ear leads
    double farLagMs;                       // the far ear's first arrival after the near ear's
    double levelDb;                        // 2-8 kHz energy of both ears, relative to full scale
    double spectrum[2 * measure::kBands];  // the direct sound per band, near then far ear
};

std::vector<SHORT> Clicks() {
    std::vector<SHORT> pcm(kCount * kSlot * 8, 0);
    for (size_t n = 0; n < kCount; ++n) {
        pcm[(n * kSlot + kClickAt) * 8 + kSources[n].channel] = 16384;
    }
    return pcm;
}

Measured Measure(const std::vector<float>& out, size_t n) {
    std::vector<float> l, r;
    measure::Split(out, n * kSlot, (n + 1) * kSlot, &l, &r);
    Measured m = {};
    const double el = measure::BandEnergy(l, 2000.0, 8000.0, kRate);
    const double er = measure::BandEnergy(r, 2000.0, 8000.0, kRate);
    m.ildDb = 10.0 * std::log10((el + 1e-20) / (er + 1e-20));
    m.levelDb = 10.0 * std::log10(el + er + 1e-20);
    const bool leftNear = measure::Peak(l) >= measure::Peak(r);
    const std::vector<float>& nearEar = leftNear ? l : r;
    const std::vector<float>& farEar = leftNear ? r : l;
    const double nearPeak = measure::Peak(nearEar);
    const size_t nearOnset = measure::Onset(nearEar, 0.1 * nearPeak);
    const size_t farOnset = measure::Onset(farEar, 0.03 * nearPeak);
    m.farLagMs = (double(farOnset) - double(nearOnset)) * 1000.0 / kRate;
    m.itdMs = measure::InterauralDelay(l, r, nearOnset, kRate) * 1000.0;
    measure::BandSpectrum(nearEar, nearOnset, kRate, m.spectrum);
    measure::BandSpectrum(farEar, nearOnset, kRate, m.spectrum + measure::kBands);
    return m;
}

class HeadResponseTest : public testing::TestWithParam<size_t> {};

TEST_P(HeadResponseTest, ClicksPerChannelReachTheirOwnEarFirstAndLouder) {
    const vrender::Virtualiser& v = vrender::Virtualisers()[GetParam()];
    SCOPED_TRACE(v.name);
    const std::vector<float> out = vrender::Render(v, Clicks());
    ASSERT_FALSE(HasFailure());
    Measured m[kCount];
    for (size_t n = 0; n < kCount; ++n) {
        m[n] = Measure(out, n);
        std::printf(
            "%-32s %s  2-8 kHz L-R %+6.1f dB  ITD %+5.2f ms  far ear +%5.2f ms  "
            "level %6.1f dB\n",
            v.name, kSources[n].name, m[n].ildDb, m[n].itdMs, m[n].farLagMs, m[n].levelDb);
    }
    for (size_t n = 0; n < kCount; ++n) {
        const Source& s = kSources[n];
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(std::isfinite(m[n].ildDb) && std::isfinite(m[n].itdMs));
        ASSERT_GT(m[n].levelDb, -80.0) << "silent";
        // A direct path to the far ear, not only the room.
        EXPECT_LE(m[n].farLagMs, 1.2);
        if (s.side == 0) {
            EXPECT_LT(std::fabs(m[n].ildDb), 1.0);
            EXPECT_LT(std::fabs(m[n].itdMs), 0.1);
            continue;
        }
        EXPECT_LT(m[n].ildDb * s.side, -1.0) << "not louder in its own ear";
        if (s.place == kSide || (s.place == kBack && v.ownBacks)) {
            // The far ear lags: the left ear leads for a source on the left.
            EXPECT_GE(-s.side * m[n].itdMs, 0.2);
            EXPECT_LE(-s.side * m[n].itdMs, 0.8);
        } else if (s.place == kFront) {
            EXPECT_GT(-s.side * m[n].itdMs, 0.1);
            EXPECT_LT(-s.side * m[n].itdMs, 0.5);
        } else {
            EXPECT_GE(-s.side * m[n].itdMs, 0.0);  // a panned back: never the wrong ear first
        }
        if (s.place == kBack) {
            const double d = measure::SpectrumDistance(m[n].spectrum, m[s.frontOf].spectrum,
                                                       2 * measure::kBands);
            std::printf("%-32s %s  differs from %s by %4.1f dB\n", v.name, s.name,
                        kSources[s.frontOf].name, d);
            EXPECT_GT(d, 2.0) << "sounds like the front";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Virtualisers, HeadResponseTest,
                         testing::Range<size_t>(0, vrender::Virtualisers().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return vrender::TestName(info.param);
                         });

}  // namespace
