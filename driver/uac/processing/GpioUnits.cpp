/*
 * Chooses a unit class for each descriptor and adapts its levels, mutes and source selection to
 * what the chip expects. The builders switch on the id in descriptor byte 3 and, for some ids, on
 * the device's quirk. The scaled units leave the device transfer to the base class: a level read
 * is scaled after it, a level to be written is scaled before it. The forced mute combines two
 * bytes that are shared between threads and changed under the family's GPIO lock. The record
 * selector depends on a code table that its Init must fill before values are read or set.
 */
#include "driver/uac/processing/GpioUnits.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/controls/UacSettings.h"
#include "driver/core/kernel/RegistryAccess.h"

namespace gpio_units_detail {

// Marks silence rather than a level, so the scale functions test for it first. Scaled by 3/8 it
// would become -805306368, an ordinary number that no longer means silence.
constexpr LONG kSilence = LONG(0x80000000u);
// 98304 / 65536 = 1.5 dB, the step reported by both the cut and the boost scale.
constexpr LONG kCutResolution = 0x18000;

// Relies on the bass to treble selectors being contiguous; both ends are included.
bool IsToneSelector(ULONG Selector) {
    return Selector >= kFeatureBass && Selector <= kFeatureTreble;
}

// The chip's raw 1/256 dB value of a level in 1/65536 dB, and back.
LONG RawOf(LONG Level) {
    // Division truncates toward zero where an arithmetic shift would round down: -300 gives -1,
    // not -2.
    return Level / 256;
}
LONG LevelOf(LONG Raw) {
    return Raw * 256;
}

}  // namespace gpio_units_detail

// Gains are tripled and cuts shrink to 3/8: a device level of -8 dB (-524288) reads as -3 dB
// (-196608). The 64-bit product is formed before the division, so no precision is lost early.
LONG GpioCutScaleGet(LONG v) {
    if (v == gpio_units_detail::kSilence)
        return v;
    return v >= 0 ? LONG(LONGLONG(v) * 3) : LONG(LONGLONG(v) * 3 / 8);
}
// Inverse of GpioCutScaleGet, up to rounding: -3 dB (-196608) goes out as -196608 * 8 / 3 =
// -524288, which is -8 dB. Change the two factors together, or a level will not read back as it
// was set.
LONG GpioCutScaleSet(LONG w) {
    if (w == gpio_units_detail::kSilence)
        return w;
    return w >= 0 ? w / 3 : LONG(LONGLONG(w) * 8 / 3);
}
// Same gain factor as the cut scale, but cuts grow by 3/2: a device level of -10 dB reads as -15
// dB.
LONG GpioBoostScaleGet(LONG v) {
    if (v == gpio_units_detail::kSilence)
        return v;
    return v >= 0 ? LONG(LONGLONG(v) * 3) : LONG(LONGLONG(v) * 3 / 2);
}
// Inverse of GpioBoostScaleGet, up to rounding: -15 dB is sent as -10 dB, and +36 dB as +12 dB.
LONG GpioBoostScaleSet(LONG w) {
    if (w == gpio_units_detail::kSilence)
        return w;
    return w >= 0 ? w / 3 : LONG(LONGLONG(w) * 2 / 3);
}

// --- Scaled feature units ------------------------------------------------------------------------

NTSTATUS CUacFeatureUnitEx::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    NTSTATUS status = CUacFeatureUnit::GetLevel(Selector, Channel, Level);
    if (NT_SUCCESS(status))
        *Level = GpioCutScaleGet(*Level);
    return status;
}

NTSTATUS CUacFeatureUnitEx::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    return CUacFeatureUnit::SetLevel(Selector, Channel, GpioCutScaleSet(Level));
}

