/*
 * Turns a USB audio terminal descriptor into a unit with topology controls: it maps the terminal
 * type to stream type codes, reads the jacks from the device and tracks which output type is in
 * use. InitTerminal drives construction: it checks and copies the descriptor, calls the derived
 * Build, then chains the controls Build added. An input terminal has one fixed type and one jack
 * list. An output terminal keeps four parallel arrays indexed by type and a current type code that
 * is stored in the registry. Later changes arrive through SetValue from the driver side or
 * OnUnitChange from the device side, and both end by refreshing the controls.
 */
#include "driver/uac/model/UacTerminal.h"

#include <ntstrsafe.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/config/StreamTypeNames.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/model/UacTerminalControls.h"

namespace uac_terminal_detail {

constexpr UCHAR kTerminalCsInterface = 0x24;
constexpr UCHAR kInputSubtype = 2;
constexpr UCHAR kOutputSubtype = 3;
constexpr USHORT kStreaming = 0x0101;
// Four little-endian bytes of channel mapping, then four bytes of packed attributes; a single
// count byte stands before the first entry.
constexpr ULONG kJackEntryBytes = 8;
// Only the first two bytes of each entry, the terminal type, are used here. A two-byte count
// stands before the first entry.
constexpr ULONG kTypeEntryBytes = 6;
constexpr ULONG kNameChars = 32;

// One inclusive range of terminal types and the three codes it maps to. The codes differ by
// direction: 0x0302 gives 8 as an input value, 2 as an input jack-list feature and 2 as an output.
struct STypeRow {
    USHORT first;
    USHORT last;
    ULONG inputValue;
    ULONG inputFeature;
    ULONG output;
};
// Stream type codes: 0 Stream, 1 SPK, 2 HP, 3 SPDIF, 6 Line, 7 Mic, 8 Aux, 11 FMic,
// 13 HandSet, 14 HeadSet, 15 Speakerphone.
constexpr STypeRow kTypeRows[] = {
    {0x0101, 0x0101, 0, 6, 0},    {0x0201, 0x0201, 7, 7, 1},  {0x0202, 0x0202, 7, 11, 1},
    {0x0203, 0x0206, 7, 6, 1},    {0x0302, 0x0302, 8, 2, 2},  {0x0401, 0x0401, 13, 13, 13},
    {0x0402, 0x0402, 14, 14, 14}, {0x0403, 0x0405, 15, 6, 1}, {0x0601, 0x0601, 8, 6, 6},
    {0x0603, 0x0603, 6, 6, 6},    {0x0605, 0x0605, 3, 3, 3},
};
// Fallback for a type outside the table, so a lookup has no failure case: 0x0301 as an output
// gives 1, as an input value 8.
constexpr STypeRow kOtherType = {0, 0, 8, 6, 1};

// Linear search where the first matching range wins; the ranges do not overlap, so row order does
// not matter. 0x0204 falls in 0x0203 to 0x0206 and gives output 1. The returned reference is to
// static data.
const STypeRow& RowOf(USHORT type) {
    for (const STypeRow& row : kTypeRows) {
        if (type >= row.first && type <= row.last)
            return row;
    }
    return kOtherType;
}

// Indexed by the four-bit colour code of a jack entry: code 4 gives 0x00FF00 and code 14 gives
// 0xFFFFFF. Codes without a colour of their own give 0, the same value as black.
constexpr ULONG kColours[16] = {0,        0,        0x808080, 0x0000FF, 0x00FF00, 0xFF0000,
                                0xFF8000, 0xFFFF00, 0x800080, 0xFF0080, 0,        0,
                                0,        0,        0xFFFFFF, 0};

// Builds the value byte by byte, so the source needs no alignment; jack entries start at offset 1
// of their block. The cast before each shift keeps a top byte of 0x80 or more out of signed
// arithmetic.
ULONG ReadLe32(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}

// Decides whether an input terminal reports its jacks at all. A type such as 0x0602 lies outside
// these ranges and is reported with none, whatever the device listed.
bool HasJackType(USHORT type) {
    return (type >= 0x0201 && type <= 0x0206) || (type >= 0x0401 && type <= 0x0405) ||
           type == 0x0601 || type == 0x0603 || type == 0x0605;
}

// The registry value name of a terminal's stored output type; id 5 gives UACUnit05. Changing the
// format would orphan the values already stored.
void FormatTypeName(PWSTR name, ULONG bytes, ULONG id) {
    RtlStringCbPrintfW(name, bytes, u"UACUnit%02d", int(id));
}

}  // namespace uac_terminal_detail

