/*
 * Runs isochronous USB audio streaming for one interface, shared by several clients. A client is
 * registered, opened, started, stopped, closed and unregistered; the head of the opened list
 * decides how the pipe is configured, and the head of the started list owns the stream. Requests
 * circulate from a free slot to the bus and back through the completion routine, which wakes a
 * real-time thread to submit more or to recover from an error. The stream state ties this
 * together: 0 is not configured, 1 configured but idle, 2 streaming. Client calls and the thread
 * serialise on the client mutex, while completions rely on interlocked signals and the slot lock.
 * Start has to succeed before formats or clients are added.
 */
#include "driver/core/stream/CyclicControl.h"

#include <ntstrsafe.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "driver/core/kernel/KernelPool.h"

namespace cyclic_control_detail {

// Ties a format to the alternate setting that carries it. The list stores raw pointers to these
// entries, so whoever removes one must also free it with kClientTag.
struct AltSettingEntry {
    UCHAR AlternateSetting;
    WAVEFORMATEXTENSIBLE Format;
};

// Holds the client mutex for one client operation.
class CClientMutexHold {
public:
    // Holds nest: StartClient keeps the mutex while StartStreaming takes it again on the same
    // thread, so CKMutex has to allow recursive locking by its owner.
    explicit CClientMutexHold(CKMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CClientMutexHold() { m_Mutex.Unlock(); }
    CClientMutexHold(const CClientMutexHold&) = delete;
    CClientMutexHold& operator=(const CClientMutexHold&) = delete;

private:
    CKMutex& m_Mutex;
};

// Start copies this pointer into the pipe, so a later SetLimiterOps affects just the pipes started
// after it.
const SStreamLimiterOps* g_pLimiterOps = nullptr;

// A negative due time is relative and counts in units of 100 ns: 100 * 10000 = 1,000,000 units,
// which is 100 ms.
constexpr LONGLONG kRecoveryDelay = -100 * 10000LL;  // 100 ms

// Blocks without a timeout, so the event must be certain to be set, and the caller must run below
// DISPATCH_LEVEL.
void WaitFor(PKEVENT Event) {
    KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace cyclic_control_detail

using cyclic_control_detail::AltSettingEntry;
using cyclic_control_detail::CClientMutexHold;

CCyclicControl::CCyclicControl(ULONG interfaceNumber) : CStreamEngine(interfaceNumber) {
    // Starts signalled because no transfer is pending yet: a wait for idle before the first
    // submission returns at once.
    KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_StopEvent, NotificationEvent, FALSE);
    // A notification event stays set, so the destructor's wait also succeeds when the thread ended
    // long before, for example after the device was unplugged.
    KeInitializeEvent(&m_ThreadExitEvent, NotificationEvent, FALSE);
    // A synchronization event resets itself when it releases the thread, so one set gives one pass
    // through the thread's loop.
    KeInitializeEvent(&m_WorkEvent, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&m_TransferLock);
    KeInitializeSpinLock(&m_SlotLock);
    KeInitializeSpinLock(&m_SecondSlotLock);
}

CCyclicControl::~CCyclicControl() {
    // Every registered client holds a reference, so none is left here.
    if (m_pAltSettings) {
        // The list knows its entries just as untyped pointers, so each one is freed here before
        // the list itself is destroyed.
        PVOID data = nullptr;
        while (m_pAltSettings->RemoveHead(&data))
            ExFreePoolWithTag(data, kClientTag);
        // The list was built by placement new in pool memory, so its destructor is called by hand
        // before the memory is returned.
        m_pAltSettings->~CKernelList();
        ExFreePoolWithTag(m_pAltSettings, kClientTag);
        m_pAltSettings = nullptr;
    }
    // The thread calls Transfer, so it must have left before the request pool, the ring buffer and
    // the pipe information below are freed.
    if (m_pThread) {
        KeSetEvent(&m_StopEvent, 0, FALSE);
        cyclic_control_detail::WaitFor(&m_ThreadExitEvent);
        ObDereferenceObject(m_pThread);
        m_pThread = nullptr;
    }
    // A pipe destroyed while still configured gives its requests back first.
    if (m_bListsExist) {
        ReleaseRequests();
        DeleteRequestPool();
    }
    if (m_pRingBuffer) {
        ExFreePool(m_pRingBuffer);
        m_pRingBuffer = nullptr;
    }
    if (m_pInterfaceInformation) {
        ExFreePoolWithTag(m_pInterfaceInformation, kUrbTag);
        m_pInterfaceInformation = nullptr;
    }
    if (m_pPipeCallbackObject) {
        ObDereferenceObject(m_pPipeCallbackObject);
        m_pPipeCallbackObject = nullptr;
    }
    if (m_pLimiter && m_pLimiterOps) {
        m_pLimiterOps->Destroy(m_pLimiter);
        m_pLimiter = nullptr;
    }
}

// Each interface is a separate base with its own vtable pointer, so the cast must name the
// interface asked for. IUnknown is answered through IStreamEngine each time, which gives the
// object one stable identity. Success adds a reference that the caller must release.
NTSTATUS CCyclicControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IStreamEngine)) {
        *Object = static_cast<IStreamEngine*>(this);
    } else if (IsEqualGUID(Interface, IID_IStreamClient)) {
        *Object = static_cast<IStreamClient*>(this);
    } else if (IsEqualGUID(Interface, IID_IDrmContentForward)) {
        *Object = static_cast<IDrmContentForward*>(this);
    } else if (IsEqualGUID(Interface, IID_IStreamOwnerLink)) {
        *Object = static_cast<IStreamOwnerLink*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

void CCyclicControl::SetLimiterOps(const SStreamLimiterOps* Ops) {
    cyclic_control_detail::g_pLimiterOps = Ops;
}

void CCyclicControl::ThreadStart(PVOID Context) {
    static_cast<CCyclicControl*>(Context)->ThreadRoutine();
}

// Builds the base state, the alternate setting list, the callback object and the thread, in that
// order. On failure the callback object and the thread are undone here, while the list stays in
// m_pAltSettings for the destructor.
NTSTATUS CCyclicControl::Start(ULONG Direction, PUNKNOWN UsbOwner) {
    NTSTATUS status = Init(Direction);
    if (!NT_SUCCESS(status))
        return status;
    void* list = ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kClientTag);
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pAltSettings = new (list) CKernelList();
    WCHAR name[64];
    // The object's own address makes the name unique among live pipes, so a notification reaches
    // the clients of this pipe and not those of another. The size is passed in bytes, not in
    // characters.
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\CyclicControlAddr%p",
                       static_cast<void*>(this));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr,
                               nullptr);
    // The first TRUE creates the object if it does not exist, the second lets several callbacks
    // register, one for each client of the pipe.
    status = ExCreateCallback(&m_pPipeCallbackObject, &attributes, TRUE, TRUE);
    if (!NT_SUCCESS(status)) {
        m_pPipeCallbackObject = nullptr;
        return status;
    }
    HANDLE thread = nullptr;
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                  ThreadStart, this);
    if (NT_SUCCESS(status)) {
        PVOID object = nullptr;
        // The handle is turned into an object reference, since a pointer is what the priority call
        // and the destructor need; the handle can then be closed at once.
        status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                           &object, nullptr);
        if (NT_SUCCESS(status)) {
            m_pThread = static_cast<PKTHREAD>(object);
            KeSetPriorityThread(m_pThread, HIGH_PRIORITY);
            // The last call decides: the thread ends up at 16 + 8 = 24, inside the real-time
            // range, so ordinary threads do not delay the refilling of transfers.
            KeSetPriorityThread(m_pThread, LOW_REALTIME_PRIORITY + 8);
        }
        ZwClose(thread);
        if (!NT_SUCCESS(status)) {
            // The thread runs without a reference of ours: stop it before going on.
            KeSetEvent(&m_StopEvent, 0, FALSE);
            cyclic_control_detail::WaitFor(&m_ThreadExitEvent);
        }
    }
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(m_pPipeCallbackObject);
        m_pPipeCallbackObject = nullptr;
        return status;
    }
    // Stored without taking a reference, so the owner has to call DetachOwner before it goes away.
    m_pUsbOwner = UsbOwner;
    m_DeviceGone = 0;
    m_pLimiterOps = cyclic_control_detail::g_pLimiterOps;
    if (m_pLimiterOps)
        m_pLimiter = m_pLimiterOps->Create(kClientTag);  // a missing limiter is no error
    return STATUS_SUCCESS;
}

