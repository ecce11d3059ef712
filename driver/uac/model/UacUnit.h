// What every unit and terminal has beyond an entity: a copy of its class-specific descriptor,
// the function that owns it, and the controls it created, chained into a signal path that runs
// from the head of the list (the input end, the last control added) to the tail (the output
// end, the first control added).
#pragma once

#include "driver/core/kernel/KernelList.h"
#include "driver/uac/controls/UacEntity.h"

class CUacUnit : public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("AUAT");
    // Units linked to their sources have 1 to this many sources.
    static constexpr ULONG kMaxLinkedSources = 9;

    // Kind 0 and a provisional id until the builder runs.
    explicit CUacUnit(LONG lId);
    ~CUacUnit() override;

    // Copies bLength bytes of the descriptor and creates the empty control list.
    virtual NTSTATUS Init(const UCHAR* Descriptor, IUsbAudioAdapter* Owner);
    // The base: the id of the only control; terminals override it.
    virtual NTSTATUS OnUnitChange(ULONG Word1, ULONG Word2, PULONG ControlId);

    // At the head of the list, with a reference.
    NTSTATUS AddControl(IUacEntity* Control);
    // The tail control's id: the unit's output end.
    NTSTATUS GetOutputControlId(PULONG Id);
    // Gives the head control (the input end) the upstream outputs, by its kind.
    NTSTATUS SetInputSources(ULONG Count, const ULONG* Ids);
    // Chains the controls in list order (each takes the previous one's id as its first source).
    void ChainControls();

    // Links every unit with controls and 1 to 9 sources to the output controls of its source
    // units (a unit without controls stands for itself; the last unit of an id wins).
    static NTSTATUS LinkUnits(CUacUnit* const* Units, ULONG Count);

    const UCHAR* GetDescriptor() const { return m_pDescriptor; }
    ULONG GetDescriptorLength() const { return m_pDescriptor ? m_pDescriptor[0] : 0; }
    IUsbAudioAdapter* GetOwner() const { return m_pOwner; }
    CKernelList* GetControls() const { return m_pControls; }
    ULONG GetControlCount() const { return m_pControls ? ULONG(m_pControls->GetCount()) : 0; }

protected:
    IUsbAudioAdapter* m_pOwner = nullptr;  // not referenced: the owner holds the unit
    PUCHAR m_pDescriptor = nullptr;
    CKernelList* m_pControls = nullptr;
};
