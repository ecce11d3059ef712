// The Windows 8 build's wave stream on the Audio Class 1.0 headset: one stream per filter, the
// formats with attributes, the pipe callback's bookkeeping (pending, history, positions per
// direction, format changes, notifications without a record or whole milliseconds), the
// filter's feature record, and audio through both directions unchanged.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/CyclicControl.h"
#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/streams/MiniportWaveStreamWin8.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"
#include "platform/usb/devices/UsbDeviceModel.h"

namespace {

using miniport_rig::CRig;

// Block align and byte rate are derived, so a caller can't pass figures that disagree: 2 channels
// of 16 bits at 48000 Hz give 2 * 16 / 8 = 4 bytes a frame and 192000 bytes a second. cbSize stays
// zero from the initialiser.
WAVEFORMATEX Pcm(WORD channels, ULONG rate, WORD bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The device format of a filter as a plain PCM record.
WAVEFORMATEX DeviceFormat(CKernelLibWaveCyclic* miniport) {
    // Only the channels, rate and sample width are taken over. The tag, cbSize and derived fields
    // are built anew by Pcm, so an extensible device record still comes out as a plain one.
    const WAVEFORMATEX& f = miniport->GetCurrentFormat().Format;
    return Pcm(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample);
}

// A data format of `size` bytes with the wave format at `at`.
std::vector<UCHAR> DataFormat(const WAVEFORMATEX& wave, ULONG size, ULONG at, ULONG flags,
                              USHORT cbSize = 0) {
    // The buffer has room for a 40-byte WAVEFORMATEXTENSIBLE at `at` even when the declared size
    // is smaller: size 82 at 64 gives 104 bytes. A caller can therefore lay an extensible record
    // over the plain one without running past the end.
    std::vector<UCHAR> bytes(size < at + 40 ? at + 40 : size, 0);
    KSDATAFORMAT header = {};
    // This is the size the format claims, which is the thing under test, and may be less than the
    // bytes really allocated.
    header.FormatSize = size;
    header.Flags = flags;
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    // The header takes the first 64 bytes. A wave format at 64 follows it directly, while one at
    // 72 leaves eight zero bytes between them.
    std::memcpy(bytes.data(), &header, sizeof header);
    WAVEFORMATEX w = wave;
    // cbSize is set apart from the wave format so that a row can promise 22 extra bytes which its
    // declared size has no room for.
    w.cbSize = cbSize;
    std::memcpy(bytes.data() + at, &w, sizeof w);
    return bytes;
}

// The value goes into Format's first field whatever the code is: a transfer length in milliseconds
// for a format notification, a byte count such as 480 for a position notification.
StreamNotification Note(StreamClientRecord* client, ULONG code, ULONG value, ULONG word = 0) {
    StreamNotification n = {};
    n.Client = client;
    n.Code = code;
    n.Format.MsPerTransfer = value;
    n.Format.TransfersInFlight = word;
    return n;
}

// The notification borrows the buffer pointer, so the caller's buffer has to outlive the
// OnNotification call.
StreamNotification Data(StreamClientRecord* client, ULONG code, BYTE* buffer, ULONG length) {
    StreamNotification n = {};
    n.Client = client;
    n.Code = code;
    n.Data.Buffer = buffer;
    n.Data.Length = length;
    return n;
}

// Keeps one headset plugged in for the length of a test and remembers what Make creates, so that
// streams left over at the end are released before the device goes.
class CWin8Fixture : public miniport_rig::MiniportComputer {
protected:
    void SetUp() override {
        MiniportComputer::SetUp();
        port = rig.Plug("uac1-generic");
        ASSERT_NE(port, 0u);
        render = CRig::FindMiniport(u"Out00Wave");
        capture = CRig::FindMiniport(u"In00Wave");
        ASSERT_NE(render, nullptr);
        ASSERT_NE(capture, nullptr);
    }
    void TearDown() override {
        // Streams hold on to the miniport's slot, so they are released while the headset is still
        // plugged in.
        Release();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the port may still be
        // zero here.
        if (port)
            rig.Unplug(port);
        MiniportComputer::TearDown();
    }
    // The format comes by value because NewStream takes a pointer to writable data. The status is
    // returned rather than asserted, so that tests can also expect a refusal; `out` is left alone
    // in that case.
    NTSTATUS Make(CKernelLibWaveCyclic* miniport, std::vector<UCHAR> format,
                  CMiniportWaveStreamWin8** out = nullptr) {
        PMINIPORTWAVECYCLICSTREAM made = nullptr;
        PDMACHANNEL dma = nullptr;
        PSERVICEGROUP group = nullptr;
        const NTSTATUS status = miniport->NewStream(
            &made, nullptr, NonPagedPool, kWavePinStream, miniport->GetDirection() == 1,
            reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group);
        if (NT_SUCCESS(status)) {
            // One successful call yields three references, and all of them are kept for Release. A
            // refused call adds no entry.
            made_.push_back({made, dma, group});
            if (out)
                *out = static_cast<CMiniportWaveStreamWin8*>(made);
        }
        return status;
    }
    // 82 bytes is the smallest plain format: the 64-byte header followed by the 18-byte
    // WAVEFORMATEX, with no attributes flag.
    NTSTATUS Make(CKernelLibWaveCyclic* miniport, const WAVEFORMATEX& wave,
                  CMiniportWaveStreamWin8** out) {
        return Make(miniport, DataFormat(wave, 82, 64, 0), out);
    }
    void Release() {
        for (auto& m : made_)
            miniport_rig::WhileClockRuns([&] {
                m.Dma->Release();
                m.Group->Release();
                m.Stream->Release();
            });
        // Emptying the list makes a second call harmless: OneStreamPerFilter releases its stream
        // itself, and TearDown then calls Release again.
        made_.clear();
    }
    void Run(CMiniportWaveStreamWin8* stream) {
        miniport_rig::WhileClockRuns([&] {
            // The stream is taken up one state at a time, in the order in which a client reaches
            // KSSTATE_RUN.
            for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN})
                ASSERT_EQ(stream->SetState(s), STATUS_SUCCESS);
        });
        // From here on the test drives the callback itself, from a fresh start: the pipe's
        // first transfers are forgotten as a new format would forget them.
        StreamNotification format =
            Note(stream->Record(), kStreamNotifyFormat, 5 | kStreamFormatSwitched, 3);
        stream->OnNotification(&format);
    }
    struct SMade {
        PMINIPORTWAVECYCLICSTREAM Stream;
        PDMACHANNEL Dma;
        PSERVICEGROUP Group;
    };
    // Entries stand in creation order, so the first stream of a test is made_[0].
    std::vector<SMade> made_;
    ULONG port = 0;
    // Both miniports are borrowed from the rig; the fixture does not release them.
    CKernelLibWaveCyclic* render = nullptr;
    CKernelLibWaveCyclic* capture = nullptr;
};

