// The isochronous pipes against simulated devices on the bus, in manual time: packet sizing and
// the bytes at the device's sink, captured packets through the ring, the request pool, stop and
// close, recovery after an error and a device pulled out mid-stream.
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/core/stream/CyclicStreamPipe.h"
#include "driver/core/stream/tests/support/BusOwner.h"
#include "driver/uac/processing/StreamPeakLimiter.h"
#include "platform/usb/devices/UsbDescriptorBuilder.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

using namespace streamtest;

constexpr ULONG kPipeTestTag = HX_TAG("tPip");

// One alternate setting of the test device's streaming interface 1.
struct SAlt {
    uint8_t channels = 2;
    uint8_t subframe = 2;
    uint8_t bits = 16;
    std::vector<uint32_t> rates{48000};
    // 196 bytes hold 49 stereo 16-bit frames, one more than the 48 that 1 ms at 48000 needs.
    uint16_t maxPacket = 196;
    // At high speed a packet goes out every 2^(interval-1) microframes: 1 gives 8 packets a
    // millisecond, 4 gives 1.
    uint8_t interval = 1;
    bool in = false;
    bool feedbackFirst = false;
};

// Builds a simulated audio device with a control interface 0 and a streaming interface 1.
// Alternate setting 0 has no endpoint and so needs no bandwidth; the given settings follow as 1,
// 2, 3 in the order of the vector, and that number is what the tests pass to AddFormat and
// GetPacketsPerFrame.
std::shared_ptr<HxUsb::CUsbDeviceModel> MakeDevice(bool highSpeed, const std::vector<SAlt>& alts) {
    HxUsb::CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);
    b.AcHeader(false).U8(1).U8(1);
    b.Interface(1, 0, 1, 2, 0);
    uint8_t number = 1;
    for (const SAlt& a : alts) {
        b.Interface(1, number++, 1, 2, 0);
        b.CsInterface(0x01).U8(1).U8(1).U16(0x0001);
        b.CsInterface(0x02)
            .U8(1)
            .U8(a.channels)
            .U8(a.subframe)
            .U8(a.bits)
            .U8(uint8_t(a.rates.size()));
        for (uint32_t r : a.rates)
            b.U24(r);
        const uint8_t address = a.in ? 0x82 : 0x01;
        // Placed ahead of the data endpoint, with interval 4 against the 2 of the data endpoint in
        // the test that uses it: taking the first endpoint found would give 1 packet a millisecond
        // instead of 4.
        if (a.feedbackFirst)
            b.Endpoint(0x81, 0x11, 4, 4);
        b.Endpoint(address, a.in ? 0x05 : 0x09, a.maxPacket, a.interval, !highSpeed);
        b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    }
    std::vector<uint8_t> device = {18,   1,    0,    2, 0, 0, 0, 64, 0x70,
                                   0x2F, 0x99, 0x7E, 0, 1, 0, 0, 0,  1};
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(device, b.Finish(), highSpeed);
    // Both endpoint addresses get a sampling-rate control, whichever the settings use. Its range
    // covers the rates the tests stream, 11111 to 96000.
    for (uint8_t ep : {uint8_t(0x01), uint8_t(0x82)}) {
        HxUsb::SControl rate;
        rate.cur = 48000;
        rate.min = 8000;
        rate.max = 96000;
        rate.width = 3;
        m->controls[{true, ep, 0x01, 0}] = rate;
    }
    return m;
}

WAVEFORMATEXTENSIBLE Pcm(USHORT channels, ULONG rate, USHORT bits, ULONG mask = 0) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// A stream client: renders its queue (or silence), collects captured bytes and the
// notifications it was sent.
struct SClient {
    // The callback may run on the pipe's thread while the test reads, so the callback and Count()
    // take this lock.
    std::mutex lock;
    std::vector<uint8_t> queue;
    size_t read = 0;
    std::vector<uint8_t> captured;
    std::vector<std::pair<ULONG, ULONG>> seen;  // code, word
    ULONGLONG position = 0;
    StreamClientRecord* record = nullptr;

