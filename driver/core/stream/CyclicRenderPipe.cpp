/*
 * Streams PCM to a USB device as a self-sustaining chain of isochronous OUT transfers. Configure
 * moves an idle pipe from state 0 to 1, sizes the URBs and buffers for one format and selects the
 * alternate setting; Transfer submits only in state 2. It cuts a transfer into packets, has the
 * started client fill the buffer, runs the processing hooks and submits. CompleteTransfer reports
 * the position, gives the request back and calls Transfer again, or hands an error to the pipe
 * thread. The headphone variant hooks in just before submission to limit the signal and shrink
 * each frame to two channels.
 */
#include "driver/core/stream/CyclicRenderPipe.h"

#include "driver/core/pcm/PlanarFloatConversion.h"
#include "driver/core/stream/PcmPlanes.h"

namespace cyclic_render_pipe_detail {

// Keeps the URB size within the 16-bit Hdr.Length that Transfer fills in. At 8 packets per frame
// it allows transfers of up to 128 ms.
constexpr ULONG kMaxPacketsPerTransfer = 1024;

// Releases the mutex on each of Configure's early returns.
class CRenderMutexHold {
public:
    explicit CRenderMutexHold(CKMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CRenderMutexHold() { m_Mutex.Unlock(); }
    CRenderMutexHold(const CRenderMutexHold&) = delete;
    CRenderMutexHold& operator=(const CRenderMutexHold&) = delete;

private:
    CKMutex& m_Mutex;
};

}  // namespace cyclic_render_pipe_detail

NTSTATUS CCyclicRenderPipe::Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
    using namespace cyclic_render_pipe_detail;
    if (!Client || !CurrentFrame)
        return STATUS_INVALID_PARAMETER;
    CRenderMutexHold hold(m_ClientMutex);
    WAVEFORMATEXTENSIBLE format = Client->Format;
    NTSTATUS status = MatchFormat(&format);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR alternate = 0;
    status = FindAltSetting(&format, &alternate);
    if (!NT_SUCCESS(status))
        return status;
    // Worked out first, kept only once the pipe is ours to configure.
    const ULONG ms = Client->MsPerTransfer;
    const ULONG inFlight = Client->TransfersInFlight;
    const ULONG packetsPerFrame = GetPacketsPerFrame(alternate);
    const ULONG rate = format.Format.nSamplesPerSec;
    const ULONG align = format.Format.nBlockAlign;
    // An interval the bus cannot stream, a frame of no bytes or a transfer of no packets would
    // make URBs of nothing (or divide by zero below).
    if (packetsPerFrame == 0 || align == 0 || ms == 0 ||
        packetsPerFrame * ms > kMaxPacketsPerTransfer || rate == 0)
        return STATUS_INVALID_PARAMETER;
    // Whole sample frames per packet, rounded down; Transfer spreads the remainder. 44100 Hz at
    // one packet per frame gives 44.
    const ULONG perPacket = rate / (packetsPerFrame * 1000);
    // Room for one extra sample frame in each packet, the most the accumulator adds at the nominal
    // rate. 44100 Hz, 4-byte frames, 10 ms and one packet per frame give 45 * 4 * 10 = 1800 bytes,
    // while a transfer needs 441 * 4 = 1764. The 64-bit product makes the range check below
    // meaningful.
    const ULONGLONG bufferBytes =
        ULONGLONG(rate / 1000 / packetsPerFrame + 1) * align * ms * packetsPerFrame;
    if (bufferBytes > 0x7FFFFFFF)
        return STATUS_INVALID_PARAMETER;
    // Claims the pipe: only state 0 may be configured. Everything above works on locals, so a
    // refusal leaves the running configuration untouched.
    if (InterlockedCompareExchange(&m_StreamState, 1, 0) != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_MsPerTransfer = ms;
    m_TransfersInFlight = inFlight;
    m_PacketsPerFrame = packetsPerFrame;
    m_NominalRate = LONG(rate);
    m_Accumulator = 0;
    m_SamplesPerPacket = perPacket;
    m_UrbBytes = ULONG(sizeof(_URB_ISOCH_TRANSFER) +
                       sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packetsPerFrame * ms);
    m_BufferBytes = ULONG(bufferBytes);
    status = CreateRequestPool(m_UrbBytes, m_BufferBytes);
    if (NT_SUCCESS(status))
        status = SelectInterface(alternate, Client);
    if (!NT_SUCCESS(status)) {
        // The requests come from the pool's lookaside lists, so they are freed before the lists
        // go. State 0 comes last and makes the pipe available again.
        ReleaseRequests();
        DeleteRequestPool();
        InterlockedExchange(&m_StreamState, 0);
        return status;
    }
    m_Accumulator = 0;
    InterlockedExchange(&m_PendingTransfers, 0);
    *CurrentFrame = GetCurrentFrame();
    return STATUS_SUCCESS;
}

NTSTATUS CCyclicRenderPipe::SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) {
    // A device that rejects the sampling frequency still streams.
    return SelectAlternate(AlternateSetting, Client, false, nullptr);
}

