#include "driver/voice/dsp/PresetNlmsFilter.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <memory>
#include <vector>

#include "EchoTestSignals.h"
#include "driver/voice/dsp/VoicePool.h"

namespace preset_nlms_filter_test {

struct Deleter {
    void operator()(CPresetNlmsFilter* p) const { VoicePoolDelete(p); }
};
using FilterPtr = std::unique_ptr<CPresetNlmsFilter, Deleter>;

FilterPtr Make(int rate = 16000, float ms = 1.5f) {
    return FilterPtr(VoicePoolNew<CPresetNlmsFilter>(HX_TAG("test"), rate, ms, 16.0f, 32768.0f));
}

std::vector<float> Ramp(int n) {
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        t[size_t(i)] = 0.01f * float((i * 7) % 11) - 0.02f;
    }
    return t;
}

TEST(PresetNlmsFilterTest, GeometryAndPreset) {
    FilterPtr f = Make();
    ASSERT_TRUE(f && f->IsStarted());
    EXPECT_EQ(f->GetTapCount(), 24);
    EXPECT_EQ(f->GetBlockLength(), 256);
    EXPECT_EQ(f->GetDelay(), 6);
    EXPECT_EQ(f->GetCheckPeriod(), 16000);
    FilterPtr f1 = Make(16000, 12.0f);
    EXPECT_EQ(f1->GetTapCount(), 192);
    EXPECT_EQ(f1->GetDelay(), 48);
    FilterPtr h1 = Make(8000, 16.0f);
    EXPECT_EQ(h1->GetTapCount(), 128);
    EXPECT_EQ(h1->GetDelay(), 32);
    EXPECT_EQ(h1->GetBlockLength(), 128);

    const std::vector<float> table = Ramp(24);
    EXPECT_FALSE(f->LoadPreset(table.data(), 23));
    ASSERT_TRUE(f->LoadPreset(table.data(), 24));
    // Lag 0 first in the table, the newest sample last in the taps.
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(f->Coefficients()[i], table[size_t(23 - i)]) << i;
    }
    EXPECT_NEAR(f->Correlation(), 1.0f, 1e-5f);
    EXPECT_FALSE(f->CheckTaps(1));

    f->SetStep(0.5f, 16.0f, 0);
    EXPECT_FLOAT_EQ(f->GetPresetStep(), 0.01f);
    EXPECT_EQ(f->GetUpdateInterval(), 1);
}

// The check reloads the preset when the taps no longer correlate with it or a tap of the ten
// newest lags exceeds 0.2 (a larger tap at an older lag is no reason); other modes check nothing.
TEST(PresetNlmsFilterTest, CheckReloadsDriftedTaps) {
    std::vector<float> lag9 = Ramp(24);
    lag9[9] = 0.15f;
    std::vector<float> lag12 = Ramp(24);
    lag12[12] = 0.5f;
    struct Case {
        const char* what;
        const std::vector<float>* table;
        float scale;  // the taps as a multiple of the preset
        float correlation;
        bool reload;
    } cases[] = {{"negated", &lag9, -1.0f, -1.0f, true},
                 {"doubled: lag 9 at 0.3", &lag9, 2.0f, 1.0f, true},
                 {"the preset itself", &lag9, 1.0f, 1.0f, false},
                 {"lag 12 at 0.5", &lag12, 1.0f, 1.0f, false}};
    for (const Case& c : cases) {
        FilterPtr f = Make();
        ASSERT_TRUE(f->LoadPreset(c.table->data(), 24));
        float* taps = f->MutableCoefficients();
        for (int i = 0; i < 24; ++i) {
            taps[i] *= c.scale;
        }
        EXPECT_NEAR(f->Correlation(), c.correlation, 1e-5f) << c.what;
        EXPECT_FALSE(f->CheckTaps(0)) << c.what;
        EXPECT_EQ(f->CheckTaps(1), c.reload) << c.what;
        for (int i = 0; i < 24; ++i) {
            ASSERT_FLOAT_EQ(f->Coefficients()[i], f->Preset()[i] * (c.reload ? 1.0f : c.scale))
                << c.what;
        }
    }
}