using namespace uac_terminal_detail;

ULONG TerminalTypeToInputValue(USHORT TerminalType) {
    return RowOf(TerminalType).inputValue;
}
ULONG TerminalTypeToInputFeatureCode(USHORT TerminalType) {
    return RowOf(TerminalType).inputFeature;
}
ULONG TerminalTypeToOutputType(USHORT TerminalType) {
    return RowOf(TerminalType).output;
}
// Differs from TerminalTypeToOutputType for the streaming type only: 0x0101 gives the speaker code
// here and 0 there.
ULONG TerminalTypeToOutputCode(USHORT TerminalType) {
    return TerminalType == kStreaming ? ULONG(StreamTypeSpk) : RowOf(TerminalType).output;
}

ULONG JackColourOfCode(ULONG Code) {
    return kColours[Code & 15];
}

// The loop stops at the first entry that the block does not hold whole. With 20 bytes and 3
// announced, entry two ends at 1 + 16 = 17 and is taken, entry three would end at 25 and is
// dropped, so the result is 2. Records past the returned count are left untouched.
ULONG DecodeJackBlock(const UCHAR* Block, ULONG Bytes, ULONG Announced, JackRecord* Records,
                      ULONG MaxJacks) {
    if (!Block || !Records || Bytes < 1)
        return 0;
    ULONG count = 0;
    while (count < Announced && count < MaxJacks && 1 + (count + 1) * kJackEntryBytes <= Bytes) {
        const UCHAR* entry = Block + 1 + count * kJackEntryBytes;
        // From the top: 4 bits general location, 4 geometric location, 8 connection type, 4
        // colour, 4 fixed flag. For example 0x01014100 gives 0, 1, 1, colour code 4 (0x00FF00) and
        // flag 0, so the jack has presence detection and starts as not connected.
        const ULONG packed = ReadLe32(entry + 4);
        JackRecord& r = Records[count];
        RtlZeroMemory(&r, sizeof(r));
        r.ChannelMapping = ReadLe32(entry);
        r.GenLocation = packed >> 28;
        r.GeoLocation = (packed >> 24) & 0xF;
        r.ConnectionType = (packed >> 16) & 0xFF;
        r.Color = JackColourOfCode((packed >> 12) & 0xF);
        // A non-zero field means a fixed jack: connected from the start and without presence
        // detection. CopyWithPresence later relies on PresenceDetect being 0 for exactly these
        // jacks.
        const bool fixed = ((packed >> 8) & 0xF) != 0;
        r.IsConnected = fixed ? 1 : 0;
        r.PresenceDetect = fixed ? 0 : 1;
        ++count;
    }
    return count;
}

ULONG DecodeJackBlock20(const UCHAR* Block, ULONG Bytes, ULONG Announced, JackRecord* Records,
                        ULONG MaxJacks) {
    // The layout is the same as in the 1.0 form, so that decoder does the work and IsConnected
    // keeps its value; only the fields that mean something else are overridden below.
    const ULONG count = DecodeJackBlock(Block, Bytes, Announced, Records, MaxJacks);
    for (ULONG i = 0; i < count; ++i) {
        // Bits 11-8 say whether the jack is connected; nothing detects presence.
        Records[i].PresenceDetect = 0;
        Records[i].PortConnection = 0;
        Records[i].Flags = 0;
    }
    return count;
}

// Range matters because one control value serves two reads: kTerminalTypeValue without Range asks
// for the active type, with Range for the list of types. In the 2.0 form these are the class
// requests CUR (0x01) and RANGE (0x02).
SUacRequest CUacTerminalBase::MakeRequest(bool In, bool Range, USHORT Value) const {
    if (m_bUac20)
        return SUacRequest{false, In, UCHAR(Range ? 0x02 : 0x01), Value, GetTerminalId()};
    return SUacRequest{true, In, Range ? kTerminalTypeListRequest : kTerminalRequest, Value,
                       GetTerminalId()};
}

// --- The shared part ---------------------------------------------------------------------------

NTSTATUS CUacTerminalBase::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Must be handled before the base class, which is asked only for other interfaces. The cast
    // picks the IUacTerminal part of the object, whose address can differ from that of the
    // CUacUnit part.
    if (IsEqualGUID(Interface, IID_IUacTerminal)) {
        *Object = static_cast<IUacTerminal*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
}

