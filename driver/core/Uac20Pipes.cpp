/*
 * Drives playback and capture whose sample rate lives in a shared clock control. Selecting a
 * non-zero alternate for a client first takes a hold on the clock, and closing the pipe or failing
 * the selection gives it back. On the render side a second set of requests polls the feedback
 * endpoint; each completion averages the reported values into m_MeasuredRate, which PacketRate
 * hands to the base pipe. Data completions start the next transfer until an error raises the work
 * signal, after which Recover waits for idle, resets the pipes and starts again. On the capture
 * side each completed transfer is copied into the ring and announced to the clients.
 */
#include "driver/core/Uac20Pipes.h"

#include <usbioctl.h>

#include "driver/core/AudioHal.h"
#include "driver/core/UacInterfaces.h"

namespace uac20_pipes_detail {

constexpr ULONG kAltSettingsReplyBytes = 5;
constexpr USHORT kValidAltSettingsValue = 0x0200;
constexpr UCHAR kCurRequest = 0x01;
constexpr ULONG kMaxControlSize = 4;
// In Hz, on either side of the nominal rate; values further away are ignored rather than averaged
// in.
constexpr LONG kFeedbackWindow = 1000;
constexpr ULONG kRecoveryTransfers = 3;

struct SSubstitution {
    ULONG received;
    ULONG used;
};
// The 44.1 kHz family as devices round it, and the exact fractions.
constexpr SSubstitution kHighSpeedRows[] = {
    {0x58380, 0x58334},   {0x57380, 0x57334},   {0x59380, 0x59334},
    {0xB0640, 0xB0667},   {0xAF640, 0xAF667},   {0xB1640, 0xB1667},
    {0x160C60, 0x160CCD}, {0x15FC60, 0x15FCCD}, {0x161C60, 0x161CCD},
};
// Compared after the 10.14 value has been shifted left by two, so both columns are 16.16 like the
// table above.
constexpr SSubstitution kFullSpeedRows[] = {
    {0x2C1900, 0x2C199A}, {0x2B9900, 0x2B99A0}, {0x2C9900, 0x2C99A0},
    {0x583300, 0x583338}, {0x57B300, 0x57B338}, {0x58B300, 0x58B338},
    {0xB06600, 0xB06668}, {0xAFE600, 0xAFE668}, {0xB0E600, 0xB0E668},
};

// Only exact matches are replaced. At eight packets per frame 0x58380 would decode to 44109 Hz,
// while its replacement 0x58334 decodes to 44100 Hz.
template <size_t N>
ULONG Substitute(const SSubstitution (&rows)[N], ULONG value) {
    for (const SSubstitution& row : rows) {
        if (row.received == value)
            return row.used;
    }
    return value;
}

// Needed before every submission, because a reused IRP does not keep its next stack location. The
// three TRUE flags run the routine on success, error and cancellation alike, and the feedback path
// depends on that to get its slot back.
void PrepareIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

}  // namespace uac20_pipes_detail

using namespace uac20_pipes_detail;

BOOLEAN Uac20AltSettingValid(IUsbRequest* Usb, ULONG InterfaceNumber, UCHAR AlternateSetting) {
    if (AlternateSetting == 0)
        return TRUE;
    if (!Usb)
        return FALSE;
    // The URB comes from nonpaged pool and is freed right after the submission, so the received
    // length has to be copied out of it first.
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(
        NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), CUac20RenderPipe::kTag));
    if (!urb)
        return FALSE;
    RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UCHAR reply[kAltSettingsReplyBytes] = {};
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Length = USHORT(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    r.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    r.TransferBufferLength = sizeof(reply);
    r.TransferBuffer = reply;
    r.Request = kCurRequest;
    r.Value = kValidAltSettingsValue;
    r.Index = USHORT(InterfaceNumber & 0xFF);
    const NTSTATUS status = Usb->SubmitUrb(urb);
    ULONG received = r.TransferBufferLength;
    ExFreePoolWithTag(urb, CUac20RenderPipe::kTag);
    if (!NT_SUCCESS(status) || received < 2)
        return FALSE;
    if (received > sizeof(reply))
        received = sizeof(reply);
    // The bitmap is what the reply holds, whatever bControlSize claims.
    ULONG size = reply[0];
    // Three limits apply in turn: the claimed size, four bytes, and the bytes that arrived after
    // the size byte. A reply of 01 07 gives size 1, so alternate 2 tests bit 2 of 0x07 and is
    // valid, alternate 3 is not, and alternate 8 is refused before any byte beyond the bitmap is
    // read.
    if (size > kMaxControlSize)
        size = kMaxControlSize;
    if (size > received - 1)
        size = received - 1;
    if (AlternateSetting >= 8 * size)
        return FALSE;
    return (reply[1 + AlternateSetting / 8] >> (AlternateSetting % 8) & 1) != 0;
}

