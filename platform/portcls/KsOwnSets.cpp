// PortCls's own property sets (Pin, Topology, Connection, Audio POSITION, DrmAudioStream
// CONTENTID), data formats against data ranges, the default data intersection and the checks
// of a pin's create request.
#include <cstdio>

#include "PortClsInternal.h"

namespace pcls {
namespace {

// What a handler gets to work with. Pin is null for requests on a filter, so only the tables used
// by OwnPinProperty may hold handlers that touch it.
struct OwnContext {
    CPort* Port;
    CKsPin* Pin;
    KsRequest& Request;
    // Exactly one of get, set or basic support, or 0 for any other flag value, which RunOwn turns
    // down.
    ULONG Verb;
};

// One property of a set. Flags serves twice: it is the mask of verbs RunOwn lets through and the
// access value that basic support reports.
struct OwnItem {
    ULONG Id;
    ULONG Flags;
    // Smallest input RunOwn accepts before it calls Handler, so a handler may read that many bytes
    // without checking again.
    ULONG MinInput;
    NTSTATUS (*Handler)(OwnContext& c);
};

// Steps through the table by the descriptor's own PinSize, since a miniport may append fields to
// each entry. An entry smaller than PCPIN_DESCRIPTOR, a missing table or an id out of range gives
// null.
const PCPIN_DESCRIPTOR* PinAt(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
    if (!d || pin >= d->PinCount || !d->Pins || d->PinSize < sizeof(PCPIN_DESCRIPTOR))
        return nullptr;
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Pins) +
                                                     SIZE_T(pin) * d->PinSize);
}

// Same rules as PinAt, with NodeSize as the step between entries.
const PCNODE_DESCRIPTOR* NodeAt(const PCFILTER_DESCRIPTOR* d, ULONG node) {
    if (!d || node >= d->NodeCount || !d->Nodes || d->NodeSize < sizeof(PCNODE_DESCRIPTOR))
        return nullptr;
    return reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) +
                                                      SIZE_T(node) * d->NodeSize);
}

