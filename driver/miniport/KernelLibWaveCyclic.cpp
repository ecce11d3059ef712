/*
 * Builds and tears down the wave miniport of one stream of a USB audio device and answers the port
 * driver's questions about it. Init collects the adapter and stream engine, picks a device format,
 * then creates the effects parts, filter descriptor, service groups and name, each step depending
 * on earlier ones. The pointers it fills are also the record of what exists, so one clean-up
 * routine serves both a failed Init and the destructor. Streams report their creation and end
 * here, and destruction waits until none are left. Builds with HX_WIN8 leave out the effects
 * filter, its host and the physical pipe clients.
 */
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/EffectSettingNode.h"

#include <ntstrsafe.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/MiniportFactories.h"
#if !defined(HX_WIN8)
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/miniport/FilterHost.h"
#include "driver/miniport/PhysRender.h"
#endif

namespace kernel_lib_wave_cyclic_detail {

constexpr ULONG kCurrentFormatBytes = sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG kEnvironmentBytes = 3;

// Stereo 16-bit PCM at 44100 Hz: a frame is 2 * 16 / 8 = 4 bytes, so a second takes 44100 * 4 =
// 176400 bytes. Init starts from this when the registry holds no format.
void DefaultCurrentFormat(WAVEFORMATEXTENSIBLE* f) {
    RtlZeroMemory(f, sizeof *f);
    f->Format.wFormatTag = WAVE_FORMAT_PCM;
    f->Format.nChannels = 2;
    f->Format.nSamplesPerSec = 44100;
    f->Format.nAvgBytesPerSec = 176400;
    f->Format.nBlockAlign = 4;
    f->Format.wBitsPerSample = 16;
    f->Format.cbSize = 0;
}

}  // namespace kernel_lib_wave_cyclic_detail

// The result is the non-delegating unknown with one reference, so an outer object can aggregate
// the miniport and still control its real lifetime.
NTSTATUS CreateMiniportWaveCyclic(PUNKNOWN* Miniport, REFCLSID PortClassId, PUNKNOWN OuterUnknown,
                                  POOL_TYPE PoolType, ULONG StreamIndex) {
    if (!Miniport)
        return STATUS_INVALID_PARAMETER;
    *Miniport = nullptr;
    auto* miniport =
        new (PoolType, CKernelLibWaveCyclic::kTag) CKernelLibWaveCyclic(OuterUnknown, StreamIndex);
    if (!miniport)
        return STATUS_INSUFFICIENT_RESOURCES;
    miniport->NonDelegatingAddRef();
    *Miniport = miniport->NonDelegatingUnknown();
    return STATUS_SUCCESS;
}

CKernelLibWaveCyclic::CKernelLibWaveCyclic(PUNKNOWN OuterUnknown, ULONG StreamIndex)
    : CUnknown(OuterUnknown), m_ulStreamIndex(StreamIndex) {
    // The event starts signalled because there are no streams yet; a miniport that never had one
    // is destroyed without waiting.
    KeInitializeEvent(&m_StreamsGone, NotificationEvent, TRUE);
    kernel_lib_wave_cyclic_detail::DefaultCurrentFormat(&m_CurrentFormat);
}

CKernelLibWaveCyclic::~CKernelLibWaveCyclic() {
    // The adapter's device-wide mutex keeps the device's other miniports out while this one
    // goes; the streams hold the miniport's tables until the last of them is gone.
    // The adapter goes last, after its mutex is let go.
    PUSBAUDIOADAPTER adapter = m_pAdapter;
    // Clearing the member makes ReleaseEverything skip the adapter, whose mutex is still held at
    // that point. The local pointer carries the reference until the mutex has been unlocked.
    m_pAdapter = nullptr;
    CKMutex* deviceMutex = adapter ? adapter->GetDeviceMutex() : nullptr;
    if (deviceMutex)
        deviceMutex->Lock();
    // Waits without a timeout, so a stream that never calls StreamDestroyed blocks this thread
    // while it holds the device mutex.
    KeWaitForSingleObject(&m_StreamsGone, Executive, KernelMode, FALSE, nullptr);
    ReleaseEverything();
    if (deviceMutex)
        deviceMutex->Unlock();
    if (adapter)
        adapter->Release();
}