// Reads twice: a short read learns the count, then a full read fetches that many entries. On
// success with jacks the caller owns Records and must free it with m_ulPoolTag; in every other
// case Records stays null and Count 0.
NTSTATUS CUacTerminalBase::ReadJacks(JackRecord** Records, PULONG Count) {
    *Records = nullptr;
    *Count = 0;
    UCHAR head[9] = {};
    ULONG moved = 0;
    const SUacRequest request = MakeRequest(true, false, kTerminalJackValue);
    const NTSTATUS first = SendUacRequest(m_pOwner, request, head, sizeof(head), &moved);
    if (!NT_SUCCESS(first) && m_bUac20)
        return first;
    // Reached with a failed status only in the 1.0 form, where the jack request is a vendor one
    // that a device may not support. A terminal without jacks is still usable, so this is success.
    if (!NT_SUCCESS(first) || moved < 1 || head[0] == 0)
        return STATUS_SUCCESS;
    const ULONG announced = head[0];
    // The transfer is sized for all announced entries even though at most kMaxJacks are kept. The
    // count is one byte, so the largest block is 1 + 8 * 255 = 2041 bytes.
    const ULONG bytes = 1 + kJackEntryBytes * announced;
    auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, m_ulPoolTag));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(block, bytes);
    ULONG keep = announced < kMaxJacks ? announced : kMaxJacks;
    auto* records = static_cast<JackRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, keep * sizeof(JackRecord), m_ulPoolTag));
    if (!records) {
        ExFreePoolWithTag(block, m_ulPoolTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SendUacRequest(m_pOwner, request, block, bytes, &moved);
    // Only entries the reply holds whole are jacks.
    if (NT_SUCCESS(status))
        keep = m_bUac20 ? DecodeJackBlock20(block, moved, announced, records, keep)
                        : DecodeJackBlock(block, moved, announced, records, keep);
    ExFreePoolWithTag(block, m_ulPoolTag);
    // A short but successful reply can leave no whole entry. The records are then freed and the
    // success status is returned with a null list, so callers must test the count and not only the
    // status.
    if (!NT_SUCCESS(status) || keep == 0) {
        ExFreePoolWithTag(records, m_ulPoolTag);
        return status;
    }
    *Records = records;
    *Count = keep;
    return STATUS_SUCCESS;
}

// The mask is the four bytes after the first one of a six-byte reply. A reply that fails the exact
// read leaves the mask 0, which CopyWithPresence treats as nothing detected.
NTSTATUS CUacTerminalBase::ReadPresence(PULONG Mask) {
    *Mask = 0;
    UCHAR block[6] = {};
    const SUacRequest request = MakeRequest(true, false, kTerminalPresenceValue);
    NTSTATUS status = ReadUacExact(m_pOwner, request, block, sizeof(block));
    if (NT_SUCCESS(status))
        *Mask = ReadLe32(block + 1);
    return status;
}

// A jack counts as connected when its channel mapping shares a bit with the mask: mapping 0x3 and
// mask 0x1 give connected. Buffer must hold Count records and is filled even when the presence
// read failed, because the status is returned only afterwards.
NTSTATUS CUacTerminalBase::CopyWithPresence(JackRecord* Records, ULONG Count, JackRecord* Buffer) {
    ULONG mask = 0;
    NTSTATUS status = ReadPresence(&mask);
    bool fixedJack = false;
    for (ULONG i = 0; i < Count; ++i) {
        JackRecord& r = Records[i];
        if (m_bUac20)
            r.IsConnected = (r.ChannelMapping & mask) != 0 ? 1 : 0;
        else if ((r.ChannelMapping & mask) != 0)
            r.IsConnected = 1;
        else
            r.IsConnected = r.PresenceDetect != 0 ? 0 : 1;
        if (r.PresenceDetect == 0 && !m_bUac20)
            fixedJack = true;
        Buffer[i] = r;
    }
    // A fixed 1.0 jack has a valid state without the mask, so one such jack is enough to hide a
    // failed presence read. In the 2.0 form the read's status is returned as it is.
    return fixedJack ? STATUS_SUCCESS : status;
}

NTSTATUS CUacTerminalBase::SendTypeSelect(USHORT TerminalType) {
    UCHAR wire[2] = {UCHAR(TerminalType), UCHAR(TerminalType >> 8)};
    const SUacRequest request = MakeRequest(false, false, kTerminalTypeValue);
    return SendUacRequest(m_pOwner, request, wire, sizeof(wire));
}

// TerminalType is written only on success, so callers must look at the status before using it.
NTSTATUS CUacTerminalBase::ReadActiveType(PUSHORT TerminalType) {
    UCHAR wire[2] = {};
    const SUacRequest request = MakeRequest(true, false, kTerminalTypeValue);
    NTSTATUS status = ReadUacExact(m_pOwner, request, wire, sizeof(wire));
    if (NT_SUCCESS(status))
        *TerminalType = USHORT(wire[0] | wire[1] << 8);
    return status;
}

// Returns a borrowed pointer without adding a reference; it stays valid only while the control is
// in the list. The empty check comes first so the list is not touched when the terminal has no
// controls.
IUacEntity* CUacTerminalBase::FindControl(LONG Kind) {
    if (GetControlCount() == 0)
        return nullptr;
    CKernelList::Node* position = m_pControls->GetHeadPosition();
    PVOID data = nullptr;
    while (m_pControls->GetNext(&position, &data)) {
        auto* control = static_cast<IUacEntity*>(data);
        if (control && control->GetKind() == Kind)
            return control;
    }
    return nullptr;
}

// Length, descriptor type and subtype are checked before the copy, because the accessors and
// LinkTerminal later index the copied bytes without checks of their own. Controls are chained only
// after Build succeeded; on failure those already added stay with the unit.
NTSTATUS CUacTerminalBase::InitTerminal(const UCHAR* Descriptor, IUacFunctionHost* Function,
                                        UCHAR Subtype, ULONG MinLength) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < MinLength ||
        Descriptor[1] != kTerminalCsInterface || Descriptor[2] != Subtype)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    status = Build(Function);
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUacTerminalBase::LinkTerminal(bool Output) {
    SetId(GetTerminalId());
    SetKind(Output ? 3 : 2);
    if (!Output) {
        SetSourceIds(0, nullptr);
        return STATUS_SUCCESS;
    }
    // Byte 7 is bSourceID of an output terminal. The minimum length of 9 that Init passes
    // guarantees it is there.
    const ULONG source = m_pDescriptor[7];
    return SetSourceIds(1, &source);
}