    // Registered with the SClient as context, so one static function serves all clients of a test.
    // It files the notifications in seen in order of arrival, which lets the tests check sequence
    // as well as amounts.
    static void Callback(PVOID context, PVOID argument, PVOID) {
        auto* self = static_cast<SClient*>(context);
        auto* n = static_cast<StreamNotification*>(argument);
        std::lock_guard hold(self->lock);
        switch (n->Code) {
            case kStreamNotifyRenderRequest: {
                // The end of the queue may fall inside a request; whatever is left of the buffer
                // is not written here.
                const size_t copy =
                    std::min<size_t>(n->Data.Length, self->queue.size() - self->read);
                if (copy)
                    memcpy(n->Data.Buffer, self->queue.data() + self->read, copy);
                self->read += copy;
                // Logs the length asked for, not the length copied, so checks on request sizes
                // hold after the queue is empty.
                self->seen.push_back({n->Code, n->Data.Length});
                break;
            }
            case kStreamNotifyCaptured: {
                auto* p = static_cast<uint8_t*>(n->Data.Buffer);
                self->captured.insert(self->captured.end(), p, p + n->Data.Length);
                self->seen.push_back({n->Code, n->Data.Length});
                break;
            }
            case kStreamNotifyPosition:
                self->position += n->Position.Bytes;
                self->seen.push_back({n->Code, n->Position.Bytes});
                break;
            case kStreamNotifyFormat:
                // One format notification leaves two entries: the word with the ms per transfer
                // under its own code, then the transfers in flight under code 0.
                self->seen.push_back({n->Code, n->Format.MsPerTransfer});
                self->seen.push_back({0, n->Format.TransfersInFlight});
                break;
        }
    }
    size_t Count(ULONG code) {
        std::lock_guard hold(lock);
        size_t n = 0;
        for (auto& s : seen)
            n += s.first == code;
        return n;
    }
};

// Runs real pipes against simulated devices on a bus whose clock moves only when a test moves it.
// Owner() puts a device on the bus, Pipe() starts a pipe on it, Run() takes a client up to
// streaming and Finish() takes it down again. Pipes and owners are kept by the fixture until
// TearDown.
class Pipes : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        ASSERT_EQ(HxUsbStartBus(0), STATUS_SUCCESS);
        // Without the table no pipe could make a limiter; it has to be in place before the
        // headphone tests allocate their buffers.
        CCyclicControl::SetLimiterOps(StreamPeakLimiterOps());
    }
    void TearDown() override {
        // The pipes go first, as they hold pointers to their owners and may use the limiter table;
        // the bus stops only after the owners are gone.
        for (auto* p : pipes_)
            p->NonDelegatingRelease();
        pipes_.clear();
        owners_.clear();
        CCyclicControl::SetLimiterOps(nullptr);
        HxUsbStopBus();
        HxMachineReset();
    }
    CBusOwner& Owner(std::shared_ptr<HxUsb::CUsbDeviceModel> model) {
        owners_.push_back(std::make_unique<CBusOwner>(std::move(model)));
        EXPECT_TRUE(owners_.back()->Configured);
        return *owners_.back();
    }
    template <typename T>
    T* Pipe(CBusOwner& owner, ULONG direction) {
        auto* pipe = new (NonPagedPool, kPipeTestTag) T(1, 1);
        // This reference is the fixture's, and TearDown releases it.
        pipe->NonDelegatingAddRef();
        EXPECT_EQ(pipe->Start(direction, &owner), STATUS_SUCCESS);
        pipes_.push_back(pipe);
        return pipe;
    }
    // Registers, opens and starts a client as a wave stream does.
    NTSTATUS Run(CCyclicControl* pipe, SClient& client, const WAVEFORMATEXTENSIBLE& format,
                 ULONG ms = 5, ULONG transfers = 3) {
        WAVEFORMATEXTENSIBLE f = format;
        NTSTATUS s = pipe->RegisterClient(kStreamClientWave, &f, ms, transfers, SClient::Callback,
                                          &client, &client.record);
        if (!NT_SUCCESS(s))
            return s;
        ULONG msOut = 0, frame = 0;
        s = pipe->OpenClient(client.record->RegistrationHandle, &msOut, &frame);
        if (!NT_SUCCESS(s))
            return s;
        // The clock has not moved since OpenClient reported the frame, so the start still lies two
        // frames ahead.
        return pipe->StartClient(client.record->RegistrationHandle, frame + 2, &msOut, nullptr);
    }
    void Finish(CCyclicControl* pipe, SClient& client) {
        PVOID handle = client.record->RegistrationHandle;
        // The stop waits for the pending transfers, and these complete only as bus frames pass, so
        // the clock has to run while it blocks.
        EXPECT_EQ(WhileClockRuns([&] { return pipe->StopClient(handle, nullptr); }),
                  STATUS_SUCCESS);
        EXPECT_EQ(pipe->PendingTransfers(), 0);
        EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
    }

    std::vector<std::unique_ptr<CBusOwner>> owners_;
    std::vector<CCyclicControl*> pipes_;
};