// Frees what Init built, in the order of its clean-up; safe on a partial Init.
void CKernelLibWaveCyclic::ReleaseEverything() {
    FreeDescriptor();
    if (m_pStreamEngine) {
        m_pStreamEngine->Release();
        m_pStreamEngine = nullptr;
    }
    FreeDataRanges();
    // Both slots are checked, since the second group exists only for some streams and may have
    // failed to be created.
    for (PSERVICEGROUP& group : m_pServiceGroups) {
        if (group) {
            group->Release();
            group = nullptr;
        }
    }
    if (m_pPort) {
        m_pPort->Release();
        m_pPort = nullptr;
    }
    if (m_pName) {
        ExFreePoolWithTag(m_pName, kTag);
        m_pName = nullptr;
    }
    if (m_pGlobalReverb) {
        m_pGlobalReverb->Release();
        m_pGlobalReverb = nullptr;
    }
    ReleaseNodes();
#if !defined(HX_WIN8)
    // The effects filter goes before the host it was created with and before the pipe clients.
    if (m_pEffectFilter) {
        m_pEffectFilter->Release();
        m_pEffectFilter = nullptr;
    }
    if (m_pPhysCapture) {
        m_pPhysCapture->Release();
        m_pPhysCapture = nullptr;
    }
    if (m_pPhysRender) {
        m_pPhysRender->Release();
        m_pPhysRender = nullptr;
    }
    if (m_pFilterHost) {
        m_pFilterHost->Release();
        m_pFilterHost = nullptr;
    }
#endif
    if (m_pAdapter) {
        m_pAdapter->Release();
        m_pAdapter = nullptr;
    }
}

// Empties the list but keeps the list object, so nodes can be added again afterwards. Each entry
// gives up its node reference and then its own memory.
void CKernelLibWaveCyclic::ReleaseEffectNodes() {
    if (!m_pNodeList)
        return;
    PVOID data = nullptr;
    while (m_pNodeList->RemoveHead(&data)) {
        auto* entry = static_cast<EffectSettingNodeEntry*>(data);
        if (entry->Node)
            entry->Node->Release();
        ExFreePoolWithTag(entry, kTag);
    }
}

void CKernelLibWaveCyclic::ReleaseNodes() {
    if (!m_pNodeList)
        return;
    ReleaseEffectNodes();
    // The list was constructed in place in pool memory, so its destructor is called by hand before
    // the memory is freed with the same tag.
    m_pNodeList->~CKernelList();
    ExFreePoolWithTag(m_pNodeList, kTag);
    m_pNodeList = nullptr;
}

// Each interface is cast to its own base before it is returned, because the bases sit at different
// addresses within the object. The filter host is the exception: it is a separate object.
NTSTATUS CKernelLibWaveCyclic::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IMiniport) ||
        IsEqualGUID(Interface, IID_IMiniportWaveCyclic)) {
        *Object = static_cast<IMiniportWaveCyclic*>(this);
    } else if (IsEqualGUID(Interface, IID_IMiniportSubdevice)) {
        *Object = static_cast<IMiniportSubdevice*>(this);
    } else if (IsEqualGUID(Interface, IID_IPowerNotify)) {
        *Object = static_cast<IPowerNotify*>(this);
#if !defined(HX_WIN8)
    } else if (IsEqualGUID(Interface, IID_IFilterHost)) {
        if (!m_pFilterHost) {
            *Object = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        // The host answers for itself and takes the reference on itself, so this path returns
        // without reaching the AddRef on the miniport below.
        return m_pFilterHost->QueryInterface(Interface, Object);
#endif
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// Fails until Init has built the descriptor. The pointer still belongs to the miniport and dies
// with it.
NTSTATUS CKernelLibWaveCyclic::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    if (!Description)
        return STATUS_INVALID_PARAMETER;
    *Description = m_pFilterDescriptor;
    return m_pFilterDescriptor ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// Every step runs only while status is a success, so the first failure skips the rest and reaches
// the single clean-up at the end. The port is referenced before anything can fail, and that
// clean-up releases it again.
NTSTATUS CKernelLibWaveCyclic::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVECYCLIC Port) {
    namespace d = kernel_lib_wave_cyclic_detail;
    if (!Port)
        return STATUS_INVALID_PARAMETER;
    Port->AddRef();
    m_pPort = Port;
    m_ulPowerState = PowerDeviceD0;
    // The same code that SpeakerCodeOfChannels gives for two channels.
    m_lChannelConfig = 4;
    m_lSpeakerGeometry = KSAUDIO_STEREO_SPEAKER_GEOMETRY_MAX;

    NTSTATUS status = STATUS_SUCCESS;
    // Memory and construction are separate steps here, which ReleaseNodes mirrors when it takes
    // the list down.
    void* listMemory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CKernelList), kTag);
    if (!listMemory)
        status = STATUS_INSUFFICIENT_RESOURCES;
    else
        m_pNodeList = new (listMemory) CKernelList();

    if (NT_SUCCESS(status))
        status = UnknownAdapter ? UnknownAdapter->QueryInterface(
                                      IID_IUsbAudioAdapter, reinterpret_cast<void**>(&m_pAdapter))
                                : STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        PSTREAMENGINE engine = nullptr;
        status = m_pAdapter->GetStream(m_ulStreamIndex, &engine);
        if (NT_SUCCESS(status) && !engine)
            status = STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status)) {
            // The member holds its own reference, dropped in ReleaseEverything.
            engine->AddRef();
            m_pStreamEngine = engine;
            // Reduced to 0 or 1: 0 gets a render pipe client below, 1 a capture client.
            m_ulDirection = engine->GetDirection() ? 1 : 0;
            m_ulStreamType = engine->GetStreamType();
        }
    }

    // The stored device format and environment; missing values keep the defaults.
    if (NT_SUCCESS(status)) {
        PDEVICE_OBJECT device = m_pAdapter->GetDeviceObject();
        // A shorter stored value replaces only the first bytes of the default.
        WAVEFORMATEXTENSIBLE stored = m_CurrentFormat;
        // The value is read into a copy, so a failed read cannot leave m_CurrentFormat partly
        // overwritten. A successful read may still give a mixed or unusable format, which
        // ChooseCurrentFormat sorts out.
        if (NT_SUCCESS(RegistryIndexedValueAccess(device, 1, &stored, d::kCurrentFormatBytes,
                                                  u"CurrentFormat", RegistryIndex())))
            m_CurrentFormat = stored;
        UCHAR environment[d::kEnvironmentBytes] = {};
        if (NT_SUCCESS(RegistryIndexedValueAccess(device, 1, environment, d::kEnvironmentBytes,
                                                  u"Environment", RegistryIndex())))
            RtlCopyMemory(m_Environment, environment, sizeof m_Environment);
        status = ChooseCurrentFormat();
    }