namespace uac20_pipes_clock {

// On success the caller owns one reference on the clock and must release it. A lookup that reports
// success without delivering a pointer is turned into STATUS_UNSUCCESSFUL, so success implies a
// usable clock.
NTSTATUS FindClock(CAudioHal* Family, ULONG ClockControlId, IUacClock** Clock) {
    *Clock = nullptr;
    if (!Family)
        return STATUS_INVALID_DEVICE_STATE;
    PUACENTITY control = nullptr;
    NTSTATUS status = Family->FindTerminal(ClockControlId, &control);
    if (!NT_SUCCESS(status) || !control)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    status = control->QueryInterface(IID_IUacClock, reinterpret_cast<void**>(Clock));
    if (!NT_SUCCESS(status) || !*Clock)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    return STATUS_SUCCESS;
}

}  // namespace uac20_pipes_clock

// Sets the rate without taking a hold, so nothing has to be released later.
NTSTATUS Uac20SetClockRate(CAudioHal* Family, ULONG ClockControlId, ULONG Rate) {
    IUacClock* clock = nullptr;
    NTSTATUS status = uac20_pipes_clock::FindClock(Family, ClockControlId, &clock);
    if (!NT_SUCCESS(status))
        return status;
    status = clock->SetValue(Rate);
    clock->Release();
    return status;
}

NTSTATUS Uac20HoldClockRate(CAudioHal* Family, ULONG ClockControlId, ULONG Rate, bool* Held) {
    IUacClock* clock = nullptr;
    NTSTATUS status = uac20_pipes_clock::FindClock(Family, ClockControlId, &clock);
    if (!NT_SUCCESS(status))
        return status;
    // A pipe that selects its interface again (a restart) lets go first: it may keep its rate
    // only when no other stream holds the clock at another one.
    if (*Held)
        clock->ReleaseRate();
    // If this is refused after the release above, the earlier hold is gone too and *Held says so.
    // If the clock was not found at all, *Held keeps its old value.
    status = clock->HoldRate(Rate);
    *Held = NT_SUCCESS(status);
    clock->Release();
    return status;
}

// The flag is cleared before the lookup, so a second call does nothing even when the clock can no
// longer be found. Close and a failed SelectInterface may therefore both call this.
void Uac20ReleaseClockRate(CAudioHal* Family, ULONG ClockControlId, bool* Held) {
    if (!*Held)
        return;
    *Held = false;
    IUacClock* clock = nullptr;
    if (!NT_SUCCESS(uac20_pipes_clock::FindClock(Family, ClockControlId, &clock)))
        return;
    clock->ReleaseRate();
    clock->Release();
}

// --- Render pipe -------------------------------------------------------------------------------

CUac20RenderPipe::CUac20RenderPipe(ULONG interfaceNumber, ULONG terminalNodeId)
    : CCyclicRenderPipe(interfaceNumber, terminalNodeId) {}

CUac20RenderPipe::~CUac20RenderPipe() = default;

