// ASIO buffer streaming: one ring per ASIO stream mapped into the owner's process, registered
// with its stream's pipe as a client, copied to and from the pipe's transfers at DISPATCH_LEVEL.
// Every value the copy uses lives in the stream's slot in kernel memory; the ring header the
// client sees is a copy the driver writes and never reads back.
#include <usb.h>

#include "driver/core/AsioState.h"
#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/stream/StreamEngine.h"

// Carries an ASIO client from making buffers through start and stop to disposal, and moves audio
// between its rings and the stream engine in between. CreateBuffers allocates and maps the rings,
// picks the slot that signals the client and registers each armed ring. Start opens and starts
// those registrations, after which StreamCallback advances the positions until RunStop or
// DisposeBuffers ends the run. Control calls are serialised by m_AsioLock, while m_AsioSpinLock
// guards what the callback shares with them: positions, the Started flags and the switch event. A
// stop that arrives outside D0 is parked as a pending IRP under m_PendingStopLock and is finished
// in D0 or cancelled.
static_assert(sizeof(SAsioStreamSlot) <= CUsbAudioDevice::kAsioStateBytes);

namespace usb_audio_device_asio_stream_detail {

// Added to the frame number left by opening the streams, so that one start frame, still ahead, can
// be given to each of them.
constexpr ULONG kStartFrameLead = 5;
constexpr UCHAR kPartnerStreamRequest = 7;
constexpr UCHAR kDsdIdle = 0x69;     // a fresh DSD ring
constexpr UCHAR kDsdSilence = 0x96;  // a stopped DSD ring
// Priority boost given to the client thread that wakes on the switch event.
constexpr KPRIORITY kSwitchIncrement = 8;

// The period split of a buffer of Ms milliseconds: Requests of Each ms.
void SplitPeriod(ULONG Ms, ULONG* Requests, ULONG* Each) {
    // Durations below 2 ms count as 2, so Requests is at least 2. Integer division may cover less
    // than the whole buffer: 10 ms gives 5 requests of 2 ms, 17 ms gives 4 of 4, and 50 ms is
    // capped at 5 of 5.
    if (Ms < 2)
        Ms = 2;
    if (Ms >= 20) {
        *Requests = Ms / 5 < 5 ? Ms / 5 : 5;
        *Each = 5;
    } else if (Ms >= 16) {
        *Requests = Ms / 4;
        *Each = 4;
    } else if (Ms >= 8) {
        *Requests = Ms / 2;
        *Each = 2;
    } else {
        *Requests = Ms;
        *Each = 1;
    }
}

// Width of a sample as it lies in the ring, as opposed to ValidBits, which counts the bits that
// carry signal. Type 27, for example, has 24 valid bits in a 32-bit container. BuildRingFormat
// needs both to match a device format.
ULONG ContainerBits(ULONG SampleType) {
    switch (SampleType) {
        case 16:
            return 16;
        case 17:
            return 24;
        default:
            return 32;
    }
}

ULONG ValidBits(ULONG SampleType) {
    switch (SampleType) {
        case 16:
        case 24:
            return 16;
        case 17:
        case 27:
            return 24;
        case 25:
            return 18;
        case 26:
            return 20;
        default:
            return 32;
    }
}

// Returns a referenced interface that the caller must Release, or null when the stream or its
// client interface cannot be had. Callers fetch it anew for each operation and keep no pointer in
// the slot.
IStreamClient* QueryStreamClient(CUsbAudioDevice* Device, ULONG Index) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(Device->GetStream(Index, &engine)) || !engine)
        return nullptr;
    IStreamClient* client = nullptr;
    if (!NT_SUCCESS(engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&client))))
        return nullptr;
    return client;
}

// The client's copy of the slot's values (ASIO spin lock held or no stream running).
void WriteRingHeader(SAsioStreamSlot* Slot, bool Notifier) {
    if (!Slot->Ring)
        return;
    SAsioRingHeader header = {};
    header.Armed = Slot->Armed;
    header.Direction = Slot->Direction;
    header.Channels = Slot->Channels;
    header.FirstChannel = Slot->FirstChannel;
    header.DataSize = Slot->DataSize;
    header.DriverPosition = Slot->DriverPosition;
    header.ClientPosition = Slot->ClientPosition;
    header.StartLevel = Slot->StartLevel;
    header.Notifier = Notifier ? 1 : 0;
    header.PeriodCounter = Slot->PeriodCounter;
    RtlCopyMemory(Slot->Ring, &header, sizeof header);
}

}  // namespace usb_audio_device_asio_stream_detail

