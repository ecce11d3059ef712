/*
 * Runs the capture side of an isochronous pipe. Configure claims the stream, sizes its packets and
 * ring and allocates both; Transfer submits one request; CompleteTransfer feeds the received
 * packets through the ring and submits again. Configure moves m_StreamState from 0 to 1, while
 * Transfer refuses to work outside state 2, so the pipe must be configured and then started before
 * data flows. Configuration runs under the client mutex, submission under m_TransferLock and
 * delivery under m_RingLock.
 */
#include "driver/core/stream/CyclicStreamPipe.h"

#include "driver/core/config/SupportRuleText.h"

namespace cyclic_stream_pipe_detail {

// Caps the packets of one transfer, for example 8 per frame for 128 ms. It also keeps the URB size
// within the USHORT of Hdr.Length, as 1024 descriptors of 12 bytes take 12288.
constexpr ULONG kMaxCapturePackets = 1024;

// Ties the lock to a scope, so each early return in Configure unlocks the mutex.
class CCaptureMutexHold {
public:
    explicit CCaptureMutexHold(CKMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CCaptureMutexHold() { m_Mutex.Unlock(); }
    CCaptureMutexHold(const CCaptureMutexHold&) = delete;
    CCaptureMutexHold& operator=(const CCaptureMutexHold&) = delete;

private:
    CKMutex& m_Mutex;
};

}  // namespace cyclic_stream_pipe_detail

NTSTATUS CCyclicStreamPipe::Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
    using namespace cyclic_stream_pipe_detail;
    if (!Client || !CurrentFrame)
        return STATUS_INVALID_PARAMETER;
    CCaptureMutexHold hold(m_ClientMutex);
    WAVEFORMATEXTENSIBLE format = Client->Format;
    NTSTATUS status = MatchFormat(&format);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR alternate = 0;
    status = FindAltSetting(&format, &alternate);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG ms = Client->MsPerTransfer;
    ULONG inFlight = Client->TransfersInFlight;
    const ULONG align = format.Format.nBlockAlign;
    const ULONG rate = format.Format.nSamplesPerSec;
    if (ms == 0 || align == 0 || rate == 0)
        return STATUS_INVALID_PARAMETER;
    // Raises the number of transfers, not their length, and rounds up: 3 ms with 2 in flight is 6
    // ms, so (10 + 2) / 3 = 4 transfers cover 12 ms.
    if (ULONGLONG(ms) * inFlight < kMinimumMsInFlight)
        inFlight = (kMinimumMsInFlight + ms - 1) / ms;
    const ULONG packetsPerFrame = GetPacketsPerFrame(alternate);
    if (packetsPerFrame == 0 || ULONGLONG(packetsPerFrame) * ms > kMaxCapturePackets)
        return STATUS_INVALID_PARAMETER;
    ULONG ringSize = format.Format.nAvgBytesPerSec / 25;
    // A ring of whole frames keeps a frame from straddling its end, which DeliverRing relies on.
    // 48 kHz 16-bit stereo gives 192000 / 25 = 7680 bytes.
    ringSize = (ringSize + align - 1) / align * align;
    // Estimate used when no USB request interface is available: 48 kHz at 1 packet per frame gives
    // 48 + 6 = 54 frames.
    ULONG perPacket = rate / (packetsPerFrame * 1000) + 6;
    if (IUsbRequest* usb = QueryUsbRequest()) {
        PUSB_CONFIGURATION_DESCRIPTOR config = usb->GetConfigurationDescriptor();
        PUSB_ENDPOINT_DESCRIPTOR endpoint =
            FindDataEndpoint(config, FindInterfaceDescriptor(config, alternate));
        // Bits 0 to 10 hold the packet size, bits 11 and 12 the extra transactions: 0x0B00 means
        // 768 * 2 = 1536 bytes. Without an endpoint the result is 0 and the format is refused
        // below.
        const ULONG maxPacket = endpoint ? (endpoint->wMaxPacketSize & 0x7FF) *
                                               (1 + ((endpoint->wMaxPacketSize >> 11) & 3))
                                         : 0;
        perPacket = maxPacket / align;
        usb->Release();
    }
    // A packet that holds no frame can carry nothing; the ring must hold at least one frame.
    if (perPacket == 0 || ringSize < align)
        return STATUS_INVALID_PARAMETER;
    // The bytes one transfer needs. The bound lets Transfer compute the same product, m_Packets *
    // m_SlotBytes, in 32 bits.
    const ULONGLONG bufferBytes = ULONGLONG(align) * ms * packetsPerFrame * perPacket;
    if (bufferBytes > 0x7FFFFFFF)
        return STATUS_INVALID_PARAMETER;
    // Claims the pipe atomically, after the checks that need no cleanup. A pipe that is not in
    // state 0 is refused with its settings untouched.
    if (InterlockedCompareExchange(&m_StreamState, 1, 0) != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_MsPerTransfer = ms;
    m_TransfersInFlight = inFlight;
    Client->TransfersInFlight = inFlight;  // code 2 carries the value in use
    m_PacketsPerFrame = packetsPerFrame;
    m_SamplesPerPacket = perPacket;
    m_Packets = packetsPerFrame * ms;
    m_BlockAlign = align;
    m_SlotBytes = perPacket * align;
    // Silence for an empty packet: the nominal frames of a packet and one more, within its slot.
    m_SilenceFrames = rate / (packetsPerFrame * 1000) + 1;
    if (m_SilenceFrames > perPacket)
        m_SilenceFrames = perPacket;
    m_RingSize = ringSize;
    m_ReadPosition = 0;
    m_WritePosition = 0;
    status = CreateRequestPool(
        ULONG(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * m_Packets),
        ULONG(bufferBytes));
    if (NT_SUCCESS(status)) {
        m_pRingBuffer =
            static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ringSize, m_RingTag));
        if (!m_pRingBuffer)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status))
        status = SelectInterface(alternate, Client);
    if (!NT_SUCCESS(status)) {
        // Undoes the steps taken since the claim. State 0 is stored last, so no new claim succeeds
        // while the ring is still being freed.
        ReleaseRequests();
        DeleteRequestPool();
        if (m_pRingBuffer) {
            ExFreePoolWithTag(m_pRingBuffer, m_RingTag);
            m_pRingBuffer = nullptr;
        }
        m_RingSize = 0;
        InterlockedExchange(&m_StreamState, 0);
        return status;
    }
    m_ReadPosition = 0;
    m_WritePosition = 0;
    InterlockedExchange(&m_PendingTransfers, 0);
    *CurrentFrame = GetCurrentFrame();
    return STATUS_SUCCESS;
}

