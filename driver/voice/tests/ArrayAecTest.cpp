#include "driver/voice/echo/ArrayAec.h"

#include <gtest/gtest.h>

#include <wdm.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "ArrayScenes.h"
#include "driver/voice/dsp/VoicePool.h"

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = 256;

struct Deleter {
    void operator()(CVoiceModule* p) const { VoicePoolDelete(p); }
};
using AecPtr = std::unique_ptr<CArrayAec, Deleter>;

AecPtr Make(CVoiceToolbox& tools, int broadside, int type = 0, float spacing = 30.0f) {
    return AecPtr(VoicePoolNew<CArrayAec>(HX_TAG("test"), tools, broadside, type, kRate, 32.0f,
                                          16.0f, 32.0f, spacing, 0, 32768.0f));
}

// The far end played into a headset whose two microphones hear it through slightly different
// rooms, over a -65 dB floor.
class ArrayAecTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Far = echotest::To16k(echotest::FarEndSpeech48k(10.0));
        ASSERT_FALSE(m_Far.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder << " (alsa-utils)";
        m_Activity = echotest::FrameActivity(m_Far, kRate, 30.0);
    }
    void MakeMics(double delayMs) {
        const double floor = 32768.0 * std::pow(10.0, -65.0 / 20.0);
        m_Mic1 = echotest::Add(echotest::Convolve(m_Far, echotest::RoomResponse(delayMs, kRate)),
                               echotest::StationaryNoise(m_Far.size(), floor, 11u));
        m_Mic2 = echotest::Add(
            echotest::Convolve(m_Far, echotest::RoomResponse(delayMs + 0.1, kRate, 0.4f)),
            echotest::StationaryNoise(m_Far.size(), floor, 12u));
    }
    std::vector<float> Run(CVoiceModule& m, size_t from = 0, size_t to = 0) {
        to = to ? to : m_Far.size();
        std::vector<float> out(to - from);
        for (size_t i = from; i < to; i += 160) {
            const int n = int(std::min<size_t>(160, to - i));
            m.Process(n, &out[i - from], &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
        }
        return out;
    }
    double Erle(const std::vector<float>& out, size_t from, size_t lag) const {
        return echotest::Db(echotest::PowerWhere(m_Mic1, m_Activity, true, from) /
                            echotest::PowerWhere(out, m_Activity, true, from + lag, lag));
    }

    CVoiceToolbox m_Tools;
    std::vector<float> m_Far, m_Mic1, m_Mic2;
    echotest::Activity m_Activity;
};

// Both cancellers learn their microphone's echo path, the beamformer combines them and the
// post-filter takes per bin the smaller of its two gains: after 5 s the echo comes out at least
// 45 dB down with either beamformer (54 to 69 dB here), and at least 30 dB down without the
// post-filter (39 dB).
TEST_F(ArrayAecTest, RunsBothCancellersAndThePostFilter) {
    MakeMics(4.0);
    for (int broadside : {0, 1}) {
        double erle[2] = {};
        for (int post : {0, 1}) {
            if (broadside && !post) {
                continue;  // one beamformer shows what the post-filter adds
            }
            AecPtr aec = Make(m_Tools, broadside);
            ASSERT_TRUE(aec && aec->IsReady());
            aec->SetPostFilter(post);
            const std::vector<float> out = Run(*aec, 0, 8 * kRate);
            erle[post] = Erle(out, 5 * kRate, post ? 3 * kBlock : 2 * kBlock);
            for (int c = 0; c < 2; ++c) {
                const CNlmsFilter* f = aec->Canceller(c)->Filter();
                double weight = 0.0;
                for (int j = 0; j < f->GetTapCount(); ++j) {
                    weight += std::fabs(f->Coefficients()[j]);
                }
                EXPECT_GT(weight, 0.1) << "canceller " << c;
            }
            if (post) {
                int fromTracker = 0;
                int fromEstimator = 0;
                for (int i = 0; i < aec->GetBinCount(); ++i) {
                    const float t = aec->TrackerGains()[i];
                    const float e = aec->EstimatorGains()[i];
                    ASSERT_EQ(aec->PostGains()[i], std::min(t, e)) << i;
                    fromTracker += t < e ? 1 : 0;
                    fromEstimator += e < t ? 1 : 0;
                }
                EXPECT_GT(fromTracker + fromEstimator, 0);
            }
        }
        EXPECT_GT(erle[1], 45.0) << broadside;
        if (!broadside) {
            EXPECT_GT(erle[0], 30.0);
            EXPECT_GT(erle[1], erle[0] + 10.0);
        }
    }
    float e[3] = {0.8f, 0.3f, 0.5f}, t[3] = {0.3f, 0.8f, 0.5f}, g[3] = {};
    CArrayAec::CombineGains(e, t, g, 3);
    EXPECT_EQ(g[0], 0.3f);
    EXPECT_EQ(g[1], 0.3f);
    EXPECT_EQ(g[2], 0.5f);
}

