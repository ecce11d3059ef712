// The capture path on the simulated computer: the capture filter's stream opened on its pipe
// client records what the headset's IN endpoint sends.
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/MiniportWaveStreamCapture.h"
#include "driver/miniport/PhysCapture.h"
#include "driver/miniport/tests/support/MiniportComputer.h"

namespace capture_path_computer_test {

using miniport_rig::CRig;
using CapturePathComputer = miniport_rig::MiniportComputer;

std::vector<UCHAR> CaptureDataFormat(const WAVEFORMATEXTENSIBLE& wave) {
    std::vector<UCHAR> b(104, 0);
    KSDATAFORMAT h = {};
    h.FormatSize = 104;
    h.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    h.SubFormat = wave.SubFormat;
    h.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    memcpy(b.data(), &h, sizeof h);
    memcpy(b.data() + 64, &wave, sizeof wave);
    return b;
}

// Stopping waits for the pipe's transfers to drain, which takes the clock moving on.
void StopWhileTheClockRuns(const std::function<void()>& call) {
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

TEST_F(CapturePathComputer, TheDevicesRampArrivesUnchangedInTheCaptureBuffer) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    CKernelLibWaveCyclic* miniport = CRig::FindMiniport(u"StereoMixIn00Wave");
    ASSERT_NE(miniport, nullptr);
    ASSERT_EQ(miniport->GetDirection(), 1u);
    ASSERT_NE(miniport->GetPhysCapture(), nullptr);
    const WAVEFORMATEXTENSIBLE device = miniport->GetCurrentFormat();
    ASSERT_EQ(device.Format.wBitsPerSample, 16);
    auto format = CaptureDataFormat(device);
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(miniport->NewStream(&stream, nullptr, NonPagedPool, kWavePinStream, TRUE,
                                  reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group),
              STATUS_SUCCESS);
    // One capture stream per filter.
    PMINIPORTWAVECYCLICSTREAM second = nullptr;
    PDMACHANNEL dma2 = nullptr;
    PSERVICEGROUP group2 = nullptr;
    EXPECT_EQ(miniport->NewStream(&second, nullptr, NonPagedPool, kWavePinStream, TRUE,
                                  reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma2, &group2),
              STATUS_INSUFFICIENT_RESOURCES);

    ASSERT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    for (int ms = 0; ms < 30; ++ms)
        HxClockAdvance(10000);
    ULONG position = 0;
    ASSERT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    const ULONG align = device.Format.nBlockAlign;
    const ULONG channels = device.Format.nChannels;
    // Most of 30 ms arrived (less the pipe's start-up latency) and none beyond.
    EXPECT_GT(position, 10 * device.Format.nAvgBytesPerSec / 1000);
    EXPECT_LE(position, 32 * device.Format.nAvgBytesPerSec / 1000);
    ASSERT_EQ(position % align, 0u);
    const auto* samples = static_cast<const SHORT*>(dma->SystemAddress());
    const ULONG frames = position / align;
    ULONG steps = 0;
    for (ULONG f = 1; f < frames; ++f) {
        for (ULONG ch = 0; ch < channels; ++ch)
            ASSERT_EQ(samples[f * channels + ch], samples[f * channels]) << f;
        const int delta = (samples[f * channels] - samples[(f - 1) * channels]) & 0x7FFF;
        if (delta == 1)
            ++steps;
    }
    // The ramp counts on from frame to frame: nothing lost, repeated or altered on the way.
    EXPECT_GE(steps, frames - 2);
    NTSTATUS stopped = STATUS_UNSUCCESSFUL;
    StopWhileTheClockRuns([&] { stopped = stream->SetState(KSSTATE_STOP); });
    EXPECT_EQ(stopped, STATUS_SUCCESS);
    dma->Release();
    if (group)
        group->Release();
    stream->Release();
    EXPECT_EQ(miniport->GetStreamCount(), 0);
    rig.Unplug(port);
    EXPECT_EQ(HxPoolBlocksByTag(CMiniportWaveStreamCapture::kBufferTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CPhysCapture::kBufferTag), 0u);
}

}  // namespace capture_path_computer_test
