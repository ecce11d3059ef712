// The capture path on the simulated computer: the capture filter's stream opened on its pipe
// client records what the headset's IN endpoint sends.
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/streams/MiniportWaveStreamCapture.h"
#include "driver/miniport/PhysCapture.h"
#include "driver/miniport/VoiceProcessingNode.h"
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

// --- the two-microphone headset with its voice and microphone effect nodes ------------------

// Records `ms` of the capture filter's stream at `client`, in test time.
std::vector<SHORT> Record(CKernelLibWaveCyclic* miniport, const WAVEFORMATEXTENSIBLE& client,
                          int ms) {
    auto format = CaptureDataFormat(client);
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    std::vector<SHORT> out;
    EXPECT_EQ(miniport->NewStream(&stream, nullptr, NonPagedPool, kWavePinStream, TRUE,
                                  reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group),
              STATUS_SUCCESS);
    if (!stream)
        return out;
    std::vector<UCHAR> bytes;
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    const ULONG size = dma->AllocatedBufferSize();
    const auto* buffer = static_cast<const UCHAR*>(dma->SystemAddress());
    ULONG last = 0;
    for (int i = 0; i < ms; ++i) {
        HxClockAdvance(10000);
        ULONG position = 0;
        stream->GetPosition(&position);
        while (last != position) {
            const ULONG end = position > last ? position : size;
            bytes.insert(bytes.end(), buffer + last, buffer + end);
            last = end % size;
        }
    }
    StopWhileTheClockRuns([&] { stream->SetState(KSSTATE_STOP); });
    dma->Release();
    if (group)
        group->Release();
    stream->Release();
    out.resize(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The device format of the capture filter through its effect-settings id 2.
NTSTATUS SetDeviceFormat(CKernelLibWaveCyclic* miniport, const WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEXTENSIBLE value = format;
    PCPROPERTY_REQUEST r = {};
    r.Verb = KSPROPERTY_TYPE_SET;
    r.Value = &value;
    r.ValueSize = 40;
    return miniport->CurrentFormatProperty(&r);
}

WAVEFORMATEXTENSIBLE Pcm(USHORT channels, ULONG rate) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = WORD(channels * 2);
    f.Format.nAvgBytesPerSec = rate * channels * 2;
    return f;
}

// Two microphones: a tone on the first, another on the second, and a little noise on both.
std::vector<int32_t> TwoMicSignal(ULONG rate, ULONG frames) {
    std::vector<int32_t> s(2 * frames);
    uint32_t seed = 12345;
    for (ULONG i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 16) / 65536.0 - 0.5) * 1200.0;
        s[2 * i] = int32_t(std::lround(6000 * std::sin(2 * M_PI * 500 * i / rate) + noise));
        s[2 * i + 1] = int32_t(std::lround(3000 * std::sin(2 * M_PI * 700 * i / rate) - noise));
    }
    return s;
}

double Rms(const std::vector<SHORT>& s, size_t from, size_t step, size_t offset) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * step + offset; i < s.size(); i += step, ++n)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / n) : 0;
}

// The amplitude of `hz` in one channel, by correlation.
double ToneLevel(const std::vector<SHORT>& s, size_t step, size_t offset, double hz, ULONG rate,
                 size_t from) {
    double a = 0, b = 0;
    size_t n = 0;
    for (size_t i = from * step + offset; i < s.size(); i += step, ++n) {
        const double t = 2 * M_PI * hz * double(i / step) / rate;
        a += s[i] * std::sin(t);
        b += s[i] * std::cos(t);
    }
    return n ? 2 * std::hypot(a, b) / double(n) : 0;
}