// The clock is let go only after the base has closed the stream, and whatever status that
// returned, so a failed close does not keep other streams off the clock.
NTSTATUS CUac20RenderPipe::Close() {
    const NTSTATUS status = CCyclicRenderPipe::Close();
    Uac20ReleaseClockRate(m_pFamily, m_ClockControlId, &m_bHoldsClock);
    return status;
}

// A missing USB interface is passed on as null: alternate 0 is still valid then, and all others
// are refused.
BOOLEAN CUac20RenderPipe::IsAltSettingValid(UCHAR AlternateSetting) {
    IUsbRequest* usb = QueryUsbRequest();
    const BOOLEAN valid = Uac20AltSettingValid(usb, m_ulInterfaceNumber, AlternateSetting);
    if (usb)
        usb->Release();
    return valid;
}

NTSTATUS CUac20RenderPipe::Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
    NTSTATUS status = CCyclicRenderPipe::Configure(Client, CurrentFrame);
    if (!NT_SUCCESS(status))
        return status;
    // Until feedback arrives, packets are sized from the nominal rate.
    m_MeasuredRate = m_NominalRate;
    // The second set, for feedback transfers, from the same lists (data-sized buffers).
    for (ULONG i = 0; i < kRequestSlots; ++i) {
        TransferRequest* request = nullptr;
        status = AllocateRequest(i, &request);
        if (!NT_SUCCESS(status)) {
            // A partly built second set is not usable, so the whole configuration is undone,
            // including the clock hold.
            Close();
            return status;
        }
        m_SecondFreeSlots[i] = request;
        m_SecondBusySlots[i] = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUac20RenderPipe::SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) {
    if (Client && AlternateSetting != 0) {
        // The rate belongs to the clock source; the endpoint gets no rate request.
        const NTSTATUS clock = Uac20HoldClockRate(
            m_pFamily, m_ClockControlId, Client->Format.Format.nSamplesPerSec, &m_bHoldsClock);
        if (!NT_SUCCESS(clock))
            return clock;
    }
    const NTSTATUS status = SelectAlternate(AlternateSetting, nullptr, false, nullptr);
    if (!NT_SUCCESS(status)) {
        // Without this a stream that never started would keep its rate on the clock and block
        // others. It does nothing when no hold was taken.
        if (AlternateSetting != 0)
            Uac20ReleaseClockRate(m_pFamily, m_ClockControlId, &m_bHoldsClock);
        return status;
    }
    m_bFeedbackPipe = false;
    m_FeedbackPipeIndex = 0;
    if (m_pInterfaceInformation) {
        const ULONG pipes = m_pInterfaceInformation->NumberOfPipes;
        // The number of pipe entries that really fit in the block's Length, so that a larger
        // NumberOfPipes cannot lead the loop past its end.
        const ULONG room =
            (m_pInterfaceInformation->Length - ULONG(offsetof(USBD_INTERFACE_INFORMATION, Pipes))) /
            ULONG(sizeof(USBD_PIPE_INFORMATION));
        for (ULONG i = 0; i < pipes && i < room; ++i) {
            // Bit 7 of the address marks an IN endpoint; if there are several, the last one wins.
            // It counts as feedback only when the interface has at least two pipes, since one of
            // them must carry the data.
            if ((m_pInterfaceInformation->Pipes[i].EndpointAddress & 0x80) != 0) {
                m_FeedbackPipeIndex = UCHAR(i);
                m_bFeedbackPipe = pipes >= 2;
            }
        }
    }
    if (IUsbRequest* usb = QueryUsbRequest()) {
        // When no USB interface can be had, the width stays as it was.
        m_FeedbackWidth = usb->IsHighSpeed() ? 4 : 3;
        usb->Release();
    }
    return STATUS_SUCCESS;
}

USBD_PIPE_HANDLE CUac20RenderPipe::FeedbackPipeHandle() const {
    if (!m_bFeedbackPipe || !m_pInterfaceInformation ||
        m_FeedbackPipeIndex >= m_pInterfaceInformation->NumberOfPipes)
        return nullptr;
    return m_pInterfaceInformation->Pipes[m_FeedbackPipeIndex].PipeHandle;
}

