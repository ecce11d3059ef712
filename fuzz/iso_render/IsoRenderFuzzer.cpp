// Render completions as the bus hands them back: the input chooses the pipe (the plain one or the
// headphone family's, with or without its peak limiter), its format, packets per frame,
// milliseconds per transfer and transfers in flight, and the client's samples; then it completes
// the transfers on their way, in an order of its choosing, with the IRP's status, the URB's
// status, and the packet count, packet statuses, offsets and lengths the bus reports, and may
// stop the stream or restart the transfers as recovery would between them. Every transfer the
// pipe builds, also on a request that came back with the bus's numbers in it, must lie within its
// buffer and URB; every completion must report, as code 1, the bytes the client filled for that
// transfer (whatever the bus says), send the next transfer only after a clean completion of a
// running stream, and hand a failed one to recovery. Nothing may stay pending or live in pool.
//
// The pipe's thread is replaced by one that only waits to be stopped, so that the input alone
// decides what happens and when; recovery itself (a device and its port) is not this target's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <usbioctl.h>

#include "driver/core/kernel/UsbRequest.h"
#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/uac/processing/StreamPeakLimiter.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

constexpr ULONG kTag = HX_TAG("FzRn");

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "render completion: %s\n", what);
    std::abort();
}

// One transfer on its way: its IRP and the bytes the client filled for it.
struct SSent {
    PIRP Irp;
    ULONG ClientBytes;
};

// What the pipe was primed with and what it has said and sent since.
struct SWatch {
    ULONG UrbBytes = 0;
    ULONG BufferBytes = 0;
    ULONG Packets = 0;
    uint8_t Fill = 0;
    PVOID RenderBuffer = nullptr;  // the last code 3
    ULONG RenderBytes = 0;
    ULONG Positions = 0;  // code 1 since the counts were cleared
    ULONGLONG PositionBytes = 0;
    ULONG Submits = 0;
    std::vector<SSent> OnTheWay;
};
SWatch g_Watch;

// The bus below the pipe: IRPs for one lower stack location, taken as submitted and held until
// the input completes them.
NTSTATUS TakeTransfer(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        Fail("something else than a URB reached the bus");
    auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    const _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    SWatch& w = g_Watch;
    if (iso.Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER || iso.Hdr.Length != w.UrbBytes ||
        iso.NumberOfPackets != w.Packets)
        Fail("a transfer's URB is not the pipe's");
    if (iso.TransferBuffer != w.RenderBuffer || iso.TransferBufferLength > w.BufferBytes)
        Fail("a transfer's buffer is not the one its client filled");
    ULONG next = 0;
    for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
        if (iso.IsoPacket[i].Offset != next)
            Fail("a packet does not follow the one before");
        next += iso.IsoPacket[i].Length;
    }
    if (next != iso.TransferBufferLength)
        Fail("the packets do not add up to the transfer");
    w.OnTheWay.push_back({Irp, w.RenderBytes});
    ++w.Submits;
    IoMarkIrpPending(Irp);
    return STATUS_PENDING;
}

class CFuzzBus final : public IUsbRequest, public CUnknown {
public:
    CFuzzBus() : CUnknown(nullptr) {
        m_Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = TakeTransfer;
        m_Lower.DriverObject = &m_Driver;
        m_Lower.StackSize = 1;
    }
    DECLARE_STD_UNKNOWN();

    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    NTSTATUS PassIrpDown(PIRP Irp) override { return IoCallDriver(&m_Lower, Irp); }
    NTSTATUS SubmitUrb(PURB) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS GetCurrentFrame(PULONG FrameNumber) override {
        *FrameNumber = 0;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return IoAllocateIrp(m_Lower.StackSize, FALSE); }
    NTSTATUS FreeIrp(PIRP Irp) override {
        IoFreeIrp(Irp);
        return STATUS_SUCCESS;
    }
    BOOLEAN IsHighSpeed() override { return FALSE; }
    BOOLEAN CheckPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return TRUE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return &m_Lower; }
    LONG BeginBusy() override { return 1; }
    LONG EndBusy() override { return 0; }
    NTSTATUS CreateAudioFunction(PUNKNOWN*) override { return STATUS_NOT_SUPPORTED; }

