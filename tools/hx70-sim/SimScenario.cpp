// hx70-sim's scenario: see SimScenario.h.
#include "tools/hx70-sim/SimScenario.h"

#include "tools/hx70-sim/SimRefusals.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <hxportcls.h>
#include <hxusb.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "platform/contract/DriverKsNames.h"
#include "platform/contract/EffectSettings.h"
#include "tools/wincomputer/RenderPlayer.h"
#include "tools/wincomputer/TopologyListing.h"
#include "tools/audiofile/ToolFile.h"
#include "tools/audiofile/WavFile.h"
#include "tools/hx70-render/DemoSignal.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimPlay.h"
#include "tools/hx70-sim/SimTopology.h"

namespace hx70sim {

namespace sim_scenario_detail {

constexpr ULONG kToneHz = 1000;
constexpr ULONG kPeriodMs = 10;

// Counts the failed checks of one run and prints each.
class CChecks {
public:
    void Pass(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        printf("  ok: ");
        vprintf(format, args);
        printf("\n");
        va_end(args);
    }
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        printf("  FAILED: ");
        vprintf(format, args);
        printf("\n");
        va_end(args);
        ++m_Failures;
    }
    void Expect(bool good, const char* what) {
        if (good)
            Pass("%s", what);
        else
            Fail("%s", what);
    }
    int Failures() const { return m_Failures; }

private:
    int m_Failures = 0;
};

// Samples of one channel as fractions of full scale.
std::vector<double> Channel(const std::vector<UCHAR>& bytes, const WAVEFORMATEX& format,
                            ULONG channel) {
    std::vector<double> out;
    const ULONG width = format.wBitsPerSample / 8;
    const ULONG frame = format.nBlockAlign;
    if (!width || !frame || channel >= format.nChannels)
        return out;
    const double full = std::ldexp(1.0, int(format.wBitsPerSample) - 1);
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        const UCHAR* s = bytes.data() + at + size_t(channel) * width;
        int32_t v = 0;
        if (width == 2)
            v = int16_t(s[0] | s[1] << 8);
        else if (width == 3)
            v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
        else if (width == 4)
            v = int32_t(uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 |
                        uint32_t(s[3]) << 24);
        out.push_back(v / full);
    }
    return out;
}

struct SSignal {
    size_t Frames = 0;        // every frame received
    size_t SignalFrames = 0;  // from the first to the last frame above -40 dBFS
    double Hz = 0;            // from the upward zero crossings of the signal part
    double RmsDb = -200;      // of the signal part
};

SSignal Analyse(const std::vector<double>& x, ULONG rate) {
    SSignal s;
    s.Frames = x.size();
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.01) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= x.size() || last <= first || !rate)
        return s;
    s.SignalFrames = last - first + 1;
    double energy = 0;
    size_t crossings = 0;
    for (size_t i = first; i <= last; ++i) {
        energy += x[i] * x[i];
        if (i > first && x[i - 1] < 0 && x[i] >= 0)
            ++crossings;
    }
    s.Hz = double(crossings) * rate / double(s.SignalFrames);
    s.RmsDb = 10 * std::log10(energy / double(s.SignalFrames) + 1e-20);
    return s;
}

void PrintSignal(const char* what, const SSignal& s, ULONG rate) {
    printf("  %s: %zu frames (%.3f s), signal %zu frames, %.0f Hz, %.1f dBFS\n", what, s.Frames,
           rate ? double(s.Frames) / rate : 0.0, s.SignalFrames, s.Hz, s.RmsDb);
}

// The file's bytes, then silence.
class CBytesSource final : public HxAudioSource {
public:
    explicit CBytesSource(const std::vector<uint8_t>& data) : m_Data(data) {}
    void Read(BYTE* data, ULONG bytes) override {
        const size_t left = m_Data.size() - m_At;
        const size_t n = left < bytes ? left : bytes;
        std::memcpy(data, m_Data.data() + m_At, n);
        std::memset(data + n, 0, bytes - n);
        m_At += n;
    }

private:
    const std::vector<uint8_t>& m_Data;
    size_t m_At = 0;
};

// A call that may wait for the bus, run while the manual clock moves (the KS client's
// WhileClockRuns): a call that does not wait never lets the bus run ahead of the streams already
// playing, and a call that waits for the bus and then starts a stream (an effect setting that
// re-opens the render output) has built the stream's first transfers before the bus looks for
// them. On the real clock the call just runs.
template <typename F>
NTSTATUS WhileWaiting(F call) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    win_computer::WhileClockRuns([&] { status = call(); });
    return status;
}

// What the capture pin hands over; in real time the engine's own thread writes while the
// scenario reads its length.
class CLockedSink final : public HxAudioSink {
public:
    void Write(const BYTE* data, ULONG bytes) override {
        std::lock_guard guard(m_Lock);
        m_Data.insert(m_Data.end(), data, data + bytes);
    }
    void Reserve(size_t bytes) {
        std::lock_guard guard(m_Lock);
        m_Data.reserve(bytes);
    }
    std::vector<BYTE> Data() const {
        std::lock_guard guard(m_Lock);
        return m_Data;
    }
    size_t Bytes() const {
        std::lock_guard guard(m_Lock);
        return m_Data.size();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<BYTE> m_Data;
};

// The render pin and the capture pin of one headset, run by the audio-engine stand-in, with
// what reaches the headset's OUT endpoint.
class CStreams {
public:
    CStreams(win_computer::CComputer& computer, HxUsb::CUsbDeviceModel& model, bool realTime)
        : m_Computer(computer), m_Model(model), m_bRealTime(realTime) {
        m_Model.onOutPacket = [this](uint8_t endpoint, std::span<const uint8_t> packet) {
            std::lock_guard guard(m_Lock);
            m_Endpoint = endpoint;
            m_Device.insert(m_Device.end(), packet.begin(), packet.end());
        };
    }
    ~CStreams() {
        Close();
        m_Model.onOutPacket = nullptr;
    }
    // In real time the headset's packets arrive in the bus's DPC: the recording of them grows
    // there without moving to a new block, whose copy and first touch of fresh pages would hold
    // the DPC past the transfers queued ahead. Room for `milliseconds` at `bytesPerSecond`, and a
    // second more, before the pins open.
    void Expect(ULONG milliseconds, ULONG bytesPerSecond) {
        if (!m_bRealTime)
            return;
        const size_t bytes =
            size_t(ULONGLONG(bytesPerSecond) * (ULONGLONG(milliseconds) + 1000) / 1000);
        {
            std::lock_guard guard(m_Lock);
            m_Device.resize(bytes);
            m_Device.clear();
        }
        m_Recorded.Reserve(bytes);
    }

