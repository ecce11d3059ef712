/*
 * Keeps the formats, terminals, event sinks and client lists of one streaming interface and
 * registers its PortCls subdevice while a terminal is connected. Init must succeed first, because
 * it creates the lists that the other methods fill and search. The terminals decide the stream
 * type, and for direction 0 that type decides which format list callers see. SetMiniportFactory
 * and SetTopology supply what registration needs; RegisterSubdevice can then be called repeatedly
 * to follow the jack state, and m_pPort tells whether a subdevice is currently registered.
 */
#include "driver/core/stream/StreamEngine.h"

#include <new>

#include <ntstrsafe.h>

#include "driver/core/config/SupportRuleText.h"
#include "driver/core/kernel/KernelPool.h"

namespace {

// Jack records read for one terminal; a terminal that reports more is not believed.
constexpr ULONG kMaxJacks = 64;

// The list is built in raw pool memory, so it must go through FreeEngineList, which runs the
// destructor by hand before freeing the block.
CKernelList* NewEngineList() {
    void* p = ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), CStreamEngine::kTag);
    return p ? new (p) CKernelList() : nullptr;
}

void FreeEngineList(CKernelList*& list) {
    if (list) {
        list->~CKernelList();
        ExFreePoolWithTag(list, CStreamEngine::kTag);
        list = nullptr;
    }
}

// Pops every entry and frees it (entries are pool blocks of the engine's tag).
void FreeEngineListBlocks(CKernelList*& list) {
    if (!list)
        return;
    PVOID data = nullptr;
    while (list->RemoveHead(&data))
        ExFreePoolWithTag(data, CStreamEngine::kTag);
    FreeEngineList(list);
}

// Pops every entry and releases it.
void ReleaseEngineListObjects(CKernelList*& list) {
    if (!list)
        return;
    PVOID data = nullptr;
    while (list->RemoveHead(&data))
        static_cast<IUnknown*>(data)->Release();
    FreeEngineList(list);
}

// For direction 0, these types make GetFormatCount and GetFormat use the stereo list instead of
// the full one.
bool ShowsStereoOnly(ULONG type) {
    return type == kStreamTypeHp || type == kStreamTypeSpdif || type == kStreamTypeHeadSet ||
           type == kStreamTypeFhp;
}

}  // namespace

CStreamEngine::CStreamEngine(ULONG interfaceNumber)
    : CUnknown(nullptr), m_ulInterfaceNumber(interfaceNumber) {}

// Releases what the engine owns and waits for the three client lists to become empty.
// m_pTopologySubdevice is left alone because it holds no reference. The wait needs a thread that
// may sleep, so the last release must not come at DISPATCH_LEVEL.
CStreamEngine::~CStreamEngine() {
    ReleaseEngineListObjects(m_pTerminalSinks);
    if (m_pScratch) {
        ExFreePoolWithTag(m_pScratch, kTag);
        m_pScratch = nullptr;
    }
    for (float*& channel : m_pChannels) {
        if (channel) {
            ExFreePoolWithTag(channel, kTag);
            channel = nullptr;
        }
    }
    ReleaseEngineListObjects(m_pTerminals);
    FreeEngineListBlocks(m_pFormats);
    FreeEngineListBlocks(m_pStereoFormats);
    // Clients unregister on their own threads; the records are theirs until then.
    for (CKernelList** list : {&m_pRegisteredClients, &m_pOpenedClients, &m_pStartedClients}) {
        if (!*list)
            continue;
        while (!(*list)->IsEmpty()) {
            LARGE_INTEGER step;
            // A negative value is a relative time in units of 100 ns, so this is 50 ms. The loop
            // has no time limit: a client that stays in a list holds up the destruction.
            step.QuadPart = -50 * 10000LL;
            KeDelayExecutionThread(KernelMode, FALSE, &step);
        }
        FreeEngineList(*list);
    }
    ReleaseEngineListObjects(m_pSameDirectionListeners);
    ReleaseEngineListObjects(m_pCrossDirectionListeners);
    if (m_pName) {
        ExFreePoolWithTag(m_pName, kTag);
        m_pName = nullptr;
    }
    if (m_pCallbackObject) {
        ObDereferenceObject(m_pCallbackObject);
        m_pCallbackObject = nullptr;
    }
    if (m_pPort) {
        m_pPort->Release();
        m_pPort = nullptr;
    }
    if (m_pTopologyPort) {
        m_pTopologyPort->Release();
        m_pTopologyPort = nullptr;
    }
}

