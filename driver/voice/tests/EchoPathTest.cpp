// The time-domain echo canceller over plain echo paths, as a user's headset meets them: the far
// end's speech comes back as a pure delay of 0 ms to beyond the delay search's range, with the
// search on and off; and a near talker with the far end playing but no echo in the microphone
// must come out undistorted. The figures are printed as a table.
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "EchoTestSignals.h"
#include "driver/voice/EchoDelayEstimator.h"
#include "driver/voice/IirFilter.h"
#include "driver/voice/TimeDomainAec.h"
#include "driver/voice/VoicePool.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kLatency = 512;  // the base's one-frame lag and the post-filter's overlap-add

struct AecDeleter {
    void operator()(CTimeDomainAec* p) const { VoicePoolDelete(p); }
};
using AecPtr = std::unique_ptr<CTimeDomainAec, AecDeleter>;

AecPtr MakeAec(CVoiceToolbox& tools) {
    return AecPtr(VoicePoolNew<CTimeDomainAec>(HX_TAG("test"), tools, 0, kRate, 32.0f, 16.0f, 32.0f,
                                               0, 32768.0f));
}

std::vector<float> RunAec(CTimeDomainAec& aec, const std::vector<float>& ref,
                          const std::vector<float>& mic) {
    const size_t n = std::min(ref.size(), mic.size());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i += 160) {
        aec.Process(int(std::min<size_t>(160, n - i)), &out[i], &ref[i], &mic[i], nullptr);
    }
    return out;
}

std::vector<float> Delayed(const std::vector<float>& x, double ms, float gain) {
    const size_t d = size_t(std::lround(ms * kRate / 1000.0));
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = d; i < x.size(); ++i) {
        y[i] = gain * x[i - d];
    }
    return y;
}

// Solves the Toeplitz system R h = p (R symmetric, first row r) by Levinson's recursion.
std::vector<double> SolveToeplitz(const std::vector<double>& r, const std::vector<double>& p) {
    const size_t n = r.size();
    std::vector<double> f(n, 0.0), b(n, 0.0), h(n, 0.0);
    f[0] = b[0] = 1.0 / r[0];
    h[0] = p[0] / r[0];
    for (size_t k = 1; k < n; ++k) {
        double ef = 0.0, eb = 0.0, eh = 0.0;
        for (size_t i = 0; i < k; ++i) {
            ef += r[k - i] * f[i];
            eb += r[i + 1] * b[i];
            eh += r[k - i] * h[i];
        }
        const double d = 1.0 - ef * eb;
        std::vector<double> nf(k + 1), nb(k + 1);
        for (size_t i = 0; i <= k; ++i) {
            const double fi = i < k ? f[i] : 0.0;
            const double bi = i > 0 ? b[i - 1] : 0.0;
            nf[i] = (fi - ef * bi) / d;
            nb[i] = (bi - eb * fi) / d;
        }
        for (size_t i = 0; i <= k; ++i) {
            f[i] = nf[i];
            b[i] = nb[i];
        }
        for (size_t i = 0; i <= k; ++i) {
            h[i] += (p[k] - eh) * b[i];
        }
    }
    return h;
}

// SNR (dB) of `out` against the best 512-tap linear filter of `near` (taps -256..255 around the
// canceller's latency), over [from, to).
double LinearFitSnr(const std::vector<float>& near, const std::vector<float>& out, size_t from,
                    size_t to) {
    constexpr long kTaps = 512;
    constexpr long kLead = 256;
    std::vector<double> r(kTaps, 0.0), p(kTaps, 0.0);
    for (size_t n = from; n < to; ++n) {
        for (long k = 0; k < kTaps; ++k) {
            if (long(n) - k >= 0) {
                r[size_t(k)] += double(near[n]) * near[n - size_t(k)];
            }
        }
    }
    // out[n + latency] ~ sum h[k] near[n + lead - k]
    for (size_t n = from; n < to; ++n) {
        const double o = out[n + kLatency];
        for (long k = 0; k < kTaps; ++k) {
            const long j = long(n) + kLead - k;
            if (j >= 0 && j < long(near.size())) {
                p[size_t(k)] += o * near[size_t(j)];
            }
        }
    }
    r[0] *= 1.0 + 1e-9;
    const std::vector<double> h = SolveToeplitz(r, p);
    double fit = 0.0, rest = 0.0;
    for (size_t n = from; n < to; ++n) {
        double y = 0.0;
        for (long k = 0; k < kTaps; ++k) {
            const long j = long(n) + kLead - k;
            if (j >= 0 && j < long(near.size())) {
                y += h[size_t(k)] * near[size_t(j)];
            }
        }
        const double e = out[n + kLatency] - y;
        fit += y * y;
        rest += e * e;
    }
    return echotest::Db(fit / (rest + 1e-30));
}

class EchoPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Far = echotest::To16k(echotest::FarEndSpeech48k(12.0));
        ASSERT_FALSE(m_Far.empty())
            << "announcements missing in " << echotest::kAnnouncementFolder << " (alsa-utils)";
        m_Activity = echotest::FrameActivity(m_Far, kRate, 30.0);
        m_Floor =
            echotest::StationaryNoise(m_Far.size(), 32768.0 * std::pow(10.0, -65.0 / 20.0), 5u);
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

// With the search on, every pure delay from 0 ms to the longest the search takes is found and
// cancelled; a longer one is reported as outside the range and cancelled on its measured path.
TEST_F(EchoPathTest, DelaySearchFindsEveryDelayOfItsRange) {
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
TEST_F(EchoPathTest, WithoutTheSearchTheFilterCoversHalfItsLength) {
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
TEST_F(EchoPathTest, NearTalkerWithoutEchoIsNotDistorted) {
    std::vector<float> near = echotest::To16k(echotest::NearEndSpeech48k(12.0));
    near.resize(m_Far.size());
    const std::vector<float> mic = echotest::Add(near, m_Floor);
    // The module high-passes its inputs; compare with the near end as it saw it.
    CIirFilter hp;
    ASSERT_TRUE(hp.Make(kRate, CIirFilter::kHighPass));
    std::vector<float> seen(mic);
    hp.Filter(seen.data(), int(seen.size()), nullptr);
    const std::vector<float> silent(m_Far.size(), 0.0f);
    for (bool search : {false, true}) {
        double snr[2];
        for (int farPlays = 0; farPlays < 2; ++farPlays) {
            AecPtr aec = MakeAec(m_Tools);
            aec->SetDelaySearch(search ? 1 : 0);
            const std::vector<float> out = RunAec(*aec, farPlays ? m_Far : silent, mic);
            snr[farPlays] = LinearFitSnr(seen, out, 4 * kRate, out.size() - 2 * kLatency);
        }
        std::printf(
            "near talker, no echo, search %s: linear-fit SNR %5.1f dB far end silent, "
            "%5.1f dB far end playing\n",
            search ? "on " : "off", snr[0], snr[1]);
        EXPECT_GT(snr[0], 25.0) << (search ? "search on" : "search off");
        EXPECT_GT(snr[1], search ? 25.0 : 10.0) << (search ? "search on" : "search off");
    }
}

}  // namespace
