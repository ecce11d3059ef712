// CPipeWaveStream: the part shared by the wave streams that are themselves clients of the stream
// engine's isochronous pipe (the S/PDIF pass-through stream of render pin 2, and every stream of
// the Windows 8 build): the client format, the cyclic buffer behind the DMA channel, the stream
// lock that the pipe callback takes, SetFormat, SetNotificationFreq, NormalizePhysicalPosition,
// Silence, IDrmAudioStream, the conversion of pipe bytes into stream bytes through whole
// milliseconds, and the client interface of the engine.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/StreamInterfaces.h"

class CKernelLibWaveCyclic;

class CPipeWaveStream : public IMiniportWaveCyclicStream,
                        public IDmaChannel,
                        public IDrmAudioStream,
                        public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kMaximumBufferSize = 307200;
    static constexpr ULONG kNotificationMs = 10;
    static constexpr ULONG kDefaultPipeValue = 5;

    DECLARE_STD_UNKNOWN()

    // IMiniportWaveCyclicStream (SetState and GetPosition belong to each stream)
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
    NTSTATUS NormalizePhysicalPosition(LONGLONG* PhysicalPosition) override;
    void Silence(PVOID Buffer, ULONG ByteCount) override;

    // IDmaChannel
    NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS Constraint) override;
    void FreeBuffer() override;
    ULONG TransferCount() override;
    ULONG MaximumBufferSize() override;
    ULONG AllocatedBufferSize() override;
    ULONG BufferSize() override;
    void SetBufferSize(ULONG BufferSize) override;
    PVOID SystemAddress() override;
    PHYSICAL_ADDRESS PhysicalAddress() override;
    PVOID GetAdapterObject() override;
    void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
    void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

    // IDrmAudioStream
    NTSTATUS SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) override;

    // The pipe's notification routine; Context is the stream, Argument1 the StreamNotification.
    static void Notification(PVOID Context, PVOID Argument1, PVOID Argument2);
    virtual void OnNotification(const StreamNotification* Note) = 0;

    // The performance counter in units of 10 microseconds.
    static ULONGLONG Now();

    // Read by tests.
    KSSTATE State() const { return KSSTATE(m_ulState); }
    const WAVEFORMATEXTENSIBLE& Format() const { return m_Format; }
    const BYTE* Buffer() const { return m_pBuffer; }
    ULONG Position() const { return m_ulPosition; }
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
    // SetFormat's hook: the format changed (buffer already reallocated, format copied).
    virtual void FormatChanged() {}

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

    CKernelLibWaveCyclic* m_pMiniport = nullptr;  // the owner; no reference
    PSTREAMENGINE m_pEngine = nullptr;            // referenced
    ULONG m_ulBufferTag;
    ULONG m_ulPin = 0;
    ULONG m_ulState = KSSTATE_STOP;
    ULONG m_ulInterval = kNotificationMs;
    ULONG m_ulPipeValue = kDefaultPipeValue;
    PVOID m_pHandle = nullptr;
    StreamClientRecord* m_pRecord = nullptr;
    WAVEFORMATEXTENSIBLE m_Format = {};
    BYTE* m_pBuffer = nullptr;
    ULONG m_ulAllocatedSize = 0;
    ULONG m_ulBufferSize = 0;
    ULONG m_ulPosition = 0;
    ULONG m_ulSavedPosition = 0;
    ULONG m_ulReadOffset = 0;
    ULONGLONG m_ullLastCompletion = 0;
    KSPIN_LOCK m_Lock = 0;
    bool m_bPresent = false;
    ULONG m_ulOwnBytesPerMs = 0;
    ULONG m_ulOwnRemainder = 0;
    ULONG m_ulOwnFraction = 0;
    ULONG m_ulPipeBytesPerMs = 0;
    ULONG m_ulPipeRemainder = 0;
    ULONG m_ulPipeFraction = 0;
    LONG m_lPipeCarry = 0;
};