// Slots lie kAsioStateBytes apart, not sizeof(SAsioStreamSlot) apart, which is why the assertion
// at the top must hold: a larger slot would run into its neighbour. Returns null for an index past
// the count or when the slot array is absent.
SAsioStreamSlot* CUsbAudioDevice::Slot(ULONG Index) const {
    if (!m_pAsioStreams || Index >= m_AsioSlotCount)
        return nullptr;
    return reinterpret_cast<SAsioStreamSlot*>(static_cast<PUCHAR>(m_pAsioStreams) +
                                              Index * kAsioStateBytes);
}

// Finds the first engine format that agrees with the slot's channels and the owner's rate and
// sample type. It needs an owner and a slot whose Channels is already set. It also sets
// m_AsioBytesPerSample, which ResetPositions later uses for its byte arithmetic.
NTSTATUS CUsbAudioDevice::BuildRingFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) {
    using namespace usb_audio_device_asio_stream_detail;
    SAsioStreamSlot* slot = Slot(Index);
    IStreamEngine* engine = nullptr;
    if (!slot || !m_pAsioOwner || !NT_SUCCESS(GetStream(Index, &engine)) || !engine)
        return STATUS_NO_MATCH;
    const bool dsd = m_pAsioOwner->IoFormat == kAsioIoFormatDsd;
    // DSD travels in 64-bit containers, so the engine's frame rate is the bit rate divided by 64:
    // 2822400 becomes 44100.
    const ULONG rate = dsd ? m_pAsioOwner->SampleRate / 64 : m_pAsioOwner->SampleRate;
    const ULONG container = dsd ? 64 : ContainerBits(m_Asio.CurrentSampleType);
    const ULONG valid = dsd ? 64 : ValidBits(m_Asio.CurrentSampleType);
    const GUID& subformat = dsd ? KSDATAFORMAT_SUBTYPE_HX_DSD : KSDATAFORMAT_SUBTYPE_PCM;
    const ULONG count = engine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (!NT_SUCCESS(engine->GetFormat(i, &f)))
            continue;
        if (f.Format.nChannels == slot->Channels && f.Format.nSamplesPerSec == rate &&
            f.Format.wBitsPerSample == container && f.Samples.wValidBitsPerSample == valid &&
            IsEqualGUID(f.SubFormat, subformat)) {
            // The 22 bytes by which WAVEFORMATEXTENSIBLE extends WAVEFORMATEX.
            f.Format.cbSize = 22;
            *Format = f;
            m_AsioBytesPerSample = container / 8;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

// Copes with half-built slots, since each resource is tested before it is freed. Registrations
// must be gone before this runs, because zeroing the slot also loses the Client handle that
// UnregisterRings needs.
void CUsbAudioDevice::ReleaseRings() {
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot)
            continue;
        // The user mapping goes first, then the MDL that describes it, then the memory itself. In
        // another order the client would still see freed pool through its mapping. Unmapping a
        // user address has to happen in the process that holds the mapping.
        if (slot->Mdl) {
            if (slot->UserAddress)
                MmUnmapLockedPages(slot->UserAddress, slot->Mdl);
            IoFreeMdl(slot->Mdl);
        }
        if (slot->Ring)
            ExFreePoolWithTag(slot->Ring, kDescriptorTag);
        RtlZeroMemory(slot, sizeof *slot);
    }
    m_AsioNotifier = 0xFFFFFFFFu;
}

// Takes back the registrations made by RegisterRings. Client is cleared even when the interface
// cannot be queried, so a second call finds nothing to do.
void CUsbAudioDevice::UnregisterRings() {
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot || !slot->Client)
            continue;
        IStreamClient* client = usb_audio_device_asio_stream_detail::QueryStreamClient(this, i);
        if (client) {
            client->UnregisterClient(slot->Client->RegistrationHandle);
            client->Release();
        }
        slot->Client = nullptr;
    }
}

