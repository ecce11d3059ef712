// The GPIO family's volume-curve feature unit and its selectable output terminal.
#include "driver/core/GpioDescriptorRewrite.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/processing/GpioUnits.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/model/UacTerminalControls.h"

namespace gpio_terminals_detail {

// These two extremes stand for silence and are mapped onto each other without the curve. Through
// the curve, 0x8000 would come back as -32768 * 256 = -8388608 and not as kSilenceLevel.
constexpr LONG kSilenceLevel = LONG(0x80000000u);
constexpr USHORT kSilenceWire = 0x8000;
constexpr LONG kCurveResolution = 0x4000;  // 0.25 dB

struct SJack {
    ULONG ChannelMapping;
    ULONG Color;
    ULONG ConnectionType;
};
// The three speaker masks do not overlap and together fill bits 0 to 5: 0x3 + 0xC + 0x30 = 0x3F.
const SJack kSpeakerJacks[3] = {{0x3, 0x00FF00, 1}, {0xC, 0xFF8000, 1}, {0x30, 0x000000, 1}};
const SJack kHeadphoneJacks[1] = {{0x3, 0x00FF00, 1}};
const SJack kSpdifJacks[1] = {{0x3, 0x000000, 5}};

ULONG JacksOfType(ULONG Type, const SJack** Jacks) {
    switch (Type) {
        case 1:
            *Jacks = kSpeakerJacks;
            return 3;
        case 2:
            *Jacks = kHeadphoneJacks;
            return 1;
        case 3:
            *Jacks = kSpdifJacks;
            return 1;
        default:
            *Jacks = nullptr;
            return 0;
    }
}

// Value is left alone when the setting cannot be read, so the caller's earlier value stays in
// force.
bool ReadByteSetting(PDEVICE_OBJECT Device, PCWSTR Name, PUCHAR Value) {
    UCHAR v = 0;
    if (!NT_SUCCESS(
            RegistryValueAccess(Device, RegistryRead, nullptr, Name, REG_BINARY, &v, sizeof v)))
        return false;
    *Value = v;
    return true;
}

}  // namespace gpio_terminals_detail

// --- The volume curve ----------------------------------------------------------------------------

const CVolumeCurveFeatureUnit::SCurveRow CVolumeCurveFeatureUnit::kCurve[kRows] = {
    {0, 0},         {-62, -256},    {-128, -512},    {-192, -768},   {-263, -1024},  {-331, -1280},
    {-402, -1536},  {-477, -1792},  {-556, -2048},   {-638, -2304},  {-717, -2560},  {-804, -2816},
    {-894, -3072},  {-989, -3328},  {-1088, -3584},  {-1188, -3840}, {-1298, -4096}, {-1411, -4352},
    {-1529, -4608}, {-1657, -4864}, {-1785, -5120},  {-1920, -5376}, {-2082, -5632}, {-2240, -5888},
    {-2420, -6144}, {-2612, -6400}, {-2816, -6656},  {-3072, -6912}, {-3303, -7168}, {-3584, -7424},
    {-3917, -7680}, {-4301, -7936}, {-4788, -8192},  {-5402, -8448}, {-6221, -8704}, {-7578, -8960},
    {-8500, -9216}, {-8832, -9728}, {-32768, -9728},
};

// Finds the last row at or above d, relying on device values that fall from row to row. For -300
// the first lower row is -331, so the row before it, -263, answers with -1024. Values above 0 give
// 0; -32768 has no row below it and comes back unchanged.
LONG CVolumeCurveFeatureUnit::ReportedOfDevice(LONG d) {
    for (ULONG i = 1; i < kRows; ++i) {
        if (kCurve[i].Device < d)
            return kCurve[i - 1].Reported;
    }
    return d;
}

// An exact match wins, otherwise the next higher row: -1100 lies between -1024 and -1280 and gives
// -263. -9728 occurs twice and the first hit gives -8832; anything lower falls through to the last
// row's -32768, and anything above 0 gives 0.
LONG CVolumeCurveFeatureUnit::DeviceOfReported(LONG w) {
    for (ULONG i = 0; i < kRows; ++i) {
        if (kCurve[i].Reported == w)
            return kCurve[i].Device;
        if (kCurve[i].Reported < w)
            return i == 0 ? kCurve[0].Device : kCurve[i - 1].Device;
    }
    return kCurve[kRows - 1].Device;
}

