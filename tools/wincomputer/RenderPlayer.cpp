#include "tools/wincomputer/RenderPlayer.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>

#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>

#include "platform/contract/EffectSettings.h"
#include "platform/usb/devices/UsbDeviceModel.h"
#include "tools/wincomputer/KsClient.h"

namespace win_computer {

void WhileClockRuns(const std::function<void()>& call) {
    if (!HxClockIsManual()) {
        call();
        return;
    }
    std::atomic<bool> done{false};
    HxCountHostThread();
    std::thread caller([&] {
        HxCountedHostThread counted;
        call();
        done = true;  // before the thread stops counting: idle and not done means it waits
    });
    for (int ms = 0; ms < 60000; ++ms) {
        HxWaitUntilIdle();
        if (done)
            break;
        HxClockAdvance(10000);
    }
    caller.join();
}

namespace {

// The device format the filter reports through its effect settings (the legacy build); false
// when it reports none.
bool ReadDeviceFormat(HXPROCESS process, const std::u16string& link, WAVEFORMATEX* format) {
    HANDLE h = nullptr;
    if (!NT_SUCCESS(OpenFilter(process, link, &h)))
        return false;
    WAVEFORMATEXTENSIBLE value = {};
    static_assert(sizeof value == kEffectFormatBytes);
    KSPROPERTY p = {};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = kEffectIdCurrentFormat;
    p.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    const NTSTATUS status =
        CHxKsControl(process, h).KsProperty(&p, sizeof p, &value, sizeof value, &returned);
    HxCloseHandle(process, h);
    if (!NT_SUCCESS(status) || returned < sizeof value || !value.Format.nBlockAlign)
        return false;
    *format = value.Format;
    return true;
}

NTSTATUS StartWhileBlocked(CHxAudioEngine& engine) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    WhileClockRuns([&] { status = engine.Start(); });
    return status;
}

// Silence for a pin that is only run to see whether it runs.
class CSilence final : public HxAudioSource {
public:
    void Read(BYTE* data, ULONG bytes) override { std::memset(data, 0, bytes); }
};

}  // namespace

bool PinRuns(HXPROCESS process, const std::u16string& link, ULONG pin,
             const WAVEFORMATEXTENSIBLE& f) {
    WAVEFORMATEXTENSIBLE extensible = f;
    extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    extensible.Format.cbSize = sizeof extensible - sizeof extensible.Format;
    extensible.Samples.wValidBitsPerSample = f.Format.wBitsPerSample;
    extensible.dwChannelMask = f.Format.nChannels >= 32 ? ~0u : (1u << f.Format.nChannels) - 1;
    extensible.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    const WAVEFORMATEX* const formats[] = {&f.Format, &extensible.Format};
    for (const WAVEFORMATEX* format : formats) {
        if (format != &f.Format && f.Format.nChannels <= 2)
            break;
        CSilence silence;
        HxMemorySink unused;
        CHxAudioEngine engine(process, &silence, &unused);
        HxAudioEngineConfig config;
        config.FilterLink = link;
        config.PinId = pin;
        config.Format = format;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        WhileClockRuns([&] {
            status = engine.Open(config);
            if (NT_SUCCESS(status))
                status = engine.Start();
            engine.Close();
        });
        if (NT_SUCCESS(status))
            return true;
    }
    return false;
}

SPlayResult PlayThroughPinZero(HXPROCESS process, HxUsb::CUsbDeviceModel* model,
                               const WAVEFORMATEX& format,
                               const std::vector<HxAudioSource*>& sources, ULONG milliseconds,
                               bool realTime, bool playOpened) {
    std::vector<SPinSource> pins;
    for (HxAudioSource* source : sources)
        pins.push_back({0, &format, source});
    return PlayThroughPins(process, model, pins, milliseconds, realTime, playOpened);
}