// Registers every armed ring or none: the first failure undoes the earlier registrations and
// returns its status. With no armed ring it succeeds without registering anything. The caller must
// have set the owner and m_AsioBufferFrames.
NTSTATUS CUsbAudioDevice::RegisterRings() {
    using namespace usb_audio_device_asio_stream_detail;
    const bool dsd = m_pAsioOwner->IoFormat == kAsioIoFormatDsd;
    const ULONG perMs = dsd ? m_pAsioOwner->SampleRate / 64000 : m_pAsioOwner->SampleRate / 1000;
    // Buffer length in whole milliseconds, with 0 standing in when the rate gives no frames per
    // millisecond. At 48000 Hz PCM, 480 frames give 10.
    const ULONG d = perMs ? m_AsioBufferFrames / perMs : 0;
    ULONG n = 0, each = 0;
    SplitPeriod(d, &n, &each);
    // One request fewer than the split is queued, but three for the shortest buffers. A 10 ms
    // buffer splits into 5 of 2 ms and registers 4, a 3 ms buffer registers 2 of 1 ms, and a 2 ms
    // buffer registers 3 of 1 ms.
    const ULONG count = d < 3 ? 3 : (n > 2 ? n - 1 : n);
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot || !slot->Armed)
            continue;
        WAVEFORMATEXTENSIBLE format = {};
        NTSTATUS status = BuildRingFormat(i, &format);
        IStreamClient* client = NT_SUCCESS(status) ? QueryStreamClient(this, i) : nullptr;
        if (NT_SUCCESS(status) && !client)
            status = STATUS_NO_MATCH;
        if (NT_SUCCESS(status)) {
            status = client->RegisterClient(kAsioClientKind, &format, each, count, StreamCallback,
                                            this, &slot->Client);
            client->Release();
            // Success without a handle is turned into a failure, because the later start, stop and
            // unregister calls all go through slot->Client.
            if (NT_SUCCESS(status) && !slot->Client)
                status = STATUS_UNSUCCESSFUL;
        }
        if (!NT_SUCCESS(status)) {
            slot->Client = nullptr;
            UnregisterRings();
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Validates the whole request before allocating, then builds rings, arms slots, registers them and
// writes the client's addresses to Output. All of it runs under m_AsioLock. BuffersCreated is set
// only at the very end, so Start and DisposeBuffers refuse a client whose buffers were not
// completed.
NTSTATUS CUsbAudioDevice::CreateBuffers(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength,
                                        PVOID Output, ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_stream_detail;
    *Returned = 0;
    if (CheckPort())
        return STATUS_INVALID_PARAMETER;
    m_AsioLock.Lock();
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client) {
        m_AsioLock.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    // A caller that becomes the owner here stays the owner only when its buffers are made.
    const bool tookOwnership = !m_bAsioOwned;
    if (tookOwnership) {
        m_pAsioOwner = client;
        m_bAsioOwned = TRUE;
    }
    const bool dsd = client->IoFormat == kAsioIoFormatDsd;
    const ULONG rate = client->SampleRate;
    // A client gets one set of buffers at a time, and only as the owner. The lower PCM bound of
    // 1000 keeps rate / 1000 from being zero in the arithmetic that follows.
    bool valid = m_pAsioOwner == client && !client->BuffersCreated &&
                 (dsd ? rate >= kAsioDsdMinimumRate : rate < kAsioDsdMinimumRate && rate >= 1000) &&
                 (dsd || IsAsioSampleType(m_Asio.CurrentSampleType));
    // The request: n channel entries and F frames, both bounded by what the device reports.
    ULONG n = 0, frames = 0, asioStreams = 0, asioChannels = 0;
    const ULONG streams = GetStreamCount();
    if (valid) {
        for (ULONG i = 0; i < streams && i < m_AsioSlotCount; ++i) {
            if (IsAsioStream(i)) {
                ++asioStreams;
                asioChannels += AsioStreamChannels(i, client->IoFormat);
            }
        }
        valid = Input && InputLength >= 12;
    }
    if (valid) {
        // The count sits at byte 4 and the frames at byte 8, followed at byte 12 by entries of two
        // ULONGs, direction and channel. The first four bytes are not read here.
        RtlCopyMemory(&n, static_cast<PUCHAR>(Input) + 4, 4);
        RtlCopyMemory(&frames, static_cast<PUCHAR>(Input) + 8, 4);
        // The largest buffer, about 50 ms in whole-millisecond steps: 48000 Hz PCM allows 2400
        // frames and 44100 Hz allows 2200, since 44100 / 1000 truncates to 44. DSD at 2822400
        // allows 64 * 50 * 44 = 140800.
        const ULONG maximum =
            dsd ? (rate % 44100 != 0 ? rate / 48000 * 50 * 48 : rate / 44100 * 50 * 44)
                : rate / 1000 * 50;
        const ULONG addressBytes = IoIs32bitProcess(nullptr) ? 4 : 8;
        // The count is bounded by the device's channels before it enters 12 + 8 * n, so the length
        // check cannot be met by a wrapped product. Output must hold exactly one address per ASIO
        // stream, 4 or 8 bytes wide depending on the calling process.
        valid = n <= asioChannels && InputLength == 12 + 8 * n && frames >= 1 &&
                frames <= maximum && asioStreams > 0 && Output &&
                OutputLength == addressBytes * asioStreams;
    }
    if (!valid) {
        if (tookOwnership) {
            m_pAsioOwner = nullptr;
            m_bAsioOwned = FALSE;
        }
        m_AsioLock.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    // One ring per ASIO stream.
    status = STATUS_SUCCESS;
    ULONG firstChannel[2] = {0, 0};
    const ULONG type = m_Asio.CurrentSampleType;
    for (ULONG i = 0; i < streams && i < m_AsioSlotCount && NT_SUCCESS(status); ++i) {
        SAsioStreamSlot* slot = Slot(i);
        // A zeroed slot is what lets ReleaseRings tell which resources were acquired if a later
        // step fails.
        RtlZeroMemory(slot, sizeof *slot);
        if (!IsAsioStream(i))
            continue;
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        const ULONG channels = AsioStreamChannels(i, client->IoFormat);
        const ULONG frame = dsd ? channels * 8 : channels * (type == 16 ? 2 : type == 17 ? 3 : 4);
        // The product is taken in 64 bits because bytes per frame times rate times milliseconds
        // can exceed a ULONG.
        const ULONGLONG e = dsd ? ULONGLONG(rate / 64) * frame * kAsioRingMilliseconds / 1000
                                : ULONGLONG(frame) * rate * kAsioRingMilliseconds / 1000;
        // Rounds down to whole frames, so the wrap at the end of the ring never splits a frame.
        const ULONG size = frame ? ULONG(frame * (e / frame)) : 0;
        slot->IsAsio = 1;
        slot->Ring = static_cast<PUCHAR>(
            AllocateZeroedPool(kAsioRingHeaderBytes + size, NonPagedPool, kDescriptorTag));
        if (slot->Ring && dsd)
            RtlFillMemory(slot->Ring + kAsioRingHeaderBytes, size, kDsdIdle);
        slot->Mdl = slot->Ring ? IoAllocateMdl(slot->Ring, kAsioRingHeaderBytes + size, FALSE,
                                               FALSE, nullptr)
                               : nullptr;
        if (slot->Mdl) {
            MmBuildMdlForNonPagedPool(slot->Mdl);
            slot->UserAddress = MmMapLockedPagesSpecifyCache(slot->Mdl, UserMode, MmCached, nullptr,
                                                             FALSE, NormalPagePriority);
        }
        if (!slot->UserAddress) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        slot->Direction = engine->GetDirection() ? 1 : 0;
        slot->Channels = channels;
        // Channels are numbered per direction across the streams. Two render streams of 2 and 4
        // channels start at 0 and 2, so render channel 3 belongs to the second one.
        slot->FirstChannel = firstChannel[slot->Direction];
        firstChannel[slot->Direction] += channels;
        slot->DataSize = size;
    }
    if (NT_SUCCESS(status)) {
        m_AsioBufferFrames = frames;
        for (ULONG k = 0; k < n; ++k) {
            ULONG entry[2] = {};
            RtlCopyMemory(entry, static_cast<PUCHAR>(Input) + 12 + 8 * k, 8);
            const ULONG direction = entry[0] ? 1 : 0;
            for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
                SAsioStreamSlot* slot = Slot(i);
                // One requested channel arms the whole ring that contains it. The lower bound is
                // tested first so that the unsigned subtraction cannot wrap. An entry that fits no
                // ring is ignored, and a duplicate changes nothing.
                if (slot->Ring && slot->Direction == direction && entry[1] >= slot->FirstChannel &&
                    entry[1] - slot->FirstChannel < slot->Channels)
                    slot->Armed = 1;
            }
        }
        ULONG lastCapture = 0xFFFFFFFFu, lastArmed = 0xFFFFFFFFu;
        for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
            SAsioStreamSlot* slot = Slot(i);
            if (!slot->Armed)
                continue;
            lastArmed = i;
            if (slot->Direction)
                lastCapture = i;
        }
        // One slot alone signals the client, otherwise the event would be set once per stream for
        // each period. The last armed capture stream is preferred, then the last armed render
        // stream. With nothing armed the index stays at all ones and matches no slot.
        m_AsioNotifier = lastCapture != 0xFFFFFFFFu ? lastCapture : lastArmed;
        status = RegisterRings();
    }
    if (NT_SUCCESS(status)) {
        ULONG written = 0;
        const bool narrow = IoIs32bitProcess(nullptr) != FALSE;
        for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
            SAsioStreamSlot* slot = Slot(i);
            if (!slot->Ring)
                continue;
            usb_audio_device_asio_stream_detail::WriteRingHeader(slot, i == m_AsioNotifier);
            const ULONGLONG address = reinterpret_cast<ULONG_PTR>(slot->UserAddress);
            // Addresses go out in slot order, for unarmed rings too. A 32-bit process receives the
            // low four bytes of each.
            RtlCopyMemory(static_cast<PUCHAR>(Output) + written, &address, narrow ? 4 : 8);
            written += narrow ? 4 : 8;
        }
        *Returned = written;
        client->BuffersCreated = 1;
    } else {
        // RegisterRings has already undone its own work on failure, and an error before it
        // registered nothing, so the slots can be released directly.
        ReleaseRings();
        m_pAsioOwner = nullptr;
        m_bAsioOwned = FALSE;
    }
    m_AsioLock.Unlock();
    return status;
}