NTSTATUS CCyclicRenderPipe::Restart() {
    // Drops the fraction left from the interrupted stream, so the packet pattern begins afresh.
    m_Accumulator = 0;
    return CCyclicControl::Restart();
}

NTSTATUS CCyclicRenderPipe::Transfer() {
    KIRQL old;
    // Serialises the accumulator and the next start frame between concurrent callers. The client
    // callback and the hooks below therefore run at DISPATCH_LEVEL with this lock held: they must
    // not wait, touch pageable memory or call Transfer on this pipe.
    KeAcquireSpinLock(&m_TransferLock, &old);
    IUsbRequest* usb = QueryUsbRequest();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    TransferRequest* request = nullptr;
    if (!usb) {
        status = STATUS_UNSUCCESSFUL;
    } else if (m_DeviceGone) {
        // Nothing is submitted: the caller must not take this for a transfer on its way.
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (m_StreamState != 2) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (!(request = TakeFreeRequest())) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        PURB urb = request->Urb;
        RtlZeroMemory(urb, m_UrbBytes);
        const ULONG packets = m_PacketsPerFrame * m_MsPerTransfer;
        const LONG unit = LONG(m_PacketsPerFrame * 1000);
        const LONG whole = LONG(m_SamplesPerPacket) * unit;
        const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
        _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
        ULONG total = 0;
        const LONG rate = PacketRate();
        for (ULONG i = 0; i < packets; ++i) {
            // The accumulator carries the part of a sample frame that packets cannot hold, scaled
            // by unit. At 44100 Hz and one packet per frame, unit is 1000 and whole 44000, so each
            // packet adds 100: nine packets carry 44 frames, the tenth 45, together 441 in 10 ms.
            // A PacketRate below whole makes extra negative, and the unsigned addition then wraps
            // to a shorter packet.
            m_Accumulator += rate - whole;
            const LONG extra = m_Accumulator / unit;
            m_Accumulator %= unit;
            const ULONG length = (m_SamplesPerPacket + ULONG(extra)) * align;
            iso.IsoPacket[i].Offset = total;
            iso.IsoPacket[i].Length = length;
            total += length;
        }
        if (align == 0 || total > m_BufferBytes) {
            // A format the buffers were not made for (the owner changed without a new
            // configuration): nothing is sent rather than writing past the buffer.
            ReturnRequest(request);
            status = STATUS_INVALID_DEVICE_STATE;
        } else {
            // Requests are reused, so whatever the client leaves unwritten would otherwise replay
            // old audio.
            RtlZeroMemory(request->Buffer, total);
            StreamNotification n{};
            n.Client = m_pStartedOwner;
            n.Code = kStreamNotifyRenderRequest;
            n.Data.Buffer = request->Buffer;
            n.Data.Length = total;
            NotifyClients(&n);
            ProcessBuffer(request->Buffer, total);
            // AfterProcessing reads this length and may reduce it along with the packet table, so
            // TransferBufferLength is taken from the request only after that call.
            request->Length = total;
            iso.Hdr.Length = USHORT(m_UrbBytes);
            iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
            iso.PipeHandle = DataPipeHandle();
            iso.TransferFlags = m_UseStartFrames ? 0 : USBD_START_ISO_TRANSFER_ASAP;
            iso.TransferBuffer = request->Buffer;
            iso.NumberOfPackets = packets;
            AfterProcessing(request, urb, packets);
            iso.TransferBufferLength = request->Length;
            if (m_UseStartFrames) {
                // Start frames count 1 ms bus frames, so consecutive transfers lie m_MsPerTransfer
                // apart: 1000, 1010, 1020 for 10 ms.
                iso.StartFrame = m_NextStartFrame;
                m_NextStartFrame += m_MsPerTransfer;
            }
            status = SubmitTransfer(usb, request);
        }
    }
    KeReleaseSpinLock(&m_TransferLock, old);
    if (usb)
        usb->Release();
    return status;
}

