// Kernel streaming through the user side: the audio engine playing and capturing through the
// test driver, the size rules and refusals of property requests, events on a topology node.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/portcls/tests/TestMachine.h"

namespace {

using Ks = TestMachine;

// Compares the two ends of the render path: what the source handed to the engine (sine.Written)
// and what the test driver's stream took from its buffer (State().Rendered). Any resampling, gap
// or reordering in between breaks the byte comparison.
TEST_F(Ks, TheEnginePlaysASineThatTheStreamTakesUnchangedAsPositionsAdvance) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // The engine keeps working with the address it is given here, so the source is declared first
    // and is destroyed after the engine.
    HxSineSource sine(1000.0, 0.5, 48000, 2);
    CHxAudioEngine engine(process_, &sine, nullptr);
    HxAudioEngineConfig config;
    config.FilterLink = Link(KSCATEGORY_RENDER, u"Wave");
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    // The format came from PortCls's own intersection (the miniport leaves it to PortCls).
    EXPECT_EQ(engine.Format().nChannels, 2);
    EXPECT_EQ(engine.Format().nSamplesPerSec, 48000u);
    EXPECT_EQ(engine.Format().wBitsPerSample, 16);
    // One period is 10 ms: 48000 frames/s * 4 bytes per frame = 192000 bytes/s, so 1920 bytes or
    // 480 frames.
    ASSERT_EQ(engine.PeriodBytes(), 1920u);
    ASSERT_EQ(engine.Start(), STATUS_SUCCESS);
    engine.RunFor(200);

    const std::vector<uint8_t>& rendered = testdriver::State().Rendered;
    // 200 ms of test time at 10 ms a period gives 20 periods, or 38400 bytes. The count can be
    // exact because the clock moves only as far as the test runs it.
    ASSERT_EQ(rendered.size(), 20u * 1920u);
    // The source may be ahead of the device, since periods are queued before they are played. This
    // check also keeps std::equal below from reading past the end of Written.
    ASSERT_GE(sine.Written.size(), rendered.size());
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), sine.Written.begin()));
    const std::vector<KSAUDIO_POSITION> positions = engine.Positions();
    ASSERT_EQ(positions.size(), 20u);
    for (size_t i = 0; i < positions.size(); ++i) {
        // One position is recorded per period, after that period has been played: the first is
        // 1920 and the last, at i = 19, is 38400.
        EXPECT_EQ(positions[i].PlayOffset, (i + 1) * 1920u) << i;
        EXPECT_GE(positions[i].WriteOffset, positions[i].PlayOffset);
    }
    engine.Close();
    EXPECT_FALSE(engine.DeviceGone());
}

// The capture direction: the driver supplies bytes that count 0 to 255 and wrap, and the sink must
// hold the same sequence from its first byte. A single lost period would show, as 1920 is 7 * 256
// + 128 and shifts the pattern by 128.
TEST_F(Ks, CaptureOfACountingPatternArrivesUnchanged) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HxMemorySink sink;
    CHxAudioEngine engine(process_, nullptr, &sink);
    HxAudioEngineConfig config;
    config.FilterLink = Link(KSCATEGORY_CAPTURE, u"Wave");
    config.Capture = true;
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    ASSERT_EQ(engine.Start(), STATUS_SUCCESS);
    engine.RunFor(100);
    engine.Close();
    // 100 ms holds ten periods, but the last may still be under way when the engine closes, so
    // nine (17280 bytes) are enough.
    ASSERT_GE(sink.Data.size(), 9u * 1920u);
    for (size_t i = 0; i < sink.Data.size(); ++i)
        ASSERT_EQ(sink.Data[i], uint8_t(i)) << i;
}

