// The S/PDIF pass-through stream of render pin 2 on the S/PDIF headset: its registration as the
// pipe's kind-4 client over the effects path, its state steps, its pipe callback (copies only
// for its own requests, the skip at another byte rate, completions and the interpolated
// position, notifications without a record or without whole milliseconds), and a byte pattern
// played through pin 2 that reaches the headset unchanged.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/CyclicControl.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/streams/MiniportWaveStreamSpdif.h"
#include "driver/miniport/PhysRender.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"

namespace spdif_stream_test {

using miniport_rig::CRig;

// Tests a pass-through stream mostly from the inside: the fixture plugs in the headset, finds its
// miniport and engine, and the tests then call NewStream, SetState and OnNotification themselves.
// Hand-built notifications stand in for the pipe's, so a test knows exactly which record, length
// and byte count the stream has seen before it checks the offset or position. MakeStream has to
// succeed before Run, Step or a notification, and the stream, DMA channel and service group it
// yields stay with the fixture until ReleaseStream. The last test leaves those members unused and
// plays through the pins, comparing what the device received with what the source produced.
constexpr WORD kAc3Tag = 0x92;

// The last two fields are derived: 2 channels of 16 bits give a 4-byte frame, and at 48000 Hz that
// is 192000 bytes/s, or 192 bytes per millisecond. Most expected numbers below rest on that rate.
WAVEFORMATEX Wave(WORD tag, WORD channels, ULONG rate, WORD bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The wave format must directly follow the header, because NewStream is handed only a pointer to
// Header and finds the rest behind it.
struct SDataFormat {
    KSDATAFORMAT Header;
    WAVEFORMATEX Wave;
};

SDataFormat DataFormatOf(const WAVEFORMATEX& wave) {
    SDataFormat f = {};
    // The sum of the two parts, not sizeof(SDataFormat), which may also count padding at the end.
    f.Header.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.Header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.Header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // Subtype GUIDs made from wave format tags differ only in Data1, so putting the tag into the
    // PCM GUID gives the subtype of that tag.
    f.Header.SubFormat.Data1 = wave.wFormatTag;
    f.Header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.Wave = wave;
    return f;
}

// A record of another client of the pipe, with a format of its own.
StreamClientRecord OtherClient(const WAVEFORMATEX& format, PVOID handle) {
    // Callers pass the record's own address as the handle, which makes it non-null and different
    // from the handle of the stream under test.
    StreamClientRecord r = {};
    r.Kind = kStreamClientWave;
    r.RegistrationHandle = handle;
    r.Format.Format = format;
    r.Started = 1;
    return r;
}

// The client may be null, which is how the tests build a notification without a record.
StreamNotification Note(StreamClientRecord* client, ULONG code, ULONG value) {
    StreamNotification n = {};
    n.Client = client;
    n.Code = code;
    n.Position.Bytes = value;
    return n;
}

// Buffer and client are only pointed to, so both must outlive the OnNotification call.
StreamNotification Request(StreamClientRecord* client, BYTE* buffer, ULONG length) {
    StreamNotification n = {};
    n.Client = client;
    n.Code = kStreamNotifyRenderRequest;
    n.Data.Buffer = buffer;
    n.Data.Length = length;
    return n;
}

// Bytes that never repeat within a short run and are never zero.
class CPatternSource final : public HxAudioSource {
public:
    void Read(BYTE* data, ULONG bytes) override {
        for (ULONG i = 0; i < bytes; ++i) {
            // The remainder is 0 to 250, so the byte is 1 to 251 and silence can't be taken for
            // the pattern. From m_Next = 1 the bytes run 2, 11, 74, 13; the unsigned
            // multiplication simply wraps.
            data[i] = BYTE(1 + m_Next % 251);
            m_Next = m_Next * 7 + 3;
            Written.push_back(data[i]);
        }
    }
    // Everything handed out so far, in order, as the reference for the comparison with the
    // device's bytes.
    std::vector<BYTE> Written;

private:
    ULONG m_Next = 1;
};

// Owns one plugged headset and at most one stream. The miniport and engine pointers are borrowed
// from the running device and are not released here.
class CSpdifStreamFixture : public miniport_rig::MiniportComputer {
protected:
    void SetUp() override {
        MiniportComputer::SetUp();
        port = rig.Plug("spdif-out");
        // A failed assertion here skips the test body, but TearDown still runs and so has to cope
        // with a partly filled fixture.
        ASSERT_NE(port, 0u);
        miniport = CRig::FindMiniport(u"Out00Wave");
        ASSERT_NE(miniport, nullptr);
        ASSERT_GT(miniport->GetSpdifRangeCount(), 0u);
        engine = static_cast<CCyclicControl*>(miniport->GetStreamEngine());
    }
    void TearDown() override {
        // The stream goes first, while the device it belongs to is still plugged in.
        ReleaseStream();
        if (port)
            rig.Unplug(port);
        MiniportComputer::TearDown();
    }
    NTSTATUS MakeStream(const WAVEFORMATEX& wave) {
        SDataFormat format = DataFormatOf(wave);
        PMINIPORTWAVECYCLICSTREAM made = nullptr;
        const NTSTATUS status = miniport->NewStream(&made, nullptr, NonPagedPool, kWavePinSpdif,
                                                    FALSE, &format.Header, &dma, &group);
        // The member is set only on success, so after a refused NewStream there is nothing for
        // ReleaseStream to release.
        if (NT_SUCCESS(status))
            stream = static_cast<CMiniportWaveStreamSpdif*>(made);
        return status;
    }
    void ReleaseStream() {
        if (!stream)
            return;
        miniport_rig::WhileClockRuns([&] {
            dma->Release();
            group->Release();
            stream->Release();
        });
        // Clearing the pointer lets a test release the stream early and TearDown call this again
        // without a second release.
        stream = nullptr;
    }
    void Run() {
        miniport_rig::WhileClockRuns([&] {
            // The states are climbed one at a time, as kernel streaming moves a pin from stop to
            // run.
            for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN})
                ASSERT_EQ(stream->SetState(s), STATUS_SUCCESS);
        });
    }
    NTSTATUS Step(KSSTATE s) {
        // Starts as a failure, so only the status SetState returns can make a step look
        // successful.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        miniport_rig::WhileClockRuns([&] { status = stream->SetState(s); });
        return status;
    }