    NTSTATUS OpenRender(const std::u16string& link, const WAVEFORMATEX& format,
                        const std::vector<uint8_t>& pcm) {
        m_Source = std::make_unique<CBytesSource>(pcm);
        m_Render =
            std::make_unique<CHxAudioEngine>(m_Computer.Process(), m_Source.get(), &m_Unused);
        HxAudioEngineConfig config;
        config.FilterLink = link;
        config.Format = &format;
        config.PeriodMs = kPeriodMs;
        return Open(*m_Render, config);
    }
    // The capture pin at the format the filter offers for the audio engine's data range (the
    // pin's data intersection).
    NTSTATUS OpenCapture(const win_computer::SWaveFilter& filter) {
        m_Capture = std::make_unique<CHxAudioEngine>(m_Computer.Process(), nullptr, &m_Recorded);
        HxAudioEngineConfig config;
        config.FilterLink = filter.Link;
        config.Format = nullptr;
        config.Capture = true;
        config.PeriodMs = kPeriodMs;
        NTSTATUS status = Open(*m_Capture, config);
        if (status != STATUS_NO_MATCH || !m_Render || !m_Render->Format().nSamplesPerSec)
            return status;
        // A headset whose directions share one clock runs the rate the render stream set: the
        // audio engine opens the capture pin again at that rate.
        WAVEFORMATEX shared = m_Capture->Format();
        WhileWaiting([&] {
            m_Capture->Close();
            return STATUS_SUCCESS;
        });
        // Only the plain record is kept: the intersection's PCM as a plain PCM record.
        shared.wFormatTag = WAVE_FORMAT_PCM;
        shared.cbSize = 0;
        shared.nSamplesPerSec = m_Render->Format().nSamplesPerSec;
        shared.nAvgBytesPerSec = shared.nSamplesPerSec * shared.nBlockAlign;
        printf("  the capture pin refused %u Hz on the shared clock; again at %u Hz\n",
               unsigned(m_Capture->Format().nSamplesPerSec), unsigned(shared.nSamplesPerSec));
        m_Capture = std::make_unique<CHxAudioEngine>(m_Computer.Process(), nullptr, &m_Recorded);
        config.Format = &shared;
        return Open(*m_Capture, config);
    }
    void Run(ULONG milliseconds) {
        if (m_bRealTime) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return;
        }
        for (ULONG t = 0; t + kPeriodMs <= milliseconds; t += kPeriodMs) {
            HxClockAdvance(LONGLONG(kPeriodMs) * 10000);
            // The advance has let the pipes' own threads hand the bus their next transfers
            // after each frame (it waits until they are blocked again), so a loaded machine
            // never finds a transfer late.
            for (CHxAudioEngine* e : {m_Render.get(), m_Capture.get()})
                if (e && !e->DeviceGone())
                    e->Tick();
        }
    }
    void Close() {
        auto close = [&] {
            for (CHxAudioEngine* e : {m_Render.get(), m_Capture.get()})
                if (e)
                    e->Close();
            return STATUS_SUCCESS;
        };
        if (m_Render || m_Capture)
            WhileWaiting(close);
        m_Render.reset();
        m_Capture.reset();
    }
    // The format of the OUT endpoint's running alternate setting, what the headset is sent
    // (zero before a packet arrived).
    WAVEFORMATEX OutFormat() {
        WAVEFORMATEX f = {};
        uint8_t endpoint = 0;
        {
            std::lock_guard guard(m_Lock);
            endpoint = m_Endpoint;
        }
        const HxUsb::SAlternate* a = endpoint ? m_Model.ActiveAlternateOf(endpoint) : nullptr;
        if (!a || !a->channels || !a->subframeBytes)
            return f;
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = WORD(a->channels);
        f.nSamplesPerSec = m_Model.SampleRate(endpoint);
        f.wBitsPerSample = WORD(a->subframeBytes * 8);
        f.nBlockAlign = WORD(a->channels * a->subframeBytes);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return f;
    }
    size_t DeviceBytes() {
        std::lock_guard guard(m_Lock);
        return m_Device.size();
    }
    std::vector<UCHAR> Device() {
        std::lock_guard guard(m_Lock);
        return m_Device;
    }
    std::vector<BYTE> Recorded() const { return m_Recorded.Data(); }
    size_t RecordedBytes() const { return m_Recorded.Bytes(); }
    CHxAudioEngine* Render() const { return m_Render.get(); }
    CHxAudioEngine* Capture() const { return m_Capture.get(); }

private:
    NTSTATUS Open(CHxAudioEngine& engine, const HxAudioEngineConfig& config) {
        // Opening may re-build the effects graph, whose render output waits for the bus.
        NTSTATUS status = WhileWaiting([&] { return engine.Open(config); });
        if (NT_SUCCESS(status))
            status =
                m_bRealTime ? engine.StartRealTime() : WhileWaiting([&] { return engine.Start(); });
        return status;
    }

    win_computer::CComputer& m_Computer;
    HxUsb::CUsbDeviceModel& m_Model;
    bool m_bRealTime;
    std::mutex m_Lock;
    std::vector<UCHAR> m_Device;
    uint8_t m_Endpoint = 0;
    std::unique_ptr<CBytesSource> m_Source;
    HxMemorySink m_Unused;
    CLockedSink m_Recorded;
    std::unique_ptr<CHxAudioEngine> m_Render;
    std::unique_ptr<CHxAudioEngine> m_Capture;
};

// What the lister prints, caught from stdout.
std::string CaptureOutput(const std::function<int()>& call, int* result) {
    fflush(stdout);
    FILE* tmp = tmpfile();
    if (!tmp) {
        *result = call();
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    *result = call();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    rewind(tmp);
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, tmp)) > 0)
        text.append(buffer, n);
    fclose(tmp);
    return text;
}

const win_computer::SWaveFilter* FirstOf(const std::vector<win_computer::SWaveFilter>& filters,
                                         const GUID& category) {
    for (const win_computer::SWaveFilter& f : filters)
        for (const GUID& g : f.Categories)
            if (IsEqualGUID(g, category))
                return &f;
    return nullptr;
}

