// The PortCls adapter object of one headset: it reads the descriptors, selects the configuration,
// creates the device-family object and forwards the function-level operations to it, and is the
// single path through which the driver sends URBs to the device, recovers a port that stopped
// answering and reports the USB audio component ids. It also holds the private ASIO interface.
#pragma once

#include <portcls.h>
#include <usbbusif.h>
#include <wdm.h>

#include "driver/core/AsioDefaults.h"
#include "driver/core/AsioPrivate.h"
#include "driver/core/AudioHal.h"
#include "driver/core/kernel/KMutex.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/kernel/UsbRequest.h"

#define HX_ASIO_REQUEST_DECL(name)                                                       \
    NTSTATUS name(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength, PVOID Output, \
                  ULONG OutputLength, PULONG Returned) override

struct SAsioClient;
struct SAsioStreamSlot;

class CUsbAudioDevice : public IUsbRequest, public IAsioPrivate, public CAudioHal {
public:
    static constexpr ULONG kTag = HX_TAG("PcCr");
    static constexpr ULONG kDescriptorTag = HX_TAG("USBd");
    static constexpr ULONG kEventTag = HX_TAG("DevE");
    static constexpr LONGLONG kUrbTimeout = -500LL * 10000;      // 500 ms, relative
    static constexpr LONGLONG kPortRetryDelay = -100LL * 10000;  // 100 ms, relative
    static constexpr ULONG kTimerResolution = 10000;             // 1 ms
    static constexpr ULONG kAsioStateBytes = 96;                 // per stream

    // Makes the object with one reference on its non-delegating unknown.
    static NTSTATUS Create(CUsbAudioDevice** Device);
    // Replaces the family choice for every device (a host that brings a family of its own);
    // null restores the choice by protocol and product string.
    static void SetAudioFunctionFactory(PFNCREATEAUDIOFUNCTION Factory);

    CUsbAudioDevice();
    ~CUsbAudioDevice() override;

    // IUnknown of every interface: to the outer unknown (the object itself).
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
    ULONG Release() override { return GetOuterUnknown()->Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUsbRequest
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return m_pConfiguration; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return m_ConfigurationHandle; }
    UCHAR GetControlInterfaceNumber() override { return m_ControlInterfaceNumber; }
    NTSTATUS SetDevicePresent(BOOLEAN Present) override;
    NTSTATUS PassIrpDown(PIRP Irp) override;
    NTSTATUS SubmitUrb(PURB Urb) override;
    NTSTATUS GetCurrentFrame(PULONG FrameNumber) override;
    PIRP AllocateIrp() override;
    NTSTATUS FreeIrp(PIRP Irp) override;
    BOOLEAN IsHighSpeed() override { return m_bHighSpeed; }
    BOOLEAN CheckPort() override;
    BOOLEAN CyclePort() override;
    PDEVICE_OBJECT GetLowerDeviceObject() override { return m_pLowerDeviceObject; }
    LONG BeginBusy() override { return InterlockedIncrement(&m_lBusyCount); }
    LONG EndBusy() override { return InterlockedDecrement(&m_lBusyCount); }
    NTSTATUS CreateAudioFunction(PUNKNOWN* Function) override;

    // IAsioPrivate: one client per open file object; every operation holds the ASIO lock.
    NTSTATUS Open(PFILE_OBJECT FileObject) override;
    NTSTATUS Unsupported() override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS Close(PFILE_OBJECT FileObject) override;
    HX_ASIO_REQUEST_DECL(GetDriverName);
    HX_ASIO_REQUEST_DECL(GetChannels);
    HX_ASIO_REQUEST_DECL(GetChannelInfo);
    HX_ASIO_REQUEST_DECL(SetChangeEvent);
    HX_ASIO_REQUEST_DECL(ReleaseChangeEvent);
    HX_ASIO_REQUEST_DECL(GetOwnerState);
    HX_ASIO_REQUEST_DECL(GetSampleTypes);
    HX_ASIO_REQUEST_DECL(GetLatencyTable);
    HX_ASIO_REQUEST_DECL(SetSampleType);
    HX_ASIO_REQUEST_DECL(SetLatency);
    HX_ASIO_REQUEST_DECL(GetLatencies);
    HX_ASIO_REQUEST_DECL(GetSampleRate);
    HX_ASIO_REQUEST_DECL(CanSampleRate);
    HX_ASIO_REQUEST_DECL(SetSampleRate);
    HX_ASIO_REQUEST_DECL(GetBufferSize);
    HX_ASIO_REQUEST_DECL(CreateBuffers);
    HX_ASIO_REQUEST_DECL(DisposeBuffers);
    HX_ASIO_REQUEST_DECL(Start);
    HX_ASIO_REQUEST_DECL(Stop);
    HX_ASIO_REQUEST_DECL(CanIoFormat);
    HX_ASIO_REQUEST_DECL(SetIoFormat);
    HX_ASIO_REQUEST_DECL(GetIoFormat);
    NTSTATUS KeepPendingStop(PFILE_OBJECT FileObject, PIRP Irp) override;