// The size rules of every reply: a zero-length buffer learns the size (STATUS_BUFFER_OVERFLOW),
// a short one gets STATUS_BUFFER_TOO_SMALL.
NTSTATUS CheckReplySize(KsRequest& r, ULONG size) {
    if (r.ValueLength == 0) {
        // DeviceControl passes Information on for STATUS_BUFFER_OVERFLOW, and that is how the size
        // reaches the caller. The too-small case leaves it alone, as DeviceControl reports 0
        // there.
        r.Information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r.ValueLength < size)
        return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

NTSTATUS Reply(KsRequest& r, const void* data, ULONG size) {
    NTSTATUS status = CheckReplySize(r, size);
    // Only STATUS_SUCCESS means there is a buffer to fill; the size query ends here with its
    // Information already set.
    if (status != STATUS_SUCCESS)
        return status;
    RtlCopyMemory(r.Value, data, size);
    r.Information = size;
    return STATUS_SUCCESS;
}

// Builds a KSMULTIPLE_ITEM list by asking get for each index below count. Size covers the 8-byte
// header too: three GUIDs give 8 + 3 * 16 = 56. A count of 0 is a valid reply of the header alone.
// get is not called when the buffer does not fit.
template <typename T, typename Get>
NTSTATUS ReplyMultiple(KsRequest& r, ULONG count, Get get) {
    const ULONG size = ULONG(sizeof(KSMULTIPLE_ITEM) + SIZE_T(count) * sizeof(T));
    NTSTATUS status = CheckReplySize(r, size);
    if (status != STATUS_SUCCESS)
        return status;
    UCHAR* out = static_cast<UCHAR*>(r.Value);
    const KSMULTIPLE_ITEM header{size, count};
    RtlCopyMemory(out, &header, sizeof(header));
    for (ULONG i = 0; i < count; ++i) {
        const T item = get(i);
        RtlCopyMemory(out + sizeof(header) + SIZE_T(i) * sizeof(T), &item, sizeof(T));
    }
    r.Information = size;
    return STATUS_SUCCESS;
}

// The pin of a KSP_PIN request, checked against the pin count.
const PCPIN_DESCRIPTOR* RequestPin(OwnContext& c, ULONG* pinId) {
    *pinId = static_cast<const KSP_PIN*>(c.Request.Input)->PinId;
    return PinAt(c.Port->Descriptor(), *pinId);
}

// Replies with the GUID's text as a terminated wide string. The 38 characters of the braced form
// plus the terminator make 39 * 2 = 78 bytes.
NTSTATUS ReplyGuidName(KsRequest& r, const GUID* name) {
    if (!name)
        return STATUS_NOT_FOUND;
    const std::string text = GuidToString(*name);
    WCHAR wide[40];
    ULONG n = 0;
    // The bound of 38 leaves room for the terminator in the 40-element array whatever length the
    // text has.
    for (; n < text.size() && n < 38; ++n)
        wide[n] = WCHAR(text[n]);
    wide[n++] = 0;
    return Reply(r, wide, n * sizeof(WCHAR));
}

// --- KSPROPSETID_Pin ---
NTSTATUS PinCInstances(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSPIN_CINSTANCES value{pd->MaxFilterInstanceCount, c.Port->PinInstances(pinId)};
    return Reply(c.Request, &value, sizeof(value));
}

// Differs from PinCInstances only in the limit; the current count comes from the same port
// counter.
NTSTATUS PinGlobalCInstances(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSPIN_CINSTANCES value{pd->MaxGlobalInstanceCount, c.Port->PinInstances(pinId)};
    return Reply(c.Request, &value, sizeof(value));
}

NTSTATUS PinNecessaryInstances(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const ULONG value = pd->MinFilterInstanceCount;
    return Reply(c.Request, &value, sizeof(value));
}

NTSTATUS PinCTypes(OwnContext& c) {
    const ULONG count = c.Port->Descriptor()->PinCount;
    return Reply(c.Request, &count, sizeof(count));
}

NTSTATUS PinDataFlow(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Widened to a ULONG so that the reply is four bytes whatever the type of the descriptor's
    // field.
    const ULONG value = pd->KsPinDescriptor.DataFlow;
    return Reply(c.Request, &value, sizeof(value));
}

NTSTATUS PinCommunication(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const ULONG value = pd->KsPinDescriptor.Communication;
    return Reply(c.Request, &value, sizeof(value));
}

NTSTATUS PinCategory(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!pd->KsPinDescriptor.Category)
        return STATUS_NOT_FOUND;
    return Reply(c.Request, pd->KsPinDescriptor.Category, sizeof(GUID));
}

NTSTATUS PinName(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    // A pin without a name of its own goes by its category. With neither, ReplyGuidName answers
    // STATUS_NOT_FOUND.
    const GUID* name =
        pd->KsPinDescriptor.Name ? pd->KsPinDescriptor.Name : pd->KsPinDescriptor.Category;
    return ReplyGuidName(c.Request, name);
}

// Sends the pin's ranges one after another behind a KSMULTIPLE_ITEM. The size is summed first so
// that a query or a short buffer is answered before anything is written.
NTSTATUS PinDataRanges(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSPIN_DESCRIPTOR& k = pd->KsPinDescriptor;
    ULONG size = sizeof(KSMULTIPLE_ITEM);
    // Each range is rounded up so that the next one starts on an 8-byte boundary: a FormatSize of
    // 84 takes 88 bytes. This sum must use the same rounding as the copy loop, or the copy would
    // run past the size that was checked.
    for (ULONG i = 0; i < k.DataRangesCount; ++i)
        size += Align8(k.DataRanges[i]->FormatSize);
    NTSTATUS status = CheckReplySize(c.Request, size);
    if (status != STATUS_SUCCESS)
        return status;
    UCHAR* out = static_cast<UCHAR*>(c.Request.Value);
    // The buffer still holds the bytes captured from the caller, so the padding between ranges has
    // to be cleared.
    RtlZeroMemory(out, size);
    auto* header = reinterpret_cast<KSMULTIPLE_ITEM*>(out);
    header->Size = size;
    header->Count = k.DataRangesCount;
    ULONG at = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < k.DataRangesCount; ++i) {
        RtlCopyMemory(out + at, k.DataRanges[i], k.DataRanges[i]->FormatSize);
        at += Align8(k.DataRanges[i]->FormatSize);
    }
    c.Request.Information = size;
    return STATUS_SUCCESS;
}

// GUID_NULL is the wildcard on either side.
bool GuidMatches(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) || IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL);
}

