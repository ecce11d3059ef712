// The topology's node properties: the node tables by unit kind, the standard audio handlers
// (switches, levels, the mux source), the device-specific handlers with their private sets, and
// the control-change event. Every handler resolves the node to its unit first, turns the request
// into calls on the unit's interface and releases the interface on every path.
#include <cstring>

#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/topology/TopologyTables.h"
#include "driver/uac/controls/UacDevSpecificInterfaces.h"

namespace topology_node_properties_detail {

// The two support masks go into the property tables, whereas the kAccess constants are the words
// sent back in basic-support replies. Changing one kind does not change the other.
constexpr ULONG kGetSetSupport =
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kSetSupport = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
// 0x203 is 0x200 + 2 + 1, the basic-support, set and get bits, which is the same value as
// kGetSetSupport.
constexpr ULONG kAccessAll = 0x203;
constexpr ULONG kAccessSetSupport = 0x202;
// This is 40 bytes: two words, a 24-byte KSIDENTIFIER and two more words. BasicSupportReply
// switches from bare flags to a description at this size.
constexpr ULONG kDescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);

// Reads word number index without needing an aligned buffer. There is no bounds check, so the
// caller has to test the size first.
ULONG ReadWord(const void* base, ULONG index) {
    ULONG v;
    std::memcpy(&v, static_cast<const UCHAR*>(base) + SIZE_T(index) * 4, sizeof v);
    return v;
}

void WriteWord(void* base, ULONG index, ULONG value) {
    std::memcpy(static_cast<UCHAR*>(base) + SIZE_T(index) * 4, &value, sizeof value);
}

// The first word of the instance (the channel or an index), when there is one.
bool InstanceWord(const PCPROPERTY_REQUEST* r, ULONG index, ULONG* value) {
    // Word 0 needs an instance of 4 bytes and word 1 needs 8. When this returns false the output
    // is left untouched, so callers must not rely on it.
    if (!r->Instance || r->InstanceSize < (index + 1) * 4)
        return false;
    *value = ReadWord(r->Instance, index);
    return true;
}

// A request without a property item or set simply matches nothing, which lets the handlers call
// this without null tests of their own.
bool IsSet(const PCPROPERTY_REQUEST* r, const GUID& set) {
    return r->PropertyItem && r->PropertyItem->Set && IsEqualGUID(*r->PropertyItem->Set, set);
}

// The fallback ULONG(-1) equals none of the ids the handlers accept, so a request without an item
// falls through to their rejection.
ULONG IdOf(const PCPROPERTY_REQUEST* r) {
    return r->PropertyItem ? r->PropertyItem->Id : ULONG(-1);
}

