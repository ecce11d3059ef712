// The AudioStreaming walk in the simulated computer: the catalogue's generic headset starts with
// one pipe per streaming interface, its formats and signal paths; a tone rendered through its
// pipe arrives at the device's sink sample for sample, its microphone's counting pattern reaches
// a capture client unchanged, and the headset survives being pulled out mid-stream.
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/stream/CyclicControl.h"
#include "driver/core/GpioRenderPipe.h"
#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/uac/UacStreamingWalk.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "driver/uac/UacFamilyWalks.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

struct SStreamClient {
    std::mutex lock;
    std::vector<uint8_t> queue;
    size_t read = 0;
    std::vector<uint8_t> captured;
    ULONGLONG position = 0;
    StreamClientRecord* record = nullptr;

    static void Callback(PVOID context, PVOID argument, PVOID) {
        auto* self = static_cast<SStreamClient*>(context);
        auto* n = static_cast<StreamNotification*>(argument);
        std::lock_guard hold(self->lock);
        if (n->Code == kStreamNotifyRenderRequest) {
            const size_t copy = std::min<size_t>(n->Data.Length, self->queue.size() - self->read);
            if (copy)
                memcpy(n->Data.Buffer, self->queue.data() + self->read, copy);
            self->read += copy;
        } else if (n->Code == kStreamNotifyCaptured) {
            auto* p = static_cast<uint8_t*>(n->Data.Buffer);
            self->captured.insert(self->captured.end(), p, p + n->Data.Length);
        } else if (n->Code == kStreamNotifyPosition) {
            self->position += n->Position.Bytes;
        }
    }
};

class UacStreamingWalk : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0101", u"USB\\VID_2F70&PID_0301",
                                 u"USB\\VID_2F70&PID_0401", u"USB\\VID_2F70&PID_0402",
                                 u"USB\\VID_1209&PID_0301", u"USB\\VID_1209&PID_0302",
                                 u"USB\\VID_1209&PID_070D"}),
                  STATUS_SUCCESS);
        InstallUac10Walks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    static IStreamClient* Client(CUsbAudioFunction* family, ULONG index) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(family->GetStream(index, &engine)) || !engine)
            return nullptr;
        IStreamClient* client = nullptr;
        engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&client));
        if (client)
            client->Release();  // the stream list keeps the pipe
        return client;
    }
    static NTSTATUS Run(IStreamClient* pipe, SStreamClient& client, WAVEFORMATEXTENSIBLE format) {
        NTSTATUS s = pipe->RegisterClient(kStreamClientWave, &format, 5, 3, SStreamClient::Callback,
                                          &client, &client.record);
        if (!NT_SUCCESS(s))
            return s;
        ULONG ms = 0, frame = 0;
        s = pipe->OpenClient(client.record->RegistrationHandle, &ms, &frame);
        return NT_SUCCESS(s)
                   ? pipe->StartClient(client.record->RegistrationHandle, frame + 2, &ms, nullptr)
                   : s;
    }
    static void AdvanceMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i)
            HxClockAdvance(10000);
    }
};

WAVEFORMATEXTENSIBLE Pcm(USHORT channels, ULONG rate, ULONG mask) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = USHORT(2 * channels);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

