/*
 * Builds the clock source, mixer and extension units and serves the clock's rates. The clock
 * source is a unit and an IUacClock at once: its rate calls become class requests addressed by the
 * clock id in its descriptor. While it initializes, it asks the device for its rates and gives
 * them to a bound control, which holds the unit's IUacClock side. The sum unit sends no requests
 * here; it records its source ids from the descriptor and gets one list control with as many
 * zeroed sources, to be filled by the linking pass.
 */
#include "driver/uac/uac20/Uac20Entities.h"

#include "driver/uac/controls/UacClockControl.h"
#include "driver/uac/controls/UacListControl.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/uac20/Uac20Units.h"

namespace uac20_entities_detail {

constexpr UCHAR kEntityCsInterface = 0x24;
constexpr UCHAR kMixerSubtype20 = 0x04;
constexpr UCHAR kExtensionSubtype20 = 0x09;
constexpr UCHAR kClockSourceSubtype20 = 0x0A;
constexpr ULONG kClockHeadBytes = 14;
constexpr ULONG kSubrangeBytes = 12;
constexpr ULONG kRatesTag = HX_TAG("cloc");

// Assembled byte by byte, so the field needs no alignment: 44 AC 00 00 gives 0xAC44, which is
// 44100.
ULONG Le32(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}

}  // namespace uac20_entities_detail

using namespace uac20_entities_detail;

// --- Clock source ------------------------------------------------------------------------------

NTSTATUS CUac20ClockSource::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The class has two bases, so the cast is needed to hand out the IUacClock part of the object
    // and not its unit part.
    if (IsEqualGUID(Interface, IID_IUacClock)) {
        *Object = static_cast<IUacClock*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUac20ClockSource::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    // There is room for the two-byte count and one subrange, 2 + 12 = 14 bytes, but a reply of
    // just the count is enough.
    UCHAR head[kClockHeadBytes] = {};
    ULONG moved = 0;
    const SUacRequest request{false, true, kUac20Range, kSamplingFrequencyValue, GetClockId()};
    NTSTATUS status = SendUacRequest(m_pOwner, request, head, sizeof(head), &moved);
    if (!NT_SUCCESS(status))
        return status;
    // Without the count there is no list.
    if (moved < 2)
        return STATUS_DEVICE_DATA_ERROR;
    *Count = ULONG(head[0] | head[1] << 8);
    return STATUS_SUCCESS;
}

NTSTATUS CUac20ClockSource::GetValues(PULONG Count, PULONG Values) {
    if (!Count || !Values)
        return STATUS_INVALID_PARAMETER;
    // The count is asked for first so that the second request can be sized. The number read is the
    // smallest of the caller's room, the announced count and kMaxValues.
    ULONG announced = 0;
    NTSTATUS status = GetCount(&announced);
    if (!NT_SUCCESS(status))
        return status;
    ULONG n = *Count < announced ? *Count : announced;
    if (n > CUacClockControl::kMaxValues)
        n = CUacClockControl::kMaxValues;
    if (n == 0) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    // Three rates need 12 * 3 + 2 = 38 bytes.
    const ULONG bytes = kSubrangeBytes * n + 2;
    auto* reply = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kTag));
    if (!reply)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(reply, bytes);
    ULONG moved = 0;
    const SUacRequest request{false, true, kUac20Range, kSamplingFrequencyValue, GetClockId()};
    status = SendUacRequest(m_pOwner, request, reply, bytes, &moved);
    if (NT_SUCCESS(status)) {
        // Only the subranges the reply holds whole are read.
        const ULONG whole = moved < 2 ? 0 : (moved - 2) / kSubrangeBytes;
        // If 30 bytes come back for three rates, (30 - 2) / 12 leaves 2 whole subranges and n
        // drops to 2.
        if (whole < n)
            n = whole;
        for (ULONG i = 0; i < n; ++i) {
            const UCHAR* range = reply + 2 + kSubrangeBytes * i;
            const ULONG minimum = Le32(range), maximum = Le32(range + 4),
                        resolution = Le32(range + 8);
            // A discrete rate has equal ends and no step: 48000, 48000, 0 is stored as 48000. A
            // true range fails the call and leaves its slot in Values unwritten, yet the loop goes
            // on and the count is still set.
            if (minimum == maximum && resolution == 0)
                Values[i] = minimum;
            else
                status = STATUS_INVALID_PARAMETER;  // only discrete rates are supported
        }
        *Count = n;
    }
    ExFreePoolWithTag(reply, kTag);
    return status;
}

NTSTATUS CUac20ClockSource::SetValue(ULONG Value) {
    // Least significant byte first: 48000 is 0xBB80 and goes out as 80 BB 00 00.
    UCHAR wire[4] = {UCHAR(Value), UCHAR(Value >> 8), UCHAR(Value >> 16), UCHAR(Value >> 24)};
    const SUacRequest request{false, false, kUac20Cur, kSamplingFrequencyValue, GetClockId()};
    return SendUacRequest(m_pOwner, request, wire, sizeof(wire));
}

NTSTATUS CUac20ClockSource::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    UCHAR wire[4] = {};
    const SUacRequest request{false, true, kUac20Cur, kSamplingFrequencyValue, GetClockId()};
    const NTSTATUS status = ReadUacExact(m_pOwner, request, wire, sizeof(wire));
    if (NT_SUCCESS(status))
        *Value = Le32(wire);
    return status;
}