// A basic-support reply: the access flags alone (4 to 39 bytes), the description (40 bytes up to
// the full size) or the description with its member list (Members, MembersSize bytes).
// BareMembers is the members-list count of a description sent without its list.
NTSTATUS BasicSupportReply(PCPROPERTY_REQUEST* r, ULONG access, ULONG type, const void* members,
                           ULONG membersSize, ULONG bareMembers) {
    // The size of the complete reply. For a stepped range over two channels it is 40 + 16 + 2 x 16
    // = 88 bytes.
    const ULONG full = kDescriptionSize + membersSize;
    // The full size is written back even though the call fails, so the caller learns how large a
    // buffer to bring.
    if (r->ValueSize < sizeof(ULONG) || !r->Value) {
        r->ValueSize = full;
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (r->ValueSize < kDescriptionSize) {
        WriteWord(r->Value, 0, access);
        r->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    KSPROPERTY_DESCRIPTION d{};
    d.AccessFlags = access;
    // The full size is stored even when the member list is left out, so a caller with room for
    // just 40 bytes can read here how much to ask for next time.
    d.DescriptionSize = full;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = type;
    d.PropTypeSet.Flags = 0;
    // Members may be null as long as the value is smaller than the full size, since the list is
    // copied only when all of it fits. A partial list is not sent.
    const bool withMembers = membersSize && r->ValueSize >= full;
    d.MembersListCount = withMembers ? 1 : bareMembers;
    d.Reserved = 0;
    std::memcpy(r->Value, &d, sizeof d);
    if (withMembers) {
        std::memcpy(static_cast<UCHAR*>(r->Value) + kDescriptionSize, members, membersSize);
        r->ValueSize = full;
    } else {
        r->ValueSize = kDescriptionSize;
    }
    return STATUS_SUCCESS;
}

// The stepped ranges of a per-channel switch or level: every channel gets the same range.
NTSTATUS ChannelBasicSupport(PCPROPERTY_REQUEST* r, ULONG type, ULONG channels, ULONG step,
                             LONG minimum, LONG maximum) {
    // A channel count that would not fit a reply is no channel count.
    if (channels > 4096)
        return STATUS_INVALID_PARAMETER;
    // The header and each range take 16 bytes, so the 4096-channel limit above keeps this at 65552
    // bytes and the 32-bit arithmetic cannot wrap.
    const ULONG membersSize = ULONG(sizeof(KSPROPERTY_MEMBERSHEADER)) +
                              channels * ULONG(sizeof(KSPROPERTY_STEPPING_LONG));
    const ULONG full = kDescriptionSize + membersSize;
    // When the list would not fit anyway, the reply is made without allocating it. Passing the
    // real membersSize still reports the full size, and the bare count of 1 tells the caller that
    // a list exists.
    if (r->ValueSize < full || !r->Value)
        return BasicSupportReply(r, kAccessAll, type, nullptr, membersSize, 1);
    auto* members =
        static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, membersSize, kTopologyTag));
    if (!members)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The multichannel flag tells the reader that the ranges are per channel, in channel order, so
    // the count has to equal the number of ranges copied below.
    KSPROPERTY_MEMBERSHEADER header{KSPROPERTY_MEMBER_STEPPEDRANGES,
                                    ULONG(sizeof(KSPROPERTY_STEPPING_LONG)), channels,
                                    KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    std::memcpy(members, &header, sizeof header);
    KSPROPERTY_STEPPING_LONG range{};
    range.SteppingDelta = step;
    range.Reserved = 0;
    range.Bounds.SignedMinimum = minimum;
    range.Bounds.SignedMaximum = maximum;
    for (ULONG c = 0; c < channels; ++c)
        std::memcpy(members + sizeof header + SIZE_T(c) * sizeof range, &range, sizeof range);
    // BasicSupportReply copies the list into the caller's buffer, so the temporary block can be
    // freed straight afterwards whatever the status.
    NTSTATUS status = BasicSupportReply(r, kAccessAll, type, members, membersSize, 1);
    ExFreePoolWithTag(members, kTopologyTag);
    return status;
}

// The values form of the device-specific units: one DevSpecificInfo without data.
NTSTATUS DevSpecificBasicSupport(PCPROPERTY_REQUEST* r, ULONG type, const GUID& kind) {
    // A 16-byte members header followed by one 24-byte entry, which makes the whole reply 40 + 40
    // = 80 bytes.
    UCHAR members[16 + 24] = {};
    KSPROPERTY_MEMBERSHEADER header{KSPROPERTY_MEMBER_VALUES, 24, 1, 0};
    std::memcpy(members, &header, sizeof header);
    // The entry holds its own size at byte 16, the kind GUID at bytes 20 to 35 and the length of
    // the extra data, zero, at byte 36.
    WriteWord(members + 16, 0, 24);
    std::memcpy(members + 20, &kind, sizeof kind);
    WriteWord(members + 36, 0, 0);
    return BasicSupportReply(r, kAccessSetSupport, type, members, sizeof members, 0);
}

template <typename Interface>
NTSTATUS QueryUnit(PUACENTITY unit, REFIID iid, Interface** out) {
    *out = nullptr;
    // On success the caller owns one reference and must release it. A success without a pointer
    // becomes STATUS_UNSUCCESSFUL, so a status check is enough before the interface is used.
    NTSTATUS status = unit->QueryInterface(iid, reinterpret_cast<void**>(out));
    if (NT_SUCCESS(status) && !*out)
        status = STATUS_UNSUCCESSFUL;
    return status;
}

// The unit of the request's node, or STATUS_INVALID_PARAMETER.
NTSTATUS NodeOf(PCPROPERTY_REQUEST* r, CKernelLibTopology** self, TopologyNodeEntry* node) {
    *self = CKernelLibTopology::FromTarget(r->MajorTarget);
    // The order matters: self has to be known before its node count is read, and the index is
    // checked before the lookup. A node without an entity is refused here, so handlers can query
    // it directly.
    if (!*self || r->Node >= (*self)->NodeCount() || !(*self)->FindNodeByIndex(r->Node, node) ||
        !node->Entity)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// A ValueList reply: Size, Count, then Count words the reader fills; the caller has checked
// that the value holds it.
ULONG ValueListSize(ULONG count) {
    // Three words give 8 + 12 = 20 bytes. The sum is done in 32 bits, so callers first compare the
    // 64-bit size with the value's size or with the ULONG limit.
    return 8 + 4 * count;
}

// Count words of a block of N words from Offset, checked without overflow.
bool RangeFits(ULONG offset, ULONG count, ULONG blockWords) {
    // Testing count first keeps the subtraction from wrapping. In a 16-word block, offset 12 with
    // count 4 passes and offset 13 fails; offset 0xFFFFFFFF with count 2 also fails, though the
    // plain 32-bit sum would be 1.
    return count <= blockWords && offset <= blockWords - count;
}

// The block-write instance of the private sets: Offset and Count (32-bit words), then Count
// words.
struct BlockWrite {
    ULONG Offset;
    ULONG Count;
    // Borrowed from the request, so it is valid only while the request is. TakeBlockWrite copies
    // the words out before the unit sees them.
    const ULONG* Words;  // inside the instance
};

// The block write of the request's instance: exactly 8 + 4 x Count bytes, the range inside
// the block.
bool BlockWriteOf(const PCPROPERTY_REQUEST* r, ULONG blockWords, BlockWrite* write) {
    // Twelve bytes is the two-word header plus one data word, so a write of zero words is rejected
    // here.
    if (!r->Instance || r->InstanceSize < 12)
        return false;
    write->Offset = ReadWord(r->Instance, 0);
    write->Count = ReadWord(r->Instance, 1);
    // Needs 64 bits: a count of 0x40000001 would wrap to 12 in 32-bit arithmetic and match a
    // 12-byte instance that holds a single word.
    const ULONGLONG expected = 8ull + 4ull * ULONGLONG(write->Count);
    if (ULONGLONG(r->InstanceSize) != expected ||
        !RangeFits(write->Offset, write->Count, blockWords))
        return false;
    write->Words = reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(r->Instance) + 8);
    return true;
}

// The {Offset, Count} of a block read, and that the value holds the ValueList.
bool BlockReadOf(const PCPROPERTY_REQUEST* r, ULONG blockWords, ULONG* offset, ULONG* count) {
    // Unlike a write, a read may ask for zero words. It then needs an 8-byte value and an offset
    // no greater than the block's length.
    if (!InstanceWord(r, 0, offset) || !InstanceWord(r, 1, count))
        return false;
    // The 64-bit size is compared with the value before anything is read, which is the
    // precondition ReplyValueList relies on.
    const ULONGLONG needed = 8ull + 4ull * ULONGLONG(*count);
    return r->Value && ULONGLONG(r->ValueSize) >= needed && RangeFits(*offset, *count, blockWords);
}

// Block reads and writes go through an aligned copy of the words.
ULONG* AllocateWords(ULONG count) {
    // The limit keeps the byte size within 32 bits: 0x3FFFFFFF x 4 is 0xFFFFFFFC. Zero also gives
    // null, so a caller that allows an empty list must treat it before calling. The caller frees
    // the block.
    if (count == 0 || count > 0x3FFFFFFFu)
        return nullptr;
    return static_cast<ULONG*>(
        ExAllocatePoolWithTag(PagedPool, SIZE_T(count) * sizeof(ULONG), kTopologyTag));
}

// A ValueList reply of Count words that read fills (through an aligned copy); the caller has
// checked that the value holds it.
template <class Read>
NTSTATUS ReplyValueList(PCPROPERTY_REQUEST* r, ULONG count, Read read) {
    // An empty list needs neither a block nor a call to the reader; it is answered with the two
    // header words, size 8 and count 0.
    ULONG* copy = count ? AllocateWords(count) : nullptr;
    if (count && !copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = count ? read(copy) : STATUS_SUCCESS;
    // The caller's buffer and size are changed only after the reader succeeds, so a failed read
    // leaves no half-written list behind.
    if (NT_SUCCESS(status)) {
        WriteWord(r->Value, 0, ValueListSize(count));
        WriteWord(r->Value, 1, count);
        if (count)
            std::memcpy(static_cast<UCHAR*>(r->Value) + 8, copy, SIZE_T(count) * 4);
        r->ValueSize = ValueListSize(count);
    }
    if (copy)
        ExFreePoolWithTag(copy, kTopologyTag);
    return status;
}

// The two private block sets' requests, the same for both kinds of unit; each reader or writer
// is the unit's own operation.
template <class Read>
NTSTATUS ReplyBlockRead(PCPROPERTY_REQUEST* r, ULONG blockWords, Read read) {
    ULONG offset = 0, count = 0;
    if (!BlockReadOf(r, blockWords, &offset, &count))
        return STATUS_INVALID_PARAMETER;
    // ReplyValueList knows nothing of offsets, so the lambda binds the checked range and leaves
    // the reader just the destination.
    return ReplyValueList(r, count, [&](ULONG* words) { return read(offset, count, words); });
}

template <class Write>
NTSTATUS TakeBlockWrite(PCPROPERTY_REQUEST* r, ULONG blockWords, Write write) {
    BlockWrite block{};
    if (!BlockWriteOf(r, blockWords, &block))
        return STATUS_INVALID_PARAMETER;
    // Count is at least 1 here because BlockWriteOf refuses shorter instances, so a null result
    // means that the allocation failed or the count was beyond its limit.
    ULONG* copy = AllocateWords(block.Count);
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, block.Words, SIZE_T(block.Count) * 4);
    // The unit may use the copy only during this call, because the block is freed before its
    // status is looked at.
    const NTSTATUS status = write(block.Offset, block.Count, copy);
    ExFreePoolWithTag(copy, kTopologyTag);
    // The data arrived in the instance, so there is no value to return and the size is set to
    // zero.
    if (NT_SUCCESS(status))
        r->ValueSize = 0;
    return status;
}

// The unit's name or identity: 16 bytes.
template <class Read>
NTSTATUS ReplyGuid(PCPROPERTY_REQUEST* r, Read read) {
    if (r->ValueSize < 16 || !r->Value)
        return STATUS_INVALID_PARAMETER;
    // Read into a local first: the caller's buffer gets the 16 bytes only if the unit succeeds,
    // and the unit is handed a properly aligned GUID.
    GUID value{};
    const NTSTATUS status = read(&value);
    if (NT_SUCCESS(status)) {
        std::memcpy(r->Value, &value, sizeof value);
        r->ValueSize = 16;
    }
    return status;
}

// The block's length in words.
NTSTATUS ReplyBlockLength(PCPROPERTY_REQUEST* r, ULONG blockWords) {
    // The length is given in words, not bytes, which is the unit that the offset and count of
    // block reads and writes use.
    if (r->ValueSize < 4 || !r->Value)
        return STATUS_INVALID_PARAMETER;
    WriteWord(r->Value, 0, blockWords);
    r->ValueSize = 4;
    return STATUS_SUCCESS;
}

// The three words of the item the instance's first word names.
template <class Read>
NTSTATUS ReplyItem(PCPROPERTY_REQUEST* r, Read read) {
    ULONG index = 0;
    // Only the presence of the index is checked here. Whether it names an existing item is left to
    // the reader, whose failure status is passed on.
    if (!InstanceWord(r, 0, &index) || r->ValueSize < 12 || !r->Value)
        return STATUS_INVALID_PARAMETER;
    ULONG item[3] = {};
    const NTSTATUS status = read(index, item);
    if (NT_SUCCESS(status)) {
        std::memcpy(r->Value, item, sizeof item);
        r->ValueSize = 12;
    }
    return status;
}

// --- The tables ---------------------------------------------------------------------------
#define HX_TOPO_EVENT                                                  \
    {                                                                  \
        &KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,      \
            PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, \
            CKernelLibTopology::ControlChangeEventHandler              \
    }

// Shared by the tables that report control changes; those without the event pass a null list and a
// count of zero instead.
const PCEVENT_ITEM g_ControlChange[] = {HX_TOPO_EVENT};

// The three switch tables differ in the property id alone. They share SwitchProperty, which
// accepts all three ids for any node whose unit offers IUacSwitch.
const PCPROPERTY_ITEM g_MuteItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, kGetSetSupport,
                                        CKernelLibTopology::SwitchProperty}};