// Picks the GUID that says something: the pin's own, or the client's when the pin has a wildcard.
// If both are wildcards the result stays GUID_NULL.
const GUID& Concrete(const GUID& mine, const GUID& theirs) {
    return IsEqualGUID(mine, GUID_NULL) ? theirs : mine;
}

// PortCls's own intersection, for miniports that leave it to PortCls.
NTSTATUS DefaultIntersection(const KSDATARANGE* client, const KSDATARANGE* mine, KsRequest& r) {
    if (!GuidMatches(client->MajorFormat, mine->MajorFormat) ||
        !GuidMatches(client->SubFormat, mine->SubFormat) ||
        !GuidMatches(client->Specifier, mine->Specifier))
        return STATUS_NO_MATCH;
    // The size test matters because the range is read as a KSDATARANGE_AUDIO further down, whose
    // audio fields lie beyond a plain KSDATARANGE.
    const bool wave = IsEqualGUID(mine->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
                      mine->FormatSize >= sizeof(KSDATARANGE_AUDIO);
    if (!wave) {
        KSDATAFORMAT result = *mine;
        // A range and a format share the same header, but the copied FormatSize still counts the
        // range's extra fields, which are not sent.
        result.FormatSize = sizeof(KSDATAFORMAT);
        result.MajorFormat = Concrete(mine->MajorFormat, client->MajorFormat);
        result.SubFormat = Concrete(mine->SubFormat, client->SubFormat);
        result.Specifier = Concrete(mine->Specifier, client->Specifier);
        return Reply(r, &result, sizeof(result));
    }
    const auto* m = reinterpret_cast<const KSDATARANGE_AUDIO*>(mine);
    // Starts from the pin's maxima. They stand as they are when the client's range carries no
    // audio limits, for example with a wildcard specifier.
    ULONG channels = m->MaximumChannels, bits = m->MaximumBitsPerSample,
          rate = m->MaximumSampleFrequency;
    if (client->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
        IsEqualGUID(client->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        const auto* cl = reinterpret_cast<const KSDATARANGE_AUDIO*>(client);
        // Two intervals miss each other when one's maximum lies below the other's minimum. Once
        // this passes, the smaller of the two maxima lies inside both, so no minimum has to be
        // checked afterwards.
        if (cl->MaximumBitsPerSample < m->MinimumBitsPerSample ||
            m->MaximumBitsPerSample < cl->MinimumBitsPerSample ||
            cl->MaximumSampleFrequency < m->MinimumSampleFrequency ||
            m->MaximumSampleFrequency < cl->MinimumSampleFrequency || cl->MaximumChannels == 0)
            return STATUS_NO_MATCH;
        // Example: a pin with 2 channels, 16 to 24 bits and 44100 to 96000 Hz against a client
        // with 8 channels, 8 to 16 bits and 8000 to 48000 Hz gives 2 channels, 16 bits and 48000
        // Hz.
        channels = channels < cl->MaximumChannels ? channels : cl->MaximumChannels;
        bits = bits < cl->MaximumBitsPerSample ? bits : cl->MaximumBitsPerSample;
        rate = rate < cl->MaximumSampleFrequency ? rate : cl->MaximumSampleFrequency;
    }
    // 64 bytes of KSDATAFORMAT plus 18 of WAVEFORMATEX make 82.
    constexpr ULONG size = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    NTSTATUS status = CheckReplySize(r, size);
    if (status != STATUS_SUCCESS)
        return status;
    UCHAR* out = static_cast<UCHAR*>(r.Value);
    KSDATAFORMAT format{};
    format.FormatSize = size;
    format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.SubFormat = Concrete(mine->SubFormat, client->SubFormat);
    format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
                         ? WAVE_FORMAT_IEEE_FLOAT
                         : WAVE_FORMAT_PCM;
    wfx.nChannels = WORD(channels);
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = WORD(bits);
    // For 2 channels of 16 bits at 48000 Hz this is 2 * 16 / 8 = 4 bytes a frame, and the byte
    // rate below becomes 192000.
    wfx.nBlockAlign = WORD(channels * bits / 8);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    format.SampleSize = wfx.nBlockAlign;
    RtlCopyMemory(out, &format, sizeof(format));
    RtlCopyMemory(out + sizeof(format), &wfx, sizeof(wfx));
    r.Information = size;
    return STATUS_SUCCESS;
}

// The input is a KSP_PIN, a KSMULTIPLE_ITEM and then the client's ranges. Client ranges form the
// outer loop, so the client's order of preference wins over the pin's; the first pair that does
// not answer STATUS_NO_MATCH settles the request.
NTSTATUS PinDataIntersection(OwnContext& c) {
    ULONG pinId;
    const PCPIN_DESCRIPTOR* pd = RequestPin(c, &pinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    KsRequest& r = c.Request;
    const UCHAR* in = static_cast<const UCHAR*>(r.Input);
    ULONG at = sizeof(KSP_PIN);
    // The subtraction cannot wrap, because RunOwn has made sure of at least sizeof(KSP_PIN) bytes.
    if (r.InputLength - at < sizeof(KSMULTIPLE_ITEM))
        return STATUS_INVALID_BUFFER_SIZE;
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*>(in + at);
    // Size counts its own header, so it may be neither smaller than that header nor larger than
    // what is left of the input.
    if (items->Size < sizeof(KSMULTIPLE_ITEM) || items->Size > r.InputLength - at)
        return STATUS_INVALID_PARAMETER;
    const ULONG end = at + items->Size;
    at += sizeof(KSMULTIPLE_ITEM);
    const KSPIN_DESCRIPTOR& k = pd->KsPinDescriptor;
    for (ULONG i = 0; i < items->Count; ++i) {
        // at never exceeds end here, thanks to the break at the bottom of the loop, so end - at
        // does not wrap.
        if (end - at < sizeof(KSDATARANGE))
            return STATUS_INVALID_PARAMETER;
        auto* client = reinterpret_cast<KSDATARANGE*>(const_cast<UCHAR*>(in) + at);
        // The lower bound keeps the walk moving forward and the header readable; the upper one
        // keeps the whole range inside the list.
        if (client->FormatSize < sizeof(KSDATARANGE) || client->FormatSize > end - at)
            return STATUS_INVALID_PARAMETER;
        for (ULONG j = 0; j < k.DataRangesCount; ++j) {
            ULONG resultLength = 0;
            // The miniport is asked first and writes straight into the reply buffer. Only
            // STATUS_NOT_IMPLEMENTED hands the pair to DefaultIntersection.
            NTSTATUS status = c.Port->Miniport()->DataRangeIntersection(
                pinId, client, k.DataRanges[j], r.ValueLength, r.Value, &resultLength);
            if (status == STATUS_NOT_IMPLEMENTED)
                status = DefaultIntersection(client, k.DataRanges[j], r);
            else if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW)
                r.Information = NT_SUCCESS(status) && resultLength > r.ValueLength ? r.ValueLength
                                                                                   : resultLength;
            // Errors end the search too; only a plain mismatch moves on to the next pair.
            if (status != STATUS_NO_MATCH)
                return status;
        }
        at += Align8(client->FormatSize);
        // The last range need not be padded. With ranges starting at 40, one of 84 bytes ends at
        // 124 but moves at to 128, past end, and there is nothing more to read whatever Count
        // says.
        if (at > end)
            break;
    }
    return STATUS_NO_MATCH;
}

// Finds the filter wired to this pin and replies with that filter's symbolic link and its pin id.
// An unconnected pin, or a neighbour without a link, is STATUS_NOT_FOUND.
NTSTATUS PinPhysicalConnection(OwnContext& c) {
    ULONG pinId;
    if (!RequestPin(c, &pinId))
        return STATUS_INVALID_DEVICE_REQUEST;
    DeviceContext* device = ContextOf(c.Port->DeviceObject());
    if (!device)
        return STATUS_NOT_FOUND;
    CPort* other = nullptr;
    ULONG otherPin = 0;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    // A connection is stored once but can be asked about from either end, so both directions are
    // compared and the opposite end is the answer. The first hit wins.
    for (ULONG i = 0; i < device->ConnectionCount && !other; ++i) {
        const PhysicalConnection& pc = device->Connections[i];
        if (pc.From == c.Port && pc.FromPin == pinId) {
            other = pc.To;
            otherPin = pc.ToPin;
        } else if (pc.To == c.Port && pc.ToPin == pinId) {
            other = pc.From;
            otherPin = pc.FromPin;
        }
    }
    KeReleaseSpinLock(&device->Lock, irql);
    const UNICODE_STRING* link = other ? other->FirstLink() : nullptr;
    if (!link)
        return STATUS_NOT_FOUND;
    // Measured from the offset of the name and not from sizeof, which would count the structure's
    // placeholder character and padding. With the name at offset 8, a link of 10 characters gives
    // 8 + 20 + 2 = 30.
    const ULONG size =
        ULONG(offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName)) + link->Length + sizeof(WCHAR);
    NTSTATUS status = CheckReplySize(c.Request, size);
    if (status != STATUS_SUCCESS)
        return status;
    auto* reply = static_cast<KSPIN_PHYSICALCONNECTION*>(c.Request.Value);
    reply->Size = size;
    reply->Pin = otherPin;
    UCHAR* name =
        reinterpret_cast<UCHAR*>(reply) + offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName);
    RtlCopyMemory(name, link->Buffer, link->Length);
    // A UNICODE_STRING's Length leaves out any terminator, so one is written separately into the
    // two bytes reserved for it.
    const WCHAR nul = 0;
    RtlCopyMemory(name + link->Length, &nul, sizeof(nul));
    c.Request.Information = size;
    return STATUS_SUCCESS;
}

