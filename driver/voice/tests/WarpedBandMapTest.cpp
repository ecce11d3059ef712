#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/noise/WarpedBandMap.h"

namespace {

TEST(WarpedBandMap, BandsAndBinsPerBand) {
    struct Case {
        int rate;
        int frame;
        int bands;
        std::map<int, int> binsPerBandWidth;  // width -> number of bands of that width
    } cases[] = {
        {16000, 512, 129, {{1, 65}, {2, 32}, {4, 32}}},
        {8000, 256, 97, {{1, 65}, {2, 32}}},
    };
    for (const Case& c : cases) {
        CWarpedBandMap map(c.rate, c.frame);
        ASSERT_TRUE(map.IsStarted());
        EXPECT_EQ(map.GetBinCount(), c.frame / 2 + 1);
        ASSERT_EQ(map.GetBandCount(), c.bands);
        // Expanding the band numbers shows which band each bin takes: consecutive, each band
        // covering 1, 2 or 4 bins, the Nyquist bin the last band alone.
        std::vector<float> bands(size_t(c.bands));
        for (int b = 0; b < c.bands; ++b) {
            bands[b] = float(b);
        }
        std::vector<float> bins(size_t(map.GetBinCount()), -1.0f);
        map.Expand(bins.data(), bands.data());
        std::map<int, int> width;
        for (size_t i = 0; i < bins.size(); ++i) {
            ASSERT_GE(bins[i], 0.0f);
            if (i > 0) {
                ASSERT_GE(bins[i], bins[i - 1]);
                ASSERT_LE(bins[i] - bins[i - 1], 1.0f);
            }
            ++width[int(bins[i])];
        }
        std::map<int, int> bandsOfWidth;
        for (const auto& [band, w] : width) {
            ++bandsOfWidth[w];
        }
        EXPECT_EQ(bandsOfWidth, c.binsPerBandWidth) << c.rate;
        EXPECT_EQ(bins.back(), float(c.bands - 1));
    }
}

TEST(WarpedBandMap, BandOfFrequency) {
    CWarpedBandMap map(16000, 512);
    const std::pair<float, int> cases[] = {{0.0f, 0},      {500.0f, 16},   {2000.0f, 64},
                                           {3000.0f, 80},  {4000.0f, 96},  {6000.0f, 112},
                                           {8000.0f, 128}, {9000.0f, 128}, {-100.0f, 0}};
    for (const auto& [f, band] : cases) {
        EXPECT_EQ(map.BandOfFrequency(f), band) << f;
    }
    CWarpedBandMap low(8000, 256);
    EXPECT_EQ(low.BandOfFrequency(4000.0f), 96);
    EXPECT_EQ(low.BandOfFrequency(6000.0f), 96);  // beyond its bands: the last one
}

TEST(WarpedBandMap, ConstantRoundTripKeepsTheKernelSums) {
    for (int rate : {16000, 8000}) {
        CWarpedBandMap map(rate, rate / 1000 * 32);
        std::vector<float> bins(size_t(map.GetBinCount()), 2.0f);
        std::vector<float> bands(size_t(map.GetBandCount()));
        map.Warp(bands.data(), bins.data());
        std::vector<float> back(bins.size());
        map.Expand(back.data(), bands.data());
        const float hz = float(rate) / float(2 * (bins.size() - 1));
        for (size_t i = 0; i < back.size(); ++i) {
            const float f = float(i) * hz;
            // Level 1 (7 taps) up to 4000 Hz and, at 8000 Hz, at its Nyquist bin too.
            const bool levelOne = f < 4000.0f || rate == 8000;
            const float expected = f < 2000.0f ? 2.0f
                                   : levelOne  ? 2.0f * 1.00989f
                                               : 2.0f * 1.0117886f;
            ASSERT_NEAR(back[i], expected, 1e-4) << rate << " bin " << i;
        }
    }
}

TEST(WarpedBandMap, UpperBandsAverageAroundTheirCentre) {
    // One bin lit at 4000 Hz (bin 128 at 16000 Hz): the 15-tap band centred on it takes the
    // kernel's middle tap, the next band (centred four bins on) the tap four out, the last 7-tap
    // band (centred on 126) the tap two out. The lit Nyquist bin is the middle of the last band.
    CWarpedBandMap map(16000, 512);
    std::vector<float> bins(257, 0.0f);
    bins[128] = 1.0f;
    bins[256] = 1.0f;
    std::vector<float> bands(129);
    map.Warp(bands.data(), bins.data());
    EXPECT_FLOAT_EQ(bands[96], 0.12695f);
    EXPECT_FLOAT_EQ(bands[97], 0.061916f);
    EXPECT_FLOAT_EQ(bands[95], 0.12446f);
    EXPECT_FLOAT_EQ(bands[94], 0.0f);
    EXPECT_FLOAT_EQ(bands[128], 0.12695f);
    EXPECT_FLOAT_EQ(bands[127], 0.061916f);  // centred on 252: bin 256 is four out
}

TEST(WarpedBandMap, UnsupportedGeometryOrNoMemoryDoesNotStart) {
    CWarpedBandMap odd(16000, 256);
    EXPECT_FALSE(odd.IsStarted());
    HxPoolFailTag(kVoiceTagBands);
    CWarpedBandMap starved(16000, 512);
    HxPoolFailNone();
    EXPECT_FALSE(starved.IsStarted());
    std::vector<float> bins(257, 1.0f);
    std::vector<float> bands(129, 5.0f);
    starved.Warp(bands.data(), bins.data());
    EXPECT_EQ(bands[0], 5.0f);
}

}  // namespace
