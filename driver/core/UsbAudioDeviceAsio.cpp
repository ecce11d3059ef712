// The private ASIO interface of the adapter: its clients, the device-wide settings and the
// requests of the device I/O controls.
#include <ntstrsafe.h>

#include "driver/core/AsioState.h"
#include "driver/core/config/FeatureRecord.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/StreamEngine.h"

namespace usb_audio_device_asio_detail {

// Answered by GetDriverName when the device has no product string. The size below counts the
// terminator: 23 characters and the null make 24 bytes.
constexpr char kDefaultDriverName[] = "Corvane USB ASIO Device";
constexpr ULONG kDefaultDriverNameSize = sizeof kDefaultDriverName;  // 24
static_assert(kDefaultDriverNameSize == 24);
// Bytes of UTF-16 text asked of the device, which is room for 130 characters.
constexpr ULONG kProductStringBytes = 260;
// Bytes, not characters: 51 WCHARs with the terminator.
constexpr ULONG kNameBufferBytes = 102;
// GetSampleTypes reports its matches in this order. Its kept array has one place for each entry,
// so a sixth type here needs a larger array there.
constexpr ULONG kOfferedSampleTypes[] = {16, 17, 24, 27, 18};
constexpr KPRIORITY kChangeIncrement = 8;

// The sample type a stream format offers.
ULONG SampleTypeOfFormat(const WAVEFORMATEXTENSIBLE& f) {
    // The container size decides first, and for 32-bit containers the valid bits decide further:
    // 24 valid bits in 32 give type 27, while 24 packed bits give 17. Another width gives 0, which
    // is not in kOfferedSampleTypes and so matches none of the types GetSampleTypes asks about.
    switch (f.Format.wBitsPerSample) {
        case 16:
            return 16;
        case 24:
            return 17;
        case 32:
            return f.Samples.wValidBitsPerSample == 16   ? 24
                   : f.Samples.wValidBitsPerSample == 24 ? 27
                                                         : 18;
        default:
            return 0;
    }
}

// A kind that is neither PCM nor DSD matches no format. This is what makes CheckKindLocked refuse
// an unknown kind sent by a client, as the streams then show zero channels for it.
bool FormatIsKind(const WAVEFORMATEXTENSIBLE& f, ULONG IoFormat) {
    if (IoFormat == kAsioIoFormatPcm)
        return IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    if (IoFormat == kAsioIoFormatDsd)
        return IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_HX_DSD);
    return false;
}

// Index counts 4-byte words, so index 2 reads bytes 8 to 11. The copy avoids assumptions about
// alignment, but the length is not checked here: the caller must have made sure that the word lies
// inside the buffer.
ULONG ReadWord(const void* Buffer, ULONG Index) {
    ULONG value = 0;
    RtlCopyMemory(&value, static_cast<const UCHAR*>(Buffer) + Index * 4, 4);
    return value;
}

// Counterpart of ReadWord, with the same duty on the caller: the record must be long enough for
// the word at Index.
void WriteWord(void* Buffer, ULONG Index, ULONG Value) {
    RtlCopyMemory(static_cast<UCHAR*>(Buffer) + Index * 4, &Value, 4);
}

// The ASIO lock for one operation's whole duration.
class CAsioLockHold {
public:
    explicit CAsioLockHold(CKMutex& Lock) : m_Lock(Lock) { m_Lock.Lock(); }
    // Runs on each way out of the operation, so the many early returns below need no unlock of
    // their own.
    ~CAsioLockHold() { m_Lock.Unlock(); }
    // A copy would unlock the same mutex a second time.
    CAsioLockHold(const CAsioLockHold&) = delete;
    CAsioLockHold& operator=(const CAsioLockHold&) = delete;

private:
    CKMutex& m_Lock;
};

}  // namespace usb_audio_device_asio_detail

// --- Streams -----------------------------------------------------------------------------------

bool CUsbAudioDevice::IsAsioStream(ULONG Index) {
    // Without a family object, or when the family refuses the index, the stream counts as not
    // being an ASIO stream and the loops below pass over it.
    UCHAR record[kFeatureRecordSize] = {};
    return m_pFamilyAdapter && NT_SUCCESS(m_pFamilyAdapter->GetStreamInformation(Index, record)) &&
           FeatureRecordHasAsioFlag(record);
}

// Gives the largest channel count among the stream's formats of this kind, not the count of a
// selected format: PCM formats with 2 and 8 channels give 8. The result is 0 when the stream
// cannot be had or has no format of the kind, and AsioStreamHasKind relies on that.
ULONG CUsbAudioDevice::AsioStreamChannels(ULONG Index, ULONG IoFormat) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStream(Index, &engine)) || !engine)
        return 0;
    ULONG channels = 0;
    const ULONG count = engine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) &&
            usb_audio_device_asio_detail::FormatIsKind(f, IoFormat) &&
            f.Format.nChannels > channels)
            channels = f.Format.nChannels;
    }
    return channels;
}

// One matching format is enough, whatever its rate, channel count or kind.
bool CUsbAudioDevice::AsioStreamOffers(ULONG Index, ULONG SampleType) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStream(Index, &engine)) || !engine)
        return false;
    const ULONG count = engine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) &&
            usb_audio_device_asio_detail::SampleTypeOfFormat(f) == SampleType)
            return true;
    }
    return false;
}

