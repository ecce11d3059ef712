/*
 * Supplies the doubles that stream tests run against: wave formats, a pipe with no bus behind it,
 * entities, sinks, miniports, an adapter and a wave client. The pipe logs the calls it gets and
 * keeps a small stream state, while its transfer helpers raise the IRQL and send notifications as
 * a real transfer would. Those notifications reach the client through its static callback, which
 * fills or copies buffers and keeps running totals. A client goes through register, open and
 * start, and is undone in the reverse order. Wave miniports take their settings from one shared
 * record at the moment they are created.
 */
#include "driver/core/stream/tests/support/StreamTestSupport.h"

#include <algorithm>
#include <cstring>

namespace streamtest {

WAVEFORMATEXTENSIBLE MakeFormat(USHORT channels, ULONG rate, USHORT bits, USHORT subTag,
                                ULONG channelMask) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    // For 2 channels of 16 bits at 48000 Hz the block is 4 bytes and the average rate 192000 bytes
    // per second; with 24 bits the block is 6 bytes.
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // 22 is the size of what WAVEFORMATEXTENSIBLE adds after the plain WAVEFORMATEX.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = channelMask;
    f.SubFormat = subTag == WAVE_FORMAT_IEEE_FLOAT ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                   : KSDATAFORMAT_SUBTYPE_PCM;
    // The first two bytes of these subformat GUIDs are the format tag and the rest is common to
    // them. Writing subTag there changes nothing for PCM or float, and turns the PCM GUID into the
    // matching one for any other tag.
    memcpy(&f.SubFormat, &subTag, sizeof(subTag));
    return f;
}

// Builds the older form, in which the tag itself names the format. cbSize and the extension fields
// stay zero, so code under test must not rely on a subformat or a channel mask here.
WAVEFORMATEXTENSIBLE MakePlainFormat(USHORT channels, ULONG rate, USHORT bits, USHORT tag) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

// --- The pipe --------------------------------------------------------------------------------
CTestPipe* CTestPipe::Create(ULONG direction, ULONG interfaceNumber) {
    auto* pipe = new (NonPagedPool, kTag) CTestPipe(interfaceNumber);
    if (!pipe)
        return nullptr;
    // CUnknown starts with a count of zero. This reference is the one the caller gets, and
    // releasing it after a failed Start deletes the pipe.
    pipe->NonDelegatingAddRef();
    if (!NT_SUCCESS(pipe->Start(direction, nullptr))) {
        pipe->NonDelegatingRelease();
        return nullptr;
    }
    return pipe;
}

// The call is logged before the failure check, so a test also sees attempts that failed.
// FailConfigure is a countdown: with 2, the next two calls fail and the third succeeds. A failed
// call leaves Frame unwritten.
NTSTATUS CTestPipe::Configure(StreamClientRecord* Client, PULONG Frame) {
    Calls.push_back({Op::Configure, 0, Client});
    if (FailConfigure) {
        --FailConfigure;
        return STATUS_DEVICE_NOT_READY;
    }
    // The state is 0 when closed, 1 when configured and 2 when streaming. StartStreaming,
    // StopStreaming and Close move it on from here.
    InterlockedExchange(&m_StreamState, 1);
    *Frame = CurrentFrame;
    return STATUS_SUCCESS;
}

// Only a configured pipe that is not streaming can be closed. A streaming pipe must be stopped
// first, and a second Close fails because the state is already 0.
NTSTATUS CTestPipe::Close() {
    Calls.push_back({Op::Close, 0, nullptr});
    if (m_StreamState != 1)
        return STATUS_INVALID_PARAMETER;
    InterlockedExchange(&m_StreamState, 0);
    return STATUS_SUCCESS;
}

// Logs the requested start frame so that a test can check it. A pipe that was not configured is
// refused, while starting one that already streams succeeds and changes nothing.
NTSTATUS CTestPipe::StartStreaming(ULONG StartFrame, BOOLEAN) {
    Calls.push_back({Op::StartStreaming, StartFrame, nullptr});
    if (FailStart) {
        --FailStart;
        return STATUS_DEVICE_NOT_READY;
    }
    if (m_StreamState == 0)
        return STATUS_INVALID_DEVICE_STATE;
    InterlockedExchange(&m_StreamState, 2);
    return STATUS_SUCCESS;
}

