// Processing on a stream's own samples: the software mute of a stream path, and the two
// render-stream sinks of the device families (the channel swap of 8-channel streams and the
// attenuation).
#pragma once

#include "driver/uac/controls/UacChannelControl.h"

// Channel buffers of a PCM stream: the engine's table of planar float channels.
constexpr ULONG kUacMaxPlanarChannels = 8;

// Zeroes the stream's samples: every planar channel for PCM, the interleaved block otherwise.
void SilenceStreamBuffer(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames);

class CUacSoftwareMute : public ITerminalEventSink, public CUacChannelControl {
public:
    static constexpr ULONG kTag = HX_TAG("DSPs");

    explicit CUacSoftwareMute(LONG lId) : CUacChannelControl(lId, kEntityKindMute) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // One channel only.
    NTSTATUS Init(ULONG SourceId, ULONG ChannelCount) override;

    // ITerminalEventSink
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }
};

// The frame of the two sinks without a control.
class CUacStreamSinkBase : public ITerminalEventSink, public CUnknown {
public:
    CUacStreamSinkBase() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN();

    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }
};

class CChannelSwapSink : public CUacStreamSinkBase {
public:
    static constexpr ULONG kTag = HX_TAG("Swap");
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
};

class CAttenuationSink : public CUacStreamSinkBase {
public:
    static constexpr ULONG kTag = HX_TAG("Attn");
    enum : ULONG { kModeNone = 0, kModeQuarter = 1, kModeSilent = 2 };
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
    void SetMode(ULONG Mode) { m_ulMode = Mode; }
    ULONG GetMode() const { return m_ulMode; }

private:
    volatile ULONG m_ulMode = kModeNone;
};