class TwoMicComputer : public CapturePathComputer {
protected:
    void SetUp() override {
        CapturePathComputer::SetUp();
        port = rig.Plug("uac1-two-mic");
        ASSERT_NE(port, 0u);
        miniport = CRig::FindMiniport(u"MicIn00Wave");
        ASSERT_NE(miniport, nullptr);
        capture = static_cast<CPhysCapture*>(
            static_cast<IPhysCapture*>(static_cast<PVOID>(miniport->GetPhysCapture())));
        ASSERT_NE(capture->VoiceNode(), nullptr);
        ASSERT_NE(capture->MicEffectNode(), nullptr);
        ASSERT_EQ(SetDeviceFormat(miniport, Pcm(2, 48000)), STATUS_SUCCESS);
        rig.Model()->SetSourceBuffer(0x82, TwoMicSignal(48000, 48000));
    }
    void TearDown() override {
        if (port)
            rig.Unplug(port);
        EXPECT_EQ(HxPoolBlocksByTag(CPhysCapture::kBufferTag), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("VOIP")), 0u);
        CapturePathComputer::TearDown();
    }
    NTSTATUS SetSwitch(LONG id, LONG value) {
        EffectSettingRequest request = {id, &value};
        return capture->VoiceNode()->SetValue(&request, sizeof value);
    }
    ULONG port = 0;
    CKernelLibWaveCyclic* miniport = nullptr;
    CPhysCapture* capture = nullptr;
};

// With every switch off the engine passes the microphones through and the mono-copy rule puts
// the first microphone on both channels, at its level.
TEST_F(TwoMicComputer, WithEverySwitchOffTheFirstMicrophoneComesOutOnBoth) {
    const std::vector<SHORT> got = Record(miniport, Pcm(2, 48000), 300);
    ASSERT_GT(got.size(), 2u * 48000 / 10);
    for (size_t f = 0; f < got.size() / 2; ++f)
        ASSERT_EQ(got[2 * f], got[2 * f + 1]) << f;
    EXPECT_NEAR(ToneLevel(got, 2, 0, 500, 48000, 4800), 6000, 300);
    EXPECT_LT(ToneLevel(got, 2, 0, 700, 48000, 4800), 200);
}

TEST_F(TwoMicComputer, NoiseCancellationChangesTheVoiceAndLowersItsNoise) {
    const std::vector<SHORT> off = Record(miniport, Pcm(2, 48000), 1500);
    ASSERT_EQ(SetSwitch(12, 1), STATUS_SUCCESS);
    const std::vector<SHORT> enc = Record(miniport, Pcm(2, 48000), 1500);
    ASSERT_GT(enc.size(), 2u * 48000);
    // Both channels carry the processed voice.
    size_t same = 0;
    for (size_t f = 0; f < enc.size() / 2; ++f)
        same += enc[2 * f] == enc[2 * f + 1];
    EXPECT_EQ(same, enc.size() / 2);
    EXPECT_NE(enc, off);
    // Past the first second the output is below the microphone's level (noise taken out).
    EXPECT_LT(Rms(enc, 48000, 2, 0), Rms(off, 48000, 2, 0));
}

TEST_F(TwoMicComputer, ACaptureClientAt44100GetsTheRightLengthAndFrequency) {
    const std::vector<SHORT> got = Record(miniport, Pcm(2, 44100), 500);
    // 0.5 s less the pipe's start-up, at the client's rate.
    EXPECT_GT(got.size() / 2, 44100u * 4 / 10);
    EXPECT_LE(got.size() / 2, 44100u / 2);
    EXPECT_NEAR(ToneLevel(got, 2, 0, 500, 44100, 4410), 6000, 600);
    EXPECT_LT(ToneLevel(got, 2, 0, 520, 44100, 4410), 1000);
}

TEST_F(TwoMicComputer, AFormatChangeMovesTheRunningStream) {
    auto format = CaptureDataFormat(Pcm(2, 48000));
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(miniport->NewStream(&stream, nullptr, NonPagedPool, kWavePinStream, TRUE,
                                  reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group),
              STATUS_SUCCESS);
    ASSERT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    for (int ms = 0; ms < 20; ++ms)
        HxClockAdvance(10000);
    EXPECT_EQ(capture->RingSize(), CPhysCapture::RingSizeOf(Pcm(2, 48000).Format));
    // The device goes to 44.1 kHz under the running stream: the pipe client follows.
    // (Stopping the pipe on the way waits for its transfers, which takes the clock moving.)
    NTSTATUS changed = STATUS_UNSUCCESSFUL;
    StopWhileTheClockRuns([&] { changed = SetDeviceFormat(miniport, Pcm(2, 44100)); });
    ASSERT_EQ(changed, STATUS_SUCCESS);
    EXPECT_EQ(capture->RingSize(), CPhysCapture::RingSizeOf(Pcm(2, 44100).Format));
    EXPECT_TRUE(capture->Running());
    ULONG before = 0;
    stream->GetPosition(&before);
    for (int ms = 0; ms < 50; ++ms)
        HxClockAdvance(10000);
    ULONG after = 0;
    stream->GetPosition(&after);
    EXPECT_NE(after, before);
    StopWhileTheClockRuns([&] { stream->SetState(KSSTATE_STOP); });
    dma->Release();
    if (group)
        group->Release();
    stream->Release();
}