NTSTATUS CUacTerminalBase::AddTypeControls(IUacFunctionHost* Function, const ULONG* RecordCodes,
                                           ULONG Count) {
    CAudioHal* function = Function->GetAudioHal();
    // Ids continue from the function's terminal count. With a count of 10 and three types, the
    // type controls get 10 to 12 and the selector 13.
    ULONG nextId = function->GetTerminalCount();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < Count; ++i) {
        auto* control = new (NonPagedPool, ControlTag()) CUacTerminalTypeJacks(LONG(nextId));
        if (!control)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The local reference keeps the control alive through Init and AddUnitControl. The Release
        // below runs on success and failure alike, before the status is tested, so no exit path
        // leaks it.
        control->AddRef();
        UCHAR record[32] = {};
        status = Function->FillFeatureRecord(0, RecordCodes[i], record);
        if (NT_SUCCESS(status))
            status = control->Init(static_cast<IUacTerminal*>(this), i, record);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        control->Release();
        if (!NT_SUCCESS(status))
            return status;
        ++nextId;
    }
    // A selector over a single type would offer no choice, so none is made. It is added after the
    // type controls it selects between.
    if (Count >= 2) {
        auto* selector = new (NonPagedPool, ControlTag()) CUacBoundTerminalSelector(LONG(nextId));
        if (!selector)
            return STATUS_INSUFFICIENT_RESOURCES;
        selector->AddRef();
        status =
            selector->Init(static_cast<IUacTerminal*>(this), function->GetDeviceObject(), function);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, static_cast<CUacListControl*>(selector));
        selector->Release();
    }
    return status;
}

// Code is written only when the value was read; on failure the caller's default stands.
bool CUacTerminalBase::ReadStoredCode(PULONG Code) {
    WCHAR name[kNameChars];
    FormatTypeName(name, sizeof(name), GetId());
    ULONG stored = 0;
    if (!NT_SUCCESS(RegistryValueAccess(SettingsDevice(), RegistryRead, nullptr, name, REG_BINARY,
                                        &stored, sizeof(stored))))
        return false;
    *Code = stored;
    return true;
}