// Every pin streams through the standard interface and medium.
NTSTATUS PinIdentifiers(OwnContext& c, const GUID& set, ULONG id) {
    ULONG pinId;
    // The answer is the same for each pin; the lookup only turns down an id that does not exist.
    if (!RequestPin(c, &pinId))
        return STATUS_INVALID_DEVICE_REQUEST;
    KSIDENTIFIER standard{};
    standard.Set = set;
    standard.Id = id;
    return ReplyMultiple<KSIDENTIFIER>(c.Request, 1, [&](ULONG) { return standard; });
}
NTSTATUS PinInterfaces(OwnContext& c) {
    return PinIdentifiers(c, KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING);
}
NTSTATUS PinMediums(OwnContext& c) {
    return PinIdentifiers(c, KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE);
}

// RunOwn searches by id, so the order of entries does not matter. CTYPES asks for no more than a
// KSPROPERTY because it names no pin. For DATAINTERSECTION the minimum covers just the KSP_PIN,
// and its handler checks the list that follows.
const OwnItem kPinItems[] = {
    {KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinCInstances},
    {KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), PinCTypes},
    {KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinDataFlow},
    {KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinDataRanges},
    {KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinDataIntersection},
    {KSPROPERTY_PIN_COMMUNICATION, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinCommunication},
    {KSPROPERTY_PIN_INTERFACES, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinInterfaces},
    {KSPROPERTY_PIN_MEDIUMS, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinMediums},
    {KSPROPERTY_PIN_GLOBALCINSTANCES, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinGlobalCInstances},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN),
     PinNecessaryInstances},
    {KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN),
     PinPhysicalConnection},
    {KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinCategory},
    {KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, sizeof(KSP_PIN), PinName},
};

