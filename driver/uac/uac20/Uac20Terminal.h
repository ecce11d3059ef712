// The Audio Class 2.0 input and output terminals: the Audio Class 1.0 terminals speaking class
// requests on the connector (selector 2) and terminal-type (selector 8) controls, reading jacks
// only when the descriptor announces the connector control, and naming the clock source that
// feeds them.
#pragma once

#include "driver/uac/model/UacTerminal.h"

DEFINE_GUIDSTRUCT_HX(IID_IUacClockLink, "E2FABFB5-CA88-4F28-AFF8-48505FDC234B");

// The clock source of a terminal (bCSourceID).
struct IUacClockLink : public IUnknown {
    virtual NTSTATUS GetClockSourceId(PULONG Id) = 0;
};

// The input terminal's own stream type codes.
ULONG Uac20InputTerminalValue(USHORT TerminalType);

class CUac20InputTerminal : public IUacClockLink, public CUacInputTerminal {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");

    explicit CUac20InputTerminal(LONG lOrdinal) : CUacInputTerminal(lOrdinal) {
        m_ulPoolTag = kTag;
        m_bUac20 = true;
    }

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    // Selector 2 (connector) on channel 0 only.
    NTSTATUS OnUnitChange(ULONG Selector, ULONG Channel, PULONG ControlId) override;

    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS GetValues(PULONG Values) override { return GetValue(Values); }
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;

    // IUacClockLink
    NTSTATUS GetClockSourceId(PULONG Id) override;

protected:
    bool HasConnectorControl() const override;
};

class CUac20OutputTerminal : public IUacClockLink, public CUacOutputTerminal {
public:
    static constexpr ULONG kTag = HX_TAG("UA20");

    explicit CUac20OutputTerminal(LONG lOrdinal) : CUacOutputTerminal(lOrdinal) {
        m_ulPoolTag = kTag;
        m_bUac20 = true;
    }

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    // Selectors 2 (connector) and 8 (terminal type).
    NTSTATUS OnUnitChange(ULONG Selector, ULONG Channel, PULONG ControlId) override;

    // The type select goes out even for the current type.
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) override;
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;

    // IUacClockLink
    NTSTATUS GetClockSourceId(PULONG Id) override;

protected:
    bool HasConnectorControl() const override;
    void RefreshKind(LONG Kind, bool FirstOnly);
};

NTSTATUS BuildUac20InputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                 ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildUac20OutputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                  ULONG PoolTag, CUacUnit** Unit);