// This headset has the magic voice (and no microphone echo): its effect runs on the capture.
TEST_F(TwoMicComputer, TheMagicVoiceRunsOnTheCapturedSound) {
    const std::vector<SHORT> dry = Record(miniport, Pcm(2, 48000), 400);
    IEffectSettingNode* node = capture->MicEffectNode();
    LONG item[2] = {1, 0};
    EXPECT_EQ(node->SetValue(item, 8), STATUS_UNSUCCESSFUL);  // no echo mode here
    item[0] = 4;
    item[1] = 2;
    ASSERT_EQ(node->SetValue(item, 8), STATUS_SUCCESS);
    item[0] = 5;
    item[1] = 1;
    ASSERT_EQ(node->SetValue(item, 8), STATUS_SUCCESS);
    item[0] = 0;
    ASSERT_EQ(node->SetValue(item, 8), STATUS_SUCCESS);
    const std::vector<SHORT> wet = Record(miniport, Pcm(2, 48000), 400);
    ASSERT_GT(wet.size(), 2u * 9600);
    EXPECT_NE(wet, dry);
    EXPECT_GT(Rms(wet, 4800, 2, 0), 100.0);
    // Switched off again, the microphone comes through as it did.
    item[0] = 0;
    item[1] = 0;
    ASSERT_EQ(node->SetValue(item, 8), STATUS_SUCCESS);
    const std::vector<SHORT> again = Record(miniport, Pcm(2, 48000), 300);
    EXPECT_NEAR(ToneLevel(again, 2, 0, 500, 48000, 4800), 6000, 300);
}

// A mono 48 kHz microphone with the voice node: each sample goes through the engine as a pair
// and comes back folded to mono; with every switch off the device's ramp arrives unchanged.
TEST_F(CapturePathComputer, AMonoMicrophoneGoesThroughTheVoiceNodeAsPairs) {
    const ULONG port = rig.Plug("uac1-model-0b");
    ASSERT_NE(port, 0u);
    CKernelLibWaveCyclic* miniport = CRig::FindMiniport(u"StereoMixIn00Wave");
    ASSERT_NE(miniport, nullptr);
    auto* capture = static_cast<CPhysCapture*>(
        static_cast<IPhysCapture*>(static_cast<PVOID>(miniport->GetPhysCapture())));
    ASSERT_NE(capture->VoiceNode(), nullptr);
    const WAVEFORMATEXTENSIBLE device = miniport->GetCurrentFormat();
    ASSERT_EQ(device.Format.nChannels, 1);
    const std::vector<SHORT> plain = Record(miniport, device, 200);
    ASSERT_GT(plain.size(), 4800u);
    EXPECT_EQ(capture->WorkSize(), 2 * capture->RingSize());
    ULONG steps = 0;
    for (size_t f = 1; f < plain.size(); ++f)
        steps += ((plain[f] - plain[f - 1]) & 0x7FFF) == 1;
    EXPECT_GE(steps, plain.size() - 2);
    // Noise cancellation on: the processed voice replaces the ramp.
    LONG on = 1;
    EffectSettingRequest request = {12, &on};
    ASSERT_EQ(capture->VoiceNode()->SetValue(&request, sizeof on), STATUS_SUCCESS);
    const std::vector<SHORT> processed = Record(miniport, device, 200);
    ULONG kept = 0;
    for (size_t f = 1; f < processed.size(); ++f)
        kept += ((processed[f] - processed[f - 1]) & 0x7FFF) == 1;
    EXPECT_LT(kept, processed.size() / 2);
    rig.Unplug(port);
    EXPECT_EQ(HxPoolBlocksByTag(CPhysCapture::kBufferTag), 0u);
}

}  // namespace capture_path_computer_test
