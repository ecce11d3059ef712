/*
 * Walks the class descriptors of an Audio Class 2.0 control interface and turns the entities in it
 * into units held by the host. Each descriptor must pass the validation table and then the support
 * rules before its subtype picks a builder. Units are added in the order the device sends them,
 * and the linking pass runs once at the end, when the whole list is there to resolve ids against.
 * The first failure ends the walk; units added before it stay with the host.
 */
#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/SupportRules.h"
#include "driver/uac/UacControlWalk.h"
#include "driver/uac/uac20/Uac20Entities.h"
#include "driver/uac/uac20/Uac20Terminal.h"
#include "driver/uac/uac20/Uac20Units.h"
#include "driver/uac/uac20/Uac20Walks.h"

namespace uac20_control_walk_detail {

constexpr UCHAR kCsInterfaceType = 0x24;
constexpr ULONG kInterfaceLength = 9;
constexpr ULONG kEntityTag = HX_TAG("UAC2");

typedef NTSTATUS (*PFNBUILD20)(IUacFunctionHost*, const UCHAR*, LONG, ULONG, CUacUnit**);

// Mixer (4) and extension unit (9) share one builder. For a subtype without a builder the answer
// is nullptr, and the walk then refuses the whole interface instead of skipping the entity.
PFNBUILD20 BuilderOf(UCHAR subtype) {
    switch (subtype) {
        case 0x02:
            return BuildUac20InputTerminal;
        case 0x03:
            return BuildUac20OutputTerminal;
        case 0x04:
        case 0x09:
            return BuildUac20SumUnit;
        case 0x05:
            return BuildUac20SelectorUnit;
        case 0x06:
            return BuildUac20FeatureUnit;
        case 0x0A:
            return BuildUac20ClockSource;
        default:
            return nullptr;
    }
}

}  // namespace uac20_control_walk_detail

NTSTATUS ParseUac20ControlInterface(IUacFunctionHost* Function, const UCHAR* Interface,
                                    ULONG Length) {
    using namespace uac20_control_walk_detail;
    // The walk starts at Interface[0], so that length must cover the nine bytes tested here and
    // stay within Length.
    if (!Function || !Interface || Length < kInterfaceLength || Interface[0] < kInterfaceLength ||
        Interface[0] > Length || Interface[1] != 0x04 || Interface[5] != 1 || Interface[6] != 1 ||
        Interface[7] != 0x20)
        return STATUS_INVALID_PARAMETER;
    const std::span<const uint8_t> bytes(Interface, Length);
    size_t offset = Interface[0];
    while (offset < Length) {
        // Nothing of a descriptor is read before the table has passed it.
        const Uac::SDescriptorVerdict verdict =
            Uac::ValidateDescriptor(bytes, offset, Uac::EDescriptorContext::AudioControl, true);
        if (!verdict.IsValid())
            return STATUS_UNSUCCESSFUL;
        const UCHAR* d = Interface + offset;
        // The interface's own endpoint (the status interrupt) may stand before the class
        // descriptors; any other descriptor ends them.
        if (d[1] == 0x05 || d[1] == 0x25) {
            offset += d[0];
            continue;
        }
        if (d[1] != kCsInterfaceType)
            break;
        if (Uac::ControlDescriptorRule(d, true) != Uac::ESupportRule::None)
            return STATUS_UNSUCCESSFUL;
        // Subtype 1 is the header: it is validated and stepped over but yields no unit.
        if (d[2] != 0x01) {
            const PFNBUILD20 build = BuilderOf(d[2]);
            if (!build)
                return STATUS_UNSUCCESSFUL;
            CUacUnit* unit = nullptr;
            NTSTATUS status = build(Function, d, LONG(Function->GetUnitCount()), kEntityTag, &unit);
            // A clock source whose RANGE does not answer gives no rates.
            if (d[2] == 0x0A && status == STATUS_UNSUCCESSFUL)
                Uac::ReportRefusal(
                    Uac::EntityVerdict(Uac::ESupportRule::ClockWithoutRates, Interface[2], d[3]));
            // A builder that reports success without a unit would otherwise end in a null call
            // below, so it becomes a resource failure.
            if (!unit)
                return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
            if (NT_SUCCESS(status))
                status = Function->AddUnit(unit);
            // The walk's own reference goes on both paths, also when the builder returned a unit
            // together with a failure.
            unit->Release();
            if (!NT_SUCCESS(status))
                return status;
        }
        offset += d[0];
    }
    return LinkUac10Units(Function);
}