void CUacTerminalBase::StoreCode(ULONG Code) {
    WCHAR name[kNameChars];
    FormatTypeName(name, sizeof(name), GetId());
    ULONG value = Code;
    RegistryValueAccess(SettingsDevice(), RegistryWrite, nullptr, name, REG_BINARY, &value,
                        sizeof(value));
}

// --- Input terminal ----------------------------------------------------------------------------

CUacInputTerminal::~CUacInputTerminal() {
    // The tag must be the one ReadJacks allocated with, so m_ulPoolTag must not change after
    // Build.
    if (m_pJacks)
        ExFreePoolWithTag(m_pJacks, m_ulPoolTag);
}

NTSTATUS CUacInputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    // 12 is the full length of an input terminal descriptor.
    return InitTerminal(Descriptor, Function, kInputSubtype, 12);
}

NTSTATUS CUacInputTerminal::Build(IUacFunctionHost* Function) {
    CAudioHal* function = Function->GetAudioHal();
    LinkTerminal(false);
    const ULONG nextId = function->GetTerminalCount();
    // A streaming terminal has no physical jacks, so the device is not asked. The read comes
    // before the jack list control is created, so the list is in place when the control's Init is
    // handed this terminal.
    if (GetTerminalType() != kStreaming && HasConnectorControl()) {
        NTSTATUS status = ReadJacks(&m_pJacks, &m_ulJackCount);
        if (!NT_SUCCESS(status))
            return status;
    }
    auto* control = new (NonPagedPool, ControlTag()) CUacTerminalJackList(LONG(nextId));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    UCHAR record[32] = {};
    NTSTATUS status =
        Function->FillFeatureRecord(1, TerminalTypeToInputFeatureCode(GetTerminalType()), record);
    if (NT_SUCCESS(status))
        status = control->Init(static_cast<IUacTerminal*>(this), record);
    if (NT_SUCCESS(status))
        status = AddUnitControl(function, this, control);
    control->Release();
    return status;
}

// Gives back the id of the control that changed so the caller can report it. Without a control or
// a place for the id nothing is refreshed.
NTSTATUS CUacInputTerminal::OnUnitChange(ULONG, ULONG, PULONG ControlId) {
    IUacEntity* control = FindControl(kEntityKindPlain);
    if (!control || !ControlId)
        return STATUS_UNSUCCESSFUL;
    *ControlId = control->GetId();
    return control->RefreshFromDevice();
}

NTSTATUS CUacInputTerminal::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = TerminalTypeToInputValue(GetTerminalType());
    return STATUS_SUCCESS;
}

NTSTATUS CUacInputTerminal::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CUacInputTerminal::GetValues(PULONG Values) {
    return GetValue(Values);
}

// The type is fixed by the descriptor, so setting it to what it already is succeeds and anything
// else is refused.
NTSTATUS CUacInputTerminal::SetValue(ULONG Value) {
    return Value == TerminalTypeToInputValue(GetTerminalType()) ? STATUS_SUCCESS
                                                                : STATUS_INVALID_PARAMETER;
}

NTSTATUS CUacInputTerminal::GetJackCount(PULONG Count, ULONG) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = HasJackType(GetTerminalType()) ? m_ulJackCount : 0;
    return STATUS_SUCCESS;
}

// Buffer size is in bytes and must fit the whole list; a short buffer is refused rather than
// partly filled. The kept records are updated with the new connection state as well.
NTSTATUS CUacInputTerminal::GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG) {
    if (!Buffer || BufferSize == 0 || GetTerminalType() == kStreaming || !m_pJacks ||
        m_ulJackCount == 0 || BufferSize < m_ulJackCount * sizeof(JackRecord))
        return STATUS_INVALID_PARAMETER;
    return CopyWithPresence(m_pJacks, m_ulJackCount, Buffer);
}

// --- Output terminal ---------------------------------------------------------------------------

CUacOutputTerminal::~CUacOutputTerminal() {
    FreeTypes();
}