// Tone selectors keep the range of the base class. For the others the limits go through the same
// scale as the levels, so that a reported level and its range stay comparable.
NTSTATUS CUacFeatureUnitEx::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                     PLONG Resolution) {
    using namespace gpio_units_detail;
    NTSTATUS status = CUacFeatureUnit::GetRange(Selector, Maximum, Minimum, Resolution);
    if (!NT_SUCCESS(status) || IsToneSelector(Selector))
        return status;
    // The mask drops the fraction of a dB and SHORT restores the sign, so the maximum is rounded
    // down before scaling. Raw 0x0180 (1.5 dB) becomes 0x0100 (1 dB) and is reported as 3 dB; raw
    // -384 (-1.5 dB) becomes -512 (-2 dB) and is reported as -0.75 dB.
    const LONG rawMax = RawOf(*Maximum);
    *Maximum = GpioCutScaleGet(LevelOf(LONG(SHORT(rawMax & 0xFF00))));
    *Minimum = GpioCutScaleGet(*Minimum);
    *Resolution = kCutResolution;
    return STATUS_SUCCESS;
}

NTSTATUS CBoostScaledFeatureUnit::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    NTSTATUS status = CUacFeatureUnit::GetLevel(Selector, Channel, Level);
    if (NT_SUCCESS(status))
        *Level = GpioBoostScaleGet(*Level);
    return status;
}

NTSTATUS CBoostScaledFeatureUnit::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    return CUacFeatureUnit::SetLevel(Selector, Channel, GpioBoostScaleSet(Level));
}

// Scales the limits as raw 1/256 dB values and converts them back last. Tone selectors and failed
// reads return just what the base class gave.
NTSTATUS CBoostScaledFeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                           PLONG Resolution) {
    using namespace gpio_units_detail;
    NTSTATUS status = CUacFeatureUnit::GetRange(Selector, Maximum, Minimum, Resolution);
    if (!NT_SUCCESS(status) || IsToneSelector(Selector))
        return status;
    // The maximum is first rounded down to a multiple of 16 raw steps, then scaled. Raw 3080 gives
    // 3080 / 16 = 192, and 192 * 48 = 9216, or 36 dB; raw -100 becomes -112 and then -168.
    const LONG rawMax = RawOf(*Maximum);
    // The minimum is scaled without that rounding: raw -3840 (-15 dB) gives -5760 (-22.5 dB).
    const LONG rawMin = RawOf(*Minimum);
    *Maximum = LevelOf(rawMax < 0 ? LONG(SHORT(rawMax & 0xFFF0)) * 3 / 2 : (rawMax / 16) * 48);
    *Minimum = LevelOf(rawMin < 0 ? rawMin * 3 / 2 : rawMin * 3);
    *Resolution = kCutResolution;
    return STATUS_SUCCESS;
}

// --- The forced mute
// -------------------------------------------------------------------------------

NTSTATUS CForcedMuteFeatureUnit::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The cast picks the right base subobject, since the class has several bases. The caller owns
    // the reference added here.
    if (IsEqualGUID(Interface, IID_IUacForcedMute)) {
        *Object = static_cast<IUacForcedMute*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CBoostScaledFeatureUnit::NonDelegatingQueryInterface(Interface, Object);
}

// Call with the GPIO lock held, as SetSwitch and ForceMute do, because the forced byte is read
// here. The selector goes in the high byte of the request value, leaving channel 0 in the low
// byte.
NTSTATUS CForcedMuteFeatureUnit::SendSwitch(ULONG Selector, UCHAR Value) {
    UCHAR wire = UCHAR(Value | m_ForcedMute);
    const SUacRequest request{false, false, kUacSetCur, USHORT(Selector << 8), m_pDescriptor[3]};
    return SendUacRequest(m_pOwner, request, &wire, 1);
}