NTSTATUS CStreamEngine::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IStreamEngine)) {
        *Object = static_cast<IStreamEngine*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// A non-null m_pTerminals marks a finished Init, so a second call is refused. A failed Init frees
// and nulls the lists again, which lets a later call start over.
NTSTATUS CStreamEngine::Init(ULONG Direction) {
    if (m_pTerminals)
        return STATUS_INVALID_DEVICE_STATE;
    m_ulDirection = Direction;
    CKernelList** lists[] = {&m_pRegisteredClients,
                             &m_pOpenedClients,
                             &m_pStartedClients,
                             &m_pSameDirectionListeners,
                             &m_pCrossDirectionListeners,
                             &m_pFormats,
                             &m_pStereoFormats,
                             &m_pTerminals,
                             &m_pTerminalSinks};
    NTSTATUS status = STATUS_SUCCESS;
    // The loop goes on after a failed allocation, so each slot ends as a list or null and the
    // cleanup can walk the whole array.
    for (CKernelList** list : lists) {
        *list = NewEngineList();
        if (!*list)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        m_pName = static_cast<PWSTR>(AllocateZeroedPool(kNameBytes, NonPagedPool, kTag));
        if (!m_pName)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        // The object's own address makes the callback name distinct among live engines.
        WCHAR name[64];
        RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\StreamEngineAddr%p",
                           static_cast<void*>(this));
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                                   nullptr, nullptr);
        // This is the last step that can fail, so the failure path has no callback object to
        // dereference.
        status = ExCreateCallback(&m_pCallbackObject, &attributes, TRUE, TRUE);
    }
    if (!NT_SUCCESS(status)) {
        for (CKernelList** list : lists)
            FreeEngineList(*list);
        if (m_pName) {
            ExFreePoolWithTag(m_pName, kTag);
            m_pName = nullptr;
        }
        m_pCallbackObject = nullptr;
        return status;
    }
    KeInitializeSpinLock(&m_Lock);
    return STATUS_SUCCESS;
}

// An extensible format carries its real tag in the first 16 bits of the SubFormat GUID: the PCM
// subformat begins with 00000001 and yields 1. Other formats return their own tag.
USHORT CStreamEngine::EffectiveTag(const WAVEFORMATEXTENSIBLE& format) {
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        USHORT word;
        memcpy(&word, &format.SubFormat, sizeof(word));
        return word;
    }
    return format.Format.wFormatTag;
}

// For direction 0 a terminal selector's value ends the search; without a selector, the last
// terminal list that gives a value decides. For the other direction the plain terminals with a
// non-zero type are counted. When nothing usable is found, or the value lies outside the name
// table, the result is kStreamTypeStream.
ULONG CStreamEngine::GetStreamType() {
    // Callers index the name table with the result: only codes of that table come back.
    if (!m_pTerminals)
        return kStreamTypeStream;
    ULONG result = kStreamTypeStream;
    ULONG counted = 0;
    CKernelList::Node* pos = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    while (pos && m_pTerminals->GetNext(&pos, &data)) {
        auto* entity = static_cast<PUACENTITY>(data);
        const LONG kind = entity->GetKind();
        if (m_ulDirection == 0) {
            if (kind == kEntityKindTerminalSelector) {
                IUacTerminalSelector* selector = nullptr;
                if (NT_SUCCESS(entity->QueryInterface(IID_IUacTerminalSelector,
                                                      reinterpret_cast<void**>(&selector)))) {
                    ULONG value = 0;
                    if (NT_SUCCESS(selector->GetValue(&value)))
                        result = value;
                    selector->Release();
                    // Leaves the whole walk, even if the selector gave no value.
                    break;
                }
            } else if (kind == kEntityKindTerminalTypeList) {
                PUACTERMINAL terminal = nullptr;
                if (NT_SUCCESS(entity->QueryInterface(IID_IUacTerminal,
                                                      reinterpret_cast<void**>(&terminal)))) {
                    ULONG value = 0;
                    if (NT_SUCCESS(terminal->GetValue(&value)))
                        result = value;
                    terminal->Release();
                }
            }
        } else if (kind == kEntityKindPlain) {
            PUACTERMINAL terminal = nullptr;
            if (NT_SUCCESS(entity->QueryInterface(IID_IUacTerminal,
                                                  reinterpret_cast<void**>(&terminal)))) {
                ULONG t = 0;
                if (NT_SUCCESS(terminal->GetValue(&t)) && t != 0) {
                    ++counted;
                    if (counted == 1 || (result == kStreamTypeSpdif && t != kStreamTypeSpdif))
                        result = t;
                }
                terminal->Release();
            }
        }
    }
    // One capture terminal keeps its own type; several together are shown as kStreamTypeRec. The
    // count stays 0 for direction 0.
    if (counted > 1)
        result = kStreamTypeRec;
    return result < kStreamTypeCount ? result : kStreamTypeStream;
}