    ULONG port = 0;
    CKernelLibWaveCyclic* miniport = nullptr;
    CCyclicControl* engine = nullptr;
    CMiniportWaveStreamSpdif* stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    const WAVEFORMATEX ac3 = Wave(kAc3Tag, 2, 48000, 16);
};

TEST_F(CSpdifStreamFixture, ConstructionSetsTheFlagAndASecondStreamIsRefused) {
    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    EXPECT_TRUE(miniport->HasSpdifStream());
    EXPECT_EQ(miniport->GetStreamCount(), 1);
    // A twentieth of a second: 192000 / 20 = 9600 bytes, the size at which all offsets below wrap.
    EXPECT_EQ(stream->AllocatedBufferSize(), 192000u / 20);
    EXPECT_EQ(stream->PipeValue(), 5u);
    EXPECT_EQ(group, miniport->GetServiceGroup(1));
    ULONG framing = 0;
    // Asking for 20 ms yields 10. The framing is then 480 frames of 4 bytes, 1920 bytes.
    EXPECT_EQ(stream->SetNotificationFreq(20, &framing), 10u);
    EXPECT_EQ(framing, 2u * 480 * 2);

    SDataFormat again = DataFormatOf(ac3);
    // Separate out pointers keep the first stream's DMA channel and service group intact in the
    // fixture for its release.
    PMINIPORTWAVECYCLICSTREAM second = nullptr;
    PDMACHANNEL secondDma = nullptr;
    PSERVICEGROUP secondGroup = nullptr;
    EXPECT_EQ(miniport->NewStream(&second, nullptr, NonPagedPool, kWavePinSpdif, FALSE,
                                  &again.Header, &secondDma, &secondGroup),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(second, nullptr);

    ReleaseStream();
    EXPECT_FALSE(miniport->HasSpdifStream());
    EXPECT_EQ(miniport->GetStreamCount(), 0);
}

TEST_F(CSpdifStreamFixture, RunOutranksTheEffectsPathAndPauseGivesThePipeBack) {
    PPHYSRENDER phys = miniport->GetPhysRender();
    ASSERT_NE(phys, nullptr);
    auto* render = static_cast<CPhysRender*>(phys);
    const WAVEFORMATEX device = Wave(WAVE_FORMAT_PCM, 2, 48000, 16);
    // The effects path has to own the pipe before the stream runs; otherwise the change of owner
    // below would prove nothing.
    miniport_rig::WhileClockRuns([&] {
        ASSERT_EQ(render->Open(&device), STATUS_SUCCESS);
        ASSERT_EQ(render->Start(), STATUS_SUCCESS);
    });
    ASSERT_EQ(engine->StartedOwner(), render->Record());

    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    Run();
    StreamClientRecord* own = stream->Record();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Kind, kStreamClientSpdif);
    EXPECT_EQ(engine->StartedOwner(), own);
    EXPECT_EQ(engine->StartedOwner()->Format.Format.wFormatTag, kAc3Tag);

    // Entering RUN again changes nothing.
    PVOID handle = stream->RegistrationHandle();
    EXPECT_EQ(Step(KSSTATE_RUN), STATUS_SUCCESS);
    // An unchanged handle shows that the second RUN did not register the stream again.
    EXPECT_EQ(stream->RegistrationHandle(), handle);
    EXPECT_EQ(engine->StartedOwner(), own);

    // The requests go to this stream: the effects path's client sees them addressed to another
    // record and copies nothing from the stream's buffer for them.
    std::vector<BYTE> pattern(stream->AllocatedBufferSize());
    // The values repeat every 256 bytes. Being wrong by one 480-byte request shifts them by 480 -
    // 256 = 224 places, so the comparison below would notice.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = BYTE(i * 3 + 1);
    stream->CopyTo(const_cast<BYTE*>(stream->Buffer()), pattern.data(), ULONG(pattern.size()));
    std::vector<BYTE> got(480, 0);
    // A copy at another address. Giving it the stream's own format changes the copy, not the live
    // record, and leaves the addressee as the only difference between the two requests.
    StreamClientRecord effects = *render->Record();
    StreamNotification n = Request(&effects, got.data(), 480);
    n.Client->Format = own->Format;
    const ULONG size = stream->AllocatedBufferSize();
    const ULONG start = stream->ReadOffset();  // the pipe's first transfers
    stream->OnNotification(&n);
    EXPECT_EQ(got, std::vector<BYTE>(480, 0));
    // The offset moves on although nothing was copied, so the stream keeps pace with the pipe.
    EXPECT_EQ(stream->ReadOffset(), (start + 480) % size);
    n = Request(own, got.data(), 480);
    stream->OnNotification(&n);
    // The copy begins at start + 480: the bytes passed over by the first request are not delivered
    // late.
    for (ULONG i = 0; i < 480; ++i)
        ASSERT_EQ(got[i], pattern[(start + 480 + i) % size]) << i;
    EXPECT_EQ(stream->ReadOffset(), (start + 960) % size);

    EXPECT_EQ(Step(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(stream->Record(), nullptr);
    EXPECT_EQ(stream->RegistrationHandle(), nullptr);
    EXPECT_EQ(engine->StartedOwner(), render->Record());
    // Starts at 1 so that the 0 expected below must have been written by GetPosition.
    ULONG position = 1;
    EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, 0u);

    miniport_rig::WhileClockRuns([&] { render->Stop(); });
    miniport_rig::WhileClockRuns([&] { render->Close(); });
}

TEST_F(CSpdifStreamFixture, DestroyingARunningStreamStepsDownAndUnregisters) {
    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    Run();
    ASSERT_NE(engine->StartedOwner(), nullptr);
    EXPECT_EQ(engine->StartedOwner(), stream->Record());
    ReleaseStream();
    // No effects path was opened in this test, so no other client is left to take the pipe over.
    EXPECT_EQ(engine->StartedOwner(), nullptr);
    EXPECT_FALSE(miniport->HasSpdifStream());
    EXPECT_EQ(miniport->GetStreamCount(), 0);
}

TEST_F(CSpdifStreamFixture, AnotherByteRateSkipsFourPipeValuesOfMillisecondsPerRequest) {
    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    Run();
    const ULONG size = stream->AllocatedBufferSize();
    StreamClientRecord other = OtherClient(Wave(WAVE_FORMAT_PCM, 2, 44100, 16), &other);
    // 5 x 4 ms of 192000 bytes/s is 960 frames of 4 bytes; rounded up by a whole frame.
    const ULONG skip = 4 * (5 * 192000 * 4 / (4 * 1000) + 1);
    // 10 ms at 44100 Hz, 1764 bytes. The skip does not depend on this length.
    std::vector<BYTE> got(441 * 4, 0);
    // The pipe asked for its first transfers when the stream started.
    ULONG expected = stream->ReadOffset();
    for (int i = 0; i < 3; ++i) {
        StreamNotification n = Request(&other, got.data(), ULONG(got.size()));
        stream->OnNotification(&n);
        expected = (expected + skip) % size;
        EXPECT_EQ(stream->ReadOffset(), expected) << i;
    }
    EXPECT_EQ(got, std::vector<BYTE>(got.size(), 0));
    // A request at least as long as the buffer is ignored at the stream's own rate.
    std::vector<BYTE> big(size, 0);
    StreamNotification n = Request(stream->Record(), big.data(), size);
    stream->OnNotification(&n);
    EXPECT_EQ(stream->ReadOffset(), expected);
}

TEST_F(CSpdifStreamFixture, PositionIsInterpolatedButNeverPassesTheLastCompletion) {
    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    Run();
    StreamClientRecord* own = stream->Record();
    // 1920 bytes at 192 bytes per millisecond.
    StreamNotification done = Note(own, kStreamNotifyPosition, 1920);  // 10 ms
    stream->OnNotification(&done);
    EXPECT_EQ(stream->Position(), 1920u);
    EXPECT_EQ(stream->LastDelta(), 1920u);
    const ULONGLONG now = CPipeWaveStream::Now();
    // The position runs from the previous completion towards the latest one: 250 units are 2.5 ms,
    // or 480 bytes, and 1000 units reach 1920. After 5000 units, 50 ms, it is still held at 1920.
    const struct {
        ULONGLONG ago;  // 10-microsecond units since the completion
        ULONG position;
    } rows[] = {{0, 0}, {250, 480}, {500, 960}, {1000, 1920}, {5000, 1920}};
    ULONG last = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ago);
        stream->SetLastCompletionTimeForTest(now - row.ago);
        ULONG position = ~0u;
        ASSERT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
        EXPECT_EQ(position, row.position);
        EXPECT_GE(position, last);
        last = position;
    }
}