NTSTATUS CForcedMuteFeatureUnit::GetSwitch(ULONG Selector, ULONG Channel, PUCHAR Value) {
    if (Channel != 0 || !Value || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = 0;
    const SUacRequest request{false, true, kUacGetCur, USHORT(Selector << 8), m_pDescriptor[3]};
    // The transfer runs outside the lock, which covers just the store below. If it fails, neither
    // the caller's value nor the remembered one changes.
    NTSTATUS status = ReadUacExact(m_pOwner, request, &wire, 1);
    if (NT_SUCCESS(status)) {
        *Value = wire;
        m_pFamily->LockGpio();
        m_LastSwitch = wire;
        m_pFamily->UnlockGpio();
    }
    return status;
}

NTSTATUS CForcedMuteFeatureUnit::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    if (Channel != 0 || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    m_pFamily->LockGpio();
    // Remembers the value asked for, not the ORed byte that is sent, so that a forced mute does
    // not overwrite the user's choice. Storing and sending under one lock keeps ForceMute from
    // slipping in between.
    m_LastSwitch = Value;
    const NTSTATUS status = SendSwitch(Selector, Value);
    m_pFamily->UnlockGpio();
    return status;
}

// With a remembered 0, forcing sends 0 | 1 = 1 and releasing sends 0 | 0 = 0, which brings back
// the user's state. The forced byte stays changed even when the send fails, so the next switch
// write carries it.
NTSTATUS CForcedMuteFeatureUnit::ForceMute(UCHAR Forced) {
    if (!IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    m_pFamily->LockGpio();
    m_ForcedMute = Forced ? 1 : 0;
    const NTSTATUS status = SendSwitch(kFeatureMute, m_LastSwitch);
    m_pFamily->UnlockGpio();
    return status;
}

// --- The record selector
// ---------------------------------------------------------------------------

NTSTATUS CGpioRecordSelector::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    NTSTATUS status = CUacSelectorUnit::Init(Descriptor, Function);
    if (!NT_SUCCESS(status) || !IsSelectorDescriptor())
        return status;
    const ULONG pins = m_pDescriptor[4];
    // Source ids start at descriptor byte 5, so pin n is at 4 + n. The loop is bounded by the pin
    // count, the table size and the descriptor length, as a descriptor may claim more pins than it
    // holds.
    for (ULONG pin = 1; pin <= pins && pin <= kMaxPins && 4 + pin < GetDescriptorLength(); ++pin) {
        switch (m_pDescriptor[4 + pin]) {
            case 8:
                m_Codes[pin - 1] = 1;
                break;
            case 15:
                m_Codes[pin - 1] = 2;
                break;
            case 16:
                m_Codes[pin - 1] = 3;
                break;
            case 2:
                m_Codes[pin - 1] = 4;
                break;
            // A pin with another source keeps code 0, which GetValue does not match.
            default:
                break;
        }
    }
    // Puts the device on a known input. The result is dropped, so a failed write does not fail the
    // unit.
    SetValue(1);
    return STATUS_SUCCESS;
}

NTSTATUS CGpioRecordSelector::SetValue(ULONG Value) {
    if (!IsSelectorDescriptor() || Value == 0 || Value > m_pDescriptor[4] || Value > kMaxPins)
        return STATUS_INVALID_PARAMETER;
    // The source's code is sent, not the pin number: if pin 1 is fed by unit 16, selecting it
    // sends 3.
    UCHAR wire = m_Codes[Value - 1];
    const SUacRequest request{false, false, kUacSetCur, 0, m_pDescriptor[3]};
    return SendUacRequest(m_pOwner, request, &wire, 1);
}

NTSTATUS CGpioRecordSelector::GetValue(PULONG Value) {
    if (!Value || !IsSelectorDescriptor())
        return STATUS_INVALID_PARAMETER;
    UCHAR wire = 0;
    const SUacRequest request{false, true, kUacGetCur, 0, m_pDescriptor[3]};
    NTSTATUS status = ReadUacExact(m_pOwner, request, &wire, 1);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG pins = m_pDescriptor[4] < kMaxPins ? m_pDescriptor[4] : kMaxPins;
    for (ULONG pin = 1; pin <= pins; ++pin) {
        // Zero is excluded because unmapped pins hold it. If two pins share a code, the lower one
        // is reported.
        if (m_Codes[pin - 1] == wire && wire != 0) {
            *Value = pin;
            return STATUS_SUCCESS;
        }
    }
    *Value = 1;
    // Brings the device in line with the pin just reported; the read succeeds whether or not this
    // write does.
    SetValue(1);
    return STATUS_SUCCESS;
}

// --- The sink mute
// ----------------------------------------------------------------------------------

NTSTATUS CGpioSinkMuteControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_ITerminalEventSink)) {
        *Object = static_cast<ITerminalEventSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacUnitChannelControl::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CGpioSinkMuteControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                       ULONG Frames) {
    // The first channel's flag decides for the whole buffer; flags of further channels are not
    // looked at.
    if (m_ulGroup == kSpdifGroup && m_pFlags && m_ulChannelCount != 0 && m_pFlags[0])
        SilenceStreamBuffer(Format, Buffers, Frames);
    return STATUS_SUCCESS;
}