private:
    DRIVER_OBJECT m_Driver{};
    DEVICE_OBJECT m_Lower{};
};

NTSTATUS CFuzzBus::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUsbRequest) || IsEqualGUID(Interface, IID_IUnknown)) {
        *Object = static_cast<IUsbRequest*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// The bus for the whole run: made before the first input's pool mark.
CFuzzBus* Bus() {
    static CFuzzBus* bus = [] {
        auto* b = new (NonPagedPool, kTag) CFuzzBus();
        b->NonDelegatingAddRef();
        return b;
    }();
    return bus;
}

// A render pipe as Configure would leave it, on the bus above.
template <class Pipe>
class CFuzzRenderPipe final : public Pipe {
public:
    CFuzzRenderPipe() : Pipe(1, 1) {}

    void ThreadRoutine() override {
        KeWaitForSingleObject(&this->m_StopEvent, Executive, KernelMode, FALSE, nullptr);
        KeSetEvent(&this->m_ThreadExitEvent, 8, FALSE);
    }

    bool Prime(const WAVEFORMATEXTENSIBLE& format, ULONG packetsPerFrame, ULONG ms,
               ULONG inFlight) {
        const ULONG rate = format.Format.nSamplesPerSec;
        const ULONG align = format.Format.nBlockAlign;
        this->m_CurrentWaveFormat = format;
        this->m_MsPerTransfer = ms;
        this->m_TransfersInFlight = inFlight;
        this->m_PacketsPerFrame = packetsPerFrame;
        this->m_NominalRate = LONG(rate);
        this->m_Accumulator = 0;
        this->m_SamplesPerPacket = rate / (packetsPerFrame * 1000);
        this->m_UrbBytes = ULONG(sizeof(_URB_ISOCH_TRANSFER) +
                                 sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packetsPerFrame * ms);
        this->m_BufferBytes = (rate / 1000 / packetsPerFrame + 1) * align * ms * packetsPerFrame;
        g_Watch.UrbBytes = this->m_UrbBytes;
        g_Watch.BufferBytes = this->m_BufferBytes;
        g_Watch.Packets = packetsPerFrame * ms;
        if (!NT_SUCCESS(this->CreateRequestPool(this->m_UrbBytes, this->m_BufferBytes)))
            return false;
        InterlockedExchange(&this->m_StreamState, 1);
        return true;
    }
    LONG WorkSignal() const { return this->m_WorkSignal; }
    // The stream stopping: completions from now on are of a stream no longer running.
    void Stopping() { InterlockedExchange(&this->m_StreamState, 1); }
    // What recovery does once the device is back: the error is taken and the transfers go out.
    void RestartTransfers() {
        if (this->m_StreamState != 2 || this->m_WorkSignal != 2)
            return;
        InterlockedExchange(&this->m_WorkSignal, 0);
        for (ULONG i = 0; i < this->m_TransfersInFlight && NT_SUCCESS(this->Transfer()); ++i) {
        }
    }
};

void Watch(PVOID, PVOID argument, PVOID) {
    auto* n = static_cast<StreamNotification*>(argument);
    SWatch& w = g_Watch;
    if (n->Code == kStreamNotifyRenderRequest) {
        if (!n->Data.Buffer || n->Data.Length > w.BufferBytes)
            Fail("a client was asked for more than a transfer's buffer");
        // The client's samples, over every byte it was handed.
        auto* bytes = static_cast<uint8_t*>(n->Data.Buffer);
        for (ULONG i = 0; i < n->Data.Length; ++i)
            bytes[i] = uint8_t(w.Fill + i * 37);
        w.RenderBuffer = n->Data.Buffer;
        w.RenderBytes = n->Data.Length;
    } else if (n->Code == kStreamNotifyPosition) {
        ++w.Positions;
        w.PositionBytes += n->Position.Bytes;
    }
}

const NTSTATUS kIrpStatuses[] = {STATUS_SUCCESS,          STATUS_CANCELLED,
                                 STATUS_DEVICE_NOT_CONNECTED, STATUS_NO_SUCH_DEVICE,
                                 STATUS_UNSUCCESSFUL,     STATUS_IO_DEVICE_ERROR,
                                 STATUS_INVALID_PARAMETER, STATUS_DEVICE_DATA_ERROR};
const USBD_STATUS kUsbStatuses[] = {
    USBD_STATUS_SUCCESS,          USBD_STATUS_NOT_ACCESSED, USBD_STATUS_BAD_START_FRAME,
    USBD_STATUS_ISOCH_REQUEST_FAILED, USBD_STATUS_XACT_ERROR, USBD_STATUS_DEV_NOT_RESPONDING,
    USBD_STATUS_ERROR_SHORT_TRANSFER, USBD_STATUS_PENDING};

NTSTATUS IrpStatus(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 0xF0)
        return kIrpStatuses[pick % std::size(kIrpStatuses)];
    const NTSTATUS raw = in.ConsumeIntegral<NTSTATUS>();
    return raw == STATUS_PENDING ? STATUS_SUCCESS : raw;  // pending is no completion
}