#if defined(HX_WIN8)
    // No effects parts in this build: the filter's streams are the pipe's clients themselves.
    if (NT_SUCCESS(status))
        status = BuildDataRanges();
    if (NT_SUCCESS(status))
        status = BuildFilterDescriptor();
    if (NT_SUCCESS(status))
        status = PcNewServiceGroup(&m_pServiceGroups[0], nullptr);
    if (NT_SUCCESS(status))
        status = BuildSubdeviceName();
#else
    if (NT_SUCCESS(status)) {
        // The host comes first because the effects filter is created with a pointer to it.
        status = CFilterHost::Create(this, &m_pFilterHost);
    }
    // The render pipe client of a render engine.
    if (NT_SUCCESS(status) && m_ulDirection == 0) {
        CPhysRender* phys = nullptr;
        status = CPhysRender::Create(this, m_pAdapter, m_pStreamEngine, &phys);
        if (NT_SUCCESS(status)) {
            // This is the miniport's reference to the render client, released in
            // ReleaseEverything.
            phys->NonDelegatingAddRef();
            m_pPhysRender = phys;
        }
    }
    if (NT_SUCCESS(status))
        status = BuildDataRanges();
    if (NT_SUCCESS(status)) {
        IEffectFilter* filter = nullptr;
        // A negative result and a missing filter are treated alike; the original error code is not
        // passed on.
        if (CreateWdmDriverContext(&filter, m_pFilterHost, nullptr) < 0 || !filter)
            status = STATUS_INSUFFICIENT_RESOURCES;
        else
            m_pEffectFilter = filter;
    }
    if (NT_SUCCESS(status)) {
        if (m_pEffectFilter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30) < 0)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        m_pEffectFilter->SetMixChannels(8);
        // Only the first of the environment bytes goes to the filter here.
        m_pEffectFilter->SetEnvironment(m_Environment[0]);
    }
    if (NT_SUCCESS(status) && m_ulDirection == 1)
        status = CreatePhysCapture();
    if (NT_SUCCESS(status))
        status = BuildFilterDescriptor();
    if (NT_SUCCESS(status))
        status = PcNewServiceGroup(&m_pServiceGroups[0], nullptr);
    // The nodes are built once the effects filter is initialized, since a node such as the karaoke
    // node attaches to it and reads the adapter.
    if (NT_SUCCESS(status)) {
        // A device that could not say its features while powering down keeps what was built.
        const NTSTATUS nodes = BuildEffectSettingNodes(this);
        if (nodes != STATUS_DEVICE_POWER_FAILURE)
            status = nodes;
    }
    // The second service group is optional: if it cannot be made, its slot stays null and Init
    // still succeeds.
    if (NT_SUCCESS(status) && m_ulDirection == 0 && m_ulStreamType == kStreamTypeSpdif) {
        if (!NT_SUCCESS(PcNewServiceGroup(&m_pServiceGroups[1], nullptr)))
            m_pServiceGroups[1] = nullptr;
    }
    if (NT_SUCCESS(status))
        status = BuildSubdeviceName();
    if (NT_SUCCESS(status)) {
        // Every channel starts at level 0.
        const LONG zeros[kWaveMaxChannels] = {};
        m_pEffectFilter->SetChannelLevels(zeros);
    }
