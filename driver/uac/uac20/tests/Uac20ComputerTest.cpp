// The Audio Class 2.0 family in the simulated computer: the catalogue's headset starts with its
// clock rates as formats, its units, terminals and jacks; it renders with explicit feedback
// from a clock that runs slow and captures a counting pattern unchanged.
#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/Uac20Pipes.h"
#include "driver/uac/uac20/Uac20Terminal.h"
#include "driver/uac/uac20/Uac20Units.h"
#include "driver/uac/uac20/Uac20Walks.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// Serves either direction through one callback: render requests are filled from queue, captured
// data is appended to captured. The lock guards this state, because the callbacks can run on
// another thread than the test's.
struct SClient20 {
    std::mutex lock;
    std::vector<uint8_t> queue;
    // Byte offset into queue of the next byte to hand out. It stays at or below queue.size(),
    // since each step is cut to what remains.
    size_t read = 0;
    std::vector<uint8_t> captured;
    // Filled in by RegisterClient during Run. Stop takes the handle from it, so Stop needs a
    // registration that succeeded.
    StreamClientRecord* record = nullptr;

    static void Callback(PVOID context, PVOID argument, PVOID) {
        auto* self = static_cast<SClient20*>(context);
        auto* n = static_cast<StreamNotification*>(argument);
        std::lock_guard hold(self->lock);
        if (n->Code == kStreamNotifyRenderRequest) {
            // Once the queue has run dry the copy is 0 bytes and the request's buffer stays as it
            // came. Tests that compare samples therefore queue more than they play.
            const size_t copy = std::min<size_t>(n->Data.Length, self->queue.size() - self->read);
            if (copy)
                memcpy(n->Data.Buffer, self->queue.data() + self->read, copy);
            self->read += copy;
        } else if (n->Code == kStreamNotifyCaptured) {
            auto* p = static_cast<uint8_t*>(n->Data.Buffer);
            self->captured.insert(self->captured.end(), p, p + n->Data.Length);
        }
    }
};

