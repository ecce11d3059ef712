// The names under which unit-bound controls keep their values in the device's "Settings" key:
// "Unit" + id (two digits) + "_" + group (two characters, right-aligned) + "_" + channel for
// per-channel values, "Unit" + id + "_" for single values. All are REG_BINARY.
#pragma once

#include <wdm.h>

// Room for every name a 32-bit id and group can give.
constexpr ULONG kUacSettingsNameChars = 50;

void FormatChannelValueBase(PWSTR Name, ULONG NameBytes, LONG Id, ULONG Group);
void FormatSingleValueName(PWSTR Name, ULONG NameBytes, LONG Id);

// A read changes the buffer only when the value exists and is not longer than it.
NTSTATUS AccessChannelValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, LONG Id, ULONG Group,
                            ULONG Channel, PVOID Buffer, ULONG Length);
NTSTATUS AccessSingleValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, LONG Id, PVOID Buffer,
                           ULONG Length);