NTSTATUS CUsbAudioDevice::DisposeBuffers(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID, ULONG,
                                         PULONG Returned) {
    *Returned = 0;
    m_AsioLock.Lock();
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client || client != m_pAsioOwner || !client->BuffersCreated) {
        m_AsioLock.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    // The order matters: streaming ends first, then the registrations are removed, then the memory
    // they copy to and from is freed.
    if (m_bAsioRunning)
        StopStreaming();
    // Cleared so that a start left over for the return to D0 does not outlive the buffers.
    m_bStoppedForPower = FALSE;
    UnregisterRings();
    ReleaseRings();
    client->BuffersCreated = 0;
    m_pAsioOwner = nullptr;
    m_bAsioOwned = FALSE;
    m_AsioLock.Unlock();
    return STATUS_SUCCESS;
}

// Tells the device that streaming began (1) or ended (0), and only when a partner device is found.
// It is a best effort: allocation or transfer failures are not reported, and streaming goes on
// regardless.
void CUsbAudioDevice::SendPartnerRequest(USHORT Value) {
    if (!FindPartnerDevice(m_VendorId, m_ProductId))
        return;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(URB), NonPagedPool, kDescriptorTag));
    if (!urb)
        return;
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_OUT,
                          0, usb_audio_device_asio_stream_detail::kPartnerStreamRequest, Value, 0,
                          nullptr, nullptr, 0, nullptr);
    SubmitUrb(urb);
    ExFreePoolWithTag(urb, kDescriptorTag);
}

