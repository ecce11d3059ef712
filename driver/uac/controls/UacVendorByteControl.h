// A feature unit's vendor byte control (vendor selectors 0x8B and 0x8C): one byte on channel 0
// kept under "Unit" + id + "_", two change flags for its subclasses, and a stream sink that
// keeps the format of the last stream started.
#pragma once

#include "driver/core/kernel/KMutex.h"
#include "driver/uac/controls/UacEntity.h"

class CUacVendorByteControl : public IUacVendorControl,
                              public ITerminalEventSink,
                              public CUacEntity {
public:
    explicit CUacVendorByteControl(LONG lId) : CUacEntity(lId, kEntityKindVendorByte) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // Unit: not referenced; its IUacUnitSwitch is asked for on every access.
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);

    NTSTATUS ApplyStoredValues() override;
    NTSTATUS RefreshFromDevice() override;

    // IUacVendorControl
    NTSTATUS GetNodeName(PVOID Name16) override;
    NTSTATUS SetValue(UCHAR Value) override;
    NTSTATUS GetValue(PUCHAR Value) override;
    NTSTATUS GetParameter(PULONG Parameter) override;
    NTSTATUS GetValues(ULONG, ULONG, PULONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS SetValues(ULONG, ULONG, const ULONG*) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS GetItem(ULONG, PVOID, ULONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS Init(ULONG SourceId) override;

    // ITerminalEventSink: only the start does something.
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) override;
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }

    LONG GetChangeFlag() const { return m_lChanged; }
    LONG GetHostChangeFlag() const { return m_lHostChanged; }
    const WAVEFORMATEXTENSIBLE& GetStreamFormat() const { return m_StreamFormat; }

protected:
    IUacUnitSwitch* QueryUnitSwitch();
    void StoreValue();

    UCHAR m_NodeName[16] = {};
    ULONG m_ulParameter = 0;
    UCHAR m_Value = 0;
    CKMutex m_Mutex;
    volatile LONG m_lChanged = 0;      // every change, by the host or read from the device
    volatile LONG m_lHostChanged = 0;  // host sets only
    PUNKNOWN m_pUnit = nullptr;
    ULONG m_ulSelector = 0;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    WAVEFORMATEXTENSIBLE m_StreamFormat = {};
};
