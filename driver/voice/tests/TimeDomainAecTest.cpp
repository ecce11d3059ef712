#include "driver/voice/echo/TimeDomainAec.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "EchoTestSignals.h"
#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/VoiceEngine.h"
#include "driver/voice/dsp/VoicePool.h"

namespace time_domain_aec_test {

constexpr int kRate = 16000;
constexpr int kFrame = 256;
// The base's one-frame lag and the post-filter's overlap-add.
constexpr size_t kLatency = 2 * kFrame;
// Echo return loss enhancement every type reaches on the far-end-active frames once the search
// is done and the filter has had 4 s of speech (it measures 43 to 60 dB here).
constexpr double kMinErleDb = 35.0;

struct AecDeleter {
    void operator()(CTimeDomainAec* p) const { VoicePoolDelete(p); }
};
using AecPtr = std::unique_ptr<CTimeDomainAec, AecDeleter>;

AecPtr MakeAec(CVoiceToolbox& tools, int type = 0) {
    return AecPtr(VoicePoolNew<CTimeDomainAec>(HX_TAG("test"), tools, type, kRate, 32.0f, 16.0f,
                                               32.0f, 0, 32768.0f));
}

// Feeds the canceller in 10 ms pieces, which do not line up with its frames.
std::vector<float> RunAec(CTimeDomainAec& aec, const std::vector<float>& ref,
                          const std::vector<float>& mic) {
    const size_t n = std::min(ref.size(), mic.size());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i += 160) {
        aec.Process(int(std::min<size_t>(160, n - i)), &out[i], &ref[i], &mic[i], nullptr);
    }
    return out;
}

class TimeDomainAecTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Far = echotest::To16k(echotest::FarEndSpeech48k(12.0));
        ASSERT_FALSE(m_Far.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder << " (alsa-utils)";
        m_Activity = echotest::FrameActivity(m_Far, kRate, 30.0);
        m_Floor =
            echotest::StationaryNoise(m_Far.size(), 32768.0 * std::pow(10.0, -65.0 / 20.0), 5u);
    }
    // The far end through a room whose main path arrives after delayMs, over a -65 dB floor.
    std::vector<float> Mic(double delayMs) const {
        return echotest::Add(echotest::Convolve(m_Far, echotest::RoomResponse(delayMs, kRate)),
                             m_Floor);
    }
    double Erle(const std::vector<float>& mic, const std::vector<float>& out, size_t from) const {
        return echotest::Db(echotest::PowerWhere(mic, m_Activity, true, from) /
                            echotest::PowerWhere(out, m_Activity, true, from + kLatency, kLatency));
    }

    CVoiceToolbox m_Tools;
    std::vector<float> m_Far;
    std::vector<float> m_Floor;
    echotest::Activity m_Activity;
};

// The search measures the room's delay and takes 3 ms off it for the bulk delay (none at all for
// an echo within 5 ms); then the canceller converges.
TEST_F(TimeDomainAecTest, SearchSetsTheBulkDelayAndTheCancellerConverges) {
    struct Case {
        double roomMs;
        int state;
        float bulkMs;
    } cases[] = {{4.0, CTimeDomainAec::kSearchDone, 0.0f},
                 {12.0, CTimeDomainAec::kDelayRunning, 9.0f},
                 {25.0, CTimeDomainAec::kDelayRunning, 22.0f}};
    for (const Case& c : cases) {
        AecPtr aec = MakeAec(m_Tools);
        ASSERT_TRUE(aec && aec->IsReady());
        aec->SetDelaySearch(1);
        const std::vector<float> mic = Mic(c.roomMs);
        const std::vector<float> out = RunAec(*aec, m_Far, mic);
        EXPECT_EQ(aec->GetSearchState(), c.state) << c.roomMs;
        EXPECT_NEAR(aec->GetEchoDelay(), c.bulkMs, 0.5) << c.roomMs;
        EXPECT_EQ(aec->GetDelaySearch(), c.state == CTimeDomainAec::kDelayRunning ? 1 : 0);
        if (c.state == CTimeDomainAec::kDelayRunning) {
            ASSERT_NE(aec->GetDelayLine(), nullptr);
            EXPECT_EQ(aec->GetDelayLine()->GetDelay(), aec->GetDelaySamples());
        }
        EXPECT_GT(Erle(mic, out, 7 * kRate), kMinErleDb) << c.roomMs;
    }
}

