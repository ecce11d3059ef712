// CPipeWaveStream: the wave streams that are themselves clients of the stream engine's
// isochronous pipe (the S/PDIF pass-through stream of render pin 2, and every stream of the
// Windows 8 build). Over the shared wave stream it keeps the stream engine referenced, joins and
// leaves the pipe on the way into and out of RUN, steps the state down on destruction, takes
// SetFormat and the position between completions, and converts pipe bytes into stream bytes
// through whole milliseconds.
#pragma once

#include "driver/core/stream/StreamInterfaces.h"
#include "driver/miniport/streams/WaveCyclicStream.h"

class CPipeWaveStream : public CWaveCyclicStream {
public:
    static constexpr ULONG kDefaultPipeValue = 5;

    // IMiniportWaveCyclicStream
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONG Position) override;

    // The pipe's notification routine; Context is the stream, Argument1 the StreamNotification.
    static void Notification(PVOID Context, PVOID Argument1, PVOID Argument2);
    virtual void OnNotification(const StreamNotification* Note) = 0;

    // The performance counter in units of 10 microseconds.
    static ULONGLONG Now();

    // Read by tests.
    ULONG ReadOffset() const { return m_ulReadOffset; }
    ULONG PipeValue() const { return m_ulPipeValue; }
    StreamClientRecord* Record() const { return m_pRecord; }
    PVOID RegistrationHandle() const { return m_pHandle; }
    void SetLastCompletionTimeForTest(ULONGLONG Time) { m_ullLastCompletion = Time; }

protected:
    CPipeWaveStream(PUNKNOWN OuterUnknown, ULONG BufferTag);
    ~CPipeWaveStream() override;

    // Construction's shared steps: keeps the miniport, references its engine, checks and copies
    // the format and allocates the buffer (nAvgBytesPerSec / 20).
    NTSTATUS InitCommon(CKernelLibWaveCyclic* Miniport, ULONG Pin, PKSDATAFORMAT DataFormat);
    // Destruction's first step: the state down to STOP one step at a time (a step that fails
    // does not hold up the rest), then the registration dropped.
    void Shutdown();
    // SetFormat's hook: the format changed (buffer already reallocated, format copied).
    virtual void FormatChanged() {}
    // Into RUN: each stream joins the pipe on its own terms (JoinPipe).
    virtual NTSTATUS EnterRun() = 0;
    // Lock held, on a state change other than into RUN: the pipe has just been left
    // (LeftRunLocked), and the state goes below PAUSE (StoppedLocked; PAUSE keeps the position).
    virtual void LeftRunLocked() {}
    virtual void StoppedLocked() = 0;
    // Lock held, in RUN: the position from the last completion's and the bytes played since.
    virtual ULONG InterpolatePositionLocked(ULONGLONG Elapsed) = 0;
    // A position InFlight bytes (less what played of them, whole frames) behind the pipe's.
    ULONG PositionBehindLocked(ULONG InFlight, ULONGLONG Elapsed) const;

    // Registers as a pipe client of kind Kind, opens and starts it: JoinPipe's steps undone on
    // any way out.
    NTSTATUS JoinPipe(ULONG Kind, ULONG PipeValue, ULONG ClientWord);

    // Own rate: the stream format's bytes per second as thousands and remainder.
    void SetUpOwnRate();
    // Pipe rate: the same from the pipe's format, carry and fraction cleared.
    void SetUpPipeRate(const WAVEFORMATEXTENSIBLE& Pipe);
    // Pipe bytes converted into stream bytes through whole milliseconds of the pipe's format;
    // a pipe below 1000 bytes/s has no whole millisecond, so nothing is converted (0).
    ULONG ConvertPipeBytes(ULONG Bytes);
    // Copies Length bytes out of or into the buffer at Offset, wrapping at the allocated size.
    void CopyOut(ULONG Offset, BYTE* Destination, ULONG Length) const;
    void CopyIn(ULONG Offset, const BYTE* Source, ULONG Length);

    void BufferReplacedLocked() override;
    PSTREAMENGINE ContentEngine() const override { return m_pEngine; }

    // The engine's client interface for a state change, released on every way out.
    class ClientRef {
    public:
        explicit ClientRef(PSTREAMENGINE Engine);
        ~ClientRef();
        ClientRef(const ClientRef&) = delete;
        ClientRef& operator=(const ClientRef&) = delete;
        NTSTATUS Status() const { return m_Status; }
        PSTREAMCLIENT operator->() const { return m_pClient; }

    private:
        PSTREAMCLIENT m_pClient = nullptr;
        NTSTATUS m_Status = STATUS_UNSUCCESSFUL;
    };
    // Stops, closes and unregisters the client and drops the record; UnregisterClient's result.
    NTSTATUS LeaveRun(const ClientRef& Client);
    // Drops the record under the lock and unregisters the handle.
    void DropRegistration(const ClientRef& Client);

    PSTREAMENGINE m_pEngine = nullptr;  // referenced
    ULONG m_ulPipeValue = kDefaultPipeValue;
    PVOID m_pHandle = nullptr;
    StreamClientRecord* m_pRecord = nullptr;
    ULONG m_ulSavedPosition = 0;
    ULONG m_ulReadOffset = 0;
    ULONGLONG m_ullLastCompletion = 0;
    ULONG m_ulOwnBytesPerMs = 0;
    ULONG m_ulOwnRemainder = 0;
    ULONG m_ulOwnFraction = 0;
    ULONG m_ulPipeBytesPerMs = 0;
    ULONG m_ulPipeRemainder = 0;
    ULONG m_ulPipeFraction = 0;
    LONG m_lPipeCarry = 0;
};
