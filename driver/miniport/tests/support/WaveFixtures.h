// Stand-ins of the wave miniport's neighbours for direct tests and the fuzz target: a stream
// engine with a chosen direction, type, format list and terminals, and an adapter that lists it.
// Formats are the 40-byte records the engines of the simulated headsets report.
#pragma once

#include <vector>

#include <portcls.h>
#include <stdunk.h>

#include "driver/core/kernel/KMutex.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace wave_fixtures {

// A 40-byte extensible record of a subformat tag (1 PCM, 0x92 AC-3 over S/PDIF, ...).
WAVEFORMATEXTENSIBLE Format(USHORT channels, ULONG rate, USHORT bits, USHORT subTag = 1);

struct STerminal {
    ULONG Id;
    LONG Kind;             // 0 input terminal list, 1 output terminal list, others
    ULONG Value;           // the stream type code; 0 the USB streaming terminal
    bool Terminal = true;  // answers IUacTerminal
};

struct SEngineFixture {
    const char* Name;  // the engine name ("HPOut00")
    ULONG Direction;
    ULONG Type;
    std::vector<WAVEFORMATEXTENSIBLE> Formats;
    std::vector<STerminal> Terminals;
};

// The engines of the simulated headsets: the Audio Class 1.0 headset's headphone output and
// microphone, the S/PDIF headset's output (PCM, AC-3 and WMA Pro over S/PDIF).
SEngineFixture HeadphoneOut();
SEngineFixture MicrophoneIn();
SEngineFixture SpdifOut();

class CWaveTestEngine;
class CWaveTestAdapter;

// A miniport made by the driver's factory and initialised on a fixture engine with a real
// WaveCyclic port (not registered). Init's status is kept; the miniport is usable only when it
// succeeded. DeviceObject, when given, is the device whose registry the miniport reads.
class CWaveRig {
public:
    explicit CWaveRig(const SEngineFixture& fixture, PDEVICE_OBJECT DeviceObject = nullptr,
                      bool Init = true);
    ~CWaveRig();
    CWaveRig(const CWaveRig&) = delete;
    CWaveRig& operator=(const CWaveRig&) = delete;

    NTSTATUS InitStatus() const { return m_InitStatus; }
    // Init of a rig made without it (once).
    NTSTATUS RunInit();
    CKernelLibWaveCyclic* Miniport() const { return m_pMiniport; }
    // The major target PortCls hands the property handlers.
    PUNKNOWN MajorTarget() const;
    CWaveTestEngine* Engine() const { return m_pEngine; }
    CWaveTestAdapter* Adapter() const { return m_pAdapter; }

private:
    CWaveTestEngine* m_pEngine = nullptr;
    CWaveTestAdapter* m_pAdapter = nullptr;
    PUNKNOWN m_pUnknown = nullptr;
    CKernelLibWaveCyclic* m_pMiniport = nullptr;
    PPORT m_pPort = nullptr;
    PPORTWAVECYCLIC m_pWavePort = nullptr;
    NTSTATUS m_InitStatus = STATUS_UNSUCCESSFUL;
};

class CWaveTestEngine final : public IStreamEngine, public CUnknown {
public:
    static CWaveTestEngine* Create(const SEngineFixture& fixture);
    ~CWaveTestEngine() override;
    DECLARE_STD_UNKNOWN();

