// CPhysCapture: the capture pipe client of a capture wave filter. It is the filter's only client
// of the stream engine's isochronous IN pipe: the device's data arrive in its ring through the
// pipe's notifications, and every 2 ms its service hands what arrived, segment by segment, to
// the filter's capture streams.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/kernel/KMutex.h"
#include "driver/core/UacInterfaces.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamInterfaces.h"
#include "driver/miniport/CaptureInterfaces.h"
#include "driver/miniport/EffectSettingNode.h"

class CKernelLibWaveCyclic;
class CDspInterleaveSrc;

class CPhysCapture : public IPhysCapture, public IPhysCaptureControl, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kBufferTag = HX_TAG("PHCP");
    static constexpr ULONG kMaxDestinations = 8;
    static constexpr ULONG kScratchBytes = 1920;  // 480 frames of 16-bit stereo
    static constexpr ULONG kServicePeriodMs = 2;

    CPhysCapture(PUNKNOWN OuterUnknown, CKernelLibWaveCyclic* Miniport, PUSBAUDIOADAPTER Adapter,
                 PSTREAMENGINE Engine);
    ~CPhysCapture() override;

    DECLARE_STD_UNKNOWN()

    // IPhysCapture
    NTSTATUS Init() override;
    NTSTATUS AddDestination(ICaptureSink* Sink, const WAVEFORMATEXTENSIBLE* DeviceFormat) override;
    NTSTATUS RemoveDestination(ICaptureSink* Sink) override;
    NTSTATUS NotifyFormatChange(ULONG Value) override;
    NTSTATUS PhysCaptureOp8() override { return STATUS_NOT_IMPLEMENTED; }

    // IPhysCaptureControl
    NTSTATUS StartDestination(ICaptureSink* Sink) override;
    NTSTATUS StopDestination(ICaptureSink* Sink) override;
    void Service() override;
    NTSTATUS PowerChange(ULONG State) override;

    // The ring size of a device format: 512 frames up to 11025 Hz, else 512 per 11025 Hz.
    static ULONG RingSizeOf(const WAVEFORMATEX& Format);
    // The format the microphone effects run at: 44100 or 48000 Hz, 16 bits.
    static WAVEFORMATEXTENSIBLE WorkingFormatOf(const WAVEFORMATEXTENSIBLE& Device);

    // Read by tests.
    CKernelLibWaveCyclic* Miniport() const { return m_pMiniport; }
    ULONG RingSize() const { return m_ulRingSize; }
    ULONG WorkSize() const { return m_ulWorkSize; }
    ULONG MicrophoneInput() const { return m_ulMicrophoneInput; }
    bool Running() const { return m_bRunning != 0; }
    bool Suspended() const { return m_bSuspended != 0; }
    bool Registered() const { return m_pHandle != nullptr; }
    const WAVEFORMATEXTENSIBLE& WorkingFormat() const { return m_WorkingFormat; }
    IEffectSettingNode* MicEffectNode() const { return m_pMicEffectNode; }
    IEffectSettingNode* VoiceNode() const { return m_pVoiceNode; }
    ULONG CurrentInput() const { return m_ulCurrentInput; }

    // The device-event handler: {3, 2, ..., value} switches beam forming (value non-zero) or
    // noise cancellation (zero) off when it is on. PASSIVE_LEVEL.
    static void DeviceEventHandler(PVOID Context, PVOID EventRecord);

private:
    static void TimerDpc(PKDPC Dpc, PVOID Context, PVOID, PVOID);
    static void PipeCallback(PVOID Context, PVOID Argument1, PVOID Argument2);
    void OnNotification(const StreamNotification* Note);
    NTSTATUS Register();
    void Unregister();
    NTSTATUS Start();
    NTSTATUS Stop();
    void FreeRing();
    NTSTATUS FindMicrophoneInput();
    // The category code the path from `SourceId` ends in (16 for a mixer), 0 when unknown.
    ULONG CodeOfSource(ULONG SourceId);
    PUACENTITY FindEntity(ULONG Id);
    void DeliverSegment(BYTE* Segment, ULONG Length);
    // The microphone effect nodes of the feature word, added to the miniport's node list.
    NTSTATUS CreateNodes();
    void ReleaseNodes();
    // Runs the microphone effects on one ring segment in place (under the ring lock).
    void ProcessSegment(BYTE* Segment, ULONG Length);
    void RunNodes(SHORT* Frames, ULONG FrameCount);

    CKernelLibWaveCyclic* m_pMiniport = nullptr;
    PUSBAUDIOADAPTER m_pAdapter = nullptr;
    PSTREAMENGINE m_pEngine = nullptr;
    ICaptureSink* m_pDestinations[kMaxDestinations] = {};
    KSPIN_LOCK m_RingLock = 0;
    ULONGLONG m_ullLastCompletion = 0;
    BYTE* m_pRing = nullptr;
    BYTE* m_pWork = nullptr;
    ULONG m_ulPosition = 0;
    ULONG m_ulRingSize = 0;
    ULONG m_ulWorkSize = 0;
    ULONG m_ulWriteIndex = 0;
    ULONG m_ulServiceIndex = 0;
    ULONG m_ulLastDelta = 0;
    PVOID m_pHandle = nullptr;
    StreamClientRecord* m_pRecord = nullptr;
    ULONG m_ulPipeValue = 5;
    WAVEFORMATEXTENSIBLE m_DeviceFormat = {};
    WAVEFORMATEXTENSIBLE m_WorkingFormat = {};
    CKMutex m_Lock;
    ULONG m_ulActiveMask = 0;
    UCHAR m_bRunning = 0;
    UCHAR m_bSuspended = 0;
    KTIMER m_Timer = {};
    KDPC m_Dpc = {};
    CDspInterleaveSrc* m_pToWorking = nullptr;
    CDspInterleaveSrc* m_pFromWorking = nullptr;
    BYTE* m_pScratch = nullptr;
    PUACSELECTOR m_pSelector = nullptr;
    ULONG m_ulCurrentInput = 1;
    ULONG m_ulMicrophoneInput = 1;
    IEffectSettingNode* m_pMicEffectNode = nullptr;
    IEffectSettingNode* m_pVoiceNode = nullptr;
    PVOID m_pDeviceEvent = nullptr;
    UCHAR m_bToWorkingReady = 0;
    UCHAR m_bFromWorkingReady = 0;
};