// A name that is null, or has no terminator within kNameBytes, is refused before the copy, so the
// old name survives.
NTSTATUS CStreamEngine::SetName(PCWSTR Name) {
    if (!Name)
        return STATUS_INVALID_PARAMETER;
    size_t bytes = 0;
    if (!NT_SUCCESS(RtlStringCbLengthW(Name, kNameBytes, &bytes)) || bytes > kNameBytes - 2)
        return STATUS_INVALID_PARAMETER;
    if (!m_pName)
        return STATUS_UNSUCCESSFUL;
    return RtlStringCbCopyW(m_pName, kNameBytes, Name);
}

// The buffer comes without a size, so the caller must provide at least kNameBytes - 2 bytes.
NTSTATUS CStreamEngine::GetName(PWSTR Buffer) {
    if (!Buffer)
        return STATUS_INVALID_PARAMETER;
    if (!m_pName)
        return STATUS_UNSUCCESSFUL;
    return RtlStringCbCopyW(Buffer, kNameBytes - 2, m_pName);
}

// Chooses the list by the same test as GetFormat, so an index below this count fits GetFormat as
// long as the stream type stays the same. A headphone stream with formats of 2, 2 and 6 channels
// reports 2.
ULONG CStreamEngine::GetFormatCount() {
    CKernelList* list =
        (m_ulDirection == 0 && ShowsStereoOnly(GetStreamType())) ? m_pStereoFormats : m_pFormats;
    return list ? static_cast<ULONG>(list->GetCount()) : 0;
}

NTSTATUS CStreamEngine::GetFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) {
    CKernelList* list =
        (m_ulDirection == 0 && ShowsStereoOnly(GetStreamType())) ? m_pStereoFormats : m_pFormats;
    if (!list)
        return STATUS_UNSUCCESSFUL;
    PVOID data = nullptr;
    if (!Format || Index >= static_cast<ULONG>(list->GetCount()) || !list->GetAt(Index, &data))
        return STATUS_INVALID_PARAMETER;
    // The caller gets a whole record of its own, so its buffer must hold a full
    // WAVEFORMATEXTENSIBLE even for a plain format.
    memcpy(Format, data, sizeof(*Format));
    return STATUS_SUCCESS;
}

// Stores the format in the full list and, if it has 2 channels, a second block in the stereo list.
// The blocks are separate because the destructor frees the entries of each list. Duplicates are
// not filtered, so a format added twice is counted twice.
NTSTATUS CStreamEngine::AddFormatCopies(const WAVEFORMATEXTENSIBLE* Format) {
    if (!Format)
        return STATUS_INVALID_PARAMETER;
    if (!m_pFormats || !m_pStereoFormats)
        return STATUS_UNSUCCESSFUL;
    auto* copy = static_cast<WAVEFORMATEXTENSIBLE*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(WAVEFORMATEXTENSIBLE), kTag));
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(copy, Format, sizeof(*copy));
    CKernelList::Node* node = m_pFormats->AddTail(copy);
    if (!node) {
        ExFreePoolWithTag(copy, kTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Format->Format.nChannels != 2)
        return STATUS_SUCCESS;
    auto* stereo = static_cast<WAVEFORMATEXTENSIBLE*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(WAVEFORMATEXTENSIBLE), kTag));
    if (stereo && m_pStereoFormats->AddTail(stereo)) {
        memcpy(stereo, Format, sizeof(*stereo));
        return STATUS_SUCCESS;
    }
    // Both lists or neither.
    if (stereo)
        ExFreePoolWithTag(stereo, kTag);
    // The node kept from AddTail identifies exactly the entry to take back.
    m_pFormats->RemoveAt(node);
    ExFreePoolWithTag(copy, kTag);
    return STATUS_INSUFFICIENT_RESOURCES;
}

