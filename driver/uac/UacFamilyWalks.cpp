/*
 * Connects the Audio Class 1.0 parsers to the device families. Each control walk here settles on a
 * SUacControlWalkVariant, a pool tag plus the entity builders for its family, and hands it with a
 * CFamilyWalkHost to ParseUac10ControlInterface, which reaches the function's unit list through
 * that host. InstallUac10Walks registers these walks, the streaming walks, the start decision and
 * the limiter operations through static setters, so it has to run before a function is parsed.
 * DecideDeviceStart judges the raw configuration bytes and turns a refusal into a failing status.
 */
#include "driver/uac/UacFamilyWalks.h"

#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/CyclicControl.h"
#include "driver/uac/SupportRules.h"
#include "driver/uac/UacControlWalk.h"
#include "driver/uac/UacStreamingWalk.h"
#include "driver/uac/processing/GpioUnits.h"
#include "driver/uac/processing/HeadphoneFeatureUnit.h"
#include "driver/uac/processing/StreamPeakLimiter.h"
#include "driver/uac/processing/VendorFeatureUnit.h"
#include "driver/uac/processing/VendorTerminal.h"

namespace uac_family_walks_detail {

// The family as the walk sees it, for the length of one walk.
class CFamilyWalkHost final : public IUacFunctionHost {
public:
    // Borrows the function without taking a reference. The walks below keep the host on their own
    // stack, so nothing may hold on to its address after the parse returns.
    explicit CFamilyWalkHost(CUsbAudioFunction* function) : m_pFunction(function) {}
    CAudioHal* GetAudioHal() override { return m_pFunction; }
    NTSTATUS AddUnit(PUACENTITY Unit) override { return m_pFunction->AddUnit(Unit); }
    NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) override {
        return m_pFunction->FindUnit(Id, Unit);
    }
    ULONG GetUnitCount() const override { return m_pFunction->GetUnitCount(); }
    // A missing list and an index that GetAt refuses both give null, so a caller has to test the
    // result even while it counts up to GetUnitCount.
    PUACENTITY GetUnitAt(ULONG Index) override {
        CKernelList* list = m_pFunction->GetUnitList();
        PVOID data = nullptr;
        return list && list->GetAt(Index, &data) ? static_cast<PUACENTITY>(data) : nullptr;
    }
    NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) override {
        return m_pFunction->FillFeatureRecord(Direction, Type, Record32);
    }

private:
    CUsbAudioFunction* m_pFunction;
};

}  // namespace uac_family_walks_detail

NTSTATUS RunFamilyControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                              ULONG RemainingLength, const SUacControlWalkVariant& Variant) {
    // The host forwards to the function without testing it, so null has to be refused before the
    // host is built.
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    uac_family_walks_detail::CFamilyWalkHost host(Function);
    return ParseUac10ControlInterface(&host, reinterpret_cast<const UCHAR*>(Interface),
                                      RemainingLength, Variant);
}

NTSTATUS RunGenericControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                               ULONG RemainingLength) {
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    uac_family_walks_detail::CFamilyWalkHost host(Function);
    return ParseUac10ControlInterface(&host, reinterpret_cast<const UCHAR*>(Interface),
                                      RemainingLength,
                                      GenericControlWalkVariant(Function->GetQuirk() == QuirkQ1));
}

NTSTATUS RunVendorControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                              ULONG RemainingLength) {
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    // Zeroing matters: builders left null select the standard classes, so selector units stay
    // standard in both vendor families, and the Q1 check stays off.
    SUacControlWalkVariant variant{};
    if (Function->GetFamily() == FamilyVendor1) {
        variant.PoolTag = CVendorUnitFunction1::kTag;
        variant.InputTerminal = BuildVendor1InputTerminal;
        variant.OutputTerminal = BuildVendor1OutputTerminal;
        variant.FeatureUnit = BuildVendor1FeatureUnit;
    } else if (Function->GetFamily() == FamilyVendor2) {
        variant.PoolTag = CVendorUnitFunction2::kTag;
        variant.InputTerminal = BuildVendor2InputTerminal;
        variant.OutputTerminal = BuildVendor2OutputTerminal;
        variant.FeatureUnit = BuildVendor2FeatureUnit;
    } else {
        // One walk serves both vendor families and picks by GetFamily. With a function of another
        // family there is no tag or builder to choose, so it stops before any entity is added.
        return STATUS_INVALID_PARAMETER;
    }
    uac_family_walks_detail::CFamilyWalkHost host(Function);
    return ParseUac10ControlInterface(&host, reinterpret_cast<const UCHAR*>(Interface),
                                      RemainingLength, variant);
}

NTSTATUS RunHeadphoneControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                                 ULONG RemainingLength) {
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    // Only the feature unit builder is set. Terminals and selector units keep null builders and so
    // come out as the standard classes.
    SUacControlWalkVariant variant{};
    variant.PoolTag = CHeadphoneAudioFunction::kTag;
    variant.FeatureUnit = BuildHeadphoneFeatureUnit;
    uac_family_walks_detail::CFamilyWalkHost host(Function);
    return ParseUac10ControlInterface(&host, reinterpret_cast<const UCHAR*>(Interface),
                                      RemainingLength, variant);
}