// Runs each request of the table against the topology filter and checks four things: the status,
// the returned length, whether the driver's handler was called, and that nothing was written past
// the caller's buffer. The handler count tells a refusal by PortCls from one by the driver.
TEST_F(Ks, PropertySizeRulesAndRefusalsBeforeAnyHandlerRuns) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE topology = Open(u"Topology");
    CHxKsControl control(process_, topology);
    struct Case {
        const char* what;
        GUID set;
        ULONG id;
        ULONG flags;
        bool node;
        // A node id when node is true, otherwise a pin id. Requests that concern neither carry 0
        // here.
        ULONG nodeOrPin;
        // Zero also makes the loop pass a null value pointer, which is how a caller asks for the
        // needed size.
        ULONG valueLength;
        NTSTATUS status;
        // Zero for a refusal; for STATUS_BUFFER_OVERFLOW it is the size the caller has to provide.
        ULONG returned;
        bool handlerRuns;
    };
    const GUID unknownSet = HX_GUID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // The first two rows differ only in the length: 0 gives STATUS_BUFFER_OVERFLOW with the full
    // size returned, while 10 gives STATUS_BUFFER_TOO_SMALL with 0 returned. An unknown set and an
    // unknown id have different statuses too, and a verb the item lacks counts as an unknown id.
    const Case cases[] = {
        {"zero length learns the size", KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
         KSPROPERTY_TYPE_GET, false, 0, 0, STATUS_BUFFER_OVERFLOW, sizeof(KSCOMPONENTID), true},
        {"short gets the handler's answer", KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
         KSPROPERTY_TYPE_GET, false, 0, 10, STATUS_BUFFER_TOO_SMALL, 0, true},
        {"full size", KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET,
         false, 0, sizeof(KSCOMPONENTID), STATUS_SUCCESS, sizeof(KSCOMPONENTID), true},
        {"unknown set", unknownSet, 0, KSPROPERTY_TYPE_GET, false, 0, 4, STATUS_PROPSET_NOT_FOUND,
         0, false},
        {"unknown id", KSPROPSETID_General, 5, KSPROPERTY_TYPE_GET, false, 0, 4, STATUS_NOT_FOUND,
         0, false},
        {"a verb the item does not offer", KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
         KSPROPERTY_TYPE_SET, false, 0, sizeof(KSCOMPONENTID), STATUS_NOT_FOUND, 0, false},
        {"node volume", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, true,
         testdriver::kVolumeNode, 4, STATUS_SUCCESS, 4, true},
        {"node volume, zero length", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         KSPROPERTY_TYPE_GET, true, testdriver::kVolumeNode, 0, STATUS_BUFFER_OVERFLOW, 4, true},
        {"a node id past the nodes", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         KSPROPERTY_TYPE_GET, true, 7, 4, STATUS_INVALID_DEVICE_REQUEST, 0, false},
        {"a node's property asked of the filter", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         KSPROPERTY_TYPE_GET, false, 0, 4, STATUS_PROPSET_NOT_FOUND, 0, false},
        {"a pin id past the pins", KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET,
         false, 9, 4, STATUS_INVALID_DEVICE_REQUEST, 0, false},
        {"PortCls's own pin set", KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET,
         false, testdriver::kTopologyLinePin, 4, STATUS_SUCCESS, 4, false},
        {"basic support of an item without its own", KSPROPSETID_General,
         KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_BASICSUPPORT, false, 0, 4, STATUS_SUCCESS,
         4, false},
    };
    for (const Case& c : cases) {
        // KSNODEPROPERTY_AUDIO_CHANNEL for nodes (channel 0), KSP_PIN otherwise.
        KSNODEPROPERTY_AUDIO_CHANNEL request{};
        // One request variable serves both kinds, because KSNODEPROPERTY and KSP_PIN both start
        // with a KSPROPERTY and have their id right after it. Writing NodeId therefore also sets
        // the PinId of a pin request.
        request.NodeProperty.Property.Set = c.set;
        request.NodeProperty.Property.Id = c.id;
        // KSPROPERTY_TYPE_TOPOLOGY is what marks the request as a node's. The volume property is
        // found with it and gives STATUS_PROPSET_NOT_FOUND without it, though set and id are the
        // same.
        request.NodeProperty.Property.Flags = c.flags | (c.node ? KSPROPERTY_TYPE_TOPOLOGY : 0);
        request.NodeProperty.NodeId = c.nodeOrPin;
        const ULONG length = c.node ? sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) : sizeof(KSP_PIN);
        // The extra byte is a guard behind the buffer: for a length of 4 the vector has 5 bytes
        // and value[4] must still be 0xAA afterwards. It also keeps that index valid when the
        // length is 0.
        std::vector<UCHAR> value(c.valueLength + 1, 0xAA);
        // Starts at a value no row expects, so a call that leaves the length untouched fails the
        // check, even where 0 is expected.
        ULONG returned = 0xFFFF;
        // The counter runs on through all rows, so each row compares it with its own starting
        // value.
        const ULONG calls = testdriver::State().HandlerCalls;
        EXPECT_EQ(
            control.KsProperty(&request.NodeProperty.Property, length,
                               c.valueLength ? value.data() : nullptr, c.valueLength, &returned),
            c.status)
            << c.what;
        EXPECT_EQ(returned, c.returned) << c.what;
        EXPECT_EQ(testdriver::State().HandlerCalls, calls + (c.handlerRuns ? 1 : 0)) << c.what;
        EXPECT_EQ(value[c.valueLength], 0xAA) << c.what << ": written past the buffer";
    }
    // A property shorter than KSPROPERTY never reaches the tables.
    UCHAR shortRequest[8] = {};
    // Eight bytes cannot even hold the GUID of the set, so the request is refused by its length
    // before any set is looked up.
    ULONG returned = 0;
    EXPECT_EQ(control.KsProperty(reinterpret_cast<KSPROPERTY*>(shortRequest), sizeof(shortRequest),
                                 nullptr, 0, &returned),
              STATUS_INVALID_BUFFER_SIZE);
    HxCloseHandle(process_, topology);
}

