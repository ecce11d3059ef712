// The base of the objects that stand for one USB audio function: the list of its terminals,
// units and controls, the list of its stream engines, the callback object through which it
// announces changes, and the adapter power management that restores every terminal at D0.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/kernel/KernelList.h"
#include "driver/core/UacInterfaces.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamInterfaces.h"

class CAudioHal : public IUsbAudioAdapter, public IAdapterPowerManagement, public CUnknown {
public:
    static constexpr ULONG kListTag = HX_TAG("HALB");
    static constexpr ULONG kNameTag = HX_TAG("Temp");
    static constexpr ULONG kNameBytes = 102;
    static constexpr ULONG kMaxSelectorInputs = 10;
    // The longest single-source chain handed to a selector's input.
    static constexpr ULONG kMaxChainLength = 64;

    explicit CAudioHal(PUNKNOWN pUnknownOuter);
    ~CAudioHal() override;

    // IUnknown of both interfaces: to the outer unknown.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
    ULONG Release() override { return GetOuterUnknown()->Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUsbAudioAdapter
    NTSTATUS GetStreamInformation(ULONG Index, PVOID Record32) override;
    NTSTATUS GetComponentId(PVOID Record) override;
    ULONG GetStreamCount() override;
    NTSTATUS GetStream(ULONG Index, IStreamEngine** Engine) override;
    ULONG GetTerminalCount() override;
    NTSTATUS GetTerminal(ULONG Index, PUNKNOWN* Terminal) override;
    PDEVICE_OBJECT GetDeviceObject() override { return m_pDeviceObject; }
    NTSTATUS Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                  PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context, PVOID* Handle) override;
    NTSTATUS UnregisterCallback(PVOID Handle) override;
    NTSTATUS Wake() override { return STATUS_SUCCESS; }
    NTSTATUS DeviceStart() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS LinkEntities() override;
    NTSTATUS FillStreamInformation(ULONG Index, PVOID Unused1, PVOID Unused2,
                                   PVOID Record32) override;

    // IAdapterPowerManagement
    void PowerChangeState(POWER_STATE NewState) override;
    NTSTATUS QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) override;

    // The lists: each listed object holds one reference.
    NTSTATUS AddTerminal(PUACENTITY Entity);
    NTSTATUS AddStreamEngine(PSTREAMENGINE Engine);
    // The last listed entity with the id, without an added reference.
    NTSTATUS FindTerminal(ULONG Id, PUACENTITY* Entity);

    PCALLBACK_OBJECT GetCallbackObject() const { return m_pCallbackObject; }
    DEVICE_POWER_STATE GetPowerState() const { return m_PowerState; }

protected:
    // ApplyStoredValues of every listed entity in order, up to the first failure.
    NTSTATUS ApplyStoredValuesToAll();
    // Hands the single-source chain above SourceId to the selector as children of input Input.
    void AttachChain(IUacSelector* Selector, ULONG SourceId, ULONG Input);
    void FreeLists();
    // Cuts every listed stream's link to this adapter (the streams may outlive it while their
    // clients close).
    void DetachStreams();

    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    PDEVICE_OBJECT m_pLowerDeviceObject = nullptr;
    PDEVICE_OBJECT m_pPhysicalDeviceObject = nullptr;
    DEVICE_POWER_STATE m_PowerState = PowerDeviceUnspecified;
    PCALLBACK_OBJECT m_pCallbackObject = nullptr;
    CKernelList* m_pTerminals = nullptr;
    CKernelList* m_pStreams = nullptr;
    UCHAR m_StreamInformation[32] = {};
};