// --- KSPROPSETID_Topology ---
NTSTATUS TopologyCategories(OwnContext& c) {
    const PCFILTER_DESCRIPTOR* d = c.Port->Descriptor();
    // Without a table the count is forced to 0, so the callback is not run and the reply is an
    // empty list, not an error.
    const ULONG count = d->Categories ? d->CategoryCount : 0;
    return ReplyMultiple<GUID>(c.Request, count, [d](ULONG i) { return d->Categories[i]; });
}

NTSTATUS TopologyNodes(OwnContext& c) {
    const PCFILTER_DESCRIPTOR* d = c.Port->Descriptor();
    // Node 0 stands for the whole table: if it can be reached, the table is there and its entries
    // are large enough, so NodeAt is not null for any index the callback sees.
    const ULONG count = NodeAt(d, 0) ? d->NodeCount : 0;
    return ReplyMultiple<GUID>(c.Request, count, [d](ULONG i) {
        const PCNODE_DESCRIPTOR* n = NodeAt(d, i);
        // An untyped node still takes its slot, because the position in the list is the node id.
        return n->Type ? *n->Type : GUID_NULL;
    });
}

NTSTATUS TopologyConnections(OwnContext& c) {
    const PCFILTER_DESCRIPTOR* d = c.Port->Descriptor();
    const ULONG count = d->Connections ? d->ConnectionCount : 0;
    return ReplyMultiple<KSTOPOLOGY_CONNECTION>(c.Request, count,
                                                [d](ULONG i) { return d->Connections[i]; });
}