// Safe to call on a partly built or empty terminal: every pointer is tested, then cleared with the
// count, so a second call does nothing.
void CUacOutputTerminal::FreeTypes() {
    if (m_ppJacks) {
        for (ULONG i = 0; i < m_ulTypeCount; ++i) {
            if (m_ppJacks[i])
                ExFreePoolWithTag(m_ppJacks[i], m_ulPoolTag);
        }
        ExFreePoolWithTag(m_ppJacks, m_ulPoolTag);
    }
    if (m_pTypeCodes)
        ExFreePoolWithTag(m_pTypeCodes, m_ulPoolTag);
    if (m_pTerminalTypes)
        ExFreePoolWithTag(m_pTerminalTypes, m_ulPoolTag);
    if (m_pJackCounts)
        ExFreePoolWithTag(m_pJackCounts, m_ulPoolTag);
    m_ppJacks = nullptr;
    m_pTypeCodes = nullptr;
    m_pTerminalTypes = nullptr;
    m_pJackCounts = nullptr;
    m_ulTypeCount = 0;
}

// Drops the old arrays first, then allocates four of Count entries. Either all four exist and are
// zeroed, or none does and the type count is 0.
NTSTATUS CUacOutputTerminal::AllocateTypes(ULONG Count) {
    FreeTypes();
    if (Count < 1 || Count > kMaxTypes)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pTypeCodes = static_cast<PULONG>(
        ExAllocatePoolWithTag(NonPagedPool, Count * sizeof(ULONG), m_ulPoolTag));
    m_pTerminalTypes = static_cast<PUSHORT>(
        ExAllocatePoolWithTag(NonPagedPool, Count * sizeof(USHORT), m_ulPoolTag));
    m_pJackCounts = static_cast<PULONG>(
        ExAllocatePoolWithTag(NonPagedPool, Count * sizeof(ULONG), m_ulPoolTag));
    m_ppJacks = static_cast<JackRecord**>(
        ExAllocatePoolWithTag(NonPagedPool, Count * sizeof(JackRecord*), m_ulPoolTag));
    if (!m_pTypeCodes || !m_pTerminalTypes || !m_pJackCounts || !m_ppJacks) {
        // m_ulTypeCount is still 0 here, so FreeTypes does not walk m_ppJacks, whose entries are
        // not yet initialised. Setting the count before the zeroing below would make it free
        // garbage pointers.
        FreeTypes();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(m_pTypeCodes, Count * sizeof(ULONG));
    RtlZeroMemory(m_pTerminalTypes, Count * sizeof(USHORT));
    RtlZeroMemory(m_pJackCounts, Count * sizeof(ULONG));
    RtlZeroMemory(m_ppJacks, Count * sizeof(JackRecord*));
    m_ulTypeCount = Count;
    return STATUS_SUCCESS;
}

ULONG CUacOutputTerminal::ReadStoredType(ULONG Default) {
    ULONG stored = Default;
    if (!ReadStoredCode(&stored))
        return Default;
    // The code names a stream type and a channel group: only the table's codes are taken.
    return stored < StreamTypeCount ? stored : Default;
}

void CUacOutputTerminal::StoreCurrentType() {
    StoreCode(m_ulCurrentType);
}

// Fills only m_pTerminalTypes; Build derives the type codes and reads the jacks. A failed count
// read, or a count of 0 or 1, falls back to the one type in the descriptor.
NTSTATUS CUacOutputTerminal::ReadTypes() {
    const SUacRequest request = MakeRequest(true, true, kTerminalTypeValue);
    UCHAR head[2] = {};
    ULONG announced = 0;
    if (NT_SUCCESS(ReadUacExact(m_pOwner, request, head, sizeof(head))))
        announced = ULONG(head[0] | head[1] << 8);
    if (announced < 2) {
        NTSTATUS status = AllocateTypes(1);
        if (NT_SUCCESS(status))
            m_pTerminalTypes[0] = GetTerminalType();
        return status;
    }
    // More types than the type controls take fail the build before any per-type request.
    if (announced > kMaxTypes)
        return STATUS_INSUFFICIENT_RESOURCES;
    // At most 2 + 6 * 5 = 32 bytes, the size of list. The limit check above is what keeps this
    // transfer inside the stack buffer.
    const ULONG bytes = 2 + kTypeEntryBytes * announced;
    UCHAR list[2 + kTypeEntryBytes * kMaxTypes] = {};
    ULONG moved = 0;
    NTSTATUS status = SendUacRequest(m_pOwner, request, list, bytes, &moved);
    if (!NT_SUCCESS(status))
        return status;
    // Counts only entries that arrived whole: with 3 announced and 15 bytes moved, (15 - 2) / 6
    // gives 2 types. The test for fewer than 2 bytes prevents the unsigned subtraction from
    // wrapping.
    ULONG whole = moved < 2 ? 0 : (moved - 2) / kTypeEntryBytes;
    if (whole > announced)
        whole = announced;
    if (whole == 0) {
        status = AllocateTypes(1);
        if (NT_SUCCESS(status))
            m_pTerminalTypes[0] = GetTerminalType();
        return status;
    }
    status = AllocateTypes(whole);
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < whole; ++i) {
        const UCHAR* entry = list + 2 + i * kTypeEntryBytes;
        m_pTerminalTypes[i] = USHORT(entry[0] | entry[1] << 8);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacOutputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    return InitTerminal(Descriptor, Function, kOutputSubtype, 9);
}

NTSTATUS CUacOutputTerminal::Build(IUacFunctionHost* Function) {
    CAudioHal* function = Function->GetAudioHal();
    // Must come first: it sets the id from which ReadStoredType forms its registry name.
    NTSTATUS status = LinkTerminal(true);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG stored = ReadStoredType(TerminalTypeToOutputType(GetTerminalType()));
    ULONG byDevice = 0;
    // The read's status is ignored; byDevice stays 0 when the value is missing, and the stored
    // type then wins over the device's.
    RegistryValueAccess(function->GetDeviceObject(), RegistryRead, nullptr, u"INITOTTYPEBYSEL",
                        REG_BINARY, &byDevice, sizeof(byDevice));
    if (GetTerminalType() == kStreaming || !HasConnectorControl()) {
        status = AllocateTypes(1);
        if (!NT_SUCCESS(status))
            return status;
        // No types are read from the device in this branch. The single entry takes the stored
        // code, or the code of the descriptor's type if nothing valid is stored, and its jack list
        // stays empty.
        m_pTypeCodes[0] = stored;
        m_pTerminalTypes[0] = GetTerminalType();
        m_ulCurrentType = stored;
    } else {
        USHORT active = 0;
        // Has to be read before the loop below, which changes the device's active type by
        // selecting each one in turn.
        const bool answered = NT_SUCCESS(ReadActiveType(&active));
        m_ulCurrentType = byDevice != 0 && answered ? TerminalTypeToOutputType(active) : stored;
        status = ReadTypes();
        if (!NT_SUCCESS(status))
            return status;
        const bool several = m_ulTypeCount > 1;
        for (ULONG i = 0; i < m_ulTypeCount; ++i) {
            m_pTypeCodes[i] = TerminalTypeToOutputType(m_pTerminalTypes[i]);
            // The jack request carries no type, so the device is switched to each type before its
            // jacks are read.
            if (several)
                SendTypeSelect(m_pTerminalTypes[i]);
            status = ReadJacks(&m_ppJacks[i], &m_pJackCounts[i]);
            if (!NT_SUCCESS(status))
                return status;
        }
        // Puts the device on the current type again after the probing. Several terminal types can
        // share a code, for example 0x0201 and 0x0301 both give 1; the first match is selected.
        if (several) {
            for (ULONG i = 0; i < m_ulTypeCount; ++i) {
                if (m_pTypeCodes[i] == m_ulCurrentType) {
                    SendTypeSelect(m_pTerminalTypes[i]);
                    break;
                }
            }
        }
    }
    return AddTypeControls(Function, m_pTypeCodes, m_ulTypeCount);
}

NTSTATUS CUacOutputTerminal::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = m_ulCurrentType;
    return STATUS_SUCCESS;
}