// Adaptation follows the per-sample step gains and the update interval; a sample that does not
// adapt keeps the a-priori error. Once a second the periodic check runs.
TEST(PresetNlmsFilterTest, StepGainsIntervalAndPeriodicCheck) {
    const std::vector<float> x = echotest::StationaryNoise(256, 3000.0, 2u);
    std::vector<float> d(x);
    for (float& v : d) {
        v *= 0.5f;
    }
    std::vector<float> e(256), y(256);
    for (int interval : {1, 2}) {
        FilterPtr f = Make();
        f->SetStep(0.01f, 1.0f, interval);
        float* g = f->StepGains();
        for (int i = 0; i < 256; ++i) {
            g[i] = i < 128 ? 0.0f : 1.0f;
        }
        ASSERT_EQ(f->Filter(x.data(), d.data(), e.data(), y.data(), 256), 256);
        for (int i = 0; i < 128; ++i) {
            ASSERT_EQ(y[size_t(i)], 0.0f) << i;  // zero taps, no adaptation yet
            ASSERT_EQ(e[size_t(i)], d[size_t(i)]) << i;
        }
        int adapted = 0;
        for (int i = 128; i < 256; ++i) {
            adapted += y[size_t(i)] != 0.0f ? 1 : 0;
            if (interval == 2 && i % 2 == 1 && i > 128) {
                // An odd sample filters with the taps of the even one before it: a priori.
                ASSERT_EQ(e[size_t(i)], d[size_t(i)] - y[size_t(i)]) << i;
            }
        }
        EXPECT_GT(adapted, 100) << interval;
    }

    // The periodic check: taps drifted by hand are reloaded after exactly one second of samples.
    const std::vector<float> table = Ramp(24);
    FilterPtr f = Make();
    ASSERT_TRUE(f->LoadPreset(table.data(), 24));
    f->SetCheck(1);
    f->SetCheckMode(1);
    f->MutableCoefficients()[23] = 0.5f;
    for (int i = 0; i < 256; ++i) {
        f->StepGains()[i] = 0.0f;
    }
    const std::vector<float> zero(256, 0.0f);
    for (int b = 0; b < 62; ++b) {  // 15872 samples
        f->Filter(zero.data(), zero.data(), e.data(), y.data(), 256);
    }
    EXPECT_EQ(f->GetReloads(), 0);
    f->Filter(zero.data(), zero.data(), e.data(), y.data(), 256);
    EXPECT_EQ(f->GetReloads(), 1);
    EXPECT_EQ(f->Coefficients()[23], table[0]);
}

TEST(PresetNlmsFilterTest, DelayAndFailedAllocation) {
    FilterPtr f = Make(16000, 12.0f);  // 48 samples
    std::vector<float> a(256), b(256), out(256);
    for (int i = 0; i < 256; ++i) {
        a[size_t(i)] = float(i + 1);
        b[size_t(i)] = float(1000 + i);
    }
    f->Delay(a.data(), out.data(), 256);
    EXPECT_EQ(out[47], 0.0f);
    EXPECT_EQ(out[48], 1.0f);
    f->Delay(b.data(), out.data(), 256);
    EXPECT_EQ(out[0], 209.0f);
    EXPECT_EQ(out[47], 256.0f);
    EXPECT_EQ(out[48], 1000.0f);

    for (ULONG skip : {0u, 1u, 2u}) {
        HxPoolFailTag(HX_TAG("TDBN"), skip, 1);
        FilterPtr g = Make();
        HxPoolFailNone();
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->IsStarted()) << skip;
        EXPECT_FALSE(g->LoadPreset(Ramp(24).data(), 24));
    }
}

}  // namespace preset_nlms_filter_test
