// The capture stream on a fixture capture engine, with a recording stand-in for the filter's
// capture pipe client: construction and its failures, states, formats, the writes into the
// cyclic buffer (raw only between identical formats, converted otherwise, bounded by the buffer)
// and the device format changing under a running stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/streams/MiniportWaveStreamCapture.h"
#include "driver/miniport/PhysCapture.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace capture_stream_test {

using wave_fixtures::Format;

// Tags the fake's pool block, so TearDown can tell from a zero count that both the test and the
// stream gave back their references.
constexpr ULONG kFakeTag = HX_TAG("Tcap");

// Records the stream's calls in order; each operation may be told to fail.
class CFakeCapture final : public IPhysCapture, public IPhysCaptureControl, public CUnknown {
public:
    // Built without an outer unknown, the fake does its own reference counting. It starts with no
    // reference held, so each test calls AddRef right after new.
    CFakeCapture() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    NTSTATUS Init() override { return STATUS_SUCCESS; }
    // The call is logged before the failure check, so a refused attempt still shows in Calls,
    // while Sinks lists only registrations that succeeded. The logged rate shows which device
    // format the stream registered with.
    NTSTATUS AddDestination(ICaptureSink* Sink, const WAVEFORMATEXTENSIBLE* Device) override {
        Calls.push_back("add " + std::to_string(Device->Format.nSamplesPerSec));
        if (FailAdd)
            return STATUS_INSUFFICIENT_RESOURCES;
        Sinks.push_back(Sink);
        return STATUS_SUCCESS;
    }
    NTSTATUS RemoveDestination(ICaptureSink* Sink) override {
        Calls.push_back("remove");
        // Erasing a sink that is not listed does nothing and still succeeds, so a stream may
        // remove itself after a failed registration.
        std::erase(Sinks, Sink);
        return STATUS_SUCCESS;
    }
    NTSTATUS NotifyFormatChange(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS PhysCaptureOp8() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS StartDestination(ICaptureSink*) override {
        Calls.push_back("start");
        // A refused start is logged as "start" too; only the returned status tells the two apart.
        return FailStart ? STATUS_DEVICE_NOT_READY : STATUS_SUCCESS;
    }
    NTSTATUS StopDestination(ICaptureSink*) override {
        Calls.push_back("stop");
        return STATUS_SUCCESS;
    }
    void Service() override {}
    NTSTATUS PowerChange(ULONG) override { return STATUS_SUCCESS; }

    std::vector<std::string> Calls;
    // Bare pointers without references: a stream has to remove itself before it is freed, which
    // TearDown checks by expecting this list to be empty.
    std::vector<ICaptureSink*> Sinks;
    bool FailAdd = false, FailQuery = false, FailStart = false;
};

// Each branch casts to the exact interface before storing into the PVOID, because the two
// interface bases sit at different addresses in the object. FailQuery hides only the control
// interface, so registering through IPhysCapture keeps working while the lookup of the start and
// stop methods fails.
NTSTATUS CFakeCapture::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IPhysCapture)) {
        *Object = static_cast<IPhysCapture*>(this);
    } else if (IsEqualGUID(Interface, IID_IPhysCaptureControl) && !FailQuery) {
        *Object = static_cast<IPhysCaptureControl*>(this);
    } else {
        *Object = nullptr;
        // This status is c000000d, the value the stream is expected to pass on from Init and to
        // print in FormatChange.
        return STATUS_INVALID_PARAMETER;
    }
    // A successful query hands the caller a reference of its own; the failing branch returns
    // earlier and adds none.
    AddRef();
    return STATUS_SUCCESS;
}

// A KSDATAFORMAT of 104 bytes with the extensible record at byte 64.
std::vector<UCHAR> DataFormat(const WAVEFORMATEXTENSIBLE& wave) {
    std::vector<UCHAR> b(104, 0);
    KSDATAFORMAT h = {};
    h.FormatSize = 104;
    h.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    h.SubFormat = wave.SubFormat;
    h.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    memcpy(b.data(), &h, sizeof h);
    // The 64-byte header and the 40-byte extensible record fill the 104 bytes exactly.
    memcpy(b.data() + 64, &wave, sizeof wave);
    return b;
}

