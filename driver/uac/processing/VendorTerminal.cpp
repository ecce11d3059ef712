#include "driver/uac/processing/VendorTerminal.h"

#include "driver/uac/model/UacTerminalControls.h"

namespace vendor_terminal_detail {

constexpr UCHAR kVendorTerminalCs = 0x24;
constexpr UCHAR kVendorInputSubtype = 2;
constexpr UCHAR kVendorOutputSubtype = 3;
constexpr ULONG kSet1TerminalTag = HX_TAG("UFV1");
constexpr ULONG kSet2TerminalTag = HX_TAG("UVC2");

template <typename T>
NTSTATUS BuildVendorTerminal(ULONG controlTag, IUacFunctionHost* function, const UCHAR* descriptor,
                             LONG ordinal, ULONG poolTag, CUacUnit** unit) {
    if (!unit)
        return STATUS_INVALID_PARAMETER;
    *unit = nullptr;
    auto* terminal = new (NonPagedPool, poolTag) T(ordinal, controlTag);
    if (!terminal)
        return STATUS_INSUFFICIENT_RESOURCES;
    terminal->AddRef();
    *unit = terminal;
    return terminal->Init(descriptor, function);
}

}  // namespace vendor_terminal_detail

using namespace vendor_terminal_detail;

NTSTATUS CVendorInputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 12 ||
        Descriptor[1] != kVendorTerminalCs || Descriptor[2] != kVendorInputSubtype)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    status = Build(Function);
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CVendorInputTerminal::Build(IUacFunctionHost* Function) {
    CAudioHal* function = Function->GetAudioHal();
    SetId(GetTerminalId());
    SetKind(2);
    SetSourceIds(0, nullptr);
    // No request: the terminal has no jack descriptions.
    m_ulJackCount = 0;
    auto* control =
        new (NonPagedPool, m_ulControlTag) CUacTerminalJackList(LONG(function->GetTerminalCount()));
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

NTSTATUS CVendorOutputTerminal::Init(const UCHAR* Descriptor, IUacFunctionHost* Function) {
    if (!Descriptor || !Function || !Function->GetAudioHal() || Descriptor[0] < 9 ||
        Descriptor[1] != kVendorTerminalCs || Descriptor[2] != kVendorOutputSubtype)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CUacUnit::Init(Descriptor, Function->GetAudioHal());
    if (!NT_SUCCESS(status))
        return status;
    status = Build(Function);
    if (NT_SUCCESS(status))
        ChainControls();
    return status;
}

NTSTATUS CVendorOutputTerminal::Build(IUacFunctionHost* Function) {
    CAudioHal* function = Function->GetAudioHal();
    SetId(GetTerminalId());
    SetKind(3);
    const ULONG source = m_pDescriptor[7];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status))
        return status;
    // The terminal presents the one type of its descriptor, without jacks; nothing is sent
    // and nothing is stored. A streaming terminal (the capture stream's end) presents itself as
    // the stream, so that the capture filter joins the topology at its own pin; its feature
    // record is that of a speaker output, as for every other type of these families.
    const ULONG code = TerminalTypeToOutputCode(GetTerminalType());
    const ULONG presented = TerminalTypeToOutputType(GetTerminalType());
    status = AllocateTypes(1);
    if (!NT_SUCCESS(status))
        return status;
    m_pTypeCodes[0] = presented;
    m_pTerminalTypes[0] = GetTerminalType();
    m_pJackCounts[0] = 0;
    m_ulCurrentType = presented;
    auto* control = new (NonPagedPool, m_ulControlTag)
        CUacTerminalTypeJacks(LONG(function->GetTerminalCount()));
    if (!control)
        return STATUS_INSUFFICIENT_RESOURCES;
    control->AddRef();
    UCHAR record[32] = {};
    status = Function->FillFeatureRecord(0, code, record);
    if (NT_SUCCESS(status))
        status = control->Init(static_cast<IUacTerminal*>(this), 0, record);
    if (NT_SUCCESS(status))
        status = AddUnitControl(function, this, control);
    control->Release();
    return status;
}

NTSTATUS BuildVendor1InputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildVendorTerminal<CVendorInputTerminal>(kSet1TerminalTag, Function, Descriptor,
                                                     Ordinal, PoolTag, Unit);
}
NTSTATUS BuildVendor2InputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildVendorTerminal<CVendorInputTerminal>(kSet2TerminalTag, Function, Descriptor,
                                                     Ordinal, PoolTag, Unit);
}
NTSTATUS BuildVendor1OutputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                    LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildVendorTerminal<CVendorOutputTerminal>(kSet1TerminalTag, Function, Descriptor,
                                                      Ordinal, PoolTag, Unit);
}
NTSTATUS BuildVendor2OutputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                    LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildVendorTerminal<CVendorOutputTerminal>(kSet2TerminalTag, Function, Descriptor,
                                                      Ordinal, PoolTag, Unit);
}
