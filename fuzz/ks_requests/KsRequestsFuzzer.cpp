// KS requests from user mode against the PortCls test driver's filters: property requests with
// fuzzed sets, ids, flags, instance data, node and pin ids and buffer lengths (every buffer of
// exactly the fuzzed length), event enables and disables, pin creates with fuzzed connect
// requests and formats, state changes and stream requests while the clock moves. Nothing may
// crash, write past a buffer or report more than it holds; after every input each pin is closed
// and the verifier finds no pool left from it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <hxportcls.h>

#include "fuzz/common/FuzzSupport.h"
#include "platform/portcls/tests/TestDriver.h"

namespace {

// The abort makes libFuzzer stop and keep the input. The two numbers carry lengths, an index or a
// status; an NTSTATUS is cast to ULONG first, so it prints as a large unsigned decimal.
void Fail(const char* what, ULONG a = 0, ULONG b = 0) {
    std::fprintf(stderr, "%s (%u, %u)\n", what, a, b);
    std::abort();
}

// Request() picks from this table with a fixed range of 0 to 7, so an entry added here is not
// reached until that range grows too. The event set stands among the property sets because Event()
// builds its requests from the same table.
const GUID* const kSets[] = {&KSPROPSETID_Pin,
                             &KSPROPSETID_Topology,
                             &KSPROPSETID_Connection,
                             &KSPROPSETID_Audio,
                             &KSPROPSETID_DrmAudioStream,
                             &KSPROPSETID_General,
                             &KSEVENTSETID_AudioControlChange,
                             &KSPROPSETID_Jack};
// Request() indexes this table with a fixed 0 to 7 as well. The last two entries are the odd
// cases: no type at all, and 3, which is GET (1) and SET (2) at once.
const ULONG kFlags[] = {KSPROPERTY_TYPE_GET,
                        KSPROPERTY_TYPE_SET,
                        KSPROPERTY_TYPE_BASICSUPPORT,
                        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY,
                        KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY,
                        KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY,
                        0,
                        3};

// The long-lived surroundings of the run: a registry in memory, the driver with one device, a
// process, its two open filters and an event. They are built once and stay open between inputs, so
// whatever an input leaves on a filter would still be there for the next one; Input::Run()
// therefore cleans up at its end.
struct Machine {
    HXPROCESS Process = nullptr;
    HANDLE Filters[2] = {};
    HANDLE Event = nullptr;

    Machine() {
        if (HxRegistryOpen(":memory:") != STATUS_SUCCESS)
            Fail("registry");
        // With the clock in manual mode, time moves through the HxClockAdvance() steps an input
        // asks for, which lets a failing input be replayed with the same timing.
        HxClockSetManual(true);
        if (HxRegisterDriver(u"HXPCTEST", {u"ROOT\\HXPCTEST"}, testdriver::DriverEntry) !=
            STATUS_SUCCESS)
            Fail("driver");
        HxRootDevice d;
        d.HardwareIds = {u"ROOT\\HXPCTEST"};
        HxDeviceId device = 0;
        if (HxRootEnumerateDevice(d, &device) != STATUS_SUCCESS)
            Fail("device");
        Process = HxCreateProcess(false);
        // The order here fixes the meaning of the indexes: Filters[0] is the topology filter and
        // Filters[1] the wave filter.
        const char16_t* names[] = {u"\\Topology", u"\\Wave"};
        const std::vector<std::u16string> links = HxActiveDeviceInterfaces(KSCATEGORY_AUDIO);
        for (int i = 0; i < 2; ++i) {
            for (const std::u16string& link : links) {
                const std::u16string name = names[i];
                // A link matches when it ends in the name. The size test comes first because the
                // subtraction is unsigned and would wrap for a shorter link. For "\Wave", 5
                // characters, a link of 30 is compared from position 25.
                if (link.size() > name.size() &&
                    link.compare(link.size() - name.size(), name.size(), name) == 0)
                    HxCreateFile(Process, link, GENERIC_READ | GENERIC_WRITE, &Filters[i]);
            }
            if (!Filters[i])
                Fail("filter", ULONG(i));
        }
        HxCreateEvent(Process, false, false, &Event);
    }
};

// The static is built on the first call, not while the program's globals are initialised, and
// later calls return the same object.
Machine& TheMachine() {
    static Machine machine;
    return machine;
}

// The work of one input. Only pins that were really created enter the pins list, and they stay
// open until the end of Run(), so an index into the list names an open handle throughout the loop.
class Input {
public:
    Input(const uint8_t* data, size_t size) : in(data, size), m(TheMachine()) {}

