// The base of every isochronous pipe: at once the stream engine of one USB audio streaming
// interface, the client interface of the wave and ASIO streams, and the owner of what moves audio
// on the bus (the alternate-setting table, the transfer requests with their URBs, IRPs and
// buffers, a real-time thread for recovery and queued work, the pipe's callback object and its
// peak limiter). The direction-specific operations belong to the pipe classes.
#pragma once

#include <usb.h>

#include "driver/core/kernel/UsbRequest.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamLimiter.h"

DEFINE_GUIDSTRUCT_HX(IID_IDrmContentForward, "AA68946D-7D26-4137-9A5D-71E1EDB6C0CC");

// The DRM path of a stream engine: the content id goes to the device's lower driver. The
// miniports pass the rights too; the pipe forwards the content id only.
struct IDrmContentForward : public IUnknown {
    virtual NTSTATUS ForwardContent(ULONG ContentId, PVOID Rights) = 0;
};

class CCyclicControl;

// One isochronous transfer: its IRP, URB and data buffer, made at configuration and reused.
struct TransferRequest {
    PIRP Irp;
    PURB Urb;
    CCyclicControl* Pipe;
    ULONG Length;  // data bytes of the current transfer
    PVOID Buffer;
    ULONG SlotIndex;
};
static_assert(sizeof(TransferRequest) == 48);

class CCyclicControl : public IStreamClient,
                       public IDrmContentForward,
                       public IStreamOwnerLink,
                       public CStreamEngine {
public:
    static constexpr ULONG kClientTag = HX_TAG("USBS");
    static constexpr ULONG kUrbTag = HX_TAG("URB ");
    static constexpr ULONG kRequestSlots = 10;
    static constexpr ULONG kDefaultTransfersInFlight = 10;

    explicit CCyclicControl(ULONG interfaceNumber);
    ~CCyclicControl() override;

    DECLARE_STD_UNKNOWN();

    // IStreamClient; each holds the client mutex for its whole duration (PASSIVE_LEVEL). A
    // registered client holds a reference on the pipe until it unregisters: the pipe outlives
    // its adapter while a client of a device pulled out is still closing.
    NTSTATUS RegisterClient(ULONG Kind, WAVEFORMATEXTENSIBLE* Format, ULONG MsPerTransfer,
                            ULONG TransfersInFlight, PCALLBACK_FUNCTION Callback, PVOID Context,
                            StreamClientRecord** Record) override;
    NTSTATUS UnregisterClient(PVOID Handle) override;
    NTSTATUS StartClient(PVOID Handle, ULONG StartFrame, PULONG MsPerTransfer,
                         PSTREAMLISTENER Listener) override;
    NTSTATUS StopClient(PVOID Handle, PSTREAMLISTENER Listener) override;
    NTSTATUS OpenClient(PVOID Handle, PULONG MsPerTransfer, PULONG CurrentFrame) override;
    NTSTATUS CloseClient(PVOID Handle) override;

    // IDrmContentForward
    NTSTATUS ForwardContent(ULONG ContentId, PVOID Rights) override;

    // IStreamOwnerLink: the USB owner is going. Under the client mutex the owner is forgotten
    // and the pipe counts as a device gone from then on (nothing more is submitted).
    void DetachOwner() override;

    // The pipe's own operations, in table order.
    virtual NTSTATUS SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual NTSTATUS ReleaseRequests();
    virtual NTSTATUS AbortPipe();
    virtual NTSTATUS Recover();
    virtual NTSTATUS SelectZeroBandwidth() { return SelectInterface(0, nullptr); }
    virtual NTSTATUS Restart();
    virtual NTSTATUS Transfer() { return STATUS_NOT_IMPLEMENTED; }
    virtual NTSTATUS CompleteTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                      TransferRequest* Request);
    virtual void ThreadRoutine();
    virtual NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
        return STATUS_UNSUCCESSFUL;
    }
    virtual NTSTATUS Close();
    virtual NTSTATUS StartStreaming(ULONG StartFrame, BOOLEAN UseStartFrames);
    virtual NTSTATUS StopStreaming();
    virtual BOOLEAN IsAltSettingValid(UCHAR AlternateSetting) { return TRUE; }

    // Called once right after construction: the engine's Init, the pipe's callback object
    // "\Callback\CyclicControlAddr%p", the pipe thread and the limiter. The USB owner is kept
    // without a reference.
    NTSTATUS Start(ULONG Direction, PUNKNOWN UsbOwner);
    // The format into the engine's lists (and the stereo list with two channels) and the
    // alternate setting that streams it into the pipe's table.
    NTSTATUS AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting);
    // Takes every format the predicate names out of the engine's lists and the alternate-setting
    // table.
    void RemoveFormats(bool (*Predicate)(const WAVEFORMATEXTENSIBLE& Format));
    // The alternate setting of the first table entry that matches the format.
    NTSTATUS FindAltSetting(const WAVEFORMATEXTENSIBLE* Format, PUCHAR AlternateSetting);
    // Isochronous packets per 1 ms frame of the alternate setting's data endpoint; 0 when its
    // high-speed interval cannot be streamed (0, or above 4).
    ULONG GetPacketsPerFrame(UCHAR AlternateSetting);
    ULONG GetCurrentFrame();
    // The last terminal of the engine's list with the entity id, without a reference.
    NTSTATUS FindTerminal(ULONG EntityId, PUACENTITY* Terminal);

    // The limiter every pipe made from now on runs (null: none).
    static void SetLimiterOps(const SStreamLimiterOps* Ops);

    StreamClientRecord* StartedOwner() const { return m_pStartedOwner; }
    StreamClientRecord* OpenedOwner() const { return m_pOpenedOwner; }
    PCALLBACK_OBJECT GetPipeCallbackObject() const { return m_pPipeCallbackObject; }
    LONG GetStreamState() const { return m_StreamState; }
    // Read by tests.
    ULONG PacketsPerFrame() const { return m_PacketsPerFrame; }
    ULONG SamplesPerPacket() const { return m_SamplesPerPacket; }
    ULONG TransfersInFlight() const { return m_TransfersInFlight; }
    ULONG RingSize() const { return m_RingSize; }
    LONG PendingTransfers() const { return m_PendingTransfers; }
    BOOLEAN DeviceGone() const { return m_DeviceGone; }
    ULONG SlotsEverUsed() const { return m_SlotsEverUsed; }
    PKTHREAD Thread() const { return m_pThread; }
    PVOID Limiter() const { return m_pLimiter; }