NTSTATUS CUacOutputTerminal::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulTypeCount;
    return STATUS_SUCCESS;
}

// No size is passed, so the caller must provide room for as many values as GetCount reports.
NTSTATUS CUacOutputTerminal::GetValues(PULONG Values) {
    if (!Values)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_ulTypeCount; ++i)
        Values[i] = m_pTypeCodes[i];
    return STATUS_SUCCESS;
}

// Looks the code up, selects its terminal type on the device, stores the code for the next start
// and refreshes the type controls. A code that is not among this terminal's types fails before
// anything is changed.
NTSTATUS CUacOutputTerminal::SetValue(ULONG Value) {
    if (Value == m_ulCurrentType)
        return STATUS_SUCCESS;
    ULONG index = m_ulTypeCount;
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        if (m_pTypeCodes[i] == Value) {
            index = i;
            break;
        }
    }
    if (index == m_ulTypeCount)
        return STATUS_UNSUCCESSFUL;
    SendTypeSelect(m_pTerminalTypes[index]);
    m_ulCurrentType = Value;
    StoreCurrentType();
    if (GetControlCount() != 0) {
        CKernelList::Node* position = m_pControls->GetHeadPosition();
        PVOID data = nullptr;
        // The current type decides how GetJackRecords reports connection, so both the type left
        // and the type entered have new states to show.
        while (m_pControls->GetNext(&position, &data)) {
            auto* control = static_cast<IUacEntity*>(data);
            if (control && control->GetKind() == kEntityKindTerminalTypeList)
                control->RefreshFromDevice();
        }
    }
    return STATUS_SUCCESS;
}

