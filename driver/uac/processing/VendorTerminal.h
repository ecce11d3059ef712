// The vendor families' terminals: the Audio Class 1.0 input and output terminals, with their
// topology controls made from the descriptor alone (no jack, type or presence request).
#pragma once

#include "driver/uac/model/UacTerminal.h"

class CVendorInputTerminal : public CUacInputTerminal {
public:
    // ControlTag: what the terminal's control is allocated from.
    CVendorInputTerminal(LONG lOrdinal, ULONG ControlTag) : CUacInputTerminal(lOrdinal) {
        m_ulControlTag = ControlTag;
    }

protected:
    // No request: the terminal has no jack descriptions.
    bool HasConnectorControl() const override { return false; }
};

// One output type, the descriptor's, without jacks and without a terminal selector.
class CVendorOutputTerminal : public CUacOutputTerminal {
public:
    CVendorOutputTerminal(LONG lOrdinal, ULONG ControlTag) : CUacOutputTerminal(lOrdinal) {
        m_ulControlTag = ControlTag;
    }

    // The terminal has no device state to refresh.
    NTSTATUS OnUnitChange(ULONG, ULONG, PULONG) override { return STATUS_SUCCESS; }

protected:
    NTSTATUS Build(IUacFunctionHost* Function) override;
};

// The walk's builders of the two vendor families' terminals.
NTSTATUS BuildVendor1InputTerminal(void* Context, IUacFunctionHost* Function,
                                   const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                   CUacUnit** Unit);
NTSTATUS BuildVendor2InputTerminal(void* Context, IUacFunctionHost* Function,
                                   const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                   CUacUnit** Unit);
NTSTATUS BuildVendor1OutputTerminal(void* Context, IUacFunctionHost* Function,
                                    const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                    CUacUnit** Unit);
NTSTATUS BuildVendor2OutputTerminal(void* Context, IUacFunctionHost* Function,
                                    const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                    CUacUnit** Unit);
