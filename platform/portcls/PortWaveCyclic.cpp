// The WaveCyclic port and its pins. A pin moves data between the queued stream requests and the
// miniport's cyclic buffer whenever the stream's service group is notified: a render pin fills
// the buffer up to, never past, the miniport's read position and silences what it cannot fill;
// a capture pin copies what the miniport wrote into the queued read requests. Requests complete
// as the position passes them.
#include <thread>

#include "PortClsInternal.h"

namespace pcls {
namespace {

constexpr ULONG kMaxStreamBytes = 16u << 20;  // per request

// A queued stream request: its captured headers and data follow the record in one block.
struct StreamRequest {
    StreamRequest* Next;
    PIRP Irp;
    PKSSTREAM_HEADER UserHeaders;  // the caller's, written back for reads
    KSSTREAM_HEADER* Headers;      // captured
    ULONG HeaderCount;
    UCHAR* Data;
    ULONG Length;   // render: bytes to play; capture: room to fill
    ULONG Done;     // bytes copied into the buffer (render) or into Data (capture)
    ULONGLONG End;  // render: the stream position at which the request has been played
};

class CPinWaveCyclic;

class CPortWaveCyclic final : public CPortOf<IPortWaveCyclic, IMiniportWaveCyclic> {
public:
    explicit CPortWaveCyclic(PUNKNOWN outer) : CPortOf(outer, IID_IMiniportWaveCyclic) {}

    DECLARE_STD_UNKNOWN()

    bool IsWaveCyclic() const override { return true; }
    NTSTATUS NewPin(ULONG pinId, const KSDATAFORMAT* format, CKsPin** pin) override;
    void Notify(PSERVICEGROUP ServiceGroup) override {
        if (ServiceGroup)
            ServiceGroup->RequestService();
    }
    NTSTATUS NewMasterDmaChannel(PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, PRESOURCELIST,
                                 ULONG MaximumLength, BOOLEAN, BOOLEAN, ULONG, ULONG) override {
        return pcls::NewMasterDmaChannel(DmaChannel, OuterUnknown, MaximumLength);
    }
};

NTSTATUS CPortWaveCyclic::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IPort) || IsEqualGUID(Interface, IID_IPortWaveCyclic)) {
        *Object = static_cast<IPortWaveCyclic*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return NonDelegatingQueryCommon(Interface, Object);
}

class CPinWaveCyclic final : public CKsPin {
public:
    CPinWaveCyclic(CPortWaveCyclic* port, ULONG pinId, bool capture) : m_bCapture(capture) {
        m_Port = port;
        m_PinId = pinId;
        m_Sink.m_pPin = this;
        KeInitializeSpinLock(&m_Lock);
    }