// Each reply is a KSMULTIPLE_ITEM header of 8 bytes (size and count) followed by the items, which
// is where the 8 in the sizes and offsets below comes from.
TEST_F(Ks, TopologyPropertiesDescribeTheFilter) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE topology = Open(u"Topology");
    CHxKsControl control(process_, topology);
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Topology;
    p.Flags = KSPROPERTY_TYPE_GET;
    UCHAR reply[256];
    ULONG returned = 0;
    p.Id = KSPROPERTY_TOPOLOGY_CONNECTIONS;
    ASSERT_EQ(control.KsProperty(&p, sizeof(p), reply, sizeof(reply), &returned), STATUS_SUCCESS);
    // Two connections of four ULONGs each: 8 + 2 * 16 = 40 bytes.
    ASSERT_EQ(returned, 8u + 2 * sizeof(KSTOPOLOGY_CONNECTION));
    const auto* connections = reinterpret_cast<const KSTOPOLOGY_CONNECTION*>(reply + 8);
    // KSFILTER_NODE in place of a node id means the filter itself, so the pin number beside it is
    // a filter pin. The first connection enters from outside and the second ends at the line pin.
    EXPECT_EQ(connections[0].FromNode, KSFILTER_NODE);
    EXPECT_EQ(connections[1].ToNodePin, testdriver::kTopologyLinePin);
    p.Id = KSPROPERTY_TOPOLOGY_NODES;
    ASSERT_EQ(control.KsProperty(&p, sizeof(p), reply, sizeof(reply), &returned), STATUS_SUCCESS);
    ASSERT_EQ(returned, 8u + sizeof(GUID));
    GUID node;
    // Copied out rather than cast, so the GUID is read from a properly aligned object.
    std::memcpy(&node, reply + 8, sizeof(node));
    EXPECT_EQ(node, KSNODETYPE_VOLUME);
    p.Id = KSPROPERTY_TOPOLOGY_CATEGORIES;
    // Eight bytes hold the header but no category, and the request fails instead of returning a
    // partial list.
    EXPECT_EQ(control.KsProperty(&p, sizeof(p), reply, 8, &returned), STATUS_BUFFER_TOO_SMALL);
    HxCloseHandle(process_, topology);
}

