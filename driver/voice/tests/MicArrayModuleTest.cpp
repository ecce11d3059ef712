#include "driver/voice/beam/MicArrayModule.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "EchoTestSignals.h"
#include "driver/voice/dsp/VoicePool.h"

namespace mic_array_module_test {

constexpr int kRate = 16000;
constexpr int kBlock = 256;

struct Deleter {
    void operator()(CMicArrayModule* p) const { VoicePoolDelete(p); }
};
using ArrayPtr = std::unique_ptr<CMicArrayModule, Deleter>;

ArrayPtr Make(CVoiceToolbox& tools, int halfRate = 0) {
    return ArrayPtr(VoicePoolNew<CMicArrayModule>(HX_TAG("test"), tools, kRate, 6.0f, 32.0f, 16.0f,
                                                  halfRate, 32768.0f));
}

// Feeds `seconds` of the same noise to both microphones, the second scaled by gainDb, a block at
// a time through CalibrateMics; returns the energies of the two blocks as they came out of the
// last call.
void Feed(CMicArrayModule& a, double seconds, double gainDb, int lowPass, double rms = 3000.0) {
    const size_t n = size_t(seconds * kRate);
    const std::vector<float> x = echotest::StationaryNoise(n, rms, 3u);
    const float g = float(std::pow(10.0, gainDb / 20.0));
    for (size_t i = 0; i + kBlock <= n; i += kBlock) {
        std::vector<float> b1(x.begin() + std::ptrdiff_t(i),
                              x.begin() + std::ptrdiff_t(i + kBlock));
        std::vector<float> b2(b1);
        for (float& v : b2) {
            v *= g;
        }
        a.CalibrateMics(b1.data(), b2.data(), kBlock, lowPass);
    }
}

// Microphones up to about 4 dB apart are evened after three seconds of active signal: the quieter
// one is raised by the measured amplitude ratio from then on. Further apart the measurement
// starts again every three seconds.
TEST(MicArrayModuleTest, CalibrationEvensAMismatchAfterThreeSecondsOfSignal) {
    CVoiceToolbox tools;
    struct Case {
        double secondDb;  // the second microphone against the first
        int lowPass;
        int state;
        float gain;
    } cases[] = {{-3.0, 0, CMicArrayModule::kScaleSecond, 1.4125f},
                 {3.0, 0, CMicArrayModule::kScaleFirst, 1.4125f},
                 {-3.0, 1, CMicArrayModule::kScaleSecond, 1.4125f},
                 {0.0, 0, CMicArrayModule::kScaleSecond, 1.0f},
                 {-6.0, 0, CMicArrayModule::kMeasuring, 1.0f},
                 {6.0, 1, CMicArrayModule::kMeasuring, 1.0f}};
    for (const Case& c : cases) {
        ArrayPtr a = Make(tools);
        ASSERT_TRUE(a && a->IsReady());
        // Just short of three seconds decides nothing.
        Feed(*a, 2.9, c.secondDb, c.lowPass);
        EXPECT_EQ(a->GetCalibrationState(), CMicArrayModule::kMeasuring) << c.secondDb;
        Feed(*a, 0.2, c.secondDb, c.lowPass);
        EXPECT_EQ(a->GetCalibrationState(), c.state) << c.secondDb;
        EXPECT_NEAR(a->GetCalibrationGain(), c.gain, 0.01f) << c.secondDb;
        if (c.state == CMicArrayModule::kMeasuring) {
            EXPECT_LT(a->GetCalibrationSamples(), kRate) << "measures again";
            continue;
        }
        // From then on the two blocks come out with the same energy.
        std::vector<float> b1 = echotest::StationaryNoise(kBlock, 3000.0, 8u);
        std::vector<float> b2(b1);
        for (float& v : b2) {
            v *= float(std::pow(10.0, c.secondDb / 20.0));
        }
        a->CalibrateMics(b1.data(), b2.data(), kBlock, c.lowPass);
        EXPECT_NEAR(echotest::Db(VecEnergy(b1.data(), kBlock) / VecEnergy(b2.data(), kBlock)), 0.0,
                    0.1)
            << c.secondDb;
    }
}

// Blocks whose first measured signal stays below the threshold (-50 dB full scale per sample) do
// not count toward the three seconds; with the low-pass flag that is measured below about 925 Hz,
// so a 3 kHz tone 30 dB above the threshold does not count either (it would without the flag).
// Calibration switched off changes nothing.
TEST(MicArrayModuleTest, OnlyActiveSignalCounts) {
    CVoiceToolbox tools;
    ArrayPtr a = Make(tools);
    ASSERT_TRUE(a && a->IsReady());
    Feed(*a, 5.0, -3.0, 0, 50.0);  // about -56 dB full scale
    EXPECT_EQ(a->GetCalibrationSamples(), 0);
    std::vector<float> tone(kBlock);
    for (int b = 0; b < 4 * kRate / kBlock; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            tone[size_t(i)] =
                float(1000.0 * std::sin(2.0 * M_PI * 3000.0 * (b * kBlock + i) / kRate));
        }
        std::vector<float> t2(tone);
        a->CalibrateMics(tone.data(), t2.data(), kBlock, 1);
    }
    EXPECT_EQ(a->GetCalibrationSamples(), 0);
    std::vector<float> t2(tone);
    a->CalibrateMics(tone.data(), t2.data(), kBlock, 0);
    EXPECT_EQ(a->GetCalibrationSamples(), kBlock);
    EXPECT_EQ(a->GetCalibrationState(), CMicArrayModule::kMeasuring);