// Stops and closes whatever StartStreaming got done, including a partial start, since Opened and
// Started are tracked separately for each slot. Callers hold m_AsioLock. The registrations stay,
// so a later start can reuse them.
void CUsbAudioDevice::StopStreaming() {
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot || !slot->Client || (!slot->Opened && !slot->Started))
            continue;
        IStreamClient* client = usb_audio_device_asio_stream_detail::QueryStreamClient(this, i);
        KIRQL irql;
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        const bool started = slot->Started != 0;
        // Cleared under the spin lock before StopClient, so a callback arriving during the stop
        // finds the slot not started and leaves the ring alone. The lock is dropped again before
        // calling into the engine.
        slot->Started = 0;
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
        if (client) {
            if (started)
                client->StopClient(slot->Client->RegistrationHandle, nullptr);
            if (slot->Opened)
                client->CloseClient(slot->Client->RegistrationHandle);
            client->Release();
        }
        slot->Opened = 0;
    }
    // False when a failed start is being rolled back, so no end request is sent for a start that
    // was never announced.
    if (m_bAsioRunning) {
        m_bAsioRunning = FALSE;
        SendPartnerRequest(0);
    }
}

// Works in two passes: all armed streams are opened before the first one is started, so they can
// share one start frame. Success leaves m_bAsioRunning set, and any failure rolls everything back.
NTSTATUS CUsbAudioDevice::StartStreaming() {
    using namespace usb_audio_device_asio_stream_detail;
    ULONG frame = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_AsioSlotCount && NT_SUCCESS(status); ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot || !slot->Armed || !slot->Client)
            continue;
        WAVEFORMATEXTENSIBLE format = {};
        status = BuildRingFormat(i, &format);
        IStreamClient* client = NT_SUCCESS(status) ? QueryStreamClient(this, i) : nullptr;
        if (NT_SUCCESS(status) && !client)
            status = STATUS_NO_MATCH;
        if (NT_SUCCESS(status)) {
            ULONG ms = 0;
            status = client->OpenClient(slot->Client->RegistrationHandle, &ms, &frame);
            if (NT_SUCCESS(status))
                slot->Opened = 1;
        }
        if (client)
            client->Release();
    }
    const ULONG start = frame + kStartFrameLead;
    // Capture streams (1) are started before render streams (0), all with the same start frame.
    for (ULONG direction : {1u, 0u}) {
        for (ULONG i = 0; i < m_AsioSlotCount && NT_SUCCESS(status); ++i) {
            SAsioStreamSlot* slot = Slot(i);
            if (!slot || !slot->Opened || slot->Direction != direction)
                continue;
            IStreamClient* client = QueryStreamClient(this, i);
            ULONG ms = 2;
            status =
                client ? client->StartClient(slot->Client->RegistrationHandle, start, &ms, nullptr)
                       : STATUS_NO_MATCH;
            if (client)
                client->Release();
            if (NT_SUCCESS(status)) {
                KIRQL irql;
                // Until this flag is set the callback ignores the slot's transfers.
                KeAcquireSpinLock(&m_AsioSpinLock, &irql);
                slot->Started = 1;
                KeReleaseSpinLock(&m_AsioSpinLock, irql);
            }
        }
    }
    if (!NT_SUCCESS(status)) {
        // Every ring streams or none does.
        StopStreaming();
        return status;
    }
    m_bAsioRunning = TRUE;
    SendPartnerRequest(1);
    return STATUS_SUCCESS;
}