// Waits for work or stop, then acts under the client mutex so that its submissions cannot
// interleave with a client's start, stop or reconfiguration. If both events are set, WaitAny
// reports the lower index, so work is handled first and stop on the next round.
void CCyclicControl::ThreadRoutine() {
    for (;;) {
        PVOID events[2] = {&m_WorkEvent, &m_StopEvent};
        const NTSTATUS woke = KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode,
                                                       FALSE, nullptr, nullptr);
        m_ClientMutex.Lock();
        // The state is checked again under the mutex, because a client may have stopped the stream
        // between the wake-up and the lock.
        if (woke == STATUS_WAIT_0 && m_StreamState == 2) {
            // Takes a signal of 1 and resets it to 0, but leaves a 2 in place for Recover to
            // clear. Resetting before the transfers matters: a completion that arrives during the
            // loop finds 0 and can raise the signal again.
            const LONG signal = InterlockedCompareExchange(&m_WorkSignal, 0, 1);
            if (signal == 1) {
                // Several completions can collapse into one signal, so the loop submits until
                // Transfer no longer succeeds rather than once per wake-up.
                while (m_StreamState == 2 && NT_SUCCESS(Transfer())) {
                }
            } else if (signal == 2) {
                DbgPrint("Error_ErrorOccur, m_StreamState = %d\n", int(m_StreamState));
                NTSTATUS status = STATUS_SUCCESS;
                if (m_StreamState == 2) {
                    status = Recover();
                    // With the device gone there is nothing left to submit: the thread stops
                    // itself, and the next wait sees the event.
                    if (status == STATUS_DEVICE_NOT_CONNECTED)
                        KeSetEvent(&m_StopEvent, 0, FALSE);
                }
                DbgPrint("Error_ErrorOccur ntStatus = %x\n", unsigned(status));
            }
        }
        m_ClientMutex.Unlock();
        if (woke == STATUS_WAIT_0 + 1) {
            // This is the thread's last use of the object. The destructor may free it as soon as
            // the event is set, so no member may be touched after this line.
            KeSetEvent(&m_ThreadExitEvent, 8, FALSE);
            return;
        }
    }
}