// The feedback pipe is aborted even if aborting the data pipe failed, so its pending requests can
// finish as well. When both fail, the data pipe's status is the one returned.
NTSTATUS CUac20RenderPipe::AbortPipe() {
    NTSTATUS status = CCyclicRenderPipe::AbortPipe();
    const USBD_PIPE_HANDLE handle = FeedbackPipeHandle();
    if (m_FeedbackPipeIndex == 0 || !handle)
        return status;
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return STATUS_UNSUCCESSFUL;
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = USHORT(sizeof(_URB_PIPE_REQUEST));
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbPipeRequest.PipeHandle = handle;
    const NTSTATUS feedback = usb->SubmitUrb(&urb);
    usb->Release();
    return NT_SUCCESS(status) ? feedback : status;
}

// Feedback goes first but is optional: only a vanished device stops the data transfer. After any
// other feedback failure the data goes on at the last measured rate.
NTSTATUS CUac20RenderPipe::Transfer() {
    if (m_bFeedbackPipe && m_StreamState == 2) {
        const NTSTATUS status = TransferFeedback();
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
            return status;
    }
    return CCyclicRenderPipe::Transfer();
}

NTSTATUS CUac20RenderPipe::TransferFeedback() {
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return STATUS_UNSUCCESSFUL;
    if (m_DeviceGone) {
        usb->Release();
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const ULONG values = m_MsPerTransfer;
    const ULONG width = m_FeedbackWidth;
    const ULONG dataPackets = m_PacketsPerFrame * m_MsPerTransfer;
    const USBD_PIPE_HANDLE handle = FeedbackPipeHandle();
    // The feedback URB must fit the data URB's room, its values the data buffer.
    if (!handle || values == 0 || values > dataPackets || values * width > m_BufferBytes) {
        usb->Release();
        return STATUS_INVALID_DEVICE_STATE;
    }
    TransferRequest* request = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&m_SecondSlotLock, &old);
    // Feedback uses no more slots than the data side has transfers in flight, and never indexes
    // past the arrays.
    const ULONG slots = m_TransfersInFlight < kRequestSlots ? m_TransfersInFlight : kRequestSlots;
    for (ULONG i = 0; i < slots && !request; ++i) {
        if (m_SecondFreeSlots[i] && !m_SecondBusySlots[i]) {
            request = m_SecondFreeSlots[i];
            m_SecondBusySlots[i] = request;
            m_SecondFreeSlots[i] = nullptr;
        }
    }
    KeReleaseSpinLock(&m_SecondSlotLock, old);
    // All slots being busy is normal, as earlier polls are still out; this round is skipped and
    // reported as success.
    if (!request) {
        usb->Release();
        return STATUS_SUCCESS;
    }
    const ULONG urbBytes =
        ULONG(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * values);
    PURB urb = request->Urb;
    RtlZeroMemory(urb, urbBytes);
    RtlZeroMemory(request->Buffer, values * width);
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Length = USHORT(urbBytes);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = handle;
    iso.TransferFlags =
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    iso.NumberOfPackets = values;
    for (ULONG i = 0; i < values; ++i) {
        iso.IsoPacket[i].Offset = i * width;
        iso.IsoPacket[i].Length = width;
    }
    iso.TransferBuffer = request->Buffer;
    iso.TransferBufferLength = values * width;
    iso.StartFrame = 0;
    // CompleteFeedback derives the value width from this length: for 10 values, 40 bytes means
    // width 4 and 30 bytes means width 3.
    request->Length = values * width;
    PrepareIrp(request->Irp, urb, FeedbackRoutine, request);
    // Counted before the IRP goes down, because its completion may run before PassIrpDown returns.
    // The first pending transfer clears the idle event that Recover waits on.
    if (InterlockedIncrement(&m_PendingTransfers) == 1)
        KeClearEvent(&m_IdleEvent);
    const NTSTATUS status = usb->PassIrpDown(request->Irp);
    usb->Release();
    return status;
}

