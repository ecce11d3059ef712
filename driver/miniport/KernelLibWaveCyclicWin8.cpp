// The Windows 8 build's parts of the WaveCyclic miniport: its one stream per filter, whatever
// the pin, and its filter item, the device's feature record (KSPROPSETID_DeviceFeatures 1).
#include <cstring>

#include "driver/miniport/KernelLibTopology.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/MiniportWaveStreamWin8.h"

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

// The pipe streams a render client's format as it is: at a rate the device does not run, the
// headset would play the samples at its own rate, too fast or too slow.
bool EngineRunsRate(PSTREAMENGINE Engine, ULONG Rate) {
    const ULONG count = Engine ? Engine->GetFormatCount() : 0;
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (NT_SUCCESS(Engine->GetFormat(i, &f)) && f.Format.nSamplesPerSec == Rate)
            return true;
    }
    return false;
}

}  // namespace kernel_lib_wave_cyclic_win8_detail

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::FilterAutomationTable() {
    return &kernel_lib_wave_cyclic_win8_detail::g_FilterTable;
}

NTSTATUS CKernelLibWaveCyclic::NewWin8Stream(PMINIPORTWAVECYCLICSTREAM* Stream,
                                             PUNKNOWN OuterUnknown, ULONG Pin,
                                             PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                             PSERVICEGROUP* ServiceGroup) {
    // The system's audio engine mixes: one stream per filter.
    if (m_ulStreamPresent)
        return STATUS_INSUFFICIENT_RESOURCES;
    const bool spdif = m_ulDirection == 0 && Pin == kWavePinSpdif && m_ulSpdifRangeCount &&
                       m_ulStreamType == kStreamTypeSpdif;
    if (Pin != kWavePinStream && !spdif)
        return STATUS_INVALID_DEVICE_REQUEST;
    const WAVEFORMATEX* wave = nullptr;
    if (m_ulDirection == 0 && !spdif && NT_SUCCESS(CheckStreamFormat(DataFormat, &wave)) && wave &&
        !kernel_lib_wave_cyclic_win8_detail::EngineRunsRate(m_pStreamEngine,
                                                            wave->nSamplesPerSec))
        return STATUS_NO_MATCH;
    auto* stream =
        new (NonPagedPool, CMiniportWaveStreamWin8::kTag) CMiniportWaveStreamWin8(OuterUnknown);
    if (!stream)
        return STATUS_INSUFFICIENT_RESOURCES;
    stream->NonDelegatingAddRef();
    PSERVICEGROUP group = nullptr;
    const NTSTATUS status = stream->Init(this, Pin, m_ulDirection == 1, DataFormat, &group);
    if (!NT_SUCCESS(status)) {
        stream->NonDelegatingRelease();
        return status;
    }
    *ServiceGroup = group;
    *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
    stream->NonDelegatingAddRef();
    *DmaChannel = static_cast<IDmaChannel*>(stream);
    return STATUS_SUCCESS;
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