TEST_F(CWin8Fixture, OneStreamPerFilterWithItsOwnServiceGroup) {
    const WAVEFORMATEX device = DeviceFormat(render);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
    EXPECT_TRUE(render->HasStream());
    EXPECT_NE(stream->ServiceGroup(), nullptr);
    // The group handed out by NewStream must be the stream's own one, and not the group that the
    // miniport keeps at index 0.
    EXPECT_EQ(made_[0].Group, stream->ServiceGroup());
    EXPECT_NE(stream->ServiceGroup(), render->GetServiceGroup(0));
    EXPECT_FALSE(stream->IsCapture());
    // The filter has a single stream slot, so a second request with the very same format fails for
    // want of resources and not because of the format.
    EXPECT_EQ(Make(render, device, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    Release();
    EXPECT_FALSE(render->HasStream());
    EXPECT_EQ(render->GetStreamCount(), 0);
    // Releasing the first stream has to free the slot again. This second stream is left for
    // TearDown.
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
}

TEST_F(CWin8Fixture, FormatsWithAttributesHoldTheirWaveFormat) {
    const WAVEFORMATEX device = DeviceFormat(render);
    WAVEFORMATEXTENSIBLE ext = {};
    ext.Format = device;
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // An extensible record is 40 bytes, 22 more than the 18 of WAVEFORMATEX.
    ext.Format.cbSize = 22;
    ext.Samples.wValidBitsPerSample = device.wBitsPerSample;
    ext.dwChannelMask = 3;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    WAVEFORMATEX wrongRate = device;
    // Four bytes a second too many break the rule that the byte rate is the rate times the block
    // align. Nothing else differs from the first row, so the refusal can only come from this
    // field.
    wrongRate.nAvgBytesPerSec += 4;
    // The sizes follow from the offsets: 64 + 18 = 82 padded to a multiple of eight is 88, 72 + 18
    // = 90 becomes 96, 64 + 40 is 104 and 72 + 40 is 112. The flag alone decides some rows: 88 is
    // accepted with it and refused without it, and 82 the other way round.
    const struct {
        const char* what;
        ULONG size, at, flags;
        USHORT cbSize;
        bool extensible;
        const WAVEFORMATEX* wave;
        bool accepted;
    } rows[] = {
        {"88 with attributes", 88, 64, KSDATAFORMAT_ATTRIBUTES, 0, false, &device, true},
        {"96 with attributes", 96, 72, KSDATAFORMAT_ATTRIBUTES, 0, false, &device, true},
        {"104 with attributes", 104, 64, KSDATAFORMAT_ATTRIBUTES, 22, true, &device, true},
        {"82 with attributes", 82, 64, KSDATAFORMAT_ATTRIBUTES, 0, false, &device, false},
        {"112 with attributes", 112, 72, KSDATAFORMAT_ATTRIBUTES, 22, true, &device, false},
        {"88 too short for cbSize", 88, 64, KSDATAFORMAT_ATTRIBUTES, 22, false, &device, false},
        {"88 with a wrong byte rate", 88, 64, KSDATAFORMAT_ATTRIBUTES, 0, false, &wrongRate, false},
        {"88 without the flag", 88, 64, 0, 0, false, &device, false},
        {"82 plain", 82, 64, 0, 0, false, &device, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Extensible rows get the plain wave format first and have it overwritten by the 40 bytes
        // of `ext` just below.
        std::vector<UCHAR> format = DataFormat(*row.wave, row.size, row.at, row.flags, row.cbSize);
        if (row.extensible)
            std::memcpy(format.data() + row.at, &ext, sizeof ext);
        // The rows go through the check alone rather than through Make, so an accepted format does
        // not take the filter's one stream slot from the next row.
        const NTSTATUS status = render->CheckStreamFormat(
            reinterpret_cast<const KSDATAFORMAT*>(format.data()), nullptr);
        EXPECT_EQ(NT_SUCCESS(status), row.accepted) << std::hex << status;
    }
}

// Render at the pipe's rate: pending, the history and the interpolated position.
TEST_F(CWin8Fixture, RenderPendingFollowsTheRecordedRequests) {
    // The completions below are set up to 10 ms back: the clock must be past them, which the
    // settling clock need not be right after the plug.
    HxClockAdvance(20 * 10000);
    const WAVEFORMATEX device = DeviceFormat(render);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
    Run(stream);
    StreamClientRecord* own = stream->Record();
    ASSERT_NE(own, nullptr);
    std::vector<BYTE> buffer(480);
    // Pending is the size of the oldest request in flight. A request sets it only if the ring was
    // empty: 480 does, and the 240 after it just moves the write index. A completion moves the
    // read index and takes the next recorded size, so the last step leaves 240, and the completion
    // with nothing left behind it leaves 0.
    const struct {
        ULONG code;  // 3 request, 1 completion
        ULONG length;
        ULONG pending, read, write;
    } steps[] = {
        {3, 480, 480, 0, 1},  // the first request is in flight
        {1, 480, 0, 1, 1},    // completed, nothing more recorded
        {3, 480, 480, 1, 2}, {3, 240, 480, 1, 3}, {1, 480, 240, 2, 3},  // the next recorded size
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.code << " " << s.length);
        StreamNotification n = s.code == 3
                                   ? Data(own, kStreamNotifyRenderRequest, buffer.data(), s.length)
                                   : Note(own, kStreamNotifyPosition, s.length);
        stream->OnNotification(&n);
        EXPECT_EQ(stream->Pending(), s.pending);
        EXPECT_EQ(stream->HistoryReadIndex(), s.read);
        EXPECT_EQ(stream->HistoryWriteIndex(), s.write);
    }
    // Two completions of 480 bytes; the 240 bytes still in flight are not counted.
    EXPECT_EQ(stream->Total(), 960u);
    // Between completions the position moves with time, by at most the pending 240 bytes.
    const ULONG completed = stream->Position();
    const ULONGLONG now = CPipeWaveStream::Now();
    const ULONG rate = device.nAvgBytesPerSec;
    // The clock counts in units of 10 microseconds, 100000 to the second, so these are 0, 0.5, 1
    // and 10 ms.
    for (ULONGLONG ago : {0ull, 50ull, 100ull, 1000ull}) {
        SCOPED_TRACE(ago);
        // Setting the completion time back stands in for waiting, which keeps the expected
        // position exact.
        stream->SetLastCompletionTimeForTest(now - ago);
        ULONG position = 0;
        ASSERT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
        // At 192000 bytes a second, 50 units give 96 bytes and 100 give 192. 1000 units would give
        // 1920, which the pending size cuts to 240.
        const ULONGLONG elapsed = ago * rate / 100000;
        EXPECT_EQ(position, completed + (elapsed < 240 ? elapsed : 240));
    }
}

TEST_F(CWin8Fixture, ElevenRequestsWithoutACompletionWrapTheHistory) {
    const WAVEFORMATEX device = DeviceFormat(render);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
    Run(stream);
    std::vector<BYTE> buffer(600);
    // The lengths run from 100 to 140 in steps of four, so each is unique and a history slot shows
    // which request filled it.
    for (ULONG i = 0; i < 11; ++i) {
        StreamNotification n =
            Data(stream->Record(), kStreamNotifyRenderRequest, buffer.data(), 100 + 4 * i);
        stream->OnNotification(&n);
    }
    // The ring has ten slots. The tenth request brings the write index back to 0, where the read
    // index still stands, and the eleventh moves it to 1.
    EXPECT_EQ(stream->HistoryWriteIndex(), 1u);
    EXPECT_EQ(stream->HistoryReadIndex(), 0u);
    EXPECT_EQ(stream->History(0), 140u);  // the eleventh took the oldest's place
    EXPECT_EQ(stream->Pending(), 140u);   // the ring looked empty when it came
}

TEST_F(CWin8Fixture, ADifferentFormatIsNewEvenUnmarked) {
    const WAVEFORMATEX device = DeviceFormat(render);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
    Run(stream);
    const ULONG size = stream->AllocatedBufferSize();
    // Two of the three 5 ms transfers back: what stays fetched ahead when one completes.
    const ULONG back = device.nSamplesPerSec / 1000 * device.nBlockAlign * 10;
    // At 48000 Hz with 4-byte frames, 10 ms is 48 * 4 * 10 = 1920 bytes. The read offset starts
    // that far before the end of the ring because the switched format sent by Run has reset it.
    EXPECT_EQ(stream->ReadOffset(), size - back);
    std::vector<BYTE> buffer(480);
    // One request and its completion move the position off zero; otherwise the reset checked below
    // could not be told from a stream that had not moved.
    StreamNotification n = Data(stream->Record(), kStreamNotifyRenderRequest, buffer.data(), 480);
    stream->OnNotification(&n);
    n = Note(stream->Record(), kStreamNotifyPosition, 480);
    stream->OnNotification(&n);
    ASSERT_NE(stream->Position(), 0u);

    // The same format unmarked changes nothing.
    n = Note(stream->Record(), kStreamNotifyFormat, 5, 3);
    stream->OnNotification(&n);
    EXPECT_NE(stream->Position(), 0u);
    // A record of another 40-byte format, not marked new: reset as a new one.
    StreamClientRecord other = *stream->Record();
    // The record is a copy of the stream's own with just the wave format replaced, so the format
    // is the only thing that can cause the reset.
    other.Format.Format = Pcm(2, 48000, 16);
    n = Note(&other, kStreamNotifyFormat, 5, 3);
    stream->OnNotification(&n);
    EXPECT_EQ(stream->Position(), 0u);
    EXPECT_EQ(stream->Pending(), 0u);
    EXPECT_EQ(stream->Total(), 0u);
    EXPECT_EQ(stream->HistoryWriteIndex(), 0u);
    // The offset is the same as after Run although the pipe format is another one: the distance is
    // counted in the stream's format, not the pipe's.
    EXPECT_EQ(stream->ReadOffset(), size - back);
    const ULONG pipeRate = stream->PipeFormat().Format.nSamplesPerSec;
    EXPECT_EQ(pipeRate, 48000u);
    // The pipe's format, transfer length and transfer count all come from the notification, and
    // the converter must be ready for the new pair of formats at once.
    EXPECT_EQ(stream->PipeValue(), 5u);
    EXPECT_EQ(stream->PipeWord(), 3u);
    EXPECT_TRUE(stream->ConverterReady());
}

TEST_F(CWin8Fixture, CapturePositionTrailsByTheUnelapsedPart) {
    const WAVEFORMATEX device = DeviceFormat(capture);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(capture, device, &stream), STATUS_SUCCESS);
    ASSERT_TRUE(stream->IsCapture());
    Run(stream);
    // Capture fetches nothing ahead, so unlike render it starts at the very beginning of the ring.
    EXPECT_EQ(stream->ReadOffset(), 0u);
    StreamClientRecord* own = stream->Record();
    std::vector<BYTE> data(96);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i + 1);
    StreamNotification n = Data(own, kStreamNotifyCaptured, data.data(), 96);
    stream->OnNotification(&n);
    // Captured bytes are copied to the read offset, which then moves on by their length. The
    // values 1 to 96 are all different and not zero, so a shifted or missing copy would show.
    EXPECT_EQ(0, memcmp(stream->Buffer(), data.data(), 96));
    EXPECT_EQ(stream->ReadOffset(), 96u);
    n = Note(own, kStreamNotifyPosition, 96);
    stream->OnNotification(&n);
    n = Note(own, kStreamNotifyPosition, 96);
    stream->OnNotification(&n);
    // Position counts both completions, 192 bytes, but Total only the first: the second 96 bytes
    // are still pending, to be paid out as time passes.
    EXPECT_EQ(stream->Pending(), 96u);
    EXPECT_EQ(stream->Total(), 96u);
    EXPECT_EQ(stream->Position(), 192u);
    const ULONG align = device.nBlockAlign;
    const ULONGLONG now = CPipeWaveStream::Now();
    for (ULONGLONG ago : {0ull, 25ull, 60ull, 1000ull}) {
        SCOPED_TRACE(ago);
        stream->SetLastCompletionTimeForTest(now - ago);
        ULONG position = 0;
        ASSERT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
        // At 192000 bytes a second, 25 units are 48 bytes, so the position is 192 - 48 = 144. At 0
        // units it is 96, and from 50 units on the cap holds it at 192.
        ULONGLONG played = ago * device.nAvgBytesPerSec / 100000;
        played = played < 96 ? played : 96;
        // The part not yet elapsed is rounded down to whole frames, so the position stays on a
        // frame boundary: with 4-byte frames, 46 bytes played leave 50, which counts as 48.
        EXPECT_EQ(position, 192 - align * ((96 - played) / align));
    }
}