NTSTATUS CUac20RenderPipe::FeedbackRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* request = static_cast<TransferRequest*>(Context);
    return static_cast<CUac20RenderPipe*>(request->Pipe)->CompleteFeedback(Irp, request);
}

NTSTATUS CUac20RenderPipe::CompleteFeedback(PIRP Irp, TransferRequest* Request) {
    const NTSTATUS status = Irp->IoStatus.Status;
    // Cancelled requests and those that finish outside state 2 neither change the rate nor raise
    // an error; they only give their slot back.
    if (m_StreamState == 2 && status != STATUS_CANCELLED) {
        _URB_ISOCH_TRANSFER& iso = Request->Urb->UrbIsochronousTransfer;
        if (NT_SUCCESS(status) && USBD_SUCCESS(iso.Hdr.Status)) {
            const ULONG count =
                iso.NumberOfPackets < m_MsPerTransfer ? iso.NumberOfPackets : m_MsPerTransfer;
            UpdateMeasuredRate(static_cast<const UCHAR*>(Request->Buffer), Request->Length,
                               iso.IsoPacket, count,
                               Request->Length == 4 * m_MsPerTransfer ? 4 : 3);
        } else {
            if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
                m_DeviceGone = 1;
            SignalError();
        }
    }
    KIRQL old;
    // The slot changes hands and the IRP is reset under one lock, so TransferFeedback cannot pick
    // up the request before its IRP is ready.
    KeAcquireSpinLock(&m_SecondSlotLock, &old);
    const ULONG i = Request->SlotIndex;
    m_SecondFreeSlots[i] = Request;
    m_SecondBusySlots[i] = nullptr;
    IoReuseIrp(Request->Irp, STATUS_NOT_SUPPORTED);
    KeReleaseSpinLock(&m_SecondSlotLock, old);
    TransferDone();
    // The pipe owns the IRP and uses it again, so the I/O manager must not process it any further.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUac20RenderPipe::UpdateMeasuredRate(const UCHAR* Values, ULONG ValueBytes,
                                          const USBD_ISO_PACKET_DESCRIPTOR* Packets, ULONG Count,
                                          ULONG Width) {
    if (!Values || !Packets || Count == 0 || (Width != 3 && Width != 4))
        return;
    // Packets per second, which turns samples per packet into Hz: 8 packets per frame give 8000,
    // and 1 gives 1000.
    const ULONGLONG unit = ULONGLONG(m_PacketsPerFrame) * 1000;
    LONGLONG sum = 0;
    LONG valid = 0;
    for (ULONG i = 0; i < Count; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = Packets[i];
        // A failed or short packet holds bytes of an earlier transfer, or none at all.
        if (!USBD_SUCCESS(packet.Status) || packet.Length != Width || packet.Offset > ValueBytes ||
            ValueBytes - packet.Offset < Width)
            continue;
        const UCHAR* p = Values + packet.Offset;
        ULONG v = 0;
        if (Width == 4) {
            v = ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
            v = Substitute(kHighSpeedRows, v);
        } else {
            v = (ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16) << 2;
            v = Substitute(kFullSpeedRows, v);
        }
        // Whole and fractional parts are scaled separately in 64 bits. For 0x58334 and unit 8000
        // that is 5 x 8000 = 40000 plus (0x8334 x 8000) >> 16 = 4100, together 44100 Hz.
        const ULONGLONG rate = ULONGLONG(v >> 16) * unit + ((ULONGLONG(v & 0xFFFF) * unit) >> 16);
        const LONGLONG off = LONGLONG(m_NominalRate) - LONGLONG(rate);
        if (off < -kFeedbackWindow || off > kFeedbackWindow)
            continue;
        sum += LONGLONG(rate);
        ++valid;
    }
    // With no usable value the previous measurement stands.
    if (valid == 0)
        return;
    LONG measured = LONG(sum / valid);
    const LONG deviation = measured - m_NominalRate;
    // The step is what one value 500 Hz off adds to the average of Count values, and a deviation
    // of exactly one step is doubled. With ten values, nine at 44100 and one at 44600, the average
    // is 44150; the deviation of 50 equals 500 / 10, so 44200 is stored.
    const LONG step = LONG(500 / Count);
    if (deviation == step || deviation == -step)
        measured += deviation;
    // Stored in one piece, because PacketRate reads it without a lock.
    InterlockedExchange(&m_MeasuredRate, measured);
}

