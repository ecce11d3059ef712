// The capture side of the wave miniport: the capture pin's stream on the filter's capture pipe
// client.
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/MiniportWaveStreamCapture.h"
#include "driver/miniport/PhysCapture.h"

NTSTATUS CKernelLibWaveCyclic::NewCaptureStream(PMINIPORTWAVECYCLICSTREAM* Stream, ULONG Pin,
                                                PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                                PSERVICEGROUP* ServiceGroup) {
    if (!m_pPhysCapture)
        return STATUS_NOT_IMPLEMENTED;  // no capture pipe client on this filter
    IPhysCapture* capture = nullptr;
    NTSTATUS status =
        m_pPhysCapture->QueryInterface(IID_IPhysCapture, reinterpret_cast<void**>(&capture));
    if (!NT_SUCCESS(status) || !capture)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    auto* stream =
        new (NonPagedPool, CMiniportWaveStreamCapture::kTag) CMiniportWaveStreamCapture(nullptr);
    if (!stream) {
        capture->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->AddRef();
    status = stream->Init(this, capture, Pin, DataFormat);
    capture->Release();
    if (!NT_SUCCESS(status)) {
        stream->Release();
        return status;
    }
    *Stream = static_cast<PMINIPORTWAVECYCLICSTREAM>(stream);
    stream->AddRef();
    *DmaChannel = static_cast<PDMACHANNEL>(stream);
    if (m_pServiceGroups[0])
        m_pServiceGroups[0]->AddRef();
    *ServiceGroup = m_pServiceGroups[0];
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::CreatePhysCapture() {
    auto* capture = new (NonPagedPool, CPhysCapture::kTag)
        CPhysCapture(nullptr, this, m_pAdapter, m_pStreamEngine);
    if (!capture)
        return STATUS_INSUFFICIENT_RESOURCES;
    capture->AddRef();
    const NTSTATUS status = capture->Init();
    if (!NT_SUCCESS(status)) {
        capture->Release();
        return status;
    }
    m_pPhysCapture = static_cast<IPhysCapture*>(capture);
    return STATUS_SUCCESS;
}

void CKernelLibWaveCyclic::CapturePowerChange(ULONG State) {
    IPhysCaptureControl* control = nullptr;
    if (m_pPhysCapture &&
        NT_SUCCESS(m_pPhysCapture->QueryInterface(IID_IPhysCaptureControl,
                                                  reinterpret_cast<void**>(&control))) &&
        control) {
        control->PowerChange(State);
        control->Release();
    }
}