NTSTATUS CSinkMuteFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    static constexpr SFeatureControlRow kRows[] = {
        {kFeatureMute, kEntityKindMute, MakeFeatureControl<CGpioSinkMuteControl>},
    };
    return BuildControlRows(Function, kRows, kTag);
}

// Replaces the flag and stores it without sending a request; Process then picks up the change on
// the next buffer.
NTSTATUS CGpioSoftMuteControl::Set(ULONG Channel, UCHAR Value) {
    if (!m_pFlags || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    m_pFlags[Channel] = Value;
    StoreChannel(Channel);
    return STATUS_SUCCESS;
}

NTSTATUS CGpioSoftMuteControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                       ULONG Frames) {
    // Unlike the base class there is no test of the channel group, so the mute acts on each output
    // type.
    if (m_pFlags && m_ulChannelCount != 0 && m_pFlags[0])
        SilenceStreamBuffer(Format, Buffers, Frames);
    return STATUS_SUCCESS;
}

NTSTATUS CSoftMuteFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    static constexpr SFeatureControlRow kRows[] = {
        {kFeatureMute, kEntityKindMute, MakeFeatureControl<CGpioSoftMuteControl>},
        {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CUacFeatureLevelControl>},
    };
    return BuildControlRows(Function, kRows, kTag, true);
}

// --- The LED switch
// ---------------------------------------------------------------------------------

NTSTATUS CGpioLedSwitchControl::Init(ULONG SourceId, ULONG ChannelCount) {
    if (ChannelCount != 1)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacChannelControl::Init(SourceId, 1);
    if (NT_SUCCESS(status) && m_pFlags) {
        UCHAR value = 0;
        // A failed read is no error: the flag then keeps what the base Init left in it.
        if (NT_SUCCESS(AccessChannelValue(m_pDevice, RegistryRead, m_lId, m_ulGroup, 0, &value, 1)))
            m_pFlags[0] = value;
    }
    return status;
}

NTSTATUS CGpioLedSwitchControl::Get(ULONG Channel, PUCHAR Value) {
    if (Channel != 0 || !Value || !m_pFlags)
        return STATUS_INVALID_PARAMETER;
    *Value = m_pFlags[0];
    return STATUS_SUCCESS;
}

NTSTATUS CGpioLedSwitchControl::Set(ULONG Channel, UCHAR Value) {
    if (Channel != 0 || !m_pFlags || !m_pFamily)
        return STATUS_INVALID_PARAMETER;
    // Both patterns contain 0x10, so only bit 0x20 differs between on and off. The write comes
    // before the flag and the registry are updated, so a failure leaves both at the last value the
    // device took.
    NTSTATUS status = m_pFamily->WriteGpioReport(1, Value ? 0x10 : 0x30, 0x30);
    if (!NT_SUCCESS(status))
        return status;
    m_pFlags[0] = Value;
    AccessChannelValue(m_pDevice, RegistryWrite, m_lId, m_ulGroup, 0, &m_pFlags[0], 1);
    return STATUS_SUCCESS;
}

