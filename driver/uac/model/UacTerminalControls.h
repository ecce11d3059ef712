// The controls a terminal creates: the jack list of an input terminal, one type control per
// output type of an output terminal, and the selector that switches an output terminal
// between its types. Each holds its terminal (not referenced: the terminal holds the control)
// and the feature record the function gave it.
#pragma once

#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/controls/UacListControl.h"

class CUacTerminalBoundList : public CUacListControl {
public:
    CUacTerminalBoundList(LONG lId, LONG lKind) : CUacListControl(lId, lKind) {}

protected:
    // The terminal's count (1 to 5, else STATUS_INSUFFICIENT_RESOURCES) and values.
    NTSTATUS ReadTerminalValues(PULONG Count, PULONG Values);
    // The jack records of a value index into a new array (null when there are none).
    NTSTATUS ReadTerminalJacks(ULONG Index, PULONG Count, JackRecord** Jacks);
    // Replaces the held records by those of a value index.
    NTSTATUS ReloadJacks(ULONG Index);

    IUacTerminal* m_pTerminal = nullptr;
};

class CUacTerminalJackList : public CUacTerminalBoundList {
public:
    explicit CUacTerminalJackList(LONG lId) : CUacTerminalBoundList(lId, kEntityKindPlain) {}
    using CUacListControl::Init;
    NTSTATUS Init(IUacTerminal* Terminal, const void* Record32);
    NTSTATUS RefreshFromDevice() override;
};

class CUacTerminalTypeJacks : public CUacTerminalBoundList {
public:
    explicit CUacTerminalTypeJacks(LONG lId)
        : CUacTerminalBoundList(lId, kEntityKindTerminalTypeList) {}
    using CUacListControl::Init;
    NTSTATUS Init(IUacTerminal* Terminal, ULONG Index, const void* Record32);
    NTSTATUS RefreshFromDevice() override;

private:
    ULONG m_ulIndex = 0;
};

class CUacBoundTerminalSelector : public CUacTerminalSelector {
public:
    explicit CUacBoundTerminalSelector(LONG lId) : CUacTerminalSelector(lId) {}

    using CUacTerminalSelector::Init;
    // Terminal: the IUacTerminal of the output terminal; Function: the CAudioHal part of the
    // function, whose IUsbAudioFamily is told of every switch.
    NTSTATUS Init(IUacTerminal* Terminal, PDEVICE_OBJECT DeviceObject, CAudioHal* Function);

    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS ApplyStoredValues() override;
    NTSTATUS RefreshFromDevice() override;

private:
    void StoreValue();

    IUacTerminal* m_pTerminal = nullptr;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    CAudioHal* m_pFunction = nullptr;  // not referenced: the function holds the selector
};