    a->SetMicCalibration(0);
    Feed(*a, 4.0, -3.0, 0);
    EXPECT_EQ(a->GetCalibrationSamples(), kBlock);
    a->SetMicCalibration(1);
    Feed(*a, 3.1, -3.0, 0);
    EXPECT_EQ(a->GetCalibrationState(), CMicArrayModule::kScaleSecond);
}

TEST(MicArrayModuleTest, MembersAtBothRatesAndFailedAllocations) {
    CVoiceToolbox tools;
    ArrayPtr full = Make(tools);
    ASSERT_TRUE(full && full->IsReady());
    EXPECT_FLOAT_EQ(full->GetFilterMs(), 6.0f);
    EXPECT_EQ(full->Filter()->GetTapCount(), 96);
    EXPECT_EQ(full->DelayEstimator()->GetFrameLength(), 512);
    EXPECT_EQ(full->GetPostFilter(), 1);
    EXPECT_FLOAT_EQ(full->GetEnergyThreshold(), 32768.0f * 32768.0f * 1.0e-5f);
    for (int i = 0; i < full->GetBlockLength(); ++i) {
        ASSERT_EQ(full->AdaptGains()[i], 1.0f);
    }
    // At half rate the filter is at least 8 ms long and the estimator works on 256 samples.
    ArrayPtr half = Make(tools, 1);
    ASSERT_TRUE(half && half->IsReady());
    EXPECT_EQ(half->GetWorkingRate(), 8000);
    EXPECT_FLOAT_EQ(half->GetFilterMs(), 8.0f);
    EXPECT_EQ(half->Filter()->GetTapCount(), 64);
    EXPECT_EQ(half->DelayEstimator()->GetFrameLength(), 256);
    // Its calibration low-pass is the 8000 Hz one: a 900 Hz tone passes it (the 16000 Hz set
    // would take it 47 dB down at this rate), a 3 kHz tone does not.
    for (double freq : {3000.0, 900.0}) {
        std::vector<float> t1(128);
        for (int b = 0; b < 20; ++b) {
            for (int i = 0; i < 128; ++i) {
                t1[size_t(i)] = float(400.0 * std::sin(2.0 * M_PI * freq * (b * 128 + i) / 8000.0));
            }
            std::vector<float> t2(t1);
            half->CalibrateMics(t1.data(), t2.data(), 128, 1);
        }
        if (freq == 900.0) {
            EXPECT_GE(half->GetCalibrationSamples(), 18 * 128);
        } else {
            EXPECT_EQ(half->GetCalibrationSamples(), 0);
        }
    }

    for (ULONG tag : {HX_TAG("TDMA"), HX_TAG("GCC\0"), HX_TAG("TDBN"), HX_TAG("IIRF")}) {
        HxPoolFailTag(tag);
        ArrayPtr a = Make(tools);
        HxPoolFailNone();
        ASSERT_TRUE(a) << HxTagText(tag);
        EXPECT_FALSE(a->IsReady()) << HxTagText(tag);
    }
}

}  // namespace mic_array_module_test