    NTSTATUS Init(const KSDATAFORMAT* format) {
        m_pFormat = static_cast<KSDATAFORMAT*>(
            ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kPinTag));
        if (!m_pFormat)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(m_pFormat, format, format->FormatSize);
        auto* miniport = static_cast<IMiniportWaveCyclic*>(m_Port->Miniport());
        NTSTATUS status = miniport->NewStream(&m_pStream, nullptr, NonPagedPool, m_PinId,
                                              m_bCapture, m_pFormat, &m_pDma, &m_pGroup);
        if (!NT_SUCCESS(status) || !m_pStream || !m_pDma || !m_pGroup)
            return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
        status = m_pGroup->AddMember(&m_Sink);
        if (!NT_SUCCESS(status))
            return status;
        m_bMember = true;
        ULONG framing = 0;
        m_pStream->SetNotificationFreq(10, &framing);
        return m_pStream->SetFormat(m_pFormat);
    }

    PUNKNOWN Stream() override { return m_pStream; }
    const KSDATAFORMAT* Format() override { return m_pFormat; }

    NTSTATUS GetState(KSSTATE* state) override {
        *state = m_State;
        return STATUS_SUCCESS;
    }

    NTSTATUS SetState(KSSTATE target) override {
        if (m_bRemoved && target != KSSTATE_STOP)
            return STATUS_DEVICE_REMOVED;
        while (m_State != target) {
            const KSSTATE next = KSSTATE(m_State < target ? m_State + 1 : m_State - 1);
            if (next == KSSTATE_RUN)
                Prepare();
            NTSTATUS status = m_pStream->SetState(next);
            if (!NT_SUCCESS(status))
                return status;
            KIRQL irql;
            KeAcquireSpinLock(&m_Lock, &irql);
            m_State = next;
            KeReleaseSpinLock(&m_Lock, irql);
            if (next == KSSTATE_STOP)
                Flush(STATUS_CANCELLED, true);
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS SetFormat(const KSDATAFORMAT* format, ULONG length) override {
        if (m_State == KSSTATE_RUN)
            return STATUS_INVALID_DEVICE_STATE;
        const PCFILTER_DESCRIPTOR* d = m_Port->Descriptor();
        const auto* pd = reinterpret_cast<const PCPIN_DESCRIPTOR*>(
            reinterpret_cast<const UCHAR*>(d->Pins) + SIZE_T(m_PinId) * d->PinSize);
        bool matched = false;
        for (ULONG i = 0; i < pd->KsPinDescriptor.DataRangesCount && !matched; ++i)
            matched = FormatMatchesRange(format, length, pd->KsPinDescriptor.DataRanges[i]);
        if (!matched)
            return STATUS_NO_MATCH;
        auto* copy = static_cast<KSDATAFORMAT*>(
            ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kPinTag));
        if (!copy)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(copy, format, format->FormatSize);
        NTSTATUS status = m_pStream->SetFormat(copy);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(copy, kPinTag);
            return status;
        }
        ExFreePoolWithTag(m_pFormat, kPinTag);
        m_pFormat = copy;
        return STATUS_SUCCESS;
    }

    NTSTATUS GetPosition(KSAUDIO_POSITION* position) override {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        if (m_bCapture) {
            position->PlayOffset = m_ullMoved;
            position->WriteOffset = m_ullMoved + m_ullDropped;
        } else {
            position->PlayOffset = m_ullMoved;
            position->WriteOffset = m_ullSubmitted;
        }
        KeReleaseSpinLock(&m_Lock, irql);
        return STATUS_SUCCESS;
    }

    NTSTATUS Submit(PIRP irp, bool write, PKSSTREAM_HEADER userHeaders, ULONG count) override;

    void Disable() override {
        m_bRemoved = true;
        Flush(STATUS_DEVICE_REMOVED, false);
        SetState(KSSTATE_STOP);
    }

    void Close() override {
        if (m_pStream)
            SetState(KSSTATE_STOP);
        Flush(STATUS_CANCELLED, false);
        // A request whose cancel routine runs now leaves the queue in a moment.
        for (;;) {
            KIRQL irql;
            KeAcquireSpinLock(&m_Lock, &irql);
            const bool empty = m_pHead == nullptr;
            KeReleaseSpinLock(&m_Lock, irql);
            if (empty)
                break;
            std::this_thread::yield();
        }
        if (m_bMember) {
            m_pGroup->RemoveMember(&m_Sink);
            m_bMember = false;
        }
    }

    // The pin goes on this thread (PASSIVE_LEVEL), once a service that still holds the sink
    // (from a group shared with other streams) has let it go.
    void Destroy() override {
        if (InterlockedDecrement(&m_Sink.m_lRefs) != 0) {
            while (InterlockedCompareExchange(&m_Sink.m_lRefs, 0, 0) != 0)
                std::this_thread::yield();
        }
        this->~CPinWaveCyclic();
        ExFreePoolWithTag(this, kPinTag);
    }