#endif
    // A failed Init leaves the released members null, so the destructor can run the same clean-up
    // again without releasing anything twice.
    if (!NT_SUCCESS(status))
        ReleaseEverything();
    return status;
}

// A stored format that is inconsistent or that the engine does not take gives way to the first
// engine format of the same rate, else to engine format 0.
NTSTATUS CKernelLibWaveCyclic::ChooseCurrentFormat() {
    if (IsConsistentWaveFormat(&m_CurrentFormat.Format, sizeof m_CurrentFormat) &&
        EngineSupports(&m_CurrentFormat.Format, sizeof m_CurrentFormat))
        return STATUS_SUCCESS;
    const ULONG count = m_pStreamEngine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        NTSTATUS status = m_pStreamEngine->GetFormat(i, &f);
        if (!NT_SUCCESS(status))
            return status;
        if (f.Format.nSamplesPerSec == m_CurrentFormat.Format.nSamplesPerSec) {
            m_CurrentFormat = f;
            return STATUS_SUCCESS;
        }
    }
    WAVEFORMATEXTENSIBLE first = {};
    NTSTATUS status = m_pStreamEngine->GetFormat(0, &first);
    if (NT_SUCCESS(status))
        m_CurrentFormat = first;
    return status;
}

// Joins the engine's name and the word Wave, so an engine called "Line" gives "LineWave". If this
// fails, m_pName may stay allocated; Init's clean-up frees it.
NTSTATUS CKernelLibWaveCyclic::BuildSubdeviceName() {
    const SIZE_T bytes = kNameCharacters * sizeof(WCHAR);
    m_pName = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kTag));
    auto* scratch = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kTag));
    if (!m_pName || !scratch) {
        if (scratch)
            ExFreePoolWithTag(scratch, kTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(m_pName, bytes);
    RtlZeroMemory(scratch, bytes);
    // The engine writes at most 100 bytes of text; a local buffer takes all of it.
    WCHAR engineName[CStreamEngine::kNameBytes / sizeof(WCHAR) + 1] = {};
    NTSTATUS status = m_pStreamEngine->GetName(engineName);
    if (NT_SUCCESS(status)) {
        // Stops one character short, so the zero fill above always leaves a terminator in scratch.
        for (ULONG i = 0; i + 1 < kNameCharacters && engineName[i]; ++i)
            scratch[i] = engineName[i];
        // A name cut to the buffer is still a name: the overflow warning is not a failure.
        status = RtlStringCchPrintfW(m_pName, kNameCharacters, u"%s%s", scratch, u"Wave");
        if (status == STATUS_BUFFER_OVERFLOW)
            status = STATUS_SUCCESS;
        m_pName[kNameCharacters - 1] = 0;
    }
    ExFreePoolWithTag(scratch, kTag);
    return status;
}

// Looks for terminals whose kind equals the stream direction and whose value is 0. If none match,
// or there is no engine, Id keeps the caller's value and the call still succeeds, so the caller
// should set it beforehand.
NTSTATUS CKernelLibWaveCyclic::GetTerminalId(PULONG Id) {
    if (!Id)
        return STATUS_INVALID_PARAMETER;
    if (!m_pStreamEngine)
        return STATUS_SUCCESS;
    const ULONG count = m_pStreamEngine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(m_pStreamEngine->GetTerminal(i, &entity)) || !entity)
            continue;
        if (entity->GetKind() != LONG(m_ulDirection))
            continue;
        PUACTERMINAL terminal = nullptr;
        if (!NT_SUCCESS(
                entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal))) ||
            !terminal)
            continue;
        // Starts as all ones so that a value that was never written cannot pass for the 0 being
        // looked for.
        ULONG code = ~0u;
        if (NT_SUCCESS(terminal->GetValue(&code)) && code == 0)
            *Id = entity->GetId();  // the last streaming terminal wins
        terminal->Release();
    }
    return STATUS_SUCCESS;
}