// An extensible request must equal a listed record byte for byte over the compared length. A plain
// request is matched by channels, rate, width and tag, and on success is rewritten from the listed
// record; without a match it stays unchanged.
NTSTATUS CStreamEngine::MatchFormat(WAVEFORMATEXTENSIBLE* Format) {
    if (!m_pFormats || !Format)
        return STATUS_NO_MATCH;
    CKernelList::Node* pos = m_pFormats->GetHeadPosition();
    PVOID data = nullptr;
    if (Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The caller's cbSize decides how much is compared; a record is 40 bytes, so a larger
        // one matches nothing rather than reading past the list's entries.
        const ULONG cbSize = Format->Format.cbSize;
        if (cbSize > sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return STATUS_NO_MATCH;
        // The usual cbSize of 22 gives 22 + 18 = 40 bytes, the whole record. The compared part
        // includes the cbSize field, so a shorter request matches only a record with that same
        // cbSize.
        const size_t compared = cbSize + sizeof(WAVEFORMATEX);
        while (pos && m_pFormats->GetNext(&pos, &data)) {
            if (memcmp(data, Format, compared) == 0)
                return STATUS_SUCCESS;
        }
        return STATUS_NO_MATCH;
    }
    while (pos && m_pFormats->GetNext(&pos, &data)) {
        const auto* listed = static_cast<const WAVEFORMATEXTENSIBLE*>(data);
        USHORT subFormat;
        memcpy(&subFormat, &listed->SubFormat, sizeof(subFormat));
        if (listed->Format.nChannels == Format->Format.nChannels &&
            listed->Format.nSamplesPerSec == Format->Format.nSamplesPerSec &&
            listed->Format.wBitsPerSample == Format->Format.wBitsPerSample &&
            subFormat == Format->Format.wFormatTag) {
            // The first 16 bytes run through wBitsPerSample, so the caller also gets the listed
            // nAvgBytesPerSec and nBlockAlign. The copy brings in the listed tag, so the plain one
            // is put back afterwards.
            memcpy(Format, listed, 16);
            Format->Format.wFormatTag = subFormat;
            Format->Format.cbSize = 0;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

ULONG CStreamEngine::GetTerminalCount() {
    return m_pTerminals ? static_cast<ULONG>(m_pTerminals->GetCount()) : 0;
}

// The pointer is lent without a reference; a caller that keeps it beyond the engine's hold must
// add its own.
NTSTATUS CStreamEngine::GetTerminal(ULONG Index, PUACENTITY* Entity) {
    if (!m_pTerminals)
        return STATUS_UNSUCCESSFUL;
    PVOID data = nullptr;
    if (!Entity || Index >= GetTerminalCount() || !m_pTerminals->GetAt(Index, &data))
        return STATUS_INVALID_PARAMETER;
    *Entity = static_cast<PUACENTITY>(data);
    return STATUS_SUCCESS;
}

// A terminal whose id is already listed counts as success and takes no further reference. A new
// one is referenced for the list, and if it also offers the event sink interface, it is entered in
// the sink list; lacking that interface is no error.
NTSTATUS CStreamEngine::AddTerminal(PUACENTITY Entity) {
    if (!Entity)
        return STATUS_INVALID_PARAMETER;
    if (!m_pTerminals)
        return STATUS_UNSUCCESSFUL;
    const ULONG id = Entity->GetId();
    CKernelList::Node* pos = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    while (pos && m_pTerminals->GetNext(&pos, &data)) {
        if (static_cast<PUACENTITY>(data)->GetId() == id)
            return STATUS_SUCCESS;
    }
    Entity->AddRef();
    if (!m_pTerminals->AddTail(Entity)) {
        Entity->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PTERMINALEVENTSINK sink = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (NT_SUCCESS(
            Entity->QueryInterface(IID_ITerminalEventSink, reinterpret_cast<void**>(&sink)))) {
        status = AddTerminalEventSink(sink);
        sink->Release();
    }
    return status;
}

// The list takes its own reference, which is why AddTerminal can release the one from its query
// right after.
NTSTATUS CStreamEngine::AddTerminalEventSink(PTERMINALEVENTSINK Sink) {
    if (!Sink)
        return STATUS_INVALID_PARAMETER;
    if (!m_pTerminalSinks)
        return STATUS_UNSUCCESSFUL;
    Sink->AddRef();
    if (!m_pTerminalSinks->AddTail(Sink)) {
        Sink->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Allocates just the buffers that are missing. After a partial failure those obtained are kept, so
// a later call fills the gaps, and the destructor frees them.
NTSTATUS CStreamEngine::AllocateTransferBuffers() {
    if (!m_pScratch)
        m_pScratch = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, kScratchBytes, kTag));
    bool all = m_pScratch != nullptr;
    for (float*& channel : m_pChannels) {
        if (!channel)
            channel = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, kChannelBytes, kTag));
        all = all && channel != nullptr;
    }
    return all ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CStreamEngine::SetMiniportFactory(PFNCREATEWAVEMINIPORT Factory, REFCLSID PortClassId) {
    if (!Factory)
        return STATUS_NO_SUCH_DEVICE;
    m_pMiniportFactory = Factory;
    m_PortClassId = PortClassId;
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::SetTopology(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) {
    if (!TopologyPort || !TopologyMiniport)
        return STATUS_NO_SUCH_DEVICE;
    // Referencing the new port before releasing the old one keeps the port alive when the same one
    // is passed again.
    TopologyPort->AddRef();
    if (m_pTopologyPort)
        m_pTopologyPort->Release();
    m_pTopologyPort = TopologyPort;
    PMINIPORTSUBDEVICE subdevice = nullptr;
    NTSTATUS status = TopologyMiniport->QueryInterface(IID_IMiniportSubdevice,
                                                       reinterpret_cast<void**>(&subdevice));
    if (NT_SUCCESS(status)) {
        // Kept without a reference: the topology port holds its miniport.
        m_pTopologySubdevice = subdevice;
        subdevice->Release();
    }
    return status;
}

// The handle is what UnregisterCallback expects back. It is cleared first, so a failure leaves the
// caller with null, which UnregisterCallback accepts.
NTSTATUS CStreamEngine::RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context,
                                         PVOID* Handle) {
    if (!Handle)
        return STATUS_INVALID_PARAMETER;
    *Handle = nullptr;
    if (!m_pCallbackObject)
        return STATUS_UNSUCCESSFUL;
    *Handle = ExRegisterCallback(m_pCallbackObject, Function, Context);
    return *Handle ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CStreamEngine::UnregisterCallback(PVOID Handle) {
    if (Handle)
        ExUnregisterCallback(Handle);
    return STATUS_SUCCESS;
}

// --- Subdevice registration by jack state -------------------------------------------------
bool CStreamEngine::IsConnected() {
    if (!m_pTerminals)
        return false;
    // The direction decides which kind of entity is asked about its jacks. One connected terminal
    // is enough and ends the walk; a terminal that has type 0 or fails a query does not count as
    // connected.
    const LONG wanted = m_ulDirection == 0 ? kEntityKindTerminalTypeList : kEntityKindPlain;
    bool connected = false;
    CKernelList::Node* pos = m_pTerminals->GetHeadPosition();
    PVOID data = nullptr;
    while (!connected && pos && m_pTerminals->GetNext(&pos, &data)) {
        auto* entity = static_cast<PUACENTITY>(data);
        if (entity->GetKind() != wanted)
            continue;
        PUACTERMINAL terminal = nullptr;
        if (!NT_SUCCESS(
                entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal))))
            continue;
        ULONG type = 0, jacks = 0;
        if (NT_SUCCESS(terminal->GetValue(&type)) && type != 0 &&
            NT_SUCCESS(terminal->GetJackCount(&jacks, 0))) {
            // A terminal that reports no jacks has no state to consult and counts as connected.
            if (jacks == 0) {
                connected = true;
            } else if (jacks <= kMaxJacks) {
                const ULONG bytes = jacks * sizeof(JackRecord);
                auto* records =
                    static_cast<JackRecord*>(AllocateZeroedPool(bytes, NonPagedPool, kTag));
                if (records) {
                    if (NT_SUCCESS(terminal->GetJackRecords(bytes, records, 0))) {
                        // Only the low byte of the field decides, so 0x100 reads as not connected.
                        for (ULONG i = 0; i < jacks && !connected; ++i)
                            connected = (records[i].IsConnected & 0xFF) != 0;
                    }
                    ExFreePoolWithTag(records, kTag);
                }
            }
        }
        terminal->Release();
    }
    return connected;
}

// Tells apart two reasons for an empty format list: no format at all, or formats that are all
// hidden because the stream shows stereo only. A headphone stream whose single format has 6
// channels is the second case and is reported with that 6.
void CStreamEngine::ReportNoFormat() {
    PVOID first = nullptr;
    if (!m_pFormats || !m_pFormats->GetAt(0, &first) || !first) {
        Uac::ReportRefusal(Uac::InterfaceVerdict(Uac::ESupportRule::NoFormat, m_ulInterfaceNumber));
        return;
    }
    const ULONG channels = static_cast<const WAVEFORMATEXTENSIBLE*>(first)->Format.nChannels;
    Uac::ReportRefusal(
        Uac::InterfaceVerdict(Uac::ESupportRule::StereoOnlyStream, m_ulInterfaceNumber, channels));
}

// Finds this engine's index in the adapter, then builds port and miniport and registers them. From
// the factory call on, each step runs only if the previous ones succeeded, so the releases at the
// end serve success and failure alike. The port's reference passes to m_pPort on success and is
// dropped on failure.
NTSTATUS CStreamEngine::CreateAndRegister(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                          PUNKNOWN AdapterUnknown) {
    if (!AdapterUnknown)
        return STATUS_UNSUCCESSFUL;
    PUSBAUDIOADAPTER adapter = nullptr;
    if (!NT_SUCCESS(AdapterUnknown->QueryInterface(IID_IUsbAudioAdapter,
                                                   reinterpret_cast<void**>(&adapter))))
        return STATUS_UNSUCCESSFUL;
    ULONG index = 0;
    bool listed = false;
    const ULONG count = adapter->GetStreamCount();
    for (ULONG i = 0; i < count && !listed; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(adapter->GetStream(i, &engine)))
            break;
        if (engine == static_cast<IStreamEngine*>(this)) {
            index = i;
            listed = true;
        }
    }
    adapter->Release();
    if (!listed)
        return STATUS_UNSUCCESSFUL;

    // A stream without a format to show gets no pin format from its miniport: say why.
    if (GetFormatCount() == 0)
        ReportNoFormat();
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, m_PortClassId);
    if (!NT_SUCCESS(status))
        return status;
    PUNKNOWN miniport = nullptr;
    PMINIPORTSUBDEVICE subdevice = nullptr;
    PWSTR name = nullptr;
    ULONG pin = 0;
    if (!m_pMiniportFactory)
        status = STATUS_INVALID_PARAMETER;
    // The index tells the factory which of the adapter's streams the miniport is for.
    if (NT_SUCCESS(status))
        status = m_pMiniportFactory(&miniport, m_PortClassId, nullptr, NonPagedPool, index);
    if (NT_SUCCESS(status))
        status = port->Init(DeviceObject, Irp, miniport, AdapterUnknown, nullptr);
    if (NT_SUCCESS(status) && !m_pTopologySubdevice)
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status))
        status =
            miniport->QueryInterface(IID_IMiniportSubdevice, reinterpret_cast<void**>(&subdevice));
    if (NT_SUCCESS(status))
        status = subdevice->GetSubdeviceName(&name);
    if (NT_SUCCESS(status))
        status = subdevice->GetTerminalId(&pin);
    // Overwrites the miniport's own terminal id: the value kept in m_ulTopologyPin is the topology
    // side's pin. The earlier call still matters, as its failure stops the registration.
    if (NT_SUCCESS(status))
        status = m_pTopologySubdevice->GetTerminalId(&pin);
    // Registration comes last, so a failure in any step leaves nothing to unregister and the port
    // is simply released.
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(DeviceObject, name, port);
    if (subdevice)
        subdevice->Release();
    if (miniport)
        miniport->Release();
    if (!NT_SUCCESS(status)) {
        port->Release();
        return status;
    }
    m_pPort = port;
    m_ulTopologyPin = pin;
    return STATUS_SUCCESS;
}

