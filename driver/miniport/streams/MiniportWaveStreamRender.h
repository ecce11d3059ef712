// CMiniportWaveStreamRender: the stream of render pin 0 in the legacy build. It is the cyclic
// buffer PortCls writes into (its own DMA channel in non-paged memory) and one voice of the
// miniport's effects filter, which reads the buffer through the stream's IWaveSource on the
// render path. It also carries the per-channel levels of volume nodes 0 and 3, the voice
// frequency of the sample-rate node and the 3D and environment properties of the 3D node.
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>
#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/miniport/streams/WaveCyclicStream.h"
#include "driver/miniport/WaveStreamInterfaces.h"
struct IDsDriverPropertySet;

// The pull interface handed to the voice: ReadFrames, SetVoiceSink, then six slots that answer
// STATUS_NOT_IMPLEMENTED.
struct IWaveSource : public IStreamDataSource {
    virtual NTSTATUS WaveSourceOp5() = 0;
    virtual NTSTATUS WaveSourceOp6() = 0;
    virtual NTSTATUS WaveSourceOp7() = 0;
    virtual NTSTATUS WaveSourceOp8() = 0;
    virtual NTSTATUS WaveSourceOp9() = 0;
    virtual NTSTATUS WaveSourceOp10() = 0;
};

class CMiniportWaveStreamRender : public CWaveCyclicStream,
                                  public IWaveStreamControl,
                                  public IWaveStream3D,
                                  public IWaveSource {
public:
    static constexpr ULONG kBufferTag = HX_TAG("CCST");
    static constexpr ULONG kAllRecordBytes = 64;  // the 3D all-parameters record with its size word
    static constexpr ULONG kAllValueBytes = 60;   // what the caller's value holds of it
    static constexpr ULONG kEnvironmentSetBytes = 52;  // reverb record and lock word

    explicit CMiniportWaveStreamRender(PUNKNOWN OuterUnknown);
    ~CMiniportWaveStreamRender() override;

    DECLARE_STD_UNKNOWN()

    // Construction's work: the miniport (referenced), the format, the 50 ms buffer and the
    // stream manager of the first stream.
    NTSTATUS Init(CKernelLibWaveCyclic* Miniport, ULONG Pin, PKSDATAFORMAT DataFormat);

    // IMiniportWaveCyclicStream
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PULONG Position) override;

    // IDmaChannel: a size up to below the allocation; reads and the position wrap at it.
    void SetBufferSize(ULONG BufferSize) override;

    // IWaveStreamControl
    NTSTATUS SetGetVolume(ULONG Verb, LONG Channel, PLONG Value, LONG Multiplier) override;
    NTSTATUS SetGetVolumeAlt(ULONG Verb, LONG Channel, PLONG Value) override;
    NTSTATUS SamplingRate(ULONG Verb, PULONG Value) override;

    // IWaveStream3D
    NTSTATUS Use3D(ULONG Verb, PULONG Value) override;
    NTSTATUS Buffer3DProperty(PPCPROPERTY_REQUEST Request) override;
    NTSTATUS Listener3DProperty(PPCPROPERTY_REQUEST Request) override;
    NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST Request) override;
    NTSTATUS EnvironmentSupport(PPCPROPERTY_REQUEST Request) override;

    // IWaveSource
    void ReadFrames(PVOID Destination, ULONG Frames) override;
    HRESULT AttachControl(IUnknown* Control) override;  // SetVoiceSink
    NTSTATUS WaveSourceOp5() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS WaveSourceOp6() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS WaveSourceOp7() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS WaveSourceOp8() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS WaveSourceOp9() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS WaveSourceOp10() override { return STATUS_NOT_IMPLEMENTED; }

    // Read by tests.
    IVoiceControl* Voice() const { return m_pVoice; }
    LONG Level(ULONG Node, ULONG Channel) const;
    LONGLONG Multiplier(ULONG Channel) const { return Channel < 8 ? m_llMultipliers[Channel] : 0; }
    ULONG BytesReadSinceRun() const { return m_ulBytesRead; }
    ULONG ChannelCount() const;
    // The linear gain of channel i from its levels and multiplier.
    ULONG ChannelGain(ULONG Channel) const;

private:
    NTSTATUS CreateVoice();
    void SendGains();
    void FillIn(LONG* Levels, bool Multipliers);
    NTSTATUS Stream3D(PPCPROPERTY_REQUEST Request, const GUID& Set);
    // The voice's property set, created and queried on demand (referenced), or null.
    IDsDriverPropertySet* VoicePropertySet();

    IVoiceControl* m_pVoice = nullptr;
    IUnknown* m_pVoiceSink = nullptr;
    ULONGLONG m_ullStartTime = 0;
    ULONGLONG m_ullLastReadTime = 0;
    ULONG m_ul3dRequested = 0;
    ULONG m_ul3dInUse = 0;
    ULONG m_ulSamplingRate = 0;
    LONGLONG m_llMultipliers[8] = {};
    ULONG m_ulGainMinimum = 0;
    ULONG m_ulGainMaximum = 0xFFFF;
    LONG m_lVolume0[8] = {};
    LONG m_lVolume3[8] = {};
    ULONG m_ulBytesRead = 0;
};