// Returns the miniport's own buffer, which must not be freed by the caller. It is null before Init
// has built the name, and the call succeeds even then.
NTSTATUS CKernelLibWaveCyclic::GetSubdeviceName(PWSTR* Name) {
    if (!Name)
        return STATUS_INVALID_PARAMETER;
    *Name = m_pName;
    return STATUS_SUCCESS;
}

// A repeated state and values outside D0 to D3, such as PowerDeviceUnspecified, are ignored, so
// the pipe clients hear only of real changes.
void CKernelLibWaveCyclic::PowerChangeNotify(POWER_STATE PowerState) {
    const ULONG state = ULONG(PowerState.DeviceState);
    if (state == m_ulPowerState || state < PowerDeviceD0 || state > PowerDeviceD3)
        return;
#if defined(HX_WIN8)
    m_ulPowerState = state;
#else
    // The render client is told while m_ulPowerState still holds the old state; the capture side
    // is told after it has been updated.
    if (m_pPhysRender)
        m_pPhysRender->PowerChange(1, state);
    m_ulPowerState = state;
    CapturePowerChange(state);
#endif
}

// The search does not stop at a match, so with duplicate ids the node added last is returned. No
// reference is added: the pointer is good only while the list holds the node.
PUNKNOWN CKernelLibWaveCyclic::FindNode(LONG Id) {
    if (!m_pNodeList)
        return nullptr;
    PUNKNOWN found = nullptr;
    CKernelList::Node* position = m_pNodeList->GetHeadPosition();
    PVOID data = nullptr;
    while (position && m_pNodeList->GetNext(&position, &data)) {
        auto* entry = static_cast<EffectSettingNodeEntry*>(data);
        if (entry && entry->Id == Id)
            found = entry->Node;
    }
    return found;
}

// On success the list takes over the caller's reference, which ReleaseEffectNodes later releases.
// On failure the node remains the caller's to release.
NTSTATUS CKernelLibWaveCyclic::AddNode(LONG Id, PUNKNOWN Node) {
    if (!m_pNodeList)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* entry = static_cast<EffectSettingNodeEntry*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(EffectSettingNodeEntry), kTag));
    if (!entry)
        return STATUS_INSUFFICIENT_RESOURCES;
    entry->Id = Id;
    entry->Node = Node;
    if (!m_pNodeList->AddTail(entry)) {
        // An entry that did not get into the list would never be found by the clean-up, so it is
        // freed here.
        ExFreePoolWithTag(entry, kTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Counts other than 4, 6 and 8 share the stereo code, so both 1 and 2 channels give 4.
ULONG CKernelLibWaveCyclic::SpeakerCodeOfChannels(ULONG Channels) {
    switch (Channels) {
        case 4:
            return 3;
        case 6:
            return 6;
        case 8:
            return 7;
        default:
            return 4;
    }
}

ULONG CKernelLibWaveCyclic::GetSpeakerCode() const {
    return SpeakerCodeOfChannels(m_CurrentFormat.Format.nChannels);
}

void CKernelLibWaveCyclic::StreamCreated() {
    // Only the step from 0 to 1 clears the event; further streams just raise the count.
    if (InterlockedIncrement(&m_lStreamCount) == 1)
        KeClearEvent(&m_StreamsGone);
}

void CKernelLibWaveCyclic::StreamDestroyed() {
    // The last stream to go sets the event, which lets a waiting destructor continue. Each
    // StreamCreated needs exactly one matching call, or the count never returns to 0.
    if (InterlockedDecrement(&m_lStreamCount) == 0)
        KeSetEvent(&m_StreamsGone, IO_NO_INCREMENT, FALSE);
}

LONG CKernelLibWaveCyclic::GetDefaultVolume(ULONG Node, ULONG Channel) const {
    // Both checks guard the table lookup: the channel must be below kWaveMaxChannels, and only the
    // two volume nodes have a row, kWaveNodeVolume row 0 and kWaveNodeVolumeAlt row 1. Anything
    // else reads as 0.
    if (Channel >= kWaveMaxChannels || (Node != kWaveNodeVolume && Node != kWaveNodeVolumeAlt))
        return 0;
    return m_DefaultVolumes[Node == kWaveNodeVolume ? 0 : 1][Channel];
}