// The device format of the render filter: as the filter reports it through its effect settings
// (the legacy build); else (the Windows 8 build, whose filter reports none and runs the headset
// at the stream's format) the first format pin 0 runs of 16-bit samples, of two channels, then
// one, then more, at 44100 Hz, then 48000 Hz, then the other table rates.
WAVEFORMATEX DeviceFormat(win_computer::CComputer& computer,
                          const win_computer::SWaveFilter& render) {
    WAVEFORMATEX f = {};
    HANDLE h = nullptr;
    if (!NT_SUCCESS(computer.Open(render.Link, &h)))
        return f;
    CHxKsControl ks(computer.Process(), h);
    std::vector<UCHAR> bytes;
    const NTSTATUS status = GetEffect(ks, {kEffectIdCurrentFormat}, &bytes);
    const std::vector<KSDATARANGE_AUDIO> ranges = PinAudioRanges(ks, 0);
    computer.Close(h);
    if (NT_SUCCESS(status) && bytes.size() >= sizeof f) {
        std::memcpy(&f, bytes.data(), sizeof f);
        if (f.nChannels && f.nSamplesPerSec && f.wBitsPerSample)
            return f;
    }
    for (const KSDATARANGE_AUDIO& r : ranges) {
        if (!IsEqualGUID(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
            r.MinimumBitsPerSample > 16 || r.MaximumBitsPerSample < 16)
            continue;
        for (const ULONG channels : {2u, 1u, 3u, 4u, 5u, 6u, 7u, 8u})
            for (const ULONG rate : {44100u, 48000u, 8000u, 11025u, 16000u, 22050u, 24000u, 32000u,
                                     88200u, 96000u, 176400u, 192000u}) {
                if (rate < r.MinimumSampleFrequency || rate > r.MaximumSampleFrequency ||
                    channels > r.MaximumChannels)
                    continue;
                WAVEFORMATEXTENSIBLE candidate = {};
                candidate.Format.wFormatTag = WAVE_FORMAT_PCM;
                candidate.Format.nChannels = WORD(channels);
                candidate.Format.nSamplesPerSec = rate;
                candidate.Format.wBitsPerSample = 16;
                candidate.Format.nBlockAlign = WORD(channels * 2);
                candidate.Format.nAvgBytesPerSec = rate * candidate.Format.nBlockAlign;
                if (win_computer::PinRuns(computer.Process(), render.Link, 0, candidate))
                    return candidate.Format;
            }
    }
    return WAVEFORMATEX{};
}

size_t RenderEndpoints() {
    return HxActiveDeviceInterfaces(KSCATEGORY_RENDER).size();
}

// The jacks the topology filter reports connected.
size_t ConnectedJacks(win_computer::CComputer& computer) {
    const std::u16string link = win_computer::TopologyFilterLink();
    HANDLE h = nullptr;
    if (link.empty() || !NT_SUCCESS(computer.Open(link, &h)))
        return 0;
    win_computer::STopologyView view;
    win_computer::ReadTopology(computer.Process(), h, &view);
    computer.Close(h);
    size_t n = 0;
    for (const win_computer::STopologyPin& p : view.Pins)
        for (const KSJACK_DESCRIPTION& j : p.Jacks)
            n += j.IsConnected ? 1 : 0;
    return n;
}

// Lets the family's worker threads see what the headset queued, the clock moving, until the
// render endpoints number other than `from` (or five seconds of the clock have passed). Each
// advance returns once the threads it woke are blocked again.
size_t SettleFrom(size_t from) {
    size_t now = RenderEndpoints();
    for (int i = 0; i < 500 && now == from; ++i) {
        Step(10);
        now = RenderEndpoints();
    }
    // What else the change brings (the capture endpoint) settles too.
    for (int i = 0; i < 20; ++i)
        Step(10);
    return RenderEndpoints();
}

// The test tone: kToneHz on every channel at -6 dBFS, 16-bit at the device's rate, with
// silence before and after it.
std::vector<uint8_t> TestTone(const WAVEFORMATEX& format, double seconds) {
    const size_t frames = size_t(seconds * format.nSamplesPerSec);
    std::vector<uint8_t> pcm(frames * format.nBlockAlign, 0);
    for (size_t f = 0; f < frames; ++f) {
        const double t = double(f) / format.nSamplesPerSec;
        const int16_t v = int16_t(std::lround(16383.0 * std::sin(2 * M_PI * kToneHz * t)));
        for (ULONG c = 0; c < format.nChannels; ++c)
            std::memcpy(pcm.data() + f * format.nBlockAlign + c * 2, &v, 2);
    }
    return pcm;
}

// 16-bit interleaved samples of a buffer (the demo signal).
std::vector<uint8_t> ToPcm16(const AudioBuffer& audio, WAVEFORMATEX* format) {
    std::vector<uint8_t> out(audio.Frames() * size_t(audio.channels) * 2);
    for (size_t i = 0; i < audio.Frames() * size_t(audio.channels); ++i) {
        const double v = std::clamp(audio.Sample(i) * 32767.0, -32768.0, 32767.0);
        const int16_t s = int16_t(v);
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    *format = {};
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = WORD(audio.channels);
    format->nSamplesPerSec = ULONG(audio.rate);
    format->wBitsPerSample = 16;
    format->nBlockAlign = WORD(audio.channels * 2);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    return out;
}

bool WriteDeviceWav(const std::string& path, const std::vector<UCHAR>& bytes,
                    const WAVEFORMATEX& format) {
    AudioBuffer out;
    out.rate = int(format.nSamplesPerSec);
    out.channels = format.nChannels;
    out.sample = format.wBitsPerSample == 24   ? SampleKind::S24
                 : format.wBitsPerSample == 32 ? SampleKind::S32
                                               : SampleKind::S16;
    out.data = bytes;
    out.data.resize(bytes.size() - bytes.size() % (format.nBlockAlign ? format.nBlockAlign : 1));
    std::string error;
    if (!WriteWav(path, out, &error)) {
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
        return false;
    }
    printf("  wrote %s\n", path.c_str());
    return true;
}

// L and R of a stereo-or-wider device recording: how far apart they are, in dB below L.
double ChannelDifferenceDb(const std::vector<UCHAR>& bytes, const WAVEFORMATEX& format) {
    if (format.nChannels < 2)
        return -200;
    const std::vector<double> l = Channel(bytes, format, 0), r = Channel(bytes, format, 1);
    double d = 0, e = 0;
    for (size_t i = 0; i < l.size() && i < r.size(); ++i) {
        d += (l[i] - r[i]) * (l[i] - r[i]);
        e += l[i] * l[i];
    }
    return e > 0 ? 10 * std::log10(d / e + 1e-20) : -200;
}

// How far two takes of the same signal differ, aligned at their onsets: the difference's energy
// in dB below the first's (-200 when they are the same).
double TakeDifferenceDb(const std::vector<double>& a, const std::vector<double>& b) {
    auto onset = [](const std::vector<double>& x) {
        size_t i = 0;
        while (i < x.size() && std::fabs(x[i]) <= 0.01)
            ++i;
        return i;
    };
    const size_t ia = onset(a), ib = onset(b);
    double d = 0, e = 0;
    for (size_t k = 0; ia + k < a.size() && ib + k < b.size(); ++k) {
        d += (a[ia + k] - b[ib + k]) * (a[ia + k] - b[ib + k]);
        e += a[ia + k] * a[ia + k];
    }
    return e > 0 && d > 0 ? 10 * std::log10(d / e) : -200;
}

struct SEffect {
    ULONG Id;
    std::vector<ULONG> Words;
    std::string Text;
};

// The effect settings of a run: the headphone effect, an equaliser curve raising the band of
// the test tone, the global reverb.
std::vector<std::string> DefaultEffects(bool demo) {
    std::vector<std::string> e = {"10=1,1,1,1", "5=10,1", "5=4,0x30000", "5=5,0x60000"};
    if (!demo)
        e.push_back("4=0x105,2");
    return e;
}

std::string Hex(const std::vector<UCHAR>& bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
        s += b;
    }
    return s;
}

std::vector<UCHAR> BytesOf(const std::vector<ULONG>& words) {
    const auto* b = reinterpret_cast<const UCHAR*>(words.data());
    return std::vector<UCHAR>(b, b + words.size() * 4);
}

// Whether a GET read back the words a SET gave (a node may answer with its whole value, the
// set words first).
bool ReadsBack(const std::vector<UCHAR>& got, const std::vector<ULONG>& words) {
    const std::vector<UCHAR> want = BytesOf(words);
    return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
}

// The first feature unit of the headset with a mute control and one with a volume control.
bool FindFeatureControl(const HxUsb::CUsbDeviceModel& model, uint8_t selector,
                        HxUsb::SControlKey* key) {
    for (const auto& [k, c] : model.controls) {
        if (!k.endpoint && k.selector == selector && c.writable) {
            *key = k;
            return true;
        }
    }
    return false;
}

// The terminals with a presence block and their plugged channels.
std::vector<std::pair<uint8_t, uint32_t>> Jacks(const HxUsb::CUsbDeviceModel& model) {
    std::vector<std::pair<uint8_t, uint32_t>> jacks;
    for (const auto& [k, bytes] : model.vendorRegisters)
        if (k.bRequest == 0x81 && k.wValue == 0x0200 && bytes.size() >= 2 && bytes[1])
            jacks.emplace_back(uint8_t(k.wIndex >> 8), bytes[1]);
    return jacks;
}

}  // namespace sim_scenario_detail