// Follows one event through enable, signal, disable and one-shot use. The waits have a timeout of
// 0, so they only poll: GenerateEventList has to signal before it returns.
TEST_F(Ks, AnEventEnabledOnANodeIsSignalledByGenerateEventList) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE topology = Open(u"Topology");
    CHxKsControl control(process_, topology);
    HANDLE event = nullptr;
    // The checks below need an event that starts unsignalled and resets itself when a wait
    // succeeds; otherwise a later STATUS_TIMEOUT would not prove that no new signal came.
    ASSERT_EQ(HxCreateEvent(process_, false, false, &event), STATUS_SUCCESS);
    KSE_NODE request{};
    request.Event.Set = KSEVENTSETID_AudioControlChange;
    request.Event.Id = KSEVENT_CONTROL_CHANGE;
    request.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
    request.NodeId = testdriver::kVolumeNode;
    // The address of this structure names the enabled entry when it is disabled, so the same
    // variable has to live on until then.
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = event;
    ULONG returned = 0;
    ASSERT_EQ(control.KsEvent(&request.Event, sizeof(request), &data, sizeof(data), &returned),
              STATUS_SUCCESS);
    // A bad node, and a handle that is no event, are refused.
    request.NodeId = 5;
    // Both refused requests come while the first enable is still in force and must leave it alone:
    // the signal further down depends on that entry.
    EXPECT_EQ(control.KsEvent(&request.Event, sizeof(request), &data, sizeof(data), &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    request.NodeId = testdriver::kVolumeNode;
    KSEVENTDATA notAnEvent = data;
    // A valid handle of the wrong kind: it names the open filter, so the refusal is about the
    // object's type and not about a missing handle.
    notAnEvent.EventHandle.Event = topology;
    EXPECT_EQ(control.KsEvent(&request.Event, sizeof(request), &notAnEvent, sizeof(notAnEvent),
                              &returned),
              STATUS_OBJECT_TYPE_MISMATCH);

    GUID set = KSEVENTSETID_AudioControlChange;
    // The port's own event interface, kept by the test driver. Calling it here takes the place of
    // a driver that reports a changed control.
    PPORTEVENTS events = testdriver::State().TopologyEvents;
    ASSERT_NE(events, nullptr);
    // PinEvent is FALSE, so the pin id does not count; NodeEvent is TRUE, so only entries enabled
    // on the given node are meant. The set and id match, and the node alone keeps the event
    // silent.
    events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE, 1);  // another node
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_TIMEOUT);
    events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE,
                              testdriver::kVolumeNode);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_SUCCESS);

    // Disabled, it is signalled no more.
    ASSERT_EQ(control.KsEvent(nullptr, 0, &data, sizeof(data), &returned), STATUS_SUCCESS);
    events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE,
                              testdriver::kVolumeNode);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_TIMEOUT);

    // A one-shot event fires once; basic support reaches the handler without an entry.
    request.Event.Flags = KSEVENT_TYPE_ONESHOT | KSEVENT_TYPE_TOPOLOGY;
    // The earlier disable has freed this KSEVENTDATA for a second enable with the same event
    // handle.
    ASSERT_EQ(control.KsEvent(&request.Event, sizeof(request), &data, sizeof(data), &returned),
              STATUS_SUCCESS);
    events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE,
                              testdriver::kVolumeNode);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_SUCCESS);
    // The wait above has consumed the first signal, so a timeout after this call shows that the
    // one-shot entry was not signalled again.
    events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE,
                              testdriver::kVolumeNode);
    EXPECT_EQ(HxWaitForEvent(process_, event, 0), STATUS_TIMEOUT);
    request.Event.Flags = KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY;
    EXPECT_EQ(control.KsEvent(&request.Event, sizeof(request), nullptr, 0, &returned),
              STATUS_SUCCESS);
    HxCloseHandle(process_, event);
    HxCloseHandle(process_, topology);
}

