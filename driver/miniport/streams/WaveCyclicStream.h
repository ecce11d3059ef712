// CWaveCyclicStream: what every stream of a wave filter shares, whichever way its data goes: the
// client format, the cyclic buffer behind the stream's own DMA channel and the spin lock that
// guards it against the data path, SetNotificationFreq, NormalizePhysicalPosition, Silence,
// IDrmAudioStream and the stream's COM identity. The render and capture streams of the legacy
// build derive from it directly; the streams that are themselves clients of the stream engine's
// pipe (S/PDIF, Windows 8) derive from CPipeWaveStream, which adds the pipe client to it.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/stream/StreamEngine.h"

class CKernelLibWaveCyclic;

class CWaveCyclicStream : public IMiniportWaveCyclicStream,
                          public IDmaChannel,
                          public IDrmAudioStream,
                          public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kMaximumBufferSize = 307200;
    static constexpr ULONG kNotificationMs = 10;
    // An allocation limit of none but the pool's (the render stream's buffer).
    static constexpr ULONG kNoAllocationLimit = ~0u;

    DECLARE_STD_UNKNOWN()

    // IMiniportWaveCyclicStream (SetFormat, SetState and GetPosition belong to each stream)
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

    // IDrmAudioStream: the content id goes on to the stream engine's pipe.
    NTSTATUS SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) override;

    // Read by tests.
    KSSTATE State() const { return KSSTATE(m_ulState); }
    const WAVEFORMATEXTENSIBLE& Format() const { return m_Format; }
    const BYTE* Buffer() const { return m_pBuffer; }
    ULONG Position() const { return m_ulPosition; }

protected:
    // BufferTag tags the cyclic buffer; AllocationLimit is the largest buffer AllocateBuffer takes.
    CWaveCyclicStream(PUNKNOWN OuterUnknown, ULONG BufferTag,
                      ULONG AllocationLimit = kMaximumBufferSize);
    ~CWaveCyclicStream() override;

    // The client's format copied whole, its extension cut at the extensible format's size.
    static void CopyClientFormat(WAVEFORMATEXTENSIBLE* To, const WAVEFORMATEX* From);
    // The miniport's check of a stream format; *Wave is the wave format inside it.
    NTSTATUS CheckFormat(PKSDATAFORMAT DataFormat, const WAVEFORMATEX** Wave) const;
    // SetFormat's checks: never while running, and only a format the miniport takes.
    NTSTATUS CheckNewFormat(PKSDATAFORMAT DataFormat, const WAVEFORMATEX** Wave) const;
    // The cyclic buffer for a format: 50 milliseconds of it.
    NTSTATUS AllocateBufferFor(const WAVEFORMATEXTENSIBLE& Format);
    // What a silent byte of the stream's format is.
    BYTE SilenceByte() const { return m_Format.Format.wBitsPerSample == 8 ? 0x80 : 0; }
    // Lock held: the buffer was swapped or freed, m_ulPosition is back at 0.
    virtual void BufferReplacedLocked() {}
    // Where content ids go: the miniport's stream engine.
    virtual PSTREAMENGINE ContentEngine() const;

    CKernelLibWaveCyclic* m_pMiniport = nullptr;  // the owner; referenced by the legacy streams
    ULONG m_ulBufferTag;
    ULONG m_ulAllocationLimit;
    ULONG m_ulPin = 0;
    ULONG m_ulState = KSSTATE_STOP;
    ULONG m_ulInterval = kNotificationMs;
    WAVEFORMATEXTENSIBLE m_Format = {};  // the client's format
    // The cyclic buffer, swapped and freed under m_Lock so the data path sees it whole.
    KSPIN_LOCK m_Lock = 0;
    BYTE* m_pBuffer = nullptr;
    ULONG m_ulAllocatedSize = 0;
    ULONG m_ulBufferSize = 0;
    ULONG m_ulPosition = 0;  // where the data path is in the buffer
    bool m_bCounted = false;  // the miniport counts this stream
};