private:
    ~CPinWaveCyclic() override {
        if (m_pStream)
            m_pStream->Release();
        if (m_pDma)
            m_pDma->Release();
        if (m_pGroup)
            m_pGroup->Release();
        if (m_pFormat)
            ExFreePoolWithTag(m_pFormat, kPinTag);
    }

    // The pin's face in the service group; its count keeps the pin alive while a service runs
    // (Destroy waits for it to fall to 0).
    struct CSink final : IServiceSink {
        CPinWaveCyclic* m_pPin = nullptr;
        LONG m_lRefs = 1;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv)
                return STATUS_INVALID_PARAMETER;
            if (IsEqualGUID(riid, IID_IServiceSink) || IsEqualGUID(riid, IID_IUnknown)) {
                AddRef();
                *ppv = static_cast<IServiceSink*>(this);
                return STATUS_SUCCESS;
            }
            *ppv = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_lRefs)); }
        ULONG Release() override { return ULONG(InterlockedDecrement(&m_lRefs)); }
        void RequestService() override { m_pPin->Service(); }
    } m_Sink;

    void Service() {
        StreamRequest* done = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        if (m_State == KSSTATE_RUN && !m_bRemoved)
            done = m_bCapture ? MoveCapture() : MoveRender();
        KeReleaseSpinLock(&m_Lock, irql);
        Complete(done, STATUS_SUCCESS);
    }

    // The position the miniport reports, inside the buffer.
    ULONG Position(ULONG size) {
        ULONG position = 0;
        m_pStream->GetPosition(&position);
        return size ? position % size : 0;
    }

    // Before RUN: the buffer is filled from the position on with what is queued.
    void Prepare() {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        const ULONG size = m_pDma->BufferSize();
        m_ulLast = m_ulWrite = Position(size);
        if (!m_bCapture) {
            m_ulFilled = 0;
            Fill(size);
        }
        KeReleaseSpinLock(&m_Lock, irql);
    }

    // Copies queued data into the free part of the buffer and silences the rest of it.
    void Fill(ULONG size) {
        UCHAR* buffer = static_cast<UCHAR*>(m_pDma->SystemAddress());
        if (!buffer || size == 0)
            return;
        ULONG free = size - m_ulFilled;
        for (StreamRequest* r = m_pCopy; r && free; r = r->Next) {
            while (r->Done < r->Length && free) {
                ULONG n = r->Length - r->Done;
                n = n < free ? n : free;
                n = n < size - m_ulWrite ? n : size - m_ulWrite;
                m_pDma->CopyTo(buffer + m_ulWrite, r->Data + r->Done, n);
                r->Done += n;
                m_ulWrite = (m_ulWrite + n) % size;
                m_ulFilled += n;
                free -= n;
            }
            if (r->Done == r->Length)
                m_pCopy = r->Next;
        }
        ULONG at = m_ulWrite;
        while (free) {
            const ULONG n = free < size - at ? free : size - at;
            m_pStream->Silence(buffer + at, n);
            at = (at + n) % size;
            free -= n;
        }
    }

    StreamRequest* MoveRender() {
        const ULONG size = m_pDma->BufferSize();
        const ULONG position = Position(size);
        const ULONG consumed = size ? (position + size - m_ulLast) % size : 0;
        m_ulLast = position;
        if (consumed <= m_ulFilled) {
            m_ulFilled -= consumed;
            m_ullMoved += consumed;
        } else {
            // The miniport played silence: what follows starts at its position.
            m_ullMoved += m_ulFilled;
            m_ulFilled = 0;
            m_ulWrite = position;
        }
        Fill(size);
        // Requests played to their end complete.
        StreamRequest* done = nullptr;
        StreamRequest** tail = &done;
        while (m_pHead && m_pHead->Done == m_pHead->Length && m_pHead->End <= m_ullMoved &&
               Take(m_pHead)) {
            StreamRequest* r = Dequeue();
            *tail = r;
            tail = &r->Next;
        }
        return done;
    }

    StreamRequest* MoveCapture() {
        const ULONG size = m_pDma->BufferSize();
        const ULONG position = Position(size);
        ULONG available = size ? (position + size - m_ulLast) % size : 0;
        UCHAR* buffer = static_cast<UCHAR*>(m_pDma->SystemAddress());
        StreamRequest* done = nullptr;
        StreamRequest** tail = &done;
        while (available && buffer) {
            if (!m_pHead) {
                m_ullDropped += available;  // nobody reads: the data is lost
                m_ulLast = position;
                break;
            }
            StreamRequest* r = m_pHead;
            ULONG n = r->Length - r->Done;
            n = n < available ? n : available;
            n = n < size - m_ulLast ? n : size - m_ulLast;
            m_pDma->CopyFrom(r->Data + r->Done, buffer + m_ulLast, n);
            r->Done += n;
            m_ulLast = (m_ulLast + n) % size;
            available -= n;
            m_ullMoved += n;
            if (r->Done == r->Length) {
                if (!Take(r))
                    break;  // being cancelled: the cancel routine completes it
                Dequeue();
                *tail = r;
                tail = &r->Next;
            }
        }
        return done;
    }

    // A request may leave the queue only once its cancel routine is gone; a null answer means
    // the routine is running and takes the request itself.
    static bool Take(StreamRequest* r) { return IoSetCancelRoutine(r->Irp, nullptr) != nullptr; }

    static void CancelStream(PDEVICE_OBJECT, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        static_cast<CPinWaveCyclic*>(irp->Tail.Overlay.DriverContext[0])->Cancel(irp);
    }

    void Cancel(PIRP irp) {
        StreamRequest* found = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        StreamRequest* previous = nullptr;
        for (StreamRequest* r = m_pHead; r; previous = r, r = r->Next) {
            if (r->Irp != irp)
                continue;
            found = r;
            (previous ? previous->Next : m_pHead) = r->Next;
            if (m_pTail == r)
                m_pTail = previous;
            if (m_pCopy == r)
                m_pCopy = r->Next;
            // What was never copied will not be played: later requests end sooner.
            const ULONG unplayed = m_bCapture ? 0 : r->Length - r->Done;
            for (StreamRequest* later = r->Next; later; later = later->Next)
                later->End -= unplayed;
            m_ullSubmitted -= unplayed;
            r->Next = nullptr;
            break;
        }
        KeReleaseSpinLock(&m_Lock, irql);
        if (found)
            Complete(found, STATUS_CANCELLED);
    }

    void CancelQueued(StreamRequest* request) {
        Cancel(request->Irp);  // its cancel routine is cleared already
    }

    StreamRequest* Dequeue() {
        StreamRequest* r = m_pHead;
        m_pHead = r->Next;
        if (!m_pHead)
            m_pTail = nullptr;
        if (m_pCopy == r)
            m_pCopy = m_pHead;
        r->Next = nullptr;
        return r;
    }

    // Completes every queued request with the status; at STOP the positions start again.
    void Flush(NTSTATUS status, bool resetPositions) {
        StreamRequest* all = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        // Requests being cancelled stay for their cancel routine.
        StreamRequest** tail = &all;
        StreamRequest* keep = nullptr;
        StreamRequest** keepTail = &keep;
        for (StreamRequest* r = m_pHead; r;) {
            StreamRequest* next = r->Next;
            r->Next = nullptr;
            if (Take(r)) {
                *tail = r;
                tail = &r->Next;
            } else {
                *keepTail = r;
                keepTail = &r->Next;
            }
            r = next;
        }
        m_pHead = m_pCopy = keep;
        m_pTail = nullptr;
        for (StreamRequest* r = keep; r; r = r->Next)
            m_pTail = r;
        if (resetPositions) {
            m_ullMoved = m_ullSubmitted = m_ullDropped = 0;
            m_ulFilled = 0;
        }
        KeReleaseSpinLock(&m_Lock, irql);
        Complete(all, status);
    }

    void Complete(StreamRequest* list, NTSTATUS status) {
        while (list) {
            StreamRequest* r = list;
            list = r->Next;
            ULONG left = r->Done;
            for (ULONG i = 0; i < r->HeaderCount; ++i) {
                if (m_bCapture) {
                    // The read data and its length go back into the caller's buffers.
                    const ULONG room = r->Headers[i].FrameExtent;
                    const ULONG used = left < room ? left : room;
                    if (used)
                        RtlCopyMemory(r->UserHeaders[i].Data, r->Data + (r->Done - left), used);
                    r->UserHeaders[i].DataUsed = used;
                    left -= used;
                }
            }
            r->Irp->IoStatus.Status = status;
            r->Irp->IoStatus.Information =
                NT_SUCCESS(status) ? r->HeaderCount * sizeof(KSSTREAM_HEADER) : 0;
            IoCompleteRequest(r->Irp, IO_NO_INCREMENT);
            ExFreePoolWithTag(r, kStreamTag);
        }
    }

    bool m_bCapture;
    bool m_bRemoved = false;
    bool m_bMember = false;
    KSSTATE m_State = KSSTATE_STOP;
    KSDATAFORMAT* m_pFormat = nullptr;
    PMINIPORTWAVECYCLICSTREAM m_pStream = nullptr;
    PDMACHANNEL m_pDma = nullptr;
    PSERVICEGROUP m_pGroup = nullptr;
    KSPIN_LOCK m_Lock;
    StreamRequest* m_pHead = nullptr;
    StreamRequest* m_pTail = nullptr;
    StreamRequest* m_pCopy = nullptr;  // render: the first request not yet all in the buffer
    ULONG m_ulLast = 0;                // the miniport's position at the last service
    ULONG m_ulWrite = 0;               // render: where the next queued byte goes
    ULONG m_ulFilled = 0;              // render: queued bytes in the buffer not yet played
    ULONGLONG m_ullMoved = 0;          // bytes played (render) or delivered (capture)
    ULONGLONG m_ullSubmitted = 0;      // render: bytes of every request submitted
    ULONGLONG m_ullDropped = 0;        // capture: bytes lost for want of a request
};