// Succeeds in every state but only takes a streaming pipe back to configured, so Close is still
// needed afterwards.
NTSTATUS CTestPipe::StopStreaming() {
    Calls.push_back({Op::StopStreaming, 0, nullptr});
    if (m_StreamState == 2)
        InterlockedExchange(&m_StreamState, 1);
    return STATUS_SUCCESS;
}

// Drops the arguments so that a test can compare just the order of the calls with an expected
// list.
std::vector<CTestPipe::Op> CTestPipe::Ops() const {
    std::vector<Op> ops;
    for (const Call& c : Calls)
        ops.push_back(c.op);
    return ops;
}

// Plays one render transfer: the clients fill the buffer, then ProcessBuffer works on the result.
// The buffer starts at zero, so whatever no client writes comes back as zeros.
std::vector<BYTE> CTestPipe::RenderTransfer(ULONG bytes, NTSTATUS* hooks) {
    std::vector<BYTE> data(bytes, 0);
    StreamNotification n{};
    // Each client gets the notification, and the test client compares this owner with itself to
    // decide whether it may write.
    n.Client = m_pStartedOwner;
    n.Code = kStreamNotifyRenderRequest;
    n.Data.Buffer = data.data();
    n.Data.Length = bytes;
    KIRQL old;
    // USB completion code runs at DISPATCH_LEVEL, so the callbacks are called at that level here
    // too.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NotifyClients(&n);
    // This has to follow the notification, as the buffer holds no client data before it.
    const NTSTATUS status = ProcessBuffer(n.Data.Buffer, n.Data.Length);
    KeLowerIrql(old);
    if (hooks)
        *hooks = status;
    return data;
}

// Reports progress apart from the data, so a test can let the position lag behind what
// RenderTransfer has already fetched.
void CTestPipe::Position(ULONG bytes) {
    StreamNotification n{};
    n.Client = m_pStartedOwner;
    n.Code = kStreamNotifyPosition;
    n.Position.Bytes = bytes;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NotifyClients(&n);
    KeLowerIrql(old);
}

// Hands the caller's own buffer to the clients. The test client copies from it during the call, so
// it need not live longer than that.
void CTestPipe::Captured(BYTE* data, ULONG bytes) {
    StreamNotification n{};
    n.Client = m_pStartedOwner;
    n.Code = kStreamNotifyCaptured;
    n.Data.Buffer = data;
    n.Data.Length = bytes;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NotifyClients(&n);
    KeLowerIrql(old);
}

// --- Entities, sinks, listeners ------------------------------------------------------------
HRESULT CTestTerminal::QueryInterface(REFIID riid, void** out) {
    // The Terminal flag decides whether the object admits to being a terminal. With it off, the
    // same class stands in for some other kind of entity.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity))
        *out = static_cast<IUacEntity*>(this);
    else if (Terminal && IsEqualGUID(riid, IID_IUacTerminal))
        *out = static_cast<IUacTerminal*>(this);
    else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// The size is in bytes and the copy is cut to the smaller of buffer and list, so room for two
// records out of three yields the first two. An empty list is an error, and that is how a terminal
// without jacks shows itself.
NTSTATUS CTestTerminal::GetJackRecords(ULONG size, JackRecord* buffer, ULONG) {
    if (size == 0 || !buffer || Jacks.empty())
        return STATUS_INVALID_PARAMETER;
    memcpy(buffer, Jacks.data(), std::min<size_t>(size, Jacks.size() * sizeof(JackRecord)));
    return STATUS_SUCCESS;
}

HRESULT CTestSelector::QueryInterface(REFIID riid, void** out) {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity))
        *out = static_cast<IUacEntity*>(this);
    else if (IsEqualGUID(riid, IID_IUacTerminalSelector))
        *out = static_cast<IUacTerminalSelector*>(this);
    else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