class Uac20Computer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0201"}), STATUS_SUCCESS);
        // No device is plugged yet; each test plugs its own model after the walks are installed.
        InstallUac20Walks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // Returns a borrowed pointer, or null when the stream or its client interface cannot be had.
    // The caller must not release it nor use it once the headset is unplugged.
    static IStreamClient* Client(CUsbAudioFunction* family, ULONG index) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(family->GetStream(index, &engine)) || !engine)
            return nullptr;
        IStreamClient* client = nullptr;
        engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&client));
        // Gives back the reference QueryInterface added; the pointer stays usable because the
        // stream engine itself lives on in the family.
        if (client)
            client->Release();
        return client;
    }
    // Registers, opens and starts in that order, each step needing the one before, and returns the
    // first failing status. The format comes by value so that its address can be passed on.
    static NTSTATUS Run(IStreamClient* pipe, SClient20& client, WAVEFORMATEXTENSIBLE format) {
        NTSTATUS s = pipe->RegisterClient(kStreamClientWave, &format, 10, 3, SClient20::Callback,
                                          &client, &client.record);
        if (!NT_SUCCESS(s))
            return s;
        ULONG ms = 0, frame = 0;
        s = pipe->OpenClient(client.record->RegistrationHandle, &ms, &frame);
        // The start lies two frames past the one OpenClient reported, so it is still ahead when
        // the call is made.
        return NT_SUCCESS(s)
                   ? pipe->StartClient(client.record->RegistrationHandle, frame + 2, &ms, nullptr)
                   : s;
    }
    // Undoes Run in reverse order. The checks are EXPECT, so a failing step is reported and the
    // remaining steps still run.
    static void Stop(IStreamClient* pipe, SClient20& client) {
        PVOID handle = client.record->RegistrationHandle;
        EXPECT_EQ(pipe->StopClient(handle, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
    }
    // Stops the clients while a second thread keeps the clock going (the stop waits for the
    // transfers in flight), then pulls the headset out.
    static void StopAndUnplug(
        ULONG port, std::initializer_list<std::pair<IStreamClient*, SClient20*>> clients) {
        std::atomic<bool> ticking{true};
        // 10000 clock units are one simulated millisecond, as in AdvanceMs. The short real sleep
        // between ticks leaves the driver's threads time to run.
        std::thread ticker([&] {
            while (ticking) {
                HxClockAdvance(10000);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (auto [pipe, client] : clients)
            Stop(pipe, *client);
        // The ticker is joined before the unplug, so this thread no longer moves the clock while
        // the device goes away.
        ticking = false;
        ticker.join();
        HxUsbUnplug(port);
    }
    // Steps a millisecond at a time instead of in one jump, so that work falling due within the
    // span is met in order.
    static void AdvanceMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i)
            HxClockAdvance(10000);
    }
    // Gives null both for an id the family does not know and for a unit of another class, so one
    // null check in the test covers both. The pointer is borrowed from the family.
    template <typename T>
    static T* UnitOf(CUsbAudioFunction* family, ULONG id) {
        PUACENTITY unit = nullptr;
        return NT_SUCCESS(family->FindUnit(id, &unit))
                   ? dynamic_cast<T*>(static_cast<CUacUnit*>(unit))
                   : nullptr;
    }
};

// Builds a 16-bit format with dependent fields worked out from the arguments: 2 channels at 48000
// Hz give a block of 4 bytes and 192000 bytes per second.
WAVEFORMATEXTENSIBLE Pcm20(USHORT channels, ULONG rate, ULONG mask) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = USHORT(2 * channels);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // The bytes that WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

TEST_F(Uac20Computer, TheHeadsetStartsWithItsClockRatesUnitsTerminalsAndJacks) {
    auto model = HxUsb::MakeHeadset("uac2-headset");
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(family->GetFamily(), FamilyAudioClass20);
    ASSERT_EQ(family->GetStreamCount(), 2u);
    IStreamEngine* render = nullptr;
    IStreamEngine* capture = nullptr;
    ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
    ASSERT_EQ(family->GetStream(1, &capture), STATUS_SUCCESS);
    EXPECT_EQ(render->GetDirection(), 0u);
    EXPECT_EQ(capture->GetDirection(), 1u);
    // 16- and 24-bit PCM at the clock's three rates in its order, and the raw setting at every
    // rate the device calls valid for it; the IEC 61937 setting names no format of the table.
    std::vector<std::pair<ULONG, ULONG>> formats;  // rate, first SubFormat field
    for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
        WAVEFORMATEXTENSIBLE f{};
        ASSERT_EQ(render->GetFormat(i, &f), STATUS_SUCCESS);
        formats.emplace_back(f.Format.nSamplesPerSec, f.SubFormat.Data1);
    }
    // Only rate and code are recorded, not the sample size, so the 16-bit and 24-bit groups look
    // the same here. The comparison covers the order as well as the content.
    const std::vector<std::pair<ULONG, ULONG>> expected = {
        {44100, 1}, {48000, 1},      {96000, 1},      {44100, 1},     {48000, 1},
        {96000, 1}, {44100, 0x2F70}, {48000, 0x2F70}, {96000, 0x2F70}};
    EXPECT_EQ(formats, expected);
    EXPECT_EQ(capture->GetFormatCount(), 3u);

    auto* renderUnit = UnitOf<CUac20FeatureUnit>(family, 2);
    ASSERT_NE(renderUnit, nullptr);
    EXPECT_TRUE(renderUnit->HasControlBlock());
    ULONG count = 0;
    // Selector 1 is mute, found on one channel, and selector 2 is volume, found on two.
    EXPECT_EQ(renderUnit->GetChannelCount(1, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(renderUnit->GetChannelCount(2, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Mute, volume, the vendor switch and the software level.
    std::vector<LONG> kinds;
    for (ULONG i = 0; i < renderUnit->GetControlCount(); ++i) {
        PVOID data = nullptr;
        ASSERT_TRUE(renderUnit->GetControls()->GetAt(i, &data));
        // The list holds the newest control first; inserting at the front turns it back into the
        // order in which the controls were built.
        kinds.insert(kinds.begin(), static_cast<IUacEntity*>(data)->GetKind());
    }
    EXPECT_EQ(kinds, (std::vector<LONG>{2, 3, 18, 3}));
    // -6 dB on the second channel reaches the device as 0xFA00.
    EXPECT_EQ(renderUnit->SetLevel(2, 1, -6 * 65536), STATUS_SUCCESS);
    // Levels are in 1/65536 dB and the device counts in 1/256 dB, so -6 * 65536 becomes -1536, or
    // -0x600. Index 1 in the call is channel 2 in the key.
    EXPECT_EQ((model->controls[HxUsb::SControlKey{false, 2, 0x02, 2}].cur), -0x600);

    auto* headphones = UnitOf<CUac20OutputTerminal>(family, 3);
    ASSERT_NE(headphones, nullptr);
    ULONG types = 0;
    EXPECT_EQ(headphones->GetCount(&types), STATUS_SUCCESS);
    EXPECT_EQ(types, 3u);
    ULONG jacks = 0;
    EXPECT_EQ(headphones->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 1u);
    JackRecord record{};
    EXPECT_EQ(headphones->GetJackRecords(sizeof(record), &record, 0), STATUS_SUCCESS);
    EXPECT_EQ(record.ChannelMapping, 3u);
    EXPECT_EQ(record.Color, 0x00FF00u);
    EXPECT_EQ(record.IsConnected, 1u);
    // The output type follows the entity: a select reaches the device, even for the current one.
    EXPECT_EQ(headphones->SetValue(1), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[HxUsb::SControlKey{false, 3, 0x08, 0}].cur), 0x0301);
    ULONG clock = 0;
    EXPECT_EQ(headphones->GetClockSourceId(&clock), STATUS_SUCCESS);
    EXPECT_EQ(clock, 10u);
    // The device turning its volume: the interrupt message reaches the unit through the
    // family's worker thread, and the volume control reads the new value.
    PVOID data = nullptr;
    // Index 0 would be the software level, which has the same kind as the volume, so the kind
    // check below could not tell a wrong index 0 from the right one.
    ASSERT_TRUE(renderUnit->GetControls()->GetAt(2, &data));  // mute, volume, ... newest first
    auto* volume = static_cast<IUacEntity*>(data);
    ASSERT_EQ(volume->GetKind(), kEntityKindVolume);
    IUacLevel* level = nullptr;
    ASSERT_EQ(volume->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&level)),
              STATUS_SUCCESS);
    // -0x1400 is -5120, which at 256 steps per dB is -20 dB; the loop below waits for that value
    // in 1/65536 dB.
    model->TurnControl({false, 2, 0x02, 1}, -0x1400);
    LONG value = 0;
    // Simulated and real time both have to pass: the clock brings the interrupt transfer, and the
    // real sleep lets the worker thread handle it. The count bounds the wait to 2000 rounds.
    for (int i = 0; i < 2000 && value != -20 * 65536; ++i) {
        AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        level->Get(0, &value);
    }
    EXPECT_EQ(value, -20 * 65536);
    level->Release();
    auto* mic = UnitOf<CUac20InputTerminal>(family, 4);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);  // no connector control announced
    HxUsbUnplug(port);
}

TEST_F(Uac20Computer, RendersWithFeedbackFromASlowClockAndCapturesUnchanged) {
    auto model = HxUsb::MakeHeadset("uac2-headset");
    // 200 ppm below 48000 Hz is 9.6 Hz less, so the device runs at 47990.4 Hz.
    model->SetClockOffsetPpm(-200);
    // 4800 stereo frames, 100 ms at 48000 Hz. The first channel climbs from -2400 to 2399 while
    // the second falls from 27600 to 22801, so a lost sample or swapped channels would show.
    std::vector<int32_t> counting(9600);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = int32_t(i % 2 == 0 ? i / 2 : 30000 - i / 2) - 2400;
    model->SetSourceBuffer(0x82, counting);
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamClient* out = Client(family, 0);
    IStreamClient* in = Client(family, 1);
    ASSERT_TRUE(out && in);
    constexpr ULONG kSeconds = 60;
    SClient20 player, recorder;
    // Four bytes per stereo frame, and one second more than the run, so the queue cannot run dry
    // while samples are compared.
    player.queue.resize(size_t(48000) * 4 * (kSeconds + 1));
    for (size_t i = 0; i < player.queue.size() / 2; ++i) {
        // For small i the unsigned subtraction wraps, and the narrowing to 16 bits brings back the
        // intended value: i = 0 gives -15000. The values stay between -15000 and 14999.
        const int16_t v = int16_t(i * 7 % 30000 - 15000);
        memcpy(&player.queue[i * 2], &v, 2);
    }
    ASSERT_EQ(Run(out, player, Pcm20(2, 48000, 3)), STATUS_SUCCESS);
    ASSERT_EQ(Run(in, recorder, Pcm20(2, 48000, 3)), STATUS_SUCCESS);
    EXPECT_EQ(model->SampleRate(0x01), 48000u);
    AdvanceMs(kSeconds * 1000);
    IStreamEngine* engine = nullptr;
    ASSERT_EQ(family->GetStream(0, &engine), STATUS_SUCCESS);
    // The cast goes through CCyclicControl, the class that ties the engine interface to the render
    // pipe.
    auto* pipe = static_cast<CUac20RenderPipe*>(static_cast<CCyclicControl*>(engine));
    EXPECT_TRUE(pipe->HasFeedbackPipe());
    // The rate is kept in whole hertz, so 47990.4 reads as 47990.
    EXPECT_EQ(pipe->GetMeasuredRate(), 47990);
    const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
    EXPECT_EQ(sink.gaps, 0u);
    EXPECT_EQ(sink.malformed, 0u);
    // The packets follow the device's clock: over the microframes the stream covered, 200 ppm
    // fewer samples than the nominal rate would have sent (576 in a minute).
    const double seconds = double(sink.samplesPerFrame.size()) / 8000.0;
    // The margin of 60 samples is about ten microframes, far below the 576 by which a stream at
    // the nominal rate would be off.
    EXPECT_NEAR(double(sink.samples), 47990.4 * seconds, 60.0)
        << sink.samples << " in " << seconds << " s";
    ASSERT_GT(sink.firstChannel.size(), 10000u);
    // The sink keeps the first channel only, so sample i is compared with the start of the
    // four-byte frame i. ASSERT ends the loop at the first difference instead of reporting each
    // later one.
    for (size_t i = 0; i < sink.firstChannel.size(); ++i) {
        int16_t v;
        memcpy(&v, &player.queue[i * 4], 2);
        ASSERT_EQ(sink.firstChannel[i], v) << i;
    }
    {
        // The stream is still running and its callback appends under this lock. The scope must end
        // before StopAndUnplug, whose transfers in flight may still need the lock to finish.
        std::lock_guard hold(recorder.lock);
        ASSERT_GT(recorder.captured.size(), size_t(48000) * 4 * (kSeconds - 1));
        for (size_t i = 0; i < recorder.captured.size() / 2; ++i) {
            int16_t v;
            memcpy(&v, &recorder.captured[i * 2], 2);
            // The device repeats its buffer, so the expected value wraps after 9600 samples. The
            // first captured sample has to be the first of the pattern.
            ASSERT_EQ(v, counting[i % counting.size()]) << i;
        }
    }
    StopAndUnplug(port, {{out, &player}, {in, &recorder}});
    // Looked at only after the stop and the unplug: by then no block with the transfer tag or the
    // capture ring tag may be left in the pool.
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CUac20CapturePipe::kRingTag20), 0u);
}