bool CUsbAudioDevice::AsioStreamHasKind(ULONG Index, ULONG IoFormat) {
    return AsioStreamChannels(Index, IoFormat) != 0;
}

// Tells whether one of the stream's formats can carry Rate. For PCM the format's rate must equal
// it. For DSD, Rate is a bit rate while the format states the rate of the words that carry the
// bits, so it is converted first.
bool CUsbAudioDevice::AsioStreamAcceptsRate(ULONG Index, ULONG IoFormat, ULONG Rate) {
    IStreamEngine* engine = nullptr;
    if (!NT_SUCCESS(GetStream(Index, &engine)) || !engine)
        return false;
    const ULONG count = engine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (!NT_SUCCESS(engine->GetFormat(i, &f)) ||
            !usb_audio_device_asio_detail::FormatIsKind(f, IoFormat))
            continue;
        if (IoFormat == kAsioIoFormatPcm) {
            if (f.Format.nSamplesPerSec == Rate)
                return true;
            continue;
        }
        // At 2822400, a 16-bit format must run at 2822400 / 16 = 176400, whatever its channel
        // count. A 32-bit format divides by its channel pairs too: 88200 for two channels, 44100
        // for four.
        const ULONG bits = f.Format.wBitsPerSample;
        const ULONG pairs = f.Format.nChannels / 2;
        ULONG wanted = 0;
        // A format with no bits, or with fewer than two channels outside the 16-bit case, leaves
        // wanted at 0. This avoids a division by zero, and the test for 0 below keeps such a
        // format from matching.
        if (bits == 16)
            wanted = Rate / 16;
        else if (bits != 0 && pairs != 0)
            wanted = Rate / bits / pairs;
        if (wanted != 0 && f.Format.nSamplesPerSec == wanted)
            return true;
    }
    return false;
}

// --- Clients -----------------------------------------------------------------------------------

SAsioClient* CUsbAudioDevice::FindAsioClient(PFILE_OBJECT FileObject) {
    // The callers pass the request's file object on unchecked; a null one is simply an unknown
    // client.
    if (!FileObject)
        return nullptr;
    // The list is changed under the ASIO lock, so the caller must hold it here and for as long as
    // it uses the client returned.
    for (CKernelList::Node* node = m_AsioClients.GetHeadPosition(); node; node = node->pNext) {
        auto* client = static_cast<SAsioClient*>(node->pData);
        if (client->FileObject == FileObject)
            return client;
    }
    return nullptr;
}

// Wakes each client that registered an event, including the one whose request made the change. The
// caller holds the ASIO lock, which keeps the list and the event references in place during the
// walk.
void CUsbAudioDevice::SignalChangeEvents() {
    for (CKernelList::Node* node = m_AsioClients.GetHeadPosition(); node; node = node->pNext) {
        auto* client = static_cast<SAsioClient*>(node->pData);
        if (client->ChangeEvent)
            KeSetEvent(client->ChangeEvent, usb_audio_device_asio_detail::kChangeIncrement, FALSE);
    }
}

// Writes the value as four binary bytes. No result is handed back, so a setting already changed in
// memory stays in force even if it could not be stored.
void CUsbAudioDevice::StoreAsioValue(PCWSTR Name, ULONG Value) {
    RegistryValueAccess(m_pDeviceObject, RegistryWrite, nullptr, Name, REG_BINARY, &Value,
                        sizeof Value);
}

// The handle of a set-change-event or start request: exactly the caller's handle size.
NTSTATUS CUsbAudioDevice::ReferenceUserEvent(PVOID Input, ULONG InputLength, PKEVENT* Event) {
    *Event = nullptr;
    HANDLE handle = nullptr;
    if (!Input)
        return STATUS_INVALID_PARAMETER;
    // A null IRP makes this test the current process, so the function must run in the context of
    // the process that sent the request.
    if (IoIs32bitProcess(nullptr)) {
        if (InputLength != 4)
            return STATUS_INVALID_PARAMETER;
        // A 32-bit process passes a 4-byte handle, which is widened with zeros to the kernel's
        // handle size.
        ULONG value = 0;
        RtlCopyMemory(&value, Input, 4);
        handle = reinterpret_cast<HANDLE>(ULONG_PTR(value));
    } else {
        if (InputLength != sizeof(HANDLE))
            return STATUS_INVALID_PARAMETER;
        RtlCopyMemory(&handle, Input, sizeof(HANDLE));
    }
    PVOID object = nullptr;
    // UserMode has the handle checked with the caller's own rights, and the type argument refuses
    // handles to objects that are not events. On success the reference belongs to our caller, who
    // must drop it with ObDereferenceObject.
    NTSTATUS status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                UserMode, &object, nullptr);
    // The different reasons for a failed handle are folded into one status for the client.
    if (!NT_SUCCESS(status))
        return STATUS_INVALID_PARAMETER;
    *Event = static_cast<PKEVENT>(object);
    return STATUS_SUCCESS;
}

