// The selector control of a selector unit (and a plain group node on capture paths): the
// current input, numbered from 1, and the upstream entities told about every change.
#pragma once

#include "driver/core/kernel/KernelList.h"
#include "driver/uac/controls/UacEntity.h"

class CUacControlGroup : public IUacSelector, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("SelT");

    explicit CUacControlGroup(LONG lId) : CUacEntity(lId, kEntityKindSelector) {}
    ~CUacControlGroup() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // Creates the child list (once), then stores the sources (the inputs).
    NTSTATUS SetSourceIds(ULONG Count, const ULONG* Ids) override;

    // IUacSelector
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS AddChild(IUacSelectorInput* Child) override;

protected:
    ULONG m_ulValue = 1;
    CKernelList* m_pChildren = nullptr;
};