HRESULT CTestSink::QueryInterface(REFIID riid, void** out) {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITerminalEventSink)) {
        *out = static_cast<ITerminalEventSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CTestSink::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
    // An extensible format keeps its real tag in the first two bytes of the subformat, where
    // MakeFormat put it.
    USHORT tag = Format->Format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE)
        memcpy(&tag, &Format->SubFormat, sizeof(tag));
    // With PCM the buffers are taken as an array of float pointers, one for each channel. For any
    // other tag the pointer is logged but not followed.
    const bool planar = Buffers != nullptr && tag == WAVE_FORMAT_PCM;
    float first = 0.0f;
    if (planar && Frames > 0)
        first = static_cast<float* const*>(Buffers)[0][0];
    // Logs the outer format tag, not the resolved one, and the first sample of channel 0 as it was
    // before Touch could change it.
    Calls.push_back({Frames, Buffers, Format->Format.wFormatTag, first});
    // The call is already in the log, so FailAt counts from 1: a value of 2 fails the second call
    // and 0 fails none. A failing call leaves the samples untouched.
    if (FailAt != 0 && Calls.size() == FailAt)
        return STATUS_UNSUCCESSFUL;
    if (planar && Touch)
        Touch(static_cast<float* const*>(Buffers), Format->Format.nChannels, Frames);
    return STATUS_SUCCESS;
}