protected:
    // Code 2 for the owner (bit 31 when the pipe has just switched to its format).
    void NotifyFormat(StreamClientRecord* Owner, bool Switched);
    void NotifyClients(StreamNotification* Notification);
    void NotifyPosition(ULONG Bytes);

    // The USB owner's IUsbRequest, referenced; null when it has none.
    IUsbRequest* QueryUsbRequest();
    // The streaming interface's descriptor for an alternate setting, within the configuration.
    PUSB_INTERFACE_DESCRIPTOR FindInterfaceDescriptor(PUSB_CONFIGURATION_DESCRIPTOR Config,
                                                      UCHAR AlternateSetting);
    // The first isochronous data endpoint of that interface, or null.
    PUSB_ENDPOINT_DESCRIPTOR FindDataEndpoint(PUSB_CONFIGURATION_DESCRIPTOR Config,
                                              PUSB_INTERFACE_DESCRIPTOR Interface);

    // Request pool: three lookaside lists and ten requests in the free slots.
    NTSTATUS CreateRequestPool(ULONG UrbBytes, ULONG BufferBytes);
    void DeleteRequestPool();
    NTSTATUS AllocateRequest(ULONG SlotIndex, TransferRequest** Request);
    void FreeRequest(TransferRequest* Request);
    TransferRequest* TakeFreeRequest();
    void ReturnRequest(TransferRequest* Request);

    // Selects an alternate setting on the data pipe of the given direction (bit 7 of the
    // endpoint address); with a client, sends the sampling frequency to the data endpoint and
    // returns its status in *RateStatus.
    NTSTATUS SelectAlternate(UCHAR AlternateSetting, StreamClientRecord* Client, bool In,
                             NTSTATUS* RateStatus);
    // The handle of the data pipe of the current alternate setting, or null.
    USBD_PIPE_HANDLE DataPipeHandle() const;
    // IRP set-up and submission of a built transfer; the pending count goes up first.
    NTSTATUS SubmitTransfer(IUsbRequest* Usb, TransferRequest* Request);
    // The completion's bookkeeping: the pending count down, the idle event at 0.
    void TransferDone();
    // Hands an error to the pipe thread unless one waits already.
    void SignalError();

    StreamClientRecord* m_pStartedOwner = nullptr;
    StreamClientRecord* m_pOpenedOwner = nullptr;
    PCALLBACK_OBJECT m_pPipeCallbackObject = nullptr;
    PUNKNOWN m_pUsbOwner = nullptr;
    CKernelList* m_pAltSettings = nullptr;
    ULONG m_PacketsPerFrame = 1;
    ULONG m_MsPerTransfer = 0;
    ULONG m_TransfersInFlight = kDefaultTransfersInFlight;
    ULONG m_SamplesPerPacket = 0;
    volatile UCHAR m_DeviceGone = 0;
    PUSBD_INTERFACE_INFORMATION m_pInterfaceInformation = nullptr;
    UCHAR m_DataPipeIndex = 0;
    ULONG m_NextStartFrame = 0;
    UCHAR m_UseStartFrames = 0;
    PUCHAR m_pRingBuffer = nullptr;
    ULONG m_RingSize = 0;
    ULONG m_ReadPosition = 0;
    ULONG m_WritePosition = 0;
    KSPIN_LOCK m_TransferLock = 0;
    volatile LONG m_PendingTransfers = 0;
    volatile LONG m_WorkSignal = 0;  // 0 nothing, 1 submit transfers, 2 an error occurred
    KEVENT m_IdleEvent;
    KEVENT m_StopEvent;
    KEVENT m_ThreadExitEvent;
    KEVENT m_WorkEvent;
    KSPIN_LOCK m_SlotLock = 0;
    TransferRequest* volatile m_BusySlots[kRequestSlots] = {};
    TransferRequest* m_FreeSlots[kRequestSlots] = {};
    NPAGED_LOOKASIDE_LIST m_UrbList;
    NPAGED_LOOKASIDE_LIST m_RequestList;
    NPAGED_LOOKASIDE_LIST m_BufferList;
    bool m_bListsExist = false;
    bool m_bBusy = false;  // a non-zero alternate setting holds the device's busy count
    PKTHREAD m_pThread = nullptr;
    PVOID m_pLimiter = nullptr;
    const SStreamLimiterOps* m_pLimiterOps = nullptr;
    volatile LONG m_SlotsEverUsed = 0;  // bit i: slot i was taken once
    // A second set of requests a pipe class may keep (the feedback transfers of a pipe with an
    // explicit feedback endpoint); ReleaseRequests frees its free ones with the first set, also
    // when the pipe is destroyed still configured.
    KSPIN_LOCK m_SecondSlotLock = 0;
    TransferRequest* volatile m_SecondBusySlots[kRequestSlots] = {};
    TransferRequest* m_SecondFreeSlots[kRequestSlots] = {};

private:
    void FreeClient(StreamClientRecord* Record);
    static void ThreadStart(PVOID Context);
    static NTSTATUS CompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
};
