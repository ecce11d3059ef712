#include "tools/hx70-sim/SimRecord.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "tools/hx70-sim/SimPlay.h"
#include "tools/audiofile/WavFile.h"

namespace hx70sim {

namespace sim_record_detail {

std::vector<UCHAR> StreamDataFormat(const WAVEFORMATEXTENSIBLE& wave) {
    std::vector<UCHAR> b(104, 0);
    KSDATAFORMAT h = {};
    h.FormatSize = 104;
    h.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    h.SubFormat = wave.SubFormat;
    h.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + 64, &wave, sizeof wave);
    return b;
}

// The first isochronous IN endpoint that carries audio.
uint8_t AudioInEndpoint(const HxUsb::CUsbDeviceModel& model) {
    for (const HxUsb::SAlternate& a : model.Alternates())
        for (const HxUsb::SEndpoint& e : a.endpoints)
            if (a.channels && e.IsIn() && e.Type() == 1 && !e.IsFeedback())
                return e.address;
    return 0;
}

// Waits that need the clock to move (stopping drains the pipe's transfers): the clock moves a
// millisecond whenever the call and the computer are all blocked in their waits.
void WhileTheClockRuns(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    HxCountHostThread();
    std::thread caller([&] {
        HxCountedHostThread counted;
        call();
        done = true;
    });
    for (int ms = 0; ms < 60000; ++ms) {
        HxWaitUntilIdle();
        if (done)
            break;
        HxClockAdvance(10000);
    }
    caller.join();
}

// The device format with the asked rate, channels and depth.
WAVEFORMATEXTENSIBLE ClientFormat(const WAVEFORMATEXTENSIBLE& device, const SRecordOptions& o) {
    WAVEFORMATEXTENSIBLE f = device;
    if (o.Rate)
        f.Format.nSamplesPerSec = o.Rate;
    if (o.Channels) {
        f.Format.nChannels = o.Channels;
        if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            f.dwChannelMask = o.Channels == 1 ? 0x4 : o.Channels == 2 ? 0x3 : f.dwChannelMask;
    }
    if (o.Bits) {
        f.Format.wBitsPerSample = o.Bits;
        if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            f.Samples.wValidBitsPerSample = o.Bits;
    }
    f.Format.nBlockAlign = WORD(f.Format.nChannels * f.Format.wBitsPerSample / 8);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    return f;
}

}  // namespace sim_record_detail

bool ParseCaptureFormat(const std::string& text, SRecordOptions* options) {
    unsigned rate = 0, channels = 0, bits = 0;
    char extra = 0;
    const int n = sscanf(text.c_str(), "%u:%u:%u%c", &rate, &channels, &bits, &extra);
    if (n < 1 || n > 3 || rate < 8000 || rate > 192000)
        return false;
    if (n >= 2 && (channels < 1 || channels > 8))
        return false;
    if (n == 3 && bits != 16 && bits != 24 && bits != 32)
        return false;
    options->Rate = rate;
    options->Channels = USHORT(n >= 2 ? channels : 0);
    options->Bits = USHORT(n == 3 ? bits : 0);
    return true;
}

