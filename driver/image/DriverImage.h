// The driver image, HX_70.sys of each build: its one export is the entry the loader looks up
// by name. The driver's parts are libraries of their own (the core, the family walks, the
// miniports); the image joins them before the core's DriverEntry runs.
#pragma once

#include <wdm.h>

namespace driver_image {

// Gives every device family its control and streaming walks (Audio Class 1.0 and the vendor,
// headphone and GPIO families; Audio Class 2.0) and start-up its topology and WaveCyclic
// miniport factories, then initialises the adapter driver (DriverEntry of driver/core).
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

}  // namespace driver_image
