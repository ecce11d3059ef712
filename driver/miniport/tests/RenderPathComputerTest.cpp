// The render path on the simulated computer: streams of render pin 0 played through the
// audio-engine stand-in, mixed by the effects filter and rendered into the OUT pipe of a
// started headset, in test time.
#include <chrono>
#include <cmath>
#include <future>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysRender.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "platform/usb/UsbDeviceModel.h"

namespace {

using miniport_rig::CRig;
using RenderPath = miniport_rig::MiniportComputer;

// What reached the headset's OUT endpoint, 16-bit stereo.
struct SDeviceTap {
    std::vector<int16_t> Left, Right;
    void Attach(HxUsb::CUsbDeviceModel& model) {
        model.onOutPacket = [this](uint8_t, std::span<const uint8_t> packet) {
            for (size_t i = 0; i + 4 <= packet.size(); i += 4) {
                Left.push_back(int16_t(packet[i] | packet[i + 1] << 8));
                Right.push_back(int16_t(packet[i + 2] | packet[i + 3] << 8));
            }
        };
    }
};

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

// Runs a call that waits for the bus (a pipe's stop waits for its transfers) on a thread of its
// own, advancing the manual clock a millisecond at a time until it returns.
template <typename F>
void WhileClockRuns(F call) {
    auto result = std::async(std::launch::async, call);
    for (int ms = 0; ms < 60000; ++ms) {
        if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            break;
        HxClockAdvance(10000);
        if (result.wait_for(std::chrono::microseconds(200)) == std::future_status::ready)
            break;
    }
    result.get();
}

// Zero crossings per second of a channel from `from` on: twice the frequency of a sine.
double Frequency(const std::vector<int16_t>& s, size_t from, ULONG rate) {
    size_t crossings = 0;
    for (size_t i = from + 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
    const double seconds = double(s.size() - from) / rate;
    return seconds > 0 ? crossings / seconds / 2 : 0;
}

double Rms(const std::vector<int16_t>& s, size_t from) {
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return s.size() > from ? std::sqrt(sum / double(s.size() - from)) : 0;
}

TEST_F(RenderPath, ASineThroughPinZeroReachesTheHeadset) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    SDeviceTap tap;
    tap.Attach(*rig.Model());
    const auto filters = CRig::WaveFilters();
    const miniport_rig::SWaveFilter* render = CRig::FindFilter(filters, u"Out00Wave");
    ASSERT_NE(render, nullptr);
    CKernelLibWaveCyclic* miniport = CRig::FindMiniport(u"Out00Wave");
    ASSERT_NE(miniport, nullptr);
    const WAVEFORMATEX device = miniport->GetCurrentFormat().Format;
    printf("device %u Hz %u ch %u bits\n", unsigned(device.nSamplesPerSec),
           unsigned(device.nChannels), unsigned(device.wBitsPerSample));

    const WAVEFORMATEX format = Pcm(2, device.nSamplesPerSec, 16);
    HxSineSource source(1000, 0.5, format.nSamplesPerSec, 2);
    HxMemorySink unused;
    CHxAudioEngine engine(rig.Process(), &source, &unused);
    HxAudioEngineConfig config;
    config.FilterLink = render->Link;
    config.PinId = 0;
    config.Format = &format;
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    ASSERT_EQ(engine.Start(), STATUS_SUCCESS);
    engine.RunFor(1000);
    const auto positions = engine.Positions();
    WhileClockRuns([&] { engine.Close(); });
    printf("device got %zu frames, rms %f freq %f, err 0x%08X\n", tap.Left.size(),
           Rms(tap.Left, tap.Left.size() / 2), Frequency(tap.Left, tap.Left.size() / 2, 48000),
           unsigned(engine.LastError()));
    for (size_t i = 0; i < positions.size() && i < 5; ++i)
        printf("pos %llu %llu\n", (unsigned long long)positions[i].PlayOffset,
               (unsigned long long)positions[i].WriteOffset);
    rig.Unplug(port);
}

}  // namespace