// While the search runs the output is the beamformer's own, post-filter on, exactly as a
// beamformer alone makes it; when the search ends the reference goes through the delay line of
// the found delay, both cancellers start over and cancel behind it.
TEST_F(ArrayAecTest, DelaySearchThenTheLineDelaysTheReference) {
    MakeMics(20.0);
    AecPtr aec = Make(m_Tools, 0);
    ASSERT_TRUE(aec && aec->IsReady());
    aec->SetDelaySearch(1);
    std::unique_ptr<CEndFireBeamformer, Deleter> alone(VoicePoolNew<CEndFireBeamformer>(
        HX_TAG("test"), m_Tools, kRate, 8.0f, 32.0f, 16.0f, 0, 30.0f, 32768.0f));
    ASSERT_TRUE(alone && alone->IsReady());
    std::vector<float> out(kBlock), ref(kBlock);
    size_t i = 0;
    for (; aec->GetSearchState() == CTimeDomainAec::kSearching && i + kBlock <= m_Far.size();
         i += kBlock) {
        aec->Process(kBlock, out.data(), &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
        alone->Process(kBlock, ref.data(), &m_Mic1[i], &m_Mic2[i], nullptr);
        ASSERT_EQ(out, ref) << i;
        EXPECT_EQ(aec->Beamformer()->GetPostFilter(), 1);
    }
    ASSERT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone);
    EXPECT_NEAR(aec->GetEchoDelay(), 17.0f, 0.5f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(aec->Canceller(c)->Filter()->Coefficients()[511], 0.0f);  // not run yet
    }
    aec->Process(kBlock, out.data(), &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
    i += kBlock;
    EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kDelayRunning);
    ASSERT_NE(aec->GetDelayLine(), nullptr);
    EXPECT_EQ(aec->GetDelayLine()->GetDelay(), aec->Canceller(0)->GetDelaySamples());
    EXPECT_EQ(aec->Beamformer()->GetPostFilter(), 0);

    // The rest of the signal: the echo is cancelled behind the bulk delay.
    const size_t from = i;
    std::vector<float> rest = Run(*aec, from);
    std::vector<float> shifted(from, 0.0f);
    shifted.insert(shifted.end(), rest.begin(), rest.end());
    EXPECT_GT(Erle(shifted, from + 4 * kRate, 3 * kBlock), 30.0);

    // Setting the flag again reuses the line.
    const CDelayLine* line = aec->GetDelayLine();
    aec->SetDelaySearch(0);
    aec->SetDelaySearch(1);
    aec->Process(kBlock, out.data(), &m_Far[0], &m_Mic1[0], &m_Mic2[0]);
    EXPECT_EQ(aec->GetDelayLine(), line);
    EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kDelayRunning);
}

// An echo later than the search's 32 ms is reported as outside its range, and both cancellers
// work on it behind the first canceller's bulk delay while the search goes on, as the
// time-domain canceller does alone.
TEST_F(ArrayAecTest, AnEchoBeyondTheSearchIsCancelledWhileTheSearchGoesOn) {
    for (double ms : {40.0, 100.0}) {
        MakeMics(ms);
        AecPtr aec = Make(m_Tools, 0);
        ASSERT_TRUE(aec && aec->IsReady());
        aec->SetDelaySearch(1);
        const std::vector<float> out = Run(*aec);
        const double erle = Erle(out, 7 * kRate, 3 * kBlock);
        std::printf(
            "array, delay search on: echo %5.1f ms  ERLE %5.1f dB (from 7 s)  outside "
            "%5.1f ms\n",
            ms, erle, aec->Canceller(0)->GetOutsideDelay());
        EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearching) << ms << " ms";
        EXPECT_NEAR(aec->Canceller(0)->GetOutsideDelay(), ms, 2.0) << ms << " ms";
        EXPECT_GT(erle, 20.0) << ms << " ms";
    }
}