    void Run() {
        // Now and then one of PortCls's own allocations fails, to walk its low-resource paths.
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            // The upper index 6 belongs to the seven tags listed here and has to follow any change
            // to the list.
            const ULONG tags[] = {HX_TAG("PcCb"), HX_TAG("PcSt"), HX_TAG("PcEv"), HX_TAG("PcPi"),
                                  HX_TAG("PcDm"), HX_TAG("PcSg"), HX_TAG("Test")};
            HxPoolFailTag(tags[in.ConsumeIntegralInRange<size_t>(0, 6)],
                          in.ConsumeIntegralInRange<ULONG>(0, 4), 1);
        }
        // The loop ends because the choice below takes at least one byte while any remain. A step
        // begun on the last byte still completes: an exhausted provider returns the lowest value
        // of a range, false for a bool and empty byte strings.
        while (in.remaining_bytes() > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
                case 0:
                case 1:
                    Property();
                    break;
                case 2:
                    Event();
                    break;
                case 3:
                    CreatePin();
                    break;
                case 4:
                    Stream();
                    break;
                case 5:
                    // The empty test must come before the index is drawn, since pins.size() - 1
                    // would wrap with no pins. Without a pin, or when the bool is false, the step
                    // moves the clock instead.
                    if (!pins.empty() && in.ConsumeBool()) {
                        HxCancelIo(m.Process,
                                   pins[in.ConsumeIntegralInRange<size_t>(0, pins.size() - 1)]);
                        break;
                    }
                    HxClockAdvance(LONGLONG(in.ConsumeIntegralInRange<int>(1, 12)) * 10000);
                    break;
            }
        }
        // Failure injection ends before the teardown, so that closing pins and disabling events is
        // not itself hit, and a failure not yet used up does not carry over into the next input.
        HxPoolFailNone();
        // Closing a pin completes whatever it still holds.
        for (HANDLE pin : pins)
            HxCloseHandle(m.Process, pin);
        // This is checked only after the whole list of pins is closed. An HxOverlapped that is not
        // done could still be written to, so none is deleted before this loop has passed.
        for (Pending& s : streams)
            if (!s.Overlapped->Done)
                Fail("a closed pin kept a request");
        // The filters outlive the input, so events enabled on them would too. In kernel streaming,
        // a disable request without event data removes the events the file object enabled, which
        // must happen before the verifier looks for leftover pool.
        for (HANDLE h : m.Filters) {
            ULONG returned = 0;
            HxDeviceIoControl(m.Process, h, IOCTL_KS_DISABLE_EVENT, nullptr, 0, nullptr, 0,
                              &returned);
        }
        for (Pending& s : streams)
            delete s.Overlapped;
    }

