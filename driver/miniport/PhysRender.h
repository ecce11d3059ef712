// CPhysRender: the render pipe client of a render wave filter. It owns the ring that the effects
// filter's output is rendered into, registers it as a client of the stream engine's OUT pipe and
// runs the 2 ms render timer whose DPC has PortCls service the streams and the host render one
// block. The pipe's data requests copy out of the ring; its completions move the played
// position on, and the play position between completions is estimated from the time since the
// last one.
//
// The render target side (IRenderTarget, the effects filter's IDspNode table): 3 Start, 4 Stop,
// 5 Fill, 8 GetQueuedFrames, 9 SetWritePosition, 12 HasRoom.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamInterfaces.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"

class CKernelLibWaveCyclic;

DEFINE_GUIDSTRUCT_HX(IID_IPhysRender, "8E37B365-9801-487D-824A-45A64ECA04BE");
DEFINE_GUIDSTRUCT_HX(IID_IPhysRenderAlias1, "4896880A-4973-409C-8D63-9FCCBD9683B5");
DEFINE_GUIDSTRUCT_HX(IID_IPhysRenderAlias2, "57F44E55-E64A-475D-BDDC-C58A29CCE72F");

// The render target the effects filter's output node drives.
using IRenderTarget = IDspNode;
#define IID_IRenderTarget IID_IDspNode

// The pipe client operations; CRenderOutput's primary interface has the same shape (SetFormat,
// an unimplemented slot, Attach, a slot that does nothing).
struct IPhysRender : public IUnknown {
    virtual NTSTATUS Open(const WAVEFORMATEX* Format) = 0;
    virtual NTSTATUS Close() = 0;
    // Links (Graph non-null) or unlinks (null) the graph that the ring is filled from.
    virtual NTSTATUS Attach(REFIID Interface, IDspGraph* Graph) = 0;
    virtual NTSTATUS PowerChange(ULONG Kind, ULONG State) = 0;
};
typedef IPhysRender* PPHYSRENDER;

class CPhysRender : public IPhysRender, public IRenderTarget, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kBufferTag = HX_TAG("PHND");
    static constexpr ULONG kPeriodMs = 5;
    static constexpr ULONG kTransfersWord = 3;
    static constexpr LONG kTimerPeriodMs = 2;

    // Made in non-paged pool with no reference; the miniport takes the first.
    static NTSTATUS Create(CKernelLibWaveCyclic* Miniport, PUSBAUDIOADAPTER Adapter,
                           PSTREAMENGINE Engine, CPhysRender** Out);
    ~CPhysRender() override;

    DECLARE_STD_UNKNOWN()

    // IPhysRender
    NTSTATUS Open(const WAVEFORMATEX* Format) override;
    NTSTATUS Close() override;
    NTSTATUS Attach(REFIID Interface, IDspGraph* Graph) override;
    NTSTATUS PowerChange(ULONG Kind, ULONG State) override;

    // IRenderTarget
    HRESULT Reset() override;    // 3: Start
    HRESULT Stop() override;     // 4
    HRESULT Process() override;  // 5: Fill
    HRESULT NodeOp6() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT NodeOp7() override { return STATUS_NOT_IMPLEMENTED; }
    ULONG QueuedFrames() override;  // 8: GetQueuedFrames (0 without a client)
    HRESULT SetWritePosition(ULONG Frames) override;
    HRESULT NodeOp10() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT NodeOp11() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT HasRoom(ULONG Frames) override;

    // The operations under their own names.
    NTSTATUS Start() { return Reset(); }
    NTSTATUS Fill() { return Process(); }
    NTSTATUS GetQueuedFrames(PULONG Frames);

    // The pipe's notification routine (registered with RegisterClient).
    static void Notification(PVOID Context, PVOID Argument1, PVOID Argument2);
    void OnNotification(const StreamNotification* Note);
    // The timer's work, also run by tests directly.
    void TimerWork();

    // Read by tests.
    ULONG RingSize() const { return m_ulRingSize; }
    ULONG WriteOffset() const { return m_ulWriteOffset; }
    ULONG FetchOffset() const { return m_ulFetchOffset; }
    ULONG PlayedOffset() const { return m_ulPlayedOffset; }
    ULONG PeriodValue() const { return ULONG(m_lPeriodValue); }
    ULONG OwnBytesPerMs() const { return m_ulOwnBytesPerMs; }
    ULONG OwnRemainder() const { return m_ulOwnRemainder; }
    ULONG ActiveBytesPerMs() const { return m_ulActiveBytesPerMs; }
    LONG Carry() const { return m_lCarry; }
    ULONG Thousandths() const { return m_ulThousandths; }
    bool IsStarted() const { return m_bStarted != 0; }
    bool IsSuspended() const { return m_bSuspended != 0; }
    bool IsTimerArmed() const { return m_bTimerArmed != 0; }
    StreamClientRecord* Record() const { return m_pRecord; }
    const BYTE* Ring() const { return m_pRing; }
    BYTE* Scratch() const { return m_pScratch; }
    IDspGraph* LinkedGraph() const { return m_pGraph; }
    const WAVEFORMATEXTENSIBLE& Format() const { return m_Format; }
    ULONG TimerRuns() const { return m_ulTimerRuns; }
    // For the position tests: as if the last completion happened at `Time`.
    void SetLastCompletionTime(ULONGLONG Time) { m_ullLastCompletion = Time; }
    void SetOffsetsForTest(ULONG Write, ULONG Fetch, ULONG Played);

    // The play position estimate (spin lock held).
    ULONG PlayPositionLocked(ULONGLONG Now) const;
    // Ring size of a format: nBlockAlign x 512 x (rate / 11025) above 11025 Hz, else x 512.
    static ULONG RingSizeOf(const WAVEFORMATEX& Format);