// A failed request reads as not valid, so callers cannot tell a silent device from an unlocked
// clock.
ULONG CUac20ClockSource::IsValid() {
    UCHAR valid = 0;
    const SUacRequest request{false, true, kUac20Cur, kValidityValue, GetClockId()};
    return NT_SUCCESS(ReadUacExact(m_pOwner, request, &valid, 1)) ? valid : 0;
}

NTSTATUS CUac20ClockSource::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 8 ||
        Descriptor[1] != kEntityCsInterface || Descriptor[2] != kClockSourceSubtype20)
        return STATUS_INVALID_PARAMETER;
    // The order matters: the base call makes the descriptor copy that GetClockId reads, and
    // without it each request would go to id 0. Chaining waits until the clock control has been
    // added.
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (NT_SUCCESS(status))
        status = BuildClockControl(Function->GetAudioHal());
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CUac20ClockSource::BuildClockControl(CAudioHal* Function) {
    if (!Function || !m_pDescriptor)
        return STATUS_INVALID_PARAMETER;
    SetId(GetClockId());
    SetKind(10);
    auto* control = new (NonPagedPool, kTag)
        CUacBoundClockControl(LONG(Function->GetTerminalCount()), static_cast<IUacClock*>(this));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Pairs with the Release at the end, which is reached on each path from here on because
    // failures only set the status.
    control->AddRef();
    ULONG count = 0;
    NTSTATUS status = GetCount(&count);
    // The control walk reports STATUS_UNSUCCESSFUL from a clock source as a clock without rates,
    // so a failed count request and an empty list both end in that code.
    if (!NT_SUCCESS(status) || count < 1)
        status = STATUS_UNSUCCESSFUL;
    else if (count > CUacClockControl::kMaxValues)
        status = STATUS_INSUFFICIENT_RESOURCES;  // more rates than the control keeps
    PULONG rates = nullptr;
    if (NT_SUCCESS(status)) {
        rates = static_cast<PULONG>(
            ExAllocatePoolWithTag(NonPagedPool, count * sizeof(ULONG), kRatesTag));
        if (!rates)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status))
        status = GetValues(&count, rates);
    // GetValues lowers the count when the reply is short, so it can be zero here although it was
    // checked before.
    if (NT_SUCCESS(status) && count < 1)
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status))
        status = control->Init(count, rates);
    if (rates)
        ExFreePoolWithTag(rates, kRatesTag);
    // Registration comes last, so a control without a usable rate list never reaches the function.
    if (NT_SUCCESS(status))
        status = AddUnitControl(Function, this, control);
    control->Release();
    return status;
}

// --- Mixer and extension units -----------------------------------------------------------------

NTSTATUS CUac20SumUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 7 ||
        Descriptor[1] != kEntityCsInterface ||
        (Descriptor[2] != kMixerSubtype20 && Descriptor[2] != kExtensionSubtype20))
        return STATUS_INVALID_PARAMETER;
    const bool mixer = Descriptor[2] == kMixerSubtype20;
    // An extension unit has a two-byte extension code ahead of its pin count, which moves the
    // count from byte 4 to byte 6.
    const ULONG countAt = mixer ? 4 : 6;
    const ULONG pins = Descriptor[countAt];
    // The source ids follow the count byte: a mixer with 3 pins needs at least 4 + 1 + 3 = 8
    // bytes.
    if (ULONG(Descriptor[0]) < countAt + 1 + pins)
        return STATUS_INVALID_PARAMETER;
    CAudioHal* function = Function->GetAudioHal();
    NTSTATUS status = CUacUnit::Init(Descriptor, function);
    if (!NT_SUCCESS(status))
        return status;
    SetId(m_pDescriptor[3]);
    SetKind(mixer ? 4 : 9);
    PULONG ids = nullptr;
    // Without pins ids stays null, and the calls below get a count of zero with it.
    if (pins != 0) {
        ids = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, pins * sizeof(ULONG), kTag));
        if (!ids)
            return STATUS_INSUFFICIENT_RESOURCES;
        for (ULONG i = 0; i < pins; ++i)
            ids[i] = m_pDescriptor[countAt + 1 + i];
    }
    // The unit must have its ids before the buffer is cleared and used again for the control's
    // empty sources.
    status = SetSourceIds(pins, ids);
    auto* control = NT_SUCCESS(status) ? new (NonPagedPool, kTag)
                                             CUacJackListControl(LONG(function->GetTerminalCount()))
                                       : nullptr;
    if (NT_SUCCESS(status) && !control)
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (control) {
        control->AddRef();
        // The sum takes as many sources as the unit; the linking pass fills them in.
        if (ids)
            RtlZeroMemory(ids, pins * sizeof(ULONG));
        status = control->SetSourceIds(pins, ids);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        control->Release();
    }
    if (ids)
        ExFreePoolWithTag(ids, kTag);
    // Reached with success only if the control was created, given its sources and added.
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

// --- Builders ----------------------------------------------------------------------------------

NTSTATUS BuildUac20ClockSource(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUac20ClockSource>(Function, Descriptor, PoolTag, Unit, Ordinal);
}

NTSTATUS BuildUac20SumUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                           ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CUac20SumUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