int RecordCapture(miniport_rig::CRig&, HxUsb::CUsbDeviceModel& model,
                  const SRecordOptions& options) {
    namespace d = sim_record_detail;
    CKernelLibWaveCyclic* miniport = nullptr;
    std::string name;
    for (const miniport_rig::SWaveFilter& f : miniport_rig::CRig::WaveFilters()) {
        CKernelLibWaveCyclic* m = miniport_rig::CRig::FindMiniport(f.Name);
        if (m && m->GetDirection() == 1) {
            miniport = m;
            name = miniport_rig::Narrow(f.Name);
            break;
        }
    }
    if (!miniport) {
        fprintf(stderr, "hx70-sim: the headset has no capture filter\n");
        return 1;
    }
    const WAVEFORMATEXTENSIBLE device = miniport->GetCurrentFormat();
    const uint8_t endpoint = d::AudioInEndpoint(model);
    if (!options.Mic.empty()) {
        AudioBuffer mic;
        std::string error;
        if (!ReadWav(options.Mic, &mic, &error)) {
            fprintf(stderr, "hx70-sim: %s\n", error.c_str());
            return 2;
        }
        if (!endpoint || mic.channels <= 0 || mic.Frames() == 0) {
            fprintf(stderr, "hx70-sim: %s cannot be played by the headset\n", options.Mic.c_str());
            return 2;
        }
        // The file's channels spread over the device's, at the device's sample depth and at the
        // device format's rate (between two of the file's frames, the straight line).
        const double full = std::ldexp(1.0, device.Format.wBitsPerSample - 1) - 1;
        const double step = device.Format.nSamplesPerSec && mic.rate > 0
                                ? double(mic.rate) / device.Format.nSamplesPerSec
                                : 1.0;
        const size_t frames = size_t(double(mic.Frames() - 1) / step) + 1;
        const int channels = device.Format.nChannels;
        std::vector<int32_t> samples(frames * channels);
        for (size_t f = 0; f < frames; ++f) {
            const double at = f * step;
            const size_t i = size_t(at);
            const size_t j = i + 1 < mic.Frames() ? i + 1 : i;
            const double w = at - double(i);
            for (int ch = 0; ch < channels; ++ch) {
                const size_t c = size_t(ch % mic.channels);
                const double v = (1 - w) * mic.Sample(i * mic.channels + c) +
                                 w * mic.Sample(j * mic.channels + c);
                samples[f * channels + ch] = int32_t(std::lround(v * full));
            }
        }
        model.SetSourceBuffer(endpoint, std::move(samples));
    }
    const WAVEFORMATEXTENSIBLE client = d::ClientFormat(device, options);
    auto format = d::StreamDataFormat(client);
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    NTSTATUS status =
        miniport->NewStream(&stream, nullptr, NonPagedPool, kWavePinStream, TRUE,
                            reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group);
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "hx70-sim: %s: the capture stream did not open (0x%08X)\n", name.c_str(),
                unsigned(status));
        return 1;
    }
    std::vector<uint8_t> recorded;
    status = stream->SetState(KSSTATE_RUN);
    if (NT_SUCCESS(status)) {
        const ULONG size = dma->AllocatedBufferSize();
        const auto* buffer = static_cast<const uint8_t*>(dma->SystemAddress());
        ULONG last = 0;
        const long ms = std::lround(options.Seconds * 1000);
        for (long i = 0; i < ms; ++i) {
            HxClockAdvance(10000);
            ULONG position = 0;
            stream->GetPosition(&position);
            while (last != position) {
                const ULONG end = position > last ? position : size;
                recorded.insert(recorded.end(), buffer + last, buffer + end);
                last = end % size;
            }
        }
        NTSTATUS stopped = STATUS_UNSUCCESSFUL;
        d::WhileTheClockRuns([&] { stopped = stream->SetState(KSSTATE_STOP); });
        status = stopped;
    }
    dma->Release();
    if (group)
        group->Release();
    stream->Release();
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "hx70-sim: %s: capture failed (0x%08X)\n", name.c_str(), unsigned(status));
        return 1;
    }
    AudioBuffer out;
    out.rate = client.Format.nSamplesPerSec;
    out.channels = client.Format.nChannels;
    out.sample = client.Format.wBitsPerSample == 24   ? SampleKind::S24
                 : client.Format.wBitsPerSample == 32 ? SampleKind::S32
                                                      : SampleKind::S16;
    out.data = std::move(recorded);
    std::string error;
    if (!WriteWav(options.Out, out, &error)) {
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
        return 1;
    }
    printf("Recorded %s from %s: %zu frames, %s\n", options.Out.c_str(), name.c_str(), out.Frames(),
           Describe(out).c_str());
    // What the microphone played, as the recording has it.
    if (!options.Mic.empty())
        printf("Tone in the recording: %.1f Hz\n",
               ToneFrequency(out.data, client.Format, client.Format.nSamplesPerSec));
    return 0;
}

}  // namespace hx70sim
