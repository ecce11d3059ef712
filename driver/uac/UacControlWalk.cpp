/*
 * Turns the class-specific descriptors of a 1.0 AudioControl interface into unit objects held by
 * the function. ParseUac10ControlInterface validates each descriptor, picks a builder from the
 * variant or the standard one, and hands the new unit to the function's list. Once the list is
 * complete, LinkUac10Units goes over it and tells each unit which outputs feed it. An error ends
 * the walk at once, and the units already added stay in the list.
 */
#include "driver/uac/UacControlWalk.h"

#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/SupportRules.h"
#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/model/UacSelectorUnit.h"
#include "driver/uac/model/UacTerminal.h"

namespace uac_control_walk_detail {

constexpr UCHAR kWalkCsInterface = 0x24;
constexpr ULONG kInterfaceBytes = 9;
// Must not be smaller than CUacUnit::kMaxLinkedSources, since a unit may write that many ids into
// the array.
constexpr ULONG kSourceScratch = 12;

enum : UCHAR {
    kHeader = 1,
    kInputTerminal = 2,
    kOutputTerminal = 3,
    kMixerUnit = 4,
    kSelectorUnit = 5,
    kFeatureUnit = 6,
};

// This and the next four adapters drop the variant's context pointer, so that the standard
// builders fit the same function type as a variant's own.
NTSTATUS StandardInput(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t, CUacUnit** u) {
    return BuildUacInputTerminal(f, d, o, t, u);
}
NTSTATUS StandardOutput(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t, CUacUnit** u) {
    return BuildUacOutputTerminal(f, d, o, t, u);
}
NTSTATUS StandardFeature(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t,
                         CUacUnit** u) {
    return BuildUacFeatureUnit(f, d, o, t, u);
}
NTSTATUS StandardMixer(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t, CUacUnit** u) {
    return BuildUacMixerUnit(f, d, o, t, u);
}
NTSTATUS StandardSelector(void*, IUacFunctionHost* f, const UCHAR* d, LONG o, ULONG t,
                          CUacUnit** u) {
    return BuildUacSelectorUnit(f, d, o, t, u);
}

bool IsOutputTerminal(IUacFunctionHost* function, ULONG id) {
    CUacUnit* unit = FindHostUnit(function, id);
    return unit && unit->GetKind() == 3;
}

}  // namespace uac_control_walk_detail

using namespace uac_control_walk_detail;

// Sets no builder, so the walk uses the standard one for each subtype.
SUacControlWalkVariant GenericControlWalkVariant(bool DeviceIsQ1) {
    SUacControlWalkVariant variant{};
    variant.PoolTag = HX_TAG("UAC1");
    variant.RequireQ1OutputTerminals = DeviceIsQ1;
    return variant;
}

// Needs the complete list, as a unit may name a source that was declared after it.
NTSTATUS LinkUac10Units(IUacFunctionHost* Function) {
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    const ULONG count = Function->GetUnitCount();
    for (ULONG u = 0; u < count; ++u) {
        CUacUnit* unit = HostUnitAt(Function, u);
        ULONG output = 0;
        // A unit without an output control is passed over and keeps its inputs as they are.
        if (!unit || !NT_SUCCESS(unit->GetOutputControlId(&output)))
            continue;
        ULONG sources = unit->GetSourceCount();
        // This bound keeps the ids inside the local array filled below.
        if (sources == 0 || sources > CUacUnit::kMaxLinkedSources)
            continue;
        ULONG ids[kSourceScratch] = {};
        if (!NT_SUCCESS(unit->GetSourceIds(&sources, ids)))
            continue;
        for (ULONG s = 0; s < sources; ++s) {
            CUacUnit* source = FindHostUnit(Function, ids[s]);
            // Units linked before this point stay linked; the caller has to treat the whole list
            // as failed.
            if (!source)
                return STATUS_UNSUCCESSFUL;
            ULONG sourceOutput = 0;
            // Replaces the entity id in place by the id of the source's output control. A source
            // without one keeps its entity id in the array.
            if (NT_SUCCESS(source->GetOutputControlId(&sourceOutput)))
                ids[s] = sourceOutput;
        }
        unit->SetInputSources(sources, ids);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ParseUac10ControlInterface(IUacFunctionHost* Function, const UCHAR* Interface,
                                    ULONG Length, const SUacControlWalkVariant& Variant) {
    // The length comes first, so that no byte is read from a buffer that is too short. Only
    // protocol 0 is accepted, which keeps 2.0 interfaces out.
    if (!Function || !Interface || Length < kInterfaceBytes || Interface[0] < kInterfaceBytes ||
        Interface[0] > Length || Interface[1] != 0x04 || Interface[5] != 1 || Interface[6] != 1 ||
        Interface[7] != 0)
        return STATUS_INVALID_PARAMETER;
    const std::span<const uint8_t> bytes(Interface, Length);
    size_t offset = Interface[0];
    NTSTATUS status = STATUS_SUCCESS;
    while (offset < Length) {
        // Nothing of a descriptor is read before the table has passed it.
        const Uac::SDescriptorVerdict verdict =
            Uac::ValidateDescriptor(bytes, offset, Uac::EDescriptorContext::AudioControl, false);
        if (!verdict.IsValid())
            return STATUS_UNSUCCESSFUL;
        const UCHAR* d = Interface + offset;
        if (d[1] != kWalkCsInterface)
            break;
        // The support table decides what is refused, so that the validator's verdict agrees.
        if (Uac::ControlDescriptorRule(d, false) != Uac::ESupportRule::None)
            return STATUS_UNSUCCESSFUL;
        PFNBUILDUACENTITY build = nullptr;
        switch (d[2]) {
            // The header describes no unit, so the builder stays null and the walk only steps over
            // it.
            case kHeader:
                break;
            case kInputTerminal:
                build = Variant.InputTerminal ? Variant.InputTerminal : StandardInput;
                break;
            case kOutputTerminal:
                build = Variant.OutputTerminal ? Variant.OutputTerminal : StandardOutput;
                break;
            case kMixerUnit:
                build = StandardMixer;
                break;
            case kSelectorUnit:
                build = Variant.SelectorUnit ? Variant.SelectorUnit : StandardSelector;
                break;
            case kFeatureUnit:
                build = Variant.FeatureUnit ? Variant.FeatureUnit : StandardFeature;
                break;
            default:
                return STATUS_UNSUCCESSFUL;
        }
        if (build) {
            CUacUnit* unit = nullptr;
            // The number of units so far serves as the new unit's index, so it rises by one with
            // each unit added.
            status = build(Variant.Context, Function, d, LONG(Function->GetUnitCount()),
                           Variant.PoolTag, &unit);
            // A builder that reports success but gives no unit is turned into an error, or the
            // walk would go on with a unit missing.
            if (!unit)
                return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
            // A unit may come back together with a failure status; it is then not added, but still
            // released below.
            if (NT_SUCCESS(status))
                status = Function->AddUnit(unit);
            // The list holds its own reference; a failed entity goes at once.
            unit->Release();
            if (!NT_SUCCESS(status))
                return status;
        }
        offset += d[0];
    }
    status = LinkUac10Units(Function);
    if (!NT_SUCCESS(status))
        return status;
    // A variant with this flag also needs output terminals with the ids 16 and 64, which can be
    // told only after the whole list is built.
    if (Variant.RequireQ1OutputTerminals &&
        (!IsOutputTerminal(Function, 16) || !IsOutputTerminal(Function, 64)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}