// A stand-alone canceller of every type is ready and cancels: types 2 and 3 run without the
// far-end gate and the emphasis.
TEST_F(TimeDomainAecTest, EveryTypeRunsStandAlone) {
    const std::vector<float> mic = Mic(12.0);
    for (int type : {1, 2, 3}) {
        AecPtr aec = MakeAec(m_Tools, type);
        ASSERT_TRUE(aec && aec->IsReady()) << type;
        EXPECT_EQ(aec->GetType(), type);
        aec->SetDelaySearch(1);
        const std::vector<float> out = RunAec(*aec, m_Far, mic);
        EXPECT_GT(Erle(mic, out, 7 * kRate), kMinErleDb) << type;
    }
    AecPtr aec = MakeAec(m_Tools, 2);
    EXPECT_TRUE(aec->SetType(0));
    EXPECT_FALSE(aec->SetType(4));
    EXPECT_FALSE(aec->SetType(-1));
    EXPECT_EQ(aec->GetType(), 0);
    EXPECT_FLOAT_EQ(aec->Filter()->GetErrorWeight(), 5.0f);
    EXPECT_TRUE(aec->SetType(3));
    EXPECT_FLOAT_EQ(aec->Filter()->GetErrorWeight(), 0.75f);
    EXPECT_FLOAT_EQ(aec->Filter()->GetStep(), 0.7f / 512);

    // The engine's echo-cancellation mode with "MicAECMode" 2 keeps its canceller.
    CVoiceEngine* engine = nullptr;
    ASSERT_EQ(VoiceEngineCreate(&engine, nullptr), STATUS_SUCCESS);
    engine->SetAecMode(2);
    engine->SetEchoCancel(1);
    engine->ProcessInPlace(nullptr, nullptr, 0);
    EXPECT_EQ(engine->GetMode(), CVoiceEngine::kModeTimeDomainAec);
    EXPECT_EQ(engine->GetModuleStatus(), STATUS_SUCCESS);
    auto* td = static_cast<CTimeDomainAec*>(engine->GetModule(EVoiceModuleKind::TimeDomainAec));
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->GetType(), 2);
    engine->Destroy();
}

