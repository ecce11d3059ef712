// A host object for the effects filter, following the wave miniport's host: it creates the
// device render sink (pool tag "REND") for request type 1 and answers STATUS_NOT_IMPLEMENTED
// for every other type. Tests can make it not ready, make it answer a chosen status, and read
// what it was asked. The filter's tests and the render tool (tools/hx70-render) share it.
#pragma once

#include <wdm.h>

#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/fx/interfaces/IFilterHost.h"

constexpr ULONG kRenderSinkTag = HX_TAG("REND");
// The sink's cyclic buffer, the device's memory.
constexpr ULONG kRenderBufferTag = HX_TAG("RBUF");

// The device render sink: the end of the render chain and the device's cyclic buffer. Its
// operations are the ones the master mix node calls on its inner node (through the render
// chain); each render asks the source's graph interface to write one block at the write
// position. A test or a tool then plays the queued frames out of the buffer, as the device
// would. Without a source graph it only counts the frames it is asked for.
class CTestRenderSink : public IDspNode {
public:
    CTestRenderSink() = default;
    virtual ~CTestRenderSink();

    // Keeps the 24-byte format and allocates the cyclic buffer (100 ms, at least 1024 frames);
    // false for a format it cannot play or when the buffer cannot be had.
    bool Init(const WaveFormatRecord& format);
    // The source, held with a reference (null: none), and the graph interface the host asked
    // it for, through which the sink renders (null: the sink only counts frames).
    void SetSource(IUnknown* source, IDspGraph* graph = nullptr);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override;

    // IDspNode, the render-target protocol as the master node calls it: 3 open, 4 close,
    // 5 fill (renders one block at the write position), 8 queued frames, 9 latency in frames,
    // 12 room for a block (1 or 0).
    HRESULT Reset() override;
    HRESULT Stop() override;
    HRESULT Process() override;
    ULONG QueuedFrames() override;
    HRESULT SetWritePosition(ULONG frames) override;
    HRESULT HasRoom(ULONG frames) override;

    // Renders one block of the source's graph at the write position (as slot 5 does).
    void Fill();
    // The device plays `frames` queued frames (fewer when fewer are queued).
    void Drain(ULONG frames) { Play(nullptr, frames); }
    // The same, copying the frames played to `destination` (when not null); returns how many.
    ULONG Play(BYTE* destination, ULONG frames);
    // The last result of the source's render.
    HRESULT LastRenderResult() const { return m_LastRender; }

    const BYTE* Buffer() const { return m_pBuffer; }
    ULONG BufferBytes() const { return m_nBytes; }
    ULONG WriteOffset() const { return m_nWrite; }
    const WaveFormatRecord& Format() const { return m_Format; }
    IUnknown* Source() const { return m_pSource; }
    bool IsOpen() const { return m_bOpen; }
    ULONG LatencyFrames() const { return m_nLatency; }
    ULONG Signals() const { return m_nSignals; }

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    ULONG m_cRef = 0;
    WaveFormatRecord m_Format = {};
    IUnknown* m_pSource = nullptr;
    IDspGraph* m_pGraph = nullptr;  // the source as the graph interface it was asked for
    BYTE* m_pBuffer = nullptr;
    ULONG m_nBytes = 0;
    ULONG m_nWrite = 0;
    ULONG m_nRead = 0;
    HRESULT m_LastRender = S_OK;
    bool m_bOpen = false;
    ULONG m_nQueued = 0;
    ULONG m_nLatency = 0;
    ULONG m_nSignals = 0;
};

class CTestFilterHost : public IFilterHost {
public:
    CTestFilterHost() = default;
    virtual ~CTestFilterHost();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override;

    NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                              const WaveFormatRecord* format, PVOID context) override;
    NTSTATUS NotifySpeakerConfig(ULONG word) override;

    // The miniport is not ready: every request fails with STATUS_UNSUCCESSFUL.
    void SetReady(bool ready) { m_bReady = ready; }
    // Every request answers `status` before doing anything (STATUS_SUCCESS: normal answers).
    void ForceStatus(NTSTATUS status) { m_Forced = status; }
    // Drops the sink, as the miniport does when its stream closes.
    void ReleaseSink();

    CTestRenderSink* Sink() const { return m_pSink; }
    ULONG Requests() const { return m_nRequests; }
    ULONG LastType() const { return m_nLastType; }
    const WaveFormatRecord& LastFormat() const { return m_LastFormat; }
    const void* LastFormatAddress() const { return m_pLastFormat; }
    PVOID LastContext() const { return m_pLastContext; }
    ULONG Notifications() const { return m_nNotifications; }
    ULONG LastSpeakerWord() const { return m_nLastWord; }

private:
    ULONG m_cRef = 1;
    bool m_bReady = true;
    NTSTATUS m_Forced = STATUS_SUCCESS;
    CTestRenderSink* m_pSink = nullptr;
    ULONG m_nRequests = 0;
    ULONG m_nLastType = 0;
    WaveFormatRecord m_LastFormat = {};
    const void* m_pLastFormat = nullptr;
    PVOID m_pLastContext = nullptr;
    ULONG m_nNotifications = 0;
    ULONG m_nLastWord = 0;
};