// Puts all rings at their starting point and publishes the switch event, in one hold of the spin
// lock so that the callback never sees a mixture of old and new values. The callback signals
// nothing until the event is published here.
void CUsbAudioDevice::ResetPositions(PKEVENT SwitchEvent) {
    using namespace usb_audio_device_asio_stream_detail;
    const bool dsd = m_pAsioOwner && m_pAsioOwner->IoFormat == kAsioIoFormatDsd;
    const ULONG rate = m_pAsioOwner ? m_pAsioOwner->SampleRate : 0;
    const ULONG h = dsd ? rate / 64000 : rate / 1000;
    const ULONG b = dsd ? 8 : m_AsioBytesPerSample;
    // Buffer length in milliseconds, never below 2, matching the floor inside SplitPeriod so that
    // n and g agree with m.
    const ULONG m = h ? (m_AsioBufferFrames / h < 2 ? 2 : m_AsioBufferFrames / h) : 2;
    ULONG n = 0, g = 0;
    SplitPeriod(m, &n, &g);
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (!slot || !slot->Ring)
            continue;
        slot->DriverPosition = 0;
        slot->ClientPosition = 0;
        slot->StartLevel = 0;
        slot->PeriodCounter = 0;
        if (slot->Direction == 0) {
            // Bytes of one millisecond in this ring. Stereo at 48000 Hz with 4-byte samples gives
            // 2 * 48 * 4 = 384.
            const ULONG step = slot->Channels * h * b;
            ULONG count = n;
            ULONG position = 0;
            // The shortest buffer starts two milliseconds before the end of the ring. With a step
            // of 384 the position begins 768 bytes before the end, so that much of the tail is
            // played before offset 0 is reached.
            if (m == 2) {
                position = (g + 1) * step;
                count = 3;
            } else if (n == 1 || n == 2) {
                position = g * step;
                count = 2;
            } else {
                count = n - 1;
            }
            // An offset larger than the ring is ignored and the position stays 0. The modulo maps
            // an offset equal to the ring size to 0 as well, which keeps the position inside the
            // ring.
            if (position != 0 && position <= slot->DataSize) {
                slot->DriverPosition =
                    (slot->DataSize - position) % (slot->DataSize ? slot->DataSize : 1);
                slot->ClientPosition = slot->DriverPosition;
            }
            // StartLevel is a byte count. For stereo 4-byte samples at 48000 Hz, a 2 ms buffer
            // gives 2 * 2 * 1 * 48 * 4 = 768, and a 10 ms buffer, with count 4 and g 2, gives 4 *
            // 2 * 2 * 48 * 4 = 3072.
            slot->StartLevel = m == 2 ? (count - 1) * slot->Channels * g * h * b
                                      : count * slot->Channels * g * h * b;
        }
        WriteRingHeader(slot, i == m_AsioNotifier);
    }
    m_pAsioSwitchEvent = SwitchEvent;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
}

// Overwrites the data area of the armed rings, leaving the header alone. It takes no spin lock, so
// RunStop calls it only after the streams have been dealt with.
void CUsbAudioDevice::FillSilence() {
    const bool dsd = m_pAsioOwner && m_pAsioOwner->IoFormat == kAsioIoFormatDsd;
    for (ULONG i = 0; i < m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = Slot(i);
        if (slot && slot->Ring && slot->Armed)
            RtlFillMemory(slot->Ring + kAsioRingHeaderBytes, slot->DataSize,
                          dsd ? usb_audio_device_asio_stream_detail::kDsdSilence : 0);
    }
}

