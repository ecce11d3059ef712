// The capture side of the wave miniport: the filter's capture pipe client and the power state
// reaching it (the capture pin's stream on it is made in streams/KernelLibWaveCyclicStreams.cpp).
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysCapture.h"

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