TEST_F(CWin8Fixture, NotificationsWithoutARecordOrWholeMillisecondsMoveNothing) {
    const WAVEFORMATEX device = DeviceFormat(render);
    CMiniportWaveStreamWin8* stream = nullptr;
    ASSERT_EQ(Make(render, device, &stream), STATUS_SUCCESS);
    Run(stream);
    // The offset after Run is not zero for render, so it has to be compared with its earlier
    // value.
    const ULONG offset = stream->ReadOffset();
    std::vector<BYTE> buffer(480);
    StreamNotification n = Data(nullptr, kStreamNotifyRenderRequest, buffer.data(), 480);
    stream->OnNotification(&n);
    n = Note(nullptr, kStreamNotifyPosition, 480);
    stream->OnNotification(&n);
    EXPECT_EQ(stream->ReadOffset(), offset);
    EXPECT_EQ(stream->Position(), 0u);
    EXPECT_EQ(stream->HistoryWriteIndex(), 0u);

    // A pipe below 1000 bytes/s: requests and completions convert to nothing.
    StreamClientRecord slow = *stream->Record();
    // 800 Hz in mono at 8 bits is 800 bytes a second, and 800 / 1000 is 0 in whole bytes per
    // millisecond. A conversion by way of milliseconds must cope with that divisor.
    slow.Format.Format = Pcm(1, 800, 8);
    n = Note(&slow, kStreamNotifyFormat, 5, 3);
    stream->OnNotification(&n);
    n = Data(&slow, kStreamNotifyRenderRequest, buffer.data(), 400);
    stream->OnNotification(&n);
    EXPECT_EQ(stream->Pending(), 0u);
    n = Note(&slow, kStreamNotifyPosition, 400);
    stream->OnNotification(&n);
    EXPECT_EQ(stream->Position(), 0u);
}

