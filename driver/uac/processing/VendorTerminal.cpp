#include "driver/uac/processing/VendorTerminal.h"

namespace vendor_terminal_detail {

constexpr ULONG kSet1TerminalTag = HX_TAG("UFV1");
constexpr ULONG kSet2TerminalTag = HX_TAG("UVC2");

}  // namespace vendor_terminal_detail

using namespace vendor_terminal_detail;

NTSTATUS CVendorOutputTerminal::Build(IUacFunctionHost* Function) {
    NTSTATUS status = LinkTerminal(true);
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
    return AddTypeControls(Function, &code, 1);
}

NTSTATUS BuildVendor1InputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CVendorInputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal,
                                               kSet1TerminalTag);
}
NTSTATUS BuildVendor2InputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CVendorInputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal,
                                               kSet2TerminalTag);
}
NTSTATUS BuildVendor1OutputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                    LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CVendorOutputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal,
                                                kSet1TerminalTag);
}
NTSTATUS BuildVendor2OutputTerminal(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                    LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CVendorOutputTerminal>(Function, Descriptor, PoolTag, Unit, Ordinal,
                                                kSet2TerminalTag);
}