HRESULT CTestListener::QueryInterface(REFIID riid, void** out) {
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *out = static_cast<IStreamListener*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// --- Miniports ----------------------------------------------------------------------------------
namespace {

KSDATARANGE BridgeRange() {
    KSDATARANGE r{};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}
KSDATARANGE_AUDIO PcmRange() {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = 8;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 32;
    r.MinimumSampleFrequency = 44100;
    r.MaximumSampleFrequency = 192000;
    return r;
}
// The pin descriptors hold pointers to these ranges and not copies, so the ranges have static
// lifetime.
KSDATARANGE g_BridgeRange = BridgeRange();
KSDATARANGE_AUDIO g_PcmRange = PcmRange();
const PKSDATARANGE g_BridgeRanges[] = {&g_BridgeRange};
const PKSDATARANGE g_PcmRanges[] = {PKSDATARANGE(&g_PcmRange)};

// An instance count of 0 makes a pin that cannot be opened and only serves as a connection point.
// The range count is fixed at 1, so the array passed in needs one entry.
PCPIN_DESCRIPTOR MakePin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                         KSPIN_COMMUNICATION communication) {
    PCPIN_DESCRIPTOR p{};
    p.MaxGlobalInstanceCount = p.MaxFilterInstanceCount = instances;
    p.KsPinDescriptor.DataRangesCount = 1;
    p.KsPinDescriptor.DataRanges = ranges;
    p.KsPinDescriptor.DataFlow = flow;
    p.KsPinDescriptor.Communication = communication;
    p.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return p;
}

// Pin 0 carries the stream and pin 1 is the bridge to the topology. The order matters because the
// physical connection is made to wave pin 1.
const PCPIN_DESCRIPTOR g_RenderPins[] = {
    MakePin(1, g_PcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK),
    MakePin(0, g_BridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE),
};
// Keeps the render pin numbers and reverses the data flow, so sound enters at the bridge and
// leaves at pin 0.
const PCPIN_DESCRIPTOR g_CapturePins[] = {
    MakePin(1, g_PcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK),
    MakePin(0, g_BridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
};
// The second category decides under which list the interface turns up, so a render miniport is
// found under KSCATEGORY_RENDER and a capture one is not.
const GUID g_RenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID g_CaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
// The counts of 2 must match both the pin arrays and the category arrays. The node count stays
// zero, as these filters have no nodes.
PCFILTER_DESCRIPTOR WaveDescriptor(bool capture) {
    PCFILTER_DESCRIPTOR d{};
    d.PinSize = sizeof(PCPIN_DESCRIPTOR);
    d.PinCount = 2;
    d.Pins = capture ? g_CapturePins : g_RenderPins;
    d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    d.CategoryCount = 2;
    d.Categories = capture ? g_CaptureCategories : g_RenderCategories;
    return d;
}
PCFILTER_DESCRIPTOR g_RenderDescriptor = WaveDescriptor(false);
PCFILTER_DESCRIPTOR g_CaptureDescriptor = WaveDescriptor(true);

constexpr ULONG kMaxTopologyPins = 8;
// Shared by all topology miniports and rewritten by each GetDescription call, so a descriptor
// obtained earlier shows the contents of the latest call.
PCPIN_DESCRIPTOR g_TopologyPins[kMaxTopologyPins];
const GUID g_TopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
PCFILTER_DESCRIPTOR g_TopologyDescriptor{};

// One record serves every wave miniport and lasts for the whole process, so a test that changes it
// must start from a reset one.
WaveMiniportConfig g_Wave;

// Does just enough for a port to be initialised and registered; opening a stream on it is refused.
// Its settings are copied from g_Wave at creation, so later changes to the record do not reach a
// miniport that already exists.
class CTestWaveMiniport final : public CUnknown,
                                public IMiniportWaveCyclic,
                                public IMiniportSubdevice {
public:
    CTestWaveMiniport() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override {
        *Description = m_bCapture ? &g_CaptureDescriptor : &g_RenderDescriptor;
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        // This status tells the port driver to work out the intersection with its own default
        // handler.
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC) override { return STATUS_SUCCESS; }
    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM*, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN,
                       PKSDATAFORMAT, PDMACHANNEL*, PSERVICEGROUP*) override {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS GetTerminalId(PULONG Id) override {
        *Id = m_ulTerminalId;
        return STATUS_SUCCESS;
    }
    // The name returned lies inside the miniport, so it is valid only as long as the miniport
    // lives.
    NTSTATUS GetSubdeviceName(PWSTR* Name) override {
        if (!Name)
            return STATUS_INVALID_PARAMETER;
        *Name = m_Name;
        return STATUS_SUCCESS;
    }

    bool m_bCapture = false;
    ULONG m_ulTerminalId = 0;
    WCHAR m_Name[64] = {};
};

NTSTATUS CTestWaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    // Both interface bases derive from IUnknown, so a cast has to name one of them; this one goes
    // through the wave interface.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportWaveCyclic))
        *out = static_cast<IMiniportWaveCyclic*>(this);
    else if (IsEqualGUID(iid, IID_IMiniportSubdevice))
        *out = static_cast<IMiniportSubdevice*>(this);
    else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

}  // namespace

WaveMiniportConfig& WaveMiniport() {
    return g_Wave;
}

NTSTATUS CreateTestWaveMiniport(PUNKNOWN* Miniport, REFCLSID, PUNKNOWN OuterUnknown,
                                POOL_TYPE PoolType, ULONG StreamIndex) {
    // Checked before anything is made, so a forced failure leaves Created and StreamIndex as they
    // were.
    if (g_Wave.FailCreate)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* m = new (PoolType, HX_TAG("WAVC")) CTestWaveMiniport();
    if (!m)
        return STATUS_INSUFFICIENT_RESOURCES;
    m->m_bCapture = g_Wave.Capture;
    m->m_ulTerminalId = g_Wave.TerminalId;
    // At most 63 characters are copied into the zeroed array of 64, so the name always keeps its
    // terminator; a longer one is cut short.
    std::copy_n(g_Wave.Name.c_str(), std::min<size_t>(g_Wave.Name.size(), 63), m->m_Name);
    // The new object's count is zero, and this gives the caller the one reference it must release.
    m->NonDelegatingAddRef();
    ++g_Wave.Created;
    g_Wave.StreamIndex = StreamIndex;
    *Miniport = m->NonDelegatingUnknown();
    return STATUS_SUCCESS;
}

CTestTopologyMiniport* CTestTopologyMiniport::Create(std::vector<ULONG> entityIds) {
    auto* m = new (NonPagedPool, kTag) CTestTopologyMiniport();
    if (!m)
        return nullptr;
    m->NonDelegatingAddRef();
    m->EntityIds = std::move(entityIds);
    return m;
}

NTSTATUS CTestTopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportTopology))
        *out = static_cast<IMiniportTopology*>(this);
    else if (IsEqualGUID(iid, IID_IMiniportSubdevice))
        *out = static_cast<IMiniportSubdevice*>(this);
    else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CTestTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    // There is one pin for each entity id, in list order, which keeps the pin numbers equal to the
    // indexes GetTerminalId returns. Ids past the eighth get no pin.
    const ULONG pins = ULONG(std::min<size_t>(EntityIds.size(), kMaxTopologyPins));
    for (ULONG i = 0; i < pins; ++i)
        g_TopologyPins[i] = MakePin(0, g_BridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE);
    g_TopologyDescriptor = {};
    g_TopologyDescriptor.PinSize = sizeof(PCPIN_DESCRIPTOR);
    g_TopologyDescriptor.PinCount = pins;
    g_TopologyDescriptor.Pins = g_TopologyPins;
    g_TopologyDescriptor.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    g_TopologyDescriptor.CategoryCount = 2;
    g_TopologyDescriptor.Categories = g_TopologyCategories;
    *Description = &g_TopologyDescriptor;
    return STATUS_SUCCESS;
}