NTSTATUS CLedSwitchFeatureUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    NTSTATUS status = CUacFeatureUnitEx::Init(Descriptor, Function);
    if (!NT_SUCCESS(status))
        return status;
    CAudioHal* function = Function->GetAudioHal();
    // The control's id is the function's terminal count at this moment.
    auto* led = new (NonPagedPool, kTag) CGpioLedSwitchControl(
        LONG(function->GetTerminalCount()), m_pFamily, function->GetDeviceObject());
    if (!led)
        return STATUS_INSUFFICIENT_RESOURCES;
    // This local reference keeps the control alive through Init and AddUnitControl; the Release
    // below drops it on success and failure alike, so a control that was not added does not leak.
    led->AddRef();
    status = led->Init(0, 1);
    if (NT_SUCCESS(status))
        status = AddUnitControl(function, this, led);
    led->Release();
    // Chaining waits until the extra control has been added.
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

// --- The builders --------------------------------------------------------------------------------

NTSTATUS BuildGpioFeatureUnit(void* Context, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t,
                              CUacUnit** u) {
    if (!u)
        return STATUS_INVALID_PARAMETER;
    *u = nullptr;
    auto* family = static_cast<CGpioAudioFunction*>(Context);
    switch (d[3]) {
        case 2:
        case 8:
        case 15:
            if (family->GetQuirk() == QuirkQ10)
                return BuildHostUnit<CSoftMuteFeatureUnit>(f, d, t, u, o);
            if (family->GetQuirk() == QuirkQ11)
                return BuildHostUnit<CLedSwitchFeatureUnit>(
                    f, d, t, u, o, static_cast<CUsbAudioFunction*>(family));
            return BuildHostUnit<CUacFeatureUnitEx>(f, d, t, u, o);
        case 11:
            if (family->GetQuirk() == QuirkQ12)
                return BuildHostUnit<CForcedMuteFeatureUnit>(f, d, t, u, o, family);
            return BuildHostUnit<CBoostScaledFeatureUnit>(f, d, t, u, o);
        case 9:
            return BuildHostUnit<CBoostScaledFeatureUnit>(f, d, t, u, o);
        case 16:
            return BuildHostUnit<CSinkMuteFeatureUnit>(f, d, t, u, o);
        case 13:
            return BuildHostUnit<CVolumeCurveFeatureUnit>(f, d, t, u, o,
                                                          static_cast<CUsbAudioFunction*>(family));
        default:
            return BuildUacFeatureUnit(f, d, o, t, u);
    }
}

NTSTATUS BuildGpioOutputTerminal(void* Context, IUacFunctionHost* f, const UCHAR* d, LONG o,
                                 ULONG t, CUacUnit** u) {
    if (!u)
        return STATUS_INVALID_PARAMETER;
    *u = nullptr;
    // The length is tested first because byte 3 exists only in descriptors of at least 4 bytes.
    if (d[0] < 4 || d[3] != 3)
        return BuildUacOutputTerminal(f, d, o, t, u);
    auto* family = static_cast<CGpioAudioFunction*>(Context);
    const NTSTATUS status = BuildHostUnit<CSelectableOutputTerminal>(f, d, t, u, o, family);
    if (NT_SUCCESS(status)) {
        // Preset to 1, so there is a type to route should GetValue fail without writing one.
        ULONG type = 1;
        static_cast<CSelectableOutputTerminal*>(*u)->GetValue(&type);
        CSelectableOutputTerminal::RouteOutput(family, type);
    }
    return status;
}

// Needs neither the context nor the unit id, as each selector gets the same class.
NTSTATUS BuildGpioSelectorUnit(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t,
                               CUacUnit** u) {
    return BuildHostUnit<CGpioRecordSelector>(f, d, t, u, o);
}
