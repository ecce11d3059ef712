#include "driver/miniport/FilterHost.h"

NTSTATUS CFilterHost::Create(CKernelLibWaveCyclic* Miniport, CFilterHost** Host) {
    if (!Host)
        return STATUS_INVALID_PARAMETER;
    *Host = nullptr;
    auto* host = new (NonPagedPool, kTag) CFilterHost(Miniport);
    if (!host)
        return STATUS_INSUFFICIENT_RESOURCES;
    host->NonDelegatingAddRef();
    *Host = host;
    return STATUS_SUCCESS;
}

CFilterHost::CFilterHost(CKernelLibWaveCyclic* Miniport) : CUnknown(nullptr), m_pMiniport(Miniport) {
    KeInitializeSpinLock(&m_Lock);
}

NTSTATUS CFilterHost::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IFilterHost)) {
        *Object = static_cast<IFilterHost*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CFilterHost::CreateRenderSink(ULONG, IUnknown** Out, IUnknown*, const WaveFormatRecord*,
                                       PVOID) {
    if (Out)
        *Out = nullptr;
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CFilterHost::NotifySpeakerConfig(ULONG) {
    return STATUS_SUCCESS;
}