std::vector<std::string> ScenarioHeadsets() {
    return {"uac1-generic", "gpio-headset", "vendor-set1", "vendor-set2", "headphone-v1",
            "uac2-headset"};
}

int RunScenario(win_computer::EBuild driverBuild, const std::string& headset,
                const SScenarioOptions& options, const EndpointLister& list) {
    namespace d = sim_scenario_detail;
    const bool legacy = driverBuild == win_computer::EBuild::Legacy;
    const char* build = legacy ? "legacy" : "win8";
    const bool realTime = options.RealTime;
    d::CChecks checks;
    printf("=== Scenario: %s on the %s build (%s) ===\n", headset.c_str(), build,
           realTime ? "real time" : "test time");
    std::shared_ptr<HxUsb::CUsbDeviceModel> model = HxUsb::MakeHeadset(headset);
    if (!model) {
        printf("  no simulated headset named %s\n", headset.c_str());
        return 1;
    }
    win_computer::CComputer computer;
    NTSTATUS status = computer.Start(driverBuild, options.Registry.c_str(), !realTime);
    if (status == STATUS_SHARING_VIOLATION) {
        fprintf(stderr, "hx70-sim: the registry file %s is in use by another run\n",
                options.Registry.c_str());
        return 1;
    }
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "hx70-sim: the simulated computer did not start on the registry %s (0x%08X)\n",
                options.Registry.c_str(), unsigned(status));
        return 1;
    }
    const ULONG poolMark = HxPoolMark();
    const size_t kernelHandles = HxOpenHandles();

    // --- Plug in ---------------------------------------------------------------------------
    printf("Plug in:\n");
    // The refusals printed before are another headset's.
    size_t refusalsSeen = DriverRefusals().size();
    const size_t refusalsBefore = refusalsSeen;
    const ULONG port = computer.Plug(model);
    const bool started = port && win_computer::CComputer::DriverStarted(port);
    const bool loaded = HxLoadedDriver(u"HX_70") != nullptr;
    printf("  USB port %u; driver module %s; device %s\n", unsigned(port),
           loaded ? "loaded (DriverEntry, AddDevice)" : "not loaded",
           started ? "started" : "did not start");
    // What the driver refuses of the headset, and why.
    PrintNewRefusals("  refused: ", &refusalsSeen);
    if (!started && refusalsSeen > refusalsBefore) {
        // A refusal with its reason is the driver's answer, not a failure of the run.
        printf("Scenario %s on the %s build: refused with its reason\n", headset.c_str(), build);
        computer.Stop();
        return options.ExpectRefusal ? 0 : 1;
    }
    checks.Expect(started && loaded, "the PnP manager loaded the driver and started the device");

    // A device from a file is named by the file's name without its extension.
    std::string name = headset;
    if (name.rfind("file:", 0) == 0) {
        name = name.substr(
            name.find_last_of('/') == std::string::npos ? 5 : name.find_last_of('/') + 1);
        if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
            name.resize(dot);
    }
    const std::string tag = name + "." + build;
    auto outPath = [&](const char* what) {
        return options.OutDir.empty() ? std::string() : options.OutDir + "/" + tag + "." + what;
    };
    std::vector<win_computer::SWaveFilter> filters;
    const win_computer::SWaveFilter* render = nullptr;
    const win_computer::SWaveFilter* capture = nullptr;
    if (started) {
        // --- Endpoints ---------------------------------------------------------------------
        printf("Endpoints:\n");
        int listed = 0;
        const std::string text = d::CaptureOutput([&] { return list(computer); }, &listed);
        fputs(text.c_str(), stdout);
        printf("  enumeration interfaces %zu, ASIO interfaces %zu\n",
               HxActiveDeviceInterfaces(KSCATEGORY_HX_ENUM).size(),
               HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE).size());
        if (listed != 0)
            checks.Fail("an endpoint could not be read");
        if (!options.ExpectDir.empty()) {
            const std::string path = options.ExpectDir + "/" + tag + ".txt";
            std::string expected, error;
            if (!ReadToolFile(path, size_t(1) << 20, &expected, &error))
                checks.Fail("no endpoint listing to compare with: %s", error.c_str());
            else if (expected != text)
                checks.Fail("the endpoint listing differs from %s", path.c_str());
            else
                checks.Pass("the endpoint listing is %s", path.c_str());
        }
        filters = win_computer::WaveFilters();
        render = d::FirstOf(filters, KSCATEGORY_RENDER);
        capture = d::FirstOf(filters, KSCATEGORY_CAPTURE);
        printf("  render filter %s, capture filter %s\n",
               render ? win_computer::Narrow(render->Name).c_str() : "-",
               capture ? win_computer::Narrow(capture->Name).c_str() : "-");
        checks.Expect(render != nullptr, "the headset has a render endpoint");
    }

    // The render pin's signal: the file, the demo signal or the test tone at the device format.
    const WAVEFORMATEX device = render ? d::DeviceFormat(computer, *render) : WAVEFORMATEX{};
    WAVEFORMATEX format = {};
    std::vector<uint8_t> pcm;
    bool generated = false;
    if (render) {
        if (!options.Play.empty()) {
            if (!LoadPlayFile(options.Play, &pcm, &format))
                checks.Fail("%s cannot be played", options.Play.c_str());
        } else if (options.Demo) {
            pcm = d::ToPcm16(MakeDemoSignal(1.0), &format);
        } else {
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = device.nChannels ? device.nChannels : 2;
            format.nSamplesPerSec = device.nSamplesPerSec ? device.nSamplesPerSec : 48000;
            format.wBitsPerSample = 16;
            format.nBlockAlign = WORD(format.nChannels * 2);
            format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
            pcm = d::TestTone(format, 0.5);
            generated = true;
        }
    }
    const ULONG playMs =
        format.nBlockAlign && format.nSamplesPerSec
            ? ULONG(pcm.size() / format.nBlockAlign * 1000 / format.nSamplesPerSec) + 200
            : 0;
    // The microphone plays a tone of its own.
    for (const HxUsb::SAlternate& a : model->Alternates())
        for (const HxUsb::SEndpoint& e : a.endpoints)
            if (a.channels && e.IsIn() && e.Type() == 1 && !e.IsFeedback())
                model->SetGenerator(e.address, HxUsb::EGenerator::Sine);

    // One play with a recording beside it: what reached the headset and what was captured.
    struct STake {
        bool Ran = false;
        std::vector<UCHAR> Device;
        std::vector<BYTE> Captured;
        WAVEFORMATEX CaptureFormat = {};
        WAVEFORMATEX DeviceFormat = {};
    };
    auto playAndRecord = [&](const char* label) {
        STake take;
        if (!render || pcm.empty())
            return take;
        printf("Play %s through %s pin 0%s:\n", label, win_computer::Narrow(render->Name).c_str(),
               capture ? ", recording the capture pin" : "");
        d::CStreams streams(computer, *model, realTime);
        streams.Expect(playMs, std::max(format.nAvgBytesPerSec, device.nAvgBytesPerSec));
        status = streams.OpenRender(render->Link, format, pcm);
        if (!NT_SUCCESS(status)) {
            checks.Fail("the render pin did not run (0x%08X)", unsigned(status));
            return take;
        }
        if (capture) {
            status = streams.OpenCapture(*capture);
            if (!NT_SUCCESS(status))
                checks.Fail("the capture pin did not run (0x%08X)", unsigned(status));
        }
        streams.Run(playMs);
        take.DeviceFormat = streams.OutFormat();
        if (!take.DeviceFormat.nBlockAlign)
            take.DeviceFormat = device;
        if (streams.Capture())
            take.CaptureFormat = streams.Capture()->Format();
        streams.Close();
        take.Ran = true;
        take.Device = streams.Device();
        take.Captured = streams.Recorded();
        return take;
    };
    auto checkCapture = [&](const STake& take, const char* what, bool voice = false) {
        if (!capture || !take.CaptureFormat.nBlockAlign)
            return d::SSignal();
        const ULONG rate = take.CaptureFormat.nSamplesPerSec;
        const d::SSignal s = d::Analyse(d::Channel(take.Captured, take.CaptureFormat, 0), rate);
        d::PrintSignal(what, s, rate);
        const size_t expected = size_t(playMs) * rate / 1000;
        if (s.Frames + rate / 10 < expected)
            checks.Fail("the recording holds %zu frames, %zu expected", s.Frames, expected);
        else
            checks.Pass("the recording has the length of the play");
        // Noise cancellation may take a steady tone for noise: only the plain take must carry it.
        if (voice)
            return s;
        if (s.RmsDb < -40)
            checks.Fail("the recording does not carry the microphone (%.1f dBFS)", s.RmsDb);
        else
            checks.Pass("the recording carries the microphone (%.1f dBFS)", s.RmsDb);
        return s;
    };

    // --- Play and record, effects off --------------------------------------------------------
    const STake plain = playAndRecord(options.Demo ? "the demo signal" : "the test signal");
    d::SSignal plainSignal;
    d::SSignal plainCapture;
    if (plain.Ran) {
        const WAVEFORMATEX& dev = plain.DeviceFormat;
        printf("  device format: %u Hz, %u channels, %u bits\n", unsigned(dev.nSamplesPerSec),
               unsigned(dev.nChannels), unsigned(dev.wBitsPerSample));
        plainSignal = d::Analyse(d::Channel(plain.Device, dev, 0), dev.nSamplesPerSec);
        d::PrintSignal("at the headset", plainSignal, dev.nSamplesPerSec);
        const size_t played = pcm.size() / (format.nBlockAlign ? format.nBlockAlign : 1);
        const size_t expected =
            format.nSamplesPerSec ? size_t(double(played) * dev.nSamplesPerSec / format.nSamplesPerSec)
                                  : 0;
        // A stream at the device's own format passes through; another is converted, and a
        // family's own processing may add a tail.
        const bool passThrough = dev.nSamplesPerSec == format.nSamplesPerSec &&
                                 dev.nChannels == format.nChannels && dev.wBitsPerSample == 16;
        if (generated) {
            const size_t slack = dev.nSamplesPerSec / 100;
            if (plainSignal.SignalFrames + slack < expected ||
                (!legacy && passThrough && plainSignal.SignalFrames > expected + slack))
                checks.Fail("the headset got %zu frames of the tone, %zu played",
                            plainSignal.SignalFrames, expected);
            else
                checks.Pass("the headset got the whole tone");
            if (std::fabs(plainSignal.Hz - d::kToneHz) > d::kToneHz * 0.02)
                checks.Fail("the tone arrived at %.0f Hz", plainSignal.Hz);
            else
                checks.Pass("the tone arrived at its frequency");
            // -6 dBFS peak is -9 dBFS RMS.
            const double loss = -9.03 - plainSignal.RmsDb;
            if (std::fabs(loss) > (legacy || !passThrough ? 6.0 : 0.1))
                checks.Fail("the tone arrived at %.1f dBFS", plainSignal.RmsDb);
            else
                checks.Pass("the tone arrived at its level (%+.1f dB)", -loss);
            if (!legacy && passThrough) {
                const auto at = std::search(plain.Device.begin(), plain.Device.end(),
                                            pcm.begin() + format.nBlockAlign * 4,
                                            pcm.begin() + format.nBlockAlign * 36);
                const size_t offset = size_t(at - plain.Device.begin());
                const size_t from = format.nBlockAlign * 4;
                const bool exact = at != plain.Device.end() &&
                                   plain.Device.size() - offset >= pcm.size() - from &&
                                   std::equal(pcm.begin() + from, pcm.end(), at);
                checks.Expect(exact, "the headset received the tone bit-exact");
            }
        } else {
            checks.Expect(plainSignal.SignalFrames > 0, "the headset received the file");
        }
        plainCapture = checkCapture(plain, "recorded");
        const std::string p = outPath("device.wav");
        if (!p.empty() && !d::WriteDeviceWav(p, plain.Device, dev))
            checks.Fail("%s was not written", p.c_str());
        const std::string c = outPath("capture.wav");
        if (!c.empty() && plain.CaptureFormat.nBlockAlign &&
            !d::WriteDeviceWav(c, plain.Captured, plain.CaptureFormat))
            checks.Fail("%s was not written", c.c_str());
    }

    // --- Effect settings (the legacy build) --------------------------------------------------
    bool effectsOn = false;
    bool voiceOn = false;
    std::vector<d::SEffect> kept;  // the settings that read back as set
    if (legacy && render) {
        printf("Effect settings through KSPROPSETID_EffectSettings:\n");
        std::vector<std::string> specs = options.EffectsGiven ? options.Effects
                                                              : d::DefaultEffects(options.Demo);
        if (!options.EffectsGiven && capture)
            specs.push_back("12=1");  // the voice engine's noise cancellation
        if (!options.EffectsGiven && capture && options.Demo)
            specs.push_back("9=5,1");  // the microphone effect's voice
        HANDLE handles[2] = {};
        computer.Open(render->Link, &handles[0]);
        if (capture)
            computer.Open(capture->Link, &handles[1]);
        std::vector<d::SEffect> effects;
        for (const std::string& s : specs) {
            d::SEffect e;
            e.Text = s;
            if (!ParseEffect(s, &e.Id, &e.Words)) {
                checks.Fail("effect %s is not ID=W0,W1,...", s.c_str());
                continue;
            }
            effects.push_back(e);
        }
        // What the last run left in the registry is in force before anything is set.
        size_t inForce = 0, readable = 0;
        for (const d::SEffect& e : effects) {
            HANDLE h = handles[IsCaptureEffect(e.Id) ? 1 : 0];
            if (!h)
                continue;
            CHxKsControl ks(computer.Process(), h);
            std::vector<UCHAR> bytes;
            if (!NT_SUCCESS(GetEffect(ks, ReadBackOf(e.Id, e.Words), &bytes)))
                continue;
            ++readable;
            if (d::ReadsBack(bytes, e.Words))
                ++inForce;
        }
        printf("  at start: %zu of %zu readable settings already as this run sets them\n", inForce,
               readable);
        for (const d::SEffect& e : effects) {
            HANDLE h = handles[IsCaptureEffect(e.Id) ? 1 : 0];
            if (!h) {
                printf("  effect %s: no %s filter\n", e.Text.c_str(),
                       IsCaptureEffect(e.Id) ? "capture" : "render");
                continue;
            }
            CHxKsControl ks(computer.Process(), h);
            // A setting may re-open the render output, whose stop waits for the bus.
            const NTSTATUS set = d::WhileWaiting([&] { return SetEffect(ks, e.Id, e.Words); });
            std::vector<UCHAR> bytes;
            const NTSTATUS get = GetEffect(ks, ReadBackOf(e.Id, e.Words), &bytes);
            std::vector<UCHAR> shown = bytes;
            if (shown.size() > e.Words.size() * 4)
                shown.resize(e.Words.size() * 4);
            printf("  effect %s: set 0x%08X, read back 0x%08X %s%s\n", e.Text.c_str(),
                   unsigned(set), unsigned(get), d::Hex(shown).c_str(),
                   shown.size() < bytes.size() ? " ..." : "");
            if (!NT_SUCCESS(set) && !NT_SUCCESS(get) && !options.EffectsGiven) {
                printf("    (this headset's filter offers no setting %u)\n", unsigned(e.Id));
                continue;
            }
            if (!NT_SUCCESS(set) || !NT_SUCCESS(get) || !d::ReadsBack(bytes, e.Words)) {
                checks.Fail("effect %s does not read back as set", e.Text.c_str());
                continue;
            }
            kept.push_back(e);
            if (e.Id == 10 || e.Id == 5)
                effectsOn = true;
            if (e.Id == 12 && !e.Words.empty() && e.Words[0])
                voiceOn = true;
        }
        for (HANDLE h : handles)
            if (h)
                computer.Close(h);
        if (effectsOn || voiceOn) {
            const STake fx = playAndRecord("again with the effects on");
            if (fx.Ran) {
                const WAVEFORMATEX& dev = fx.DeviceFormat;
                const d::SSignal s =
                    d::Analyse(d::Channel(fx.Device, dev, 0), dev.nSamplesPerSec);
                d::PrintSignal("at the headset", s, dev.nSamplesPerSec);
                const double before = d::ChannelDifferenceDb(plain.Device, plain.DeviceFormat);
                const double after = d::ChannelDifferenceDb(fx.Device, dev);
                printf("  left against right: %.1f dB before, %.1f dB with the effects\n", before,
                       after);
                const double change = d::TakeDifferenceDb(
                    d::Channel(plain.Device, plain.DeviceFormat, 0), d::Channel(fx.Device, dev, 0));
                printf("  the effects' change of the left channel: %.1f dB\n", change);
                if (effectsOn)
                    checks.Expect(change > -40 || after > before + 10,
                                  "the effects changed what reaches the headset");
                const d::SSignal c = checkCapture(fx, "recorded with the voice engine", voiceOn);
                if (voiceOn && plainCapture.SignalFrames)
                    checks.Expect(std::fabs(c.RmsDb - plainCapture.RmsDb) > 0.1 ||
                                      std::fabs(c.Hz - plainCapture.Hz) > 5,
                                  "noise cancellation changed the recording");
                const std::string p = outPath("effects.wav");
                if (!p.empty() && !d::WriteDeviceWav(p, fx.Device, dev))
                    checks.Fail("%s was not written", p.c_str());
            }
        }
    }

    // --- Volume, mute and the headset's own change -----------------------------------------
    if (started && !win_computer::TopologyFilterLink().empty()) {
        printf("Topology controls:\n");
        HANDLE h = nullptr;
        win_computer::STopologyView view;
        if (NT_SUCCESS(computer.Open(win_computer::TopologyFilterLink(), &h))) {
            win_computer::ReadTopology(computer.Process(), h, &view);
            computer.Close(h);
        }
        STopologyActions actions;
        actions.Events = true;
        // The render side's mute and volume: the last of each kind (the microphone's come
        // first).
        for (size_t n = view.Nodes.size(); n-- > 0;)
            if (win_computer::GuidName(view.Nodes[n].Type) == "MUTE") {
                actions.Controls.push_back(std::to_string(n) + ":mute=1");
                break;
            }
        for (size_t n = view.Nodes.size(); n-- > 0;)
            if (win_computer::GuidName(view.Nodes[n].Type) == "VOLUME") {
                actions.Controls.push_back(std::to_string(n) + ":volume=-655360");
                break;
            }
        // A change the headset reports itself: a mute turned on the headset, announced on its
        // status endpoint.
        HxUsb::SControlKey key;
        if (model->interruptEndpoint == 0)
            printf("  the headset has no status endpoint: no change of its own to report\n");
        else if (d::FindFeatureControl(*model, 0x01, &key))
            actions.DeviceChanges.push_back(std::to_string(key.id) + ":1:" +
                                            std::to_string(key.channel) + "=0");
        STopologyResult found;
        if (RunTopologyActions(computer, *model, actions, &found) != 0)
            checks.Fail("a topology control failed");
        // Each control reads back what was set (the headset's control state is printed above;
        // a restart may find it set already).
        for (size_t i = 0; i < actions.Controls.size() && i < found.ControlResults.size(); ++i) {
            const std::string& spec = actions.Controls[i];
            const std::string value = spec.substr(spec.find('=') + 1);
            const std::string& got = found.ControlResults[i];
            const bool same = got.size() > value.size() + 3 &&
                              got.compare(got.size() - value.size() - 3, std::string::npos,
                                          " = " + value) == 0;
            if (same)
                checks.Pass("%s reads back as set", spec.c_str());
            else
                checks.Fail("%s reads back as %s", spec.c_str(), got.c_str());
        }

        // The headset names the unit whose mute it changed; every control of that unit is
        // announced once, the mute among them.
        for (const std::vector<std::string>& types : found.EventsPerDeviceChange) {
            const size_t mutes = size_t(std::count(types.begin(), types.end(), "MUTE"));
            if (mutes == 1)
                checks.Pass("the headset's own change arrived as KSEVENT_CONTROL_CHANGE on its "
                            "mute node, once (%zu event(s) for its unit)",
                            types.size());
            else
                checks.Fail("%zu control-change events on mute nodes for the headset's own change",
                            mutes);
        }
        // Unmuted again for what follows.
        if (!actions.Controls.empty() &&
            NT_SUCCESS(computer.Open(win_computer::TopologyFilterLink(), &h))) {
            std::string out;
            const std::string spec = actions.Controls[0];
            if (spec.find(":mute=") != std::string::npos)
                win_computer::RunControl(computer.Process(), h,
                                         spec.substr(0, spec.find('=')) + "=0", &out);
            computer.Close(h);
        }
    }

    // --- The headphone jack ------------------------------------------------------------------
    const auto jacks = d::Jacks(*model);
    if (started && !jacks.empty() && options.SkipJacks) {
        printf("Jacks: skipped (--skip jacks)\n");
    } else if (started && !jacks.empty()) {
        printf("Jacks pulled (terminal");
        for (const auto& [t, m] : jacks)
            printf(" %u", unsigned(t));
        printf(") and pushed back:\n");
        const size_t before = d::RenderEndpoints();
        const size_t jacksBefore = d::ConnectedJacks(computer);
        for (const auto& [t, m] : jacks)
            model->SetJackPresence(t, 0);
        const size_t pulled = d::SettleFrom(before);
        const size_t jacksPulled = d::ConnectedJacks(computer);
        for (const auto& [t, m] : jacks)
            model->SetJackPresence(t, m);
        const size_t back = d::SettleFrom(pulled);
        printf(
            "  connected jacks the topology filter reports: %zu, jacks pulled %zu, pushed back "
            "%zu\n",
            jacksBefore, jacksPulled, d::ConnectedJacks(computer));
        printf("  render endpoints: %zu, jacks pulled %zu, pushed back %zu\n", before, pulled,
               back);
        checks.Expect(pulled < before, "the render endpoint went with the jacks");
        checks.Expect(back == before, "the render endpoint came back with the jacks");
        filters = win_computer::WaveFilters();
        render = d::FirstOf(filters, KSCATEGORY_RENDER);
        capture = d::FirstOf(filters, KSCATEGORY_CAPTURE);
    }

    // --- Sleep and wake while streaming, then the USB unplug mid-stream -----------------------
    // The port the headset is in now: a driver that recovers a failing device cycles its port,
    // and the headset comes back on another.
    ULONG unpluggedFrom = port;
    auto unplug = [&] {
        const ULONG now = HxUsbPortOf(model.get());
        if (now && now != port)
            printf("  the headset was enumerated again, on USB port %u\n", unsigned(now));
        unpluggedFrom = now ? now : port;
        computer.Unplug(unpluggedFrom);
    };
    if (render && !pcm.empty()) {
        printf("Power: D3 and back to D0 while both pins stream:\n");
        d::CStreams streams(computer, *model, realTime);
        streams.Expect(400, std::max(format.nAvgBytesPerSec, device.nAvgBytesPerSec));
        status = streams.OpenRender(render->Link, format, pcm);
        if (NT_SUCCESS(status) && capture)
            status = streams.OpenCapture(*capture);
        if (!NT_SUCCESS(status)) {
            checks.Fail("the pins did not run (0x%08X)", unsigned(status));
            streams.Close();
            unplug();
        } else {
            streams.Run(100);
            const NTSTATUS slept = d::WhileWaiting([] { return HxMachineSleep(); });
            printf("  sleep 0x%08X\n", unsigned(slept));
            streams.Run(50);
            const size_t asleep = streams.DeviceBytes();
            const size_t recordedAsleep = streams.RecordedBytes();
            const NTSTATUS woke = d::WhileWaiting([] { return HxMachineWake(); });
            printf("  wake 0x%08X\n", unsigned(woke));
            streams.Run(150);
            const size_t awake = streams.DeviceBytes();
            printf("  the headset got %zu bytes after the wake; the capture pin %zu\n",
                   awake - asleep, streams.RecordedBytes() - recordedAsleep);
            checks.Expect(NT_SUCCESS(slept) && NT_SUCCESS(woke) && awake > asleep,
                          "rendering resumed after D3 and D0");
            if (capture)
                checks.Expect(streams.RecordedBytes() > recordedAsleep,
                              "capturing resumed after D3 and D0");

            printf("USB unplug while both pins run:\n");
            unplug();
            streams.Run(100);
            for (CHxAudioEngine* e : {streams.Render(), streams.Capture()}) {
                if (!e)
                    continue;
                printf("  %s pin: %s, last error 0x%08X\n", e == streams.Render() ? "render" : "capture",
                       e->DeviceGone() ? "the engine saw the device go" : "still running",
                       unsigned(e->LastError()));
                checks.Expect(e->DeviceGone() && !NT_SUCCESS(e->LastError()),
                              "the pin's pending requests completed with an error");
            }
            streams.Close();
        }
    } else if (port) {
        printf("USB unplug:\n");
        unplug();
    }
    // --- What is left ------------------------------------------------------------------------
    const bool unloaded = HxLoadedDriver(u"HX_70") == nullptr;
    checks.Expect(unloaded, "REMOVE completed and the driver module unloaded");
    const std::vector<HxPoolTagUsage> pool = HxPoolOutstanding(poolMark);
    printf("Pool still held since the plug:%s\n", pool.empty() ? " none" : "");
    for (const HxPoolTagUsage& u : pool)
        printf("  tag '%s': %zu block(s), %zu bytes\n", HxTagText(u.Tag).c_str(), u.Blocks,
               u.Bytes);
    const size_t userHandles = HxProcessHandleCount(computer.Process());
    const size_t kernel = HxOpenHandles();
    printf("Open handles: %zu in the audio service, %zu kernel handles (%zu before the plug)\n",
           userHandles, kernel, kernelHandles);
    checks.Expect(pool.empty(), "no pool is left");
    checks.Expect(userHandles == 0 && kernel <= kernelHandles, "no handle is left");

    // --- Plugged back into its port: the settings come back -----------------------------------
    // A headset without a serial number is known by its port, so its settings wait there.
    if (!kept.empty() && !options.Demo && unloaded) {
        printf("Plugged back into USB port %u:\n", unsigned(unpluggedFrom));
        const ULONG again = computer.Plug(model, unpluggedFrom);
        size_t back = 0;
        if (again && win_computer::CComputer::DriverStarted(again)) {
            filters = win_computer::WaveFilters();
            const win_computer::SWaveFilter* r = d::FirstOf(filters, KSCATEGORY_RENDER);
            const win_computer::SWaveFilter* c = d::FirstOf(filters, KSCATEGORY_CAPTURE);
            HANDLE handles[2] = {};
            if (r)
                computer.Open(r->Link, &handles[0]);
            if (c)
                computer.Open(c->Link, &handles[1]);
            for (const d::SEffect& e : kept) {
                HANDLE h = handles[IsCaptureEffect(e.Id) ? 1 : 0];
                std::vector<UCHAR> bytes;
                if (h) {
                    CHxKsControl ks(computer.Process(), h);
                    if (NT_SUCCESS(GetEffect(ks, ReadBackOf(e.Id, e.Words), &bytes)) &&
                        d::ReadsBack(bytes, e.Words))
                        ++back;
                }
            }
            for (HANDLE h : handles)
                if (h)
                    computer.Close(h);
        }
        printf("  %zu of %zu effect settings read back as this run set them\n", back,
               kept.size());
        checks.Expect(back == kept.size(), "the settings came back with the headset");
        computer.Unplug(again ? again : unpluggedFrom);
        checks.Expect(HxLoadedDriver(u"HX_70") == nullptr && HxPoolOutstanding(poolMark).empty(),
                      "the second unplug left no pool");
    }
    computer.Stop();
    // And what it refused of the streams the run opened.
    PrintNewRefusals("  refused: ", &refusalsSeen);
    const bool refused = refusalsSeen > refusalsBefore;
    if (options.ExpectRefusal) {
        // A device that starts but whose streams the driver refuses: the reason is the answer.
        printf("Scenario %s on the %s build: %s\n", headset.c_str(), build,
               refused ? "refused with its reason" : "FAILED (no refusal)");
        return refused ? 0 : 1;
    }
    if (refused)
        checks.Fail("the driver refused part of the headset");
    printf("Scenario %s on the %s build: %s\n", headset.c_str(), build,
           checks.Failures() ? "FAILED" : "passed");
    return checks.Failures() ? 1 : 0;
}

}  // namespace hx70sim