NTSTATUS CPinWaveCyclic::Submit(PIRP irp, bool write, PKSSTREAM_HEADER userHeaders, ULONG count) {
    if (m_bRemoved)
        return STATUS_DEVICE_REMOVED;
    if (write == m_bCapture)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (count == 0 || count > 64)
        return STATUS_INVALID_BUFFER_SIZE;
    // The headers are read once, into the request record; lengths are checked there.
    KSSTREAM_HEADER headers[64];
    RtlCopyMemory(headers, userHeaders, count * sizeof(KSSTREAM_HEADER));
    ULONG total = 0;
    for (ULONG i = 0; i < count; ++i) {
        const KSSTREAM_HEADER& h = headers[i];
        const ULONG length = write ? h.DataUsed : h.FrameExtent;
        if (h.Size != sizeof(KSSTREAM_HEADER) || (write && h.DataUsed > h.FrameExtent) ||
            (length && !h.Data) || length > kMaxStreamBytes - total)
            return STATUS_INVALID_PARAMETER;
        total += length;
    }
    const SIZE_T bytes = sizeof(StreamRequest) + count * sizeof(KSSTREAM_HEADER) + total;
    auto* r = static_cast<StreamRequest*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kStreamTag));
    if (!r)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(r, sizeof(*r));
    r->Irp = irp;
    r->UserHeaders = userHeaders;
    r->HeaderCount = count;
    r->Headers = reinterpret_cast<KSSTREAM_HEADER*>(r + 1);
    RtlCopyMemory(r->Headers, headers, count * sizeof(KSSTREAM_HEADER));
    r->Data = reinterpret_cast<UCHAR*>(r->Headers + count);
    r->Length = total;
    if (write) {
        ULONG at = 0;
        for (ULONG i = 0; i < count; ++i) {
            if (headers[i].DataUsed)
                RtlCopyMemory(r->Data + at, headers[i].Data, headers[i].DataUsed);
            at += headers[i].DataUsed;
        }
    } else {
        RtlZeroMemory(r->Data, total);
    }
    if (total == 0) {
        ExFreePoolWithTag(r, kStreamTag);
        irp->IoStatus.Information = count * sizeof(KSSTREAM_HEADER);
        return STATUS_SUCCESS;
    }
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[0] = this;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ullSubmitted += total;
    r->End = m_ullSubmitted;
    if (m_pTail)
        m_pTail->Next = r;
    else
        m_pHead = r;
    m_pTail = r;
    if (!m_pCopy)
        m_pCopy = r;
    IoSetCancelRoutine(irp, CancelStream);
    const bool cancelled = irp->Cancel && Take(r);
    KeReleaseSpinLock(&m_Lock, irql);
    if (cancelled)  // cancelled before the routine was set: nobody else will complete it
        CancelQueued(r);
    return STATUS_PENDING;
}