wave_fixtures::SEngineFixture Device(std::vector<WAVEFORMATEXTENSIBLE> formats) {
    wave_fixtures::SEngineFixture f = wave_fixtures::MicrophoneIn();
    f.Formats = std::move(formats);
    return f;
}

// A capture miniport whose current format is the fixture's first, a fake pipe client and the
// stream under test.
class CaptureStream : public ::testing::Test {
protected:
    // Builds the rig, the fake and the stream in the order they depend on each other. The device
    // list's first entry becomes the filter's current format; the client format is what the stream
    // is opened with.
    void Open(const std::vector<WAVEFORMATEXTENSIBLE>& device, const WAVEFORMATEXTENSIBLE& client,
              NTSTATUS expected = STATUS_SUCCESS) {
        rig = std::make_unique<wave_fixtures::CWaveRig>(Device(device));
        ASSERT_EQ(rig->InitStatus(), STATUS_SUCCESS);
        // Has to come before the stream's Init, which registers the destination with the filter's
        // current format.
        SetDeviceFormat(device[0]);
        fake = new (NonPagedPool, kFakeTag) CFakeCapture();
        // This reference belongs to the test, so the fake outlives the stream and its lists can
        // still be read after the stream is released.
        fake->AddRef();
        stream = new (NonPagedPool, CMiniportWaveStreamCapture::kTag)
            CMiniportWaveStreamCapture(nullptr);
        stream->AddRef();
        auto format = DataFormat(client);
        // The format block is a local vector, so the pointer passed here is good only until Open
        // returns.
        status =
            stream->Init(rig->Miniport(), fake, 0, reinterpret_cast<PKSDATAFORMAT>(format.data()));
        ASSERT_EQ(status, expected);
    }
    // The order matters: the stream goes first, while the rig and the fake still exist to show
    // that it unregistered from both. The pool counts come last, when nothing should hold a block
    // any more. The null checks let it run after a partial setup, and
    // ConstructionFailuresLeaveNothingBehind also calls it directly after each case.
    void TearDown() override {
        HxPoolFailNone();
        if (stream)
            stream->Release();
        stream = nullptr;
        if (rig) {
            EXPECT_EQ(rig->Miniport()->GetStreamCount(), 0);
            EXPECT_FALSE(rig->Miniport()->HasCaptureStream());
        }
        if (fake) {
            EXPECT_TRUE(fake->Sinks.empty());
            fake->Release();
        }
        rig.reset();
        EXPECT_EQ(HxPoolBlocksByTag(CMiniportWaveStreamCapture::kBufferTag), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(kFakeTag), 0u);
    }
    // The filter's current format (what effect-settings id 2 stores), set directly.
    void SetDeviceFormat(const WAVEFORMATEXTENSIBLE& format) {
        // Writes through the reference into the miniport's own record. No stream is told of the
        // change, so a test that wants a running stream to follow calls FormatChange itself.
        const_cast<WAVEFORMATEXTENSIBLE&>(rig->Miniport()->GetCurrentFormat()) = format;
    }
    // Returns a copy, so it has to be taken again after each Write that a test wants to look at.
    std::vector<BYTE> Buffer() const {
        auto* p = static_cast<BYTE*>(stream->SystemAddress());
        return std::vector<BYTE>(p, p + stream->AllocatedBufferSize());
    }

    // The rig is owned by its pointer, while the fake and the stream are reference counted and
    // released by hand in TearDown.
    std::unique_ptr<wave_fixtures::CWaveRig> rig;
    CFakeCapture* fake = nullptr;
    CMiniportWaveStreamCapture* stream = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
};