TEST_F(UacStreamingWalk, TheGenericHeadsetStreamsBothWaysAndSurvivesAnUnplug) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    std::vector<int32_t> counting(4800);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = int32_t(i) - 2400;
    model->SetSourceBuffer(0x82, counting);
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(family->GetStreamCount(), 2u);
    IStreamEngine* render = nullptr;
    IStreamEngine* capture = nullptr;
    ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
    ASSERT_EQ(family->GetStream(1, &capture), STATUS_SUCCESS);
    EXPECT_EQ(render->GetDirection(), 0u);
    EXPECT_EQ(capture->GetDirection(), 1u);
    // Two 16-bit rates on alternate setting 1, the table's 8000 to 48000 Hz on the 24-bit one;
    // the mono microphone with and without its mask.
    EXPECT_EQ(render->GetFormatCount(), 2u + 7u);
    EXPECT_EQ(capture->GetFormatCount(), 2u);
    EXPECT_GT(render->GetTerminalCount(), 0u);
    EXPECT_GT(capture->GetTerminalCount(), 0u);

    IStreamClient* out = Client(family, 0);
    IStreamClient* in = Client(family, 1);
    ASSERT_TRUE(out && in);
    SStreamClient player, recorder;
    player.queue.resize(48000 * 4);
    for (size_t i = 0; i < 48000 * 2; ++i) {
        const int16_t v = int16_t(i * 7 % 30000 - 15000);
        memcpy(&player.queue[i * 2], &v, 2);
    }
    ASSERT_EQ(Run(out, player, Pcm(2, 48000, 3)), STATUS_SUCCESS);
    ASSERT_EQ(Run(in, recorder, Pcm(1, 48000, 4)), STATUS_SUCCESS);
    AdvanceMs(300);
    const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
    ASSERT_GT(sink.firstChannel.size(), 10000u);
    for (size_t i = 0; i < sink.firstChannel.size(); ++i) {
        int16_t v;
        memcpy(&v, &player.queue[i * 4], 2);
        ASSERT_EQ(sink.firstChannel[i], v) << i;
    }
    {
        std::lock_guard hold(recorder.lock);
        ASSERT_GT(recorder.captured.size(), 20000u);
        for (size_t i = 0; i < recorder.captured.size() / 2; ++i) {
            int16_t v;
            memcpy(&v, &recorder.captured[i * 2], 2);
            ASSERT_EQ(v, counting[i % counting.size()]) << i;
        }
    }
    // Pulled out mid-stream: every pending transfer comes back and the pipe threads end; the
    // clients stop, close and leave while the removal runs or after it.
    CCyclicControl* pipes[2] = {static_cast<CCyclicControl*>(render),
                                static_cast<CCyclicControl*>(capture)};
    // The removal holds the bus's host controls, so the clock stands while it runs.
    auto removal = std::async(std::launch::async, [&] { HxUsbUnplug(port); });
    for (int i = 0; i < 5000; ++i) {
        if (pipes[0]->DeviceGone() && pipes[1]->DeviceGone() && pipes[0]->PendingTransfers() == 0 &&
            pipes[1]->PendingTransfers() == 0 && HxSystemThreadEnded(pipes[0]->Thread()) &&
            HxSystemThreadEnded(pipes[1]->Thread()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (CCyclicControl* pipe : pipes) {
        EXPECT_TRUE(pipe->DeviceGone());
        EXPECT_EQ(pipe->PendingTransfers(), 0);
        EXPECT_TRUE(HxSystemThreadEnded(pipe->Thread()));
    }
    for (auto pair : {std::make_pair(out, &player), std::make_pair(in, &recorder)}) {
        PVOID handle = pair.second->record->RegistrationHandle;
        EXPECT_EQ(pair.first->StopClient(handle, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(pair.first->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(pair.first->UnregisterClient(handle), STATUS_SUCCESS);
    }
    removal.get();
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kClientTag), 0u);
}

// The device's last reference may go while a client is still on a pipe (inside the pipe's own
// thread, a completion or another client's operation). The device goes at once; the pipe stays
// with its client, no longer reaches the device, and goes when the client leaves.
TEST_F(UacStreamingWalk, APipeOutlivesItsDeviceUntilItsLastClientLeaves) {
    const ULONG port = HxUsbPlug(HxUsb::MakeHeadset("uac1-generic"));
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamClient* out = Client(family, 0);
    ASSERT_NE(out, nullptr);
    SStreamClient player;
    player.queue.resize(48000 * 4);
    ASSERT_EQ(Run(out, player, Pcm(2, 48000, 3)), STATUS_SUCCESS);
    AdvanceMs(20);
    // The last reference on the device is the test's own, dropped after the unplug while the
    // client is still started.
    IUsbRequest* device = nullptr;
    ASSERT_EQ(family->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&device)),
              STATUS_SUCCESS);
    HxUsbUnplug(port);
    device->Release();
    EXPECT_TRUE(static_cast<CCyclicControl*>(out)->DeviceGone());
    PVOID handle = player.record->RegistrationHandle;
    EXPECT_EQ(out->StopClient(handle, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(out->CloseClient(handle), STATUS_SUCCESS);
    // A client that opens again finds no device to configure.
    ULONG ms = 0, frame = 0;
    EXPECT_FALSE(NT_SUCCESS(out->OpenClient(handle, &ms, &frame)));
    EXPECT_GT(HxPoolBlocksByTag(CCyclicControl::kClientTag), 0u);
    EXPECT_EQ(out->UnregisterClient(handle), STATUS_SUCCESS);
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kClientTag), 0u);
}

// The generic headset's microphone reaches its capture stream through a mixer: the capture
// path ends at the mixer's sum control, which the walk turns into the stream's plain jack
// element. It is then the software mute's source, the stream's type (the sum's stereo mix) and
// its connected terminal.
TEST_F(UacStreamingWalk, TheSumInFrontOfTheMicrophoneIsTheCaptureStreamsTerminal) {
    const ULONG port = HxUsbPlug(HxUsb::MakeHeadset("uac1-generic"));
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamEngine* capture = nullptr;
    ASSERT_EQ(family->GetStream(1, &capture), STATUS_SUCCESS);
    ASSERT_EQ(capture->GetDirection(), 1u);
    PUACENTITY sum = nullptr;
    PUACENTITY mute = nullptr;
    for (ULONG i = 0; i < capture->GetTerminalCount(); ++i) {
        PUACENTITY entity = nullptr;
        ASSERT_EQ(capture->GetTerminal(i, &entity), STATUS_SUCCESS);
        EXPECT_NE(entity->GetKind(), LONG(kEntityKindSum));
        if (entity->GetKind() == kEntityKindPlain)
            sum = entity;
        if (entity->GetKind() == kEntityKindMute)
            mute = entity;
    }
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(sum->GetSourceCount(), 0u);
    ULONG ids[4] = {};
    ULONG n = 4;
    ASSERT_EQ(mute->GetSourceIds(&n, ids), STATUS_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(ids[0], ULONG(sum->GetId()));
    IUacTerminal* terminal = nullptr;
    ASSERT_EQ(sum->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal)),
              STATUS_SUCCESS);
    ULONG type = 0, jacks = 0;
    EXPECT_EQ(terminal->GetValue(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 16u);
    ASSERT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    ASSERT_EQ(jacks, 1u);
    JackRecord jack{};
    ASSERT_EQ(terminal->GetJackRecords(sizeof jack, &jack, 0), STATUS_SUCCESS);
    EXPECT_NE(jack.IsConnected & 0xFF, 0u);
    terminal->Release();
    EXPECT_EQ(capture->GetStreamType(), 16u);
    HxUsbUnplug(port);
}

// The vendor families have their own units but the generic streaming interfaces: both headsets
// start with a render and a capture pipe, whose formats follow the descriptors and whose
// render pipe reaches the headset.
TEST_F(UacStreamingWalk, TheVendorHeadsetsStreamThroughTheGenericPipes) {
    for (const char* name : {"vendor-set1", "vendor-set2"}) {
        SCOPED_TRACE(name);
        auto model = HxUsb::MakeHeadset(name);
        const ULONG port = HxUsbPlug(model);
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        ASSERT_EQ(family->GetStreamCount(), 2u);
        IStreamEngine* render = nullptr;
        IStreamEngine* capture = nullptr;
        ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
        ASSERT_EQ(family->GetStream(1, &capture), STATUS_SUCCESS);
        EXPECT_EQ(render->GetDirection(), 0u);
        EXPECT_EQ(capture->GetDirection(), 1u);
        // 48000 Hz stereo out; the mono microphone with and without its mask.
        EXPECT_EQ(render->GetFormatCount(), 1u);
        EXPECT_EQ(capture->GetFormatCount(), 2u);
        IStreamClient* out = Client(family, 0);
        ASSERT_NE(out, nullptr);
        SStreamClient player;
        player.queue.resize(48000);
        for (size_t i = 0; i < player.queue.size() / 2; ++i) {
            const int16_t v = int16_t(i * 11 % 20000 - 10000);
            memcpy(&player.queue[i * 2], &v, 2);
        }
        ASSERT_EQ(Run(out, player, Pcm(2, 48000, 3)), STATUS_SUCCESS);
        AdvanceMs(100);
        const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
        ASSERT_GT(sink.firstChannel.size(), 2000u);
        for (size_t i = 0; i < sink.firstChannel.size() && i * 4 < player.queue.size(); ++i) {
            int16_t v;
            memcpy(&v, &player.queue[i * 4], 2);
            ASSERT_EQ(sink.firstChannel[i], v) << i;
        }
        // Pulled out while playing (the clock stands while the removal runs); the client
        // leaves afterwards.
        auto* pipe = static_cast<CCyclicControl*>(render);
        auto removal = std::async(std::launch::async, [&] { HxUsbUnplug(port); });
        for (int i = 0; i < 5000 && !(pipe->DeviceGone() && pipe->PendingTransfers() == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PVOID handle = player.record->RegistrationHandle;
        EXPECT_EQ(out->StopClient(handle, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(out->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(out->UnregisterClient(handle), STATUS_SUCCESS);
        removal.get();
    }
}

// A catalogue headset under other vendor and product ids.
std::shared_ptr<HxUsb::CUsbDeviceModel> Reidentified(const char* name, USHORT vendor,
                                                     USHORT product) {
    auto base = HxUsb::MakeHeadset(name);
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    device[8] = uint8_t(vendor);
    device[9] = uint8_t(vendor >> 8);
    device[10] = uint8_t(product);
    device[11] = uint8_t(product >> 8);
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(
        device, std::vector<uint8_t>(base->Configuration().begin(), base->Configuration().end()),
        base->HighSpeed());
    m->strings = base->strings;
    m->controls = base->controls;
    m->vendorRegisters = base->vendorRegisters;
    m->hidInterface = base->hidInterface;
    m->hidReports = base->hidReports;
    return m;
}

// The swap of the 8-channel stream's rear pairs goes to a GPIO headset that has neither device
// Q11's vendor id nor its product id, and only with 8-channel output left on.
TEST_F(UacStreamingWalk, TheRearPairSwapSkipsEveryDeviceSharingAnIdWithQ11) {
    const struct {
        const char* name;
        USHORT vendor, product;
        bool swaps;
    } cases[] = {
        {"gpio-headset", 0x2F70, 0x0301, false},  // the catalogue's vendor
        {"gpio-headset", 0x1209, 0x0301, true},
        {"gpio-headset", 0x1209, 0x070D, false},  // Q11's product id
        {"gpio-reduced", 0x1209, 0x0302, false},  // 8-channel output switched off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " " << std::hex << c.vendor << ":" << c.product);
        const ULONG port = HxUsbPlug(Reidentified(c.name, c.vendor, c.product));
        auto* gpio = dynamic_cast<CGpioAudioFunction*>(Family(port));
        ASSERT_NE(gpio, nullptr);
        ULONG renders = 0, swaps = 0;
        for (ULONG i = 0; i < gpio->GetStreamCount(); ++i) {
            IStreamEngine* stream = nullptr;
            ASSERT_EQ(gpio->GetStream(i, &stream), STATUS_SUCCESS);
            if (stream->GetDirection() != 0)
                continue;
            ++renders;
            auto* engine = static_cast<CStreamEngine*>(stream);
            for (ULONG k = 0; PTERMINALEVENTSINK sink = engine->GetTerminalEventSink(k); ++k)
                swaps += dynamic_cast<CChannelSwapSink*>(sink) != nullptr;
        }
        EXPECT_GT(renders, 0u);
        EXPECT_EQ(swaps, c.swaps ? renders : 0u);
        HxUsbUnplug(port);
    }
}

// The generic headset's configuration with its streaming formats changed: what is offered.
TEST_F(UacStreamingWalk, FormatsFollowTheDescriptorsAndUnusableOnesAreLeftOut) {
    struct Case {
        const char* what;
        int alt1Channels;     // -1: unchanged
        int alt1Subframe;     // -1: unchanged
        ULONG lower, upper;   // alternate setting 2's continuous range
        ULONG renderFormats;  // 0: the device does not start
        ULONG highestRate;    // of the 24-bit setting
    };
    const Case cases[] = {
        {"as built", -1, -1, 8000, 48000, 9, 48000},
        // The table rates inside the range: none above its top, which the device cannot run.
        {"7 to 50 kHz", -1, -1, 7000, 50000, 9, 48000},
        {"8 to 47 kHz", -1, -1, 8000, 47000, 8, 44100},
        {"between two table rates", -1, -1, 45000, 47000, 0, 0},
        {"44.1 to 48 kHz", -1, -1, 44100, 48000, 4, 48000},
        {"bounds given high to low", -1, -1, 48000, 22050, 6, 48000},
        {"90 to 96 kHz", -1, -1, 90000, 96000, 3, 96000},
        {"reaching above 96 kHz", -1, -1, 90000, 96001, 0, 0},
        {"lying above 96 kHz", -1, -1, 176400, 192000, 0, 0},
        {"no channels", 0, -1, 8000, 48000, 7, 48000},
        {"ten channels", 10, -1, 8000, 48000, 7, 48000},
        {"one-byte subframes", -1, 1, 8000, 48000, 7, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto base = HxUsb::MakeHeadset("uac1-generic");
        std::vector<uint8_t> config(base->Configuration().begin(), base->Configuration().end());
        // The two FORMAT_TYPE descriptors of interface 1, in order.
        std::vector<size_t> formats;
        for (size_t at = 0; at + 2 < config.size() && config[at] >= 2; at += config[at])
            if (config[at + 1] == 0x24 && config[at + 2] == 0x02 && config[at + 4] == 2)
                formats.push_back(at);
        ASSERT_GE(formats.size(), 2u);
        if (c.alt1Channels >= 0)
            config[formats[0] + 4] = uint8_t(c.alt1Channels);
        if (c.alt1Subframe >= 0)
            config[formats[0] + 5] = uint8_t(c.alt1Subframe);
        for (int i = 0; i < 3; ++i) {
            config[formats[1] + 8 + i] = uint8_t(c.lower >> (8 * i));
            config[formats[1] + 11 + i] = uint8_t(c.upper >> (8 * i));
        }
        auto model = std::make_shared<HxUsb::CUsbDeviceModel>(
            std::vector<uint8_t>(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end()),
            config, base->HighSpeed());
        model->strings = base->strings;
        model->controls = base->controls;
        model->vendorRegisters = base->vendorRegisters;
        model->memory = base->memory;
        model->interruptEndpoint = base->interruptEndpoint;
        const ULONG port = HxUsbPlug(model);
        CUsbAudioFunction* family = Family(port);
        if (c.renderFormats == 0) {
            EXPECT_EQ(family, nullptr);
            HxUsbUnplug(port);
            continue;
        }
        ASSERT_NE(family, nullptr);
        IStreamEngine* render = nullptr;
        ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
        EXPECT_EQ(render->GetFormatCount(), c.renderFormats);
        ULONG highest = 0;
        for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            ASSERT_EQ(render->GetFormat(i, &f), STATUS_SUCCESS);
            EXPECT_NE(f.Format.nBlockAlign, 0);
            if (f.Format.wBitsPerSample == 24)
                highest = std::max<ULONG>(highest, f.Format.nSamplesPerSec);
            if (f.Format.nChannels == 2) {
                EXPECT_EQ(f.dwChannelMask, 3u);
            }
        }
        EXPECT_EQ(highest, c.highestRate);
        HxUsbUnplug(port);
    }
}

}  // namespace

namespace {

WAVEFORMATEXTENSIBLE Ac3(ULONG rate) {
    WAVEFORMATEXTENSIBLE f = Pcm(2, rate, 0);
    f.Format.cbSize = 0;
    f.SubFormat.Data1 = 0x0092;
    return f;
}

// A stop waits for the transfers on the bus: the manual clock runs while it does.
NTSTATUS StopWhileClockRuns(IStreamClient* pipe, PVOID handle) {
    auto result = std::async(std::launch::async, [=] { return pipe->StopClient(handle, nullptr); });
    for (int ms = 0; ms < 60000; ++ms) {
        if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            break;
        HxClockAdvance(10000);
        if (result.wait_for(std::chrono::microseconds(200)) == std::future_status::ready)
            break;
    }
    return result.get();
}

bool Lists(IStreamEngine* engine, const WAVEFORMATEXTENSIBLE& wanted) {
    for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
        WAVEFORMATEXTENSIBLE f{};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) && memcmp(&f, &wanted, sizeof(f)) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The GPIO headset's render pipe: naming reshapes its formats by stream type, and the device
// learns the rate and the PCM or non-PCM kind of what it is about to receive through GPIO
// register 0.
TEST_F(UacStreamingWalk, TheGpioPipeReshapesItsFormatsAndSetsTheDevicesRateAndKindBits) {
    auto model = HxUsb::MakeHeadset("gpio-headset");
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamEngine* render = nullptr;
    ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
    ASSERT_NE(dynamic_cast<CGpioRenderPipe*>(render), nullptr);
    // The walk's pipe is named as speakers: the descriptor's own formats, none at 96000 Hz.
    EXPECT_EQ(render->GetStreamType(), 1u);
    EXPECT_EQ(render->GetFormatCount(), 8u);
    EXPECT_FALSE(Lists(render, Pcm(2, 96000, 3)));

    // A second pipe on the render interface, whose path ends in a terminal-type list the test
    // turns, with a descriptor's 96000 Hz PCM and AC-3 formats of its own.
    auto* pipe = new (NonPagedPool, HX_TAG("UAC1")) CGpioRenderPipe(1, 200);
    ASSERT_NE(pipe, nullptr);
    pipe->NonDelegatingAddRef();
    ASSERT_EQ(pipe->Start(0, static_cast<IUsbAudioAdapter*>(static_cast<CAudioHal*>(family))),
              STATUS_SUCCESS);
    pipe->SetFamily(family);
    WAVEFORMATEXTENSIBLE own96 = Pcm(2, 96000, 3);
    own96.Format.wBitsPerSample = 24;
    own96.Format.nBlockAlign = 6;
    own96.Format.nAvgBytesPerSec = 6 * 96000;
    own96.Samples.wValidBitsPerSample = 24;
    WAVEFORMATEXTENSIBLE ownAc3 = Ac3(48000);
    ownAc3.Format.cbSize = 22;
    const std::pair<WAVEFORMATEXTENSIBLE, UCHAR> descriptor[] = {
        {Pcm(2, 44100, 3), 2}, {Pcm(2, 48000, 3), 2}, {Pcm(8, 48000, 0x63F), 1}, {own96, 5},
        {ownAc3, 3},
    };
    for (const auto& [format, alternate] : descriptor)
        ASSERT_EQ(pipe->AddFormat(&format, alternate), STATUS_SUCCESS);
    auto* types = new streamtest::CTestTerminal(200, kEntityKindTerminalTypeList, 0);
    ASSERT_EQ(pipe->AddTerminal(types), STATUS_SUCCESS);
    types->Release();  // the engine keeps it
    struct Shape {
        ULONG type;
        ULONG count;  // the stereo list for the headphone and S/PDIF streams
        bool pcm96;
    } shapes[] = {
        {0, 5, false},                // no reshaping for a plain stream
        {1, 3, false},                // speakers: both kinds of descriptor formats go
        {kStreamTypeHp, 3, true},     // headphones: stereo PCM at 96000 Hz
        {kStreamTypeSpdif, 6, true},  // S/PDIF: and AC-3 at three rates
        {kStreamTypeSpdif, 6, true},  // named again: nothing twice
    };
    for (const Shape& shape : shapes) {
        types->Value = shape.type;
        ASSERT_EQ(pipe->SetName(u"Render"), STATUS_SUCCESS);
        EXPECT_EQ(pipe->GetFormatCount(), shape.count) << shape.type;
        EXPECT_EQ(Lists(pipe, Pcm(2, 96000, 3)), shape.pcm96) << shape.type;
        EXPECT_EQ(Lists(pipe, own96), shape.type == 0) << shape.type;
        EXPECT_EQ(Lists(pipe, ownAc3), shape.type == 0) << shape.type;
        for (ULONG rate : {44100u, 48000u, 96000u})
            EXPECT_EQ(Lists(pipe, Ac3(rate)), shape.type == kStreamTypeSpdif) << rate;
        EXPECT_TRUE(Lists(pipe, Pcm(2, 48000, 3)));
    }
    // The descriptor's own formats have left the alternate-setting table too.
    SStreamClient refused;
    EXPECT_NE(Run(pipe, refused, own96), STATUS_SUCCESS);
    if (refused.record)
        pipe->UnregisterClient(refused.record->RegistrationHandle);

    // Each client's format reaches register 0 when the pipe is configured for it (this headset's
    // rewritten configuration has no alternate setting 5 for 96000 Hz); bits outside
    // the masks are the device's own and stay as they were.
    const USHORT others = model->gpioRegisters[0] & 0x8FFD;
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        USHORT bits;  // under 0x7002
    } cases[] = {
        {Ac3(48000), 0x2002},
        {Pcm(2, 44100, 3), 0x0000},
        {Ac3(44100), 0x0002},
        {Pcm(2, 48000, 3), 0x2000},
    };
    for (const Case& c : cases) {
        SStreamClient player;
        player.queue.resize(4 * 9600);
        ASSERT_EQ(Run(pipe, player, c.format), STATUS_SUCCESS) << c.format.Format.nSamplesPerSec;
        AdvanceMs(20);
        EXPECT_EQ(model->gpioRegisters[0] & 0x7002, c.bits) << c.format.Format.nSamplesPerSec;
        EXPECT_EQ(model->gpioRegisters[0] & 0x8FFD, others);
        PVOID handle = player.record->RegistrationHandle;
        EXPECT_EQ(StopWhileClockRuns(pipe, handle), STATUS_SUCCESS);
        EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
    }
    pipe->NonDelegatingRelease();
    HxUsbUnplug(port);
}