NTSTATUS TopologyName(OwnContext& c) {
    const ULONG nodeId = static_cast<const KSP_NODE*>(c.Request.Input)->NodeId;
    const PCNODE_DESCRIPTOR* n = NodeAt(c.Port->Descriptor(), nodeId);
    if (!n)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Falls back to the node's type as PinName falls back to the category; with neither the answer
    // is STATUS_NOT_FOUND.
    return ReplyGuidName(c.Request, n->Name ? n->Name : n->Type);
}

const OwnItem kTopologyItems[] = {
    {KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), TopologyCategories},
    {KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), TopologyNodes},
    {KSPROPERTY_TOPOLOGY_CONNECTIONS, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), TopologyConnections},
    {KSPROPERTY_TOPOLOGY_NAME, KSPROPERTY_TYPE_GET, sizeof(KSP_NODE), TopologyName},
};

// --- Pin objects ---
NTSTATUS ConnectionState(OwnContext& c) {
    KsRequest& r = c.Request;
    if (c.Verb == KSPROPERTY_TYPE_GET) {
        KSSTATE state;
        NTSTATUS status = c.Pin->GetState(&state);
        if (!NT_SUCCESS(status))
            return status;
        // Sent as a ULONG, the same four bytes that the set path reads.
        const ULONG value = state;
        return Reply(r, &value, sizeof(value));
    }
    NTSTATUS status = CheckReplySize(r, sizeof(ULONG));
    if (status != STATUS_SUCCESS)
        return status;
    const ULONG state = *static_cast<const ULONG*>(r.Value);
    // KSSTATE_RUN is the highest state. The value is compared as unsigned before the cast, so a
    // negative number from the caller fails as well.
    if (state > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    r.Information = sizeof(ULONG);
    return c.Pin->SetState(KSSTATE(state));
}

NTSTATUS ConnectionDataFormat(OwnContext& c) {
    KsRequest& r = c.Request;
    if (c.Verb == KSPROPERTY_TYPE_GET) {
        const KSDATAFORMAT* format = c.Pin->Format();
        // The length comes from the format itself, so the extra bytes behind the KSDATAFORMAT
        // header are sent too.
        return Reply(r, format, format->FormatSize);
    }
    // Only the fixed header is required here. The full length goes to SetFormat along with the
    // data, since FormatSize is the caller's own claim.
    if (r.ValueLength < sizeof(KSDATAFORMAT))
        return r.ValueLength == 0 ? CheckReplySize(r, sizeof(KSDATAFORMAT))
                                  : STATUS_BUFFER_TOO_SMALL;
    return c.Pin->SetFormat(static_cast<const KSDATAFORMAT*>(r.Value), r.ValueLength);
}

const OwnItem kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, sizeof(KSPROPERTY),
     ConnectionState},
    {KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
     sizeof(KSPROPERTY), ConnectionDataFormat},
};

NTSTATUS AudioPosition(OwnContext& c) {
    KSAUDIO_POSITION position{};
    NTSTATUS status = c.Pin->GetPosition(&position);
    if (!NT_SUCCESS(status))
        return status;
    return Reply(c.Request, &position, sizeof(position));
}

const OwnItem kAudioItems[] = {
    {KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY), AudioPosition},
};

// Passes the content id and rights on to the pin's stream, provided the stream offers
// IDrmAudioStream. A pin without a stream, or a stream without that interface, is
// STATUS_NOT_IMPLEMENTED.
NTSTATUS DrmContentId(OwnContext& c) {
    KsRequest& r = c.Request;
    NTSTATUS status = CheckReplySize(r, sizeof(KSDRMAUDIOSTREAM_CONTENTID));
    if (status != STATUS_SUCCESS)
        return status;
    PUNKNOWN stream = c.Pin->Stream();
    PDRMAUDIOSTREAM drm = nullptr;
    if (!stream ||
        !NT_SUCCESS(stream->QueryInterface(IID_IDrmAudioStream, reinterpret_cast<void**>(&drm))) ||
        !drm)
        return STATUS_NOT_IMPLEMENTED;
    const auto* value = static_cast<const KSDRMAUDIOSTREAM_CONTENTID*>(r.Value);
    const DRMRIGHTS rights = value->DrmRights;
    status = drm->SetContentId(value->ContentId, &rights);
    // Pays back the reference that QueryInterface took.
    drm->Release();
    // A set returns no data; with 0 here DeviceControl copies nothing back.
    r.Information = 0;
    return status;
}

