// Read and write access to values of the device's "Settings" key (in its driver key), at
// PASSIVE_LEVEL.
#pragma once

#include <wdm.h>

enum RegistryOperation : ULONG {
    RegistryRead = 1,
    RegistryWrite = 2,
};

// Operation RegistryRead fills the buffer from the value, RegistryWrite stores the buffer; any
// other operation only opens the keys (creating "Settings" and the subkey when missing) and
// returns their status. ValueType is REG_SZ, REG_BINARY or REG_DWORD (else
// STATUS_UNSUCCESSFUL). A read gives STATUS_OBJECT_NAME_NOT_FOUND for a missing value and
// STATUS_UNSUCCESSFUL, with the buffer unchanged, for stored data longer than the buffer; it
// copies the stored bytes to the buffer's start and leaves the rest alone, and a REG_SZ read
// also terminates the string, so the string and its terminator must fit.
NTSTATUS RegistryValueAccess(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKeyName,
                             PCWSTR ValueName, ULONG ValueType, PVOID Buffer, ULONG BufferLength);

// As RegistryValueAccess on a REG_BINARY value of "Settings" itself, named BaseName followed by
// the decimal index. STATUS_INVALID_PARAMETER when the name would exceed 49 characters.
NTSTATUS RegistryIndexedValueAccess(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Buffer,
                                    ULONG BufferLength, PCWSTR BaseName, LONG Index);