    // IUsbAudioAdapter: the function-level operations go to the family object.
    NTSTATUS GetStreamInformation(ULONG Index, PVOID Record32) override;
    NTSTATUS GetComponentId(PVOID Record) override;
    ULONG GetStreamCount() override;
    NTSTATUS GetStream(ULONG Index, IStreamEngine** Engine) override;
    ULONG GetTerminalCount() override;
    NTSTATUS GetTerminal(ULONG Index, PUNKNOWN* Terminal) override;
    NTSTATUS Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                  PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context, PVOID* Handle) override;
    NTSTATUS UnregisterCallback(PVOID Handle) override;
    NTSTATUS Wake() override;
    NTSTATUS DeviceStart() override;
    NTSTATUS LinkEntities() override { return STATUS_SUCCESS; }
    NTSTATUS GetSettingsKey(PREGISTRYKEY* Key) override;
    NTSTATUS RegisterDeviceEvent(PFNDEVICEEVENT Handler, PVOID Context, PVOID* Handle) override;
    NTSTATUS UnregisterDeviceEvent(PVOID Handle) override;
    CKMutex* GetDeviceMutex() override { return &m_DeviceMutex; }
    // Hands a device-event record (SDeviceEventRecord) to every registered handler, in the
    // order of registration, at the caller's IRQL and outside the registration lock. At most
    // kMaxDeviceEventHandlers handlers are called; STATUS_INVALID_PARAMETER for a null record.
    NTSTATUS DeliverDeviceEvent(PVOID EventRecord);
    static constexpr ULONG kMaxDeviceEventHandlers = 32;

    // IAdapterPowerManagement: to the family.
    void PowerChangeState(POWER_STATE NewState) override;
    NTSTATUS QueryPowerChangeState(POWER_STATE NewState) override;
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) override;

    // For the ASIO path and tests.
    USHORT GetVendorId() const { return m_VendorId; }
    USHORT GetProductId() const { return m_ProductId; }
    BOOLEAN IsDevicePresent() const { return m_bDevicePresent; }
    LONG GetRequestsInFlight() const { return m_lRequestsInFlight; }
    const SAsioDefaults& GetAsioDefaults() const { return m_Asio; }
    IUsbAudioFamily* GetFamilyInterface() const { return m_pFamilyInterface; }
    IUsbAudioAdapter* GetFamilyAdapter() const { return m_pFamilyAdapter; }
    ULONG GetInterfaceCount() const { return m_InterfaceCount; }
    PUSBD_INTERFACE_INFORMATION GetInterfaceInformation(ULONG Index) const {
        return Index < m_InterfaceCount ? m_ppInterfaces[Index] : nullptr;
    }