// A delay line that cannot be allocated when the search ends leaves the module at the end of the
// search, cancelling on the undelayed reference with the beamformer's own post-filter off, and
// the line is made on a later block.
TEST_F(ArrayAecTest, FailedDelayLineKeepsTheUndelayedReferenceAndRetries) {
    MakeMics(12.0);
    // Type 2 adapts on any reference, so the blocks in between show the cancellers running.
    AecPtr aec = Make(m_Tools, 1, 2);
    ASSERT_TRUE(aec && aec->IsReady());
    aec->SetDelaySearch(1);
    for (int k = 0; k < CEchoDelayEstimator::kEstimates; ++k) {
        aec->Canceller(0)->DelayEstimator()->AcceptEstimate(10.0f);
    }
    std::vector<float> out(kBlock);
    size_t i = 4 * kRate;
    aec->Process(kBlock, out.data(), &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
    ASSERT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone);
    EXPECT_EQ(aec->Canceller(0)->GetDelaySamples(), 112);

    HxPoolFailTag(HX_TAG("AEC_"));
    for (int b = 0; b < 3; ++b) {
        i += kBlock;
        aec->Process(kBlock, out.data(), &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
    }
    HxPoolFailNone();
    EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kSearchDone);
    EXPECT_EQ(aec->GetDelayLine(), nullptr);
    EXPECT_EQ(aec->GetDelaySearch(), 1);
    EXPECT_EQ(aec->Beamformer()->GetPostFilter(), 0);
    EXPECT_EQ(aec->GetFault(), STATUS_SUCCESS);
    for (int c = 0; c < 2; ++c) {
        double weight = 0.0;
        const CNlmsFilter* f = aec->Canceller(c)->Filter();
        for (int j = 0; j < f->GetTapCount(); ++j) {
            weight += std::fabs(f->Coefficients()[j]);
        }
        EXPECT_GT(weight, 0.0) << c;
    }

    i += kBlock;
    aec->Process(kBlock, out.data(), &m_Far[i], &m_Mic1[i], &m_Mic2[i]);
    EXPECT_EQ(aec->GetSearchState(), CTimeDomainAec::kDelayRunning);
    ASSERT_NE(aec->GetDelayLine(), nullptr);
    EXPECT_EQ(aec->GetDelayLine()->GetDelay(), 112);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(aec->Canceller(c)->Filter()->Coefficients()[511], 0.0f) << "restarted " << c;
    }
}

// A search that ends without a bulk delay (an echo within 5 ms) clears the flag and goes on
// undelayed, without the beamformer's own post-filter; without the flag no line is ever made.
TEST_F(ArrayAecTest, NoDelayLineWithoutABulkDelay) {
    MakeMics(4.0);
    for (int search : {0, 1}) {
        AecPtr aec = Make(m_Tools, 0);
        ASSERT_TRUE(aec && aec->IsReady());
        aec->SetDelaySearch(search);
        const std::vector<float> out = Run(*aec, 0, 5 * kRate);
        EXPECT_EQ(aec->GetDelayLine(), nullptr);
        EXPECT_EQ(aec->GetDelaySearch(), 0);
        EXPECT_EQ(aec->Beamformer()->GetPostFilter(), 0);
        EXPECT_EQ(aec->GetEchoDelay(), 0.0f);
    }
}

