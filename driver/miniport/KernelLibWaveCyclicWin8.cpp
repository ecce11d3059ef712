// The Windows 8 build's parts of the WaveCyclic miniport: its filter item, the device's feature
// record (KSPROPSETID_DeviceFeatures 1). Its one stream per filter, whatever the pin, is made in
// streams/KernelLibWaveCyclicStreams.cpp.
#include <cstring>

#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace kernel_lib_wave_cyclic_win8_detail {

constexpr ULONG kFeatureRecordSize = 32;

const PCPROPERTY_ITEM g_FilterItems[] = {
    {&KSPROPSETID_DeviceFeatures, 1, KSPROPERTY_TYPE_GET,
     CKernelLibWaveCyclic::PropertyHandler_DeviceFeatures},
};

const PCAUTOMATION_TABLE g_FilterTable = {sizeof(PCPROPERTY_ITEM),
                                          sizeof g_FilterItems / sizeof g_FilterItems[0],
                                          g_FilterItems,
                                          0,
                                          0,
                                          nullptr,
                                          sizeof(PCEVENT_ITEM),
                                          0,
                                          nullptr,
                                          0};

}  // namespace kernel_lib_wave_cyclic_win8_detail

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::FilterAutomationTable() {
    return &kernel_lib_wave_cyclic_win8_detail::g_FilterTable;
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_DeviceFeatures(PPCPROPERTY_REQUEST Request) {
    namespace d = kernel_lib_wave_cyclic_win8_detail;
    if (!Request || !Request->PropertyItem || !Request->PropertyItem->Set ||
        !IsEqualGUID(*Request->PropertyItem->Set, KSPROPSETID_DeviceFeatures) ||
        Request->PropertyItem->Id != 1)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (Request->Verb != KSPROPERTY_TYPE_GET || Request->ValueSize < d::kFeatureRecordSize ||
        !Request->Value)
        return STATUS_INVALID_DEVICE_REQUEST;
    CKernelLibWaveCyclic* self = FromRequest(Request);
    if (!self || !self->m_pAdapter)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The adapter writes into a record of its own size, never past it into the caller's.
    UCHAR record[d::kFeatureRecordSize] = {};
    const NTSTATUS status = self->m_pAdapter->GetStreamInformation(self->m_ulStreamIndex, record);
    if (NT_SUCCESS(status)) {
        std::memcpy(Request->Value, record, sizeof record);
        Request->ValueSize = d::kFeatureRecordSize;
    }
    return status;
}
