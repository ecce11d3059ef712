// The topology port: it keeps the miniport's descriptor for the KS topology properties and
// serves IPortEvents; its filters have no pins to create.
#include "PortClsInternal.h"

namespace pcls {
namespace {

class CPortTopology final : public CPortOf<IPortTopology, IMiniportTopology> {
public:
    explicit CPortTopology(PUNKNOWN outer) : CPortOf(outer, IID_IMiniportTopology) {}

    DECLARE_STD_UNKNOWN()

    bool IsWaveCyclic() const override { return false; }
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