// Id is read and then overwritten: with the list {10, 20}, passing 20 gives back 1. The status
// must be checked, because the 0 written for an unknown id is also a valid pin number. For a
// duplicate id the first position counts.
NTSTATUS CTestTopologyMiniport::GetTerminalId(PULONG Id) {
    for (size_t i = 0; i < EntityIds.size(); ++i) {
        if (EntityIds[i] == *Id) {
            *Id = ULONG(i);
            return STATUS_SUCCESS;
        }
    }
    *Id = 0;
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CTestTopologyMiniport::GetSubdeviceName(PWSTR* Name) {
    if (!Name)
        return STATUS_INVALID_PARAMETER;
    // The array is static and writable because the interface hands out a non-const pointer, which
    // stays valid after the miniport has gone.
    static WCHAR name[] = u"Topology";
    *Name = name;
    return STATUS_SUCCESS;
}

CTestAdapter* CTestAdapter::Create() {
    auto* a = new (NonPagedPool, kTag) CTestAdapter();
    if (a)
        a->NonDelegatingAddRef();
    return a;
}

NTSTATUS CTestAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IUsbAudioAdapter)) {
        *out = static_cast<IUsbAudioAdapter*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// The index is the position in Streams, so the order a test gives the list sets each pipe's stream
// index. The pointer is handed out without adding a reference, and an index past the end is an
// error.
NTSTATUS CTestAdapter::GetStream(ULONG Index, IStreamEngine** Engine) {
    if (!Engine)
        return STATUS_INVALID_PARAMETER;
    *Engine = nullptr;
    if (Index >= Streams.size())
        return STATUS_INVALID_PARAMETER;
    *Engine = Streams[Index];
    return STATUS_SUCCESS;
}

// --- The wave client ----------------------------------------------------------------------
CTestWaveClient::CTestWaveClient(PSTREAMENGINE engine, ULONG kind, ULONG ms, ULONG transfers)
    : m_ulKind(kind), m_ulMs(ms), m_ulTransfers(transfers) {
    // The interface pointer obtained here is used by all the calls below and is released in the
    // destructor.
    engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
}

// Undoes what the test left open, in the order stop, close, unregister. Once Unregister has
// succeeded the record is null and only the interface remains to be released.
CTestWaveClient::~CTestWaveClient() {
    if (m_pRecord) {
        if (m_pRecord->Started)
            Stop();
        Close();
        Unregister();
    }
    if (m_pClient)
        m_pClient->Release();
}

NTSTATUS CTestWaveClient::Register(const WAVEFORMATEXTENSIBLE& format) {
    // The engine takes a non-const format pointer, so it gets a copy and the caller's format stays
    // as it was.
    WAVEFORMATEXTENSIBLE f = format;
    StreamClientRecord* record = nullptr;
    const NTSTATUS s =
        m_pClient->RegisterClient(m_ulKind, &f, m_ulMs, m_ulTransfers, Callback, this, &record);
    // Stored only after the call returns. During a first registration m_pRecord is therefore still
    // null, and OnNotification ignores anything that arrives that early.
    m_pRecord = record;
    return s;
}

// Keeps the frame number for Start, so Open must come first. MsPerTransfer changes only on
// success.
NTSTATUS CTestWaveClient::Open() {
    ULONG ms = 0;
    const NTSTATUS s = m_pClient->OpenClient(Handle(), &ms, &OpenFrame);
    if (NT_SUCCESS(s))
        MsPerTransfer = ms;
    return s;
}

NTSTATUS CTestWaveClient::Start() {
    ULONG ms = 0;
    // Streaming is requested two frames after the one reported at open, so an open at frame 100
    // starts at 102.
    return m_pClient->StartClient(Handle(), OpenFrame + 2, &ms, nullptr);
}

NTSTATUS CTestWaveClient::Stop() {
    return m_pClient->StopClient(Handle(), nullptr);
}
NTSTATUS CTestWaveClient::Close() {
    return m_pClient->CloseClient(Handle());
}

NTSTATUS CTestWaveClient::Unregister() {
    const NTSTATUS s = m_pClient->UnregisterClient(Handle());
    // The record is forgotten only on success, so after a failure the destructor tries again.
    if (NT_SUCCESS(s))
        m_pRecord = nullptr;
    return s;
}

// The context is the object that Register passed along with this function.
void CTestWaveClient::Callback(PVOID context, PVOID argument1, PVOID) {
    static_cast<CTestWaveClient*>(context)->OnNotification(
        static_cast<StreamNotification*>(argument1));
}

void CTestWaveClient::OnNotification(StreamNotification* n) {
    // Without a record there is nothing to compare the notification with, so it is not even
    // logged.
    if (!m_pRecord)
        return;
    switch (n->Code) {
        case kStreamNotifyFormat:
            Notifications.push_back({n->Code, n->Client, n->Format.MsPerTransfer});
            // Totals restart only when the switch concerns this client's own record. The log above
            // keeps the value with its flag, while MsPerTransfer is stored without it.
            if (n->Client == m_pRecord && (n->Format.MsPerTransfer & kStreamFormatSwitched)) {
                PositionBytes = 0;
                ReadOffset = 0;
            }
            MsPerTransfer = n->Format.MsPerTransfer & ~kStreamFormatSwitched;
            break;
        case kStreamNotifyPosition:
            // Progress made while this client is stopped is not counted, whichever client the
            // notification names.
            if (m_pRecord->Started) {
                Notifications.push_back({n->Code, n->Client, n->Position.Bytes});
                PositionBytes += n->Position.Bytes;
            }
            break;
        case kStreamNotifyRenderRequest:
            if (m_pRecord->Started && m_pRecord->Direction == 0) {
                Notifications.push_back({n->Code, n->Client, n->Data.Length});
                // Only the client named as owner may write, and only when its rate matches its
                // registered format; otherwise the buffer is left for others or stays as it was.
                const bool owner = n->Client && n->Client->RegistrationHandle == Handle();
                const bool sameRate = n->Client && n->Client->Format.Format.nSamplesPerSec ==
                                                       m_pRecord->Format.Format.nSamplesPerSec;
                // Testing the offset first keeps the subtraction below from wrapping round. With
                // 1000 bytes queued, an offset of 960 and a request for 192, 40 bytes are copied
                // and the rest of the buffer is left alone.
                if (owner && sameRate && ReadOffset < Queued.size()) {
                    const size_t copy =
                        std::min<size_t>(n->Data.Length, Queued.size() - ReadOffset);
                    memcpy(n->Data.Buffer, Queued.data() + ReadOffset, copy);
                }
                // Moves on by the full request even when nothing was copied, so a client that is
                // not the owner keeps its place in time with the stream.
                ReadOffset += n->Data.Length;
            }
            break;
        case kStreamNotifyCaptured:
            if (m_pRecord->Started && m_pRecord->Direction == 1) {
                Notifications.push_back({n->Code, n->Client, n->Data.Length});
                // A transfer is kept only if it is smaller than the buffer, so a test must size
                // CaptureBuffer above the largest one it expects. Each kept transfer overwrites
                // the one before.
                if (n->Data.Length < CaptureBuffer.size()) {
                    memcpy(CaptureBuffer.data(), n->Data.Buffer, n->Data.Length);
                    CaptureBytes = n->Data.Length;
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace streamtest