TEST_F(ArrayAecTest, SettingsReachTheParts) {
    AecPtr ef = Make(m_Tools, 0, 1);
    ASSERT_TRUE(ef && ef->IsReady());
    EXPECT_FALSE(ef->IsBroadside());
    for (int c = 0; c < 2; ++c) {
        CTimeDomainAec* td = ef->Canceller(c);
        EXPECT_EQ(td->GetType(), 1);
        EXPECT_EQ(td->GetAutoGainActive(), 0);
        EXPECT_EQ(td->GetPostFilter(), 0);
        EXPECT_EQ(td->GetPreFilter(), 0);
    }
    EXPECT_EQ(ef->Beamformer()->GetPostFilter(), 0);
    EXPECT_EQ(ef->Beamformer()->GetPreFilter(), 0);
    EXPECT_EQ(ef->Beamformer()->Filter()->GetTapCount(), 128);  // 8 ms
    ef->SetAecType(3);
    ef->SetAecType(9);  // refused
    EXPECT_EQ(ef->GetType(), 3);
    EXPECT_EQ(ef->Canceller(0)->GetType(), 3);
    EXPECT_EQ(ef->Canceller(1)->GetType(), 3);
    ef->SetSensitivity(1);
    EXPECT_FLOAT_EQ(static_cast<CEndFireBeamformer*>(ef->Beamformer())->GetThreshold(), 4.0f);
    struct EndFireCase {
        int criterion;
        float low, high, mean;
    } ecases[] = {{0, 0.5f, 1.2f, 0.03f}, {2, 1.0f, 2.0f, 0.05f}, {1, 0.8f, 1.5f, 0.04f}};
    for (const EndFireCase& c : ecases) {
        ef->SetCriteria(c.criterion);
        EXPECT_FLOAT_EQ(ef->GainEstimator()->GetLow(), c.low);
        EXPECT_FLOAT_EQ(ef->GainEstimator()->GetHigh(), c.high);
        EXPECT_FLOAT_EQ(ef->GainEstimator()->GetMeanThreshold(), c.mean);
    }

    AecPtr bs = Make(m_Tools, 1);
    ASSERT_TRUE(bs && bs->IsReady());
    auto* beam = static_cast<CBroadsideBeamformer*>(bs->Beamformer());
    EXPECT_EQ(beam->GetPrimaryDelay(), 32);  // 8 ms
    EXPECT_EQ(beam->GetResidualGainSwitch(), 1);
    EXPECT_EQ(bs->GainEstimator()->GetMode(), 0);
    struct BroadsideCase {
        int criterion;
        int mode, residual;
        float low, high;
    } bcases[] = {{2, 1, 1, 1.0f, 2.0f}, {1, 0, 1, 1.0f, 2.0f}, {0, 0, 0, 0.6f, 1.8f}};
    for (const BroadsideCase& c : bcases) {
        bs->SetCriteria(c.criterion);
        EXPECT_EQ(bs->GainEstimator()->GetMode(), c.mode) << c.criterion;
        EXPECT_EQ(beam->GetResidualGainSwitch(), c.residual) << c.criterion;
        EXPECT_FLOAT_EQ(bs->GainEstimator()->GetLow(), c.low) << c.criterion;
        EXPECT_FLOAT_EQ(bs->GainEstimator()->GetHigh(), c.high) << c.criterion;
        EXPECT_EQ(beam->GainEstimator()->GetMode(), c.criterion == 2 ? 1 : 0);
    }
    // The calibration switch reaches the beamformer: with a near-end talker and no echo, the
    // second microphone, 2 dB down, is raised only with it on.
    const arraytest::Scene near = arraytest::MakeScene(8.0, 0.0, 0.0, 0.0);
    m_Mic1 = near.Mic1;
    m_Mic2 = echotest::Scaled(near.Mic2, 0.8);
    m_Far.assign(m_Mic1.size(), 0.0f);
    for (int on : {0, 1}) {
        AecPtr m = Make(m_Tools, 1);
        m->SetMicCalibration(on);
        Run(*m, 0, 8 * kRate);
        auto* b = static_cast<CBroadsideBeamformer*>(m->Beamformer());
        EXPECT_EQ(b->GetCalibrationState(),
                  on ? CMicArrayModule::kScaleSecond : CMicArrayModule::kMeasuring);
    }
}

TEST_F(ArrayAecTest, FailedAllocationsLeaveItNotReady) {
    for (int broadside : {0, 1}) {
        for (ULONG tag : {HX_TAG("AEC_"), HX_TAG("TD_A"), HX_TAG("TDBN"), HX_TAG("CONF"),
                          HX_TAG("BRRC"), HX_TAG("TDMA"), HX_TAG("GCC\0"), HX_TAG("PREP"),
                          broadside ? HX_TAG("TDBS") : HX_TAG("TDEF")}) {
            HxPoolFailTag(tag);
            AecPtr aec = Make(m_Tools, broadside);
            HxPoolFailNone();
            ASSERT_TRUE(aec) << HxTagText(tag);
            EXPECT_FALSE(aec->IsReady()) << HxTagText(tag) << " " << broadside;
        }
    }
}

}  // namespace