TEST_F(CSpdifStreamFixture, NotificationsWithoutARecordOrWholeMillisecondsMoveNothing) {
    ASSERT_EQ(MakeStream(ac3), STATUS_SUCCESS);
    Run();
    const ULONG offset = stream->ReadOffset();
    StreamNotification lost = Note(nullptr, kStreamNotifyPosition, 1920);
    stream->OnNotification(&lost);
    std::vector<BYTE> got(480, 0);
    StreamNotification request = Request(nullptr, got.data(), 480);
    stream->OnNotification(&request);
    EXPECT_EQ(stream->Position(), 0u);
    EXPECT_EQ(stream->ReadOffset(), offset);

    // A device format below 1000 bytes/s has no whole millisecond to convert through.
    StreamClientRecord slow = OtherClient(Wave(WAVE_FORMAT_PCM, 1, 800, 8), &slow);
    StreamNotification format = Note(&slow, kStreamNotifyFormat, 5);
    stream->OnNotification(&format);
    StreamNotification completion = Note(&slow, kStreamNotifyPosition, 400);
    stream->OnNotification(&completion);
    EXPECT_EQ(stream->Position(), 0u);

    // At 44100 Hz the completions go through whole milliseconds of the pipe's format.
    StreamClientRecord other = OtherClient(Wave(WAVE_FORMAT_PCM, 2, 44100, 16), &other);
    format = Note(&other, kStreamNotifyFormat, 5);
    stream->OnNotification(&format);
    completion = Note(&other, kStreamNotifyPosition, 1764);  // 10 ms of 176400 bytes/s
    stream->OnNotification(&completion);
    // 10 ms become 10 * 192 bytes of the stream's own format. The position was still 0, so this
    // completion accounts for all of it.
    EXPECT_EQ(stream->Position(), 1920u);
}