TEST_F(CaptureStream, ConstructionRegistersOnTheDeviceFormatWithAFiftyMillisecondBuffer) {
    Open({Format(1, 48000, 16)}, Format(1, 48000, 16));
    EXPECT_EQ(fake->Calls, (std::vector<std::string>{"add 48000"}));
    ASSERT_EQ(fake->Sinks.size(), 1u);
    EXPECT_EQ(fake->Sinks[0], stream->Sink());
    // 48000 frames of 2 bytes make 96000 bytes per second, and a twentieth of that is 4800 bytes.
    EXPECT_EQ(stream->AllocatedBufferSize(), 96000u / 20);
    EXPECT_EQ(rig->Miniport()->GetStreamCount(), 1);
    EXPECT_TRUE(rig->Miniport()->HasCaptureStream());
    EXPECT_FALSE(stream->ConverterReady());  // identical formats copy raw
    ULONG framing = 0;
    // A request for 5 ms is answered with 10, and the framing size matches the answer: 96000 / 100
    // = 960 bytes.
    EXPECT_EQ(stream->SetNotificationFreq(5, &framing), 10u);
    EXPECT_EQ(framing, 960u);
}

TEST_F(CaptureStream, ConstructionFailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        ULONG failTag;
        bool failAdd, failQuery;
        NTSTATUS expected;
    };
    // Each row breaks one step of Init; a failTag of 0 leaves the pool alone.
    const Case cases[] = {
        {"converter", CMiniportWaveStreamCapture::kBufferTag, false, false,
         STATUS_INSUFFICIENT_RESOURCES},
        {"add destination", 0, true, false, STATUS_INSUFFICIENT_RESOURCES},
        {"control interface", 0, false, true, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig = std::make_unique<wave_fixtures::CWaveRig>(Device({Format(2, 48000, 16)}));
        fake = new (NonPagedPool, kFakeTag) CFakeCapture();
        fake->AddRef();
        // The fake's switches must be set between its creation and Init, which is why this test
        // does not go through Open.
        fake->FailAdd = c.failAdd;
        fake->FailQuery = c.failQuery;
        if (c.failTag)
            HxPoolFailTag(c.failTag);
        stream = new (NonPagedPool, CMiniportWaveStreamCapture::kTag)
            CMiniportWaveStreamCapture(nullptr);
        stream->AddRef();
        auto format = DataFormat(Format(2, 48000, 16));
        EXPECT_EQ(
            stream->Init(rig->Miniport(), fake, 0, reinterpret_cast<PKSDATAFORMAT>(format.data())),
            c.expected);
        // The injected failure is lifted before cleanup, so that it cannot affect anything
        // TearDown does.
        HxPoolFailNone();
        TearDown();
        stream = nullptr;
        // TearDown clears the stream pointer but not this one, which still points at the released
        // fake.
        fake = nullptr;
    }
    // The buffer is the last allocation under the converter's tag.
    rig = std::make_unique<wave_fixtures::CWaveRig>(Device({Format(2, 48000, 16)}));
    fake = new (NonPagedPool, kFakeTag) CFakeCapture();
    fake->AddRef();
    stream =
        new (NonPagedPool, CMiniportWaveStreamCapture::kTag) CMiniportWaveStreamCapture(nullptr);
    stream->AddRef();
    // The failure is still armed when the test ends; the fixture's TearDown lifts it and runs the
    // same leak checks on this last case.
    HxPoolFailTag(CMiniportWaveStreamCapture::kBufferTag, 1);
    auto format = DataFormat(Format(2, 48000, 16));
    EXPECT_EQ(
        stream->Init(rig->Miniport(), fake, 0, reinterpret_cast<PKSDATAFORMAT>(format.data())),
        STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(CaptureStream, StatesStartAndStopTheDestinationAndKeepThePosition) {
    Open({Format(2, 48000, 16)}, Format(2, 48000, 16));
    std::vector<BYTE> data(400, 0x11);
    // Written before any state change, so the 400 bytes must survive acquire, run and pause to be
    // read back as the position below.
    stream->Write(data.data(), ULONG(data.size()));
    EXPECT_EQ(stream->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    auto format = DataFormat(Format(2, 44100, 16));
    // A running stream refuses a new client format.
    EXPECT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(format.data())),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stream->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ULONG position = 0;
    EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, 400u);
    // One start for two RUN requests, and nothing for ACQUIRE: only a real change into or out of
    // RUN reaches the pipe client.
    EXPECT_EQ(fake->Calls, (std::vector<std::string>{"add 48000", "start", "stop"}));
    // A refused start leaves the state as it was.
    fake->FailStart = true;
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(stream->State(), KSSTATE_PAUSE);
}

TEST_F(CaptureStream, RawWritesWrapAndNeverPassTheBufferEnd) {
    Open({Format(2, 48000, 16)}, Format(2, 48000, 16));
    const ULONG size = stream->AllocatedBufferSize();
    ASSERT_EQ(size, 9600u);
    std::vector<BYTE> a(size - 100, 0xA1);
    stream->Write(a.data(), ULONG(a.size()));
    std::vector<BYTE> b(300, 0xB2);
    stream->Write(b.data(), ULONG(b.size()));
    // The first write ends at 9500. Of the next 300 bytes, 100 fill the buffer to 9600 and 200 go
    // to the start, so byte 200 still holds the older data.
    EXPECT_EQ(stream->WritePosition(), 200u);
    auto buffer = Buffer();
    EXPECT_EQ(buffer[0], 0xB2);
    EXPECT_EQ(buffer[199], 0xB2);
    EXPECT_EQ(buffer[200], 0xA1);
    EXPECT_EQ(buffer[size - 1], 0xB2);
    // A delivery longer than the buffer writes one buffer's worth and drops the rest.
    std::vector<BYTE> c(3 * size, 0);
    // Gives the three buffer lengths the values 1, 2 and 3, so a byte taken from beyond the first
    // 9600 would show.
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = BYTE(i / size + 1);
    stream->Write(c.data(), ULONG(c.size()));
    // Exactly one full turn from 200 ends at 200 again.
    EXPECT_EQ(stream->WritePosition(), 200u);
    buffer = Buffer();
    for (ULONG i = 0; i < size; ++i)
        ASSERT_EQ(buffer[i], 1) << i;
}

TEST_F(CaptureStream, EqualByteRatesOfDifferentFormatsAreConvertedNotCopied) {
    // 96 kHz 16-bit stereo and 48 kHz 32-bit stereo both run at 384000 bytes/s.
    WAVEFORMATEXTENSIBLE client = Format(2, 48000, 32);
    Open({Format(2, 96000, 16), client}, client);
    ASSERT_EQ(stream->ClientFormat().Format.nAvgBytesPerSec,
              stream->DeviceFormat().Format.nAvgBytesPerSec);
    EXPECT_TRUE(stream->ConverterReady());
    // 10 ms of a constant level: the 32-bit output carries it in the high half of each sample.
    std::vector<SHORT> data(960 * 2, 0x1000);
    // Each write is 960 input frames and yields about 480 output frames of 8 bytes. Four make at
    // most 15360 bytes, below the 19200-byte buffer, so the position has not wrapped and equals
    // the total output.
    for (int i = 0; i < 4; ++i)  // 40 ms of the 50 ms buffer
        stream->Write(data.data(), ULONG(data.size() * 2));
    const ULONG written = stream->WritePosition();
    ASSERT_GT(written, 8u) << HxDebugOutput();
    EXPECT_EQ(written % 8, 0u);
    EXPECT_LE(written, 4u * 480 * 8);
    // Allows the converter to hold back up to 64 frames.
    EXPECT_GE(written, 4u * 480 * 8 - 64 * 8);
    const auto buffer = Buffer();
    LONG last = 0;
    // Reads the first channel of the last complete frame; dividing by 65536 brings the 32-bit
    // sample back to the 16-bit scale.
    memcpy(&last, buffer.data() + written - 8, 4);
    EXPECT_NEAR(double(last) / 65536.0, double(0x1000), 64.0);
}

TEST_F(CaptureStream, AConverterThatIsNotSetUpProducesNothing) {
    // Mono 96 kHz to stereo 48 kHz (equal byte rates): the chain converts no channel counts.
    Open({Format(1, 96000, 16), Format(2, 48000, 16)}, Format(2, 48000, 16));
    // Init succeeds all the same; the missing converter shows only here and in what Write does.
    EXPECT_FALSE(stream->ConverterReady());
    HxDebugClear();
    std::vector<BYTE> data(1920, 0x55);
    stream->Write(data.data(), ULONG(data.size()));
    // The second write is there to show that the message is not printed again.
    stream->Write(data.data(), ULONG(data.size()));
    EXPECT_EQ(stream->WritePosition(), 0u);
    for (BYTE v : Buffer())
        ASSERT_EQ(v, 0);
    const std::string out = HxDebugOutput();
    const std::string message = "CMiniportWaveStreamCapture::Write converter not set up";
    EXPECT_NE(out.find(message), std::string::npos);
    EXPECT_EQ(out.find(message), out.rfind(message));  // once
}

TEST_F(CaptureStream, A44100ClientOnA48000DeviceWrapsExactlyAtTheEnd) {
    Open({Format(2, 48000, 16), Format(2, 44100, 16)}, Format(2, 44100, 16));
    EXPECT_TRUE(stream->ConverterReady());
    const ULONG size = stream->AllocatedBufferSize();
    // 8820 bytes are 2205 whole frames of 4 bytes, so a wrap at the end never splits a frame.
    ASSERT_EQ(size, 176400u / 20);
    std::vector<SHORT> data(96 * 2, 0x0800);  // 2 ms
    ULONG last = 0;
    bool wrapped = false;
    ULONG produced = 0;
    for (int i = 0; i < 60; ++i) {
        stream->Write(data.data(), ULONG(data.size() * 2));
        const ULONG now = stream->WritePosition();
        ASSERT_LT(now, size);
        ASSERT_EQ(now % 4, 0u);
        // One write yields roughly 353 bytes, far less than the buffer, so a smaller position
        // means exactly one wrap. From 8700 to 232 the step is 232 + 8820 - 8700 = 352 bytes.
        produced += (now >= last ? now - last : now + size - last);
        if (now < last)
            wrapped = true;
        last = now;
    }
    EXPECT_TRUE(wrapped);
    // 120 ms at 44.1 kHz, less what the chain still holds.
    EXPECT_NEAR(double(produced) / 4, 5292.0, 100.0);
}

TEST_F(CaptureStream, FormatChangeWhileRunningMovesToTheNewDeviceFormat) {
    Open({Format(2, 48000, 16), Format(2, 44100, 16)}, Format(2, 44100, 16));
    ASSERT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // The filter's device format becomes the client's: raw copies from now on.
    SetDeviceFormat(Format(2, 44100, 16));
    fake->Calls.clear();
    EXPECT_EQ(stream->FormatChange(stream->Sink()), STATUS_SUCCESS);
    // The old registration is stopped and removed before the new one is added, and the start comes
    // last because the stream was running.
    EXPECT_EQ(fake->Calls, (std::vector<std::string>{"stop", "remove", "add 44100", "start"}));
    EXPECT_EQ(stream->DeviceFormat().Format.nSamplesPerSec, 44100u);
    EXPECT_FALSE(stream->ConverterReady());
    std::vector<BYTE> data(400, 0x33);
    stream->Write(data.data(), ULONG(data.size()));
    // Raw copying moves the position by exactly the bytes delivered, and nothing was written
    // before the change.
    EXPECT_EQ(stream->WritePosition(), 400u);

    // The failures are printed and returned.
    struct Case {
        bool failAdd, failQuery;
        const char* message;
    };
    const Case cases[] = {
        {true, false,
         "CMiniportWaveStreamCapture::FormatChange Allocate Error ntStatus = c000009a\n"},
        {false, true,
         "CMiniportWaveStreamCapture::FormatChange QueryInterface for m_pDestination Error "
         "ntStatus = c000000d\n"},
    };
    for (const Case& c : cases) {
        fake->FailAdd = c.failAdd;
        fake->FailQuery = c.failQuery;
        HxDebugClear();
        EXPECT_NE(stream->FormatChange(stream->Sink()), STATUS_SUCCESS);
        EXPECT_NE(HxDebugOutput().find(c.message), std::string::npos) << HxDebugOutput();
        // Both switches are cleared so that the next row fails for its own reason only.
        fake->FailAdd = fake->FailQuery = false;
    }
    stream->SetState(KSSTATE_STOP);
}

}  // namespace capture_stream_test