USBD_STATUS UsbStatus(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 0x80)
        return USBD_STATUS_SUCCESS;
    if (pick < 0xF0)
        return kUsbStatuses[pick % std::size(kUsbStatuses)];
    return in.ConsumeIntegral<USBD_STATUS>();
}

// Completes the transfer on its way at `index` with the bus's numbers from the input.
template <class Pipe>
void Complete(CFuzzRenderPipe<Pipe>* pipe, FuzzedDataProvider& in, size_t index) {
    SWatch& w = g_Watch;
    const SSent sent = w.OnTheWay[index];
    w.OnTheWay.erase(w.OnTheWay.begin() + ptrdiff_t(index));
    PIRP irp = sent.Irp;
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    // The bus's word: the packets it names (also more than the URB holds), their statuses,
    // offsets and lengths, the transfer's length and status.
    iso.NumberOfPackets = in.ConsumeIntegralInRange<ULONG>(0, w.Packets + 8);
    bool packetFailed = false;
    for (ULONG i = 0; i < w.Packets; ++i) {
        iso.IsoPacket[i].Status = UsbStatus(in);
        if (in.ConsumeBool()) {
            iso.IsoPacket[i].Length = in.ConsumeIntegral<ULONG>();
            iso.IsoPacket[i].Offset = in.ConsumeIntegral<ULONG>();
        }
        if (i < iso.NumberOfPackets && USBD_ERROR(iso.IsoPacket[i].Status))
            packetFailed = true;
    }
    iso.Hdr.Status = UsbStatus(in);
    if (in.ConsumeBool())
        iso.TransferBufferLength = in.ConsumeIntegral<ULONG>();
    iso.ErrorCount = in.ConsumeIntegral<uint8_t>();
    const NTSTATUS status = IrpStatus(in);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = iso.TransferBufferLength;

    const bool running = pipe->GetStreamState() == 2;
    const bool clean = NT_SUCCESS(status) && !USBD_ERROR(iso.Hdr.Status) && !packetFailed;
    const bool resend = running && clean && pipe->WorkSignal() == 0 && !pipe->DeviceGone();
    w.Positions = 0;
    w.PositionBytes = 0;
    const ULONG submits = w.Submits;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    if (w.Positions != 1 || w.PositionBytes != sent.ClientBytes) {
        std::fprintf(stderr, "render completion: %u position(s) of %llu bytes for %u sent\n",
                     unsigned(w.Positions), static_cast<unsigned long long>(w.PositionBytes),
                     unsigned(sent.ClientBytes));
        std::abort();
    }
    if (w.Submits - submits != (resend ? 1u : 0u))
        Fail(resend ? "a clean completion sent nothing" : "a transfer followed one it must not");
    if (running && !clean && status != STATUS_CANCELLED && pipe->WorkSignal() != 2)
        Fail("a failed transfer was not handed to recovery");
    if (running && (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) &&
        !pipe->DeviceGone())
        Fail("a device gone was not noted");
}