// Double talk: a near talker over the echo of the far end's speech, from 7 s on (the echo path
// already converged) or from the start (the search and the filter meet the talker from the first
// block), and over the echo of a stationary noise at the speech's power. The talker's component
// in the output keeps at least 0.8 of its amplitude, and its linear-fit SNR from 7 s on holds the
// canceller's figure (11.6 and 11.7 dB over speech, against 8.3 dB in the microphone; 18.9 dB
// over noise, against 6.2): the filter's only double-talk rule, the error power in its step's
// normaliser, slows its adaptation but lets it wander on the talker, the more so over a far end
// that is itself speech.
TEST_F(TimeDomainAecTest, DoubleTalkKeepsTheNearEnd) {
    const size_t start = size_t(7 * kRate);
    const struct Case {
        bool fromStart;
        bool noiseFarEnd;
        double minSnrDb;
    } cases[] = {{false, false, 10.5}, {true, false, 10.5}, {true, true, 16.0}};
    for (const Case& c : cases) {
        std::vector<float> near = echotest::To16k(echotest::NearEndSpeech48k(12.0));
        near.resize(m_Far.size());
        if (!c.fromStart) {
            std::fill(near.begin(), near.begin() + std::ptrdiff_t(start), 0.0f);
        }
        const std::vector<float> far =
            c.noiseFarEnd
                ? echotest::StationaryNoise(
                      m_Far.size(), std::sqrt(echotest::Power(m_Far, 0, m_Far.size())), 6u)
                : m_Far;
        const echotest::Activity farActive = echotest::FrameActivity(far, kRate, 30.0);
        AecPtr aec = MakeAec(m_Tools);
        aec->SetDelaySearch(1);
        const std::vector<float> mic = echotest::Add(
            echotest::Add(echotest::Convolve(far, echotest::RoomResponse(12.0, kRate)), m_Floor),
            near);
        const std::vector<float> out = RunAec(*aec, far, mic);
        EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kDelayRunning) << c.fromStart;

        // The module high-passes its inputs; compare with the near end as it heard it.
        const std::vector<float> heard = echotest::PreFiltered(near);
        const echotest::Activity talk = echotest::FrameActivity(near, kRate, 30.0);
        double cross = 0.0, nearPower = 0.0;
        size_t frames = 0;
        for (size_t f = start / talk.Frame; f < talk.Active.size(); ++f) {
            if (!talk.Active[f] || !farActive.Active[f]) {
                continue;
            }
            ++frames;
            for (size_t i = f * talk.Frame; i < (f + 1) * talk.Frame && i + kLatency < out.size();
                 ++i) {
                cross += double(out[i + kLatency]) * heard[i];
                nearPower += double(heard[i]) * heard[i];
            }
        }
        ASSERT_GT(frames, 50u);  // a second of double talk at least
        const double snr = echotest::LinearFitSnr(heard, out, kLatency, start, out.size());
        const double micSnr =
            echotest::LinearFitSnr(heard, echotest::PreFiltered(mic), 0, start, mic.size());
        std::printf(
            "double talk over %s %s: near talker %5.1f dB SNR (microphone %5.1f dB), kept %.2f\n",
            c.noiseFarEnd ? "noise " : "speech", c.fromStart ? "from the start" : "from 7 s       ",
            snr, micSnr, cross / nearPower);
        const std::string what = std::string(c.noiseFarEnd ? "noise" : "speech") +
                                 (c.fromStart ? " from the start" : " from 7 s");
        EXPECT_GT(cross / nearPower, 0.8) << what;
        EXPECT_GT(snr, c.minSnrDb) << what;
        EXPECT_GT(snr, micSnr + 2.0) << what;
    }
}

TEST_F(TimeDomainAecTest, SearchPassesTheMicrophoneUnchanged) {
    AecPtr aec = MakeAec(m_Tools);
    aec->SetPreFilter(0);
    aec->SetAutoGain(1);
    aec->SetDelaySearch(1);
    const std::vector<float> mic = Mic(12.0);
    std::vector<float> part(mic.begin(), mic.begin() + kRate);
    const std::vector<float> out = RunAec(*aec, m_Far, part);
    EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearching);
    EXPECT_EQ(aec->GetAutoGainActive(), 0);  // the gain control waits for the search
    EXPECT_EQ(aec->GetAutoGainConfigured(), 1);
    for (size_t i = kFrame; i < out.size(); ++i) {
        ASSERT_EQ(out[i], part[i - kFrame]) << i;
    }
    aec->SetDelaySearch(0);  // stopped early: the gain control comes back
    EXPECT_EQ(aec->GetAutoGainActive(), 1);
}