private:
    CPhysRender(CKernelLibWaveCyclic* Miniport, PUSBAUDIOADAPTER Adapter, PSTREAMENGINE Engine);
    NTSTATUS StartStreaming();
    NTSTATUS StopStreaming();
    void CancelTimer();
    void FreeBuffers();
    NTSTATUS Register(ULONG Period);
    void Unregister();
    static void TimerDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2);
    ULONGLONG ElapsedBytesLocked(ULONGLONG Now) const;
    // Copies Length bytes into or out of the ring at Offset, splitting at the ring's end.
    void CopyIntoRing(ULONG Offset, const BYTE* Source, ULONG Length);
    void CopyOutOfRing(ULONG Offset, BYTE* Destination, ULONG Length) const;

    CKernelLibWaveCyclic* m_pMiniport;  // the owner; no reference
    PUSBAUDIOADAPTER m_pAdapter;        // referenced
    PSTREAMENGINE m_pEngine;            // referenced
    IDspGraph* m_pGraph = nullptr;      // the render output's graph; no reference
    KSPIN_LOCK m_Lock = 0;
    ULONGLONG m_ullLastCompletion = 0;
    ULONG m_ulWriteOffset = 0;
    WAVEFORMATEXTENSIBLE m_Format = {};
    BYTE* m_pRing = nullptr;
    ULONG m_ulRingSize = 0;
    ULONG m_ulFetchOffset = 0;
    ULONG m_ulPlayedOffset = 0;
    BYTE* m_pScratch = nullptr;
    PVOID m_pHandle = nullptr;
    StreamClientRecord* m_pRecord = nullptr;
    LONG m_lPeriodValue = 0;
    UCHAR m_bStarted = 0;
    UCHAR m_bSuspended = 0;
    UCHAR m_bTimerArmed = 0;
    KTIMER m_Timer;
    KDPC m_Dpc;
    ULONG m_ulOwnBytesPerMs = 0;
    ULONG m_ulOwnRemainder = 0;
    ULONG m_ulActiveBytesPerMs = 0;
    ULONG m_ulActiveRemainder = 0;
    LONG m_lCarry = 0;
    ULONG m_ulThousandths = 0;
    ULONG m_ulTimerRuns = 0;
};
