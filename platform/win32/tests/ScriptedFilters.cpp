/*
 * Runs a small WDM driver whose device answers as two kernel-streaming filters, wave and topology,
 * from fixed tables and the shared Script. AddDevice registers four interface links, and starting
 * the device turns them on. Opening a link tags the file object as one filter or the other. Each
 * property request then goes from DispatchControl through Property to a handler that fills the
 * caller's buffer, mostly through Reply. Tests change the answers through State(), whose plain
 * record, volume and topology link are guarded by its lock.
 */
#include "platform/win32/tests/ScriptedFilters.h"

#include <cstring>
#include <vector>

#include <ks.h>
#include <ksmedia.h>

namespace scripted {
namespace {

// Lives inside the device object, so it is gone after IoDeleteDevice. The order of links is fixed
// by AddDevice: 0 and 1 open the wave filter, 2 and 3 the topology filter, and the odd ones are
// the KSCATEGORY_AUDIO links that PinProperty hands out.
struct Extension {
    PDEVICE_OBJECT lower;
    UNICODE_STRING links[4];
};

Extension* Ext(PDEVICE_OBJECT d) { return static_cast<Extension*>(d->DeviceExtension); }

// Ends the IRP here. The caller must not touch the IRP afterwards, which is why the status is
// returned from the parameter and not read back.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Stops completion so that ForwardAndWait gets the IRP back. When the lower driver finished
// without pending, nobody waits on the event and setting it is needless.
NTSTATUS SignalBack(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the lower driver is done with it. The caller owns the IRP
// again and must complete it.
NTSTATUS ForwardAndWait(Extension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The stack location is copied, not skipped, because the completion routine is stored in the
    // next location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalBack, &done, TRUE, TRUE, TRUE);
    // The event is on this stack frame, so the function may not return while the lower driver can
    // still signal it.
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Hands the IRP over for good: there is no completion routine, so the IRP must not be used after
// this call.
NTSTATUS PassDown(Extension* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

// A link that was never registered has a null Buffer, since AddDevice clears the extension first,
// and is passed over.
void SetInterfaces(Extension* ext, BOOLEAN on) {
    for (auto& l : ext->links)
        if (l.Buffer)
            IoSetDeviceInterfaceState(&l, on);
}

// --- The filters' answers -------------------------------------------------------------------
struct PinScript {
    KSPIN_DATAFLOW flow;
    KSPIN_COMMUNICATION communication;
    GUID category;
    // Must be zero-terminated, as the name property measures it.
    const char16_t* name;
};

// The index in each pin table is the pin id, and PinProperty accepts just ids 0 and 1, so a table
// needs exactly two entries.
const PinScript kWavePins[] = {
    {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, KSCATEGORY_AUDIO, u"Playback"},
    {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, KSCATEGORY_AUDIO, u"Wave bridge"},
};
const PinScript kTopologyPins[] = {
    {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, KSCATEGORY_AUDIO, u"From wave"},
    {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, KSNODETYPE_HEADPHONES, u"Headset Earphone"},
};
// Each row reads from node, from pin, to node, to pin. Filter pin 0 enters node 0 at its pin 1,
// and node 0 leaves by its pin 0 to filter pin 1. Both filters have this shape, so they share the
// table.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 0, 1},
    {0, 0, KSFILTER_NODE, 1},
};
// The capture pair: a capture streaming pin fed through an ADC node from the bridge pin, which
// comes from the topology filter, whose microphone pin feeds it through the volume node.
const PinScript kCaptureWavePins[] = {
    {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, KSCATEGORY_AUDIO, u"Recording"},
    {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, KSCATEGORY_AUDIO, u"Wave bridge"},
};
// The directions are reversed, but pin 0 still faces the wave filter and pin 1 the outside, so the
// pin constants hold for both pairs.
const PinScript kCaptureTopologyPins[] = {
    {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, KSCATEGORY_AUDIO, u"To wave"},
    {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, KSNODETYPE_MICROPHONE, u"Headset Microphone"},
};
// The same single node with the flow turned round: filter pin 1 feeds the node, and the node feeds
// filter pin 0.
const KSTOPOLOGY_CONNECTION kCaptureConnections[] = {
    {KSFILTER_NODE, 1, 0, 1},
    {0, 0, KSFILTER_NODE, 0},
};

// One property request as taken from the IRP. The pointers are the caller's, and information
// becomes the byte count reported on completion.
struct Request {
    const KSPROPERTY* property;
    ULONG propertyLength;
    void* value;
    ULONG valueLength;
    ULONG_PTR information = 0;
};

// Answers with a fixed block of data under the usual two-call protocol: ask for the size, then
// fetch.
NTSTATUS Reply(Request& r, const void* data, ULONG size) {
    // An empty buffer asks for the size. STATUS_BUFFER_OVERFLOW is a warning, not an error, so the
    // size in information still reaches the caller.
    if (r.valueLength == 0) {
        r.information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // A buffer that is too short gets nothing, not a partial copy, and information stays 0.
    if (r.valueLength < size)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(r.value, data, size);
    r.information = size;
    return STATUS_SUCCESS;
}

// Puts a KSMULTIPLE_ITEM header before the items. Its Size counts the header too: two GUIDs give 8
// + 2 * 16 = 40 bytes with Count 2. With count 0, items may be null and the reply is the bare
// header.
template <typename T>
NTSTATUS ReplyItems(Request& r, const T* items, ULONG count) {
    std::vector<BYTE> out(sizeof(KSMULTIPLE_ITEM) + count * sizeof(T));
    const KSMULTIPLE_ITEM head{ULONG(out.size()), count};
    std::memcpy(out.data(), &head, sizeof(head));
    if (count)
        std::memcpy(out.data() + sizeof(head), items, count * sizeof(T));
    return Reply(r, out.data(), ULONG(out.size()));
}

NTSTATUS PinProperty(Request& r, bool wave, const Extension* ext) {
    const bool capture = State().capture;
    const PinScript* pins = wave ? (capture ? kCaptureWavePins : kWavePins)
                                 : (capture ? kCaptureTopologyPins : kTopologyPins);
    // The pin count concerns the whole filter, so it is answered before a pin id is demanded.
    if (r.property->Id == KSPROPERTY_PIN_CTYPES) {
        const ULONG n = 2;
        return Reply(r, &n, sizeof(n));
    }
    if (r.propertyLength < sizeof(KSP_PIN))
        return STATUS_INVALID_PARAMETER;
    const ULONG pin = reinterpret_cast<const KSP_PIN*>(r.property)->PinId;
    if (pin >= 2)
        return STATUS_INVALID_PARAMETER;
    const PinScript& p = pins[pin];
    switch (r.property->Id) {
        case KSPROPERTY_PIN_DATAFLOW: {
            const ULONG v = p.flow;
            return Reply(r, &v, sizeof(v));
        }
        case KSPROPERTY_PIN_COMMUNICATION: {
            const ULONG v = p.communication;
            return Reply(r, &v, sizeof(v));
        }
        case KSPROPERTY_PIN_CATEGORY:
            // The script can replace the category, and the name below, of the topology filter's
            // pin 1 only. In a capture pair that is the microphone pin.
            return Reply(
                r,
                !wave && pin == 1 && State().bridgeCategory ? State().bridgeCategory : &p.category,
                sizeof(GUID));
        case KSPROPERTY_PIN_NAME: {
            const char16_t* name =
                !wave && pin == 1 && State().bridgeName ? State().bridgeName : p.name;
            // Size in bytes with the terminator: "Playback" has 8 characters, so (8 + 1) * 2 = 18.
            return Reply(r, name, ULONG((std::char_traits<char16_t>::length(name) + 1) * 2));
        }
        case KSPROPERTY_PIN_PHYSICALCONNECTION: {
            // Both ends answer: the wave bridge pin and the topology filter's pin from it.
            if (pin != (wave ? kWaveBridgePin : kTopologyFromWavePin) || State().unconnected)
                return STATUS_NOT_FOUND;
            // Each filter names the other one's link: the wave filter gives links[3], the topology
            // filter links[1].
            const UNICODE_STRING& l = ext->links[wave ? 3 : 1];
            // UNICODE_STRING lengths are in bytes and the buffer is counted, so the length is
            // halved to get characters.
            const std::u16string link(l.Buffer, l.Length / 2);
            // Laid out by hand as KSPIN_PHYSICALCONNECTION: total size, the pin at the far end,
            // then the link from offset 8. A link of 10 characters takes 8 + 11 * 2 = 30 bytes,
            // and the zero fill supplies the terminator.
            std::vector<BYTE> out(8 + (link.size() + 1) * 2, 0);
            const ULONG size = ULONG(out.size()), other = wave ? kTopologyFromWavePin : kWaveBridgePin;
            std::memcpy(out.data(), &size, 4);
            std::memcpy(out.data() + 4, &other, 4);
            std::memcpy(out.data() + 8, link.c_str(), link.size() * 2);
            return Reply(r, out.data(), size);
        }
        case KSPROPERTY_PIN_DATARANGES: {
            // Pins that do not stream answer with an empty list rather than an error.
            if (!wave || pin != kWaveStreamPin)
                return ReplyItems<KSDATARANGE_AUDIO>(r, nullptr, 0);
            KSDATARANGE_AUDIO a{};
            a.DataRange.FormatSize = sizeof(a);
            a.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
            a.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            a.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
            a.MaximumChannels = 2;
            a.MinimumBitsPerSample = 16;
            a.MaximumBitsPerSample = 24;
            a.MinimumSampleFrequency = 44100;
            a.MaximumSampleFrequency = 48000;
            return ReplyItems(r, &a, 1);
        }
        default:
            return STATUS_NOT_FOUND;
    }
}

// Serves the topology filter's two feature sets: node false for the device-wide ids, node true for
// a record asked by pin. The not-ready switch is tested first, so it hides every other answer.
NTSTATUS FeatureProperty(Request& r, bool node) {
    Script& s = State();
    if (s.notReady)
        return STATUS_DEVICE_NOT_READY;
    if (!(r.property->Flags & KSPROPERTY_TYPE_GET))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!node) {
        if (r.property->Id == 2 && !s.hasVersion)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (r.property->Id == 1 && s.build != FeatureBuild::Scripted)
            return STATUS_INVALID_DEVICE_REQUEST;  // the builds serve it on the wave filter
        if (r.property->Id == 2) {
            // There is no size query here: a length of 0 is refused before Reply could answer it.
            // The record below does the same with its 32 bytes.
            if (r.valueLength < 4)
                return STATUS_INVALID_PARAMETER;
            return Reply(r, &s.version, 4);
        }
        if (r.property->Id == 1) {
            if (r.valueLength < 32)
                return STATUS_INVALID_DEVICE_REQUEST;
            // The record is plain bytes that a test may rewrite from another thread, so it is
            // copied under the lock to keep it whole.
            std::lock_guard hold(s.lock);
            return Reply(r, s.record, 32);
        }
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The pin id directly follows KSPROPERTY, so 24 + 4 = 28 bytes are enough even though KSP_NODE
    // itself is longer.
    if (r.property->Id != 1 || r.propertyLength < sizeof(KSPROPERTY) + 4)
        return STATUS_INVALID_DEVICE_REQUEST;
    const ULONG pin = reinterpret_cast<const KSP_NODE*>(r.property)->NodeId;
    // Counted before the pin is checked, so requests for a refused pin show up in the counter and
    // in lastNodeId as well.
    ++s.nodeFeatureRequests;
    s.lastNodeId = pin;
    if (pin != kTopologyHeadphonePin)
        return STATUS_INVALID_DEVICE_REQUEST;  // only the headphone pin has a terminal
    // A length of 0 passes, and Reply then reports the 32 bytes needed.
    if (r.valueLength != 0 && r.valueLength < 32)
        return STATUS_BUFFER_TOO_SMALL;
    // The legacy build still answers the size query; just the fetch that follows is refused.
    if (s.build == FeatureBuild::Legacy && !s.legacyPinHoldsRecord && r.valueLength != 0)
        return STATUS_NOT_IMPLEMENTED;
    std::lock_guard hold(s.lock);
    return Reply(r, s.record, 32);
}

// The Windows 8 build's wave filter: KSPROPSETID_DeviceFeatures 1 with the device's record.
NTSTATUS WaveFeatureProperty(Request& r) {
    Script& s = State();
    if (s.build != FeatureBuild::Win8)
        return STATUS_PROPSET_NOT_FOUND;  // the wave filter has no such set
    if (s.notReady)
        return STATUS_DEVICE_NOT_READY;
    if (!(r.property->Flags & KSPROPERTY_TYPE_GET) || r.property->Id != 1 || r.valueLength < 32)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Counts accepted reads only; requests refused above leave it unchanged.
    ++s.waveRecordRequests;
    std::lock_guard hold(s.lock);
    return Reply(r, s.record, 32);
}

// Routes a request by property set, and for some sets by filter. A set that the chosen filter
// lacks falls through to STATUS_PROPSET_NOT_FOUND.
NTSTATUS Property(Request& r, bool wave, const Extension* ext) {
    // Counted before validation, so malformed and unknown requests are included.
    ++State().requests;
    if (r.propertyLength < sizeof(KSPROPERTY))
        return STATUS_INVALID_PARAMETER;
    const GUID& set = r.property->Set;
    if (set == KSPROPSETID_Pin)
        return PinProperty(r, wave, ext);
    if (set == KSPROPSETID_Topology) {
        static const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
        static const GUID kCaptureWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
        static const GUID kCaptureWaveNodes[] = {KSNODETYPE_ADC};
        const bool capture = State().capture;
        static const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
        static const GUID kWaveNodes[] = {KSNODETYPE_DAC};
        static const GUID kTopologyNodes[] = {KSNODETYPE_VOLUME};
        switch (r.property->Id) {
            case KSPROPERTY_TOPOLOGY_CATEGORIES:
                // The counts here and below are written by hand and must match the tables: two
                // categories, one node, two connections.
                return ReplyItems(r, wave ? (capture ? kCaptureWaveCategories : kWaveCategories) : kTopologyCategories,
                                  2);
            case KSPROPERTY_TOPOLOGY_NODES:
                return ReplyItems(r, wave ? (capture ? kCaptureWaveNodes : kWaveNodes) : kTopologyNodes, 1);
            case KSPROPERTY_TOPOLOGY_CONNECTIONS:
                return ReplyItems(r, capture ? kCaptureConnections : kConnections, 2);
            default:
                return STATUS_NOT_FOUND;
        }
    }
    if (set == KSPROPSETID_Jack && !wave && r.property->Id == KSPROPERTY_JACK_DESCRIPTION) {
        if (r.propertyLength < sizeof(KSP_PIN))
            return STATUS_INVALID_PARAMETER;
        if (reinterpret_cast<const KSP_PIN*>(r.property)->PinId != kTopologyHeadphonePin)
            return STATUS_NOT_FOUND;
        KSJACK_DESCRIPTION jack{};
        jack.ChannelMapping = 3;
        jack.ConnectionType = eConnType3Point5mm;
        // Read at each request, so a test can plug or unplug the jack while the device runs.
        jack.IsConnected = State().jackConnected ? TRUE : FALSE;
        return ReplyItems(r, &jack, 1);
    }
    if (!wave && set == KSPROPSETID_Audio && r.property->Id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        if (r.propertyLength < sizeof(KSNODEPROPERTY_AUDIO_CHANNEL))
            return STATUS_INVALID_PARAMETER;
        auto* p = reinterpret_cast<const KSNODEPROPERTY_AUDIO_CHANNEL*>(r.property);
        // The topology filter has a single node, numbered 0.
        if (p->NodeProperty.NodeId != 0)
            return STATUS_NOT_FOUND;
        Script& s = State();
        // Comes before the channel check because the range is the same for both channels.
        if (r.property->Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
            struct {
                KSPROPERTY_DESCRIPTION description;
                KSPROPERTY_MEMBERSHEADER members;
                KSPROPERTY_STEPPING_LONG range;
            } reply{};
            reply.description.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
            // Covers all three parts, which callers expect to find back to back in one block.
            reply.description.DescriptionSize = sizeof(reply);
            reply.description.MembersListCount = 1;
            reply.members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
            reply.members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
            reply.members.MembersCount = 1;
            // In units of 1/65536 dB: steps of 32768 are half a decibel, and the range runs from
            // -48 dB to 0.
            reply.range.SteppingDelta = 65536 / 2;
            reply.range.Bounds.SignedMinimum = -48 * 65536;
            reply.range.Bounds.SignedMaximum = 0;
            return Reply(r, &reply, sizeof(reply));
        }
        // Channel is signed and indexes a two-element array, so negative values are refused as
        // well.
        if (p->Channel < 0 || p->Channel > 1)
            return STATUS_INVALID_PARAMETER;
        // Held for both the write and the read, since the volume values are not atomic.
        std::lock_guard hold(s.lock);
        if (r.property->Flags & KSPROPERTY_TYPE_SET) {
            if (r.valueLength < 4)
                return STATUS_BUFFER_TOO_SMALL;
            std::memcpy(&s.volume[p->Channel], r.value, 4);
            ++s.volumeSets;
            return STATUS_SUCCESS;
        }
        return Reply(r, &s.volume[p->Channel], 4);
    }
    if (wave && set == KSPROPSETID_DeviceFeatures)
        return WaveFeatureProperty(r);
    if (!wave && set == KSPROPSETID_DeviceFeatures)
        return FeatureProperty(r, false);
    if (!wave && set == KSPROPSETID_NodeFeatures)
        return FeatureProperty(r, true);
    return STATUS_PROPSET_NOT_FOUND;
}

// The reference string given at registration arrives as the file name, "\Wave" or "\Topology". It
// decides which filter this handle speaks to for its whole life.
NTSTATUS DispatchCreate(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // FileName carries a byte length, hence the division, and its Buffer may be null when the
    // device is opened without a name.
    std::u16string name(stack->FileObject->FileName.Buffer ? stack->FileObject->FileName.Buffer : u"",
                        stack->FileObject->FileName.Length / sizeof(WCHAR));
    if (name == u"\\Wave")
        stack->FileObject->FsContext = reinterpret_cast<PVOID>(1);
    else if (name == u"\\Topology")
        stack->FileObject->FsContext = reinterpret_cast<PVOID>(2);
    else
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    return Complete(irp, STATUS_SUCCESS);
}

// Cleanup and close have nothing to release, because FsContext holds a tag and not an allocation.
NTSTATUS DispatchOk(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_KS_PROPERTY)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    Request r;
    // This control code passes the caller's own pointers, input in Type3InputBuffer and output in
    // UserBuffer, so there is no system buffer to read.
    r.property = static_cast<const KSPROPERTY*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    r.propertyLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    r.value = irp->UserBuffer;
    r.valueLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (!r.property)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    const bool wave = stack->FileObject->FsContext == reinterpret_cast<PVOID>(1);
    const NTSTATUS status = Property(r, wave, Ext(device));
    // Information goes along even when the status is not success, as a size query depends on it.
    return Complete(irp, status, r.information);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            // The lower drivers must have started before the links are enabled, because clients
            // can open the filters from that moment.
            NTSTATUS status = ForwardAndWait(ext, irp);
            if (NT_SUCCESS(status))
                SetInterfaces(ext, TRUE);
            return Complete(irp, status);
        }
        case IRP_MN_SURPRISE_REMOVAL:
            // Turning the links off stops new opens; the strings stay until the remove request
            // arrives.
            SetInterfaces(ext, FALSE);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        case IRP_MN_REMOVE_DEVICE: {
            // The links are disabled while their names still exist, and then freed.
            SetInterfaces(ext, FALSE);
            for (auto& l : ext->links)
                RtlFreeUnicodeString(&l);
            irp->IoStatus.Status = STATUS_SUCCESS;
            // The IRP goes down before detaching, since ext->lower is needed to send it. The
            // device is deleted last because ext is part of it.
            const NTSTATUS status = PassDown(ext, irp);
            IoDetachDevice(ext->lower);
            IoDeleteDevice(device);
            return status;
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(ext, irp);
        // Requests not handled here keep the status they came with, so the lower drivers' answer
        // stands.
        default:
            return PassDown(ext, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Must be called while the current stack location is still this driver's, so before the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

// Builds the device for one hardware node: create, attach, register links, then open for use.
// State().capture is read here, so a test must choose the pair beforehand.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    Extension* ext = Ext(fdo);
    *ext = Extension{};
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    UNICODE_STRING wave, topology;
    RtlInitUnicodeString(&wave, u"Wave");
    RtlInitUnicodeString(&topology, u"Topology");
    // Paired by index with references below, which gives the order of links that the rest relies
    // on.
    const GUID* classes[4] = {State().capture ? &KSCATEGORY_CAPTURE : &KSCATEGORY_RENDER, &KSCATEGORY_AUDIO,
                              &KSCATEGORY_TOPOLOGY, &KSCATEGORY_AUDIO};
    PUNICODE_STRING references[4] = {&wave, &wave, &topology, &topology};
    // Registration only creates the links; they stay disabled until the device starts.
    for (int i = 0; i < 4; ++i)
        IoRegisterDeviceInterface(pdo, classes[i], references[i], &ext->links[i]);
    {
        // Published for the tests under the lock; the stored length is in bytes, so it is halved.
        std::lock_guard hold(State().lock);
        State().topologyLink.assign(ext->links[3].Buffer, ext->links[3].Length / 2);
    }
    // Until this flag is cleared the device refuses to be opened.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Nothing is left to free, as each device cleans up in its remove request.
void Unload(PDRIVER_OBJECT) {}

}  // namespace

// Allocated once and never deleted, so driver threads can still use it while static objects are
// being destroyed at exit.
Script& State() {
    static auto* s = new Script;
    return *s;
}

// Puts the script back to its defaults between tests. Call it before the device is added, because
// it clears topologyLink and capture, which AddDevice fills and reads.
void Reset() {
    Script& s = State();
    s.jackConnected = true;
    s.notReady = false;
    std::lock_guard hold(s.lock);
    s.version = 0x30000;
    std::memset(s.record, 0, sizeof(s.record));
    s.nodeFeatureRequests = 0;
    // The pins are 0 and 1, so this value shows that no pin has been asked for since the reset.
    s.lastNodeId = 0xFFFFFFFF;
    s.build = FeatureBuild::Scripted;
    s.capture = false;
    s.bridgeName = nullptr;
    s.bridgeCategory = nullptr;
    s.legacyPinHoldsRecord = false;
    s.hasVersion = true;
    s.waveRecordRequests = 0;
    s.requests = 0;
    s.topologyLink.clear();
    // -6 dB on both channels, which is -393216 in 1/65536 dB.
    s.volume[0] = s.volume[1] = -6 * 65536;
    s.volumeSets = 0;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchOk;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOk;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

}  // namespace scripted
