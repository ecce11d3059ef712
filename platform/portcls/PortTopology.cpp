// The topology port: it keeps the miniport's descriptor for the KS topology properties and
// serves IPortEvents; its filters have no pins to create.
#include "PortClsInternal.h"

namespace pcls {
namespace {

class CPortTopology final : public CPort, public IPortTopology {
public:
    explicit CPortTopology(PUNKNOWN outer) : CPort(outer) {}

    DECLARE_STD_UNKNOWN()

    bool IsWaveCyclic() const override { return false; }

    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport,
                  PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) override {
        PMINIPORT typed = nullptr;
        NTSTATUS status = InitCommon(DeviceObject, UnknownMiniport, UnknownAdapter, ResourceList,
                                     IID_IMiniportTopology, &typed);
        if (!NT_SUCCESS(status))
            return status;
        auto* miniport = static_cast<IMiniportTopology*>(typed);
        status = miniport->Init(UnknownAdapter, ResourceList, this);
        if (NT_SUCCESS(status))
            status = miniport->GetDescription(&m_pDescriptor);
        if (!NT_SUCCESS(status) || !m_pDescriptor) {
            m_pDescriptor = nullptr;
            miniport->Release();
            return NT_SUCCESS(status) ? STATUS_DEVICE_CONFIGURATION_ERROR : status;
        }
        m_pMiniport = miniport;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                               PVOID PropertyBuffer, PULONG ResultLength) override {
        return PcGetDeviceProperty(m_pDeviceObject, DeviceProperty, BufferLength, PropertyBuffer,
                                   ResultLength);
    }
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                            ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                            POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) override {
        return PcNewRegistryKey(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess,
                                m_pDeviceObject, nullptr, ObjectAttributes, CreateOptions,
                                Disposition);
    }
};

NTSTATUS CPortTopology::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IPort) || IsEqualGUID(Interface, IID_IPortTopology)) {
        *Object = static_cast<IPortTopology*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return NonDelegatingQueryCommon(Interface, Object);
}

}  // namespace

NTSTATUS NewPortTopology(PPORT* port) {
    auto* p = new (NonPagedPool, kPortTag) CPortTopology(nullptr);
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    p->NonDelegatingAddRef();
    *port = static_cast<IPortTopology*>(p);
    return STATUS_SUCCESS;
}

}  // namespace pcls
