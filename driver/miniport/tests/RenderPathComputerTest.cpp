// The render path on the simulated computer: streams of render pin 0 played through the
// audio-engine stand-in, mixed by the effects filter and rendered into the OUT pipe of a
// started headset, in test time.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"

namespace {

using RenderPath = miniport_rig::MiniportComputer;

WAVEFORMATEX Pcm(WORD channels, ULONG rate, WORD bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Channel `channel` of 16-bit interleaved device bytes.
std::vector<int16_t> Channel(const miniport_rig::SPlayResult& r, ULONG channel) {
    std::vector<int16_t> out;
    const ULONG frame = r.Device.nBlockAlign;
    for (size_t i = 0; frame && i + frame <= r.DeviceBytes.size(); i += frame) {
        int16_t v;
        std::memcpy(&v, r.DeviceBytes.data() + i + 2 * channel, 2);
        out.push_back(v);
    }
    return out;
}

// From the first sample with sound on: the sound's extent, its RMS and its frequency (zero
// crossings over the second half).
struct SMeasure {
    size_t Start = 0, Frames = 0;
    double Rms = 0, Frequency = 0;
};
SMeasure Measure(const std::vector<int16_t>& s, ULONG rate) {
    SMeasure m;
    while (m.Start < s.size() && std::abs(s[m.Start]) < 64)
        ++m.Start;
    size_t end = s.size();
    while (end > m.Start && std::abs(s[end - 1]) < 64)
        --end;
    m.Frames = end - m.Start;
    const size_t from = m.Start + m.Frames / 2;
    double sum = 0;
    size_t crossings = 0;
    for (size_t i = from; i < end; ++i) {
        sum += double(s[i]) * s[i];
        if (i > from)
            crossings += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
    }
    const size_t n = end > from ? end - from : 0;
    m.Rms = n ? std::sqrt(sum / double(n)) : 0;
    m.Frequency = n ? crossings / (double(n) / rate) / 2 : 0;
    return m;
}

// A sine that stops after `frames` frames, so that the played length can be measured.
class CShortSine final : public HxAudioSource {
public:
    CShortSine(double frequency, double amplitude, ULONG rate, ULONGLONG frames)
        : m_Sine(frequency, amplitude, rate, 2), m_Left(frames) {}
    void Read(BYTE* data, ULONG bytes) override {
        const ULONGLONG play = m_Left * 4 < bytes ? m_Left * 4 : bytes;
        m_Sine.Read(data, ULONG(play));
        std::memset(data + play, 0, bytes - play);
        m_Left -= play / 4;
    }

private:
    HxSineSource m_Sine;
    ULONGLONG m_Left;
};

constexpr double kFullScale = 32767.0;

TEST_F(RenderPath, ASineAtTheDeviceRateReachesTheHeadsetWholeAndWithoutGaps) {
    ASSERT_NE(rig.Plug("uac1-generic"), 0u);
    // The device runs at its stored or default format: 44.1 kHz, 16-bit stereo.
    const ULONG rate = 44100;
    CShortSine sine(1000, 0.5, rate, rate / 2);  // 500 ms of sound
    const WAVEFORMATEX format = Pcm(2, rate, 16);
    const miniport_rig::SPlayResult r =
        miniport_rig::PlayThroughPinZero(rig, format, {&sine}, 1000);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_EQ(r.Device.nSamplesPerSec, rate);
    ASSERT_EQ(r.Device.wBitsPerSample, 16);
    const SMeasure left = Measure(Channel(r, 0), rate);
    const SMeasure right = Measure(Channel(r, 1), rate);
    EXPECT_NEAR(double(left.Frames), rate / 2.0, rate / 100.0);
    EXPECT_NEAR(left.Rms, 0.5 * kFullScale / std::sqrt(2.0), 0.02 * kFullScale);
    EXPECT_NEAR(right.Rms, left.Rms, 0.01 * kFullScale);
    EXPECT_NEAR(left.Frequency, 1000.0, 10.0);
    EXPECT_EQ(r.Gaps, 0u);
    EXPECT_FALSE(r.PositionAhead);
    ASSERT_EQ(r.Positions.size(), 1u);
    ASSERT_FALSE(r.Positions[0].empty());
    EXPECT_GT(r.Positions[0].back().PlayOffset, 0u);
}

TEST_F(RenderPath, AStreamAtAnotherRateKeepsItsFrequencyAndTwoStreamsMix) {
    ASSERT_NE(rig.Plug("uac1-generic"), 0u);
    {
        // 48 kHz into the 44.1 kHz device: the voice resamples.
        HxSineSource sine(1000, 0.5, 48000, 2);
        const miniport_rig::SPlayResult r =
            miniport_rig::PlayThroughPinZero(rig, Pcm(2, 48000, 16), {&sine}, 600);
        ASSERT_EQ(r.Status, STATUS_SUCCESS);
        const SMeasure m = Measure(Channel(r, 0), r.Device.nSamplesPerSec);
        EXPECT_NEAR(m.Frequency, 1000.0, 10.0);
        EXPECT_NEAR(m.Rms, 0.5 * kFullScale / std::sqrt(2.0), 0.03 * kFullScale);
        EXPECT_FALSE(r.PositionAhead);
    }
    {
        // Two streams of the same sine at a quarter of full scale add up to half.
        HxSineSource a(500, 0.25, 44100, 2), b(500, 0.25, 44100, 2);
        const miniport_rig::SPlayResult r =
            miniport_rig::PlayThroughPinZero(rig, Pcm(2, 44100, 16), {&a, &b}, 600);
        ASSERT_EQ(r.Status, STATUS_SUCCESS);
        const SMeasure m = Measure(Channel(r, 0), r.Device.nSamplesPerSec);
        EXPECT_NEAR(m.Rms, 0.5 * kFullScale / std::sqrt(2.0), 0.03 * kFullScale);
        EXPECT_NEAR(m.Frequency, 500.0, 10.0);
        EXPECT_EQ(r.Positions.size(), 2u);
        EXPECT_FALSE(r.PositionAhead);
    }
}

}  // namespace