// Accepts only a class-specific interface descriptor (0x24) of the feature unit subtype (6). The
// LED settings are read after the base Init, since the owner supplies the device; a missing
// setting does not fail the call.
NTSTATUS CVolumeCurveFeatureUnit::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || Descriptor[1] != 0x24 || Descriptor[2] != 6)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacFeatureUnit::Init(Descriptor, Function);
    if (!NT_SUCCESS(status))
        return status;
    PDEVICE_OBJECT device = m_pOwner ? m_pOwner->GetDeviceObject() : nullptr;
    gpio_terminals_detail::ReadByteSetting(device, u"NeedMuteLED", &m_NeedMuteLed);
    gpio_terminals_detail::ReadByteSetting(device, u"ReverseMuteLED", &m_ReverseMuteLed);
    return STATUS_SUCCESS;
}

// Applies the gain in software for kSpdifGroup alone; the samples of other groups are left
// unchanged. Buffers is an array with one float pointer per channel, and a null channel is
// skipped. The channel count is capped twice before those pointers and the gains are read.
NTSTATUS CGpioSinkLevelControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                        ULONG Frames) {
    if (m_ulGroup != kSpdifGroup || !Buffers || !IsPcmStreamFormat(Format))
        return STATUS_SUCCESS;
    auto** channels = static_cast<float**>(Buffers);
    ULONG count = Format->Format.nChannels;
    if (count > kUacMaxPlanarChannels)
        count = kUacMaxPlanarChannels;
    if (count > m_ulChannelCount)
        count = m_ulChannelCount;
    for (ULONG c = 0; c < count; ++c) {
        float* samples = channels[c];
        const float gain = GetGain(c);
        for (ULONG i = 0; samples && i < Frames; ++i)
            samples[i] *= gain;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVolumeCurveFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    // Inside this function kRows hides the class constant that counts the curve's rows.
    static constexpr SFeatureControlRow kRows[] = {
        {kFeatureMute, kEntityKindMute, MakeFeatureControl<CGpioSinkMuteControl>},
        {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CGpioSinkLevelControl>},
    };
    return BuildControlRows(Function, kRows, kTag, true);
}

NTSTATUS CVolumeCurveFeatureUnit::SetSwitch(ULONG Selector, ULONG Channel, UCHAR Value) {
    NTSTATUS status = CUacFeatureUnit::SetSwitch(Selector, Channel, Value);
    // The LED follows the value once the base call has accepted it, and m_ReverseMuteLed == 1
    // swaps the sense: Value 1 writes 0x30 unreversed and 0x10 reversed. These bits do not overlap
    // the 0x2 that RouteOutput writes to the same report. A failing LED write does not fail the
    // switch.
    if (NT_SUCCESS(status) && m_NeedMuteLed && m_pFamily) {
        const bool lit = m_ReverseMuteLed == 1 ? Value == 0 : Value != 0;
        m_pFamily->WriteGpioReport(1, lit ? 0x30 : 0x10, 0x30);
    }
    return status;
}

// Levels are returned in 1/65536 dB. The two-byte reading is little-endian and goes through the
// curve: 0xFEF9 is -263, which reports as -1024, and times 256 that is -262144, or -4 dB.
NTSTATUS CVolumeCurveFeatureUnit::GetLevel(ULONG Selector, ULONG Channel, PLONG Level) {
    using namespace gpio_terminals_detail;
    if (!Level)
        return STATUS_INVALID_PARAMETER;
    ULONG usb = 0;
    NTSTATUS status = MapUsbChannel(Selector, Channel, false, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    // Byte-sized levels count in 0.25 dB and bypass the curve. The CHAR cast keeps the sign, so
    // 0xFC is -4 and becomes -65536, or -1 dB.
    if (FeatureLevelIsByte(Selector)) {
        status = Transfer(Selector, true, kUacGetCur, usb, wire, 1);
        if (NT_SUCCESS(status))
            *Level = LONG(CHAR(wire[0])) * (1 << 14);
        return status;
    }
    status = Transfer(Selector, true, kUacGetCur, usb, wire, 2);
    if (!NT_SUCCESS(status))
        return status;
    const USHORT raw = USHORT(wire[0] | wire[1] << 8);
    if (raw == kSilenceWire) {
        *Level = kSilenceLevel;
        return STATUS_SUCCESS;
    }
    *Level = ReportedOfDevice(SHORT(raw)) * 256;
    return STATUS_SUCCESS;
}

// Reverses GetLevel: -262144 >> 8 is -1024, the curve turns it into -263, and the wire carries
// 0xF9, 0xFE. A level between two rows goes to the louder one, so reading it back can give more
// than was set.
NTSTATUS CVolumeCurveFeatureUnit::SetLevel(ULONG Selector, ULONG Channel, LONG Level) {
    using namespace gpio_terminals_detail;
    ULONG usb = 0;
    NTSTATUS status = MapUsbChannel(Selector, Channel, false, &usb);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR wire[2] = {};
    if (FeatureLevelIsByte(Selector)) {
        wire[0] = UCHAR(Level >> 14);
        return Transfer(Selector, false, kUacSetCur, usb, wire, 1);
    }
    const USHORT raw =
        Level == kSilenceLevel ? kSilenceWire : USHORT(SHORT(DeviceOfReported(Level >> 8)));
    wire[0] = UCHAR(raw);
    wire[1] = UCHAR(raw >> 8);
    return Transfer(Selector, false, kUacSetCur, usb, wire, 2);
}

NTSTATUS CVolumeCurveFeatureUnit::GetRange(ULONG Selector, PLONG Maximum, PLONG Minimum,
                                           PLONG Resolution) {
    using namespace gpio_terminals_detail;
    if (!Maximum || !Minimum || !Resolution || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    const UCHAR requests[2] = {kUacGetMax, kUacGetMin};
    LONG raw[2] = {};
    for (ULONG i = 0; i < 2; ++i) {
        UCHAR wire[2] = {};
        NTSTATUS status = Transfer(Selector, true, requests[i], 1, wire, 2);
        if (!NT_SUCCESS(status))
            return status;
        raw[i] = SHORT(USHORT(wire[0] | wire[1] << 8));
    }
    // The device's resolution is read only for its status; callers get kCurveResolution.
    UCHAR resolution[2] = {};
    NTSTATUS status = Transfer(Selector, true, kUacGetRes, 1, resolution, 2);
    if (!NT_SUCCESS(status))
        return status;
    LONG maximum = raw[0];
    LONG minimum = raw[1];
    // The limits round outwards. For a raw limit of -300, the maximum takes the row above, -1024,
    // and the minimum the row below, -1280. A limit with no row below it keeps its raw value.
    for (ULONG i = 1; i < kRows; ++i) {
        if (kCurve[i].Device < raw[0]) {
            maximum = kCurve[i - 1].Reported;
            break;
        }
    }
    for (ULONG i = 1; i < kRows; ++i) {
        if (kCurve[i].Device < raw[1]) {
            minimum = kCurve[i].Reported;
            break;
        }
    }
    *Maximum = maximum * 256;
    *Minimum = minimum * 256;
    *Resolution = kCurveResolution;
    return STATUS_SUCCESS;
}

// --- The selectable output terminal
// ----------------------------------------------------------------

void CSelectableOutputTerminal::RouteOutput(CUsbAudioFunction* Family, ULONG Type) {
    struct SRoute {
        USHORT Register2, Register1, Register0;
    };
    static const SRoute kRoutes[3] = {{0xE000, 0x2, 0}, {0xFFE0, 0x2, 0}, {0xE7F8, 0, 0x8000}};
    // Tested before Type - 1 indexes the table, as 0 would wrap round. Type 3 then writes 0xE7F8
    // to report 2, 0 to report 1 and 0x8000 to report 0.
    if (!Family || Type < 1 || Type > 3)
        return;
    const SRoute& r = kRoutes[Type - 1];
    Family->WriteGpioReport(2, r.Register2, 0xFFFF);
    Family->WriteGpioReport(1, r.Register1, 0x2);
    Family->WriteGpioReport(0, r.Register0, 0x8000);
}

// m_pFamily has to be set beforehand: Build calls through it without a test.
NTSTATUS CSelectableOutputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!m_pFamily)
        return STATUS_INVALID_PARAMETER;
    return InitTerminal(Descriptor, Function, 3, 9);
}

// The position in m_Types, not the type number, is the value index the jack methods use. With the
// SPDIF switch but no headphone switch the list is 1, 3, so index 1 means type 3. A stored type
// only sets m_ulCurrentType here; the GPIO routing is written by SetValue.
NTSTATUS CSelectableOutputTerminal::Build(IUacFunctionHost* Function) {
    m_ulTypeCount = 0;
    m_Types[m_ulTypeCount++] = 1;
    if (m_pFamily->GetSwitch(GpioSupportHPOut))
        m_Types[m_ulTypeCount++] = 2;
    if (m_pFamily->GetSwitch(GpioSupportSpdifOut))
        m_Types[m_ulTypeCount++] = 3;
    m_ulCurrentType = 1;
    NTSTATUS status = LinkTerminal(true);
    if (!NT_SUCCESS(status))
        return status;
    ULONG stored = 0;
    if (ReadStoredCode(&stored)) {
        // Only a type this product offers is taken back.
        for (ULONG i = 0; i < m_ulTypeCount; ++i)
            if (m_Types[i] == stored)
                m_ulCurrentType = stored;
    }
    return AddTypeControls(Function, m_Types, m_ulTypeCount);
}

NTSTATUS CSelectableOutputTerminal::GetValue(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    *Value = m_ulCurrentType;
    return STATUS_SUCCESS;
}

NTSTATUS CSelectableOutputTerminal::GetCount(PULONG Count) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    *Count = m_ulTypeCount;
    return STATUS_SUCCESS;
}

