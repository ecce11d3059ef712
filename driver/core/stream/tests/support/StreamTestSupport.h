// Stand-ins of the miniport side and of the pipe machinery, for the tests of the stream engine
// and of whatever is built on it: a test pipe whose pipe operations record their calls and answer
// as a test says, WaveCyclic and topology miniports on PortCls, a wave client that uses the pipe
// as a wave stream does, an adapter with a stream list, entities, sinks and listeners.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <portcls.h>
#include <wdm.h>

#include "driver/core/stream/CyclicControl.h"

namespace streamtest {

constexpr ULONG kTag = HX_TAG("StTs");

// A 40-byte extensible format of packed PCM (or another subformat tag).
WAVEFORMATEXTENSIBLE MakeFormat(USHORT channels, ULONG rate, USHORT bits,
                                USHORT subTag = WAVE_FORMAT_PCM, ULONG channelMask = 0);
// A plain WAVEFORMATEX in a 40-byte record (the rest zero).
WAVEFORMATEXTENSIBLE MakePlainFormat(USHORT channels, ULONG rate, USHORT bits,
                                     USHORT tag = WAVE_FORMAT_PCM);

// Heap objects with a reference count, for the entities, sinks and listeners.
#define STREAMTEST_REFCOUNT()                             \
    ULONG AddRef() override {                             \
        return ULONG(InterlockedIncrement(&m_lRefs));     \
    }                                                     \
    ULONG Release() override {                            \
        const LONG left = InterlockedDecrement(&m_lRefs); \
        if (left == 0)                                    \
            delete this;                                  \
        return ULONG(left);                               \
    }                                                     \
    LONG m_lRefs = 1

// --- The pipe --------------------------------------------------------------------------------
class CTestPipe final : public CCyclicControl {
public:
    enum class Op { Configure, Close, StartStreaming, StopStreaming };
    struct Call {
        Op op;
        ULONG frame;                 // StartStreaming's start frame
        StreamClientRecord* client;  // Configure's client
    };

    // Made in non-paged pool with one reference, and started (Init and the pipe's callback object).
    static CTestPipe* Create(ULONG direction, ULONG interfaceNumber = 1);
    void Destroy() { NonDelegatingRelease(); }

    NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) override;
    NTSTATUS Close() override;
    NTSTATUS StartStreaming(ULONG StartFrame, BOOLEAN UseStartFrames) override;
    NTSTATUS StopStreaming() override;

    // What the pipe sends at DISPATCH_LEVEL. A render transfer: a zero-filled buffer for the
    // owner (code 3), then the processing hooks over what the callbacks left; its bytes back.
    std::vector<BYTE> RenderTransfer(ULONG bytes, NTSTATUS* hooks = nullptr);
    void Position(ULONG bytes);
    void Captured(BYTE* data, ULONG bytes);

    void SetCurrentFormat(const WAVEFORMATEXTENSIBLE& f) { m_CurrentWaveFormat = f; }
    std::vector<Op> Ops() const;

    std::vector<Call> Calls;
    ULONG CurrentFrame = 1000;
    ULONG FailConfigure = 0;  // so many next configurations fail
    ULONG FailStart = 0;      // so many next starts fail

private:
    explicit CTestPipe(ULONG interfaceNumber) : CCyclicControl(interfaceNumber) {}
};

