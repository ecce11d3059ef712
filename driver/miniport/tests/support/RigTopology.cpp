/*
 * Provides a minimal topology miniport with sixteen identical bridge pins and no nodes. Pins have
 * no fixed meaning at first: GetTerminalId ties each new terminal id to the next free pin and
 * gives the same pin when asked again. CreateRigTopology has the signature of a topology factory,
 * so the rig can install it where the driver has none.
 */
#include "driver/miniport/tests/support/RigTopology.h"

#include <stdunk.h>

#include "driver/core/stream/StreamInterfaces.h"

namespace miniport_rig {
namespace {

constexpr ULONG kTag = HX_TAG("RigT");
constexpr ULONG kPins = 16;

KSDATARANGE MakeBridgeRange() {
    KSDATARANGE r = {};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}
KSDATARANGE g_Range = MakeBridgeRange();
// Shared by the pins of each instance, and static because the descriptors keep pointers to it.
PKSDATARANGE g_Ranges[] = {&g_Range};
const GUID g_Categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};

class CRigTopology final : public CUnknown, public IMiniportTopology, public IMiniportSubdevice {
public:
    CRigTopology() : CUnknown(nullptr) {
        for (ULONG i = 0; i < kPins; ++i) {
            PCPIN_DESCRIPTOR& p = m_Pins[i];
            p.KsPinDescriptor.DataRangesCount = 1;
            p.KsPinDescriptor.DataRanges = g_Ranges;
            p.KsPinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
            // A bridge pin stands for a fixed connection, so no client can open it.
            p.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
            p.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
        }
        m_Descriptor.PinSize = sizeof(PCPIN_DESCRIPTOR);
        m_Descriptor.PinCount = kPins;
        // The descriptor points into this same object, so what GetDescription hands out lives only
        // as long as the miniport.
        m_Descriptor.Pins = m_Pins;
        m_Descriptor.NodeSize = sizeof(PCNODE_DESCRIPTOR);
        m_Descriptor.CategoryCount = 2;
        m_Descriptor.Categories = g_Categories;
    }
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override {
        *Description = &m_Descriptor;
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override { return STATUS_SUCCESS; }
    // Id goes in as a terminal id and comes out as a pin number: asking for 7, 3, 7 gives 0, 1, 0.
    NTSTATUS GetTerminalId(PULONG Id) override {
        for (ULONG i = 0; i < m_Count; ++i) {
            if (m_Ids[i] == *Id) {
                *Id = i;
                return STATUS_SUCCESS;
            }
        }
        // Checked after the search, so a full table still answers for known ids; a seventeenth
        // distinct id fails and leaves Id unchanged.
        if (m_Count == kPins)
            return STATUS_UNSUCCESSFUL;
        m_Ids[m_Count] = *Id;
        *Id = m_Count++;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetSubdeviceName(PWSTR* Name) override {
        if (!Name)
            return STATUS_INVALID_PARAMETER;
        static WCHAR name[] = u"RigTopo";
        *Name = name;
        return STATUS_SUCCESS;
    }

private:
    PCPIN_DESCRIPTOR m_Pins[kPins] = {};
    PCFILTER_DESCRIPTOR m_Descriptor = {};
    ULONG m_Ids[kPins] = {};
    ULONG m_Count = 0;
};

// Each interface is a separate base with its own address, so the casts must name the one asked
// for; a plain this would hand out the wrong table.
NTSTATUS CRigTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportTopology))
        *out = static_cast<IMiniportTopology*>(this);
    else if (IsEqualGUID(iid, IID_IMiniportSubdevice))
        *out = static_cast<IMiniportSubdevice*>(this);
    else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateRigTopology(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN, POOL_TYPE) {
    auto* m = new (NonPagedPool, kTag) CRigTopology();
    if (!m)
        return STATUS_INSUFFICIENT_RESOURCES;
    // CUnknown starts at a count of zero; this first reference is the one the caller receives and
    // must release.
    m->NonDelegatingAddRef();
    *Unknown = m->NonDelegatingUnknown();
    return STATUS_SUCCESS;
}

}  // namespace miniport_rig