private:
    // One stream request in flight. The overlapped, the data and the header are separate heap
    // objects because their addresses must hold until the request completes, while the vector of
    // Pending entries may move its elements as it grows.
    struct Pending {
        HANDLE Pin;
        HxOverlapped* Overlapped;
        std::vector<BYTE>* Data;
        KSSTREAM_HEADER* Header;
    };

    // Choices 0 and 1 are the filters and higher ones the pins. With two pins open the range is 0
    // to 3, and 3 means pins[1].
    HANDLE Target() {
        const size_t choice = in.ConsumeIntegralInRange<size_t>(0, 1 + pins.size());
        return choice < 2 ? m.Filters[choice] : pins[choice - 2];
    }

    // Builds the longest request form, a node property with a channel, and then varies its length.
    // Event() can use it as well, because KSEVENT and KSPROPERTY share the layout of set, id and
    // flags. The bools steer about half of the fields to plausible values, so that requests get
    // past the first lookups.
    std::vector<BYTE> Request(size_t headerSize) {
        KSNODEPROPERTY_AUDIO_CHANNEL r{};
        r.NodeProperty.Property.Set = in.ConsumeBool()
                                          ? *kSets[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                          : HX_GUID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        r.NodeProperty.Property.Id = in.ConsumeBool() ? in.ConsumeIntegralInRange<ULONG>(0, 14)
                                                      : in.ConsumeIntegral<ULONG>();
        r.NodeProperty.Property.Flags = in.ConsumeBool()
                                            ? kFlags[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                            : in.ConsumeIntegral<ULONG>();
        r.NodeProperty.NodeId =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<ULONG>(0, 4) : in.ConsumeIntegral<ULONG>();
        r.Channel = in.ConsumeIntegralInRange<LONG>(-1, 2);
        std::vector<BYTE> bytes(sizeof(r));
        std::memcpy(bytes.data(), &r, sizeof(r));
        const std::vector<BYTE> extra =
            in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 120));
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        // True keeps exactly the structure and drops the extra bytes; false cuts anywhere from
        // nothing to structure plus extra. With a structure of 40 bytes and 10 extra, that is 40,
        // or 0 to 50. The extra bytes serve as instance data only in the second case.
        bytes.resize(in.ConsumeBool() ? bytes.size() - extra.size() + 0 * headerSize
                                      : in.ConsumeIntegralInRange<size_t>(0, bytes.size()));
        return bytes;
    }

    void Property() {
        HANDLE target = Target();
        std::vector<BYTE> request = Request(sizeof(KSPROPERTY));
        const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, 400);
        std::vector<BYTE> value = in.ConsumeBytes<BYTE>(length);
        // ConsumeBytes() returns fewer bytes when the input runs out. The resize fills up with
        // zeros, so that the length given to the driver is the length the buffer has.
        value.resize(length);
        ULONG returned = 0;
        const NTSTATUS status = HxDeviceIoControl(
            m.Process, target, IOCTL_KS_PROPERTY, request.empty() ? nullptr : request.data(),
            ULONG(request.size()), value.empty() ? nullptr : value.data(), length, &returned);
        if (NT_SUCCESS(status) && returned > length)
            Fail("more returned than the buffer holds", returned, length);
        // STATUS_BUFFER_OVERFLOW is exempt because it is a warning that fails NT_SUCCESS yet may
        // carry the size needed: a query with length 0 can return 40. Other failures must report 0
        // bytes.
        if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && returned != 0)
            Fail("an error that returned bytes", ULONG(status), returned);
    }

    void Event() {
        HANDLE target = Target();
        std::vector<BYTE> request = Request(sizeof(KSEVENT));
        KSEVENTDATA data{};
        data.NotificationType =
            in.ConsumeBool() ? KSEVENTF_EVENT_HANDLE : in.ConsumeIntegral<ULONG>();
        data.EventHandle.Event =
            in.ConsumeBool() ? m.Event : reinterpret_cast<HANDLE>(in.ConsumeIntegral<uintptr_t>());
        // A length below the full size hands over a truncated KSEVENTDATA, down to none at all,
        // where the pointer becomes null.
        const ULONG length =
            in.ConsumeBool() ? sizeof(data) : in.ConsumeIntegralInRange<ULONG>(0, sizeof(data));
        std::vector<BYTE> buffer(length);
        if (length)
            std::memcpy(buffer.data(), &data, length);
        ULONG returned = 0;
        HxDeviceIoControl(m.Process, target, IOCTL_KS_ENABLE_EVENT,
                          request.empty() ? nullptr : request.data(), ULONG(request.size()),
                          buffer.empty() ? nullptr : buffer.data(), length, &returned);
        // The event is raised between enable and disable, while an entry from this request can be
        // on the list. The arguments select node events, not pin events, for node 0 or 1. The
        // port's event interface may be null, hence the test.
        if (in.ConsumeBool()) {
            GUID set = KSEVENTSETID_AudioControlChange;
            if (PPORTEVENTS events = testdriver::State().TopologyEvents)
                events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE,
                                          in.ConsumeIntegralInRange<ULONG>(0, 1));
        }
        // The disable request passes the same bytes as its input buffer, where the enable passed
        // them as output. An event not disabled here stays until its pin is closed or Run() clears
        // the filters.
        if (in.ConsumeBool()) {
            HxDeviceIoControl(m.Process, target, IOCTL_KS_DISABLE_EVENT,
                              buffer.empty() ? nullptr : buffer.data(), length, nullptr, 0,
                              &returned);
        }
    }

    void CreatePin() {
        if (pins.size() >= 3)
            return;
        // Kernel streaming expects the data format directly behind KSPIN_CONNECT, so the two are
        // members of one structure and are copied out as one run of bytes. The zero initialisation
        // leaves the fields not set below at 0.
        struct {
            KSPIN_CONNECT Connect;
            KSDATAFORMAT_WAVEFORMATEX Format;
        } r{};
        r.Connect.PinId = in.ConsumeIntegralInRange<ULONG>(0, 4);
        KSDATAFORMAT& f = r.Format.DataFormat;
        // The fitting size is 64 + 18 = 82 bytes. Otherwise the field claims 0 to 200 bytes,
        // whatever really follows.
        f.FormatSize = in.ConsumeBool() ? ULONG(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX))
                                        : in.ConsumeIntegralInRange<ULONG>(0, 200);
        f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        f.SubFormat = in.ConsumeBool() ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_ANALOG;
        f.Specifier =
            in.ConsumeBool() ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX : KSDATAFORMAT_SPECIFIER_DSOUND;
        WAVEFORMATEX& w = r.Format.WaveFormatEx;
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = in.ConsumeIntegralInRange<WORD>(0, 3);
        w.nSamplesPerSec = in.ConsumeBool() ? 48000 : in.ConsumeIntegral<ULONG>();
        w.wBitsPerSample = in.ConsumeBool() ? 16 : in.ConsumeIntegral<WORD>();
        // Alignment and byte rate are worked out for 16 bits at 48000 Hz, so they contradict a
        // fuzzed rate or depth. Two channels give 4 and 192000; no channels give 0 for both.
        w.nBlockAlign = WORD(w.nChannels * 2);
        w.nAvgBytesPerSec = 48000u * w.nBlockAlign;
        static constexpr WCHAR kPrefix[] = u"\\" KSSTRING_Pin u"\\";
        // The name is binary: the prefix without its terminating WCHAR, hence the 2 bytes less,
        // and then the raw structure. The length is passed along, so zeros inside the structure do
        // not end it.
        std::vector<BYTE> name(sizeof(kPrefix) - 2);
        std::memcpy(name.data(), kPrefix, name.size());
        const BYTE* raw = reinterpret_cast<const BYTE*>(&r);
        name.insert(name.end(), raw, raw + sizeof(r));
        // Bytes are cut off in pairs, which keeps the length a whole number of WCHARs. The largest
        // cut leaves the prefix alone.
        name.resize(name.size() - 2 * in.ConsumeIntegralInRange<size_t>(0, sizeof(r) / 2));
        HANDLE pin = nullptr;
        if (NT_SUCCESS(HxCreateFileRelative(
                m.Process, m.Filters[in.ConsumeIntegralInRange<int>(0, 1)], name.data(),
                ULONG(name.size()), GENERIC_READ | GENERIC_WRITE, &pin)))
            pins.push_back(pin);
    }

    void Stream() {
        if (pins.empty())
            return;
        HANDLE pin = pins[in.ConsumeIntegralInRange<size_t>(0, pins.size() - 1)];
        if (in.ConsumeBool()) {
            // States 0 to 3 run from stop to run, and 4 lies just past the last one. They come in
            // any order, so jumps that skip the states between are tried too.
            ULONG state = in.ConsumeIntegralInRange<ULONG>(0, 4), returned = 0;
            KSPROPERTY p{};
            p.Set = KSPROPSETID_Connection;
            p.Id = KSPROPERTY_CONNECTION_STATE;
            p.Flags = KSPROPERTY_TYPE_SET;
            CHxKsControl(m.Process, pin)
                .KsProperty(&p, sizeof(p), &state, sizeof(state), &returned);
            return;
        }
        // Completed requests stay in the list, so this limits an input to 16 stream requests in
        // total, not to 16 at a time.
        if (streams.size() >= 16)
            return;
        auto* data = new std::vector<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 4096));
        auto* header = new KSSTREAM_HEADER{};
        header->Size = in.ConsumeBool() ? sizeof(KSSTREAM_HEADER) : in.ConsumeIntegral<ULONG>();
        header->FrameExtent = ULONG(data->size());
        // The range goes one past the buffer: with 100 bytes of data, DataUsed can be 101.
        // FrameExtent keeps the true size, so the driver has what it needs to notice.
        header->DataUsed = in.ConsumeIntegralInRange<ULONG>(0, ULONG(data->size()) + 1);
        header->Data = data->empty() ? nullptr : data->data();
        auto* overlapped = new HxOverlapped;
        const bool write = in.ConsumeBool();
        HxDeviceIoControlAsync(m.Process, pin, write ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM,
                               nullptr, 0, header, sizeof(*header), overlapped);
        // The entry is recorded whatever the call returned, so Run() also demands completion of a
        // request that was refused.
        streams.push_back({pin, overlapped, data, header});
        keep.push_back(data);
        headers.push_back(header);
    }

    FuzzedDataProvider in;
    Machine& m;
    std::vector<HANDLE> pins;
    std::vector<Pending> streams;

public:
    // These buffers are freed by the caller after Run() has closed the pins, since until then the
    // driver may still read or fill them.
    std::vector<std::vector<BYTE>*> keep;
    std::vector<KSSTREAM_HEADER*> headers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Builds the machine before the verifier scope opens, so that the first input is not charged
    // with the driver's lasting allocations.
    TheMachine();
    {
        std::lock_guard<std::mutex> lock(testdriver::State().Lock);
        testdriver::State().Rendered.clear();
    }
    hxfuzz::VerifierScope scope;
    {
        Input input(data, size);
        input.Run();
        for (auto* d : input.keep)
            delete d;
        for (auto* h : input.headers)
            delete h;
    }
    // Runs after the block above has ended, when the pins are closed and the input's own objects
    // are gone.
    scope.Check();
    return 0;
}