NTSTATUS RunGpioControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                            ULONG RemainingLength) {
    // The cast is also the null check, since dynamic_cast of a null pointer gives null. It must
    // succeed because the family pointer travels to the builders as the variant's Context.
    auto* family = dynamic_cast<CGpioAudioFunction*>(Function);
    if (!family)
        return STATUS_INVALID_PARAMETER;
    // Starts from the generic variant without the Q1 check and then replaces the tag and three
    // builders. The input terminal builder stays as the generic variant has it.
    SUacControlWalkVariant variant = GenericControlWalkVariant(false);
    variant.PoolTag = CGpioAudioFunction::kTag;
    variant.FeatureUnit = BuildGpioFeatureUnit;
    variant.SelectorUnit = BuildGpioSelectorUnit;
    variant.OutputTerminal = BuildGpioOutputTerminal;
    variant.Context = family;
    return RunFamilyControlWalk(Function, Interface, RemainingLength, variant);
}

namespace uac_family_walks_detail {

// Every entity of a unit list is a unit that the walk's builders made.
NTSTATUS UnitOnUnitChange(PUACENTITY Unit, ULONG Selector, ULONG Channel, PULONG ControlId) {
    return Unit ? static_cast<CUacUnit*>(Unit)->OnUnitChange(Selector, Channel, ControlId)
                : STATUS_UNSUCCESSFUL;
}

PUACENTITY UnitControlAt(PUACENTITY Unit, ULONG Index) {
    // Null covers three cases alike: no unit, a unit without a control list, and an index that the
    // list refuses.
    CKernelList* controls = Unit ? static_cast<CUacUnit*>(Unit)->GetControls() : nullptr;
    PVOID data = nullptr;
    return controls && controls->GetAt(Index, &data) ? static_cast<PUACENTITY>(data) : nullptr;
}

}  // namespace uac_family_walks_detail

// Registers the control walks with a null streaming walk, which suits a caller that needs only the
// unit model. The unit change hooks are installed only here, so the full installer has to call
// this as well.
void InstallUac10ControlWalks() {
    CUsbAudioFunction::SetWalks(FamilyGeneric, RunGenericControlWalk, nullptr);
    CUsbAudioFunction::SetWalks(FamilyVendor1, RunVendorControlWalk, nullptr);
    CUsbAudioFunction::SetWalks(FamilyVendor2, RunVendorControlWalk, nullptr);
    CUsbAudioFunction::SetWalks(FamilyHeadphone, RunHeadphoneControlWalk, nullptr);
    CUsbAudioFunction::SetWalks(FamilyGpio, RunGpioControlWalk, nullptr);
    CUsbAudioFunction::SetUnitChangeHooks(
        {uac_family_walks_detail::UnitOnUnitChange, uac_family_walks_detail::UnitControlAt});
}

NTSTATUS DecideDeviceStart(CUsbAudioFunction* Function, PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                           BOOLEAN ModelText) {
    // With nothing to judge there is no refusal, and the start goes on to the walks.
    if (!Function || !Configuration)
        return STATUS_SUCCESS;
    Uac::SStartFacts facts;
    facts.eModelText = ModelText ? Uac::EModelText::Present : Uac::EModelText::Absent;
    const EDeviceQuirk quirk = Function->GetQuirk();
    facts.bQuirkExempt = quirk == QuirkQ1 || quirk == QuirkQ2;
    facts.bHeadphoneFamily = Function->GetFamily() == FamilyHeadphone;
    // The span trusts wTotalLength, so the caller must pass the whole configuration in one buffer
    // of at least that many bytes, not just its nine-byte header.
    const std::span<const uint8_t> config(reinterpret_cast<const uint8_t*>(Configuration),
                                          Configuration->wTotalLength);
    const Uac::SStartDecision decision = Uac::DecideStart(config, facts, Uac::kThisBuild);
    // A rule that follows from the device's answers is the walks' to meet and to say.
    if (decision.start.IsSupported() || decision.bFromAnswers)
        return STATUS_SUCCESS;
    Uac::ReportRefusal(decision.start);
    // A refusal must never look like success to the caller: if the decision carries a success
    // status, STATUS_UNSUCCESSFUL is returned in its place.
    return NT_SUCCESS(decision.status) ? STATUS_UNSUCCESSFUL : decision.status;
}

void InstallUac10Walks() {
    // Has to come first. It passes null streaming walks for the same five families, and the calls
    // below then register each family again with both walks; in the reverse order the nulls would
    // be the last word.
    InstallUac10ControlWalks();
    CUsbAudioFunction::SetStartDecision(DecideDeviceStart);
    CUsbAudioFunction::SetWalks(FamilyGeneric, RunGenericControlWalk, RunGenericStreamingWalk);
    // The vendor families stream through the generic pipes; only their units are their own.
    CUsbAudioFunction::SetWalks(FamilyVendor1, RunVendorControlWalk, RunGenericStreamingWalk);
    CUsbAudioFunction::SetWalks(FamilyVendor2, RunVendorControlWalk, RunGenericStreamingWalk);
    CUsbAudioFunction::SetWalks(FamilyHeadphone, RunHeadphoneControlWalk,
                                RunHeadphoneStreamingWalk);
    CUsbAudioFunction::SetWalks(FamilyGpio, RunGpioControlWalk, RunGpioStreamingWalk);
    CCyclicControl::SetLimiterOps(StreamPeakLimiterOps());
}