// The median rule, from the estimator's median to the delay line.
TEST_F(TimeDomainAecTest, MedianRuleSetsTheBulkDelay) {
    struct Case {
        float median;
        float bulkMs;
        int samples;
        int searchAfter;
        int stateAfter;  // after one more block
    } cases[] = {{10.0f, 7.0f, 112, 1, CTimeDomainAec::kDelayRunning},
                 {8.0f, 5.0f, 80, 1, CTimeDomainAec::kDelayRunning},
                 {6.5f, 4.5f, 72, 1, CTimeDomainAec::kDelayRunning},
                 {5.0f, 0.0f, 0, 0, CTimeDomainAec::kSearchDone},
                 {1.5f, 0.0f, 0, 0, CTimeDomainAec::kSearchDone}};
    const std::vector<float> block(kFrame, 100.0f);
    for (const Case& c : cases) {
        AecPtr aec = MakeAec(m_Tools);
        aec->SetDelaySearch(1);
        for (int i = 0; i < CEchoDelayEstimator::kEstimates; ++i) {
            aec->DelayEstimator()->AcceptEstimate(c.median);
        }
        std::vector<float> out(kFrame), ref(block), mic(block);
        aec->ProcessBlock(out.data(), ref.data(), mic.data(), nullptr);
        EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone) << c.median;
        EXPECT_FLOAT_EQ(aec->GetEchoDelay(), c.bulkMs) << c.median;
        EXPECT_EQ(aec->GetDelaySamples(), c.samples) << c.median;
        EXPECT_EQ(out, block);
        aec->ProcessBlock(out.data(), ref.data(), mic.data(), nullptr);
        EXPECT_EQ(aec->GetDelaySearch(), c.searchAfter) << c.median;
        EXPECT_EQ(aec->GetSearchState(), c.stateAfter) << c.median;
        EXPECT_EQ(aec->GetDelayLine() != nullptr, c.samples > 0) << c.median;
    }
}

// A delay line that cannot be allocated when the search ends leaves the canceller at the end of
// the search, cancelling on the undelayed reference, and the line is made on a later block.
TEST_F(TimeDomainAecTest, FailedDelayLineKeepsTheUndelayedReferenceAndRetries) {
    for (ULONG tag : {HX_TAG("SAMP"), HX_TAG("TD_A")}) {
        // Type 2 adapts on any reference, so the blocks in between show the filter running.
        AecPtr aec = MakeAec(m_Tools, 2);
        aec->SetAutoGain(1);
        aec->SetDelaySearch(1);
        for (int i = 0; i < CEchoDelayEstimator::kEstimates; ++i) {
            aec->DelayEstimator()->AcceptEstimate(10.0f);
        }
        std::vector<float> out(kFrame);
        std::vector<float> ref(m_Far.begin() + 4 * kRate, m_Far.begin() + 4 * kRate + kFrame);
        std::vector<float> mic(ref);
        aec->ProcessBlock(out.data(), ref.data(), mic.data(), nullptr);
        ASSERT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone);

        HxPoolFailTag(tag);
        for (int b = 0; b < 3; ++b) {
            ref.assign(m_Far.begin() + 4 * kRate + (b + 1) * kFrame,
                       m_Far.begin() + 4 * kRate + (b + 2) * kFrame);
            mic = ref;
            aec->ProcessBlock(out.data(), ref.data(), mic.data(), nullptr);
        }
        HxPoolFailNone();
        EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone);
        EXPECT_EQ(aec->GetDelayLine(), nullptr);
        EXPECT_EQ(aec->GetDelaySearch(), 1);
        EXPECT_EQ(aec->GetAutoGainActive(), 1);
        // It cancelled meanwhile: the filter learnt from the undelayed reference.
        double weight = 0.0;
        for (int j = 0; j < aec->Filter()->GetTapCount(); ++j) {
            weight += std::fabs(aec->Filter()->Coefficients()[j]);
        }
        EXPECT_GT(weight, 0.0);

        ref.assign(kFrame, 50.0f);
        mic = ref;
        aec->ProcessBlock(out.data(), ref.data(), mic.data(), nullptr);
        EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kDelayRunning);
        ASSERT_NE(aec->GetDelayLine(), nullptr);
        EXPECT_EQ(aec->GetDelayLine()->GetDelay(), 112);
        EXPECT_EQ(out, std::vector<float>(kFrame, 50.0f));
        EXPECT_EQ(aec->Filter()->Coefficients()[aec->Filter()->GetTapCount() - 1], 0.0f);
    }
}

TEST_F(TimeDomainAecTest, AllocationFailuresLeaveItNotReady) {
    for (ULONG tag : {HX_TAG("TD_A"), HX_TAG("TDBN"), HX_TAG("CONF"), HX_TAG("ESTD"),
                      HX_TAG("AGC "), HX_TAG("HS_S"), HX_TAG("PREP")}) {
        HxPoolFailTag(tag);
        AecPtr aec = MakeAec(m_Tools);
        HxPoolFailNone();
        ASSERT_TRUE(aec) << HxTagText(tag);
        EXPECT_FALSE(aec->IsReady()) << HxTagText(tag);
    }
}

