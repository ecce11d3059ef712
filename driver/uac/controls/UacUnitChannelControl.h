// Switch controls bound to a unit: reads at init take the device's values and then the stored
// ones, every set goes to the device and to "Settings", and a change of channel group loads
// the stored values of the new group.
#pragma once

#include "driver/uac/controls/UacChannelControl.h"

// Sends the unit-change record of a control to a callback object.
void NotifyControlChange(PCALLBACK_OBJECT CallbackObject, ULONG ControlId);

class CUacUnitChannelControl : public CUacChannelControl {
public:
    CUacUnitChannelControl(LONG lId, LONG lKind) : CUacChannelControl(lId, lKind) {}

    // Unit: not referenced (the unit holds the control); its IUacUnitSwitch is asked for on
    // every access.
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);
    using CUacChannelControl::Init;

    // The device's refusal comes back to the caller; the byte is kept and stored either way.
    NTSTATUS Set(ULONG Channel, UCHAR Value) override;
    NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) override;
    // Sends every channel; a device refusal does not stop the restore.
    NTSTATUS ApplyStoredValues() override;
    NTSTATUS RefreshFromDevice() override;

    ULONG GetSelector() const { return m_ulSelector; }

protected:
    IUacUnitSwitch* QueryUnitSwitch();
    void StoreChannel(ULONG Channel);

    PUNKNOWN m_pUnit = nullptr;
    ULONG m_ulSelector = 0;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
};

// Also a selector input: it keeps the selected input and its own input number.
class CUacUnitChannelControlEx : public IUacSelectorInput, public CUacUnitChannelControl {
public:
    CUacUnitChannelControlEx(LONG lId, LONG lKind) : CUacUnitChannelControl(lId, lKind) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetSelectedInput(ULONG Value) override;
    NTSTATUS SetInputNumber(ULONG Number) override;

    ULONG GetSelectedInput() const { return m_ulSelectedInput; }
    ULONG GetInputNumber() const { return m_ulInputNumber; }

protected:
    ULONG m_ulSelectedInput = 0;
    ULONG m_ulInputNumber = 0;
};

// Keeps and stores a byte only when the device took it.
class CUacCheckedSwitchControl : public CUacUnitChannelControl {
public:
    CUacCheckedSwitchControl(LONG lId, LONG lKind) : CUacUnitChannelControl(lId, lKind) {}
    NTSTATUS Set(ULONG Channel, UCHAR Value) override;
};