SPlayResult PlayThroughPins(HXPROCESS process, HxUsb::CUsbDeviceModel* model,
                            const std::vector<SPinSource>& sources, ULONG milliseconds,
                            bool realTime, bool playOpened) {
    SPlayResult result;
    result.Status = STATUS_NOT_FOUND;
    if (!model)
        return result;
    const auto filters = WaveFilters();
    const SWaveFilter* render = FirstFilterOf(filters, KSCATEGORY_RENDER);
    if (!render)
        return result;
    // Where the filter says it (the legacy build's effect settings); the Windows 8 build's says
    // none.
    ReadDeviceFormat(process, render->Link, &result.Device);
    result.Status = STATUS_SUCCESS;

    std::mutex lock;
    int endpoint = -1;
    if (realTime) {
        // The packets arrive in the bus's DPC: the recording grows there without a new block,
        // whose copy and first touch of fresh pages would hold the DPC past the transfers queued
        // ahead. Room for the play at the largest of the formats, and a second more.
        ULONGLONG perSecond = result.Device.nAvgBytesPerSec;
        for (const SPinSource& source : sources)
            perSecond = std::max<ULONGLONG>(perSecond, source.Format->nAvgBytesPerSec);
        result.DeviceBytes.resize(size_t(perSecond * (ULONGLONG(milliseconds) + 1000) / 1000));
        result.DeviceBytes.clear();
    }
    model->onOutPacket = [&](uint8_t ep, std::span<const uint8_t> packet) {
        std::lock_guard guard(lock);
        endpoint = ep;
        result.DeviceBytes.insert(result.DeviceBytes.end(), packet.begin(), packet.end());
    };

    std::vector<std::unique_ptr<CHxAudioEngine>> engines;
    size_t playing = 0;
    HxMemorySink unused;
    for (const SPinSource& source : sources) {
        auto engine = std::make_unique<CHxAudioEngine>(process, source.Source, &unused);
        HxAudioEngineConfig config;
        config.FilterLink = render->Link;
        config.PinId = source.Pin;
        config.Format = source.Format;
        // Opening may re-build the effects graph (a global reverb that is on), whose render
        // output waits for the bus to stop: in test time the clock then has to move. An open
        // that does not wait leaves the clock where it is, for the streams already playing.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        if (realTime) {
            status = engine->Open(config);
        } else {
            WhileClockRuns([&] { status = engine->Open(config); });
        }
        if (NT_SUCCESS(status) && realTime)
            status = engine->StartRealTime();
        else if (NT_SUCCESS(status) && source.Pin != 0)
            // A pass-through stream takes the pipe over, which waits for the bus: the clock
            // moves a millisecond at a time, and only while the start is still waiting, so
            // that the stream's first periods are not played before the engine can follow.
            status = StartWhileBlocked(*engine);
        else if (NT_SUCCESS(status))
            status = engine->Start();
        if (!NT_SUCCESS(status) && NT_SUCCESS(result.Status))
            result.Status = status;
        result.StreamStatus.push_back(status);
        if (!NT_SUCCESS(status) && playOpened) {
            // What it opened goes; the others play on, and it keeps its place (no positions).
            if (realTime)
                engine->Close();
            else
                WhileClockRuns([&] { engine->Close(); });
            engine.reset();
        } else {
            ++playing;
        }
        engines.push_back(std::move(engine));
    }
    if (NT_SUCCESS(result.Status) || (playOpened && playing > 0)) {
        if (realTime) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        } else {
            for (ULONG t = 0; t + 10 <= milliseconds; t += 10) {
                HxClockAdvance(10 * 10000);
                for (auto& engine : engines)
                    if (engine)
                        engine->Tick();
            }
        }
    }
    {
        std::lock_guard guard(lock);
        if (endpoint >= 0) {
            result.Gaps = model->OutRecord(uint8_t(endpoint)).gaps;
            result.Dropouts = model->OutRecord(uint8_t(endpoint)).dropouts;
            result.DeviceRate = model->SampleRate(uint8_t(endpoint));
            if (const HxUsb::SAlternate* a = model->ActiveAlternateOf(uint8_t(endpoint));
                a && a->channels && a->subframeBytes) {
                WAVEFORMATEX& f = result.Running;
                f.wFormatTag = WAVE_FORMAT_PCM;
                f.nChannels = WORD(a->channels);
                f.nSamplesPerSec = result.DeviceRate;
                f.wBitsPerSample = WORD(8 * a->subframeBytes);
                f.nBlockAlign = WORD(a->channels * a->subframeBytes);
                f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
            }
        }
    }
    auto close = [&] {
        for (auto& engine : engines)
            if (engine)
                engine->Close();
    };
    if (realTime)
        close();
    else
        WhileClockRuns(close);
    model->onOutPacket = nullptr;
    for (auto& engine : engines) {
        result.Positions.push_back(engine ? engine->Positions() : std::vector<KSAUDIO_POSITION>{});
        for (const KSAUDIO_POSITION& p : result.Positions.back())
            if (p.PlayOffset > p.WriteOffset)
                result.PositionAhead = true;
    }
    return result;
}

}  // namespace win_computer