// Each attempt spoils one thing in an otherwise good request, so each status can be tied to its
// cause: the rate, the pin id, a format size too large and one too small. The good request then
// succeeds, which shows the others failed for those reasons.
TEST_F(Ks, PinCreationChecksTheFormatAgainstTheDataRanges) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    // A pin is created from a KSPIN_CONNECT with the data format directly behind it, so the two
    // have to be neighbours in memory.
    struct {
        KSPIN_CONNECT Connect;
        KSDATAFORMAT_WAVEFORMATEX Format;
    } request{};
    request.Connect.PinId = testdriver::kRenderPin;
    KSDATAFORMAT& f = request.Format.DataFormat;
    // The sum of the two parts, 64 + 18 = 82 in the usual layouts, and not the size of the
    // combined structure, which may have padding at its end.
    f.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& w = request.Format.WaveFormatEx;
    // The fields agree with each other (2 channels * 2 bytes = 4 per frame, 44100 * 4 = 176400 per
    // second), so the rate is the only ground for a refusal.
    w = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};  // a rate the range lacks
    HANDLE pin = nullptr;
    EXPECT_EQ(KsCreatePin(process_, wave, &request.Connect, GENERIC_WRITE, &pin), STATUS_NO_MATCH);
    w.nSamplesPerSec = 48000;
    request.Connect.PinId = 17;
    EXPECT_EQ(KsCreatePin(process_, wave, &request.Connect, GENERIC_WRITE, &pin),
              STATUS_INVALID_DEVICE_REQUEST);
    request.Connect.PinId = testdriver::kRenderPin;
    {
        // A format claiming more bytes than the create request holds.
        f.FormatSize = 4000;
        // The create name is put together by hand: the pin's name string, then the raw request.
        // That way the number of bytes sent stays that of the real structure while FormatSize
        // claims 4000.
        std::u16string name = u"\\" KSSTRING_Pin u"\\";
        // The name's size counts 16-bit characters, hence the factor of 2 to get bytes.
        std::vector<BYTE> bytes(name.size() * 2 + sizeof(request));
        std::memcpy(bytes.data(), name.data(), name.size() * 2);
        std::memcpy(bytes.data() + name.size() * 2, &request, sizeof(request));
        EXPECT_EQ(HxCreateFileRelative(process_, wave, bytes.data(), ULONG(bytes.size()),
                                       GENERIC_WRITE, &pin),
                  STATUS_INVALID_BUFFER_SIZE);
        // Less than a KSDATAFORMAT needs, so not even the fixed part of the format is there. This
        // has a status of its own, apart from the one for a size beyond the request.
        f.FormatSize = 10;
        EXPECT_EQ(KsCreatePin(process_, wave, &request.Connect, GENERIC_WRITE, &pin),
                  STATUS_INVALID_PARAMETER);
    }
    f.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    // Opened for reading and writing, so a lack of access cannot be the reason when the read
    // request below is refused.
    ASSERT_EQ(KsCreatePin(process_, wave, &request.Connect, GENERIC_READ | GENERIC_WRITE, &pin),
              STATUS_SUCCESS);

    // The pin's instance count, and stream requests in the wrong direction.
    KSP_PIN count{};
    count.Property.Set = KSPROPSETID_Pin;
    count.Property.Id = KSPROPERTY_PIN_CINSTANCES;
    count.Property.Flags = KSPROPERTY_TYPE_GET;
    count.PinId = testdriver::kRenderPin;
    KSPIN_CINSTANCES instances{};
    ULONG returned = 0;
    ASSERT_EQ(
        CHxKsControl(process_, wave)
            .KsProperty(&count.Property, sizeof(count), &instances, sizeof(instances), &returned),
        STATUS_SUCCESS);
    // The failed attempts above must not have used up an instance: only the pin that is open now
    // counts, and it is the one the filter allows.
    EXPECT_EQ(instances.PossibleCount, 1u);
    EXPECT_EQ(instances.CurrentCount, 1u);
    // Room for the header and exactly one identifier.
    struct {
        KSMULTIPLE_ITEM Items;
        KSIDENTIFIER Interface;
    } interfaces{};
    count.Property.Id = KSPROPERTY_PIN_INTERFACES;
    ASSERT_EQ(
        CHxKsControl(process_, wave)
            .KsProperty(&count.Property, sizeof(count), &interfaces, sizeof(interfaces), &returned),
        STATUS_SUCCESS);
    EXPECT_EQ(interfaces.Items.Count, 1u);
    EXPECT_EQ(interfaces.Interface.Set, KSINTERFACESETID_Standard);
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    std::vector<BYTE> data(64);
    header.Data = data.data();
    header.FrameExtent = 64;
    // A render pin takes data from the caller, so reading from its stream is refused for the
    // direction, although the header itself is well formed.
    EXPECT_EQ(HxDeviceIoControl(process_, pin, IOCTL_KS_READ_STREAM, nullptr, 0, &header,
                                sizeof(header), &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    // FrameExtent is 64, so DataUsed may be at most 64.
    header.DataUsed = 65;  // more than the frame holds
    EXPECT_EQ(HxDeviceIoControl(process_, pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header,
                                sizeof(header), &returned),
              STATUS_INVALID_PARAMETER);
    HxCloseHandle(process_, pin);
    HxCloseHandle(process_, wave);
}

}  // namespace