NTSTATUS CPortWaveCyclic::NewPin(ULONG pinId, const KSDATAFORMAT* format, CKsPin** out) {
    const PCFILTER_DESCRIPTOR* d = Descriptor();
    const auto* pd = reinterpret_cast<const PCPIN_DESCRIPTOR*>(
        reinterpret_cast<const UCHAR*>(d->Pins) + SIZE_T(pinId) * d->PinSize);
    const bool capture = pd->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CPinWaveCyclic), kPinTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* pin = new (memory) CPinWaveCyclic(this, pinId, capture);
    NTSTATUS status = pin->Init(format);
    if (!NT_SUCCESS(status)) {
        pin->Close();
        pin->Destroy();
        return status;
    }
    *out = pin;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS NewPortWaveCyclic(PPORT* port) {
    auto* p = new (NonPagedPool, kPortTag) CPortWaveCyclic(nullptr);
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    p->NonDelegatingAddRef();
    *port = static_cast<IPortWaveCyclic*>(p);
    return STATUS_SUCCESS;
}

}  // namespace pcls

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
    if (!OutPort)
        return STATUS_INVALID_PARAMETER;
    *OutPort = nullptr;
    if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic))
        return pcls::NewPortWaveCyclic(OutPort);
    if (IsEqualGUID(ClassId, CLSID_PortTopology))
        return pcls::NewPortTopology(OutPort);
    return STATUS_NOT_SUPPORTED;
}
