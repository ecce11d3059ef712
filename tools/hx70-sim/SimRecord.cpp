/*
 * Records a stretch of the headset's capture stream to a WAV file, if asked while the modelled
 * headset plays another WAV file as its microphone's sound. The device format is settled first,
 * because both the microphone samples and the client format are derived from it; then the stream
 * is opened and run until the sink holds the bytes wanted. In real time the engine's thread fills
 * the sink while this one waits; with a manual clock this thread advances the time and ticks the
 * engine itself. The data and the headset's own count of lost frames are read after the engine has
 * closed, and both decide the exit code.
 */
#include "tools/hx70-sim/SimRecord.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>

#include "platform/contract/EffectSettings.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimPlay.h"
#include "tools/audiofile/WavFile.h"
#include "tools/wincomputer/RenderPlayer.h"

namespace hx70sim {

namespace sim_record_detail {

// Serves as the engine's period and as the manual clock's step, so that each tick finds one period
// of new time.
constexpr ULONG kPeriodMs = 10;

// The device format a wave filter reports through its effect settings; false when it has none.
bool ReadDeviceFormat(win_computer::CComputer& computer, const std::u16string& link,
                      WAVEFORMATEXTENSIBLE* format) {
    HANDLE h = nullptr;
    if (!NT_SUCCESS(computer.Open(link, &h)))
        return false;
    std::vector<UCHAR> bytes;
    CHxKsControl ks(computer.Process(), h);
    const NTSTATUS status = GetEffect(ks, {kEffectIdCurrentFormat}, &bytes);
    // Closed before the status is looked at, so the handle is given back on failure too.
    computer.Close(h);
    // A shorter answer is refused because the copy below reads a whole WAVEFORMATEXTENSIBLE.
    if (!NT_SUCCESS(status) || bytes.size() < sizeof *format)
        return false;
    std::memcpy(format, bytes.data(), sizeof *format);
    // A format with no channels, rate or depth counts as none, which sends the caller to the
    // format the engine agrees.
    return format->Format.nChannels && format->Format.nSamplesPerSec &&
           format->Format.wBitsPerSample;
}

// The first isochronous IN endpoint that carries audio.
uint8_t AudioInEndpoint(const HxUsb::CUsbDeviceModel& model) {
    // Type 1 is isochronous in USB's endpoint attributes. A feedback endpoint is passed over
    // because it carries rate values and not samples.
    for (const HxUsb::SAlternate& a : model.Alternates())
        for (const HxUsb::SEndpoint& e : a.endpoints)
            if (a.channels && e.IsIn() && e.Type() == 1 && !e.IsFeedback())
                return e.address;
    // Zero can stand for "none": it is the address of the control endpoint, never of an IN
    // endpoint.
    return 0;
}

// What the capture stream hands over, taken from the engine's thread in real time; says when
// it holds the frames asked for.
class CRecordingSink final : public HxAudioSink {
public:
    // To be called before the stream starts: while the wanted count is 0, WaitFull returns at
    // once.
    void Expect(size_t bytes) {
        std::lock_guard hold(m_Lock);
        m_Wanted = bytes;
    }
    void Write(const BYTE* data, ULONG bytes) override {
        {
            std::lock_guard hold(m_Lock);
            m_Data.insert(m_Data.end(), data, data + bytes);
        }
        // Notified after the lock is released, so the woken thread does not run straight into it.
        m_Grew.notify_all();
    }
    size_t Bytes() const {
        std::lock_guard hold(m_Lock);
        return m_Data.size();
    }
    // Until it holds the bytes expected or the deadline passes.
    void WaitFull(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock hold(m_Lock);
        // The condition is checked before the first sleep as well, so data that came before the
        // wait is not missed, and a wake-up with too few bytes goes back to sleep.
        m_Grew.wait_until(hold, deadline, [&] { return m_Data.size() >= m_Wanted; });
    }
    // Moves the bytes out instead of copying them, so it is meant for one call, once the stream is
    // closed.
    std::vector<BYTE> Take() {
        std::lock_guard hold(m_Lock);
        return std::move(m_Data);
    }

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Grew;
    size_t m_Wanted = 0;
    std::vector<BYTE> m_Data;
};

// The device format with the asked rate, channels and depth.
WAVEFORMATEXTENSIBLE ClientFormat(const WAVEFORMATEXTENSIBLE& device, const SRecordOptions& o) {
    // A zero in the options keeps the device's own value, so with no options the result differs
    // from the device format at most in the two derived fields.
    WAVEFORMATEXTENSIBLE f = device;
    if (o.Rate)
        f.Format.nSamplesPerSec = o.Rate;
    if (o.Channels) {
        f.Format.nChannels = o.Channels;
        // The mask and the valid bits exist in the extensible form alone. One channel becomes
        // front centre (0x4), two become front left and right (0x3).
        if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            f.dwChannelMask = o.Channels == 1 ? 0x4 : o.Channels == 2 ? 0x3 : f.dwChannelMask;
    }
    if (o.Bits) {
        f.Format.wBitsPerSample = o.Bits;
        if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
            f.Samples.wValidBitsPerSample = o.Bits;
    }
    // Derived last, from the values as changed: 2 channels of 16 bits make 4 bytes a frame, and at
    // 48000 Hz 192000 bytes a second.
    f.Format.nBlockAlign = WORD(f.Format.nChannels * f.Format.wBitsPerSample / 8);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    return f;
}

}  // namespace sim_record_detail

bool ParseCaptureFormat(const std::string& text, SRecordOptions* options) {
    unsigned rate = 0, channels = 0, bits = 0;
    char extra = 0;
    // The count tells how many parts were given: "48000:2" gives 2, while "48000:2:16x" also fills
    // `extra`, gives 4 and is refused.
    const int n = sscanf(text.c_str(), "%u:%u:%u%c", &rate, &channels, &bits, &extra);
    if (n < 1 || n > 3 || rate < 8000 || rate > 192000)
        return false;
    if (n >= 2 && (channels < 1 || channels > 8))
        return false;
    if (n == 3 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Written after all the checks, so a refused text leaves the options as they were. Parts not
    // given become 0, the device's own value.
    options->Rate = rate;
    options->Channels = USHORT(n >= 2 ? channels : 0);
    options->Bits = USHORT(n == 3 ? bits : 0);
    return true;
}

int RecordCapture(win_computer::CComputer& computer, HxUsb::CUsbDeviceModel& model,
                  const SRecordOptions& options) {
    namespace d = sim_record_detail;
    const win_computer::SWaveFilter* filter = nullptr;
    // `filter` points into this vector, which therefore has to live until the function ends.
    const std::vector<win_computer::SWaveFilter> filters = win_computer::WaveFilters();
    for (const win_computer::SWaveFilter& f : filters)
        for (const GUID& c : f.Categories)
            if (!filter && IsEqualGUID(c, KSCATEGORY_CAPTURE))
                filter = &f;
    if (!filter) {
        fprintf(stderr, "hx70-sim: the headset has no capture filter\n");
        return 1;
    }
    const std::string name = win_computer::Narrow(filter->Name);
    d::CRecordingSink sink;
    // Declared after the sink it writes to, so it is destroyed before it on every return.
    CHxAudioEngine engine(computer.Process(), nullptr, &sink);
    HxAudioEngineConfig config;
    config.FilterLink = filter->Link;
    config.Capture = true;
    config.PeriodMs = d::kPeriodMs;
    NTSTATUS status = STATUS_SUCCESS;
    // The device format as the filter reports it; a filter that does not is opened at the format
    // the audio engine agrees with it, which then stands for the device format.
    WAVEFORMATEXTENSIBLE device = {};
    if (!d::ReadDeviceFormat(computer, filter->Link, &device)) {
        win_computer::WhileClockRuns([&] { status = engine.Open(config); });
        if (!NT_SUCCESS(status)) {
            fprintf(stderr, "hx70-sim: %s: the capture stream did not open (0x%08X)\n",
                    name.c_str(), unsigned(status));
            return 1;
        }
        // The stream stays open here, and is kept if no other format was asked for. As plain PCM
        // without extra bytes, the format has no channel mask for ClientFormat to change.
        device.Format = engine.Format();
        device.Format.wFormatTag = WAVE_FORMAT_PCM;
        device.Format.cbSize = 0;
        device.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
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
        // How far to move in the file for each device frame: a 24000 Hz file on a 48000 Hz device
        // gives 0.5.
        const double step = device.Format.nSamplesPerSec && mic.rate > 0
                                ? double(mic.rate) / device.Format.nSamplesPerSec
                                : 1.0;
        // Counts device frames up to the file's last one: 3 file frames at step 0.5 give 2 / 0.5 +
        // 1 = 5, at 0, 0.5, 1, 1.5 and 2. An empty file was refused above, so the subtraction
        // cannot wrap.
        const size_t frames = size_t(double(mic.Frames() - 1) / step) + 1;
        const int channels = device.Format.nChannels;
        std::vector<int32_t> samples(frames * channels);
        for (size_t f = 0; f < frames; ++f) {
            const double at = f * step;
            const size_t i = size_t(at);
            // The last frame has no successor and is blended with itself.
            const size_t j = i + 1 < mic.Frames() ? i + 1 : i;
            const double w = at - double(i);
            for (int ch = 0; ch < channels; ++ch) {
                // Channels repeat in turn: a mono file goes to every device channel, and a stereo
                // file on four channels is laid out 0, 1, 0, 1.
                const size_t c = size_t(ch % mic.channels);
                const double v = (1 - w) * mic.Sample(i * mic.channels + c) +
                                 w * mic.Sample(j * mic.channels + c);
                // At 16 bits `full` is 32767, so a value of 0.5 becomes 16383.5 and is rounded to
                // 16384.
                samples[f * channels + ch] = int32_t(std::lround(v * full));
            }
        }
        model.SetSourceBuffer(endpoint, std::move(samples));
    }
    const WAVEFORMATEXTENSIBLE client = d::ClientFormat(device, options);
    // The engine has a pin here only if the device format had to come from opening it. That stream
    // serves as it is unless the options ask for another rate, channel count or depth.
    const bool reopen = !engine.PinHandle() || options.Rate || options.Channels || options.Bits;
    if (reopen) {
        win_computer::WhileClockRuns([&] { engine.Close(); });
        // The engine is given a pointer, so `client` must outlive the open call; it lasts to the
        // end of the function.
        config.Format = &client.Format;
        win_computer::WhileClockRuns([&] { status = engine.Open(config); });
        if (!NT_SUCCESS(status)) {
            fprintf(stderr, "hx70-sim: %s: the capture stream did not open (0x%08X)\n",
                    name.c_str(), unsigned(status));
            return 1;
        }
    }
    // The frames of --seconds at the client format: the recording ends once it holds them.
    const size_t block = client.Format.nBlockAlign ? client.Format.nBlockAlign : 1;
    // Rounded to whole frames before the bytes are counted: 2.5 seconds at 48000 Hz with 4-byte
    // frames is 120000 frames, or 480000 bytes.
    const size_t wanted =
        size_t(std::llround(options.Seconds * client.Format.nSamplesPerSec)) * block;
    sink.Expect(wanted);
    if (endpoint)
        model.RestartInRecord(endpoint);
    const bool realTime = !HxClockIsManual();
    if (realTime) {
        // The engine's own thread takes each period as the device delivers it; the capture's
        // latency and a pipe's recovery fit in the second beyond the recording.
        status = engine.StartRealTime();
        if (NT_SUCCESS(status)) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(std::lround(options.Seconds * 1000)) +
                                  std::chrono::seconds(1);
            // Running into the deadline is no error at this point; the frame count at the end
            // tells a short recording.
            sink.WaitFull(deadline);
        }
    } else {
        win_computer::WhileClockRuns([&] { status = engine.Start(); });
        // Period by period until the frames are there, the latency's periods included.
        const long ms = std::lround(options.Seconds * 1000) + 1000;
        // The extra second bounds the loop when data is late or never comes: for 2 seconds it
        // makes at most 300 ticks of 10 ms.
        for (long t = 0; NT_SUCCESS(status) && t + long(d::kPeriodMs) <= ms &&
                         !engine.DeviceGone() && sink.Bytes() < wanted;
             t += d::kPeriodMs) {
            // The clock counts in units of 100 ns, so 10 ms is 100000. Time moves first, so that
            // the tick finds what the device delivered in that period.
            HxClockAdvance(LONGLONG(d::kPeriodMs) * 10000);
            engine.Tick();
        }
    }
    if (NT_SUCCESS(status)) {
        win_computer::WhileClockRuns([&] { engine.Stop(); });
        // A headset that went away makes the recording fail even where the engine kept no error
        // code of its own.
        if (engine.DeviceGone())
            status = engine.LastError() ? engine.LastError() : STATUS_DEVICE_REMOVED;
    }
    // Reached after a failed start as well, so the stream is closed before the status is reported.
    win_computer::WhileClockRuns([&] { engine.Close(); });
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "hx70-sim: %s: capture failed (0x%08X)\n", name.c_str(), unsigned(status));
        return 1;
    }
    const HxUsb::SInRecord heard = endpoint ? model.InRecord(endpoint) : HxUsb::SInRecord{};
    std::vector<uint8_t> recorded = sink.Take();
    // Counted before the cut below, since the last period may bring more than was wanted; an
    // unfinished frame at the end does not count.
    const size_t got = recorded.size() / block;
    if (recorded.size() > wanted)
        recorded.resize(wanted);
    if (got == 0) {
        fprintf(stderr, "hx70-sim: %s: nothing was recorded; %s not written\n", name.c_str(),
                options.Out.c_str());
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
    // The file is already written from here on: a short recording or lost frames change the exit
    // code to 1 but leave the file in place.
    int result = 0;
    if (got < wanted / block) {
        fprintf(stderr, "hx70-sim: %s: the recording holds %zu of the %zu frames asked for\n",
                name.c_str(), got, wanted / block);
        result = 1;
    }
    // Frames the headset had to send that no transfer took: lost before the driver saw them.
    const uint32_t gaps = heard.gaps;
    printf("The headset sent %u (micro)frames; frames not taken once recording: %u\n",
           unsigned(heard.frames), unsigned(gaps));
    if (gaps) {
        fprintf(stderr,
                "hx70-sim: %s: the headset's data of %u (micro)frame(s) was not taken once "
                "recording, in %u dropout(s)\n",
                name.c_str(), unsigned(gaps), unsigned(heard.dropouts));
        result = 1;
    }
    return result;
}

}  // namespace hx70sim