NTSTATUS CUac20RenderPipe::CompleteTransfer(PDEVICE_OBJECT, PIRP Irp, TransferRequest* Request) {
    const NTSTATUS status = Irp->IoStatus.Status;
    // Taken before ReturnRequest, after which the request may already be in use for another
    // transfer.
    NotifyPosition(PositionBytes(Request));
    if (m_StreamState == 2) {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE)
            m_DeviceGone = 1;
        if (status == STATUS_CANCELLED) {
            ReturnRequest(Request);
        } else {
            // The IRP and the URB header decide; the packets are not looked at one by one.
            const bool failed =
                !NT_SUCCESS(status) || USBD_ERROR(Request->Urb->UrbIsochronousTransfer.Hdr.Status);
            ReturnRequest(Request);
            if (failed)
                SignalError();
            else if (m_WorkSignal == 0)
                Transfer();
        }
    } else {
        ReturnRequest(Request);
    }
    TransferDone();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A null handle is an error, so Recover fails if the feedback pipe it expects has no handle.
NTSTATUS CUac20RenderPipe::ResetPipe(IUsbRequest* Usb, USBD_PIPE_HANDLE Handle) {
    if (!Handle)
        return STATUS_INVALID_PARAMETER;
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = USHORT(sizeof(_URB_PIPE_REQUEST));
    urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb.UrbPipeRequest.PipeHandle = Handle;
    return Usb->SubmitUrb(&urb);
}

NTSTATUS CUac20RenderPipe::Recover() {
    IUsbRequest* usb = QueryUsbRequest();
    if (!usb)
        return STATUS_UNSUCCESSFUL;
    // The wait has no timeout, so this must run below DISPATCH_LEVEL. The signal is cleared only
    // once the pipe is idle, when no outstanding completion can raise it again, and it must be
    // clear before new transfers start, or their completions would not continue the stream.
    KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
    InterlockedExchange(&m_WorkSignal, 0);
    if (!m_DeviceGone)
        m_DeviceGone = usb->CheckPort() ? 1 : 0;
    NTSTATUS status = STATUS_DEVICE_NOT_CONNECTED;
    if (!m_DeviceGone) {
        status = ResetPipe(usb, DataPipeHandle());
        if (NT_SUCCESS(status) && m_bFeedbackPipe)
            status = ResetPipe(usb, FeedbackPipeHandle());
        // Starts two frames ahead to leave time for queuing: at frame 1000 the next transfer is
        // set for 1002.
        m_NextStartFrame = GetCurrentFrame() + 2;
        if (NT_SUCCESS(status)) {
            for (ULONG i = 0; i < kRecoveryTransfers; ++i) {
                status = Transfer();
                // Too little data to send does not count as a failed recovery, and the remaining
                // attempts are still made.
                if (status == STATUS_BUFFER_TOO_SMALL)
                    status = STATUS_SUCCESS;
                if (!NT_SUCCESS(status))
                    break;
            }
        }
    }
    usb->Release();
    return status;
}

// --- Capture pipe ------------------------------------------------------------------------------

BOOLEAN CUac20CapturePipe::IsAltSettingValid(UCHAR AlternateSetting) {
    IUsbRequest* usb = QueryUsbRequest();
    const BOOLEAN valid = Uac20AltSettingValid(usb, m_ulInterfaceNumber, AlternateSetting);
    if (usb)
        usb->Release();
    return valid;
}