const PCPROPERTY_ITEM g_AgcItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, kGetSetSupport, CKernelLibTopology::SwitchProperty}};
const PCPROPERTY_ITEM g_LoudnessItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS,
                                            kGetSetSupport, CKernelLibTopology::SwitchProperty}};
// The second entry takes the same kind of level value through a private set and is offered for set
// alone. LevelProperty raises the control-change event after such a set.
const PCPROPERTY_ITEM g_VolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSetSupport,
     CKernelLibTopology::LevelProperty},
    {&KSPROPSETID_DeviceFeatures, 3, KSPROPERTY_TYPE_SET, CKernelLibTopology::LevelProperty}};
// One table covers bass, mid and treble, so it offers ids a given node does not have.
// LevelProperty compares the id with the node's kind and refuses the others.
const PCPROPERTY_ITEM g_ToneItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, kGetSetSupport, CKernelLibTopology::LevelProperty},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, kGetSetSupport, CKernelLibTopology::LevelProperty},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, kGetSetSupport,
     CKernelLibTopology::LevelProperty},
    {&KSPROPSETID_DeviceFeatures, 3, KSPROPERTY_TYPE_SET, CKernelLibTopology::LevelProperty}};
// Without the basic-support flag, since MuxSourceProperty answers get and set and rejects other
// verbs.
const PCPROPERTY_ITEM g_MuxItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                                       KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                                       CKernelLibTopology::MuxSourceProperty}};
// Differs from g_DevSpecificItems in leaving out the kind property, so nodes with this table are
// not offered a query for a kind GUID.
const PCPROPERTY_ITEM g_PlainDevSpecificItems[] = {{&KSPROPSETID_Audio,
                                                    KSPROPERTY_AUDIO_DEV_SPECIFIC, kGetSetSupport,
                                                    CKernelLibTopology::DevSpecificProperty}};
const PCPROPERTY_ITEM g_DevSpecificItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kGetSetSupport,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificKind, 1, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty}};
// The standard property is set and basic support alone here. The current value and the list of
// values are read through the private list set, ids 2 and 1.
const PCPROPERTY_ITEM g_ListItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kSetSupport,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificKind, 1, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificList, 1, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificList, 2, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty}};
// Ids 1 to 5 are the identity, the block length, block write, block read and one item. Block write
// is a set, so DevSpecificData expects the set verb for id 3 and get for the others.
const PCPROPERTY_ITEM g_DataBlockItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kSetSupport,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificKind, 1, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificData, 1, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificData, 2, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificData, 3, KSPROPERTY_TYPE_SET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificData, 4, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificData, 5, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty}};
// Here a single id, 4, covers block read and block write and the verb tells them apart, unlike the
// data set above, which has an id for each.
const PCPROPERTY_ITEM g_SwitchDataItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kGetSetSupport,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificKind, 1, KSPROPERTY_TYPE_GET, CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificSwitchData, 1, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificSwitchData, 2, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificSwitchData, 3, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DevSpecificProperty},
    {&KSPROPSETID_DevSpecificSwitchData, 4, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
     CKernelLibTopology::DevSpecificProperty}};

