// The clock rates of a clock entity and the current one.
#pragma once

#include "driver/uac/UacEntity.h"

class CUacClockControl : public IUacClock, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("cloc");
    static constexpr ULONG kMaxValues = 30;

    explicit CUacClockControl(LONG lId) : CUacEntity(lId, kEntityKindClock) {}
    ~CUacClockControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUacClock
    NTSTATUS GetValues(PULONG Count, PULONG Values) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetValue(PULONG Value) override;
    // Answers 1 whatever the object holds, so a caller cannot learn from it whether any rates are
    // present.
    ULONG IsValid() override { return 1; }
    NTSTATUS Init(ULONG Count, const ULONG* Values) override;

protected:
    // A new object has a count of 0 and no array; count and pointer must change together.
    ULONG m_ulCount = 0;
    PULONG m_pValues = nullptr;
    ULONG m_ulValue = 0;
};