// Adds a client for the file object, starting from the device-wide settings. A null or already
// registered file object is refused, so a lookup by file object has one answer.
NTSTATUS CUsbAudioDevice::Open(PFILE_OBJECT FileObject) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    if (!FileObject || FindAsioClient(FileObject))
        return STATUS_UNSUCCESSFUL;
    auto* client = static_cast<SAsioClient*>(
        AllocateZeroedPool(sizeof(SAsioClient), NonPagedPool, kDescriptorTag));
    if (!client)
        return STATUS_UNSUCCESSFUL;
    client->FileObject = FileObject;
    // These are the client's own copies. Later requests refresh them from m_Asio one by one, so
    // they can lag behind a change made by another client.
    client->SampleType = m_Asio.CurrentSampleType;
    client->LatencyIndex = m_Asio.LatencyIndex;
    client->SampleRate = m_Asio.SampleRate;
    // The kind belongs to the client alone and starts as PCM, whatever other clients have chosen.
    client->IoFormat = kAsioIoFormatPcm;
    if (!m_AsioClients.AddTail(client)) {
        // The list did not take the client, so it is still ours to free, with the tag it was
        // allocated with.
        ExFreePoolWithTag(client, kDescriptorTag);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Takes the client apart from the outside in: streaming, rings, switch event, ownership, change
// event, and finally its list entry and memory. A file object without a client gives
// STATUS_UNSUCCESSFUL.
NTSTATUS CUsbAudioDevice::Close(PFILE_OBJECT FileObject) {
    // A stop kept for this client goes first: its file object is closing.
    CancelPendingStop(FileObject);
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_UNSUCCESSFUL;
    // The order matters: the stream stops before its rings are unregistered, and they are
    // unregistered before their memory goes. Otherwise streaming could still reach rings that are
    // being released.
    if (client->BuffersCreated) {
        if (m_bAsioRunning)
            StopStreaming();
        m_bStoppedForPower = FALSE;
        UnregisterRings();
        ReleaseRings();
        client->BuffersCreated = 0;
    }
    if (client->SwitchEvent) {
        KIRQL irql;
        // The shared pointer is read under the spin lock, not the mutex. Clearing it there before
        // the reference is dropped keeps users of m_pAsioSwitchEvent from signalling an event that
        // may be gone. It is left alone if it holds another event.
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        if (m_pAsioSwitchEvent == client->SwitchEvent)
            m_pAsioSwitchEvent = nullptr;
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
        ObDereferenceObject(client->SwitchEvent);
        client->SwitchEvent = nullptr;
    }
    // Closing a client that is not the owner leaves the ownership as it is.
    if (m_pAsioOwner == client) {
        m_pAsioOwner = nullptr;
        m_bAsioOwned = FALSE;
    }
    // A sample type chosen with SetSampleType becomes current here once there is no owner. If type
    // 17 is set while an owner runs with 16, 16 stays current through the close of other clients,
    // and the owner's own close switches to 17 and stores it.
    if (!m_bAsioOwned) {
        StoreAsioValue(u"ASIOMLDataBitDepth", m_Asio.PendingSampleType);
        m_Asio.CurrentSampleType = m_Asio.PendingSampleType;
    }
    if (client->ChangeEvent)
        ObDereferenceObject(client->ChangeEvent);
    // The loop ends right after the removal, because the node must not be used to step on once it
    // has left the list.
    for (CKernelList::Node* node = m_AsioClients.GetHeadPosition(); node; node = node->pNext) {
        if (node->pData == client) {
            m_AsioClients.RemoveAt(node);
            break;
        }
    }
    // Comes last: until the removal above, FindAsioClient and SignalChangeEvents could still reach
    // this memory through the list.
    ExFreePoolWithTag(client, kDescriptorTag);
    return STATUS_SUCCESS;
}

// --- Queries -----------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::GetDriverName(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                        ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    if (!FindAsioClient(FileObject))
        return STATUS_INVALID_PARAMETER;
    if (OutputLength != 0 && !Output)
        return STATUS_INVALID_PARAMETER;
    // In USB, string index 0 means that the device has no such string.
    if (m_ProductIndex == 0) {
        // A zero length asks for the size. STATUS_BUFFER_OVERFLOW makes DispatchAsioRequest pass
        // the returned length on to the caller.
        if (OutputLength == 0) {
            *Returned = kDefaultDriverNameSize;
            return STATUS_BUFFER_OVERFLOW;
        }
        // The built-in name is cut to fit: a 10-byte buffer gets "Corvane U" and a null. The
        // device's own string further down is not cut; a short buffer is refused there.
        const ULONG copy =
            OutputLength < kDefaultDriverNameSize ? OutputLength : kDefaultDriverNameSize;
        RtlCopyMemory(Output, kDefaultDriverName, copy);
        static_cast<char*>(Output)[copy - 1] = 0;
        *Returned = copy;
        return STATUS_SUCCESS;
    }
    // One element more than the length passed to the read, and zeroed, so a terminator remains
    // after a full read.
    WCHAR text[kProductStringBytes / 2 + 1] = {};
    ULONG characters = 0;
    NTSTATUS status = ReadUsbStringText(this, m_ProductIndex, kProductStringBytes, kDescriptorTag,
                                        text, kProductStringBytes / 2, &characters);
    if (!NT_SUCCESS(status))
        return status;
    // At most 129 characters are kept, so that the answer with its null stays within 130 bytes.
    if (characters > kProductStringBytes / 2 - 1)
        characters = kProductStringBytes / 2 - 1;
    // Drops the padding some devices put after their name; a name made of spaces becomes the empty
    // string.
    while (characters > 0 && text[characters - 1] == u' ')
        --characters;
    // The answer has one byte per character plus the null: "Headset" padded with two spaces needs
    // 8 bytes.
    const ULONG needed = characters + 1;
    if (OutputLength == 0) {
        *Returned = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    // The dispatcher does not forward the length with this status, so a client learns the size by
    // asking with length 0.
    if (OutputLength < needed) {
        *Returned = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<char*>(Output);
    // The answer is plain ASCII: each UTF-16 unit from 0x80 up becomes a question mark, so the
    // length computed above still holds.
    for (ULONG i = 0; i < characters; ++i)
        out[i] = text[i] < 0x80 ? char(text[i]) : '?';
    out[characters] = 0;
    *Returned = needed;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetChannels(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                      ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    // Adds up the channels of the ASIO streams for this client's kind, so a PCM client and a DSD
    // client can get different totals. The output length must match exactly.
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client || !Output || OutputLength != kAsioChannelsBytes)
        return STATUS_INVALID_PARAMETER;
    ULONG streams = 0, outputs = 0, inputs = 0;
    const ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        if (!IsAsioStream(i))
            continue;
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine)
            continue;
        const ULONG channels = AsioStreamChannels(i, client->IoFormat);
        if (engine->GetDirection())
            inputs += channels;
        else
            outputs += channels;
        // Counted even when the stream has no channels of the client's kind.
        ++streams;
    }
    // Order of the record: streams, output channels, input channels, and a zero word.
    WriteWord(Output, 0, streams);
    WriteWord(Output, 1, outputs);
    WriteWord(Output, 2, inputs);
    WriteWord(Output, 3, 0);
    *Returned = kAsioChannelsBytes;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetChannelInfo(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                         ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client || !Output || OutputLength != kAsioChannelInfoBytes)
        return STATUS_INVALID_PARAMETER;
    // From here to the free at the end there must be no early return, or the buffer would leak.
    auto* name =
        static_cast<PWCHAR>(AllocateZeroedPool(kNameBufferBytes, NonPagedPool, kDescriptorTag));
    if (!name)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The question arrives in the same record as the answer: words 0 and 1 hold the channel and
    // the direction. They are read before the record is filled in.
    const ULONG channel = ReadWord(Output, 0);
    const ULONG wantInput = ReadWord(Output, 1) != 0 ? 1 : 0;
    WriteWord(Output, 3, 0);  // channel group
    // Channels are numbered through the streams of one direction, and first is the number where
    // the current stream begins. With streams of 2 and 8 channels, channel 5 is not in the first
    // (0 to 1); first becomes 2, and 5 - 2 = 3 is its place in the second.
    ULONG first = 0;
    const ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        if (!IsAsioStream(i))
            continue;
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine ||
            (engine->GetDirection() ? 1u : 0u) != wantInput)
            continue;
        const ULONG channels = AsioStreamChannels(i, client->IoFormat);
        // The first test keeps the subtraction from wrapping below zero; comparing the difference
        // also avoids an overflow of first + channels.
        if (channel >= first && channel - first < channels) {
            WCHAR engineName[64] = {};
            engine->GetName(engineName);
            // Ends the text whatever GetName wrote into the last element.
            engineName[63] = 0;
            // The number is the place inside the stream, not the one asked for: channel 5 of the
            // example gets "_03 ch". A name too long for the buffer is cut and still terminated.
            RtlStringCbPrintfW(name, kNameBufferBytes, u"%ws_%02d ch", engineName,
                               int(channel - first));
            char ansi[32] = {};
            // Stops at 31 characters, so the last byte of the zeroed array remains the terminator.
            for (ULONG c = 0; c < 31 && name[c]; ++c)
                ansi[c] = name[c] < 0x80 ? char(name[c]) : '?';
            // The ownership flag is device-wide; it does not tell whether this client or this
            // channel is in use.
            WriteWord(Output, 2, m_bAsioOwned ? 1 : 0);
            // A DSD client gets the DSD type. Others get the current sample type, not one still
            // pending.
            WriteWord(Output, 4,
                      client->IoFormat == kAsioIoFormatDsd ? ULONG(kAsioSampleTypeDsd)
                                                           : m_Asio.CurrentSampleType);
            // The text follows the five words, at bytes 20 to 51.
            RtlCopyMemory(static_cast<UCHAR*>(Output) + 20, ansi, sizeof ansi);
            break;
        }
        first += channels;
    }
    ExFreePoolWithTag(name, kDescriptorTag);
    *Returned = kAsioChannelInfoBytes;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::SetChangeEvent(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength,
                                         PVOID, ULONG, PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    // A client has one change event at a time; a second needs ReleaseChangeEvent first, or the
    // reference to the old one would be lost.
    if (!client || client->ChangeEvent)
        return STATUS_INVALID_PARAMETER;
    PKEVENT event = nullptr;
    NTSTATUS status = ReferenceUserEvent(Input, InputLength, &event);
    // The reference passes to the client. ReleaseChangeEvent or Close drops it.
    if (NT_SUCCESS(status))
        client->ChangeEvent = event;
    return status;
}

