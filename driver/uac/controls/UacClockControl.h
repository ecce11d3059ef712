// The clock rates of a clock entity and the current one.
#pragma once

#include "driver/uac/controls/UacEntity.h"

class CUacClockControl : public IUacClock, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("cloc");
    static constexpr ULONG kMaxValues = 30;

    explicit CUacClockControl(LONG lId) : CUacEntity(lId, kEntityKindClock) {
        KeInitializeMutex(&m_HoldMutex, 0);
    }
    ~CUacClockControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUacClock
    NTSTATUS GetValues(PULONG Count, PULONG Values) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetValue(PULONG Value) override;
    ULONG IsValid() override { return 1; }
    NTSTATUS Init(ULONG Count, const ULONG* Values) override;
    NTSTATUS HoldRate(ULONG Rate) override;
    void ReleaseRate() override;

protected:
    ULONG m_ulCount = 0;
    PULONG m_pValues = nullptr;
    ULONG m_ulValue = 0;
    // The streams running on the clock and the rate they run at (guarded by the mutex: setting
    // the rate waits for the device).
    KMUTEX m_HoldMutex = {};
    ULONG m_ulHolders = 0;
    ULONG m_ulHeldRate = 0;
};

// A clock control bound to a clock entity (not referenced: the entity holds the control).
class CUacBoundClockControl : public CUacClockControl {
public:
    CUacBoundClockControl(LONG lId, IUacClock* Entity) : CUacClockControl(lId), m_pEntity(Entity) {}
    // Stored only when the entity took it.
    NTSTATUS SetValue(ULONG Value) override;
    ULONG IsValid() override { return m_pEntity ? m_pEntity->IsValid() : 0; }

private:
    IUacClock* m_pEntity;
};