TEST_F(CSpdifStreamFixture, APatternThroughPinTwoReachesTheHeadsetUnchanged) {
    CPatternSource pattern;
    HxSineSource tone(1000, 0.5, 48000, 2);
    const WAVEFORMATEX pcm = Wave(WAVE_FORMAT_PCM, 2, 48000, 16);
    // The effects path plays too: the pass-through stream outranks it.
    const miniport_rig::SPlayResult result = miniport_rig::PlayThroughPins(
        rig, {{0, &pcm, &tone}, {kWavePinSpdif, &ac3, &pattern}}, 300);
    ASSERT_EQ(result.Status, STATUS_SUCCESS);
    ASSERT_GE(pattern.Written.size(), 16u);
    const std::vector<BYTE>& device = result.DeviceBytes;
    // The size serves as the "not found" value, since no match can start there.
    size_t start = device.size();
    // The device may have received other bytes before the pass-through stream took over, so the
    // pattern's first 16 bytes are searched for. The bound keeps memcmp inside the recording.
    for (size_t i = 0; i + 16 <= device.size(); ++i)
        if (memcmp(device.data() + i, pattern.Written.data(), 16) == 0) {
            start = i;
            break;
        }
    ASSERT_LT(start, device.size()) << "the pattern never reached the headset";
    // Source and device need not have stopped at the same byte, so only the length both have is
    // compared.
    const size_t run = std::min(device.size() - start, pattern.Written.size());
    // 19200 bytes, twice the stream's 9600-byte buffer, so the comparison also covers the places
    // where the buffer wraps.
    ASSERT_GT(run, 48000u * 4 / 10);  // at least 100 ms of it
    EXPECT_EQ(0, memcmp(device.data() + start, pattern.Written.data(), run));
}

}  // namespace spdif_stream_test
