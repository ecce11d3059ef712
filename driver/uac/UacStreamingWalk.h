// The AudioStreaming walk of an Audio Class 1.0 configuration: one isochronous pipe per
// streaming interface, its formats per alternate setting and rate, the entities of its signal
// path, its software controls, and the terminal selectors' children.
#pragma once

#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/controls/UacSoftwareMute.h"

class CCyclicControl;

// The parts of this walk that the Audio Class 2.0 walk shares: the entities of a capture path
// (upwards from an id) and of a render path (every output type reaching the terminal) into the
// engine, an engine's first entity of a kind, the newest control as the source of the output
// terminal behind the engine's type list, and the terminal selectors' children.
namespace uac_streaming_walk_detail {
NTSTATUS CollectPath(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG id);
NTSTATUS CollectRenderPath(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG target);
// The refusal of a render stream whose path collection failed with `status`.
void ReportRenderPath(NTSTATUS status, ULONG interfaceNumber, ULONG terminal);
PUACENTITY EngineEntityOfKind(CCyclicControl* pipe, LONG kind);
void LinkToOutputTerminal(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG sourceId);
void AttachSelectorChildren(CUsbAudioFunction* function);
}  // namespace uac_streaming_walk_detail

enum class EStreamingWalkVariant { Generic, Gpio, Headphone };

// The standard rates a continuous range is offered at.
constexpr ULONG kUacStandardRates[] = {8000,  11025, 16000, 22050, 32000,
                                       44100, 48000, 88200, 96000};

// Walks from Interface (the first AudioStreaming interface) over RemainingLength bytes of the
// configuration. Pipes made before a failure stay in the function's stream list.
NTSTATUS ParseUac10StreamingInterface(CUsbAudioFunction* Function,
                                      PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                      PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength,
                                      EStreamingWalkVariant Variant);

// The GPIO family's headset-switch sink on a render stream: the switch state it receives
// (0 pass, 1 quarter gain, 2 silence) applies to every PCM block of the stream.
class CHeadphoneSwitchSink final : public CAttenuationSink, public IGpioSwitchStateReceiver {
public:
    static constexpr ULONG kTag = HX_TAG("HpSw");
    DECLARE_STD_UNKNOWN();
    void SetSwitchState(ULONG State) override { SetMode(State); }
};

// The families' ParseStreamingInterface.
NTSTATUS RunGenericStreamingWalk(CUsbAudioFunction* Function,
                                 PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                 PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);
NTSTATUS RunGpioStreamingWalk(CUsbAudioFunction* Function,
                              PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                              PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);
NTSTATUS RunHeadphoneStreamingWalk(CUsbAudioFunction* Function,
                                   PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                   PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);