namespace capture_pipe_client_test {

using wave_fixtures::Format;

TEST(CapturePipeClient, RingSizesAndTheWorkingFormat) {
    struct Case {
        WAVEFORMATEXTENSIBLE device;
        ULONG ring;
        ULONG workingRate;
    };
    const Case cases[] = {
        {Format(1, 8000, 16), 512 * 2, 48000},      {Format(1, 11025, 16), 512 * 2, 48000},
        {Format(2, 44100, 16), 4 * 4 * 512, 44100}, {Format(1, 48000, 16), 4 * 2 * 512, 48000},
        {Format(2, 96000, 24), 8 * 6 * 512, 48000}, {Format(2, 88200, 32), 8 * 8 * 512, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.Format.nSamplesPerSec);
        // The expected size is 512 times the block size times a rate factor: 1 at 8000 and 11025
        // Hz, 4 at 44100 and 48000, 8 at 88200 and 96000. For 96 kHz 24-bit stereo that is 8 * 6 *
        // 512 = 24576 bytes.
        EXPECT_EQ(CPhysCapture::RingSizeOf(c.device.Format), c.ring);
        const WAVEFORMATEXTENSIBLE w = CPhysCapture::WorkingFormatOf(c.device);
        // 88200 halves to 44100 and 96000 to 48000, while both low rates go up to 48000, 11025
        // included.
        EXPECT_EQ(w.Format.nSamplesPerSec, c.workingRate);
        EXPECT_EQ(w.Format.wBitsPerSample, 16);
        EXPECT_EQ(w.Samples.wValidBitsPerSample, 16);
        EXPECT_EQ(w.Format.nChannels, c.device.Format.nChannels);
        EXPECT_EQ(w.Format.nBlockAlign, c.device.Format.nChannels * 2);
        // The byte rate follows the 16-bit working format, not the device: 96 kHz 24-bit stereo
        // becomes 48000 * 4 = 192000.
        EXPECT_EQ(w.Format.nAvgBytesPerSec, c.workingRate * w.Format.nBlockAlign);
    }
}

// A capture filter's Init builds its pipe client; without a selector the microphone is input 1.
TEST(CapturePipeClient, InitOfACaptureFilterBuildsIt) {
    wave_fixtures::CWaveRig rig(wave_fixtures::MicrophoneIn());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    ASSERT_NE(rig.Miniport()->GetPhysCapture(), nullptr);
    // The downcast holds because the filter's own Init built this object; it would not for a fake
    // behind the same interface.
    auto* capture =
        static_cast<CPhysCapture*>(static_cast<IPhysCapture*>(rig.Miniport()->GetPhysCapture()));
    EXPECT_EQ(capture->MicrophoneInput(), 1u);
    // With nothing registered, removal is refused rather than quietly accepted, unlike in the fake
    // above.
    EXPECT_EQ(capture->RemoveDestination(nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(capture->Registered());
}

}  // namespace capture_pipe_client_test