NTSTATUS CUsbAudioDevice::ReleaseChangeEvent(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID, ULONG,
                                             PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client || !client->ChangeEvent)
        return STATUS_INVALID_PARAMETER;
    ObDereferenceObject(client->ChangeEvent);
    // Cleared under the same lock, so that SignalChangeEvents does not set the event and Close
    // does not drop it a second time.
    client->ChangeEvent = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetOwnerState(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                        ULONG OutputLength, PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    if (!FindAsioClient(FileObject))
        return STATUS_INVALID_PARAMETER;
    *Returned = 4;
    if (OutputLength == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (OutputLength < 4 || !Output)
        return STATUS_BUFFER_TOO_SMALL;
    // The flag is 1 for the owner itself as well as for the others.
    usb_audio_device_asio_detail::WriteWord(Output, 0, m_bAsioOwned ? 1 : 0);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetSampleTypes(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                         ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    // Keeps a type when each ASIO stream has a format for it. If one stream offers 16 and 17 and
    // another 16 and 27, just 16 remains.
    ULONG kept[5] = {};
    ULONG n = 0;
    bool any = false;
    const ULONG count = GetStreamCount();
    for (ULONG type : kOfferedSampleTypes) {
        bool all = true;
        for (ULONG i = 0; i < count && all; ++i) {
            if (!IsAsioStream(i))
                continue;
            any = true;
            all = AsioStreamOffers(i, type);
        }
        // Without an ASIO stream, all stays true for lack of a refusal; any keeps that from
        // counting as support.
        if (all && any)
            kept[n++] = type;
    }
    if (!any)
        n = 0;
    // Two words, the selected type and the count, come before the list: three types need 8 + 12 =
    // 20 bytes.
    const ULONG needed = 8 + 4 * n;
    // A size query on a device without ASIO streams fails, while a request with a buffer gets a
    // list of length 0.
    if (OutputLength == 0 || !Output) {
        if (!any)
            return STATUS_INVALID_PARAMETER;
        *Returned = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputLength < needed) {
        *Returned = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Reports the type chosen last, which may not be current yet, and brings the client's copy up
    // to it.
    client->SampleType = m_Asio.PendingSampleType;
    WriteWord(Output, 0, m_Asio.PendingSampleType);
    WriteWord(Output, 1, n);
    for (ULONG i = 0; i < n; ++i)
        WriteWord(Output, 2 + i, kept[i]);
    *Returned = needed;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetLatencyTable(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output,
                                          ULONG OutputLength, PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    *Returned = kAsioLatencyTableBytes;
    if (OutputLength == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (OutputLength < kAsioLatencyTableBytes || !Output)
        return STATUS_BUFFER_TOO_SMALL;
    // Another client may have changed the index, so the client's copy is brought up to date as it
    // is reported.
    client->LatencyIndex = m_Asio.LatencyIndex;
    WriteWord(Output, 0, m_Asio.LatencyIndex);
    WriteWord(Output, 1, kAsioLatencyCount);
    for (ULONG i = 0; i < kAsioLatencyCount; ++i)
        WriteWord(Output, 2 + i, kAsioLatencyTable[i]);
    return STATUS_SUCCESS;
}

// --- Settings ----------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::SetSampleType(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                        PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    // The length is not checked here: the request table lets through no input shorter than 4
    // bytes. The same holds for the other settings that read one word.
    const ULONG type = usb_audio_device_asio_detail::ReadWord(Input, 0);
    if (!IsAsioSampleType(type))
        return STATUS_INVALID_PARAMETER;
    client->SampleType = type;
    // The running type is left alone, since an owner may have buffers laid out for it. Close makes
    // the pending type current when there is no owner.
    m_Asio.PendingSampleType = type;
    SignalChangeEvents();
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::SetLatency(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                     PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    const ULONG index = usb_audio_device_asio_detail::ReadWord(Input, 0);
    if (index >= kAsioLatencyCount)
        return STATUS_INVALID_PARAMETER;
    client->LatencyIndex = index;
    // Unlike the sample type, the index changes at once for the whole device and is stored right
    // away. Clients see it the next time they ask for latencies, buffer sizes or the table.
    m_Asio.LatencyIndex = index;
    StoreAsioValue(u"ASIOMLDataLatency", index);
    SignalChangeEvents();
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetLatencies(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output, ULONG,
                                       PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    client->LatencyIndex = m_Asio.LatencyIndex;
    // The index is checked again before use; one outside the table falls back to entry 4.
    const ULONG l =
        kAsioLatencyTable[m_Asio.LatencyIndex < kAsioLatencyCount ? m_Asio.LatencyIndex : 4];
    const ULONG r = client->SampleRate;
    ULONG first, second;
    if (client->IoFormat != kAsioIoFormatDsd) {
        // Whole frames per millisecond times the table entry, with the remainder dropped first: at
        // 44100 an entry of 10 gives 44 * 10 = 440, not 441. The second figure is 880.
        first = r / 1000 * l;
        second = first * 2;
    } else if (r <= kAsioDsdMinimumRate - 1) {
        // Reached when a client has switched to DSD but its rate is still a PCM one. The constants
        // equal what the last branch gives for 2822400: 64 * 44 = 2816, and twice that.
        first = 2816 * l;
        second = 5632 * l;
    } else if (r % 44100 != 0) {
        // For rates that are not multiples of 44100: 3072000 / 48000 = 64, so an entry of 10 gives
        // 64 * 10 * 48 = 30720, and 61440 for the second.
        first = r / 48000 * l * 48;
        second = r / 48000 * l * 96;
    } else {
        // The same for the 44100 family, with 44 in place of 48: 5644800 / 44100 = 128, so an
        // entry of 10 gives 56320 and 112640.
        first = r / 44100 * l * 44;
        second = r / 44100 * l * 88;
    }
    WriteWord(Output, 0, first);
    WriteWord(Output, 1, second);
    *Returned = 8;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetSampleRate(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output, ULONG,
                                        PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    if (!FindAsioClient(FileObject))
        return STATUS_INVALID_PARAMETER;
    // This is the device-wide rate. It can differ from the client's own copy, which SetSampleRate
    // leaves alone while the client has buffers.
    usb_audio_device_asio_detail::WriteWord(Output, 0, m_Asio.SampleRate);
    *Returned = 4;
    return STATUS_SUCCESS;
}

// The caller holds the ASIO lock. One ASIO stream that refuses the rate is enough for
// STATUS_UNSUCCESSFUL; a device with no ASIO stream gives STATUS_INVALID_PARAMETER, so that
// nothing to ask is not taken for a yes.
NTSTATUS CUsbAudioDevice::CheckRateLocked(SAsioClient* Client, ULONG Rate) {
    bool any = false;
    const ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        if (!IsAsioStream(i))
            continue;
        any = true;
        if (!AsioStreamAcceptsRate(i, Client->IoFormat, Rate))
            return STATUS_UNSUCCESSFUL;
    }
    return any ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CUsbAudioDevice::CanSampleRate(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                        PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    // Asks the streams and changes nothing. The split between PCM and DSD rates made in
    // SetSampleRate is not applied here.
    return CheckRateLocked(client, usb_audio_device_asio_detail::ReadWord(Input, 0));
}

NTSTATUS CUsbAudioDevice::SetSampleRate(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                        PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    const ULONG rate = usb_audio_device_asio_detail::ReadWord(Input, 0);
    const bool dsd = client->IoFormat == kAsioIoFormatDsd;
    // The DSD minimum divides the rates between the two kinds: a DSD client must be at or above
    // it, a PCM client below.
    if (dsd ? rate < kAsioDsdMinimumRate : rate >= kAsioDsdMinimumRate)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CheckRateLocked(client, rate);
    if (!NT_SUCCESS(status))
        return status;
    // Reached once the streams have accepted the rate, so a refused one is neither kept nor
    // stored.
    m_Asio.SampleRate = rate;
    StoreAsioValue(u"ASIOMLSampleRate", rate);
    // With buffers in place the client's copy keeps the old rate, which GetLatencies and
    // GetBufferSize go on using, and the events announce the change. Without buffers the copy can
    // follow at once.
    if (client->BuffersCreated)
        SignalChangeEvents();
    else
        client->SampleRate = rate;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetBufferSize(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output, ULONG,
                                        PULONG Returned) {
    using namespace usb_audio_device_asio_detail;
    CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    client->LatencyIndex = m_Asio.LatencyIndex;
    const ULONG b = m_Asio.LatencyIndex < kAsioLatencyCount ? m_Asio.LatencyIndex : 4;
    const ULONG r = client->SampleRate;
    ULONG minimum, maximum, preferred, granularity;
    if (client->IoFormat != kAsioIoFormatDsd) {
        // The range runs from 2 ms to 50 ms in whole frames per millisecond: 96 to 2400 at 48000,
        // and 88 to 2200 at 44100, where the division drops the remainder.
        minimum = r / 1000 * 2;
        maximum = r / 1000 * 50;
        preferred = r / 1000 * kAsioLatencyTable[b];
        granularity = 1;
    } else {
        // A client that switched to DSD but still has a PCM rate fails here, whereas GetLatencies
        // answers it with fixed figures.
        if (r < kAsioDsdMinimumRate || (r % 44100 != 0 && r % 48000 != 0))
            return STATUS_INVALID_PARAMETER;
        // 44100 is tested first, so a rate that is a multiple of both base rates counts with it.
        const bool by48 = r % 44100 != 0;
        const ULONG m = by48 ? r / 48000 : r / 44100;
        const ULONG unit = by48 ? 48 : 44;
        // At 2822400, m is 64 and unit 44, giving a minimum of 64 * 4 * 44 = 11264, a maximum of
        // 140800 and a granularity of 64.
        minimum = m * 4 * unit;
        maximum = m * 50 * unit;
        // Table entry 0 is not used for DSD; index 0 takes entry 1 instead.
        preferred = m * kAsioLatencyTable[b < 1 ? 1 : b] * unit;
        granularity = m;
    }
    WriteWord(Output, 0, minimum);
    WriteWord(Output, 1, maximum);
    WriteWord(Output, 2, preferred);
    WriteWord(Output, 3, granularity);
    *Returned = 16;
    return STATUS_SUCCESS;
}

// Follows the rules of CheckRateLocked: the caller holds the lock, one stream without a format of
// the kind refuses it, and no ASIO stream at all is STATUS_INVALID_PARAMETER.
NTSTATUS CUsbAudioDevice::CheckKindLocked(ULONG Kind) {
    bool any = false;
    const ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        if (!IsAsioStream(i))
            continue;
        any = true;
        if (!AsioStreamHasKind(i, Kind))
            return STATUS_UNSUCCESSFUL;
    }
    return any ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CUsbAudioDevice::CanIoFormat(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                      PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    if (!FindAsioClient(FileObject))
        return STATUS_INVALID_PARAMETER;
    return CheckKindLocked(usb_audio_device_asio_detail::ReadWord(Input, 0));
}

NTSTATUS CUsbAudioDevice::SetIoFormat(PFILE_OBJECT FileObject, PVOID Input, ULONG, PVOID, ULONG,
                                      PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    const ULONG kind = usb_audio_device_asio_detail::ReadWord(Input, 0);
    NTSTATUS status = CheckKindLocked(kind);
    // Changes this client alone: the kind is neither stored nor announced, and the client's rate
    // stays as it was, so a matching rate has to be set afterwards.
    if (NT_SUCCESS(status))
        client->IoFormat = kind;
    return status;
}

NTSTATUS CUsbAudioDevice::GetIoFormat(PFILE_OBJECT FileObject, PVOID, ULONG, PVOID Output, ULONG,
                                      PULONG Returned) {
    usb_audio_device_asio_detail::CAsioLockHold hold(m_AsioLock);
    *Returned = 0;
    SAsioClient* client = FindAsioClient(FileObject);
    if (!client)
        return STATUS_INVALID_PARAMETER;
    usb_audio_device_asio_detail::WriteWord(Output, 0, client->IoFormat);
    *Returned = 4;
    return STATUS_SUCCESS;
}

// --- The device I/O controls -----------------------------------------------------------------

namespace usb_audio_device_asio_detail {

// Used for both directions of a request. As an output rule, SizeHandle checks nothing in
// CheckSizes.
enum ESizeRule : UCHAR {
    SizeNone,     // no input (length 0 or no system buffer) / no output asked
    SizeAny,      // the operation checks or negotiates the size itself
    SizeExactly,  // exactly Bytes
    SizeAtLeast,  // at least Bytes
    SizeHandle,   // exactly the caller's handle size: 4 from a 32-bit process, else 8
};

// A pointer to a virtual member, so a call through it reaches the override in the adapter object.
typedef NTSTATUS (IAsioPrivate::*PFNASIOREQUEST)(PFILE_OBJECT, PVOID, ULONG, PVOID, ULONG, PULONG);

struct SAsioRequestRow {
    ULONG Code;
    PFNASIOREQUEST Operation;
    ESizeRule InputRule;
    // Read for SizeExactly and SizeAtLeast; the other rules ignore it and their rows hold 0.
    // OutputBytes works the same way.
    ULONG InputBytes;
    ESizeRule OutputRule;
    ULONG OutputBytes;
    bool Query;  // the returned length is the operation's
};

// The sizes here are part of the operations' safety margin: GetLatencies writes 8 bytes and
// GetBufferSize 16 without looking at the length, and the setters read 4 bytes of input unchecked.
// An operation that reads or writes more needs its row raised too.
const SAsioRequestRow kAsioRequests[] = {
    {IOCTL_ASIO_GET_DRIVER_NAME, &IAsioPrivate::GetDriverName, SizeNone, 0, SizeAny, 0, true},
    {IOCTL_ASIO_GET_CHANNELS, &IAsioPrivate::GetChannels, SizeNone, 0, SizeAny, 0, true},
    {IOCTL_ASIO_GET_CHANNEL_INFO, &IAsioPrivate::GetChannelInfo, SizeAny, 0, SizeAny, 0, true},
    {IOCTL_ASIO_GET_SAMPLE_TYPES, &IAsioPrivate::GetSampleTypes, SizeNone, 0, SizeAny, 0, true},
    {IOCTL_ASIO_GET_LATENCY_TABLE, &IAsioPrivate::GetLatencyTable, SizeNone, 0, SizeAny, 0, true},
    {IOCTL_ASIO_SET_CHANGE_EVENT, &IAsioPrivate::SetChangeEvent, SizeHandle, 0, SizeNone, 0, false},
    {IOCTL_ASIO_GET_OWNER_STATE, &IAsioPrivate::GetOwnerState, SizeNone, 0, SizeAny, 0, true},
    {IOCTL_ASIO_SET_SAMPLE_TYPE, &IAsioPrivate::SetSampleType, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_SET_LATENCY, &IAsioPrivate::SetLatency, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_GET_LATENCIES, &IAsioPrivate::GetLatencies, SizeNone, 0, SizeAtLeast, 8, true},
    {IOCTL_ASIO_GET_SAMPLE_RATE, &IAsioPrivate::GetSampleRate, SizeNone, 0, SizeAtLeast, 4, true},
    {IOCTL_ASIO_CAN_SAMPLE_RATE, &IAsioPrivate::CanSampleRate, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_SET_SAMPLE_RATE, &IAsioPrivate::SetSampleRate, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_GET_BUFFER_SIZE, &IAsioPrivate::GetBufferSize, SizeNone, 0, SizeAtLeast, 16, true},
    {IOCTL_ASIO_CREATE_BUFFERS, &IAsioPrivate::CreateBuffers, SizeAny, 0, SizeAny, 0, true},
    {IOCTL_ASIO_DISPOSE_BUFFERS, &IAsioPrivate::DisposeBuffers, SizeNone, 0, SizeNone, 0, false},
    {IOCTL_ASIO_START, &IAsioPrivate::Start, SizeHandle, 0, SizeNone, 0, false},
    {IOCTL_ASIO_STOP, &IAsioPrivate::Stop, SizeNone, 0, SizeNone, 0, false},
    {IOCTL_ASIO_RELEASE_CHANGE_EVENT, &IAsioPrivate::ReleaseChangeEvent, SizeNone, 0, SizeNone, 0,
     false},
    {IOCTL_ASIO_CAN_IO_FORMAT, &IAsioPrivate::CanIoFormat, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_SET_IO_FORMAT, &IAsioPrivate::SetIoFormat, SizeAtLeast, 4, SizeNone, 0, false},
    {IOCTL_ASIO_GET_IO_FORMAT, &IAsioPrivate::GetIoFormat, SizeNone, 0, SizeAtLeast, 4, true},
};

// STATUS_SUCCESS when the lengths meet the row's rules, else the status the request gets.
NTSTATUS CheckSizes(const SAsioRequestRow& row, PIRP Irp, ULONG In, ULONG Out) {
    // Input and output share one system buffer, which is absent when both lengths are 0.
    const bool buffer = Irp->AssociatedIrp.SystemBuffer != nullptr;
    switch (row.InputRule) {
        case SizeNone:
            if (In != 0 && buffer)
                return STATUS_INVALID_PARAMETER;
            break;
        case SizeExactly:
            if (In != row.InputBytes || !buffer)
                return STATUS_INVALID_PARAMETER;
            break;
        case SizeAtLeast:
            if (In < row.InputBytes || !buffer)
                return STATUS_INVALID_PARAMETER;
            break;
        case SizeHandle:
            // Decided by the process that sent the IRP, so a 32-bit client on a 64-bit system
            // passes with 4 bytes.
            if (In != (IoIs32bitProcess(Irp) ? 4u : 8u) || !buffer)
                return STATUS_INVALID_PARAMETER;
            break;
        case SizeAny:
            break;
    }
    switch (row.OutputRule) {
        case SizeExactly:
        case SizeAtLeast:
            // Both rules share this minimum; the exact one then also refuses a buffer that is too
            // long, with a different status.
            if (Out < row.OutputBytes || !buffer)
                return STATUS_BUFFER_TOO_SMALL;
            if (row.OutputRule == SizeExactly && Out != row.OutputBytes)
                return STATUS_INVALID_PARAMETER;
            break;
        // The output length is not checked for these: an operation without output ignores a buffer
        // the client passed anyway.
        case SizeNone:
        case SizeAny:
        case SizeHandle:
            break;
    }
    return STATUS_SUCCESS;
}

}  // namespace usb_audio_device_asio_detail

// Finds the row for the control code, checks the lengths, runs the operation and completes the
// IRP. The caller must not touch the IRP afterwards. The exception to completing it here is a stop
// that has to wait, which is handed to KeepPendingStop.
NTSTATUS DispatchAsioRequest(IAsioPrivate* Asio, PIRP Irp) {
    using namespace usb_audio_device_asio_detail;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Failures then report no returned bytes, since the length is set further down for queries
    // alone.
    Irp->IoStatus.Information = 0;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // The answer for a code that is not in the table.
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    const SAsioRequestRow* row = nullptr;
    for (const SAsioRequestRow& r : kAsioRequests) {
        if (r.Code == code) {
            row = &r;
            break;
        }
    }
    if (!Asio) {
        status = STATUS_INVALID_PARAMETER;
    } else if (row) {
        status = CheckSizes(*row, Irp, in, out);
        if (NT_SUCCESS(status)) {
            PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
            ULONG returned = 0;
            // The same buffer goes in as input and output, so an operation must read what it needs
            // before it writes. Without a buffer both lengths become 0, whatever the client
            // stated.
            status = (Asio->*(row->Operation))(stack->FileObject, buffer, buffer ? in : 0, buffer,
                                               buffer ? out : 0, &returned);
            // The IRP now belongs to KeepPendingStop, so it must not be completed or read here any
            // more.
            if (status == STATUS_PENDING && code == IOCTL_ASIO_STOP)
                return Asio->KeepPendingStop(stack->FileObject, Irp);
            // The length tells the I/O manager how many bytes to hand back. STATUS_BUFFER_OVERFLOW
            // is not a success for NT_SUCCESS, so it is named separately to let size queries
            // return their answer.
            if (row->Query && (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW))
                Irp->IoStatus.Information = returned;
        }
    }
    if (status == STATUS_PENDING)
        status = STATUS_UNSUCCESSFUL;  // only a stop is kept pending
    Irp->IoStatus.Status = status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    // Returned from the local variable, because the IRP may be gone once it has been completed.
    return status;
}
