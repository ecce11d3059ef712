// CMiniportWaveStreamSpdif: the stream of render pin 2, compressed audio carried over S/PDIF. It
// bypasses the effects filter: while it runs it is the stream engine's pipe client of kind 4,
// which outranks the effects path, so the pipe runs its format and its data requests copy
// straight out of the stream's cyclic buffer. Its position follows the pipe's completions,
// interpolated with the performance counter. One per filter.
#pragma once

#include "driver/miniport/streams/PipeWaveStream.h"

class CMiniportWaveStreamSpdif : public CPipeWaveStream {
public:
    static constexpr ULONG kBufferTag = HX_TAG("AC3S");
    static constexpr ULONG kClientWord = 3;

    explicit CMiniportWaveStreamSpdif(PUNKNOWN OuterUnknown);
    ~CMiniportWaveStreamSpdif() override;

    // Construction's work: the shared steps, then the miniport's stream count and S/PDIF flag.
    NTSTATUS Init(CKernelLibWaveCyclic* Miniport, ULONG Pin, PKSDATAFORMAT DataFormat);

    void OnNotification(const StreamNotification* Note) override;

    // Read by tests.
    ULONG LastDelta() const { return m_ulLastDelta; }
    ULONG BytesSinceNotification() const { return m_ulBytesSinceNotification; }

private:
    NTSTATUS EnterRun() override;
    void LeftRunLocked() override;
    void StoppedLocked() override;
    // Between completions the position moves back over what the last one counted, less what
    // has played of it.
    ULONG InterpolatePositionLocked(ULONGLONG Elapsed) override;

    ULONG m_ulBytesSinceNotification = 0;
    ULONG m_ulLastDelta = 0;
};