// Brings the registration into line with the jack state: a connected stream without a port is
// registered, a disconnected one with a port is unregistered, and the other two cases return
// success with nothing done.
NTSTATUS CStreamEngine::RegisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                          PUNKNOWN AdapterUnknown) {
    if (!m_pMiniportFactory)
        return STATUS_UNSUCCESSFUL;
    if (!IsConnected()) {
        return m_pPort ? UnregisterSubdevice(DeviceObject, Irp, AdapterUnknown) : STATUS_SUCCESS;
    }
    if (m_pPort)
        return STATUS_SUCCESS;
    NTSTATUS status = CreateAndRegister(DeviceObject, Irp, AdapterUnknown);
    if (!NT_SUCCESS(status))
        return status;
    // A physical connection runs from source to sink: for direction 0 from pin 1 of the stream to
    // the topology pin, otherwise from the topology pin to pin 1 of the stream.
    status = m_ulDirection == 0 ? PcRegisterPhysicalConnection(DeviceObject, m_pPort, 1,
                                                               m_pTopologyPort, m_ulTopologyPin)
                                : PcRegisterPhysicalConnection(DeviceObject, m_pTopologyPort,
                                                               m_ulTopologyPin, m_pPort, 1);
    if (!NT_SUCCESS(status)) {
        // Keep no half-registered port, so that a later call tries again.
        PUNREGISTERSUBDEVICE unregister = nullptr;
        if (NT_SUCCESS(m_pPort->QueryInterface(IID_IUnregisterSubdevice,
                                               reinterpret_cast<void**>(&unregister)))) {
            unregister->UnregisterSubdevice(DeviceObject, m_pPort);
            unregister->Release();
        }
        m_pPort->Release();
        m_pPort = nullptr;
    }
    return status;
}

