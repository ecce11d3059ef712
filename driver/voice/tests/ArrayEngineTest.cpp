// The two-microphone modes of the voice engine with their real modules.
#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <memory>

#include "ArrayScenes.h"
#include "VoiceTestSupport.h"
#include "driver/voice/echo/ArrayAec.h"
#include "driver/voice/beam/BroadsideBeamformer.h"
#include "driver/voice/beam/EndFireBeamformer.h"
#include "driver/voice/noise/EnvNoiseCanceller.h"
#include "driver/voice/VoiceEngine.h"

namespace {

using voicetest::EnginePtr;

// Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value; a
// failed create therefore gives the caller a null pointer. The settings are in place before Switch
// turns on a mode.
EnginePtr MakeEngine(int arrayType, float spacing, int halfRate) {
    CVoiceEngine* e = nullptr;
    EXPECT_EQ(VoiceEngineCreate(&e, nullptr), STATUS_SUCCESS);
    if (e) {
        e->SetArrayType(arrayType);
        e->SetMicSpacing(spacing);
        e->SetHalfRate(halfRate);
    }
    return EnginePtr(e);
}

// Sets the three flags and then makes an empty call, with no buffers and zero frames, so that the
// engine has passed through its processing entry before a test asks for the mode or a module.
void Switch(CVoiceEngine& e, int ec, int bf, int nc) {
    e.SetEchoCancel(ec);
    e.SetBeamForming(bf);
    e.SetNoiseCancel(nc);
    e.ProcessInPlace(nullptr, nullptr, 0);
}

// Each two-microphone mode makes its module, at the working rate the half-rate switch asks for
// (the array echo canceller always works at 16000 Hz), with the 8000 Hz tables at half rate.
TEST(ArrayEngineTest, ModesMakeTheirModulesAtEitherRate) {
    // Each block below builds its own engine, which goes away at the closing brace, so no setting
    // carries over from one mode to the next.
    for (int half : {0, 1}) {
        const int rate = half ? 8000 : 16000;
        {
            EnginePtr e = MakeEngine(0, 30.0f, half);
            Switch(*e, 0, 1, 0);
            EXPECT_EQ(e->GetMode(), CVoiceEngine::kModeBeamformer);
            auto* bf =
                static_cast<CEndFireBeamformer*>(e->GetModule(EVoiceModuleKind::EndFireBeamformer));
            ASSERT_NE(bf, nullptr) << half;
            EXPECT_EQ(bf->GetWorkingRate(), rate);
            EXPECT_FLOAT_EQ(bf->GetSpacing(), 30.0f);
            EXPECT_EQ(bf->IsFractional(), 1);
            // At about 343 m/s, 30 mm is 1.4 samples at 16000 Hz and 0.7 at 8000 Hz; a whole delay
            // of 1 is expected for both.
            EXPECT_EQ(bf->GetWholeDelay(), 1);
            // Both lengths span 8 ms: 128 / 16000 and 64 / 8000.
            EXPECT_EQ(bf->Filter()->GetTapCount(), half ? 64 : 128);
        }
        {
            EnginePtr e = MakeEngine(1, 70.0f, half);
            // Set before beamforming is switched on, so the value has to reach a module that is
            // made later.
            e->SetArrayCriteria(2);
            Switch(*e, 0, 1, 0);
            auto* bf = static_cast<CBroadsideBeamformer*>(
                e->GetModule(EVoiceModuleKind::BroadsideBeamformer));
            ASSERT_NE(bf, nullptr) << half;
            EXPECT_EQ(bf->GetWorkingRate(), rate);
            // The delay is 1.5 ms and the window 32 ms at either rate, so the sample counts halve
            // with the rate.
            EXPECT_EQ(bf->GetPrimaryDelay(), half ? 12 : 24);
            EXPECT_EQ(bf->GetWindowLength(), half ? 256 : 512);
            EXPECT_EQ(bf->GainEstimator()->GetMode(), 1);  // criterion 2 re-applied
            EXPECT_FLOAT_EQ(bf->GetCoherenceLimit(), 1.4f);
        }
        {
            EnginePtr e = MakeEngine(1, 70.0f, half);
            Switch(*e, 1, 1, 0);
            EXPECT_EQ(e->GetMode(), CVoiceEngine::kModeArrayAec);
            auto* aec = static_cast<CArrayAec*>(e->GetModule(EVoiceModuleKind::ArrayAec));
            ASSERT_NE(aec, nullptr) << half;
            EXPECT_EQ(aec->GetWorkingRate(), 16000);
            EXPECT_TRUE(aec->IsBroadside());
            // Automatic gain is refused in this mode, while the delay search and the canceller
            // type are accepted and must show up in the module.
            EXPECT_EQ(e->SetAutoGain(1), STATUS_UNSUCCESSFUL);
            EXPECT_EQ(e->SetDelaySearch(1), STATUS_SUCCESS);
            EXPECT_EQ(aec->GetDelaySearch(), 1);
            EXPECT_EQ(e->SetAecMode(3), STATUS_SUCCESS);
            // Looks at the second canceller, which shows that the type does not stop at the first.
            EXPECT_EQ(aec->Canceller(1)->GetType(), 3);
        }
        {
            EnginePtr e = MakeEngine(1, 70.0f, half);
            Switch(*e, 1, 1, 1);
            EXPECT_EQ(e->GetMode(), CVoiceEngine::kModeNoiseCanceller);
            auto* nc =
                static_cast<CEnvNoiseCanceller*>(e->GetModule(EVoiceModuleKind::NoiseCanceller));
            ASSERT_NE(nc, nullptr) << half;
            EXPECT_EQ(nc->GetWorkingRate(), rate);
            // This length does not scale with the rate: 128 taps are 16 ms at 8000 Hz, 192 taps
            // are 12 ms at 16000 Hz.
            EXPECT_EQ(nc->NoiseFilter()->GetTapCount(), half ? 128 : 192);
            EXPECT_EQ(nc->TalkerBlocker()->GetCheck(), 1);
            // The last preset position must hold the first table value, as it does when the preset
            // is loaded in reverse order.
            EXPECT_EQ(nc->TalkerBlocker()->Coefficients()[CEnvNoiseCanceller::kPresetTaps - 1],
                      CEnvNoiseCanceller::TalkerPreset(rate)[0]);
        }
    }
}

// The whole path at 48000 Hz, end-fire at full and half rate and broadside at half rate: the second
// output channel carries the beamformed voice with the off-axis noise at least 10 dB lower in the
// talker's pauses than on the first microphone (17 to 20 dB here), and at least 0.6 of the
// talker (whose band above 8 kHz the rate conversion removes).
TEST(ArrayEngineTest, BeamformingModeAt48k) {
    // End-fire has the talker on the microphone axis and the noise from the opposite end.
    // Broadside has the talker reach both microphones at once and the noise come from 20 degrees
    // off the axis, about 9 samples apart at 48000 Hz.
    struct Case {
        int arrayType;
        float spacing;
        double noiseAngle;
        int half;
    } cases[] = {{0, 30.0f, 180.0, 0}, {0, 30.0f, 180.0, 1}, {1, 70.0f, 20.0, 1}};
    for (const Case& c : cases) {
        const double talkerLead =
            c.arrayType == 1 ? 0.0 : arraytest::PlaneWaveDelay(c.spacing, 0.0, 48000);
        const double noiseLead = arraytest::PlaneWaveDelay(c.spacing, c.noiseAngle, 48000);
        // The noise level of -35 dB relative to 32768 is an RMS of about 583.
        const arraytest::Scene s = arraytest::MakeScene(
            6.0, talkerLead, noiseLead, 32768.0 * std::pow(10.0, -35.0 / 20.0), 48000);
        ASSERT_FALSE(s.Mic1.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder;
        // Interleaved stereo, first microphone on even and second on odd indices. The engine
        // overwrites this buffer, so later comparisons use the scene's own signals.
        std::vector<SHORT> frames(2 * s.Mic1.size());
        for (size_t i = 0; i < s.Mic1.size(); ++i) {
            frames[2 * i] = SHORT(std::lround(s.Mic1[i]));
            frames[2 * i + 1] = SHORT(std::lround(s.Mic2[i]));
        }
        EnginePtr e = MakeEngine(c.arrayType, c.spacing, c.half);
        Switch(*e, 0, 1, 0);
        ASSERT_EQ(e->GetModuleStatus(), STATUS_SUCCESS);
        // Blocks of 480 frames are 10 ms; the last one may be shorter.
        for (size_t i = 0; i < s.Mic1.size(); i += 480) {
            const ULONG n = ULONG(std::min<size_t>(480, s.Mic1.size() - i));
            ASSERT_EQ(e->ProcessInPlace(&frames[2 * i], nullptr, n), STATUS_SUCCESS);
        }
        std::vector<float> voice(s.Mic1.size());
        for (size_t i = 0; i < voice.size(); ++i) {
            voice[i] = frames[2 * i + 1];
        }
        // Measures after the first 4 s only, which gives the adaptive parts time to settle. The
        // lag is searched up to 4000 samples, about 83 ms, over one second of signal.
        const size_t from = 4 * 48000;
        const size_t lag = arraytest::BestLag(voice, s.Talker1, from, from + 48000, 4000);
        // Compares pauses only, where the talker adds nothing; the lag moves the pause frames to
        // where they appear in the output.
        const double attenuation = echotest::Db(arraytest::PowerWhere(s, s.Noise1, false, from, 0) /
                                                arraytest::PowerWhere(s, voice, false, from, lag));
        EXPECT_GT(attenuation, 10.0) << c.arrayType << " " << c.half;
        // KeptFraction projects the output on the talker, so leftover noise that is uncorrelated
        // with the talker hardly raises it.
        EXPECT_GT(arraytest::KeptFraction(s, voice, s.Talker1, from, lag), 0.6)
            << c.arrayType << " " << c.half;
    }
}

}  // namespace