namespace {

// Cancels a write that the device has not consumed, then checks that its bytes do not show up in
// the stream's position.
TEST_F(Ks, ACancelledStreamRequestCompletesCancelledAndLeavesThePosition) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    // In PAUSE the pin accepts data but the device does not play it, so the write below stays
    // pending until it is cancelled.
    ASSERT_EQ(SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    std::vector<BYTE> data(1920, 0x11);
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = header.DataUsed = ULONG(data.size());
    header.Data = data.data();
    // The header, the data and this structure are in use until the request completes, so they must
    // all outlive it.
    HxOverlapped overlapped;
    ASSERT_EQ(HxDeviceIoControlAsync(process_, pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header,
                                     sizeof(header), &overlapped),
              STATUS_PENDING);
    EXPECT_EQ(overlapped.Done, 0);
    ASSERT_EQ(HxCancelIo(process_, pin), STATUS_SUCCESS);
    // With a timeout of 0, the request has to be complete by the time HxCancelIo has returned.
    EXPECT_EQ(HxWaitOverlapped(process_, &overlapped, 0), STATUS_CANCELLED);
    EXPECT_EQ(overlapped.Done, 1);
    EXPECT_EQ(overlapped.Status, STATUS_CANCELLED);

    KSPROPERTY p{};
    p.Set = KSPROPSETID_Audio;
    p.Id = KSPROPERTY_AUDIO_POSITION;
    p.Flags = KSPROPERTY_TYPE_GET;
    KSAUDIO_POSITION position{};
    ULONG returned = 0;
    ASSERT_EQ(CHxKsControl(process_, pin)
                  .KsProperty(&p, sizeof(p), &position, sizeof(position), &returned),
              STATUS_SUCCESS);
    // The 1920 bytes of the cancelled write are not counted as written.
    EXPECT_EQ(position.WriteOffset, 0u);
    HxCloseHandle(process_, pin);
    HxCloseHandle(process_, wave);
}

// An engine on its own thread in test time: the clock moves a period only once the engine has
// done the last one's work, so the device plays every period the source wrote, in order and
// without a gap, however late the thread runs. (A thread that paced itself by the host's clock
// fell behind a clock that moves faster: the device played silence, and a test sound whose end
// the source reports was never played out.)
TEST_F(Ks, AnEngineOnItsOwnThreadFollowsTheClockInTestTime) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HxSineSource sine(1000.0, 0.5, 48000, 2);
    CHxAudioEngine engine(process_, &sine, nullptr);
    HxAudioEngineConfig config;
    config.FilterLink = Link(KSCATEGORY_RENDER, u"Wave");
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    ASSERT_EQ(engine.StartRealTime(), STATUS_SUCCESS);
    // PeriodMs * 10000 turns milliseconds into the clock's 100 ns units: 10 ms is 100000. Fifty
    // steps make 500 ms of test time.
    for (int i = 0; i < 50; ++i)
        HxClockAdvance(LONGLONG(config.PeriodMs) * 10000);
    // Closed before sine.Written is read below, since the engine's thread fills it and the test
    // takes no lock for it.
    engine.Close();
    std::vector<uint8_t> rendered;
    {
        std::lock_guard<std::mutex> lock(testdriver::State().Lock);
        rendered = testdriver::State().Rendered;
    }
    ASSERT_EQ(rendered.size(), 50u * engine.PeriodBytes());
    ASSERT_GE(sine.Written.size(), rendered.size());
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), sine.Written.begin()));
    // One fewer than the periods played, as the engine may close before it has read the position
    // for the last one.
    EXPECT_GE(engine.Positions().size(), 49u);
    EXPECT_FALSE(engine.DeviceGone());
}