NTSTATUS CSelectableOutputTerminal::GetValues(PULONG Values) {
    if (!Values)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_ulTypeCount; ++i)
        Values[i] = m_Types[i];
    return STATUS_SUCCESS;
}

// An unlisted type is refused before anything changes. There is no shortcut for the type already
// held, so setting it again still writes the routing.
NTSTATUS CSelectableOutputTerminal::SetValue(ULONG Value) {
    bool listed = false;
    for (ULONG i = 0; i < m_ulTypeCount; ++i)
        listed = listed || m_Types[i] == Value;
    if (!listed)
        return STATUS_UNSUCCESSFUL;
    m_ulCurrentType = Value;
    RouteOutput(m_pFamily, Value);
    StoreCode(m_ulCurrentType);
    return STATUS_SUCCESS;
}

// An index past the list counts as 0 jacks with success, whereas GetJackRecords refuses it.
NTSTATUS CSelectableOutputTerminal::GetJackCount(PULONG Count, ULONG ValueIndex) {
    if (!Count)
        return STATUS_INVALID_PARAMETER;
    const gpio_terminals_detail::SJack* jacks = nullptr;
    *Count = ValueIndex < m_ulTypeCount
                 ? gpio_terminals_detail::JacksOfType(m_Types[ValueIndex], &jacks)
                 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS CSelectableOutputTerminal::GetJackRecords(ULONG BufferSize, JackRecord* Buffer,
                                                   ULONG ValueIndex) {
    using namespace gpio_terminals_detail;
    if (!Buffer || BufferSize == 0 || ValueIndex >= m_ulTypeCount)
        return STATUS_INVALID_PARAMETER;
    const SJack* jacks = nullptr;
    const ULONG count = JacksOfType(m_Types[ValueIndex], &jacks);
    if (BufferSize < count * sizeof(JackRecord))
        return STATUS_BUFFER_TOO_SMALL;
    // Starts at 0, so without the setting only the current type's jacks are reported as connected;
    // a nonzero setting marks those of the other types as connected too.
    ULONG connect = 0;
    RegistryValueAccess(SettingsDevice(), RegistryRead, nullptr, u"SetJackConnect", REG_BINARY,
                        &connect, sizeof connect);
    const ULONG connected = m_Types[ValueIndex] == m_ulCurrentType || connect != 0 ? 1 : 0;
    for (ULONG i = 0; i < count; ++i) {
        Buffer[i] = JackRecord{};
        Buffer[i].ChannelMapping = jacks[i].ChannelMapping;
        Buffer[i].Color = jacks[i].Color;
        Buffer[i].ConnectionType = jacks[i].ConnectionType;
        Buffer[i].GeoLocation = 1;
        Buffer[i].IsConnected = connected;
    }
    return STATUS_SUCCESS;
}

// Each type list control is refreshed because the connected state of its jacks depends on the
// current type. ControlId ends up with the id of the last one found. Without such a control, or
// without a control list, the call fails.
NTSTATUS CSelectableOutputTerminal::OnUnitChange(ULONG, ULONG, PULONG ControlId) {
    bool found = false;
    for (ULONG i = 0; m_pControls; ++i) {
        PVOID data = nullptr;
        if (!m_pControls->GetAt(i, &data))
            break;
        auto* control = static_cast<IUacEntity*>(data);
        if (control && control->GetKind() == kEntityKindTerminalTypeList) {
            if (ControlId)
                *ControlId = control->GetId();
            control->RefreshFromDevice();
            found = true;
        }
    }
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
