#include "driver/voice/noise/SpectralNoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EchoTestSignals.h"
#include "driver/voice/VoiceEngine.h"
#include "driver/voice/dsp/VoicePool.h"

namespace spectral_noise_reducer_test {

constexpr int kRate = 16000;
// The base's one-frame lag and the overlap-add's one block.
constexpr size_t kLatency = 512;

struct ReducerDeleter {
    void operator()(CSpectralNoiseReducer* p) const { VoicePoolDelete(p); }
};
using ReducerPtr = std::unique_ptr<CSpectralNoiseReducer, ReducerDeleter>;

ReducerPtr MakeReducer(CVoiceToolbox& tools) {
    return ReducerPtr(VoicePoolNew<CSpectralNoiseReducer>(HX_TAG("test"), tools, kRate, 32.0f,
                                                          16.0f, 0, 32768.0f));
}

std::vector<float> RunReducer(CSpectralNoiseReducer& nr, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); i += 160) {
        nr.Process(int(std::min<size_t>(160, in.size() - i)), &out[i], &in[i], nullptr, nullptr);
    }
    return out;
}

// Segmental SNR: speech-active frames against the frames between words, from `from` on.
double SnrDb(const std::vector<float>& x, const echotest::Activity& a, size_t from, size_t lag) {
    const double withSpeech = echotest::PowerWhere(x, a, true, from + lag, lag);
    const double noise = echotest::PowerWhere(x, a, false, from + lag, lag);
    return echotest::Db((withSpeech - noise) / noise);
}

class SpectralNoiseReducerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Speech = echotest::To16k(echotest::FarEndSpeech48k(14.0));
        ASSERT_FALSE(m_Speech.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder << " (alsa-utils)";
        m_Activity = echotest::FrameActivity(m_Speech, kRate, 30.0);
    }
    std::vector<float> Noise(double db, size_t count) const {
        return echotest::StationaryNoise(count, 32768.0 * std::pow(10.0, db / 20.0), 11u);
    }
    CVoiceToolbox m_Tools;
    std::vector<float> m_Speech;
    echotest::Activity m_Activity;
};

// Speech at about -21 dB below full scale in stationary noise: after the 1.5 s the minimum
// statistics need, the segmental SNR rises by the stated amount while the speech frames lose at
// most 2 dB (measured: +8, +15 and +17 dB, 1 dB).
TEST_F(SpectralNoiseReducerTest, ImprovesTheSnrOfSpeechInStationaryNoise) {
    struct Case {
        double noiseDb;
        double minGainDb;
    } cases[] = {{-45.0, 5.0}, {-35.0, 12.0}, {-30.0, 13.0}};
    const size_t from = size_t(3 * kRate);
    for (const Case& c : cases) {
        ReducerPtr nr = MakeReducer(m_Tools);
        ASSERT_TRUE(nr && nr->IsReady());
        const std::vector<float> in = echotest::Add(m_Speech, Noise(c.noiseDb, m_Speech.size()));
        const std::vector<float> out = RunReducer(*nr, in);
        const double before = SnrDb(in, m_Activity, from, 0);
        const double after = SnrDb(out, m_Activity, from, kLatency);
        EXPECT_GT(after - before, c.minGainDb) << c.noiseDb << ": " << before << " -> " << after;
        const double speechChange =
            echotest::Db(echotest::PowerWhere(out, m_Activity, true, from + kLatency, kLatency) /
                         echotest::PowerWhere(in, m_Activity, true, from));
        EXPECT_GT(speechChange, -2.0) << c.noiseDb;
    }
}

// The output lags the input by one frame of the base and one block of the overlap-add.
TEST_F(SpectralNoiseReducerTest, OutputLagsByTwoBlocks) {
    ReducerPtr nr = MakeReducer(m_Tools);
    nr->SetPreFilter(0);
    const std::vector<float> in = echotest::Add(m_Speech, Noise(-60.0, m_Speech.size()));
    const std::vector<float> out = RunReducer(*nr, in);
    size_t best = 0;
    double bestCorr = -1.0;
    for (size_t lag = 0; lag <= 768; ++lag) {
        double c = 0.0;
        for (size_t i = 2 * kRate; i < 3 * size_t(kRate); ++i) {
            c += double(out[i + lag]) * in[i];
        }
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    EXPECT_EQ(best, kLatency);
    // With the frames before the first block at zero, the output starts silent.
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(out[i], 0.0f);
    }
}

TEST_F(SpectralNoiseReducerTest, ConfiguresItsTrackerAndFailsCleanly) {
    ReducerPtr nr = MakeReducer(m_Tools);
    ASSERT_TRUE(nr->IsReady());
    EXPECT_EQ(nr->Tracker()->GetHalfWidth(), 3);
    EXPECT_FLOAT_EQ(nr->Tracker()->GetTimeSmoothing(), 0.875f);
    EXPECT_EQ(nr->GetBlockLength(), 256);
    EXPECT_EQ(nr->GetWindowLength(), 512);
    EXPECT_EQ(nr->GetHalfRate(), 0);
    for (ULONG tag : {HX_TAG("SPXE"), HX_TAG("CONF"), HX_TAG("GAUS"), HX_TAG("PREP")}) {
        HxPoolFailTag(tag);
        ReducerPtr failed = MakeReducer(m_Tools);
        HxPoolFailNone();
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->IsReady()) << HxTagText(tag);
    }
    // The half-rate flag is ignored: the reducer always works at the input rate.
    ReducerPtr full(VoicePoolNew<CSpectralNoiseReducer>(HX_TAG("test"), m_Tools, kRate, 32.0f,
                                                        16.0f, 1, 32768.0f));
    EXPECT_EQ(full->GetWorkingRate(), kRate);
}

// Mode 3 of the engine end to end at 48000 Hz: the second channel carries the cleaned voice.
TEST_F(SpectralNoiseReducerTest, EngineNoiseReductionModeAt48k) {
    const std::vector<float> speech48 = echotest::FarEndSpeech48k(14.0);
    const std::vector<float> in48 = echotest::Add(
        speech48,
        echotest::StationaryNoise(speech48.size(), 32768.0 * std::pow(10.0, -35.0 / 20.0), 12u));
    std::vector<SHORT> frames(2 * in48.size());
    for (size_t i = 0; i < in48.size(); ++i) {
        frames[2 * i] = frames[2 * i + 1] = SHORT(std::lround(in48[i]));
    }
    CVoiceEngine* engine = nullptr;
    ASSERT_EQ(VoiceEngineCreate(&engine, nullptr), STATUS_SUCCESS);
    engine->SetNoiseReduction(1);
    for (size_t i = 0; i < in48.size(); i += 480) {
        const ULONG n = ULONG(std::min<size_t>(480, in48.size() - i));
        ASSERT_EQ(engine->ProcessInPlace(&frames[2 * i], nullptr, n), STATUS_SUCCESS);
    }
    EXPECT_EQ(engine->GetMode(), CVoiceEngine::kModeNoiseReducer);
    EXPECT_EQ(engine->GetModuleStatus(), STATUS_SUCCESS);
    std::vector<float> voice(in48.size());
    for (size_t i = 0; i < voice.size(); ++i) {
        voice[i] = frames[2 * i + 1];
    }
    const echotest::Activity a = echotest::FrameActivity(speech48, 48000, 30.0);
    const size_t from = 3 * 48000;
    EXPECT_GT(SnrDb(voice, a, from, 3 * kLatency + 72) - SnrDb(in48, a, from, 0), 12.0);
    engine->Destroy();
}

}  // namespace spectral_noise_reducer_test
