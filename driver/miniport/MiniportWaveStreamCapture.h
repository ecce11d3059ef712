// CMiniportWaveStreamCapture: the single capture stream of a capture wave filter. It is a
// destination of the filter's capture pipe client, which hands it every processed segment of
// device data; the stream writes them into its cyclic buffer (its own DMA channel), converting
// from the device format to the client's, and tells the port that data arrived.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/core/KMutex.h"
#include "driver/miniport/CaptureInterfaces.h"

class CKernelLibWaveCyclic;
class CDspInterleaveSrc;

class CMiniportWaveStreamCapture : public IMiniportWaveCyclicStream,
                                   public IDmaChannel,
                                   public IDrmAudioStream,
                                   public ICaptureSink,
                                   public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("WAVC");
    static constexpr ULONG kBufferTag = HX_TAG("CAPT");
    static constexpr ULONG kMaximumBufferSize = 307200;
    static constexpr ULONG kNotificationMs = 10;

    explicit CMiniportWaveStreamCapture(PUNKNOWN OuterUnknown);
    ~CMiniportWaveStreamCapture() override;

    DECLARE_STD_UNKNOWN()

    // Construction's work, in order: the miniport (referenced), the format check, the converter,
    // the formats, the destination on `Capture` and its control interface, the 50 ms buffer.
    NTSTATUS Init(CKernelLibWaveCyclic* Miniport, IPhysCapture* Capture, ULONG Pin,
                  PKSDATAFORMAT DataFormat);

    // IMiniportWaveCyclicStream
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONG Position) override;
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

    // ICaptureSink
    NTSTATUS Write(const void* Data, ULONG Length) override;
    NTSTATUS FormatChange(ICaptureSink* Sink) override;

    // Raw copies only between identical formats (rate, channels, container and valid bits,
    // tag or subformat); any other pair goes through the converter.
    static bool SameFormat(const WAVEFORMATEXTENSIBLE& A, const WAVEFORMATEXTENSIBLE& B);

    // Read by tests.
    ICaptureSink* Sink() { return this; }
    KSSTATE State() const { return KSSTATE(m_ulState); }
    const WAVEFORMATEXTENSIBLE& ClientFormat() const { return m_ClientFormat; }
    const WAVEFORMATEXTENSIBLE& DeviceFormat() const { return m_DeviceFormat; }
    bool ConverterReady() const { return m_bConverterReady; }
    ULONG WritePosition() const { return m_ulWritePosition; }

private:
    // Sets the converter to device -> client when the formats differ.
    void SetUpConverter();
    void DestroyConverter();

    CKernelLibWaveCyclic* m_pMiniport = nullptr;
    ULONG m_ulPin = 0;
    ULONG m_ulState = KSSTATE_STOP;
    ULONG m_ulInterval = kNotificationMs;
    WAVEFORMATEXTENSIBLE m_ClientFormat = {};
    WAVEFORMATEXTENSIBLE m_DeviceFormat = {};
    ULONGLONG m_ullStartTime = 0;
    ULONGLONG m_ullLastWriteTime = 0;
    CKMutex m_Lock;
    CDspInterleaveSrc* m_pConverter = nullptr;
    bool m_bConverterReady = false;
    bool m_bUnreadyReported = false;
    IPhysCapture* m_pCapture = nullptr;  // referenced
    IPhysCaptureControl* m_pDestination = nullptr;
    bool m_bAdded = false;  // registered as a destination of m_pCapture
    KSPIN_LOCK m_DataLock = 0;
    BYTE* m_pBuffer = nullptr;
    ULONG m_ulAllocatedSize = 0;
    volatile ULONG m_ulWritePosition = 0;
    ULONG m_ulBufferSize = 0;
    bool m_bCounted = false;  // the miniport counts this stream
};