private:
    NTSTATUS ReadDescriptors();
    NTSTATUS SelectConfiguration();
    NTSTATUS QueryBusInterface();
    // An internal port request to the lower device; Built tells whether the IRP could be made.
    NTSTATUS SendPortRequest(ULONG IoControlCode, PVOID Argument, bool* Built);
    void FreeConfiguration();

    PUSB_CONFIGURATION_DESCRIPTOR m_pConfiguration = nullptr;
    USBD_CONFIGURATION_HANDLE m_ConfigurationHandle = nullptr;
    PUSBD_INTERFACE_INFORMATION* m_ppInterfaces = nullptr;
    PUNKNOWN m_pFamily = nullptr;
    IUsbAudioAdapter* m_pFamilyAdapter = nullptr;
    IAdapterPowerManagement* m_pFamilyPower = nullptr;
    IUsbAudioFamily* m_pFamilyInterface = nullptr;
    USHORT m_VendorId = 0;
    USHORT m_ProductId = 0;
    UCHAR m_ManufacturerIndex = 0;
    UCHAR m_ProductIndex = 0;
    ULONG m_InterfaceCount = 0;
    volatile BOOLEAN m_bDevicePresent = FALSE;
    UCHAR m_ControlInterfaceNumber = 0;
    BOOLEAN m_bHighSpeed = FALSE;
    USB_BUS_INTERFACE_USBDI_V1 m_BusInterface = {};
    CCHAR m_IrpStackSize = 1;
    // ASIO state.
    CKMutex m_AsioLock;
    KSPIN_LOCK m_AsioSpinLock = 0;
    CKernelList m_AsioClients;
    PVOID m_pAsioStreams = nullptr;
    SAsioDefaults m_Asio = {};
    // Recovery.
    volatile LONG m_lCycleDone = 0;
    CKMutex m_RecoveryLock;
    // Selective suspend: the busy and in-flight counts it reads.
    volatile LONG m_lBusyCount = 0;
    volatile LONG m_lRequestsInFlight = 0;
    KSPIN_LOCK m_IdleLock = 0;
    KEVENT m_IdleDoneEvent;
    KEVENT m_PowerUpEvent;
    KTIMER m_IdleTimer;
    KDPC m_IdleDpc;
    KEVENT m_WorkDoneEvent;
    PVOID m_pIdleCallbackInfo = nullptr;
    PIRP m_pIdleIrp = nullptr;
    volatile LONG m_lIdleInProgress = 0;
    volatile LONG m_lIdleIrpReferences = 0;
    volatile LONG m_lActivityCount = 1;
    BOOLEAN m_bSuspendEnabled = FALSE;
    volatile BOOLEAN m_bIdleShutdown = FALSE;  // the adapter goes: the timer is not set again
    BOOLEAN m_bIdleMachineReady = FALSE;       // timer, DPC and events initialised
    BOOLEAN m_bTimerResolutionHeld = FALSE;
    // ASIO streaming (the owner, its rings and the pipes' clients).
    SAsioClient* m_pAsioOwner = nullptr;
    BOOLEAN m_bAsioOwned = FALSE;
    BOOLEAN m_bAsioRunning = FALSE;
    BOOLEAN m_bStoppedForPower = FALSE;
    ULONG m_AsioSlotCount = 0;
    ULONG m_AsioBufferFrames = 0;
    ULONG m_AsioBytesPerSample = 0;
    ULONG m_AsioNotifier = 0xFFFFFFFFu;    // slot index of the notifier ring
    PKEVENT m_pAsioSwitchEvent = nullptr;  // the owner's, under the ASIO spin lock
    // The stop kept until D0 and its cancel path.
    KSPIN_LOCK m_PendingStopLock = 0;
    PIRP m_pPendingStop = nullptr;

    // Selective suspend (UsbAudioDevicePower.cpp).
    void InitIdleMachine();
    void StartIdleMachine();
    void StopIdleMachine();
    bool MayIdle() const;
    void SetIdleTimer();
    NTSTATUS ReadSelectiveSuspendEnabled(PULONG Value);
    NTSTATUS SendIdleRequest();
    void CancelIdleRequest();
    void FreeIdleIrp(PIRP Irp);
    void SetPowerState(DEVICE_POWER_STATE State);
    static void IdleDpc(PKDPC Dpc, PVOID Context, PVOID, PVOID);
    static void IdleWorkItem(PDEVICE_OBJECT DeviceObject, PVOID Context);
    static void IdleCallback(PVOID Context);
    static NTSTATUS IdleCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
    static void PowerUpDone(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE State,
                            PVOID Context, PIO_STATUS_BLOCK IoStatus);
    // ASIO (UsbAudioDeviceAsio.cpp, UsbAudioDeviceAsioStream.cpp).
    SAsioClient* FindAsioClient(PFILE_OBJECT FileObject);
    bool IsAsioStream(ULONG Index);
    ULONG AsioStreamChannels(ULONG Index, ULONG IoFormat);
    bool AsioStreamOffers(ULONG Index, ULONG SampleType);
    bool AsioStreamHasKind(ULONG Index, ULONG IoFormat);
    bool AsioStreamAcceptsRate(ULONG Index, ULONG IoFormat, ULONG Rate);
    void SignalChangeEvents();
    NTSTATUS CheckRateLocked(SAsioClient* Client, ULONG Rate);
    NTSTATUS CheckKindLocked(ULONG Kind);
    void StoreAsioValue(PCWSTR Name, ULONG Value);
    NTSTATUS ReferenceUserEvent(PVOID Input, ULONG InputLength, PKEVENT* Event);
    NTSTATUS BuildRingFormat(ULONG Slot, WAVEFORMATEXTENSIBLE* Format);
    NTSTATUS RegisterRings();
    void UnregisterRings();
    void ReleaseRings();
    NTSTATUS StartStreaming();
    void StopStreaming();
    void ResetPositions(PKEVENT SwitchEvent);
    void FillSilence();
    void SendPartnerRequest(USHORT Value);
    NTSTATUS RunStop(SAsioClient* Client);
    // Completes the kept stop with STATUS_CANCELLED (all, or only that of one file object).
    void CancelPendingStop(PFILE_OBJECT OnlyFor);
    void FinishPendingStopInD0();
    SAsioStreamSlot* Slot(ULONG Index) const;
    static void StreamCallback(PVOID Context, PVOID Argument1, PVOID Argument2);
    static void PendingStopCancelled(PDEVICE_OBJECT DeviceObject, PIRP Irp);
    // What the miniports share: the device-wide mutex and the device-event handlers.
    CKMutex m_DeviceMutex;
    CKernelList m_DeviceEvents;
    KSPIN_LOCK m_DeviceEventLock = 0;
};

#undef HX_ASIO_REQUEST_DECL
