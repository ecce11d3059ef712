// CMiniportWaveStreamWin8: the one stream of a wave filter of the Windows 8 build, render or
// capture. With no effects filter in this build the stream is itself the client of the stream
// engine's isochronous pipe (kind 3): render requests copy out of its cyclic buffer, capture
// deliveries into it, and completions move its position. A ring of the last ten request sizes
// tells how much of the buffer is in flight, which the position interpolates over.
#pragma once

#include "driver/miniport/streams/PipeWaveStream.h"

class CDspInterleaveSrc;

class CMiniportWaveStreamWin8 : public CPipeWaveStream {
public:
    static constexpr ULONG kBufferTag = HX_TAG("CCST");
    static constexpr ULONG kClientWord = 3;
    static constexpr ULONG kHistorySize = 10;

    explicit CMiniportWaveStreamWin8(PUNKNOWN OuterUnknown);
    ~CMiniportWaveStreamWin8() override;

    // Construction's work; *ServiceGroup gets the stream's own service group, referenced.
    NTSTATUS Init(CKernelLibWaveCyclic* Miniport, ULONG Pin, bool Capture, PKSDATAFORMAT DataFormat,
                  PSERVICEGROUP* ServiceGroup);

    void OnNotification(const StreamNotification* Note) override;

    // Read by tests.
    bool IsCapture() const { return m_bCapture != 0; }
    ULONG Pending() const { return m_ulPending; }
    ULONG Total() const { return m_ulTotal; }
    ULONG HistoryReadIndex() const { return m_ulHistoryRead; }
    ULONG HistoryWriteIndex() const { return m_ulHistoryWrite; }
    ULONG History(ULONG Index) const { return m_History[Index % kHistorySize]; }
    ULONG PipeWord() const { return m_ulPipeWord; }
    const WAVEFORMATEXTENSIBLE& PipeFormat() const { return m_PipeFormat; }
    PSERVICEGROUP ServiceGroup() const { return m_pServiceGroup; }
    bool ConverterReady() const { return m_bConverterReady; }

protected:
    void FormatChanged() override;

private:
    NTSTATUS EnterRun() override;
    void StoppedLocked() override { ResetCountersLocked(); }
    // Between completions: a render stream's position runs ahead by what has played of the
    // pending request, a capture stream's stays behind by what has not.
    ULONG InterpolatePositionLocked(ULONGLONG Elapsed) override;
    // Lock held: the counters, the history and the offset back to their start.
    void ResetCountersLocked();
    void RecordRequestLocked(ULONG Length);
    // Lock held: the converter set up from the pipe format to the stream format.
    void SetUpConverterLocked();

    UCHAR m_bCapture = 0;
    PSERVICEGROUP m_pServiceGroup = nullptr;
    ULONG m_ulClientWord = kClientWord;
    CDspInterleaveSrc* m_pConverter = nullptr;
    bool m_bConverterReady = false;
    WAVEFORMATEXTENSIBLE m_PipeFormat = {};
    ULONG m_ulTotal = 0;
    ULONG m_ulPending = 0;
    ULONG m_History[kHistorySize] = {};
    ULONG m_ulHistoryRead = 0;
    ULONG m_ulHistoryWrite = 0;
    ULONG m_ulPipeWord = kClientWord;
};