// ValueIndex is a position in the type arrays, not a type code. A streaming terminal answers 0 for
// any index.
NTSTATUS CUacOutputTerminal::GetJackCount(PULONG Count, ULONG ValueIndex) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    if (GetTerminalType() == kStreaming) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    if (ValueIndex >= m_ulTypeCount)
        return STATUS_INVALID_PARAMETER;
    *Count = m_pJackCounts[ValueIndex];
    return STATUS_SUCCESS;
}

NTSTATUS CUacOutputTerminal::GetJackRecords(ULONG BufferSize, JackRecord* Buffer,
                                            ULONG ValueIndex) {
    if (!Buffer || BufferSize == 0 || GetTerminalType() == kStreaming ||
        ValueIndex >= m_ulTypeCount || !m_ppJacks[ValueIndex] || m_pJackCounts[ValueIndex] == 0 ||
        BufferSize < m_pJackCounts[ValueIndex] * sizeof(JackRecord))
        return STATUS_INVALID_PARAMETER;
    JackRecord* records = m_ppJacks[ValueIndex];
    const ULONG count = m_pJackCounts[ValueIndex];
    // Presence is asked from the device only for the type in use. For the others the connection
    // state comes from the SetJackConnect registry value, and a missing value means not connected.
    if (m_pTypeCodes[ValueIndex] == m_ulCurrentType)
        return CopyWithPresence(records, count, Buffer);
    ULONG connect = 0;
    RegistryValueAccess(SettingsDevice(), RegistryRead, nullptr, u"SetJackConnect", REG_BINARY,
                        &connect, sizeof(connect));
    for (ULONG i = 0; i < count; ++i) {
        // Only the caller's copy gets the registry's state; the kept record is left as it was,
        // unlike in CopyWithPresence.
        Buffer[i] = records[i];
        Buffer[i].IsConnected = connect != 0 ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacOutputTerminal::OnUnitChange(ULONG, ULONG, PULONG) {
    USHORT active = 0;
    NTSTATUS status = ReadActiveType(&active);
    // Stays true when the read fails, so an unknown state is handled like a change: the selector
    // is refreshed too, while the current type and its stored value keep their old code.
    bool typeChanged = true;
    if (NT_SUCCESS(status)) {
        const ULONG code = TerminalTypeToOutputType(active);
        typeChanged = code != m_ulCurrentType;
        if (typeChanged) {
            m_ulCurrentType = code;
            StoreCurrentType();
        }
    }
    // The same type: the change is one of presence (a jack pulled or pushed in), which the
    // type controls' jack records must show, or the streams stay registered by the old state.
    bool found = false;
    // The current type is already updated at this point, so controls that query the terminal
    // during the refresh see the new one.
    if (IUacEntity* selector = typeChanged ? FindControl(kEntityKindTerminalSelector) : nullptr) {
        selector->RefreshFromDevice();
        found = true;
    }
    if (GetControlCount() != 0) {
        CKernelList::Node* position = m_pControls->GetHeadPosition();
        PVOID data = nullptr;
        while (m_pControls->GetNext(&position, &data)) {
            auto* control = static_cast<IUacEntity*>(data);
            if (control && control->GetKind() == kEntityKindTerminalTypeList) {
                control->RefreshFromDevice();
                found = true;
            }
        }
    }
    // A failed type read is reported only if no control was there to refresh; after one refresh
    // the notification counts as handled.
    return found || !typeChanged ? STATUS_SUCCESS : status;
}

// --- Builders ----------------------------------------------------------------------------------

NTSTATUS BuildUacInputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUacInputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal);
}

NTSTATUS BuildUacOutputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUacOutputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
