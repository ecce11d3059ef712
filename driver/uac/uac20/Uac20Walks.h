// The two descriptor walks of the Audio Class 2.0 family (bInterfaceProtocol 0x20): the
// AudioControl walk over its units, terminals and clock sources, and the AudioStreaming walk
// that makes one feedback-driven pipe per streaming interface with the formats its clock
// source's rates give.
#pragma once

#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/model/UacFunctionHost.h"

class CCyclicControl;

// The maker's code in the first field of the vendor raw-data SubFormat (its USB vendor id).
constexpr ULONG kUac20RawSubFormatCode = 0x2F70;

// Interface: the AudioControl interface descriptor; Length: the bytes from it to the end of the
// configuration. STATUS_INVALID_PARAMETER for a bad interface descriptor (protocol other than
// 0x20); STATUS_UNSUCCESSFUL for a descriptor the validation table refuses, an unsupported
// subtype (effect, processing, clock selector, clock multiplier, rate converter units) or a
// source id that names no entity; otherwise the first failing build. Entities added before a
// failure stay in the list.
NTSTATUS ParseUac20ControlInterface(IUacFunctionHost* Function, const UCHAR* Interface,
                                    ULONG Length);

// Walks from Interface (the first AudioStreaming interface) over RemainingLength bytes of the
// configuration. Pipes made before a failure stay in the function's stream list.
NTSTATUS ParseUac20StreamingInterface(CUsbAudioFunction* Function,
                                      PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                      PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);

// The formats of one FORMAT_TYPE descriptor at every rate of the clock control (Record holds
// the channels, sizes and mask; its rate fields are set per rate).
NTSTATUS AddClockFormats(CAudioHal* Function, CCyclicControl* Pipe, ULONG ClockControlId,
                         UCHAR FormatType, ULONG Formats, UCHAR AlternateSetting,
                         WAVEFORMATEXTENSIBLE* Record);

// The software controls of a stream: the mute (and before Vista the group of a capture stream)
// of a two-terminal stream, else a capture stream's sum controls hidden and its group.
NTSTATUS BuildStreamControls(CUsbAudioFunction* Function, CCyclicControl* Engine);

// The family's ParseControlInterface and ParseStreamingInterface.
NTSTATUS RunUac20ControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                             ULONG RemainingLength);
NTSTATUS RunUac20StreamingWalk(CUsbAudioFunction* Function,
                               PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                               PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);

// Installs both walks for the Audio Class 2.0 family and the unit-change hooks; called once
// before any device starts.
void InstallUac20Walks();
