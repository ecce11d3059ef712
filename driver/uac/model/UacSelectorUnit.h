// The selector unit, which chooses one of its inputs with the class's selector requests and
// carries one selector control that remembers the choice; and the mixer unit, which sums its
// inputs and is represented by a sum control only.
#pragma once

#include "driver/uac/controls/UacControlGroup.h"
#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacUnit.h"

class CUacSelectorUnit : public IUacSelector, public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA10");

    explicit CUacSelectorUnit(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);

    // IUacSelector: inputs numbered from 1, one byte on the wire.
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS AddChild(IUacSelectorInput*) override { return STATUS_NOT_IMPLEMENTED; }

protected:
    NTSTATUS Build(CAudioHal* Function);
    bool IsSelectorDescriptor() const;
};

// The selector unit's control: the input in use, kept under "Unit" + id + "_".
class CUacSelectorControl : public CUacControlGroup {
public:
    explicit CUacSelectorControl(LONG lId) : CUacControlGroup(lId) {}

    // Unit: not referenced (the unit holds the control).
    NTSTATUS Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject);

    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS ApplyStoredValues() override;
    NTSTATUS RefreshFromDevice() override;

private:
    IUacSelector* QueryUnitSelector();

    PUNKNOWN m_pUnit = nullptr;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
};

class CUacMixerUnit : public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA10");
    static constexpr ULONG kSourceScratchTag = HX_TAG("TMix");

    explicit CUacMixerUnit(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);

protected:
    NTSTATUS Build(CAudioHal* Function);
};

// Builders for the walk (the entity keeps its construction reference when it was allocated;
// the status is its Init's).
NTSTATUS BuildUacSelectorUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                              ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildUacMixerUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                           ULONG PoolTag, CUacUnit** Unit);