    ULONG GetDirection() override { return m_Fixture.Direction; }
    ULONG GetStreamType() override { return m_Fixture.Type; }
    NTSTATUS SetName(PCWSTR) override { return STATUS_SUCCESS; }
    NTSTATUS GetName(PWSTR Buffer) override;
    ULONG GetFormatCount() override { return ULONG(m_Fixture.Formats.size()); }
    NTSTATUS GetFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) override;
    ULONG GetTerminalCount() override { return ULONG(m_Entities.size()); }
    NTSTATUS GetTerminal(ULONG Index, PUACENTITY* Entity) override;
    NTSTATUS SetMiniportFactory(PFNCREATEWAVEMINIPORT, REFCLSID) override { return STATUS_SUCCESS; }
    NTSTATUS SetTopology(PUNKNOWN, PUNKNOWN) override { return STATUS_SUCCESS; }
    NTSTATUS RegisterSubdevice(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT, PIRP, PUNKNOWN) override { return STATUS_SUCCESS; }
    // As the engine does: an extensible record matches byte for byte over 18 + cbSize bytes,
    // a plain one by channels, rate, bits and the subformat tag.
    NTSTATUS MatchFormat(WAVEFORMATEXTENSIBLE* Format) override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION, PVOID, PVOID* Handle) override {
        if (Handle)
            *Handle = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS UnregisterCallback(PVOID) override { return STATUS_SUCCESS; }
    NTSTATUS Reserved() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ProcessBuffer(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS ProcessTerminalSinks(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunTerminalSinks(PVOID, ULONG, USHORT) override { return STATUS_SUCCESS; }
    NTSTATUS NotifySameDirectionListeners(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunSameDirectionListeners(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS NotifyCrossDirectionListeners(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunCrossDirectionListeners(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS Init(ULONG) override { return STATUS_SUCCESS; }

    SEngineFixture m_Fixture;
    std::vector<PUACENTITY> m_Entities;
    ULONG FailGetFormatAt = ~0u;  // GetFormat of this index fails

private:
    CWaveTestEngine() : CUnknown(nullptr) {}
};

class CWaveTestAdapter final : public IUsbAudioAdapter, public CUnknown {
public:
    static CWaveTestAdapter* Create(CWaveTestEngine* Engine, PDEVICE_OBJECT DeviceObject);
    ~CWaveTestAdapter() override;
    DECLARE_STD_UNKNOWN();

    NTSTATUS GetStreamInformation(ULONG, PVOID Record) override {
        if (!Record)
            return STATUS_INVALID_PARAMETER;
        RtlCopyMemory(Record, FeatureRecord, sizeof FeatureRecord);
        return FeatureStatus;
    }
    // Fills a recognisable record (Version 70, Revision the call count).
    NTSTATUS GetComponentId(PVOID Record) override;
    ULONG GetStreamCount() override { return 1; }
    NTSTATUS GetStream(ULONG Index, IStreamEngine** Engine) override;
    ULONG GetTerminalCount() override { return 0; }
    NTSTATUS GetTerminal(ULONG, PUNKNOWN* Terminal) override {
        if (Terminal)
            *Terminal = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    PDEVICE_OBJECT GetDeviceObject() override { return m_pDeviceObject; }
    NTSTATUS Init(PRESOURCELIST, PDEVICE_OBJECT, PDEVICE_OBJECT, PDEVICE_OBJECT) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION, PVOID, PVOID*) override {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS UnregisterCallback(PVOID) override { return STATUS_SUCCESS; }
    NTSTATUS Wake() override { return STATUS_SUCCESS; }
    NTSTATUS DeviceStart() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS LinkEntities() override { return STATUS_SUCCESS; }
    NTSTATUS FillStreamInformation(ULONG, PVOID, PVOID, PVOID Record) override {
        return GetStreamInformation(0, Record);
    }
    CKMutex* GetDeviceMutex() override { return &m_Mutex; }
    // One device-event handler at a time; Deliver hands it a record as the device would.
    NTSTATUS RegisterDeviceEvent(PFNDEVICEEVENT Handler, PVOID Context, PVOID* Handle) override {
        if (!Handle || !Handler)
            return STATUS_INVALID_PARAMETER;
        EventHandler = Handler;
        EventContext = Context;
        *Handle = this;
        return STATUS_SUCCESS;
    }
    NTSTATUS UnregisterDeviceEvent(PVOID Handle) override {
        if (Handle != this)
            return STATUS_INVALID_PARAMETER;
        EventHandler = nullptr;
        EventContext = nullptr;
        return STATUS_SUCCESS;
    }
    void DeliverDeviceEvent(ULONG Code, ULONG Subcode, ULONGLONG Value) {
        SDeviceEventRecord record = {Code, Subcode, {0, 0}, Value};
        if (EventHandler)
            EventHandler(EventContext, &record);
    }

    ULONG ComponentIdCalls = 0;
    PFNDEVICEEVENT EventHandler = nullptr;
    PVOID EventContext = nullptr;
    // The stream's feature record and the status it comes with (all zero: no effect nodes).
    UCHAR FeatureRecord[32] = {};
    NTSTATUS FeatureStatus = STATUS_SUCCESS;

private:
    CWaveTestAdapter() : CUnknown(nullptr) {}
    CWaveTestEngine* m_pEngine = nullptr;  // referenced
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    CKMutex m_Mutex;
};

}  // namespace wave_fixtures