template <class Pipe>
void Run(FuzzedDataProvider& in, const WAVEFORMATEXTENSIBLE& format, bool limiter) {
    CCyclicControl::SetLimiterOps(limiter ? StreamPeakLimiterOps() : nullptr);
    auto* pipe = new (NonPagedPool, kTag) CFuzzRenderPipe<Pipe>();
    pipe->NonDelegatingAddRef();
    const ULONG packetsPerFrame = 1u << in.ConsumeIntegralInRange<ULONG>(0, 3);
    const ULONG ms = in.ConsumeIntegralInRange<ULONG>(1, 12);
    const ULONG inFlight = in.ConsumeIntegralInRange<ULONG>(1, 12);
    const BOOLEAN startFrames = in.ConsumeBool();
    g_Watch = SWatch{};
    g_Watch.Fill = in.ConsumeIntegral<uint8_t>();
    if (NT_SUCCESS(pipe->Start(0, Bus())) && pipe->Prime(format, packetsPerFrame, ms, inFlight)) {
        PVOID registration = ExRegisterCallback(pipe->GetPipeCallbackObject(), Watch, nullptr);
        pipe->StartStreaming(in.ConsumeIntegral<ULONG>(), startFrames);
        SWatch& w = g_Watch;
        while (in.remaining_bytes() > 0 && !w.OnTheWay.empty()) {
            const uint8_t op = in.ConsumeIntegral<uint8_t>();
            if (op == 0xFE)
                pipe->Stopping();
            else if (op == 0xFF)
                pipe->RestartTransfers();
            else
                Complete(pipe, in, op % w.OnTheWay.size());
        }
        // The stream stops and what is still on its way comes back.
        pipe->Stopping();
        while (!w.OnTheWay.empty())
            Complete(pipe, in, w.OnTheWay.size() - 1);
        if (pipe->PendingTransfers() != 0)
            Fail("transfers still counted pending once all came back");
        if (registration)
            ExUnregisterCallback(registration);
        pipe->Close();
    }
    pipe->NonDelegatingRelease();
    CCyclicControl::SetLimiterOps(nullptr);
    g_Watch = SWatch{};  // what the input noted goes with it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Bus();
    hxfuzz::VerifierScope scope;
    {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        // Packed PCM or a wider container, 8 to 32 bits, one to eight channels.
        static const USHORT kBits[] = {8, 16, 24, 32};
        const USHORT bits = kBits[in.ConsumeIntegralInRange<size_t>(0, 3)];
        const USHORT container =
            USHORT(bits / 8 + (in.ConsumeBool() ? in.ConsumeIntegralInRange<USHORT>(0, 2) : 0));
        const USHORT channels = in.ConsumeIntegralInRange<USHORT>(1, 8);
        static const ULONG kRates[] = {8000,  11025, 16000, 22050, 32000,  44100,
                                       48000, 88200, 96000, 176400, 192000};
        const ULONG rate = in.ConsumeBool() ? kRates[in.ConsumeIntegralInRange<size_t>(0, 10)]
                                            : in.ConsumeIntegralInRange<ULONG>(1000, 384000);
        WAVEFORMATEXTENSIBLE format{};
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Format.nChannels = channels;
        format.Format.nSamplesPerSec = rate;
        format.Format.wBitsPerSample = USHORT(container * 8);
        format.Format.nBlockAlign = USHORT(channels * container);
        format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
        format.Format.cbSize = 22;
        format.Samples.wValidBitsPerSample = bits;
        format.dwChannelMask = channels == 2 ? 3 : 0;
        format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        if (kind & 1)
            Run<CHeadphoneRenderPipe>(in, format, (kind & 2) != 0);
        else
            Run<CCyclicRenderPipe>(in, format, (kind & 2) != 0);
    }
    scope.Check();
    return 0;
}
