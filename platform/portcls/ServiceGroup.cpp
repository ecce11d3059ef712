// Service groups: a miniport notifies one group, and every sink in it (the pins of the
// WaveCyclic port) is served. Service runs at DISPATCH_LEVEL, so members are copied out under
// the lock into a fixed array and served without it.
#include "PortClsInternal.h"

namespace pcls {
namespace {

// More than any filter has pins to serve: 65 render pins and a capture pin on one group.
constexpr ULONG kMaxMembers = 128;

class CServiceGroup final : public CUnknown, public IServiceGroup {
public:
    explicit CServiceGroup(PUNKNOWN outer) : CUnknown(outer) {
        KeInitializeSpinLock(&m_Lock);
        KeInitializeDpc(&m_Dpc, DelayedServiceDpc, this);
        KeInitializeTimer(&m_Timer);
    }
    ~CServiceGroup() override {
        if (m_bDelayed) {
            KeCancelTimer(&m_Timer);
            KeRemoveQueueDpc(&m_Dpc);
            // A delayed service already running ends before the group goes (when it can wait).
            if (KeGetCurrentIrql() == PASSIVE_LEVEL)
                KeFlushQueuedDpcs();
        }
        for (ULONG i = 0; i < m_Count; ++i)
            m_Members[i]->Release();
    }

    DECLARE_STD_UNKNOWN()

    void RequestService() override {
        PSERVICESINK members[kMaxMembers];
        ULONG count = 0;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        for (; count < m_Count; ++count) {
            members[count] = m_Members[count];
            members[count]->AddRef();
        }
        KeReleaseSpinLock(&m_Lock, irql);
        for (ULONG i = 0; i < count; ++i) {
            members[i]->RequestService();
            members[i]->Release();
        }
    }

    NTSTATUS AddMember(PSERVICESINK sink) override {
        if (!sink)
            return STATUS_INVALID_PARAMETER;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
        if (m_Count < kMaxMembers) {
            sink->AddRef();
            m_Members[m_Count++] = sink;
            status = STATUS_SUCCESS;
        }
        KeReleaseSpinLock(&m_Lock, irql);
        return status;
    }

    void RemoveMember(PSERVICESINK sink) override {
        PSERVICESINK removed = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        for (ULONG i = 0; i < m_Count; ++i) {
            if (m_Members[i] == sink) {
                removed = sink;
                m_Members[i] = m_Members[--m_Count];
                break;
            }
        }
        KeReleaseSpinLock(&m_Lock, irql);
        if (removed)
            removed->Release();
    }

    void SupportDelayedService() override { m_bDelayed = true; }

    void RequestDelayedService(ULONGLONG ullDelay) override {
        if (!m_bDelayed)
            return;
        LARGE_INTEGER due;
        due.QuadPart = LONGLONG(ullDelay);
        KeSetTimer(&m_Timer, due, &m_Dpc);
    }

    void CancelDelayedService() override { KeCancelTimer(&m_Timer); }

private:
    static void DelayedServiceDpc(PKDPC, PVOID context, PVOID, PVOID) {
        static_cast<CServiceGroup*>(context)->RequestService();
    }

    KSPIN_LOCK m_Lock;
    PSERVICESINK m_Members[kMaxMembers];
    ULONG m_Count = 0;
    bool m_bDelayed = false;
    KDPC m_Dpc;
    KTIMER m_Timer;
};

NTSTATUS CServiceGroup::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IServiceGroup) || IsEqualGUID(Interface, IID_IServiceSink)) {
        *Object = static_cast<IServiceGroup*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(Interface, Object);
}

}  // namespace
}  // namespace pcls

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown) {
    if (!OutServiceGroup)
        return STATUS_INVALID_PARAMETER;
    *OutServiceGroup = nullptr;
    auto* group = new (NonPagedPool, pcls::kGroupTag) pcls::CServiceGroup(OuterUnknown);
    if (!group)
        return STATUS_INSUFFICIENT_RESOURCES;
    group->NonDelegatingAddRef();
    *OutServiceGroup = group;
    return STATUS_SUCCESS;
}