TEST_F(CWin8Fixture, TheWaveFilterAnswersTheFeatureRecordAlone) {
    const PCAUTOMATION_TABLE* table = CKernelLibWaveCyclic::FilterAutomationTable();
    ASSERT_EQ(table->PropertyCount, 1u);
    EXPECT_TRUE(IsEqualGUID(*table->Properties[0].Set, KSPROPSETID_DeviceFeatures));
    EXPECT_EQ(table->Properties[0].Id, 1u);
    // The expected record is read from the adapter itself, so the test checks the handler's
    // passage of the data and not particular contents.
    UCHAR expected[32] = {};
    ASSERT_EQ(render->GetAdapter()->GetStreamInformation(render->GetStreamIndex(), expected),
              STATUS_SUCCESS);
    // One byte too few, an exact fit and a buffer with room to spare.
    for (ULONG size : {31u, 32u, 40u}) {
        SCOPED_TRACE(size);
        // The filler makes bytes that the handler failed to write stand out.
        std::vector<UCHAR> value(size, 0xEE);
        PCPROPERTY_REQUEST r = {};
        // The cast decides which of the miniport's interface pointers the handler receives; the
        // handler has to get back to the object from this one.
        r.MajorTarget = static_cast<IMiniportWaveCyclic*>(render);
        r.PropertyItem = &table->Properties[0];
        r.Verb = KSPROPERTY_TYPE_GET;
        r.Value = value.data();
        r.ValueSize = size;
        const NTSTATUS status = CKernelLibWaveCyclic::PropertyHandler_DeviceFeatures(&r);
        if (size < 32) {
            EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
            continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS);
        // The size returned is that of the record, also when 40 bytes were offered.
        EXPECT_EQ(r.ValueSize, 32u);
        EXPECT_EQ(0, memcmp(value.data(), expected, 32));
    }
}

