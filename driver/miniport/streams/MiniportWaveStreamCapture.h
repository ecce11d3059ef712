// CMiniportWaveStreamCapture: the single capture stream of a capture wave filter. It is a
// destination of the filter's capture pipe client, which hands it every processed segment of
// device data; the stream writes them into its cyclic buffer (its own DMA channel), converting
// from the device format to the client's, and tells the port that data arrived.
#pragma once

#include "driver/core/kernel/KMutex.h"
#include "driver/miniport/CaptureInterfaces.h"
#include "driver/miniport/streams/WaveCyclicStream.h"

class CDspInterleaveSrc;

class CMiniportWaveStreamCapture : public CWaveCyclicStream, public ICaptureSink {
public:
    static constexpr ULONG kBufferTag = HX_TAG("CAPT");

    explicit CMiniportWaveStreamCapture(PUNKNOWN OuterUnknown);
    ~CMiniportWaveStreamCapture() override;

    // Construction's work, in order: the miniport (referenced), the format check, the converter,
    // the formats, the destination on `Capture` and its control interface, the 50 ms buffer.
    NTSTATUS Init(CKernelLibWaveCyclic* Miniport, IPhysCapture* Capture, ULONG Pin,
                  PKSDATAFORMAT DataFormat);

    // IMiniportWaveCyclicStream (the framing under the stream's mutex)
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONG Position) override;

    // ICaptureSink
    NTSTATUS Write(const void* Data, ULONG Length) override;
    NTSTATUS FormatChange(ICaptureSink* Sink) override;

    // Raw copies only between identical formats (rate, channels, container and valid bits,
    // tag or subformat); any other pair goes through the converter.
    static bool SameFormat(const WAVEFORMATEXTENSIBLE& A, const WAVEFORMATEXTENSIBLE& B);

    // Read by tests.
    ICaptureSink* Sink() { return this; }
    const WAVEFORMATEXTENSIBLE& ClientFormat() const { return m_Format; }
    const WAVEFORMATEXTENSIBLE& DeviceFormat() const { return m_DeviceFormat; }
    bool ConverterReady() const { return m_bConverterReady; }
    ULONG WritePosition() const { return m_ulPosition; }

private:
    // Sets the converter to device -> client when the formats differ.
    void SetUpConverter();
    void DestroyConverter();

    WAVEFORMATEXTENSIBLE m_DeviceFormat = {};
    ULONGLONG m_ullStartTime = 0;
    ULONGLONG m_ullLastWriteTime = 0;
    CKMutex m_Mutex;  // the stream's state against the capture path's format changes
    CDspInterleaveSrc* m_pConverter = nullptr;
    bool m_bConverterReady = false;
    bool m_bUnreadyReported = false;
    IPhysCapture* m_pCapture = nullptr;  // referenced
    IPhysCaptureControl* m_pDestination = nullptr;
    bool m_bAdded = false;  // registered as a destination of m_pCapture
};