TEST_F(Ks, TheEngineRunsInRealTimeAndStopsCleanly) {
    // Lets the clock run by itself instead of by HxClockAdvance. From here on the amounts played
    // depend on the machine, so the checks below use lower bounds.
    HxClockSetManual(false);
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HxSineSource sine(1000.0, 0.5, 48000, 2);
    CHxAudioEngine engine(process_, &sine, nullptr);
    HxAudioEngineConfig config;
    config.FilterLink = Link(KSCATEGORY_RENDER, u"Wave");
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    ASSERT_EQ(engine.StartRealTime(), STATUS_SUCCESS);
    // Until the device has played what was queued before RUN and the engine has read the
    // position a few times: the device's timer and the engine's thread run apart, and on a
    // busy machine either can be late (bounded, in case the timer stalls).
    const size_t prefilled = size_t(config.Requests) * engine.PeriodBytes();
    {
        std::unique_lock<std::mutex> lock(testdriver::State().Lock);
        // The result is not looked at: if the 60 seconds run out, the size checks below fail and
        // report it. The condition reads Rendered, which is why it is evaluated with the driver's
        // lock held.
        testdriver::State().Ticked.wait_for(lock, std::chrono::seconds(60), [&] {
            return testdriver::State().Rendered.size() >= prefilled &&
                   engine.Positions().size() >= 4;
        });
    }
    engine.Close();
    EXPECT_GE(engine.Positions().size(), 4u);
    std::vector<uint8_t> rendered;
    {
        std::lock_guard<std::mutex> lock(testdriver::State().Lock);
        rendered = testdriver::State().Rendered;
    }
    // The requests queued before RUN were played first, unchanged (later periods may meet a
    // late engine thread on a busy machine, and silence in between).
    ASSERT_GE(rendered.size(), prefilled);
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.begin() + ptrdiff_t(prefilled),
                           sine.Written.begin()));
    const std::vector<KSAUDIO_POSITION> positions = engine.Positions();
    // Only the order is checked, not the distance: in real time two readings may see the same
    // position, but it must never go back.
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i].PlayOffset, positions[i - 1].PlayOffset);
    EXPECT_FALSE(engine.DeviceGone());
}

}  // namespace

namespace {

// A 32-bit caller's KSEVENTDATA has 4-byte handles and reserved fields, so it is 16 bytes instead
// of 32, with the handle at offset 4 instead of 8. Enabling and disabling must both accept that
// form.
TEST_F(Ks, AThirtyTwoBitProcessEnablesAnEventWithItsNarrowEventData) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Handles belong to the process that opened them, so every call in this test passes this
    // process and not the fixture's process_.
    HXPROCESS narrow = HxCreateProcess(true);
    HANDLE topology = nullptr;
    ASSERT_EQ(HxCreateFile(narrow, Link(KSCATEGORY_AUDIO, u"Topology"), GENERIC_READ, &topology),
              STATUS_SUCCESS);
    HANDLE event = nullptr;
    ASSERT_EQ(HxCreateEvent(narrow, false, false, &event), STATUS_SUCCESS);
    // The handle is cut to 32 bits below, which keeps its value only if the upper half is zero.
    ASSERT_LT(ULONG_PTR(event), ULONG_PTR(1) << 32);
    KSE_NODE request{};
    request.Event.Set = KSEVENTSETID_AudioControlChange;
    request.Event.Id = KSEVENT_CONTROL_CHANGE;
    request.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
    request.NodeId = testdriver::kVolumeNode;
    // The narrow layout written out: notification type, event handle, two reserved fields.
    ULONG data[4] = {KSEVENTF_EVENT_HANDLE, ULONG(ULONG_PTR(event)), 0, 0};
    ULONG returned = 0;
    CHxKsControl control(narrow, topology);
    ASSERT_EQ(control.KsEvent(&request.Event, sizeof(request), data, sizeof(data), &returned),
              STATUS_SUCCESS);
    GUID set = KSEVENTSETID_AudioControlChange;
    testdriver::State().TopologyEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0,
                                                          TRUE, testdriver::kVolumeNode);
    EXPECT_EQ(HxWaitForEvent(narrow, event, 0), STATUS_SUCCESS);
    // Disables with the same array, as its address names the entry just as the full-size
    // structure's does.
    EXPECT_EQ(control.KsEvent(nullptr, 0, data, sizeof(data), &returned), STATUS_SUCCESS);
    HxCloseHandle(narrow, event);
    HxCloseHandle(narrow, topology);
    HxDestroyProcess(narrow);
}

}  // namespace