// SelectAlternate gives two results: its own status and, through rate, that of the sampling
// frequency. A failed selection is returned first; otherwise the rate result decides.
NTSTATUS CCyclicStreamPipe::SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) {
    NTSTATUS rate = STATUS_SUCCESS;
    const NTSTATUS status = SelectAlternate(AlternateSetting, Client, true, &rate);
    // A device that rejects the sampling frequency cannot be configured for the format.
    if (NT_SUCCESS(status) && !NT_SUCCESS(rate))
        Uac::ReportRefusal(
            Uac::InterfaceVerdict(Uac::ESupportRule::CaptureRateControl, GetInterfaceNumber()));
    return NT_SUCCESS(status) ? rate : status;
}

// Takes a free request, rebuilds its URB from zero and submits it. The lock spans the whole
// sequence, so concurrent callers advance m_NextStartFrame one at a time.
NTSTATUS CCyclicStreamPipe::Transfer() {
    KIRQL old;
    KeAcquireSpinLock(&m_TransferLock, &old);
    IUsbRequest* usb = QueryUsbRequest();
    NTSTATUS status;
    TransferRequest* request = nullptr;
    if (!usb) {
        status = STATUS_UNSUCCESSFUL;
    } else if (m_DeviceGone) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (m_StreamState != 2) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (!(request = TakeFreeRequest())) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        PURB urb = request->Urb;
        const ULONG urbBytes =
            ULONG(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * m_Packets);
        RtlZeroMemory(urb, urbBytes);
        _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = USHORT(urbBytes);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = DataPipeHandle();
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK |
                            (m_UseStartFrames ? 0 : USBD_START_ISO_TRANSFER_ASAP);
        iso.TransferBuffer = request->Buffer;
        iso.TransferBufferLength = m_Packets * m_SlotBytes;
        iso.NumberOfPackets = m_Packets;
        // Slots are evenly spaced whatever length arrives, and DeliverCapturedData reads by the
        // same spacing: with 200-byte slots packet 3 starts at 600.
        for (ULONG i = 0; i < m_Packets; ++i)
            iso.IsoPacket[i].Offset = i * m_SlotBytes;
        request->Length = iso.TransferBufferLength;
        // With explicit start frames each transfer begins where the last one ends, a USB frame
        // being 1 ms. Otherwise the ASAP flag leaves the choice to the bus driver.
        if (m_UseStartFrames) {
            iso.StartFrame = m_NextStartFrame;
            m_NextStartFrame += m_MsPerTransfer;
        }
        status = SubmitTransfer(usb, request);
    }
    KeReleaseSpinLock(&m_TransferLock, old);
    if (usb)
        usb->Release();
    return status;
}

