// Import of the installation's INI file into the device's "Settings" key.
#pragma once

#include <wdm.h>

// Copies the key lines of the sections that the file maps to the device's first hardware id
// into "Settings" (and its subkeys) when the file's version is newer than "IniVersion", and
// stores the file's version. Every problem with the file ends the import silently with
// STATUS_SUCCESS; only a failing allocation of the import context fails
// (STATUS_INSUFFICIENT_RESOURCES). PASSIVE_LEVEL.
NTSTATUS ImportIniSettings(PDEVICE_OBJECT DeviceObject);