NTSTATUS CUsbAudioDevice::Start(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength, PVOID,
                                ULONG, PULONG Returned) {
    *Returned = 0;
    m_AsioLock.Lock();
    SAsioClient* client = FindAsioClient(FileObject);
    // A SwitchEvent still held means the client is already started, so a second start without a
    // stop is refused.
    if (!client || client != m_pAsioOwner || !client->BuffersCreated || client->SwitchEvent) {
        m_AsioLock.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    PKEVENT event = nullptr;
    NTSTATUS status = ReferenceUserEvent(Input, InputLength, &event);
    if (NT_SUCCESS(status)) {
        // The client's slot keeps the reference taken here until RunStop drops it, or until the
        // failure path below does.
        client->SwitchEvent = event;
        status = m_PowerState == PowerDeviceD0 ? StartStreaming() : STATUS_SUCCESS;
        if (m_PowerState != PowerDeviceD0)
            m_bStoppedForPower = TRUE;  // the return to D0 starts it
        if (NT_SUCCESS(status)) {
            ResetPositions(event);
        } else {
            client->SwitchEvent = nullptr;
            ObDereferenceObject(event);
        }
    }
    m_AsioLock.Unlock();
    return status;
}

// The shared body of an immediate and a delayed stop, called with m_AsioLock held. It fails if the
// client is not the owner or has no switch event, so a repeated stop is rejected.
NTSTATUS CUsbAudioDevice::RunStop(SAsioClient* Client) {
    if (!Client || Client != m_pAsioOwner || !Client->SwitchEvent)
        return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    PKEVENT event = Client->SwitchEvent;
    Client->SwitchEvent = nullptr;
    // Both pointers are cleared under the spin lock the callback holds while signalling. Once the
    // lock is released no callback can reach the event, and the reference can be dropped.
    if (m_pAsioSwitchEvent == event)
        m_pAsioSwitchEvent = nullptr;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    KeClearEvent(event);
    ObDereferenceObject(event);
    // Clearing the flag withdraws the start that was waiting for D0, so StopStreaming is not
    // called in that case.
    if (m_bStoppedForPower)
        m_bStoppedForPower = FALSE;
    else
        StopStreaming();
    FillSilence();
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::Stop(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID, ULONG,
                               PULONG Returned) {
    *Returned = 0;
    m_AsioLock.Lock();
    NTSTATUS status;
    if (m_PowerState != PowerDeviceD0)
        status = STATUS_PENDING;  // the dispatch routine hands the IRP to KeepPendingStop
    else
        status = RunStop(FindAsioClient(FileObject));
    m_AsioLock.Unlock();
    return status;
}

// The I/O manager calls this with the cancel spin lock held, so that lock is released first. The
// IRP is completed only after m_pPendingStop has stopped pointing at it.
void CUsbAudioDevice::PendingStopCancelled(PDEVICE_OBJECT, PIRP Irp) {
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    auto* device = static_cast<CUsbAudioDevice*>(Irp->Tail.Overlay.DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(&device->m_PendingStopLock, &irql);
    if (device->m_pPendingStop == Irp)
        device->m_pPendingStop = nullptr;
    KeReleaseSpinLock(&device->m_PendingStopLock, irql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

NTSTATUS CUsbAudioDevice::KeepPendingStop(PFILE_OBJECT FileObject, PIRP Irp) {
    m_AsioLock.Lock();
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    // The power state is read again under m_AsioLock, because it may have changed since Stop
    // returned STATUS_PENDING.
    if (m_PowerState == PowerDeviceD0) {
        // Back in D0 meanwhile: the stop runs now.
        status = RunStop(FindAsioClient(FileObject));
    } else if (FindAsioClient(FileObject)) {
        KIRQL irql;
        KeAcquireSpinLock(&m_PendingStopLock, &irql);
        // Only one stop can be parked. A second one falls through with STATUS_INVALID_PARAMETER
        // and is completed below.
        if (!m_pPendingStop) {
            Irp->Tail.Overlay.DriverContext[0] = this;
            IoMarkIrpPending(Irp);
            IoSetCancelRoutine(Irp, PendingStopCancelled);
            // Covers an IRP cancelled before the routine was set. If the routine can be taken
            // back, this call completes the IRP itself. If not, the cancel routine has it and is
            // waiting for m_PendingStopLock, so storing the pointer is harmless: the routine
            // clears it once the lock is free.
            if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr)) {
                status = STATUS_CANCELLED;
            } else {
                m_pPendingStop = Irp;
                status = STATUS_PENDING;
            }
        }
        KeReleaseSpinLock(&m_PendingStopLock, irql);
    }
    m_AsioLock.Unlock();
    if (status == STATUS_PENDING)
        return STATUS_PENDING;
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
}

// Completes the parked stop as cancelled without running it. A null OnlyFor matches any file
// object, otherwise only the stop of that file is taken.
void CUsbAudioDevice::CancelPendingStop(PFILE_OBJECT OnlyFor) {
    KIRQL irql;
    KeAcquireSpinLock(&m_PendingStopLock, &irql);
    PIRP irp = m_pPendingStop;
    if (irp && OnlyFor && IoGetCurrentIrpStackLocation(irp)->FileObject != OnlyFor)
        irp = nullptr;
    // Getting the routine back non-null decides who completes the IRP, so it is completed exactly
    // once.
    if (irp && !IoSetCancelRoutine(irp, nullptr))
        irp = nullptr;  // its cancel routine has it
    if (irp)
        m_pPendingStop = nullptr;
    KeReleaseSpinLock(&m_PendingStopLock, irql);
    if (!irp)
        return;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Claims the parked stop in the same way as CancelPendingStop, but carries it out and completes it
// with the result of RunStop.
void CUsbAudioDevice::FinishPendingStopInD0() {
    KIRQL irql;
    KeAcquireSpinLock(&m_PendingStopLock, &irql);
    PIRP irp = m_pPendingStop;
    if (irp && !IoSetCancelRoutine(irp, nullptr))
        irp = nullptr;
    if (irp)
        m_pPendingStop = nullptr;
    // Released before m_AsioLock is taken, since KeepPendingStop acquires the two in the opposite
    // order.
    KeReleaseSpinLock(&m_PendingStopLock, irql);
    if (!irp)
        return;
    m_AsioLock.Lock();
    const NTSTATUS status = RunStop(FindAsioClient(IoGetCurrentIrpStackLocation(irp)->FileObject));
    m_AsioLock.Unlock();
    irp->IoStatus.Information = 0;
    PcCompleteIrp(m_pDeviceObject, irp, status);
}

// Engine callback for every registered ring. A position notice advances the period count and may
// wake the client, while render and capture notices move data. Other codes are ignored, and so are
// notices for a slot that is not started.
void CUsbAudioDevice::StreamCallback(PVOID Context, PVOID Argument1, PVOID) {
    using namespace usb_audio_device_asio_stream_detail;
    auto* device = static_cast<CUsbAudioDevice*>(Context);
    auto* note = static_cast<StreamNotification*>(Argument1);
    if (!device || !note || !note->Client)
        return;
    const ULONG code = note->Code;
    if (code != kStreamNotifyPosition && code != kStreamNotifyRenderRequest &&
        code != kStreamNotifyCaptured)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&device->m_AsioSpinLock, &irql);
    for (ULONG i = 0; i < device->m_AsioSlotCount; ++i) {
        SAsioStreamSlot* slot = device->Slot(i);
        if (!slot || slot->Client != note->Client)
            continue;
        if (!slot->Started || !slot->Ring)
            break;
        if (code == kStreamNotifyPosition) {
            ++slot->PeriodCounter;
            // Signalled under the spin lock, which keeps RunStop from dropping the event reference
            // in the middle of the call.
            if (i == device->m_AsioNotifier && device->m_pAsioSwitchEvent)
                KeSetEvent(device->m_pAsioSwitchEvent, kSwitchIncrement, FALSE);
        } else {
            auto* buffer = static_cast<PUCHAR>(note->Data.Buffer);
            const ULONG length = note->Data.Length;
            const ULONG size = slot->DataSize;
            // A transfer must be smaller than the ring, so it wraps at most once and two copies
            // are enough. One that is not is skipped and leaves the position unchanged.
            if (buffer && size != 0 && length < size) {
                PUCHAR data = slot->Ring + kAsioRingHeaderBytes;
                const ULONG at = slot->DriverPosition % size;
                // Bytes up to the end of the ring, the rest continuing at its start. With a size
                // of 1000, a position of 900 and a length of 200, 100 bytes go at 900 and 100 at
                // 0, and the new position is 100.
                const ULONG first = length < size - at ? length : size - at;
                if (code == kStreamNotifyRenderRequest) {
                    RtlCopyMemory(buffer, data + at, first);
                    RtlCopyMemory(buffer + first, data, length - first);
                } else {
                    RtlCopyMemory(data + at, buffer, first);
                    RtlCopyMemory(data, buffer + first, length - first);
                }
                slot->DriverPosition = (at + length) % size;
            }
        }
        WriteRingHeader(slot, i == device->m_AsioNotifier);
        break;
    }
    KeReleaseSpinLock(&device->m_AsioSpinLock, irql);
}
