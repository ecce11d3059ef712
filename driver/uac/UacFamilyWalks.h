// The descriptor walks that the audio-class model installs in the device families of
// driver/core (CUsbAudioFunction::SetWalks): for now the generic family's control walk.
#pragma once

#include "driver/core/UsbAudioFunction.h"

// The generic family's ParseControlInterface: the Audio Class 1.0 walk over the function's
// unit list, with the Q1 check on device Q1.
NTSTATUS RunGenericControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                               ULONG RemainingLength);

// Installs the walks above; called once before any device starts (the driver's load, or a
// host or test that starts the driver).
void InstallUac10ControlWalks();

// The control and the streaming walk of the generic family, and the pipes' peak limiter.
void InstallUac10Walks();