TEST_F(CWin8Fixture, AFileAtTheDeviceFormatReachesTheHeadsetUnchanged) {
    const WAVEFORMATEX device = DeviceFormat(render);
    // The byte comparison below relies on a 16-bit device format, so any other is a failure of the
    // set-up.
    ASSERT_EQ(device.wBitsPerSample, 16);
    HxSineSource tone(1000, 0.5, device.nSamplesPerSec, device.nChannels);
    const miniport_rig::SPlayResult result =
        miniport_rig::PlayThroughPinZero(rig, device, {&tone}, 300);
    ASSERT_EQ(result.Status, STATUS_SUCCESS);
    const std::vector<BYTE>& out = result.DeviceBytes;
    ASSERT_GE(tone.Written.size(), 64u);
    size_t start = out.size();
    // Looks for the tone by 64 of its bytes, taken from the ninth frame on, since an unknown
    // amount of other data comes before it. `start` keeps the value out.size() if nothing matches,
    // which is what the assertion tests.
    for (size_t i = 0; i + 64 <= out.size(); ++i)
        if (memcmp(out.data() + i, tone.Written.data() + device.nBlockAlign * 8, 64) == 0) {
            start = i;
            break;
        }
    // Counted for the failure message alone: it tells silence at the headset from a tone that
    // arrived altered.
    size_t nonzero = 0;
    for (BYTE b : out)
        nonzero += b != 0;
    ASSERT_LT(start, out.size()) << "the tone never reached the headset; " << nonzero
                                 << " of its bytes are not zero, first "
                                 << testing::PrintToString(std::vector<BYTE>(
                                        out.begin() + (out.size() > 9000 ? 8800 : 0),
                                        out.begin() + (out.size() > 9000 ? 8816 : 16)))
                                 << " tone "
                                 << testing::PrintToString(std::vector<BYTE>(
                                        tone.Written.begin(), tone.Written.begin() + 16));
    // What was written and what arrived can end at different points, so just the stretch present
    // in both is compared.
    const size_t run = std::min(out.size() - start, tone.Written.size() - device.nBlockAlign * 8);
    // More than a tenth of a second, 19200 bytes at 192000 a second, must have arrived; a short
    // match would prove little. One lost or repeated frame in the run fails the comparison that
    // follows.
    ASSERT_GT(run, size_t(device.nAvgBytesPerSec / 10));
    EXPECT_EQ(0, memcmp(out.data() + start, tone.Written.data() + device.nBlockAlign * 8, run));
}

}  // namespace
