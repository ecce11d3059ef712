#include "driver/core/stream/CyclicControl.h"

#include <ntstrsafe.h>

#include "driver/core/KernelPool.h"

namespace {

struct AltSettingEntry {
    UCHAR AlternateSetting;
    WAVEFORMATEXTENSIBLE Format;
};

// Holds the client mutex for one client operation.
class CClientMutexHold {
public:
    explicit CClientMutexHold(CKMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CClientMutexHold() { m_Mutex.Unlock(); }
    CClientMutexHold(const CClientMutexHold&) = delete;
    CClientMutexHold& operator=(const CClientMutexHold&) = delete;

private:
    CKMutex& m_Mutex;
};

}  // namespace

CCyclicControl::CCyclicControl(ULONG interfaceNumber) : CStreamEngine(interfaceNumber) {}

CCyclicControl::~CCyclicControl() {
    if (m_pAltSettings) {
        PVOID data = nullptr;
        while (m_pAltSettings->RemoveHead(&data))
            ExFreePoolWithTag(data, kClientTag);
        m_pAltSettings->~CKernelList();
        ExFreePoolWithTag(m_pAltSettings, kClientTag);
        m_pAltSettings = nullptr;
    }
    if (m_pPipeCallbackObject) {
        ObDereferenceObject(m_pPipeCallbackObject);
        m_pPipeCallbackObject = nullptr;
    }
}

NTSTATUS CCyclicControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IStreamClient)) {
        *Object = static_cast<IStreamClient*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CStreamEngine::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CCyclicControl::Start(ULONG Direction, PUNKNOWN UsbOwner) {
    NTSTATUS status = Init(Direction);
    if (!NT_SUCCESS(status))
        return status;
    void* list = ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kClientTag);
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pAltSettings = new (list) CKernelList();
    WCHAR name[64];
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\CyclicControlAddr%p",
                       static_cast<void*>(this));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr,
                               nullptr);
    status = ExCreateCallback(&m_pPipeCallbackObject, &attributes, TRUE, TRUE);
    if (!NT_SUCCESS(status)) {
        m_pPipeCallbackObject = nullptr;
        return status;
    }
    m_pUsbOwner = UsbOwner;
    return STATUS_SUCCESS;
}

NTSTATUS CCyclicControl::AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting) {
    if (!Format)
        return STATUS_INVALID_PARAMETER;
    if (!m_pAltSettings)
        return STATUS_UNSUCCESSFUL;
    auto* entry = static_cast<AltSettingEntry*>(
        AllocateZeroedPool(sizeof(AltSettingEntry), NonPagedPool, kClientTag));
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

NTSTATUS CCyclicControl::FindAltSetting(const WAVEFORMATEXTENSIBLE* Format,
                                        PUCHAR AlternateSetting) {
    if (!Format || !AlternateSetting || !m_pAltSettings)
        return STATUS_INVALID_PARAMETER;
    for (CKernelList::Node* pos = m_pAltSettings->GetHeadPosition(); pos; pos = pos->pNext) {
        const auto* entry = static_cast<const AltSettingEntry*>(pos->pData);
        if (memcmp(&entry->Format, Format, sizeof(*Format)) == 0) {
            *AlternateSetting = entry->AlternateSetting;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

void CCyclicControl::NotifyClients(StreamNotification* Notification) {
    if (m_pPipeCallbackObject)
        ExNotifyCallback(m_pPipeCallbackObject, Notification, nullptr);
}

void CCyclicControl::NotifyFormat(StreamClientRecord* Owner, bool Switched) {
    StreamNotification n{};
    n.Client = Owner;
    n.Code = kStreamNotifyFormat;
    n.Format.MsPerTransfer = Owner->MsPerTransfer | (Switched ? kStreamFormatSwitched : 0);
    n.Format.TransfersInFlight = Owner->TransfersInFlight;
    NotifyClients(&n);
}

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
    record->RegistrationHandle =
        Callback ? ExRegisterCallback(m_pPipeCallbackObject, Callback, Context) : nullptr;
    if (!record->RegistrationHandle) {
        ExFreePoolWithTag(record, kClientTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = AddRegisteredClient(record);
    if (!NT_SUCCESS(status)) {
        FreeClient(record);
        return status;
    }
    *Record = record;
    return STATUS_SUCCESS;
}

NTSTATUS CCyclicControl::UnregisterClient(PVOID Handle) {
    CClientMutexHold hold(m_ClientMutex);
    // A client closed while still started stays in the started list: it cannot go until it
    // has stopped, or the list would name freed memory.
    StreamClientRecord* found = FindRegisteredClient(Handle);
    if (!found || found->Started)
        return STATUS_UNSUCCESSFUL;
    StreamClientRecord* record = TakeRegisteredClient(Handle);
    FreeClient(record);
    return STATUS_SUCCESS;
}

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
    TakeRegisteredClient(Handle);
    return STATUS_SUCCESS;
}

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
        StreamClientRecord* previous = m_pStartedOwner;
        const WAVEFORMATEXTENSIBLE previousFormat = m_CurrentWaveFormat;
        m_pStartedOwner = head;
        m_CurrentWaveFormat = head->Format;
        NotifyFormat(head, true);
        record->Started = 1;
        status = StartStreaming(StartFrame, TRUE);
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
        const bool same = (capture && record->Kind == kStreamClientListenerCapture) ||
                          (!capture && record->Kind == kStreamClientListenerRender);
        status = same ? AddSameDirectionListener(Listener) : AddCrossDirectionListener(Listener);
        if (!NT_SUCCESS(status))
            return status;
    }
    *MsPerTransfer = m_pStartedOwner->MsPerTransfer;
    return STATUS_SUCCESS;
}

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
        StopStreaming();
        record->Started = 0;
        m_pStartedOwner = nullptr;
        return STATUS_SUCCESS;
    }
    if (head == m_pStartedOwner) {
        record->Started = 0;
        return STATUS_SUCCESS;
    }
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
    status = StartStreaming(frame + 5, TRUE);
    if (!NT_SUCCESS(status)) {
        // The remaining client gets no transfers: its caller must know.
        Close();
        return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CCyclicControl::CloseClient(PVOID Handle) {
    CClientMutexHold hold(m_ClientMutex);
    StreamClientRecord* record = TakeOpenedClient(Handle);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS result = STATUS_SUCCESS;
    StreamClientRecord* head = GetFirstOpenedClient();
    if (!head) {
        Close();
        m_pOpenedOwner = nullptr;
    } else if (head != m_pOpenedOwner) {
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
    if (!NT_SUCCESS(status)) {
        if (m_pStartedOwner == record)
            m_pStartedOwner = nullptr;
        TakeStartedClient(Handle);
        FreeClient(record);
        return status;
    }
    return result;
}