TEST_F(Uac20Computer, AStalledRenderPipeRecoversByPipeResets) {
    auto model = HxUsb::MakeHeadset("uac2-headset");
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamClient* out = Client(family, 0);
    ASSERT_NE(out, nullptr);
    SClient20 player;
    // A constant fill is enough, because this test counts samples and does not compare them.
    player.queue.assign(size_t(48000) * 4 * 3, 0x11);
    ASSERT_EQ(Run(out, player, Pcm20(2, 48000, 3)), STATUS_SUCCESS);
    AdvanceMs(500);
    const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
    const uint64_t before = sink.samples;
    // Half a second is nominally 24000 samples; the lower bound leaves room for the start of the
    // stream.
    ASSERT_GT(before, 20000u);
    model->Halt(0x01, true);
    // The pipe thread recovers once the transfers in flight are back.
    for (int i = 0; i < 3000 && model->IsHalted(0x01); ++i) {
        AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The endpoint was reset and the stream goes on in its alternate setting.
    EXPECT_FALSE(model->IsHalted(0x01));
    // Alternate setting 0 of a streaming interface carries no audio, so a nonzero one shows that
    // the stream was not closed by the recovery.
    EXPECT_NE(model->ActiveAlternate(1), 0u);
    // sink is a reference into the model, so each pass sees the current count. Waiting for 2000
    // new samples keeps the recovery time out of the measurement that follows.
    for (int i = 0; i < 1000 && sink.samples < before + 2000; ++i) {
        AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t resumed = sink.samples;
    AdvanceMs(500);
    EXPECT_GT(sink.samples, resumed + 20000);
    StopAndUnplug(port, {{out, &player}});
}

TEST_F(Uac20Computer, AtFullSpeedAMeasuredRateBelowNominalShortensEveryHundredthPacket) {
    auto base = HxUsb::MakeHeadset("uac2-headset");
    std::vector<uint8_t> config(base->Configuration().begin(), base->Configuration().end());
    // Full-speed packets of a millisecond: room for 49 stereo 16-bit frames on the OUT endpoint.
    for (size_t at = 0; at + 7 <= config.size() && config[at] >= 2; at += config[at])
        if (config[at + 1] == 0x05 && config[at + 2] == 0x01) {
            // 49 * 4 is 196 bytes, which fits the low byte of the packet size, so the high byte is
            // cleared. A nominal packet of 48 frames takes 192 bytes.
            config[at + 4] = uint8_t(49 * 4);
            config[at + 5] = 0;
        }
    auto model = std::make_shared<HxUsb::CUsbDeviceModel>(
        std::vector<uint8_t>(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end()),
        config, false);
    // The new model was made from descriptors alone; what the base answers for its controls,
    // memory, strings and clock has to be carried over.
    model->name = base->name;
    model->strings = base->strings;
    model->uac20 = true;
    model->clockId = base->clockId;
    model->controls = base->controls;
    model->memory = base->memory;
    model->interruptEndpoint = base->interruptEndpoint;
    // 47990.08 Hz: its 10.14 feedback value decodes to 47990.
    model->SetClockOffsetPpm((47990.08 / 48000.0 - 1) * 1e6);
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IStreamClient* out = Client(family, 0);
    ASSERT_NE(out, nullptr);
    SClient20 player;
    player.queue.assign(size_t(48000) * 4 * 4, 0x22);
    ASSERT_EQ(Run(out, player, Pcm20(2, 48000, 3)), STATUS_SUCCESS);
    // The first second lets the feedback take effect; packets are counted only from the next one.
    AdvanceMs(1000);
    IStreamEngine* engine = nullptr;
    ASSERT_EQ(family->GetStream(0, &engine), STATUS_SUCCESS);
    auto* pipe = static_cast<CUac20RenderPipe*>(static_cast<CCyclicControl*>(engine));
    EXPECT_EQ(pipe->FeedbackWidth(), 3u);
    // 47.99008 samples per millisecond times 16384 is about 786269.5. Both neighbouring whole
    // values decode to slightly more than 47990 Hz, so the result is 47990 whichever way the
    // device rounds.
    EXPECT_EQ(pipe->GetMeasuredRate(), 47990);
    const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
    const size_t seen = sink.samplesPerFrame.size();
    AdvanceMs(1000);
    ULONG short47 = 0, full48 = 0, other = 0;
    // One packet per millisecond makes 1000 packets a second. At 47.99 frames each, 99 packets of
    // 48 and one of 47 make the 4799 frames due in 100 ms, hence 10 short and 990 full ones.
    for (size_t i = seen; i < seen + 1000 && i < sink.samplesPerFrame.size(); ++i) {
        const uint32_t n = sink.samplesPerFrame[i];
        short47 += n == 47;
        full48 += n == 48;
        other += n != 47 && n != 48;
    }
    EXPECT_EQ(short47, 10u);
    EXPECT_EQ(full48, 990u);
    EXPECT_EQ(other, 0u);
    StopAndUnplug(port, {{out, &player}});
}

}  // namespace