const OwnItem kDrmItems[] = {
    {KSPROPERTY_DRMAUDIOSTREAM_CONTENTID, KSPROPERTY_TYPE_SET, sizeof(KSPROPERTY), DrmContentId},
};

// Runs the item of an own set: the id must be there, the verb one the item offers (basic
// support answers the access flags), the input long enough.
template <size_t N>
NTSTATUS RunOwn(const OwnItem (&items)[N], OwnContext& c, bool idMustExist, bool* handled) {
    const KSPROPERTY* property = static_cast<const KSPROPERTY*>(c.Request.Input);
    for (const OwnItem& item : items) {
        if (item.Id != property->Id)
            continue;
        *handled = true;
        // Answered ahead of the verb and length checks, so a client can ask with a bare
        // KSPROPERTY. The connection state, which offers get and set, reports 1 | 2 = 3.
        if (c.Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            const ULONG access = item.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
            return Reply(c.Request, &access, sizeof(access));
        }
        // A verb of 0 would fail the mask test anyway; both cases end as STATUS_NOT_FOUND.
        if (!c.Verb || !(item.Flags & c.Verb))
            return STATUS_NOT_FOUND;
        if (c.Request.InputLength < item.MinInput)
            return STATUS_INVALID_BUFFER_SIZE;
        return item.Handler(c);
    }
    *handled = idMustExist;
    return STATUS_NOT_FOUND;
}

// Compares the whole flag word and not single bits, so a get combined with any other flag counts
// as no verb. The input must already be known to hold a KSPROPERTY.
ULONG VerbOf(const KsRequest& r) {
    const ULONG verb = static_cast<const KSPROPERTY*>(r.Input)->Flags;
    return verb == KSPROPERTY_TYPE_GET || verb == KSPROPERTY_TYPE_SET ||
                   verb == KSPROPERTY_TYPE_BASICSUPPORT
               ? verb
               : 0;
}

}  // namespace

// Answers the Pin and Topology sets for filter objects. Both sets are closed: an unknown id in
// them is final. For any other set handled stays false. The input must hold at least a KSPROPERTY,
// because Set and Flags are read straight away.
NTSTATUS OwnFilterProperty(CPort* port, KsRequest& request, bool* handled) {
    *handled = false;
    const GUID& set = static_cast<const KSPROPERTY*>(request.Input)->Set;
    OwnContext c{port, nullptr, request, VerbOf(request)};
    if (IsEqualGUID(set, KSPROPSETID_Pin))
        return RunOwn(kPinItems, c, true, handled);
    if (IsEqualGUID(set, KSPROPSETID_Topology))
        return RunOwn(kTopologyItems, c, true, handled);
    return STATUS_PROPSET_NOT_FOUND;
}

// The counterpart for pin objects, and the place where OwnContext gets a pin.
NTSTATUS OwnPinProperty(CPort* port, CKsPin* pin, KsRequest& request, bool* handled) {
    *handled = false;
    const GUID& set = static_cast<const KSPROPERTY*>(request.Input)->Set;
    OwnContext c{port, pin, request, VerbOf(request)};
    if (IsEqualGUID(set, KSPROPSETID_Connection))
        return RunOwn(kConnectionItems, c, true, handled);
    // The one set that is left open: PortCls owns just the position here, so any other audio id
    // comes back with handled false.
    if (IsEqualGUID(set, KSPROPSETID_Audio))
        return RunOwn(kAudioItems, c, false, handled);
    if (IsEqualGUID(set, KSPROPSETID_DrmAudioStream))
        return RunOwn(kDrmItems, c, true, handled);
    return STATUS_PROPSET_NOT_FOUND;
}

// --- Formats --------------------------------------------------------------------------------