// --- Entities, sinks, listeners ------------------------------------------------------------
// An entity of a given id and kind; answers IUacTerminal when Terminal is set.
class CTestTerminal final : public IUacEntity, public IUacTerminal {
public:
    CTestTerminal(ULONG id, LONG kind, ULONG value, bool terminal = true)
        : Id(id), Kind(kind), Value(value), Terminal(terminal) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    STREAMTEST_REFCOUNT();
    ULONG GetId() override { return Id; }
    LONG GetKind() override { return Kind; }
    ULONG GetSourceCount() override { return 0; }
    NTSTATUS GetSourceIds(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetValue(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG c) override {
        *c = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValues(PULONG v) override { return GetValue(v); }
    NTSTATUS SetValue(ULONG v) override {
        Value = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJackCount(PULONG count, ULONG) override {
        *count = ULONG(Jacks.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJackRecords(ULONG size, JackRecord* buffer, ULONG) override;
    NTSTATUS GetDeviceFeatureRecord(PVOID) override { return STATUS_NOT_IMPLEMENTED; }

    ULONG Id;
    LONG Kind;
    ULONG Value;
    bool Terminal;
    std::vector<JackRecord> Jacks;
};

// A terminal selector (kind 13) whose value is the stream type it selects.
class CTestSelector final : public IUacEntity, public IUacTerminalSelector {
public:
    CTestSelector(ULONG id, ULONG value) : Id(id), Value(value) {}
    HRESULT QueryInterface(REFIID riid, void** out) override;
    STREAMTEST_REFCOUNT();
    ULONG GetId() override { return Id; }
    LONG GetKind() override { return kEntityKindTerminalSelector; }
    ULONG GetSourceCount() override { return 0; }
    NTSTATUS GetSourceIds(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetValue(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG c) override {
        *c = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValues(PULONG v) override { return GetValue(v); }
    NTSTATUS SetValue(ULONG v) override {
        Value = v;
        return STATUS_SUCCESS;
    }
    ULONG IsChangePending() override { return 0; }
    void ClearChangePending() override {}
    NTSTATUS AddChild(IUacChannelGroup*) override { return STATUS_SUCCESS; }

    ULONG Id;
    ULONG Value;
};

// What one process call saw.
struct ProcessCall {
    ULONG Frames;
    PVOID Buffers;
    USHORT Tag;         // the format's wFormatTag
    float FirstSample;  // channel 0, frame 0 of the planar buffers (PCM only)
};

// A sink that records its calls; Fail makes its FailAt-th Process call (from 1) fail, Touch runs
// over the planar buffers of every PCM call.
class CTestSink final : public ITerminalEventSink {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override;
    STREAMTEST_REFCOUNT();
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override {
        ++Starts;
        return STATUS_SUCCESS;
    }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override {
        ++Stops;
        return STATUS_SUCCESS;
    }

    std::vector<ProcessCall> Calls;
    ULONG FailAt = 0;
    std::function<void(float* const* channels, ULONG channelCount, ULONG frames)> Touch;
    ULONG Starts = 0, Stops = 0;
};

class CTestListener final : public IStreamListener {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override;
    STREAMTEST_REFCOUNT();
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS ProcessSameDirection(const WAVEFORMATEXTENSIBLE* f, PVOID b, ULONG n) override {
        Same.push_back({n, b, f->Format.wFormatTag, 0.0f});
        return STATUS_SUCCESS;
    }
    NTSTATUS ProcessCrossDirection(const WAVEFORMATEXTENSIBLE* f, PVOID b, ULONG n) override {
        Cross.push_back({n, b, f->Format.wFormatTag, 0.0f});
        return STATUS_SUCCESS;
    }
    std::vector<ProcessCall> Same, Cross;
};

// --- Miniports and the adapter ----------------------------------------------------------------
// The WaveCyclic miniport: a render filter (0: sink pin, 1: bridge pin) or a capture filter
// (0: the pin data leaves by, 1: bridge pin); its terminal id is the id of its streaming terminal.
struct WaveMiniportConfig {
    ULONG TerminalId = 0;
    bool Capture = false;
    bool FailCreate = false;
    std::u16string Name = u"Wave";
    ULONG Created = 0;      // factory calls that made a miniport
    ULONG StreamIndex = 0;  // given to the last one
};
WaveMiniportConfig& WaveMiniport();
// The miniport factory handed to the stream engines.
NTSTATUS CreateTestWaveMiniport(PUNKNOWN* Miniport, REFCLSID PortClassId, PUNKNOWN OuterUnknown,
                                POOL_TYPE PoolType, ULONG StreamIndex);

// The topology miniport: pins 0..n-1 are the bridge pins of the entities in its list.
class CTestTopologyMiniport final : public CUnknown,
                                    public IMiniportTopology,
                                    public IMiniportSubdevice {
public:
    CTestTopologyMiniport() : CUnknown(nullptr) {}
    static CTestTopologyMiniport* Create(std::vector<ULONG> entityIds);
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override { return STATUS_SUCCESS; }
    NTSTATUS GetTerminalId(PULONG Id) override;
    NTSTATUS GetSubdeviceName(PWSTR* Name) override;

    std::vector<ULONG> EntityIds;
};

// An adapter whose stream list holds the given engines (not referenced).
class CTestAdapter final : public CUnknown, public IUsbAudioAdapter {
public:
    CTestAdapter() : CUnknown(nullptr) {}
    static CTestAdapter* Create();
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetStreamInformation(ULONG, PVOID) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetComponentId(PVOID) override { return STATUS_INVALID_DEVICE_REQUEST; }
    ULONG GetStreamCount() override { return ULONG(Streams.size()); }
    NTSTATUS GetStream(ULONG Index, IStreamEngine** Engine) override;
    ULONG GetTerminalCount() override { return 0; }
    NTSTATUS GetTerminal(ULONG, PUNKNOWN*) override { return STATUS_UNSUCCESSFUL; }
    PDEVICE_OBJECT GetDeviceObject() override { return nullptr; }
    NTSTATUS Init(PRESOURCELIST, PDEVICE_OBJECT, PDEVICE_OBJECT, PDEVICE_OBJECT) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION, PVOID, PVOID*) override {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS UnregisterCallback(PVOID) override { return STATUS_SUCCESS; }
    NTSTATUS Wake() override { return STATUS_SUCCESS; }
    NTSTATUS DeviceStart() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS LinkEntities() override { return STATUS_SUCCESS; }
    NTSTATUS FillStreamInformation(ULONG, PVOID, PVOID, PVOID) override {
        return STATUS_NOT_IMPLEMENTED;
    }

    std::vector<IStreamEngine*> Streams;
};

// --- The wave client ----------------------------------------------------------------------
// Uses a pipe as a wave stream of the WaveCyclic miniport does: kind 3, 5 ms per transfer, 3
// transfers in flight; starts at the reported frame + 2; keeps time from the notifications.
class CTestWaveClient {
public:
    CTestWaveClient(PSTREAMENGINE engine, ULONG kind = kStreamClientWave, ULONG ms = 5,
                    ULONG transfers = 3);
    ~CTestWaveClient();

    NTSTATUS Register(const WAVEFORMATEXTENSIBLE& format);
    NTSTATUS Open();   // OpenClient
    NTSTATUS Start();  // StartClient at the frame Open reported + 2
    NTSTATUS Stop();
    NTSTATUS Close();
    NTSTATUS Unregister();
    // Open then Start, as a wave stream's start does.
    NTSTATUS Run() {
        NTSTATUS s = Open();
        return NT_SUCCESS(s) ? Start() : s;
    }

    StreamClientRecord* Record() const { return m_pRecord; }
    PVOID Handle() const { return m_pRecord ? m_pRecord->RegistrationHandle : nullptr; }

    // Render data to hand out when this client owns the pipe at its own rate.
    std::vector<BYTE> Queued;
    ULONG ReadOffset = 0;
    ULONGLONG PositionBytes = 0;
    ULONG MsPerTransfer = 0;          // adopted from code 2
    ULONG OpenFrame = 0;              // what OpenClient reported
    std::vector<BYTE> CaptureBuffer;  // its size is the capture buffer's
    ULONG CaptureBytes = 0;           // bytes of the last piece copied in
    struct Seen {
        ULONG Code;
        StreamClientRecord* Client;
        ULONG Word;  // code 2: the milliseconds word; codes 1, 3, 4: the byte count or length
    };
    std::vector<Seen> Notifications;

private:
    static void Callback(PVOID context, PVOID argument1, PVOID argument2);
    void OnNotification(StreamNotification* n);

    PSTREAMCLIENT m_pClient = nullptr;
    ULONG m_ulKind, m_ulMs, m_ulTransfers;
    StreamClientRecord* m_pRecord = nullptr;
};

}  // namespace streamtest