// Removes the physical connection, using the same ends and pins as RegisterSubdevice, and then the
// subdevice. The second step is tried even if the first fails. Without a port there is nothing to
// do and the call succeeds.
NTSTATUS CStreamEngine::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                            PUNKNOWN AdapterUnknown) {
    if (!m_pPort)
        return STATUS_SUCCESS;
    const bool render = m_ulDirection == 0;
    PUNKNOWN from = render ? m_pPort : m_pTopologyPort;
    PUNKNOWN to = render ? m_pTopologyPort : m_pPort;
    const ULONG fromPin = render ? 1 : m_ulTopologyPin;
    const ULONG toPin = render ? m_ulTopologyPin : 1;
    NTSTATUS result = STATUS_SUCCESS;
    PUNREGISTERPHYSICALCONNECTION connection = nullptr;
    NTSTATUS status = from ? from->QueryInterface(IID_IUnregisterPhysicalConnection,
                                                  reinterpret_cast<void**>(&connection))
                           : STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        status = connection->UnregisterPhysicalConnection(DeviceObject, from, fromPin, to, toPin);
        connection->Release();
    }
    // The failure is kept in result, because status is reused below and a later success would hide
    // it.
    if (!NT_SUCCESS(status))
        result = status;
    PUNREGISTERSUBDEVICE unregister = nullptr;
    status =
        m_pPort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<void**>(&unregister));
    if (NT_SUCCESS(status)) {
        status = unregister->UnregisterSubdevice(DeviceObject, m_pPort);
        unregister->Release();
    }
    if (!NT_SUCCESS(status))
        result = status;
    // The port is given up only when both steps worked; otherwise m_pPort stays set and a later
    // call can try again.
    if (NT_SUCCESS(result)) {
        m_pPort->Release();
        m_pPort = nullptr;
    }
    return result;
}