const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG formatLength) {
    if (!format || formatLength < sizeof(KSDATAFORMAT) || format->FormatSize > formatLength)
        return nullptr;
    const UCHAR* base = reinterpret_cast<const UCHAR*>(format);
    // At least 64 + 18 = 82 bytes are needed for the wave header to lie wholly inside the format.
    if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
        format->FormatSize >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX))
        return reinterpret_cast<const WAVEFORMATEX*>(base + sizeof(KSDATAFORMAT));
    // A DirectSound format has two ULONGs of buffer description before the wave header, which puts
    // it at offset 72 and the minimum at 90 bytes.
    if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND) &&
        format->FormatSize >=
            offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) + sizeof(WAVEFORMATEX))
        return reinterpret_cast<const WAVEFORMATEX*>(
            base + offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx));
    return nullptr;
}

// Decides whether a pin's range admits a concrete format: sizes first, then the three GUIDs, then
// the audio limits if the range has any.
bool FormatMatchesRange(const KSDATAFORMAT* format, ULONG formatLength, const KSDATARANGE* range) {
    if (!format || formatLength < sizeof(KSDATAFORMAT) ||
        format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > formatLength)
        return false;
    if (!GuidMatches(format->MajorFormat, range->MajorFormat) ||
        !GuidMatches(format->SubFormat, range->SubFormat) ||
        !GuidMatches(format->Specifier, range->Specifier))
        return false;
    const bool audioRange = range->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
                            (IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
                             IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND));
    // A range without audio limits, such as one with a wildcard specifier, accepts on the GUIDs
    // alone.
    if (!audioRange)
        return true;
    // A format with a wildcard specifier passes the GUID test but has no wave header to measure,
    // so an audio range refuses it.
    const WAVEFORMATEX* wfx = WaveFormatOf(format, formatLength);
    if (!wfx)
        return false;
    const auto* a = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
    // All bounds are inclusive. With limits of 2 channels, 16 to 24 bits and 44100 to 96000 Hz,
    // stereo at 16 bits and 44100 Hz passes, while 8 bits fails.
    return wfx->nChannels >= 1 && wfx->nChannels <= a->MaximumChannels &&
           wfx->wBitsPerSample >= a->MinimumBitsPerSample &&
           wfx->wBitsPerSample <= a->MaximumBitsPerSample &&
           wfx->nSamplesPerSec >= a->MinimumSampleFrequency &&
           wfx->nSamplesPerSec <= a->MaximumSampleFrequency && wfx->nBlockAlign != 0;
}

// Checks a KSPIN_CONNECT and the format behind it before the port builds the pin. It neither lists
// nor counts the new pin; CreatePinObject does both afterwards.
NTSTATUS CreatePin(CPort* port, const void* request, ULONG length, CKsPin** pin) {
    *pin = nullptr;
    if (!request || length < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
        return STATUS_INVALID_BUFFER_SIZE;
    const auto* connect = static_cast<const KSPIN_CONNECT*>(request);
    const PCPIN_DESCRIPTOR* pd = PinAt(port->Descriptor(), connect->PinId);
    if (!pd)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSPIN_COMMUNICATION communication = pd->KsPinDescriptor.Communication;
    // Only pins that take requests from a client can be opened; a pure source is refused.
    if (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH)
        return STATUS_INVALID_DEVICE_REQUEST;
    // A handle here asks for a connection to another pin, which is not offered.
    if (connect->PinToHandle)
        return STATUS_INVALID_PARAMETER;
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(static_cast<const UCHAR*>(request) +
                                                               sizeof(KSPIN_CONNECT));
    // Cannot wrap after the length check above. On 64-bit KSPIN_CONNECT is 72 bytes, so a request
    // of 154 leaves 82, just enough for a KSDATAFORMAT with a WAVEFORMATEX.
    const ULONG formatLength = length - ULONG(sizeof(KSPIN_CONNECT));
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > formatLength)
        return STATUS_INVALID_BUFFER_SIZE;
    bool matched = false;
    // One fitting range is enough; the search stops there.
    for (ULONG i = 0; i < pd->KsPinDescriptor.DataRangesCount && !matched; ++i)
        matched = FormatMatchesRange(format, formatLength, pd->KsPinDescriptor.DataRanges[i]);
    if (!matched)
        return STATUS_NO_MATCH;
    // With a limit of 1, the first open sees a count of 0 and passes, and the next sees 1 and is
    // refused.
    if (port->PinInstances(connect->PinId) >= pd->MaxFilterInstanceCount)
        return STATUS_INSUFFICIENT_RESOURCES;
    return port->NewPin(connect->PinId, format, pin);
}

}  // namespace pcls
