// The descriptor walks that the audio-class model installs in the device families of
// driver/core (CUsbAudioFunction::SetWalks): the control walks of the generic,
// vendor, headphone and GPIO families.
#pragma once

#include "driver/core/UsbAudioFunction.h"

// The generic family's ParseControlInterface: the Audio Class 1.0 walk over the function's
// unit list, with the Q1 check on device Q1.
NTSTATUS RunGenericControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                               ULONG RemainingLength);

// The two vendor families' ParseControlInterface: their terminals and the feature units of
// their fixed unit ids are the vendor classes.
NTSTATUS RunVendorControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                              ULONG RemainingLength);

// The headphone family's: every feature unit carries the headphone processing controls.
NTSTATUS RunHeadphoneControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                                 ULONG RemainingLength);

// The GPIO family's: the generic walk with the family's classes.
NTSTATUS RunGpioControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                            ULONG RemainingLength);

// The Audio Class 1.0 walk over the function's unit list with a family's variant.
struct SUacControlWalkVariant;
NTSTATUS RunFamilyControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                              ULONG RemainingLength, const SUacControlWalkVariant& Variant);

// Installs the walks above; called once before any device starts (the driver's load, or a
// host or test that starts the driver).
void InstallUac10ControlWalks();

// The start's decision (SupportRules.h) on the device's configuration, as the families' Setup
// applies it before the walks: the refusal's line printed and its status, or STATUS_SUCCESS.
NTSTATUS DecideDeviceStart(CUsbAudioFunction* Function, PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                           BOOLEAN ModelText);

// The start's decision, the control walks, the streaming walks of the generic, vendor,
// headphone and GPIO families, and the pipes' peak limiter.
void InstallUac10Walks();