// Advances the manual clock a millisecond at a time, giving the pipe thread real time to run,
// until the condition holds (false after two seconds of the manual clock).
template <typename P>
bool AdvanceUntil(P condition) {
    for (int ms = 0; ms < 2000; ++ms) {
        if (condition())
            return true;
        AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return condition();
}

// A pattern in which errors show: each frame is 37 above the last (with wrap-around) and each
// channel 1000 above its neighbour. Frame 0 starts at -10000 and -9000, frame 1 at -9963 and
// -8963, so a lost frame or swapped channels change the values.
std::vector<uint8_t> Tone(size_t frames, size_t channels) {
    std::vector<uint8_t> out(frames * channels * 2);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c) {
            const int16_t v = int16_t((i * 37 + c * 1000) % 20000 - 10000);
            memcpy(&out[(i * channels + c) * 2], &v, 2);
        }
    return out;
}

TEST_F(Pipes, RenderSendsWholeFramesAtTheNominalRateAndTheToneArrivesIntact) {
    struct Case {
        ULONG rate;
        bool highSpeed;
        uint8_t interval;
        std::vector<uint32_t> allowed;  // samples per (micro)frame at the sink
    };
    // The sizes are the rate divided by the packets per second: 48000 / 1000 = 48, 44100 / 1000 =
    // 44.1 and so 44 or 45, 48000 / 8000 = 6, and 96000 at interval 4, again 1000 packets, gives
    // 96.
    const Case cases[] = {
        {48000, false, 1, {48}},
        {44100, false, 1, {44, 45}},
        {48000, true, 1, {6}},
        {96000, true, 4, {96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << (c.highSpeed ? " high speed" : ""));
        SAlt alt;
        alt.rates = {c.rate};
        alt.maxPacket = 400;
        alt.interval = c.interval;
        auto model = MakeDevice(c.highSpeed, {alt});
        CBusOwner& owner = Owner(model);
        auto* pipe = Pipe<CCyclicRenderPipe>(owner, 0);
        const auto format = Pcm(2, c.rate, 16, 3);
        ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
        SClient client;
        client.queue = Tone(c.rate, 2);  // one second
        ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
        EXPECT_EQ(pipe->PacketsPerFrame(), c.highSpeed ? 8u >> (c.interval - 1) : 1u);
        AdvanceMs(1000);
        Finish(pipe, client);
        const HxUsb::SOutRecord& out = model->OutRecord(0x01);
        ULONGLONG samples = 0;
        for (size_t i = 0; i < out.samplesPerFrame.size(); ++i) {
            const uint32_t n = out.samplesPerFrame[i];
            // Entries without samples are not packets and would fail the check against the allowed
            // sizes.
            if (n == 0)
                continue;
            ASSERT_NE(std::find(c.allowed.begin(), c.allowed.end(), n), c.allowed.end()) << i;
            samples += n;
        }
        // A second of packets went out in that second, less the transfers still in flight.
        EXPECT_GE(samples, ULONGLONG(c.rate) * 9 / 10);
        EXPECT_EQ(out.malformed, 0u);
        EXPECT_EQ(out.gaps, 0u);
        if (c.rate == 44100 && !c.highSpeed) {
            // Over the first 1000 packets exactly 44100 samples.
            ULONGLONG first = 0;
            // 900 packets of 44 and 100 of 45 make 39600 + 4500 = 44100: the remainder of 0.1
            // sample a packet is carried over and not lost.
            for (size_t i = 0; i < 1000 && i < out.samplesPerFrame.size(); ++i)
                first += out.samplesPerFrame[i];
            EXPECT_EQ(first, 44100u);
        }
        // Channel 0 at the device is the client's channel 0, sample for sample.
        ASSERT_GT(out.firstChannel.size(), 1000u);
        // The queue holds one second, c.rate frames; what comes after it is silence and has no
        // counterpart to compare with.
        for (size_t i = 0; i < out.firstChannel.size() && i < size_t(c.rate); ++i) {
            int16_t v;
            memcpy(&v, &client.queue[i * 4], 2);
            ASSERT_EQ(out.firstChannel[i], v) << i;
        }
        // Code 3 asked for 5 ms of the format per transfer; code 1 counted it.
        EXPECT_GT(client.Count(kStreamNotifyRenderRequest), 100u);
        EXPECT_EQ(client.seen.front().first, ULONG(kStreamNotifyFormat));
        // 5 ms at 48000 are 240 frames or 960 bytes in each request; at 44100 they would be 220.5
        // frames, so no single size fits.
        if (c.rate == 48000) {
            for (auto& s : client.seen) {
                if (s.first == kStreamNotifyRenderRequest) {
                    ASSERT_EQ(s.second, 960u);
                }
            }
        }
        EXPECT_EQ(owner.Busy.load(), 0);  // the zero-bandwidth setting gave the busy count back
    }
}

// The count is 8 >> (interval - 1) at high speed and 1 at full speed. Interval 5 would mean one
// packet in 16 microframes, less than one a millisecond, and interval 0 is no valid period; both
// report 0.
TEST_F(Pipes, PacketsPerFrameFollowTheDataEndpoint) {
    SAlt full;
    auto fullSpeed = MakeDevice(false, {full});
    auto* pipe = Pipe<CCyclicRenderPipe>(Owner(fullSpeed), 0);
    EXPECT_EQ(pipe->GetPacketsPerFrame(1), 1u);
    SAlt one, four, zero, five, feedback;
    one.interval = 1;
    four.interval = 4;
    zero.interval = 0;
    five.interval = 5;
    feedback.interval = 2;
    feedback.feedbackFirst = true;
    auto high = MakeDevice(true, {one, four, zero, five, feedback});
    auto* hs = Pipe<CCyclicRenderPipe>(Owner(high), 0);
    EXPECT_EQ(hs->GetPacketsPerFrame(1), 8u);
    EXPECT_EQ(hs->GetPacketsPerFrame(2), 1u);
    EXPECT_EQ(hs->GetPacketsPerFrame(3), 0u);  // cannot be streamed
    EXPECT_EQ(hs->GetPacketsPerFrame(4), 0u);
    EXPECT_EQ(hs->GetPacketsPerFrame(5), 4u);  // the data endpoint's, not the feedback's
    // Configure refuses an alternate setting it cannot stream.
    const auto format = Pcm(2, 48000, 16);
    // Setting 3 is the one with interval 0. AddFormat accepts it; the refusal comes from
    // Configure.
    ASSERT_EQ(hs->AddFormat(&format, 3), STATUS_SUCCESS);
    SClient client;
    WAVEFORMATEXTENSIBLE f = format;
    ASSERT_EQ(
        hs->RegisterClient(kStreamClientWave, &f, 5, 3, SClient::Callback, &client, &client.record),
        STATUS_SUCCESS);
    ULONG frame = 0;
    EXPECT_EQ(hs->Configure(client.record, &frame), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs->GetStreamState(), 0);
    EXPECT_EQ(hs->UnregisterClient(client.record->RegistrationHandle), STATUS_SUCCESS);
}

TEST_F(Pipes, ConfigurationStreamingStateAndTheRequestSlots) {
    SAlt alt;
    auto model = MakeDevice(false, {alt});
    CBusOwner& owner = Owner(model);
    auto* pipe = Pipe<CCyclicRenderPipe>(owner, 0);
    const auto format = Pcm(2, 48000, 16, 3);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    EXPECT_EQ(pipe->GetStreamState(), 2);
    // All three transfers are submitted within the start, before the clock has moved.
    EXPECT_EQ(pipe->PendingTransfers(), 3);
    EXPECT_EQ(owner.Busy.load(), 1);
    // A second configuration and a second start change nothing.
    ULONG frame = 0;
    EXPECT_EQ(pipe->Configure(client.record, &frame), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pipe->StartStreaming(frame, TRUE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pipe->GetStreamState(), 2);
    EXPECT_EQ(pipe->PendingTransfers(), 3);
    AdvanceMs(100);
    // Bits 0 to 2: finished slots are used again, so 100 ms of streaming never reaches a fourth.
    EXPECT_EQ(pipe->SlotsEverUsed(), 0x7u);  // ten requests exist, three slots are used
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag) >= 30u, true);
    // The stop returns once the last pending transfer is back; nothing is left in flight.
    EXPECT_EQ(WhileClockRuns([&] { return pipe->StopStreaming(); }), STATUS_SUCCESS);
    EXPECT_EQ(pipe->PendingTransfers(), 0);
    EXPECT_EQ(pipe->GetStreamState(), 1);
    const size_t seenAtStop = client.Count(kStreamNotifyRenderRequest);
    AdvanceMs(50);
    EXPECT_EQ(client.Count(kStreamNotifyRenderRequest), seenAtStop);
    EXPECT_EQ(pipe->StopStreaming(), STATUS_UNSUCCESSFUL);
    PVOID handle = client.record->RegistrationHandle;
    // The client still counts as started, although its pipe was stopped directly; it has to leave
    // the started list before it can unregister.
    EXPECT_EQ(pipe->StopClient(handle, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
    EXPECT_EQ(pipe->GetStreamState(), 0);
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag), 0u);
    EXPECT_EQ(pipe->Close(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
}

TEST_F(Pipes, CancelledTransfersReportTheirBytesAndAreNotResubmitted) {
    SAlt alt;
    auto model = MakeDevice(false, {alt});
    auto* pipe = Pipe<CCyclicRenderPipe>(Owner(model), 0);
    const auto format = Pcm(2, 48000, 16, 3);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    AdvanceMs(20);
    const size_t positions = client.Count(kStreamNotifyPosition);
    // The abort brings the three transfers back by itself, without the clock moving.
    EXPECT_EQ(pipe->AbortPipe(), STATUS_SUCCESS);
    EXPECT_EQ(pipe->PendingTransfers(), 0);
    // Each of the three cancelled transfers still reports its position, so the client's byte count
    // covers what was handed over.
    EXPECT_EQ(client.Count(kStreamNotifyPosition), positions + 3);
    AdvanceMs(20);
    EXPECT_EQ(pipe->PendingTransfers(), 0);  // neither resubmitted nor sent to recovery
    // Nothing is pending but the state is unchanged, so the client still has to be stopped in the
    // normal way.
    EXPECT_EQ(pipe->GetStreamState(), 2);
    Finish(pipe, client);
}

TEST_F(Pipes, AFailedTransferGoesThroughRecoveryAndStreamingGoesOn) {
    SAlt alt;
    auto model = MakeDevice(false, {alt});
    CBusOwner& owner = Owner(model);
    auto* pipe = Pipe<CCyclicRenderPipe>(owner, 0);
    const auto format = Pcm(2, 48000, 16, 3);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    AdvanceMs(20);
    HxUsb::SFaultSpec fault;
    fault.kind = HxUsb::EFault::PacketError;
    fault.endpoint = 0x01;
    fault.count = 1;
    model->InjectFault(fault);
    // The thread waits for the transfers, drops to zero bandwidth, waits 100 ms and restarts;
    // the clock runs on while the thread works.
    auto switched = [&] {
        std::lock_guard hold(client.lock);
        for (auto& s : client.seen)
            if (s.first == kStreamNotifyFormat && (s.second & kStreamFormatSwitched))
                return true;
        return false;
    };
    // Recovery asks the owner about the port: exactly once for this error, and without cycling it,
    // as the counts below check.
    ASSERT_TRUE(AdvanceUntil([&] { return owner.PortChecks > 0; }));
    ASSERT_TRUE(AdvanceUntil(switched));
    ASSERT_TRUE(AdvanceUntil([&] {
        return HxDebugOutput().find("Error_ErrorOccur ntStatus = 103\n") != std::string::npos;
    }));
    EXPECT_NE(HxDebugOutput().find("Error_ErrorOccur, m_StreamState = 2\n"), std::string::npos);
    EXPECT_EQ(owner.PortChecks.load(), 1u);
    EXPECT_EQ(owner.PortCycles.load(), 0u);
    // The pipe's thread resubmits in real time: the clock is paced so that it keeps up.
    const size_t before = model->OutRecord(0x01).samplesPerFrame.size();
    EXPECT_TRUE(AdvanceUntil(
        [&] { return model->OutRecord(0x01).samplesPerFrame.size() >= before + 95; }));
    Finish(pipe, client);
}

TEST_F(Pipes, ADeviceUnpluggedMidStreamEndsTheThreadAndStopAndCloseStillSucceed) {
    SAlt alt;
    auto model = MakeDevice(false, {alt});
    CBusOwner& owner = Owner(model);
    auto* pipe = Pipe<CCyclicRenderPipe>(owner, 0);
    const auto format = Pcm(2, 48000, 16, 3);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    AdvanceMs(20);
    owner.Unplug();
    EXPECT_EQ(pipe->PendingTransfers(), 0);
    EXPECT_TRUE(pipe->DeviceGone());
    // The thread ends in real time, which the manual clock does not control, hence a wait of up to
    // two seconds of real sleep.
    for (int i = 0; i < 2000 && !HxSystemThreadEnded(pipe->Thread()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(HxSystemThreadEnded(pipe->Thread()));
    EXPECT_EQ(pipe->GetStreamState(), 2);  // until the client stops it
    EXPECT_EQ(pipe->Transfer(), STATUS_DEVICE_NOT_CONNECTED);
    PVOID handle = client.record->RegistrationHandle;
    // Called without WhileClockRuns: with nothing pending the stop has nothing to wait for.
    EXPECT_EQ(pipe->StopClient(handle, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(pipe->Close(), STATUS_SUCCESS);  // the zero-bandwidth selection fails: gone
    EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
    EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
    EXPECT_EQ(HxPoolBlocksByTag(CCyclicControl::kUrbTag), 0u);
}

TEST_F(Pipes, HeadphonePipeSendsTheFirstTwoChannelsAndCountsClientBytes) {
    SAlt alt;  // the device endpoint takes stereo 16-bit
    auto model = MakeDevice(false, {alt});
    auto* pipe = Pipe<CHeadphoneRenderPipe>(Owner(model), 0);
    const auto format = Pcm(8, 48000, 16, 0x63F);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    ASSERT_EQ(pipe->AllocateTransferBuffers(), STATUS_SUCCESS);
    ASSERT_NE(pipe->Limiter(), nullptr);
    SClient client;
    client.queue = Tone(48000, 8);
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    AdvanceMs(200);
    Finish(pipe, client);
    for (auto& s : client.seen) {
        if (s.first == kStreamNotifyRenderRequest) {
            ASSERT_EQ(s.second, 3840u);  // 5 ms of the client's 8 channels
        }
        if (s.first == kStreamNotifyPosition) {
            // Positions count the client's 16-byte frames, not the 4-byte frames that go to the
            // device: 240 * 16 = 3840, though only 960 bytes were sent. This keeps them comparable
            // with what the client supplied.
            ASSERT_EQ(s.second, 3840u);
        }
    }
    const HxUsb::SOutRecord& out = model->OutRecord(0x01);
    EXPECT_EQ(out.malformed, 0u);
    ASSERT_GT(out.firstChannel.size(), 2000u);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(out.firstChannel[i], 0) << i;  // the limiter's delay
    // Device frame i carries client frame i - 256, whose first sample is at byte (i - 256) * 16,
    // eight channels of two bytes. The value may be off by 1 because it passes through the
    // limiter's float samples.
    for (size_t i = 256; i < 2000; ++i) {
        int16_t v;
        memcpy(&v, &client.queue[(i - 256) * 16], 2);
        ASSERT_NEAR(out.firstChannel[i], v, 1) << i;
    }
    for (size_t i = 0; i < out.samplesPerFrame.size(); ++i)
        if (out.samplesPerFrame[i] != 0) {
            ASSERT_EQ(out.samplesPerFrame[i], 48u);  // 192 bytes, 960 per transfer
        }
}

// A format the family does not fold (samples of one byte) goes out whole and counts as sent.
TEST_F(Pipes, HeadphonePipeCountsAFormatItSendsWholeAsSent) {
    SAlt alt;
    alt.channels = 4;
    alt.subframe = 1;
    alt.bits = 8;
    auto model = MakeDevice(false, {alt});
    auto* pipe = Pipe<CHeadphoneRenderPipe>(Owner(model), 0);
    const auto format = Pcm(4, 48000, 8);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    ASSERT_EQ(pipe->AllocateTransferBuffers(), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    AdvanceMs(50);
    Finish(pipe, client);
    size_t positions = 0;
    for (auto& s : client.seen) {
        if (s.first == kStreamNotifyRenderRequest || s.first == kStreamNotifyPosition) {
            ASSERT_EQ(s.second, 960u);  // 5 ms of four one-byte channels
        }
        positions += s.first == kStreamNotifyPosition;
    }
    EXPECT_GT(positions, 0u);
}

// --- Capture --------------------------------------------------------------------------------

TEST_F(Pipes, CaptureKeepsTenMillisecondsInFlight) {
    struct Case {
        ULONG ms, transfers, expected;
    };
    // The asked count is raised until the transfers cover 10 ms: 5 ms * 3 is 15 and stays, 2 ms
    // needs 5, and 3 ms needs 4, as 3 * 3 = 9 falls short.
    for (const Case& c : {Case{5, 3, 3}, Case{2, 3, 5}, Case{3, 3, 4}}) {
        SAlt alt;
        alt.in = true;
        auto model = MakeDevice(false, {alt});
        auto* pipe = Pipe<CCyclicStreamPipe>(Owner(model), 1);
        const auto format = Pcm(2, 48000, 16, 3);
        ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
        SClient client;
        ASSERT_EQ(Run(pipe, client, format, c.ms, c.transfers), STATUS_SUCCESS);
        EXPECT_EQ(pipe->TransfersInFlight(), c.expected);
        EXPECT_EQ(pipe->PendingTransfers(), LONG(c.expected));
        {
            std::lock_guard hold(client.lock);
            ASSERT_GE(client.seen.size(), 2u);
            EXPECT_EQ(client.seen[0].first, ULONG(kStreamNotifyFormat));
            EXPECT_EQ(client.seen[1].second, c.expected);  // code 2 carries the value in use
        }
        // The slot follows wMaxPacketSize, 196 / 4 = 49, and leaves room for one frame over the
        // nominal 48.
        EXPECT_EQ(pipe->SamplesPerPacket(), 49u);
        Finish(pipe, client);
    }
}

TEST_F(Pipes, TheDevicesInSourceArrivesInTheCapturedRingUnchanged) {
    SAlt alt;
    alt.in = true;
    auto model = MakeDevice(false, {alt});
    std::vector<int32_t> counting(4000);
    // Values from -15000 to -11001, none of them zero and none repeated, so an inserted silence or
    // a skipped piece breaks the sequence.
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = int32_t(i % 30000) - 15000;
    model->SetSourceBuffer(0x82, counting);
    auto* pipe = Pipe<CCyclicStreamPipe>(Owner(model), 1);
    const auto format = Pcm(2, 48000, 16, 3);
    ASSERT_EQ(pipe->AddFormat(&format, 1), STATUS_SUCCESS);
    SClient client;
    ASSERT_EQ(Run(pipe, client, format), STATUS_SUCCESS);
    // 40 ms of 192 bytes each.
    EXPECT_EQ(pipe->RingSize(), 7680u);
    // 300 ms bring about 57600 bytes, so the data wraps round the 7680-byte ring several times.
    AdvanceMs(300);
    Finish(pipe, client);
    ASSERT_GE(client.captured.size(), 4000u * 2);
    EXPECT_EQ(client.position, client.captured.size());
    for (size_t i = 0; i < client.captured.size() / 2; ++i) {
        int16_t v;
        memcpy(&v, &client.captured[i * 2], 2);
        ASSERT_EQ(v, counting[i % counting.size()]) << i;
    }
}

// A capture pipe configured on a device, fed completions by hand.
class CaptureDelivery : public Pipes {
protected:
    // Opens the client but does not start it. Opening configures the pipe, which sets up the ring
    // and the packet layout, while no transfer is in flight to mix with the ones that Deliver()
    // makes.
    void Configure(const SAlt& alt, const WAVEFORMATEXTENSIBLE& format, ULONG ms = 5) {
        model_ = MakeDevice(false, {alt});
        pipe_ = Pipe<CCyclicStreamPipe>(Owner(model_), 1);
        ASSERT_EQ(pipe_->AddFormat(&format, 1), STATUS_SUCCESS);
        WAVEFORMATEXTENSIBLE f = format;
        ASSERT_EQ(pipe_->RegisterClient(kStreamClientWave, &f, ms, 3, SClient::Callback, &client_,
                                        &client_.record),
                  STATUS_SUCCESS);
        ULONG msOut = 0, frame = 0;
        ASSERT_EQ(pipe_->OpenClient(client_.record->RegistrationHandle, &msOut, &frame),
                  STATUS_SUCCESS);
        // The owner that deliveries name, without streaming.
        packets_ = pipe_->PacketsPerFrame() * ms;
        slot_ = pipe_->SamplesPerPacket() * format.Format.nBlockAlign;
        urb_.resize(sizeof(_URB_ISOCH_TRANSFER) + 12 * packets_);
        buffer_.assign(slot_ * packets_, 0);
        // The request points into urb_ and buffer_, which must not be resized from here on.
        request_ = TransferRequest{
            nullptr, reinterpret_cast<PURB>(urb_.data()), pipe_, 0, buffer_.data(), 0};
    }
    void TearDown() override {
        // Null when Configure() failed before the registration. The client was never started, so
        // it closes without a stop, and it must be gone before the base class releases the pipe.
        if (client_.record) {
            EXPECT_EQ(pipe_->CloseClient(client_.record->RegistrationHandle), STATUS_SUCCESS);
            EXPECT_EQ(pipe_->UnregisterClient(client_.record->RegistrationHandle), STATUS_SUCCESS);
        }
        Pipes::TearDown();
    }
    // Delivers packets of the given lengths (bytes) and statuses, filled with a running byte.
    void Deliver(const std::vector<std::pair<ULONG, USBD_STATUS>>& packets) {
        auto& iso = request_.Urb->UrbIsochronousTransfer;
        memset(urb_.data(), 0, urb_.size());
        iso.NumberOfPackets = ULONG(packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            iso.IsoPacket[i].Offset = ULONG(i * slot_);
            iso.IsoPacket[i].Length = packets[i].first;
            iso.IsoPacket[i].Status = packets[i].second;
            // A length may exceed its slot on purpose, such as 5000; the second bound keeps the
            // filling inside the buffer.
            for (ULONG b = 0; b < packets[i].first && i * slot_ + b < buffer_.size(); ++b)
                buffer_[i * slot_ + b] = uint8_t(++fill_ | 1);
        }
        KIRQL old;
        // Completions are delivered at DISPATCH_LEVEL, so the pipe's code runs here under the same
        // restriction.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        pipe_->DeliverCapturedData(&request_);
        KeLowerIrql(old);
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> model_;
    CCyclicStreamPipe* pipe_ = nullptr;
    SClient client_;
    ULONG packets_ = 0, slot_ = 0;
    std::vector<uint8_t> urb_, buffer_;
    TransferRequest request_{};
    // Deliver() sets bit 0 of this running byte, which keeps the data from being zero, so a zero
    // in the captured bytes can only be silence made by the pipe.
    uint8_t fill_ = 0;
};

TEST_F(CaptureDelivery, EmptyPacketsBecomeSilenceWithinTheirSlot) {
    SAlt alt;
    alt.in = true;
    Configure(alt, Pcm(2, 48000, 16, 3));
    EXPECT_EQ(slot_, 196u);  // B 49 from wMaxPacketSize 196
    EXPECT_EQ(buffer_.size(), 980u);
    // Three outcomes side by side: data is passed on, an empty packet that succeeded is time that
    // passed and becomes 49 frames of silence, and a failed one is skipped.
    Deliver({{192, 0}, {0, 0}, {0, USBD_STATUS_XACT_ERROR}});
    // 192 bytes of data, 196 of silence; the failed packet adds nothing.
    ASSERT_EQ(client_.captured.size(), 388u);
    for (size_t i = 0; i < 192; ++i)
        ASSERT_NE(client_.captured[i], 0) << i;
    for (size_t i = 192; i < 388; ++i)
        ASSERT_EQ(client_.captured[i], 0) << i;
    // Silence counts in the position as captured data does.
    EXPECT_EQ(client_.position, 388u);
    // A length beyond the packet's slot is cut to the slot.
    client_.captured.clear();
    Deliver({{5000, 0}});
    EXPECT_EQ(client_.captured.size(), 196u);
}

TEST_F(CaptureDelivery, SilenceNeverPassesASlotNoLargerThanTheNominalPacket) {
    SAlt alt;
    alt.in = true;
    alt.maxPacket = 192;  // B 48: the nominal 48 frames, silence would want 49
    Configure(alt, Pcm(2, 48000, 16, 3));
    EXPECT_EQ(slot_, 192u);
    std::vector<std::pair<ULONG, USBD_STATUS>> empty(5, {0, 0});
    // Five empty packets give five full slots, 240 frames in place of the 245 that 49 a packet
    // would make.
    Deliver(empty);
    EXPECT_EQ(client_.captured.size(), 5u * 192);
}

TEST_F(CaptureDelivery, WrappedDataArrivesAsTwoPiecesAndOnePosition) {
    SAlt alt;
    alt.in = true;
    Configure(alt, Pcm(2, 48000, 16, 3));
    ASSERT_EQ(pipe_->RingSize(), 7680u);
    std::vector<std::pair<ULONG, USBD_STATUS>> full(5, {196, 0});
    for (int i = 0; i < 7; ++i)  // 6860 bytes: the next 980 cross the end of the ring
        Deliver(full);
    client_.seen.clear();
    Deliver(full);
    ASSERT_EQ(client_.seen.size(), 3u);
    // 7680 - 6860 = 820 bytes fit before the end and the other 160 go to the start. A piece is one
    // contiguous stretch of the ring, hence two; the position is sent once for the whole transfer.
    EXPECT_EQ(client_.seen[0], std::make_pair(ULONG(kStreamNotifyCaptured), 820u));
    EXPECT_EQ(client_.seen[1], std::make_pair(ULONG(kStreamNotifyCaptured), 160u));
    EXPECT_EQ(client_.seen[2], std::make_pair(ULONG(kStreamNotifyPosition), 980u));
}

TEST_F(CaptureDelivery, TheRingHoldsFortyMillisecondsOfWholeFrames) {
    SAlt alt;
    alt.in = true;
    alt.channels = 2;
    alt.subframe = 3;
    alt.bits = 24;
    alt.rates = {44100};
    alt.maxPacket = 282;
    Configure(alt, Pcm(2, 44100, 24, 3));
    // 44100 * 6 bytes / 25 = 10584, which is 1764 whole frames, so nothing is rounded.
    EXPECT_EQ(pipe_->RingSize(), 10584u);
}

TEST_F(CaptureDelivery, ARingSizeIsRoundedUpToWholeFrames) {
    SAlt alt;
    alt.in = true;
    alt.rates = {11111};
    alt.maxPacket = 60;
    Configure(alt, Pcm(2, 11111, 16, 3));
    EXPECT_EQ(pipe_->RingSize(), 1780u);  // 44444 / 25 = 1777, up to whole 4-byte frames
}

}  // namespace
