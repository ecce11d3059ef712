// The Audio Class 2.0 clock source with its clock control, and the mixer and extension units,
// which the model represents by a sum control only.
#pragma once

#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacUnit.h"

class CUac20ClockSource : public IUacClock, public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");
    static constexpr USHORT kSamplingFrequencyValue = 0x0100;
    static constexpr USHORT kValidityValue = 0x0200;

    explicit CUac20ClockSource(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    // Copies the descriptor, builds the clock control and chains it.
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    // Id bClockID, kind 10, and the clock control with the rates the device reports.
    NTSTATUS BuildClockControl(CAudioHal* Function);

    // IUacClock over the sampling-frequency and validity controls. GetValues takes the complete
    // discrete subranges the reply holds (the count becomes their number).
    NTSTATUS GetValues(PULONG Count, PULONG Values) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetValue(PULONG Value) override;
    ULONG IsValid() override;
    NTSTATUS Init(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

    UCHAR GetClockId() const { return m_pDescriptor ? m_pDescriptor[3] : 0; }
};

// A mixer (kind 4) or extension unit (kind 9) with one sum control.
class CUac20SumUnit : public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");

    explicit CUac20SumUnit(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
};

NTSTATUS BuildUac20ClockSource(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildUac20SumUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                           ULONG PoolTag, CUacUnit** Unit);