// Mode 1 of the engine end to end at 48000 Hz: the second channel carries the cancelled voice.
TEST_F(TimeDomainAecTest, EngineEchoCancellationModeAt48k) {
    const std::vector<float> far48 = echotest::FarEndSpeech48k(12.0);
    const std::vector<float> mic48 = echotest::Add(
        echotest::Convolve(far48, echotest::RoomResponse(12.0, 48000)),
        echotest::StationaryNoise(far48.size(), 32768.0 * std::pow(10.0, -65.0 / 20.0), 6u));
    std::vector<SHORT> frames(2 * far48.size()), reference(2 * far48.size());
    for (size_t i = 0; i < far48.size(); ++i) {
        frames[2 * i] = frames[2 * i + 1] = SHORT(std::lround(mic48[i]));
        reference[2 * i] = reference[2 * i + 1] = SHORT(std::lround(far48[i]));
    }
    CVoiceEngine* engine = nullptr;
    ASSERT_EQ(VoiceEngineCreate(&engine, nullptr), STATUS_SUCCESS);
    engine->SetEchoCancel(1);
    engine->ProcessInPlace(nullptr, nullptr, 0);
    ASSERT_EQ(engine->SetDelaySearch(1), STATUS_SUCCESS);
    for (size_t i = 0; i < far48.size(); i += 480) {
        const ULONG n = ULONG(std::min<size_t>(480, far48.size() - i));
        ASSERT_EQ(engine->ProcessInPlace(&frames[2 * i], &reference[2 * i], n), STATUS_SUCCESS);
    }
    EXPECT_NEAR(engine->GetEchoDelay(), 9.0f, 0.5f);
    std::vector<float> voice(far48.size());
    for (size_t i = 0; i < voice.size(); ++i) {
        voice[i] = frames[2 * i + 1];
    }
    const echotest::Activity active = echotest::FrameActivity(far48, 48000, 30.0);
    const size_t lag = 3 * kLatency + 72;  // the module and both rate filters
    const double erle =
        echotest::Db(echotest::PowerWhere(mic48, active, true, 7 * 48000) /
                     echotest::PowerWhere(voice, active, true, 7 * 48000 + lag, lag));
    // 16-bit output: the residual is near the quantisation floor.
    EXPECT_GT(erle, 30.0);
    engine->Destroy();
}

// --- Plain echo paths, as a user's headset meets them: the far end's speech comes back as a
// pure delay of 0 ms to beyond the delay search's range, with the search on and off; and a
// near talker with the far end playing but no echo in the microphone. The figures are printed
// as a table.

std::vector<float> Delayed(const std::vector<float>& x, double ms, float gain) {
    const size_t d = size_t(std::lround(ms * kRate / 1000.0));
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = d; i < x.size(); ++i) {
        y[i] = gain * x[i - d];
    }
    return y;
}