// Data is delivered before the request is returned, because its buffer can be reused from then on.
// In state 2 a cancelled transfer ends quietly, while an IRP or URB failure signals an error.
NTSTATUS CCyclicStreamPipe::CompleteTransfer(PDEVICE_OBJECT, PIRP Irp, TransferRequest* Request) {
    const NTSTATUS status = Irp->IoStatus.Status;
    if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
        m_DeviceGone = 1;
    if (NT_SUCCESS(status))
        DeliverCapturedData(Request);
    if (m_StreamState == 2) {
        if (status == STATUS_CANCELLED) {
            ReturnRequest(Request);
        } else if (!NT_SUCCESS(status) || USBD_ERROR(Request->Urb->UrbHeader.Status)) {
            ReturnRequest(Request);
            SignalError();
        } else {
            // Returned first, so that Transfer can find a free request even when the others are in
            // flight.
            ReturnRequest(Request);
            if (m_WorkSignal == 0)
                Transfer();
        }
    } else {
        ReturnRequest(Request);
    }
    TransferDone();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Expects m_RingLock held and a ring size above zero. With size 7680, read 7600 and write 100, 180
// bytes are available and go out as two pieces, 80 at the end and 100 at the start. A trailing
// partial frame stays for the next call.
void CCyclicStreamPipe::DeliverRing() {
    const ULONG size = m_RingSize;
    ULONG available = (m_WritePosition + size - m_ReadPosition) % size;
    available -= available % m_BlockAlign;
    if (available < m_BlockAlign)
        return;
    ULONG first = size - m_ReadPosition;
    if (first > available)
        first = available;
    PUCHAR pieces[2] = {m_pRingBuffer + m_ReadPosition, m_pRingBuffer};
    const ULONG lengths[2] = {first, available - first};
    for (ULONG i = 0; i < 2; ++i) {
        if (lengths[i] == 0)
            continue;
        ProcessBuffer(pieces[i], lengths[i]);
        StreamNotification n{};
        n.Client = m_pStartedOwner;
        n.Code = kStreamNotifyCaptured;
        n.Data.Buffer = pieces[i];
        n.Data.Length = lengths[i];
        NotifyClients(&n);
    }
    NotifyPosition(available);
    m_ReadPosition = (m_ReadPosition + available) % size;
}

void CCyclicStreamPipe::DeliverCapturedData(TransferRequest* Request) {
    if (!Request || !m_pRingBuffer || m_RingSize == 0 || m_BlockAlign == 0)
        return;
    KIRQL old;
    KeAcquireSpinLock(&m_RingLock, &old);
    _URB_ISOCH_TRANSFER& iso = Request->Urb->UrbIsochronousTransfer;
    PUCHAR buffer = static_cast<PUCHAR>(Request->Buffer);
    // The bus reports counts and lengths; only what fits the pipe's own packet slots is read.
    const ULONG packets = iso.NumberOfPackets < m_Packets ? iso.NumberOfPackets : m_Packets;
    const ULONG size = m_RingSize;
    for (ULONG i = 0; i < packets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
        const ULONG offset = i * m_SlotBytes;
        ULONG length = packet.Length;
        // A good but empty packet still stands for elapsed time, so silence fills it: 49 frames at
        // 48 kHz with 1 packet per frame. An empty packet with an error status adds nothing.
        if (length == 0 && USBD_SUCCESS(packet.Status)) {
            length = m_SilenceFrames * m_BlockAlign;
            RtlZeroMemory(buffer + offset, length);
            packet.Length = length;
        }
        if (length > m_SlotBytes)
            length = m_SlotBytes;
        // Room in the ring: what is there is delivered first; a packet larger than the whole
        // ring keeps only what fits.
        ULONG used = (m_WritePosition + size - m_ReadPosition) % size;
        // One byte stays free, because equal positions mean an empty ring. With 7500 of 7680 bytes
        // used only 179 fit, so a 192-byte packet forces a delivery first.
        if (length > size - 1 - used) {
            DeliverRing();
            used = (m_WritePosition + size - m_ReadPosition) % size;
            if (length > size - 1 - used)
                length = size - 1 - used;
        }
        const PUCHAR source = buffer + offset;
        ULONG first = size - m_WritePosition;
        if (first > length)
            first = length;
        memcpy(m_pRingBuffer + m_WritePosition, source, first);
        if (length > first)
            memcpy(m_pRingBuffer, source + first, length - first);
        m_WritePosition = (m_WritePosition + length) % size;
    }
    DeliverRing();
    KeReleaseSpinLock(&m_RingLock, old);
}