// Follows the same hold and release rule as the render pipe, with no feedback endpoint to look
// for.
NTSTATUS CUac20CapturePipe::SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) {
    if (Client && AlternateSetting != 0) {
        const NTSTATUS clock = Uac20HoldClockRate(
            m_pFamily, m_ClockControlId, Client->Format.Format.nSamplesPerSec, &m_bHoldsClock);
        if (!NT_SUCCESS(clock))
            return clock;
    }
    const NTSTATUS status = SelectAlternate(AlternateSetting, nullptr, true, nullptr);
    if (!NT_SUCCESS(status) && AlternateSetting != 0)
        Uac20ReleaseClockRate(m_pFamily, m_ClockControlId, &m_bHoldsClock);
    return status;
}

// As in the render pipe, the clock is released last and regardless of the base's status.
NTSTATUS CUac20CapturePipe::Close() {
    const NTSTATUS status = CCyclicStreamPipe::Close();
    Uac20ReleaseClockRate(m_pFamily, m_ClockControlId, &m_bHoldsClock);
    return status;
}

void CUac20CapturePipe::DeliverCapturedData(TransferRequest* Request) {
    // The zero checks matter beyond the null ones: the ring size is the divisor when the write
    // position wraps.
    if (!Request || !m_pRingBuffer || m_RingSize == 0 || m_BlockAlign == 0)
        return;
    KIRQL old;
    // Held to the end, through ProcessBuffer and the notifications, so these run at DISPATCH_LEVEL
    // and must neither block nor take the ring lock again.
    KeAcquireSpinLock(&m_RingLock, &old);
    _URB_ISOCH_TRANSFER& iso = Request->Urb->UrbIsochronousTransfer;
    PUCHAR buffer = static_cast<PUCHAR>(Request->Buffer);
    const ULONG packets = iso.NumberOfPackets < m_Packets ? iso.NumberOfPackets : m_Packets;
    const ULONG size = m_RingSize;
    const ULONG start = m_WritePosition;
    ULONG total = 0;
    for (ULONG i = 0; i < packets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
        // Packets lie in fixed slots of m_SlotBytes, however few bytes each received; the copy
        // closes the gaps between them.
        const ULONG offset = i * m_SlotBytes;
        ULONG length = packet.Length;
        // A packet that succeeded but came empty is replaced by silence, so the stream keeps its
        // timing. An empty packet that failed adds nothing.
        if (length == 0 && USBD_SUCCESS(packet.Status)) {
            length = m_SilenceFrames * m_BlockAlign;
            RtlZeroMemory(buffer + offset, length);
            packet.Length = length;
        }
        if (length > m_SlotBytes)
            length = m_SlotBytes;
        // One transfer delivers at most a ring of bytes.
        if (length > size - total)
            length = size - total;
        // Splits the copy at the end of the ring. With size 1000, position 900 and length 192, 100
        // bytes go to the end, 92 to the start, and the position becomes 92.
        ULONG first = size - m_WritePosition;
        if (first > length)
            first = length;
        memcpy(m_pRingBuffer + m_WritePosition, buffer + offset, first);
        if (length > first)
            memcpy(m_pRingBuffer, buffer + offset + first, length - first);
        m_WritePosition = (m_WritePosition + length) % size;
        total += length;
    }
    if (total != 0) {
        ULONG first = size - start;
        if (first > total)
            first = total;
        // The bytes just written form one or two contiguous pieces counted from the old write
        // position. Clients receive pointers into the ring itself, after ProcessBuffer has worked
        // on that piece.
        PUCHAR pieces[2] = {m_pRingBuffer + start, m_pRingBuffer};
        const ULONG lengths[2] = {first, total - first};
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
        // The position is reported once for the whole transfer, after both pieces have been handed
        // out.
        NotifyPosition(total);
    }
    KeReleaseSpinLock(&m_RingLock, old);
}
