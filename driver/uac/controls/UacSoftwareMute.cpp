/*
 * Works in place on the sample buffers of a stream. When IsPcmStreamFormat accepts the format,
 * Buffers is a table of float pointers, one per channel; otherwise the mute treats it as one
 * interleaved block and the two sinks leave it alone. The mute zeroes samples while its flag is
 * set, the swap sink exchanges pointers in the table, and the attenuation sink scales or zeroes
 * samples by the mode given to SetMode.
 */
#include "driver/uac/controls/UacSoftwareMute.h"

namespace {

// Caps the count at the size of the pointer table, so a 10-channel format walks channels 0 to 7
// only.
ULONG PlanarChannels(const WAVEFORMATEXTENSIBLE* format) {
    const ULONG channels = format->Format.nChannels;
    return channels < kUacMaxPlanarChannels ? channels : kUacMaxPlanarChannels;
}

}  // namespace

void SilenceStreamBuffer(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
    if (!Format || !Buffers)
        return;
    if (IsPcmStreamFormat(Format)) {
        auto** channels = static_cast<float**>(Buffers);
        for (ULONG c = 0; c < PlanarChannels(Format); ++c) {
            if (channels[c])
                RtlZeroMemory(channels[c], SIZE_T(Frames) * sizeof(float));
        }
        return;
    }
    // nBlockAlign is the size of one frame over all channels: 480 frames of 4 bytes clear 1920
    // bytes.
    RtlZeroMemory(Buffers, SIZE_T(Frames) * Format->Format.nBlockAlign);
}

NTSTATUS CUacSoftwareMute::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_ITerminalEventSink)) {
        *Object = static_cast<ITerminalEventSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUacChannelControl::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS CUacSoftwareMute::Init(ULONG SourceId, ULONG ChannelCount) {
    if (ChannelCount != 1)
        return STATUS_INVALID_PARAMETER;
    return InitFlags(SourceId, 1, 2, kTag);
}

NTSTATUS CUacSoftwareMute::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                   ULONG Frames) {
    // A missing flag array counts as not muted, so the samples pass unchanged.
    if (!m_pFlags || m_pFlags[0] == 0)
        return STATUS_SUCCESS;
    SilenceStreamBuffer(Format, Buffers, Frames);
    return STATUS_SUCCESS;
}

NTSTATUS CUacStreamSinkBase::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_ITerminalEventSink)) {
        *Object = static_cast<ITerminalEventSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CChannelSwapSink::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG) {
    if (!Buffers || !IsPcmStreamFormat(Format) || Format->Format.nChannels != 8)
        return STATUS_SUCCESS;
    auto** channels = static_cast<float**>(Buffers);
    // Exchanges pointers 4 with 6 and 5 with 7, so no sample is copied and the frame count is not
    // needed. Buffers A to H in order become A B C D G H E F.
    float* swap = channels[4];
    channels[4] = channels[6];
    channels[6] = swap;
    swap = channels[5];
    channels[5] = channels[7];
    channels[7] = swap;
    return STATUS_SUCCESS;
}

NTSTATUS CAttenuationSink::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                   ULONG Frames) {
    if (!Buffers || !IsPcmStreamFormat(Format))
        return STATUS_SUCCESS;
    // One read of the volatile mode serves the whole call, so a SetMode during the loop takes
    // effect with the next buffer.
    const ULONG mode = m_ulMode;
    if (mode != kModeQuarter && mode != kModeSilent)
        return STATUS_SUCCESS;
    auto** channels = static_cast<float**>(Buffers);
    for (ULONG c = 0; c < PlanarChannels(Format); ++c) {
        float* samples = channels[c];
        if (!samples)
            continue;
        for (ULONG i = 0; i < Frames; ++i)
            samples[i] = mode == kModeQuarter ? samples[i] * 0.25f : 0.0f;
    }
    return STATUS_SUCCESS;
}