// Outside state 2 a completion only reports its bytes and returns the request, which lets the
// chain run dry after a stop.
NTSTATUS CCyclicRenderPipe::CompleteTransfer(PDEVICE_OBJECT, PIRP Irp, TransferRequest* Request) {
    const NTSTATUS status = Irp->IoStatus.Status;
    if (m_StreamState == 2) {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
            m_DeviceGone = 1;
        // Must precede ReturnRequest: once back in the pool, the request can be taken again and
        // its Length overwritten.
        NotifyPosition(PositionBytes(Request));
        if (status == STATUS_CANCELLED) {
            ReturnRequest(Request);
        } else {
            _URB_ISOCH_TRANSFER& iso = Request->Urb->UrbIsochronousTransfer;
            const ULONG packets = m_PacketsPerFrame * m_MsPerTransfer;
            // A transfer can succeed as a whole while single packets fail; the first bad packet's
            // status is copied to the header so that the check below sees it.
            for (ULONG i = 0; i < packets && i < iso.NumberOfPackets; ++i) {
                if (USBD_ERROR(iso.IsoPacket[i].Status)) {
                    iso.Hdr.Status = iso.IsoPacket[i].Status;
                    break;
                }
            }
            const bool failed = !NT_SUCCESS(status) || USBD_ERROR(iso.Hdr.Status);
            // Returned before Transfer is called, so the new transfer finds a free request even
            // when all others are in flight. With a work signal pending, resubmission is left to
            // the pipe thread.
            ReturnRequest(Request);
            if (failed)
                SignalError();
            else if (m_WorkSignal == 0)
                Transfer();
        }
    } else {
        NotifyPosition(PositionBytes(Request));
        ReturnRequest(Request);
    }
    // Comes after the resubmission, which has already raised the pending count. With one transfer
    // in flight the count goes 1, 2, 1 and the idle event is not set in mid-stream. The returned
    // status keeps the I/O manager from finishing an IRP the pipe reuses.
    TransferDone();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// --- Headphone pipe
// -------------------------------------------------------------------------------

namespace cyclic_render_pipe_detail {

// Whether the headphone pipe keeps only the first two channels of the format's frames. Formats
// of one channel, odd counts or frames that are not packed samples of 2 to 4 bytes are not the
// family's: they go out as they are, and count as they are sent.
bool FoldsToTwoChannels(const WAVEFORMATEX& f) {
    const ULONG channels = f.nChannels;
    const ULONG align = f.nBlockAlign;
    const ULONG bytes = f.wBitsPerSample / 8;
    return channels >= 2 && channels % 2 == 0 && align != 0 && align == channels * bytes &&
           (bytes == 2 || bytes == 3 || bytes == 4);
}

}  // namespace cyclic_render_pipe_detail

void CHeadphoneRenderPipe::AfterProcessing(TransferRequest* Request, PURB Urb, ULONG Packets) {
    const WAVEFORMATEX& f = m_CurrentWaveFormat.Format;
    const ULONG channels = f.nChannels;
    const ULONG align = f.nBlockAlign;
    const ULONG bytes = f.wBitsPerSample / 8;
    if (!cyclic_render_pipe_detail::FoldsToTwoChannels(f))
        return;
    PUCHAR data = static_cast<PUCHAR>(Request->Buffer);
    const ULONG frames = Request->Length / align;
    // The limiter needs PCM and a plane for each channel. Without them it is skipped, but the
    // frames are still folded below.
    if (m_pLimiter && EffectiveTag(m_CurrentWaveFormat) == WAVE_FORMAT_PCM && m_pScratch &&
        channels <= kMaxChannels) {
        bool buffers = true;
        for (ULONG c = 0; c < channels; ++c)
            buffers = buffers && m_pChannels[c] != nullptr;
        if (buffers) {
            const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
            for (ULONG done = 0; done < frames;) {
                // The planes are filled at most kChunkFrames at a time, and the limited samples
                // are written back over the same chunk.
                const ULONG n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
                PUCHAR chunk = data + SIZE_T(done) * align;
#if defined(HX_WIN8)
                SplitPcmIntoPlanes(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
#else
                ConvertPcmToPlanarFloat(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
#endif
                m_pLimiterOps->Process(m_pLimiter, m_pChannels, n);
                ConvertPlanarFloatToPcm(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
                done += n;
            }
            KeReleaseSpinLock(&m_Lock, old);
        }
    }
    // The first two channels of every frame move to the front.
    const ULONG pair = 2 * bytes;
    // Ascending order is essential: the destination never runs past the frame being read, so no
    // unread frame is overwritten. With eight 16-bit channels, frame 3 moves from byte 48 to byte
    // 12.
    for (ULONG i = 0; i < frames; ++i)
        memmove(data + SIZE_T(i) * pair, data + SIZE_T(i) * align, pair);
    const ULONG divisor = channels / 2;
    _URB_ISOCH_TRANSFER& iso = Urb->UrbIsochronousTransfer;
    for (ULONG i = 0; i < Packets; ++i) {
        // Divides exactly, because offsets and lengths are whole frames. A packet of 48 frames
        // with eight 16-bit channels shrinks from 768 to 192 bytes.
        iso.IsoPacket[i].Offset /= divisor;
        iso.IsoPacket[i].Length /= divisor;
    }
    Request->Length /= divisor;
}

ULONG CHeadphoneRenderPipe::PositionBytes(const TransferRequest* Request) const {
    // The client's bytes: what was sent, times the channel pairs a folded frame lost.
    const WAVEFORMATEX& f = m_CurrentWaveFormat.Format;
    // Undoes the division made in AfterProcessing, 4 * 192 = 768 bytes in that example, so the
    // client's position advances in its own format.
    return cyclic_render_pipe_detail::FoldsToTwoChannels(f) ? f.nChannels / 2 * Request->Length
                                                            : Request->Length;
}