// Records a format twice: with its alternate setting here, and as copies in the base class's lists
// through AddFormatCopies. If the second step fails, the entry is taken out again, so no setting
// is listed for a format the base refused.
NTSTATUS CCyclicControl::AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting) {
    if (!Format)
        return STATUS_INVALID_PARAMETER;
    if (!m_pAltSettings)
        return STATUS_UNSUCCESSFUL;
    // The entry lives in paged pool, so code that reads it must run below DISPATCH_LEVEL and not
    // in a completion routine.
    auto* entry = static_cast<AltSettingEntry*>(
        AllocateZeroedPool(sizeof(AltSettingEntry), PagedPool, kClientTag));
    if (!entry)
        return STATUS_INSUFFICIENT_RESOURCES;
    entry->AlternateSetting = AlternateSetting;
    memcpy(&entry->Format, Format, sizeof(*Format));
    if (!m_pAltSettings->AddTail(entry)) {
        ExFreePoolWithTag(entry, kClientTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = AddFormatCopies(Format);
    if (!NT_SUCCESS(status)) {
        for (CKernelList::Node* pos = m_pAltSettings->GetHeadPosition(); pos; pos = pos->pNext) {
            if (pos->pData == entry) {
                m_pAltSettings->RemoveAt(pos);
                break;
            }
        }
        ExFreePoolWithTag(entry, kClientTag);
    }
    return status;
}

// Drops the matching formats from the base's two lists and from the alternate setting list,
// keeping all three in step. An entry left in just one of them would make a format selectable
// without a setting, or the reverse.
void CCyclicControl::RemoveFormats(bool (*Predicate)(const WAVEFORMATEXTENSIBLE& Format)) {
    if (!Predicate)
        return;
    CKernelList* formatLists[] = {m_pFormats, m_pStereoFormats};
    for (CKernelList* list : formatLists) {
        if (!list)
            continue;
        for (CKernelList::Node* pos = list->GetHeadPosition(); pos;) {
            // The successor is read first, because the node may no longer be used once RemoveAt
            // has taken it out.
            CKernelList::Node* next = pos->pNext;
            auto* format = static_cast<WAVEFORMATEXTENSIBLE*>(pos->pData);
            if (format && Predicate(*format)) {
                list->RemoveAt(pos);
                // These records carry the base class's pool tag, unlike the alternate setting
                // entries below, which carry kClientTag. The tag given on freeing must match the
                // one used to allocate.
                ExFreePoolWithTag(format, CStreamEngine::kTag);
            }
            pos = next;
        }
    }
    if (!m_pAltSettings)
        return;
    for (CKernelList::Node* pos = m_pAltSettings->GetHeadPosition(); pos;) {
        CKernelList::Node* next = pos->pNext;
        auto* entry = static_cast<AltSettingEntry*>(pos->pData);
        if (entry && Predicate(entry->Format)) {
            m_pAltSettings->RemoveAt(pos);
            ExFreePoolWithTag(entry, kClientTag);
        }
        pos = next;
    }
}

// Returns the setting of the first matching entry, so when two settings carry the same format, the
// one added earlier wins.
NTSTATUS CCyclicControl::FindAltSetting(const WAVEFORMATEXTENSIBLE* Format,
                                        PUCHAR AlternateSetting) {
    if (!Format || !AlternateSetting || !m_pAltSettings)
        return STATUS_INVALID_PARAMETER;
    const bool extensible = Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    // An extensible record is 40 bytes: a larger cbSize matches nothing rather than reading on.
    const ULONG cbSize = Format->Format.cbSize;
    // The limit is 40 - 18 = 22 bytes of extension.
    if (extensible && cbSize > sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
        return STATUS_INVALID_PARAMETER;
    for (CKernelList::Node* pos = m_pAltSettings->GetHeadPosition(); pos; pos = pos->pNext) {
        const auto* entry = static_cast<const AltSettingEntry*>(pos->pData);
        bool match;
        if (extensible) {
            // Compares the header and as much extension as the caller declares: a cbSize of 22
            // gives 18 + 22 = 40 bytes, the whole record. Every byte counts, so a different
            // channel mask is a different format.
            match = memcmp(&entry->Format, Format, cbSize + sizeof(WAVEFORMATEX)) == 0;
        } else {
            const WAVEFORMATEX& e = entry->Format.Format;
            // A plain header has no subformat or channel mask to compare, so the basic fields
            // decide. A plain PCM request can still match an extensible entry, provided the
            // entry's effective tag is PCM.
            match = e.nChannels == Format->Format.nChannels &&
                    e.nSamplesPerSec == Format->Format.nSamplesPerSec &&
                    e.wBitsPerSample == Format->Format.wBitsPerSample &&
                    (e.wFormatTag == Format->Format.wFormatTag ||
                     EffectiveTag(entry->Format) == Format->Format.wFormatTag);
        }
        if (match) {
            *AlternateSetting = entry->AlternateSetting;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// Looks the interface up afresh for each use instead of caching it, so that DetachOwner takes
// effect at once. A non-null result carries a reference that the caller must release; null means
// there is no owner or it does not offer the interface.
IUsbRequest* CCyclicControl::QueryUsbRequest() {
    IUsbRequest* usb = nullptr;
    PUNKNOWN owner = m_pUsbOwner;
    if (!owner ||
        !NT_SUCCESS(owner->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&usb))))
        return nullptr;
    return usb;
}

PUSB_INTERFACE_DESCRIPTOR CCyclicControl::FindInterfaceDescriptor(
    PUSB_CONFIGURATION_DESCRIPTOR Config, UCHAR AlternateSetting) {
    if (!Config || Config->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return nullptr;
    // Class 1 with subclass 2 is USB AudioStreaming, and -1 accepts any protocol. Restricting the
    // class keeps a control or other interface from matching.
    return USBD_ParseConfigurationDescriptorEx(Config, Config, LONG(m_ulInterfaceNumber),
                                               AlternateSetting, 1, 2, -1);
}

// Walks the descriptors that follow the interface descriptor and returns the first isochronous
// data endpoint, or null if the interface has none or the chain is malformed. The result points
// into the configuration descriptor and must not be freed.
PUSB_ENDPOINT_DESCRIPTOR CCyclicControl::FindDataEndpoint(PUSB_CONFIGURATION_DESCRIPTOR Config,
                                                          PUSB_INTERFACE_DESCRIPTOR Interface) {
    if (!Config || !Interface)
        return nullptr;
    const PUCHAR base = reinterpret_cast<PUCHAR>(Config);
    const PUCHAR end = base + Config->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(Interface);
    if (at < base || at + sizeof(USB_INTERFACE_DESCRIPTOR) > end || Interface->bLength < 9)
        return nullptr;
    at += Interface->bLength;
    // The length and type bytes must both lie inside the configuration before they are read.
    while (at + 2 <= end) {
        const UCHAR length = at[0];
        const UCHAR type = at[1];
        // A length below 2 cannot cover its own header, and a length of 0 would keep the loop in
        // place forever. Another interface descriptor means the endpoints of this one have ended.
        if (length < 2 || at + length > end || type == USB_INTERFACE_DESCRIPTOR_TYPE)
            return nullptr;
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at);
            // The low two bits equal 1 for isochronous, and bits 4 and 5 equal 0 for data. So 0x05
            // is accepted, while the feedback endpoint 0x11 is skipped because its usage bits give
            // 1.
            if ((endpoint->bmAttributes & 3) == 1 && ((endpoint->bmAttributes >> 4) & 3) == 0)
                return endpoint;
        }
        at += length;
    }
    return nullptr;
}

// Falls back to 1 packet per frame at full speed, or when the owner or the endpoint is not found.
// A result of 0 means the interval is unsupported, so callers must check for it before dividing.
ULONG CCyclicControl::GetPacketsPerFrame(UCHAR AlternateSetting) {
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return 1;
    ULONG packets = 1;
    PUSB_CONFIGURATION_DESCRIPTOR config = usb->GetConfigurationDescriptor();
    PUSB_ENDPOINT_DESCRIPTOR endpoint =
        FindDataEndpoint(config, FindInterfaceDescriptor(config, AlternateSetting));
    if (endpoint && usb->IsHighSpeed()) {
        // bInterval 1 to 4 gives 8, 4, 2 or 1 packets; anything else cannot be streamed.
        const UCHAR interval = endpoint->bInterval;
        // A high-speed frame has 8 microframes and the interval is an exponent: 3 means one packet
        // every 4 microframes, and 8 >> 2 = 2 packets per frame.
        packets = interval >= 1 && interval <= 4 ? 8u >> (interval - 1) : 0;
    }
    usb->Release();
    return packets;
}

// Returns 0 on failure, which a caller cannot tell apart from a real frame number 0.
ULONG CCyclicControl::GetCurrentFrame() {
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return 0;
    ULONG frame = 0;
    if (!NT_SUCCESS(usb->GetCurrentFrame(&frame)))
        frame = 0;
    usb->Release();
    return frame;
}

// The search goes through the whole list, so of several terminals with the same id the last one is
// returned. No reference is taken on it.
NTSTATUS CCyclicControl::FindTerminal(ULONG EntityId, PUACENTITY* Terminal) {
    if (!Terminal)
        return STATUS_INVALID_PARAMETER;
    *Terminal = nullptr;
    if (!m_pTerminals)
        return STATUS_UNSUCCESSFUL;
    for (CKernelList::Node* pos = m_pTerminals->GetHeadPosition(); pos; pos = pos->pNext) {
        auto* entity = static_cast<PUACENTITY>(pos->pData);
        if (entity && entity->GetId() == EntityId)
            *Terminal = entity;
    }
    return *Terminal ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// --- Request pool -------------------------------------------------------------------------------

NTSTATUS CCyclicControl::CreateRequestPool(ULONG UrbBytes, ULONG BufferBytes) {
    // Fixed block sizes are set for the whole configuration, so another transfer size needs the
    // pool deleted and created again. Each slot gets its request up front, so TakeFreeRequest has
    // no need to allocate while streaming.
    ExInitializeNPagedLookasideList(&m_UrbList, nullptr, nullptr, 0, UrbBytes, kUrbTag, 0);
    ExInitializeNPagedLookasideList(&m_BufferList, nullptr, nullptr, 0, BufferBytes, kUrbTag, 0);
    ExInitializeNPagedLookasideList(&m_RequestList, nullptr, nullptr, 0, sizeof(TransferRequest),
                                    kUrbTag, 0);
    // Set before the first allocation, so that the failure path below, or the destructor, really
    // deletes the lists.
    m_bListsExist = true;
    for (ULONG i = 0; i < kRequestSlots; ++i) {
        TransferRequest* request = nullptr;
        const NTSTATUS status = AllocateRequest(i, &request);
        if (!NT_SUCCESS(status)) {
            // Requests go back to the lookaside lists before those are deleted. If slot 3 fails,
            // slots 0 to 2 are given back here.
            ReleaseRequests();
            DeleteRequestPool();
            return status;
        }
        m_FreeSlots[i] = request;
        m_BusySlots[i] = nullptr;
    }
    m_SlotsEverUsed = 0;
    return STATUS_SUCCESS;
}

// Requests must have been released first, since their memory belongs to these lists. The flag
// turns a second call into a no-op.
void CCyclicControl::DeleteRequestPool() {
    if (!m_bListsExist)
        return;
    ExDeleteNPagedLookasideList(&m_UrbList);
    ExDeleteNPagedLookasideList(&m_BufferList);
    ExDeleteNPagedLookasideList(&m_RequestList);
    m_bListsExist = false;
}

// Tries to get all four parts, then checks them together, so a single failure path frees whichever
// did arrive. An IRP implies that the owner was found, which is why usb needs no check where the
// IRP is freed.
NTSTATUS CCyclicControl::AllocateRequest(ULONG SlotIndex, TransferRequest** Request) {
    *Request = nullptr;
    auto* record = static_cast<TransferRequest*>(ExAllocateFromNPagedLookasideList(&m_RequestList));
    PURB urb = static_cast<PURB>(ExAllocateFromNPagedLookasideList(&m_UrbList));
    PVOID buffer = ExAllocateFromNPagedLookasideList(&m_BufferList);
    IUsbRequest* usb = QueryUsbRequest();
    PIRP irp = usb ? usb->AllocateIrp() : nullptr;
    if (!record || !urb || !buffer || !irp) {
        if (irp)
            usb->FreeIrp(irp);
        if (buffer)
            ExFreeToNPagedLookasideList(&m_BufferList, buffer);
        if (urb)
            ExFreeToNPagedLookasideList(&m_UrbList, urb);
        if (record)
            ExFreeToNPagedLookasideList(&m_RequestList, record);
        if (usb)
            usb->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    usb->Release();
    // Lookaside memory is not cleared and may hold an old record. The URB and the buffer are left
    // as they are, so they must be filled before each submission.
    RtlZeroMemory(record, sizeof(*record));
    record->Irp = irp;
    record->Urb = urb;
    record->Pipe = this;
    record->Buffer = buffer;
    record->SlotIndex = SlotIndex;
    // The same status that IoReuseIrp sets in ReturnRequest, so a first use and a reuse start
    // alike.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    *Request = record;
    return STATUS_SUCCESS;
}

// The record goes last, because it holds the pointers to the other parts.
void CCyclicControl::FreeRequest(TransferRequest* Request) {
    if (!Request)
        return;
    ExFreeToNPagedLookasideList(&m_BufferList, Request->Buffer);
    ExFreeToNPagedLookasideList(&m_UrbList, Request->Urb);
    IUsbRequest* usb = QueryUsbRequest();
    if (usb) {
        usb->FreeIrp(Request->Irp);
        usb->Release();
    } else {
        // After DetachOwner there is no owner left to take the IRP back. Freeing it directly
        // relies on AllocateIrp handing out ordinary I/O manager IRPs.
        IoFreeIrp(Request->Irp);
    }
    ExFreeToNPagedLookasideList(&m_RequestList, Request);
}

// Frees just the requests resting in the free slots. One that is still on the bus sits in a busy
// slot and is passed over, so the caller must have waited for m_IdleEvent before deleting the
// lists.
NTSTATUS CCyclicControl::ReleaseRequests() {
    for (ULONG i = 0; i < kRequestSlots; ++i) {
        if (m_FreeSlots[i]) {
            FreeRequest(m_FreeSlots[i]);
            m_FreeSlots[i] = nullptr;
        }
        if (m_SecondFreeSlots[i]) {
            FreeRequest(m_SecondFreeSlots[i]);
            m_SecondFreeSlots[i] = nullptr;
        }
    }
    return STATUS_SUCCESS;
}

// Moves the lowest available request from its free slot to its busy slot, or returns null when all
// usable ones are on the bus. At any time a request stands in one of the two arrays, at the same
// index.
TransferRequest* CCyclicControl::TakeFreeRequest() {
    KIRQL old;
    KeAcquireSpinLock(&m_SlotLock, &old);
    TransferRequest* taken = nullptr;
    // Limits how many requests circulate: with 3 transfers in flight only slots 0 to 2 are
    // searched, though all kRequestSlots are allocated.
    const ULONG slots = m_TransfersInFlight < kRequestSlots ? m_TransfersInFlight : kRequestSlots;
    for (ULONG i = 0; i < slots && !taken; ++i) {
        TransferRequest* request = m_FreeSlots[i];
        if (!request || m_BusySlots[i])
            continue;
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_BusySlots[i]),
                                              request, nullptr) == nullptr) {
            m_FreeSlots[i] = nullptr;
            // Keeps one bit per slot: first use of slot 3 sets bit value 8.
            InterlockedOr(&m_SlotsEverUsed, LONG(1u << i));
            taken = request;
        }
    }
    KeReleaseSpinLock(&m_SlotLock, old);
    return taken;
}

void CCyclicControl::ReturnRequest(TransferRequest* Request) {
    KIRQL old;
    KeAcquireSpinLock(&m_SlotLock, &old);
    // The index was fixed in AllocateRequest, so completions arriving in another order still put
    // each request into its own slot.
    const ULONG i = Request->SlotIndex;
    m_FreeSlots[i] = Request;
    m_BusySlots[i] = nullptr;
    // Reset while the lock is held: otherwise TakeFreeRequest could hand out the request with the
    // old completion state still in its IRP.
    IoReuseIrp(Request->Irp, STATUS_NOT_SUPPORTED);
    KeReleaseSpinLock(&m_SlotLock, old);
}

// --- Interface selection and submission ---------------------------------------------------------

NTSTATUS CCyclicControl::SelectAlternate(UCHAR AlternateSetting, StreamClientRecord* Client,
                                         bool In, NTSTATUS* RateStatus) {
    // The result of the rate request is reported apart from the return value, so a device that
    // rejects it still has its interface selected.
    if (RateStatus)
        *RateStatus = STATUS_SUCCESS;
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return STATUS_UNSUCCESSFUL;
    // The old pipe handles are no longer valid after a new selection. Dropping them first also
    // means that a failure below leaves DataPipeHandle returning null, not a stale handle.
    if (m_pInterfaceInformation) {
        ExFreePoolWithTag(m_pInterfaceInformation, kUrbTag);
        m_pInterfaceInformation = nullptr;
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = usb->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterfaceDescriptor(config, AlternateSetting);
    if (!descriptor) {
        usb->Release();
        return STATUS_INVALID_PARAMETER;
    }
    // Sends one select request. With out given, a successful URB passes to the caller, who must
    // free it; otherwise it is freed here.
    auto select = [&](UCHAR alternate, ULONG pipes, PURB* out) -> NTSTATUS {
        const ULONG bytes = ULONG(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
        auto urb = static_cast<PURB>(AllocateZeroedPool(bytes, NonPagedPool, kUrbTag));
        if (!urb)
            return STATUS_INSUFFICIENT_RESOURCES;
        urb->UrbHeader.Length = USHORT(bytes);
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = usb->GetConfigurationHandle();
        PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
        info->InterfaceNumber = UCHAR(m_ulInterfaceNumber);
        info->AlternateSetting = alternate;
        // The bus fills at most the pipes the request has room for.
        info->NumberOfPipes = pipes;
        const NTSTATUS status = usb->SubmitUrb(urb);
        if (!NT_SUCCESS(status) || !out) {
            ExFreePoolWithTag(urb, kUrbTag);
            return status;
        }
        *out = urb;
        return status;
    };
    PURB urb = nullptr;
    NTSTATUS status = select(AlternateSetting, descriptor->bNumEndpoints, &urb);
    // Going to setting 0 ends the busy period even if the device refused the request, so this
    // comes before the status check. m_bBusy keeps BeginBusy and EndBusy paired.
    if (AlternateSetting == 0 && m_bBusy) {
        usb->EndBusy();
        m_bBusy = false;
    }
    if (!NT_SUCCESS(status)) {
        usb->Release();
        return status;
    }
    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
    const ULONG infoBytes = info->Length;
    // The pipe handles outlive the URB, so the information is copied into a block of its own.
    m_pInterfaceInformation = static_cast<PUSBD_INTERFACE_INFORMATION>(
        AllocateZeroedPool(infoBytes, NonPagedPool, kUrbTag));
    if (!m_pInterfaceInformation) {
        ExFreePoolWithTag(urb, kUrbTag);
        // The device has already switched by now. Without the pipe information the setting is
        // useless, so it goes back to 0, which frees the bandwidth.
        select(0, 0, nullptr);
        usb->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memcpy(m_pInterfaceInformation, info, infoBytes);
    ExFreePoolWithTag(urb, kUrbTag);
    const ULONG pipes = m_pInterfaceInformation->NumberOfPipes;
    // The number of pipe entries that fit in the copied bytes. The loop below is bounded by this
    // as well as by the reported pipe count, so it stays inside the copy.
    const ULONG room = (infoBytes - ULONG(offsetof(USBD_INTERFACE_INFORMATION, Pipes))) /
                       ULONG(sizeof(USBD_PIPE_INFORMATION));
    m_DataPipeIndex = 0;
    for (ULONG i = 0; i < pipes && i < room; ++i) {
        // Bit 7 of the address marks an IN endpoint: 0x81 is IN, 0x02 is OUT. If several pipes run
        // in the wanted direction the last one is kept, and if none does the index stays 0.
        const bool in = (m_pInterfaceInformation->Pipes[i].EndpointAddress & 0x80) != 0;
        if (in == In)
            m_DataPipeIndex = UCHAR(i);
    }
    if (Client && pipes > m_DataPipeIndex) {
        UCHAR rate[4];
        const ULONG hz = Client->Format.Format.nSamplesPerSec;
        // The rate is sent as three bytes, lowest first: 48000 is 0xBB80 and becomes 80 BB 00.
        rate[0] = UCHAR(hz);
        rate[1] = UCHAR(hz >> 8);
        rate[2] = UCHAR(hz >> 16);
        rate[3] = 0;
        // Both the request and its rate bytes are on the stack, so SubmitUrb must not return
        // before the transfer has finished.
        URB request;
        RtlZeroMemory(&request, sizeof(request));
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = request.UrbControlVendorClassRequest;
        r.Hdr.Length = USHORT(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        r.Hdr.Function = URB_FUNCTION_CLASS_ENDPOINT;
        r.TransferFlags = 0;
        r.TransferBufferLength = 3;
        r.TransferBuffer = rate;
        r.Request = 0x01;  // SET_CUR
        r.Value = 0x0100;  // sampling-frequency control
        // The request addresses the endpoint and not the interface, so the index is the full
        // endpoint address including its direction bit.
        r.Index = m_pInterfaceInformation->Pipes[m_DataPipeIndex].EndpointAddress;
        const NTSTATUS rateStatus = usb->SubmitUrb(&request);
        if (RateStatus)
            *RateStatus = rateStatus;
    }
    // The flag stops a change between two nonzero settings, say 1 to 2, from beginning busy a
    // second time.
    if (AlternateSetting != 0 && !m_bBusy) {
        usb->BeginBusy();
        m_bBusy = true;
    }
    usb->Release();
    return STATUS_SUCCESS;
}

// Returns null when nothing is selected, and also for a setting without pipes, where index 0 is
// not below a count of 0.
USBD_PIPE_HANDLE CCyclicControl::DataPipeHandle() const {
    if (!m_pInterfaceInformation || m_DataPipeIndex >= m_pInterfaceInformation->NumberOfPipes)
        return nullptr;
    return m_pInterfaceInformation->Pipes[m_DataPipeIndex].PipeHandle;
}

NTSTATUS CCyclicControl::CompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    auto* request = static_cast<TransferRequest*>(Context);
    return request->Pipe->CompleteTransfer(DeviceObject, Irp, request);
}

// Prepares the stack location for the driver below and sends the URB. The IRP must be fresh or
// reset by ReturnRequest.
NTSTATUS CCyclicControl::SubmitTransfer(IUsbRequest* Usb, TransferRequest* Request) {
    PIRP irp = Request->Irp;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Request->Urb;
    // Called on success, error and cancel alike, so the pending count is brought down however the
    // transfer ends.
    IoSetCompletionRoutine(irp, CompletionRoutine, Request, TRUE, TRUE, TRUE);
    // Counted before the IRP goes down, because the completion may run inside PassIrpDown.
    // Counting afterwards would let the count fall to -1 and the idle event be missed.
    if (InterlockedIncrement(&m_PendingTransfers) == 1)
        KeClearEvent(&m_IdleEvent);
    return Usb->PassIrpDown(irp);
}

// The transfer that brings the count to 0 releases whoever waits for the bus to fall idle.
void CCyclicControl::TransferDone() {
    if (InterlockedDecrement(&m_PendingTransfers) == 0)
        KeSetEvent(&m_IdleEvent, 0, FALSE);
}

// An error replaces a pending ordinary signal. The event is set just on the change to 2, so a
// burst of failed transfers wakes the thread once.
void CCyclicControl::SignalError() {
    if (InterlockedExchange(&m_WorkSignal, 2) != 2)
        KeSetEvent(&m_WorkEvent, 0, FALSE);
}

// Runs for each returned transfer, possibly at DISPATCH_LEVEL, so it does no blocking work: it
// leaves a signal for the thread and gives the request back. Outside state 2 the result is
// ignored, as the stream is being stopped.
NTSTATUS CCyclicControl::CompleteTransfer(PDEVICE_OBJECT, PIRP Irp, TransferRequest* Request) {
    if (m_StreamState == 2) {
        const NTSTATUS status = Irp->IoStatus.Status;
        // Remembered so that Recover skips its port check and Close does not report the failed
        // selection.
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
            m_DeviceGone = 1;
        // The IRP can succeed while the URB reports an error, so both are checked. An ordinary
        // completion moves the signal from 0 to 1 and leaves a pending error of 2 untouched.
        if (!NT_SUCCESS(status) || USBD_ERROR(Request->Urb->UrbHeader.Status)) {
            SignalError();
        } else if (InterlockedCompareExchange(&m_WorkSignal, 1, 0) == 0) {
            KeSetEvent(&m_WorkEvent, 0, FALSE);
        }
    }
    // The request must be in its slot before the count drops: a waiter released by TransferDone
    // may free the whole pool at once.
    ReturnRequest(Request);
    TransferDone();
    // Stops the I/O manager from completing the IRP any further, since the pipe owns it and may
    // already have reused it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Asks the bus to cancel what is queued on the data pipe. The cancelled requests still come back
// through CompleteTransfer, so a caller that needs them all must wait for m_IdleEvent.
NTSTATUS CCyclicControl::AbortPipe() {
    IUsbRequest* usb = QueryUsbRequest();
    const USBD_PIPE_HANDLE handle = DataPipeHandle();
    if (!usb)
        return STATUS_UNSUCCESSFUL;
    if (!handle) {
        usb->Release();
        return STATUS_INVALID_PARAMETER;
    }
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = USHORT(sizeof(_URB_PIPE_REQUEST));
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbPipeRequest.PipeHandle = handle;
    const NTSTATUS status = usb->SubmitUrb(&urb);
    usb->Release();
    return status;
}

// --- Streaming state ----------------------------------------------------------------------------

NTSTATUS CCyclicControl::StartStreaming(ULONG StartFrame, BOOLEAN UseStartFrames) {
    CClientMutexHold hold(m_ClientMutex);
    // Not configured, or streaming already: nothing is started (and nothing waited for, since
    // the transfers of a running stream never all come back).
    if (m_StreamState != 1)
        return STATUS_UNSUCCESSFUL;
    if (m_pLimiter)
        m_pLimiterOps->SetFormat(m_pLimiter, &m_CurrentWaveFormat);
    m_NextStartFrame = StartFrame;
    m_UseStartFrames = UseStartFrames ? 1 : 0;
    // Signals left from an earlier stream are cleared before the state changes, or the thread
    // could act on an old error as if it belonged to this one.
    InterlockedExchange(&m_WorkSignal, 0);
    KeClearEvent(&m_WorkEvent);
    // Comes before the first transfer, because CompleteTransfer wakes the thread just in state 2;
    // an early completion would otherwise go unanswered.
    InterlockedExchange(&m_StreamState, 2);
    if (m_pTerminalSinks) {
        for (CKernelList::Node* pos = m_pTerminalSinks->GetHeadPosition(); pos; pos = pos->pNext) {
            if (!NT_SUCCESS(static_cast<PTERMINALEVENTSINK>(pos->pData)
                                ->OnStreamStart(&m_CurrentWaveFormat)))
                break;
        }
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Queues the full set ahead, so the bus has a next transfer while the thread refills a
    // finished one. STATUS_BUFFER_TOO_SMALL does not end the loop; other failures do.
    for (ULONG i = 0; i < m_TransfersInFlight; ++i) {
        status = Transfer();
        if (status == STATUS_BUFFER_TOO_SMALL)
            status = STATUS_SUCCESS;
        if (!NT_SUCCESS(status))
            break;
    }
    if (!NT_SUCCESS(status)) {
        // Some transfers may already be on the bus. The thread cannot add to them, since the mutex
        // is held here, so the count can run down to 0 before the state goes back to 1.
        cyclic_control_detail::WaitFor(&m_IdleEvent);
        InterlockedExchange(&m_StreamState, 1);
    }
    return status;
}

NTSTATUS CCyclicControl::StopStreaming() {
    CClientMutexHold hold(m_ClientMutex);
    if (m_StreamState != 2)
        return STATUS_UNSUCCESSFUL;
    // The state changes first so that returning transfers no longer ask for more. Waiting with the
    // mutex held is possible because CompleteTransfer does not take it.
    InterlockedExchange(&m_StreamState, 1);
    cyclic_control_detail::WaitFor(&m_IdleEvent);
    NTSTATUS status = STATUS_SUCCESS;
    // The terminals of an owner that has gone are not told.
    if (m_pTerminalSinks && m_pUsbOwner) {
        for (CKernelList::Node* pos = m_pTerminalSinks->GetHeadPosition(); pos; pos = pos->pNext) {
            // The first sink that fails ends the round and its status is returned, though the
            // stream has already stopped by then.
            status = static_cast<PTERMINALEVENTSINK>(pos->pData)->OnStreamStop();
            if (!NT_SUCCESS(status))
                break;
        }
    }
    if (m_pLimiter)
        m_pLimiterOps->Reset(m_pLimiter);
    return status;
}

// Takes an idle pipe back to state 0. Any other state is refused, so a running stream must go
// through StopStreaming first. The memory is freed even if the device rejects setting 0.
NTSTATUS CCyclicControl::Close() {
    CClientMutexHold hold(m_ClientMutex);
    if (m_StreamState != 1)
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = SelectInterface(0, nullptr);
    ReleaseRequests();
    InterlockedExchange(&m_StreamState, 0);
    DeleteRequestPool();
    if (m_pRingBuffer) {
        ExFreePool(m_pRingBuffer);
        m_pRingBuffer = nullptr;
    }
    m_RingSize = 0;
    m_ReadPosition = 0;
    m_WritePosition = 0;
    if (m_pInterfaceInformation) {
        ExFreePoolWithTag(m_pInterfaceInformation, kUrbTag);
        m_pInterfaceInformation = nullptr;
    }
    // A device that has gone cannot answer the selection, and that counts as closed.
    return NT_SUCCESS(status) || m_DeviceGone ? STATUS_SUCCESS : status;
}

// Selects the started owner's setting again and refills the bus while the state stays 2, so
// clients need not start anew. Recover calls it after all transfers have come back.
NTSTATUS CCyclicControl::Restart() {
    StreamClientRecord* owner = m_pStartedOwner;
    if (!owner)
        return STATUS_INVALID_PARAMETER;
    UCHAR alternate = 0;
    NTSTATUS status = FindAltSetting(&owner->Format, &alternate);
    if (!NT_SUCCESS(status))
        return status;
    status = SelectInterface(alternate, owner);
    if (!NT_SUCCESS(status))
        return status;
    // Audio left in the ring belongs to the broken stream, so both positions start over.
    m_ReadPosition = 0;
    m_WritePosition = 0;
    // Sound only because Recover has waited for idle: with a transfer still out, its completion
    // would take the count below 0.
    InterlockedExchange(&m_PendingTransfers, 0);
    KeClearEvent(&m_WorkEvent);
    // Leaves two frames to prepare the first transfer: at frame 1000 it is set for 1002, so its
    // start has not already passed.
    m_NextStartFrame = GetCurrentFrame() + 2;
    InterlockedExchange(&m_WorkSignal, 0);
    for (ULONG i = 0; i < m_TransfersInFlight; ++i) {
        status = Transfer();
        if (status == STATUS_BUFFER_TOO_SMALL)
            status = STATUS_SUCCESS;
        if (!NT_SUCCESS(status))
            break;
    }
    return status;
}

// Runs on the stream thread with the client mutex held. STATUS_DEVICE_NOT_CONNECTED tells the
// thread to end; any other failure leaves it waiting.
NTSTATUS CCyclicControl::Recover() {
    PDEVICE_OBJECT device = nullptr;
    IUsbAudioAdapter* adapter = nullptr;
    if (m_pUsbOwner && NT_SUCCESS(m_pUsbOwner->QueryInterface(
                           IID_IUsbAudioAdapter, reinterpret_cast<void**>(&adapter)))) {
        device = adapter->GetDeviceObject();
        // The adapter interface is released right away, so this reference keeps the device object
        // alive for the rest of the attempt.
        if (device)
            ObReferenceObject(device);
        adapter->Release();
    }
    IUsbRequest* usb = QueryUsbRequest();
    // An owner that has gone leaves nothing to recover: the thread ends as for a device gone.
    NTSTATUS status = m_DeviceGone && !usb ? STATUS_DEVICE_NOT_CONNECTED : STATUS_UNSUCCESSFUL;
    if (usb) {
        // The signal is cleared after the last transfer is back, so that a late failure from the
        // same fault does not trigger a second recovery.
        cyclic_control_detail::WaitFor(&m_IdleEvent);
        InterlockedExchange(&m_WorkSignal, 0);
        // A completion that saw the device go needs no port check: the device's stack may be
        // on its way down already.
        if (!m_DeviceGone)
            m_DeviceGone = usb->CheckPort() ? 1 : 0;
        if (m_DeviceGone) {
            status = STATUS_DEVICE_NOT_CONNECTED;
        } else {
            LARGE_INTEGER delay;
            delay.QuadPart = cyclic_control_detail::kRecoveryDelay;
            // The client mutex stays held during this pause, so a client call made now waits for
            // at least 100 ms.
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            status = SelectZeroBandwidth();
            if (!NT_SUCCESS(status)) {
                usb->CyclePort();
            } else {
                // Clients learn of the switch before new transfers are submitted, so they can drop
                // their old positions first.
                if (m_pStartedOwner)
                    NotifyFormat(m_pStartedOwner, true);
                status = Restart();
                if (!NT_SUCCESS(status))
                    usb->CyclePort();
            }
        }
        usb->Release();
    }
    if (device)
        ObDereferenceObject(device);
    return status;
}

NTSTATUS CCyclicControl::ForwardContent(ULONG ContentId, PVOID) {
    IUsbRequest* usb = QueryUsbRequest();
    DRMFORWARD forward;
    RtlZeroMemory(&forward, sizeof(forward));
    forward.Flags = DRMFORWARD_FLAGS_NONE;
    forward.DeviceObject = usb ? usb->GetLowerDeviceObject() : nullptr;
    const USBD_PIPE_HANDLE handle = DataPipeHandle();
    // The USB pipe handle is passed in both fields. It is null while no interface is selected.
    forward.FileObject = reinterpret_cast<PFILE_OBJECT>(handle);
    forward.Context = handle;
    if (usb)
        usb->Release();
    return PcForwardContentToDeviceObject(ContentId, nullptr, &forward);
}

void CCyclicControl::DetachOwner() {
    CClientMutexHold hold(m_ClientMutex);
    // Nothing is submitted from now on; the transfers on their way come back from the
    // departing device and the client's stop still waits for them. Not waited for here: the
    // owner's last reference may go inside a completion.
    m_DeviceGone = 1;
    // A completion's transfer looks the owner up under the transfer lock.
    KIRQL old;
    KeAcquireSpinLock(&m_TransferLock, &old);
    m_pUsbOwner = nullptr;
    KeReleaseSpinLock(&m_TransferLock, old);
}

void CCyclicControl::NotifyPosition(ULONG Bytes) {
    StreamNotification n{};
    n.Client = m_pStartedOwner;
    n.Code = kStreamNotifyPosition;
    n.Position.Bytes = Bytes;
    NotifyClients(&n);
}

// ExNotifyCallback calls the registered routines before it returns, so the notification can live
// on the sender's stack. A receiver must copy what it wants to keep. Every client of the pipe gets
// it, and the Client field names the record it concerns.
void CCyclicControl::NotifyClients(StreamNotification* Notification) {
    if (m_pPipeCallbackObject)
        ExNotifyCallback(m_pPipeCallbackObject, Notification, nullptr);
}

void CCyclicControl::NotifyFormat(StreamClientRecord* Owner, bool Switched) {
    StreamNotification n{};
    n.Client = Owner;
    n.Code = kStreamNotifyFormat;
    // The switch flag shares the field with the duration, so receivers must mask it off before
    // using the number of milliseconds.
    n.Format.MsPerTransfer = Owner->MsPerTransfer | (Switched ? kStreamFormatSwitched : 0);
    n.Format.TransfersInFlight = Owner->TransfersInFlight;
    NotifyClients(&n);
}

// Unregisters first, so that no later notification reaches a client whose record is gone. The
// record must already be out of the client lists.
void CCyclicControl::FreeClient(StreamClientRecord* Record) {
    if (Record->RegistrationHandle)
        ExUnregisterCallback(Record->RegistrationHandle);
    ExFreePoolWithTag(Record, kClientTag);
}

NTSTATUS CCyclicControl::RegisterClient(ULONG Kind, WAVEFORMATEXTENSIBLE* Format,
                                        ULONG MsPerTransfer, ULONG TransfersInFlight,
                                        PCALLBACK_FUNCTION Callback, PVOID Context,
                                        StreamClientRecord** Record) {
    if (!Record || !Format)
        return STATUS_INVALID_PARAMETER;
    *Record = nullptr;
    CClientMutexHold hold(m_ClientMutex);
    NTSTATUS status = MatchFormat(Format);
    if (!NT_SUCCESS(status) || !m_pPipeCallbackObject)
        return status;
    auto* record = static_cast<StreamClientRecord*>(
        AllocateZeroedPool(sizeof(StreamClientRecord), NonPagedPool, kClientTag));
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    record->Kind = Kind;
    record->MsPerTransfer = MsPerTransfer;
    record->TransfersInFlight = TransfersInFlight;
    memcpy(&record->Format, Format, sizeof(*Format));
    record->Direction = m_ulDirection;
    // The registration handle also identifies the client in later calls, so a client without a
    // callback cannot be accepted.
    record->RegistrationHandle =
        Callback ? ExRegisterCallback(m_pPipeCallbackObject, Callback, Context) : nullptr;
    if (!record->RegistrationHandle) {
        ExFreePoolWithTag(record, kClientTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = AddRegisteredClient(record);
    if (!NT_SUCCESS(status)) {
        // The callback is registered by now, so FreeClient is needed here where the step above
        // could free the bare record.
        FreeClient(record);
        return status;
    }
    AddRef();  // released when the client leaves
    *Record = record;
    return STATUS_SUCCESS;
}

// Looks in the registered list only. An opened client has been moved out of it, so it must be
// closed before it can be unregistered.
NTSTATUS CCyclicControl::UnregisterClient(PVOID Handle) {
    {
        CClientMutexHold hold(m_ClientMutex);
        // A client closed while still started stays in the started list: it cannot go until
        // it has stopped, or the list would name freed memory.
        StreamClientRecord* found = FindRegisteredClient(Handle);
        if (!found || found->Started)
            return STATUS_UNSUCCESSFUL;
        StreamClientRecord* record = TakeRegisteredClient(Handle);
        FreeClient(record);
    }
    // The client's reference goes once the mutex is free: it may be the pipe's last.
    Release();
    return STATUS_SUCCESS;
}

// Moves a client from the registered to the opened list and reconfigures the pipe if that changes
// the head. The caller gets the transfer length of the owner, which may differ from its own, and a
// current frame of 0 when nothing was reconfigured.
NTSTATUS CCyclicControl::OpenClient(PVOID Handle, PULONG MsPerTransfer, PULONG CurrentFrame) {
    if (!MsPerTransfer || !CurrentFrame)
        return STATUS_INVALID_PARAMETER;
    CClientMutexHold hold(m_ClientMutex);
    StreamClientRecord* record = FindRegisteredClient(Handle);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = InsertOpenedClient(record);
    if (!NT_SUCCESS(status))
        return status;
    ULONG frame = 0;
    StreamClientRecord* head = GetFirstOpenedClient();
    // The head can stay the same when another client joins; the pipe then keeps its configuration
    // and any running stream goes on.
    if (head != m_pOpenedOwner) {
        if (m_pOpenedOwner) {
            if (m_StreamState == 2)
                StopStreaming();
            Close();
        }
        status = Configure(head, &frame);
        if (!NT_SUCCESS(status)) {
            TakeOpenedClient(head->RegistrationHandle);
            return status;
        }
        m_pOpenedOwner = head;
        m_CurrentWaveFormat = head->Format;
    }
    *MsPerTransfer = m_pOpenedOwner->MsPerTransfer;
    *CurrentFrame = frame;
    // Left until last, so that a failure above leaves the client registered and able to try again.
    TakeRegisteredClient(Handle);
    return STATUS_SUCCESS;
}

// Adds an opened client to the started list. If the head does not change, the client joins the
// running stream; otherwise it becomes the owner and the stream starts in its format.
NTSTATUS CCyclicControl::StartClient(PVOID Handle, ULONG StartFrame, PULONG MsPerTransfer,
                                     PSTREAMLISTENER Listener) {
    if (!MsPerTransfer)
        return STATUS_INVALID_PARAMETER;
    CClientMutexHold hold(m_ClientMutex);
    StreamClientRecord* record = FindOpenedClient(Handle);
    if (m_StreamState == 0 || !record || record->Started)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = InsertStartedClient(record);
    if (!NT_SUCCESS(status))
        return status;
    StreamClientRecord* head = GetFirstStartedClient();
    if (head == m_pStartedOwner) {
        NotifyFormat(m_pStartedOwner, false);
        record->Started = 1;
    } else {
        // Owner and format are saved because both are replaced before the start is known to
        // succeed.
        StreamClientRecord* previous = m_pStartedOwner;
        const WAVEFORMATEXTENSIBLE previousFormat = m_CurrentWaveFormat;
        m_pStartedOwner = head;
        m_CurrentWaveFormat = head->Format;
        NotifyFormat(head, true);
        record->Started = 1;
        status = StartStreaming(StartFrame, TRUE);
        // StartStreaming refuses a pipe that is already streaming, and Close does nothing in that
        // state, so the previous owner's stream keeps running while the new client is taken out
        // again.
        if (!NT_SUCCESS(status)) {
            Close();
            TakeStartedClient(head->RegistrationHandle);
            record->Started = 0;
            m_pStartedOwner = previous;
            m_CurrentWaveFormat = previous ? previous->Format : previousFormat;
            if (previous)
                NotifyFormat(previous, false);
            return status;
        }
    }
    if (Listener && (record->Kind == kStreamClientListenerCapture ||
                     record->Kind == kStreamClientListenerRender)) {
        const bool capture = m_ulDirection == 1;
        // A capture listener on a capture pipe, or a render listener on a render pipe, hears the
        // pipe's own direction; the mixed pairs go to the cross-direction list. StopClient must
        // make the same choice, or it would search the wrong list.
        const bool same = (capture && record->Kind == kStreamClientListenerCapture) ||
                          (!capture && record->Kind == kStreamClientListenerRender);
        status = same ? AddSameDirectionListener(Listener) : AddCrossDirectionListener(Listener);
        if (!NT_SUCCESS(status))
            return status;
    }
    *MsPerTransfer = m_pStartedOwner->MsPerTransfer;
    return STATUS_SUCCESS;
}

// Takes a client out of the stream with one of three results: the last one stops it, one that is
// not the owner leaves it alone, and a departing owner hands the pipe to the next client.
NTSTATUS CCyclicControl::StopClient(PVOID Handle, PSTREAMLISTENER Listener) {
    CClientMutexHold hold(m_ClientMutex);
    StreamClientRecord* record = FindStartedClient(Handle);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    // The listener first: a refused stop leaves the client started and its owner in place.
    if (Listener) {
        if (record->Kind != kStreamClientListenerCapture &&
            record->Kind != kStreamClientListenerRender)
            return STATUS_INVALID_PARAMETER;
        const bool capture = m_ulDirection == 1;
        const bool same = (capture && record->Kind == kStreamClientListenerCapture) ||
                          (!capture && record->Kind == kStreamClientListenerRender);
        const NTSTATUS removed =
            same ? RemoveSameDirectionListener(Listener) : RemoveCrossDirectionListener(Listener);
        if (!NT_SUCCESS(removed))
            return removed;
    }
    TakeStartedClient(Handle);
    StreamClientRecord* head = GetFirstStartedClient();
    if (!head) {
        // The pipe stays configured in state 1, so a client that is still open can start again
        // without a new selection.
        StopStreaming();
        record->Started = 0;
        m_pStartedOwner = nullptr;
        return STATUS_SUCCESS;
    }
    if (head == m_pStartedOwner) {
        record->Started = 0;
        return STATUS_SUCCESS;
    }
    // The order matters: Close accepts an idle pipe only, and Configure builds the pool and pipe
    // anew for the next owner's format.
    StopStreaming();
    record->Started = 0;
    Close();
    m_pStartedOwner = head;
    ULONG frame = 0;
    NTSTATUS status = Configure(head, &frame);
    if (!NT_SUCCESS(status)) {
        Close();
        return status;
    }
    m_CurrentWaveFormat = head->Format;
    NotifyFormat(head, true);
    // Starts five frames after the one Configure reported, so frame 1000 gives 1005, which leaves
    // time for the notification and the first transfers.
    status = StartStreaming(frame + 5, TRUE);
    if (!NT_SUCCESS(status)) {
        // The remaining client gets no transfers: its caller must know.
        Close();
        return status;
    }
    return STATUS_SUCCESS;
}

// Returns a client from the opened to the registered list, from where it can be opened again or
// unregistered. If it was the head, the pipe passes to the next opened client.
NTSTATUS CCyclicControl::CloseClient(PVOID Handle) {
    NTSTATUS result = STATUS_SUCCESS;
    {
        CClientMutexHold hold(m_ClientMutex);
        StreamClientRecord* record = TakeOpenedClient(Handle);
        if (!record)
            return STATUS_INVALID_PARAMETER;
        StreamClientRecord* head = GetFirstOpenedClient();
        if (!head) {
            Close();
            m_pOpenedOwner = nullptr;
        } else if (head != m_pOpenedOwner) {
            // Just an idle pipe is reconfigured here. While a stream runs, its configuration is
            // left alone and only the opened owner changes.
            if (m_StreamState == 1) {
                Close();
                ULONG frame = 0;
                const NTSTATUS status = Configure(head, &frame);
                if (!NT_SUCCESS(status)) {
                    Close();
                    result = status;
                }
                m_CurrentWaveFormat = head->Format;
            }
            m_pOpenedOwner = head;
        }
        const NTSTATUS status = AddRegisteredClient(record);
        if (NT_SUCCESS(status))
            return result;
        // The record could not be registered again and is about to be freed, so every pointer that
        // may still name it is cleared first.
        if (m_pStartedOwner == record)
            m_pStartedOwner = nullptr;
        TakeStartedClient(Handle);
        FreeClient(record);
        result = status;
    }
    // The record is gone, and with it the client's reference (after the mutex is free).
    Release();
    return result;
}