// With the search on, every pure delay from 0 ms to the longest the search takes is found and
// cancelled; a longer one is reported as outside the range and cancelled on its measured path.
TEST_F(TimeDomainAecTest, DelaySearchFindsEveryDelayOfItsRange) {
    struct Case {
        double ms;
        bool inRange;
    } cases[] = {{0.0, true}, {5.0, true}, {15.0, true}, {30.0, true}, {32.0, true}, {40.0, false}};
    for (const Case& c : cases) {
        AecPtr aec = MakeAec(m_Tools);
        ASSERT_TRUE(aec && aec->IsReady());
        aec->SetDelaySearch(1);
        const std::vector<float> mic = echotest::Add(Delayed(m_Far, c.ms, 0.5f), m_Floor);
        const std::vector<float> out = RunAec(*aec, m_Far, mic);
        const double erle = Erle(mic, out, 7 * kRate);
        const double early = Erle(mic, out, 4 * kRate);
        std::printf(
            "delay search on:  echo %4.1f ms  ERLE %5.1f dB (from 7 s), %5.1f dB (from "
            "4 s)  bulk delay %4.1f ms  outside %4.1f ms\n",
            c.ms, erle, early, aec->GetEchoDelay(), aec->GetOutsideDelay());
        EXPECT_GT(erle, 30.0) << c.ms << " ms";
        if (c.inRange) {
            EXPECT_NE(aec->GetSearchState(), CTimeDomainAec::kSearching) << c.ms << " ms";
            EXPECT_EQ(aec->GetOutsideDelay(), 0.0f) << c.ms << " ms";
        } else {
            // Said, and cancelled on, while the search goes on.
            EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearching) << c.ms << " ms";
            EXPECT_NEAR(aec->GetOutsideDelay(), c.ms, 1.0) << c.ms << " ms";
        }
    }
}

// Without the search the filter's 32 ms cover the echo only up to half its length: the tap
// check restarts a filter whose energy lies in its older half.
TEST_F(TimeDomainAecTest, WithoutTheSearchTheFilterCoversHalfItsLength) {
    for (double ms : {0.0, 5.0, 10.0, 14.0, 16.0, 20.0, 30.0}) {
        AecPtr aec = MakeAec(m_Tools);
        const std::vector<float> mic = echotest::Add(Delayed(m_Far, ms, 0.5f), m_Floor);
        const std::vector<float> out = RunAec(*aec, m_Far, mic);
        const double erle = Erle(mic, out, 7 * kRate);
        std::printf("delay search off: echo %4.1f ms  ERLE %5.1f dB\n", ms, erle);
        if (ms < 15.0) {
            EXPECT_GT(erle, 30.0) << ms << " ms";
        }
    }
}

// The far end plays, the microphone hears only the near talker: what comes out is the near
// talker, a linear filter of what the microphone heard, plus what the adaptive filter makes of
// the far end. Its only double-talk rule, the error power in the step's normaliser, slows the
// adaptation but cannot tell a near talker from echo not yet cancelled, so the filter wanders
// (about 0.4 Px / (Px + 5 Pe) of a full step) and adds the far end filtered by its error some
// 13 dB under the talker. Searching, the microphone passes unchanged: there is no echo to find.
TEST_F(TimeDomainAecTest, NearTalkerWithoutEchoIsNotDistorted) {
    std::vector<float> near = echotest::To16k(echotest::NearEndSpeech48k(12.0));
    near.resize(m_Far.size());
    const std::vector<float> mic = echotest::Add(near, m_Floor);
    // The module high-passes its inputs; compare with the near end as it saw it.
    voice_dsp::CIirFilter hp;
    ASSERT_TRUE(hp.Make(kRate, voice_dsp::CIirFilter::kHighPass));
    std::vector<float> seen(mic);
    hp.Filter(seen.data(), int(seen.size()), nullptr);
    const std::vector<float> silent(m_Far.size(), 0.0f);
    for (bool search : {false, true}) {
        double snr[2];
        for (int farPlays = 0; farPlays < 2; ++farPlays) {
            AecPtr aec = MakeAec(m_Tools);
            aec->SetDelaySearch(search ? 1 : 0);
            const std::vector<float> out = RunAec(*aec, farPlays ? m_Far : silent, mic);
            snr[farPlays] = echotest::LinearFitSnr(seen, out, kLatency, 4 * kRate,
                                                   out.size() - 2 * kLatency, 512);
        }
        std::printf(
            "near talker, no echo, search %s: linear-fit SNR %5.1f dB far end silent, "
            "%5.1f dB far end playing\n",
            search ? "on " : "off", snr[0], snr[1]);
        EXPECT_GT(snr[0], 25.0) << (search ? "search on" : "search off");
        EXPECT_GT(snr[1], search ? 25.0 : 10.0) << (search ? "search on" : "search off");
    }
}

}  // namespace time_domain_aec_test