// Items must be the array itself, because the entry count comes from sizeof; a pointer would give
// a wrong count. The zeros and the null pointer are the empty method section.
#define HX_TOPO_TABLE(items, events, eventCount)                                         \
    {                                                                                    \
        sizeof(PCPROPERTY_ITEM), sizeof(items) / sizeof(items[0]), items, 0, 0, nullptr, \
            sizeof(PCEVENT_ITEM), eventCount, events, 0                                  \
    }

const PCAUTOMATION_TABLE g_MuteTable = HX_TOPO_TABLE(g_MuteItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_AgcTable = HX_TOPO_TABLE(g_AgcItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_LoudnessTable = HX_TOPO_TABLE(g_LoudnessItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_VolumeTable = HX_TOPO_TABLE(g_VolumeItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_ToneTable = HX_TOPO_TABLE(g_ToneItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_MuxTable = HX_TOPO_TABLE(g_MuxItems, nullptr, 0);
const PCAUTOMATION_TABLE g_PlainDevSpecificTable =
    HX_TOPO_TABLE(g_PlainDevSpecificItems, nullptr, 0);
const PCAUTOMATION_TABLE g_DevSpecificTable = HX_TOPO_TABLE(g_DevSpecificItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_ListTable = HX_TOPO_TABLE(g_ListItems, g_ControlChange, 1);
const PCAUTOMATION_TABLE g_DataBlockTable = HX_TOPO_TABLE(g_DataBlockItems, nullptr, 0);
const PCAUTOMATION_TABLE g_SwitchDataTable = HX_TOPO_TABLE(g_SwitchDataItems, g_ControlChange, 1);

#undef HX_TOPO_TABLE
#undef HX_TOPO_EVENT

}  // namespace topology_node_properties_detail

// The tables have static storage, so the pointer stays valid and the caller must not free it.
const PCAUTOMATION_TABLE* GetTopologyNodeTable(TopologyNodeTable Table) {
    namespace d = topology_node_properties_detail;
    switch (Table) {
        case TopologyNodeTable::Mute:
            return &d::g_MuteTable;
        case TopologyNodeTable::Agc:
            return &d::g_AgcTable;
        case TopologyNodeTable::Loudness:
            return &d::g_LoudnessTable;
        case TopologyNodeTable::Volume:
            return &d::g_VolumeTable;
        case TopologyNodeTable::Tone:
            return &d::g_ToneTable;
        case TopologyNodeTable::Mux:
            return &d::g_MuxTable;
        case TopologyNodeTable::PlainDevSpecific:
            return &d::g_PlainDevSpecificTable;
        case TopologyNodeTable::DevSpecific:
            return &d::g_DevSpecificTable;
        case TopologyNodeTable::List:
            return &d::g_ListTable;
        case TopologyNodeTable::DataBlock:
            return &d::g_DataBlockTable;
        case TopologyNodeTable::SwitchDataBlock:
            return &d::g_SwitchDataTable;
        // None and a value outside the enumeration both end in a null pointer. With no default
        // label, a compiler can warn when a new enumerator lacks its case.
        case TopologyNodeTable::None:
            break;
    }
    return nullptr;
}

NTSTATUS CKernelLibTopology::ControlChangeEventHandler(PPCEVENT_REQUEST Request) {
    if (!Request)
        return STATUS_INVALID_PARAMETER;
    CKernelLibTopology* self = FromTarget(Request->MajorTarget);
    // The node index is checked here by range alone; NodeOf is not used because the handler needs
    // no unit interface.
    if (!self || Request->Node >= self->NodeCount())
        return STATUS_INVALID_PARAMETER;
    switch (Request->Verb) {
        case PCEVENT_VERB_ADD:
            // The entry can be added only while the port's event interface is held. LevelProperty
            // raises its events through the same m_pPortEvents.
            if (!Request->EventEntry || !self->m_pPortEvents)
                return STATUS_UNSUCCESSFUL;
            self->m_pPortEvents->AddEventToEventList(Request->EventEntry);
            return STATUS_SUCCESS;
        // Neither verb needs any work in this handler, so both are simply acknowledged.
        case PCEVENT_VERB_REMOVE:
        case PCEVENT_VERB_SUPPORT:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CKernelLibTopology::SwitchProperty(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_node_properties_detail;
    CKernelLibTopology* self = nullptr;
    TopologyNodeEntry node{};
    if (!Request || !NT_SUCCESS(d::NodeOf(Request, &self, &node)))
        return STATUS_INVALID_PARAMETER;
    // These arguments are checked before the unit is queried, so the early return has no reference
    // to give back.
    const ULONG id = d::IdOf(Request);
    if (!d::IsSet(Request, KSPROPSETID_Audio) ||
        (id != KSPROPERTY_AUDIO_MUTE && id != KSPROPERTY_AUDIO_AGC &&
         id != KSPROPERTY_AUDIO_LOUDNESS))
        return STATUS_INVALID_PARAMETER;
    PUACSWITCH unit = nullptr;
    NTSTATUS status = d::QueryUnit(node.Entity, IID_IUacSwitch, &unit);
    if (!NT_SUCCESS(status))
        return status;
    ULONG channel = 0;
    switch (Request->Verb) {
        case KSPROPERTY_TYPE_GET: {
            // The first instance word is the channel, and the value must hold one 32-bit word.
            // From here on errors leave through break, so that the release at the end still runs.
            if (!d::InstanceWord(Request, 0, &channel) || Request->ValueSize < 4 ||
                !Request->Value) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            // The unit delivers one byte while the property is a 32-bit word. The word is cleared
            // in advance, so a failing Get leaves zero in the buffer.
            d::WriteWord(Request->Value, 0, 0);
            UCHAR value = 0;
            status = unit->Get(channel, &value);
            if (NT_SUCCESS(status)) {
                d::WriteWord(Request->Value, 0, value);
                Request->ValueSize = 4;
            }
            break;
        }
        case KSPROPERTY_TYPE_SET:
            if (!d::InstanceWord(Request, 0, &channel) || Request->ValueSize < 4 ||
                !Request->Value) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            // Any nonzero word counts as on: 5 is passed to the unit as 1.
            status = unit->Set(channel, d::ReadWord(Request->Value, 0) != 0 ? 1 : 0);
            if (NT_SUCCESS(status))
                Request->ValueSize = 4;
            break;
        case KSPROPERTY_TYPE_BASICSUPPORT: {
            ULONG channels = 0;
            // A switch is described as a range from 0 to 1 in steps of 1, repeated for as many
            // channels as the unit reports.
            status = unit->GetChannelCount(&channels);
            if (NT_SUCCESS(status))
                status = d::ChannelBasicSupport(Request, kTopologyVtBool, channels, 1, 0, 1);
            break;
        }
        default:
            status = STATUS_INVALID_PARAMETER;
            break;
    }
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::LevelProperty(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_node_properties_detail;
    CKernelLibTopology* self = nullptr;
    TopologyNodeEntry node{};
    if (!Request || !NT_SUCCESS(d::NodeOf(Request, &self, &node)))
        return STATUS_INVALID_PARAMETER;
    const ULONG id = d::IdOf(Request);
    // This private id skips the check of id against node kind below, so whether the node has a
    // level is decided by the interface query alone.
    const bool announced = d::IsSet(Request, KSPROPSETID_DeviceFeatures) && id == 3;
    if (!announced) {
        if (!d::IsSet(Request, KSPROPSETID_Audio))
            return STATUS_INVALID_PARAMETER;
        const LONG kind = node.Kind;
        // The id has to fit the node: volume goes with kinds 3 and 16, bass with 9, mid with 10
        // and treble with 11. A treble request for a kind 9 node is refused though the tone table
        // lists it.
        const bool pair = (id == KSPROPERTY_AUDIO_VOLUMELEVEL && (kind == 3 || kind == 16)) ||
                          (id == KSPROPERTY_AUDIO_BASS && kind == 9) ||
                          (id == KSPROPERTY_AUDIO_MID && kind == 10) ||
                          (id == KSPROPERTY_AUDIO_TREBLE && kind == 11);
        if (!pair)
            return STATUS_INVALID_PARAMETER;
    }
    PUACLEVEL unit = nullptr;
    NTSTATUS status = d::QueryUnit(node.Entity, IID_IUacLevel, &unit);
    if (!NT_SUCCESS(status))
        return status;
    ULONG channel = 0;
    switch (Request->Verb) {
        case KSPROPERTY_TYPE_GET: {
            if (!d::InstanceWord(Request, 0, &channel) || Request->ValueSize < 4 ||
                !Request->Value) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            LONG level = 0;
            status = unit->Get(channel, &level);
            if (NT_SUCCESS(status)) {
                // Levels are signed. The cast keeps the bit pattern, so -256 travels as
                // 0xFFFFFF00, and the set path turns it back into a LONG.
                d::WriteWord(Request->Value, 0, ULONG(level));
                Request->ValueSize = 4;
            }
            break;
        }
        case KSPROPERTY_TYPE_SET:
            if (!d::InstanceWord(Request, 0, &channel) || Request->ValueSize < 4 ||
                !Request->Value) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            status = unit->Set(channel, LONG(d::ReadWord(Request->Value, 0)));
            if (NT_SUCCESS(status)) {
                Request->ValueSize = 4;
                // The event follows a successful set, so listeners that read the level back do not
                // run ahead of it. Without an event interface the set still succeeds, just
                // silently.
                if (announced && self->m_pPortEvents) {
                    // A local copy, because GenerateEventList takes a pointer to a non-const GUID.
                    // The arguments after it restrict the event to this node: no pin event, pin id
                    // -1, and a node event with the request's node.
                    GUID set = KSEVENTSETID_AudioControlChange;
                    self->m_pPortEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE,
                                                           ULONG(-1), TRUE, Request->Node);
                }
            }
            break;
        case KSPROPERTY_TYPE_BASICSUPPORT: {
            ULONG channels = 0;
            // Mind the order: GetRange fills maximum, minimum, step, while ChannelBasicSupport
            // takes step, minimum, maximum. All are 32-bit integers, so a mix-up would still
            // compile.
            LONG maximum = 0, minimum = 0, step = 0;
            status = unit->GetChannelCount(&channels);
            if (NT_SUCCESS(status))
                status = unit->GetRange(&maximum, &minimum, &step);
            if (NT_SUCCESS(status))
                status = d::ChannelBasicSupport(Request, kTopologyVtI4, channels, ULONG(step),
                                                minimum, maximum);
            break;
        }
        default:
            status = STATUS_INVALID_PARAMETER;
            break;
    }
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::MuxSourceProperty(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_node_properties_detail;
    CKernelLibTopology* self = nullptr;
    TopologyNodeEntry node{};
    if (!Request || !NT_SUCCESS(d::NodeOf(Request, &self, &node)))
        return STATUS_INVALID_PARAMETER;
    if (!d::IsSet(Request, KSPROPSETID_Audio) || d::IdOf(Request) != KSPROPERTY_AUDIO_MUX_SOURCE)
        return STATUS_INVALID_PARAMETER;
    // Verb and buffer are settled before the unit is queried, which lets the code below treat
    // anything that is not a get as a set.
    if (Request->Verb != KSPROPERTY_TYPE_GET && Request->Verb != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    if (Request->ValueSize < 4 || !Request->Value)
        return STATUS_INVALID_PARAMETER;
    PUACSELECTOR unit = nullptr;
    NTSTATUS status = d::QueryUnit(node.Entity, IID_IUacSelector, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (Request->Verb == KSPROPERTY_TYPE_GET) {
        ULONG source = 0;
        // The selector has one value for the whole node, so no channel is read from the instance.
        // The number passes through unchanged, and judging its range is left to the unit.
        status = unit->GetValue(&source);
        if (NT_SUCCESS(status))
            d::WriteWord(Request->Value, 0, source);
    } else {
        status = unit->SetValue(d::ReadWord(Request->Value, 0));
    }
    if (NT_SUCCESS(status))
        Request->ValueSize = 4;
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificProperty(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_node_properties_detail;
    CKernelLibTopology* self = nullptr;
    TopologyNodeEntry node{};
    if (!Request || !NT_SUCCESS(d::NodeOf(Request, &self, &node)))
        return STATUS_INVALID_PARAMETER;
    // The kind query is answered from the node table before the dispatch by kind, so the unit
    // itself is not called.
    if (d::IsSet(Request, KSPROPSETID_DevSpecificKind)) {
        if (d::IdOf(Request) != 1 || Request->Verb != KSPROPERTY_TYPE_GET)
            return STATUS_INVALID_PARAMETER;
        return self->DevSpecificKindGuid(Request, node.Kind);
    }
    const bool audio =
        d::IsSet(Request, KSPROPSETID_Audio) && d::IdOf(Request) == KSPROPERTY_AUDIO_DEV_SPECIFIC;
    // Kinds with just the standard property are refused here for any other set. Kinds 13, 20 and
    // 23 also have private sets, so their handlers check set, id and verb themselves.
    switch (node.Kind) {
        case 8:
            return audio ? self->DevSpecificLevel(Request, node.Entity) : STATUS_INVALID_PARAMETER;
        // Both kinds use the same switch handler, but DevSpecificKindGuid gives them different
        // GUIDs.
        case 18:
        case 22:
            return audio ? self->DevSpecificSwitch(Request, node.Entity) : STATUS_INVALID_PARAMETER;
        case 15:
            return audio ? self->DevSpecificFlagA(Request, node.Entity) : STATUS_INVALID_PARAMETER;
        case 19:
            return audio ? self->DevSpecificFlagB(Request, node.Entity) : STATUS_INVALID_PARAMETER;
        case 17:
            return audio ? self->DevSpecificValue(Request, node.Entity) : STATUS_INVALID_PARAMETER;
        case 13:
            return self->DevSpecificList(Request, node.Entity);
        case 20:
            return self->DevSpecificData(Request, node.Entity);
        case 23:
            return self->DevSpecificSwitchData(Request, node.Entity);
        // A kind without a handler of its own still accepts the standard property, through a reply
        // that involves no unit.
        default:
            return audio ? self->DevSpecificDefault(Request) : STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CKernelLibTopology::DevSpecificKindGuid(PPCPROPERTY_REQUEST Request, LONG Kind) {
    const GUID* kind = nullptr;
    switch (Kind) {
        case 8:
            kind = &GUID_HX_DEVSPECIFIC_LEVEL;
            break;
        case 13:
            kind = &GUID_HX_DEVSPECIFIC_LIST;
            break;
        case 15:
            kind = &GUID_HX_DEVSPECIFIC_FLAGA;
            break;
        case 17:
            kind = &GUID_HX_DEVSPECIFIC_VALUE;
            break;
        // Kinds 18 and 19 report the same GUID although they are served through different
        // interfaces, so a client cannot tell them apart by this property.
        case 18:
        case 19:
            kind = &GUID_HX_DEVSPECIFIC_SWITCH;
            break;
        case 20:
            kind = &KSPROPSETID_DevSpecificData;
            break;
        case 22:
            kind = &GUID_HX_DEVSPECIFIC_CHANNEL_SWITCH;
            break;
        case 23:
            kind = &KSPROPSETID_DevSpecificSwitchData;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // The kind is resolved before the buffer is checked, so an unknown kind and a short buffer
    // both end in STATUS_INVALID_PARAMETER with nothing written.
    if (Request->ValueSize < sizeof(GUID) || !Request->Value)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(Request->Value, kind, sizeof(GUID));
    Request->ValueSize = sizeof(GUID);
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibTopology::DevSpecificLevel(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    // Basic support is exempt because BasicSupportReply has its own rule for short buffers, which
    // reports the size needed instead of a plain refusal.
    if (Request->Verb != KSPROPERTY_TYPE_BASICSUPPORT &&
        (Request->ValueSize < 4 || !Request->Value))
        return STATUS_INVALID_PARAMETER;
    PUACLEVEL level = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacLevel, &level);
    if (!NT_SUCCESS(status))
        return status;
    ULONG channel = 0;
    switch (Request->Verb) {
        case KSPROPERTY_TYPE_GET: {
            LONG value = 0;
            // Get and set need the channel from the instance; basic support does not, since its
            // single range is not tied to a channel.
            if (!d::InstanceWord(Request, 0, &channel)) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            status = level->Get(channel, &value);
            if (NT_SUCCESS(status)) {
                d::WriteWord(Request->Value, 0, ULONG(value));
                Request->ValueSize = 4;
            }
            break;
        }
        case KSPROPERTY_TYPE_SET:
            if (!d::InstanceWord(Request, 0, &channel)) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            status = level->Set(channel, LONG(d::ReadWord(Request->Value, 0)));
            if (NT_SUCCESS(status))
                Request->ValueSize = 4;
            break;
        case KSPROPERTY_TYPE_BASICSUPPORT: {
            LONG maximum = 0, minimum = 0, step = 0;
            status = level->GetRange(&maximum, &minimum, &step);
            if (!NT_SUCCESS(status))
                break;
            // The 36-byte entry is a size word, a 16-byte GUID, a data length word and 12 bytes of
            // data. With header and description the full reply is 40 + 16 + 36 = 92 bytes.
            UCHAR members[16 + 36] = {};
            KSPROPERTY_MEMBERSHEADER header{KSPROPERTY_MEMBER_VALUES, 36, 1, 0};
            std::memcpy(members, &header, sizeof header);
            d::WriteWord(members + 16, 0, 36);
            std::memcpy(members + 20, &GUID_HX_DEVSPECIFIC_LEVEL, sizeof(GUID));
            // Twelve bytes of data follow, in the order maximum, minimum, step. The stepped ranges
            // of ChannelBasicSupport put them the other way round, step first and maximum last.
            d::WriteWord(members + 36, 0, 12);
            d::WriteWord(members + 40, 0, ULONG(maximum));
            d::WriteWord(members + 44, 0, ULONG(minimum));
            d::WriteWord(members + 48, 0, ULONG(step));
            status = d::BasicSupportReply(Request, d::kAccessAll, kTopologyVtI4, members,
                                          sizeof members, 0);
            break;
        }
        default:
            status = STATUS_INVALID_PARAMETER;
            break;
    }
    level->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificSwitch(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    if (Request->Verb != KSPROPERTY_TYPE_BASICSUPPORT &&
        (Request->ValueSize < 4 || !Request->Value))
        return STATUS_INVALID_PARAMETER;
    // Answered without querying the unit. With no members, the full size and the bare description
    // are both 40 bytes.
    if (Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT)
        return d::BasicSupportReply(Request, d::kAccessAll, kTopologyVtBool, nullptr, 0, 0);
    if (Request->Verb != KSPROPERTY_TYPE_GET && Request->Verb != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    PUACSWITCH unit = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacSwitch, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (Request->Verb == KSPROPERTY_TYPE_GET) {
        d::WriteWord(Request->Value, 0, 0);
        UCHAR value = 0;
        // The node has one value, so channel 0 is fixed and no instance data is needed.
        status = unit->Get(0, &value);
        if (NT_SUCCESS(status))
            d::WriteWord(Request->Value, 0, value);
    } else {
        status = unit->Set(0, d::ReadWord(Request->Value, 0) != 0 ? 1 : 0);
    }
    // Shared by both directions: a get returns one word, a set reports one word taken. After a
    // failure the size stays as the caller gave it.
    if (NT_SUCCESS(status))
        Request->ValueSize = 4;
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificFlagA(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    return DevSpecificFlag(Request, Unit, kEntityKindDevSpecificFlagA);
}

NTSTATUS CKernelLibTopology::DevSpecificFlagB(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    return DevSpecificFlag(Request, Unit, kEntityKindDevSpecificFlagB);
}

NTSTATUS CKernelLibTopology::DevSpecificFlag(PPCPROPERTY_REQUEST Request, PUACENTITY Unit,
                                             LONG Kind) {
    namespace d = topology_node_properties_detail;
    // The two flag kinds differ in interface and in reported GUID while the request handling is
    // the same, so the kind passed by the thin wrappers picks both.
    const bool flagA = Kind == kEntityKindDevSpecificFlagA;
    if (Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT)
        return d::DevSpecificBasicSupport(
            Request, kTopologyVtBool,
            flagA ? GUID_HX_DEVSPECIFIC_FLAGA : GUID_HX_DEVSPECIFIC_SWITCH);
    if (Request->Verb != KSPROPERTY_TYPE_GET && Request->Verb != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    if (Request->ValueSize < 4 || !Request->Value)
        return STATUS_INVALID_PARAMETER;
    const bool get = Request->Verb == KSPROPERTY_TYPE_GET;
    // One variable serves both directions: for a set it carries the caller's word, for a get it
    // starts at zero and receives the unit's.
    ULONG value = get ? 0 : d::ReadWord(Request->Value, 0);
    NTSTATUS status;
    if (flagA) {
        IUacDevSpecificFlagA* unit = nullptr;
        status = d::QueryUnit(Unit, IID_IUacDevSpecificFlagA, &unit);
        if (!NT_SUCCESS(status))
            return status;
        status = get ? unit->Get(&value) : unit->Set(value);
        // Released before the status is examined, so the common end below has no interface left to
        // care for.
        unit->Release();
    } else {
        IUacDevSpecificFlagB* unit = nullptr;
        status = d::QueryUnit(Unit, IID_IUacDevSpecificFlagB, &unit);
        if (!NT_SUCCESS(status))
            return status;
        status = get ? unit->Get(&value) : unit->Set(value);
        unit->Release();
    }
    if (NT_SUCCESS(status)) {
        if (get)
            d::WriteWord(Request->Value, 0, value);
        Request->ValueSize = 4;
    }
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificValue(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    // Basic support is let through with any buffer, because the shared reply function handles
    // short ones.
    if (Request->Verb != KSPROPERTY_TYPE_BASICSUPPORT &&
        (Request->ValueSize < 4 || !Request->Value))
        return STATUS_INVALID_PARAMETER;
    if (Request->Verb != KSPROPERTY_TYPE_GET && Request->Verb != KSPROPERTY_TYPE_SET &&
        Request->Verb != KSPROPERTY_TYPE_BASICSUPPORT)
        return STATUS_INVALID_PARAMETER;
    IUacDevSpecificValue* unit = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacDevSpecificValue, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (Request->Verb == KSPROPERTY_TYPE_GET) {
        ULONG value = 0;
        status = unit->Get(&value);
        if (NT_SUCCESS(status)) {
            d::WriteWord(Request->Value, 0, value);
            Request->ValueSize = 4;
        }
    } else if (Request->Verb == KSPROPERTY_TYPE_SET) {
        status = unit->Set(d::ReadWord(Request->Value, 0));
        if (NT_SUCCESS(status))
            Request->ValueSize = 4;
    } else {
        // An unsigned range, unlike the signed levels. GetRange returns the maximum first, but the
        // member range written below starts with the minimum.
        ULONG maximum = 0, minimum = 0;
        status = unit->GetRange(&maximum, &minimum);
        if (NT_SUCCESS(status)) {
            UCHAR members[16 + 8] = {};
            KSPROPERTY_MEMBERSHEADER header{KSPROPERTY_MEMBER_RANGES, 8, 1, 0};
            std::memcpy(members, &header, sizeof header);
            d::WriteWord(members + 16, 0, minimum);
            d::WriteWord(members + 20, 0, maximum);
            // The reply in full is 40 + 16 + 8 = 64 bytes. A caller offering 40 to 63 bytes gets
            // the description with a members count of zero.
            status = d::BasicSupportReply(Request, d::kAccessAll, kTopologyVtUi4, members,
                                          sizeof members, 0);
        }
    }
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificDefault(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_node_properties_detail;
    switch (Request->Verb) {
        case KSPROPERTY_TYPE_GET:
            return STATUS_UNSUCCESSFUL;
        case KSPROPERTY_TYPE_SET:
            // The word is accepted but not stored or forwarded, which is why a later get fails
            // instead of returning it.
            if (Request->ValueSize < 4 || !Request->Value)
                return STATUS_INVALID_PARAMETER;
            Request->ValueSize = 4;
            return STATUS_SUCCESS;
        case KSPROPERTY_TYPE_BASICSUPPORT: {
            UCHAR members[16 + 8] = {};
            KSPROPERTY_MEMBERSHEADER header{KSPROPERTY_MEMBER_RANGES, 8, 1, 0};
            std::memcpy(members, &header, sizeof header);
            // The range spans every 32-bit value, from 0 to 0xFFFFFFFF, since there is no unit to
            // ask for limits.
            d::WriteWord(members + 16, 0, 0);
            d::WriteWord(members + 20, 0, 0xFFFFFFFFu);
            return d::BasicSupportReply(Request, d::kAccessSetSupport, kTopologyVtUi4, members,
                                        sizeof members, 0);
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CKernelLibTopology::DevSpecificList(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    const bool audio =
        d::IsSet(Request, KSPROPSETID_Audio) && d::IdOf(Request) == KSPROPERTY_AUDIO_DEV_SPECIFIC;
    const bool list = d::IsSet(Request, KSPROPSETID_DevSpecificList);
    if (!audio && !list)
        return STATUS_INVALID_PARAMETER;
    if (audio && Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT)
        return d::DevSpecificBasicSupport(Request, kTopologyVtI4, GUID_HX_DEVSPECIFIC_LIST);
    if (audio && Request->Verb != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    // The private set is read-only: id 1 lists the values that can be chosen and id 2 gives the
    // current one. Choosing goes through the standard property.
    if (list &&
        (Request->Verb != KSPROPERTY_TYPE_GET || (d::IdOf(Request) != 1 && d::IdOf(Request) != 2)))
        return STATUS_INVALID_PARAMETER;
    if (audio && (Request->ValueSize < 4 || !Request->Value))
        return STATUS_INVALID_PARAMETER;
    IUacTerminalSelector* unit = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacTerminalSelector, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (audio) {
        status = unit->SetValue(d::ReadWord(Request->Value, 0));
        if (NT_SUCCESS(status))
            Request->ValueSize = 4;
    } else if (d::IdOf(Request) == 2) {
        // Unlike the standard property, the private reads support a size query: length zero
        // returns the needed size with STATUS_BUFFER_OVERFLOW.
        if (Request->ValueSize == 0) {
            Request->ValueSize = 4;
            status = STATUS_BUFFER_OVERFLOW;
        } else if (Request->ValueSize < 4 || !Request->Value) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            ULONG value = 0;
            status = unit->GetValue(&value);
            if (NT_SUCCESS(status)) {
                d::WriteWord(Request->Value, 0, value);
                Request->ValueSize = 4;
            }
        }
    } else {
        ULONG count = 0;
        status = unit->GetCount(&count);
        // Worked out in 64 bits because the count comes from the unit: 3 values need 20 bytes,
        // while 0x3FFFFFFE values need 0x100000000, which no longer fits ValueSize and is refused.
        const ULONGLONG needed = 8ull + 4ull * ULONGLONG(count);
        if (NT_SUCCESS(status) && needed > 0xFFFFFFFFull)
            status = STATUS_INVALID_PARAMETER;
        if (!NT_SUCCESS(status)) {
        } else if (Request->ValueSize == 0) {
            Request->ValueSize = ULONG(needed);
            status = STATUS_BUFFER_OVERFLOW;
        } else if (Request->ValueSize < needed || !Request->Value) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            // The size test above meets the precondition of ReplyValueList. A count of zero gives
            // an 8-byte list and does not call GetValues.
            status = d::ReplyValueList(Request, count,
                                       [&](ULONG* values) { return unit->GetValues(values); });
        }
    }
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificData(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    const ULONG id = d::IdOf(Request);
    if (d::IsSet(Request, KSPROPSETID_Audio) && id == KSPROPERTY_AUDIO_DEV_SPECIFIC) {
        switch (Request->Verb) {
            case KSPROPERTY_TYPE_BASICSUPPORT:
                return d::DevSpecificBasicSupport(Request, kTopologyVtI4,
                                                  KSPROPSETID_DevSpecificData);
            case KSPROPERTY_TYPE_SET:
                if (Request->ValueSize < 4 || !Request->Value)
                    return STATUS_INVALID_PARAMETER;
                // The set is acknowledged without touching the unit; the block itself is written
                // through id 3 of the private set.
                Request->ValueSize = 4;
                return STATUS_SUCCESS;
            default:
                return STATUS_INVALID_PARAMETER;
        }
    }
    if (!d::IsSet(Request, KSPROPSETID_DevSpecificData) || id < 1 || id > 5)
        return STATUS_INVALID_PARAMETER;
    // Id 3 is the only write. The casts give both branches of the conditional the type of the verb
    // they are compared with.
    if (Request->Verb != (id == 3 ? ULONG(KSPROPERTY_TYPE_SET) : ULONG(KSPROPERTY_TYPE_GET)))
        return STATUS_INVALID_PARAMETER;
    PUACDEVSPECIFICDATA unit = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacDevSpecificData, &unit);
    if (!NT_SUCCESS(status))
        return status;
    ULONG blockWords = 0;
    // Fetched once for all ids, since it is the limit for block reads and writes and the answer to
    // id 2. If it fails, the identity and item requests fail with it.
    status = unit->GetBlockLength(&blockWords);
    if (!NT_SUCCESS(status)) {
    } else if (id == 1) {
        status = d::ReplyGuid(Request, [&](GUID* identity) { return unit->GetIdentity(identity); });
    } else if (id == 2) {
        status = d::ReplyBlockLength(Request, blockWords);
    } else if (id == 3) {
        // The helper checks the range against the block and supplies the aligned copy, so the
        // lambda just forwards to the unit.
        status =
            d::TakeBlockWrite(Request, blockWords, [&](ULONG offset, ULONG count, ULONG* words) {
                return unit->WriteBlock(offset, count, words);
            });
    } else if (id == 4) {
        status =
            d::ReplyBlockRead(Request, blockWords, [&](ULONG offset, ULONG count, ULONG* words) {
                return unit->ReadBlock(offset, count, words);
            });
    } else {
        status = d::ReplyItem(Request,
                              [&](ULONG index, ULONG* item) { return unit->GetItem(index, item); });
    }
    unit->Release();
    return status;
}

NTSTATUS CKernelLibTopology::DevSpecificSwitchData(PPCPROPERTY_REQUEST Request, PUACENTITY Unit) {
    namespace d = topology_node_properties_detail;
    const ULONG id = d::IdOf(Request);
    const bool audio = d::IsSet(Request, KSPROPSETID_Audio) && id == KSPROPERTY_AUDIO_DEV_SPECIFIC;
    if (audio && Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT)
        return d::DevSpecificBasicSupport(Request, kTopologyVtBool,
                                          KSPROPSETID_DevSpecificSwitchData);
    // A request must be the standard property or one of ids 1 to 4 of the private set; past this
    // point, not audio means the private set.
    if (!audio && (!d::IsSet(Request, KSPROPSETID_DevSpecificSwitchData) || id < 1 || id > 4))
        return STATUS_INVALID_PARAMETER;
    const bool get = Request->Verb == KSPROPERTY_TYPE_GET;
    const bool set = Request->Verb == KSPROPERTY_TYPE_SET;
    // Get is open to all of them, while set is limited to the standard property and the block, id
    // 4. Other verbs stop here, before the unit is queried.
    if (!get && !(set && (audio || id == 4)))
        return STATUS_INVALID_PARAMETER;
    if (audio && (Request->ValueSize < 4 || !Request->Value))
        return STATUS_INVALID_PARAMETER;
    PUACVENDORCONTROL unit = nullptr;
    NTSTATUS status = d::QueryUnit(Unit, IID_IUacVendorControl, &unit);
    if (!NT_SUCCESS(status))
        return status;
    if (audio) {
        if (get) {
            // The unit writes one byte; the reply is that byte widened, never what the buffer
            // held before.
            UCHAR value = 0;
            status = unit->GetValue(&value);
            if (NT_SUCCESS(status))
                d::WriteWord(Request->Value, 0, value);
        } else {
            // The unit's value is one byte wide, so the first byte of the caller's word is what
            // gets passed on.
            status = unit->SetValue(*static_cast<const UCHAR*>(Request->Value));
        }
        if (NT_SUCCESS(status))
            Request->ValueSize = 4;
    } else {
        ULONG blockWords = 0;
        // The result is used as the block's length in words, the limit for the id 4 transfers and
        // the reply to id 2.
        status = unit->GetParameter(&blockWords);
        if (!NT_SUCCESS(status)) {
        } else if (id == 1) {
            status = d::ReplyGuid(Request, [&](GUID* name) { return unit->GetNodeName(name); });
        } else if (id == 2) {
            status = d::ReplyBlockLength(Request, blockWords);
        } else if (id == 3) {
            // This unit's GetItem also takes the buffer size in bytes, 12, matching the three
            // words that ReplyItem provides.
            status = d::ReplyItem(Request, [&](ULONG index, ULONG* item) {
                return unit->GetItem(index, item, 3 * sizeof(ULONG));
            });
        } else if (get) {
            // Just id 4 is left at this point, so the verb alone decides between reading and
            // writing the block.
            status = d::ReplyBlockRead(Request, blockWords,
                                       [&](ULONG offset, ULONG count, ULONG* words) {
                                           return unit->GetValues(offset, count, words);
                                       });
        } else {
            status = d::TakeBlockWrite(Request, blockWords,
                                       [&](ULONG offset, ULONG count, ULONG* words) {
                                           return unit->SetValues(offset, count, words);
                                       });
        }
    }
    unit->Release();
    return status;
}
