/*
 * Builds the registry value names of unit-bound controls and hands reads and writes to the
 * registry helpers. The caller's Operation picks the direction, and a missing device object or
 * buffer is refused before a name is built.
 */
#include "driver/uac/controls/UacSettings.h"

#include <ntstrsafe.h>

#include "driver/core/kernel/RegistryAccess.h"

void FormatChannelValueBase(PWSTR Name, ULONG NameBytes, LONG Id, ULONG Group) {
    // %2d pads with a space, not a zero: id 3 and group 1 give "Unit03_ 1_". Changing the padding
    // would orphan values already stored.
    RtlStringCbPrintfW(Name, NameBytes, u"Unit%02d_%2d_", int(Id), int(Group));
}

void FormatSingleValueName(PWSTR Name, ULONG NameBytes, LONG Id) {
    RtlStringCbPrintfW(Name, NameBytes, u"Unit%02d_", int(Id));
}

NTSTATUS AccessChannelValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, LONG Id, ULONG Group,
                            ULONG Channel, PVOID Buffer, ULONG Length) {
    if (!DeviceObject || !Buffer)
        return STATUS_INVALID_PARAMETER;
    WCHAR base[kUacSettingsNameChars];
    FormatChannelValueBase(base, sizeof(base), Id, Group);
    return RegistryIndexedValueAccess(DeviceObject, Operation, Buffer, Length, base, LONG(Channel));
}

NTSTATUS AccessSingleValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, LONG Id, PVOID Buffer,
                           ULONG Length) {
    if (!DeviceObject || !Buffer)
        return STATUS_INVALID_PARAMETER;
    WCHAR name[kUacSettingsNameChars];
    FormatSingleValueName(name, sizeof(name), Id);
    return RegistryValueAccess(DeviceObject, Operation, nullptr, name, REG_BINARY, Buffer, Length);
}
