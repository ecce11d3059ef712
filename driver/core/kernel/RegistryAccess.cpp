/*
 * Opens the driver key, "Settings" and an optional subkey anew for each call, then reads or writes
 * one value in the innermost key. A read goes through a temporary paged buffer, so the caller's
 * buffer is written only once the data is known to fit. The indexed form builds a value name and
 * takes the same path with REG_BINARY.
 */
#include "driver/core/kernel/RegistryAccess.h"

#include <ntstrsafe.h>
#include <portcls.h>

namespace {

constexpr ULONG kReadBufferTag = HX_TAG("RgVa");
// The header before Data takes 12 bytes, which leaves 4 bytes beyond the caller's length.
constexpr ULONG kReadSlack = 16;  // the partial-information header and some room
constexpr size_t kMaxIndexedName = 49;

// Releases the key objects on every way out.
class KeyChain {
public:
    // Slots start null and are filled from the driver key inwards, so an early return releases
    // just the keys that were opened.
    ~KeyChain() {
        for (PREGISTRYKEY& key : m_apKeys) {
            if (key)
                key->Release();
        }
    }
    PREGISTRYKEY* Slot(int i) { return &m_apKeys[i]; }

private:
    PREGISTRYKEY m_apKeys[3] = {};
};

NTSTATUS OpenSubKey(PREGISTRYKEY parent, PCWSTR name, PREGISTRYKEY* out) {
    UNICODE_STRING subKey;
    RtlInitUnicodeString(&subKey, name);
    return parent->NewSubKey(out, nullptr, KEY_ALL_ACCESS, &subKey, REG_OPTION_NON_VOLATILE,
                             nullptr);
}

// The bytes of a REG_SZ read: the text without trailing NULs, so that a terminator can follow.
ULONG StringBytes(const UCHAR* data, ULONG length) {
    // Drops an odd last byte, so the loop below steps over whole characters. Eight bytes holding
    // "ab" and two NULs give 4.
    ULONG bytes = length & ~1u;
    while (bytes >= sizeof(WCHAR) && data[bytes - 1] == 0 && data[bytes - 2] == 0)
        bytes -= 2;
    return bytes;
}

NTSTATUS ReadValue(PREGISTRYKEY key, PCWSTR valueName, ULONG valueType, PVOID buffer,
                   ULONG length) {
    // Keeps the sum below from wrapping to a tiny allocation.
    if (length > ULONG(-1) - kReadSlack)
        return STATUS_INVALID_PARAMETER;
    const ULONG tempLength = length + kReadSlack;
    auto temp = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
        ExAllocatePoolWithTag(PagedPool, tempLength, kReadBufferTag));
    if (!temp)
        return STATUS_INSUFFICIENT_RESOURCES;

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG result = 0;
    NTSTATUS status =
        key->QueryValueKey(&name, KeyValuePartialInformation, temp, tempLength, &result);
    // Catches only data that overruns the slack too. For an 8-byte buffer the temporary one has
    // room for 12 bytes of data: 13 stored bytes end here, while 10 are read in full and refused
    // by the length checks below.
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        status = STATUS_UNSUCCESSFUL;  // longer than the caller's buffer
    } else if (NT_SUCCESS(status)) {
        const ULONG stored = temp->DataLength;
        if (valueType == REG_SZ) {
            const ULONG text = StringBytes(temp->Data, stored);
            // The terminator is counted apart from the stored text, which may lack one. An 8-byte
            // buffer takes three characters (6 + 2) but not four (8 + 2). A zero length always
            // fails here, so a null buffer is never written.
            if (text + sizeof(WCHAR) > length) {
                status = STATUS_UNSUCCESSFUL;
            } else {
                RtlCopyMemory(buffer, temp->Data, text);
                static_cast<PWCHAR>(buffer)[text / sizeof(WCHAR)] = 0;
            }
        } else if (stored > length) {
            status = STATUS_UNSUCCESSFUL;
        } else if (stored > 0) {
            RtlCopyMemory(buffer, temp->Data, stored);  // an empty value into no buffer copies nothing
        }
    }
    ExFreePoolWithTag(temp, kReadBufferTag);
    return status;
}

}  // namespace

NTSTATUS RegistryValueAccess(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKeyName,
                             PCWSTR ValueName, ULONG ValueType, PVOID Buffer, ULONG BufferLength) {
    if (ValueType != REG_SZ && ValueType != REG_BINARY && ValueType != REG_DWORD)
        return STATUS_UNSUCCESSFUL;
    // A call that only opens the keys needs neither a value name nor a buffer; a null buffer is
    // accepted for a transfer of zero bytes.
    const bool transfers = Operation == RegistryRead || Operation == RegistryWrite;
    if (transfers && (!ValueName || (!Buffer && BufferLength)))
        return STATUS_INVALID_PARAMETER;

    // Declared before the first open so that each return below releases the keys, after the read
    // or write has finished with them.
    KeyChain keys;
    NTSTATUS status = PcNewRegistryKey(keys.Slot(0), nullptr, DriverRegistryKey, KEY_ALL_ACCESS,
                                       DeviceObject, nullptr, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    status = OpenSubKey(*keys.Slot(0), u"Settings", keys.Slot(1));
    if (!NT_SUCCESS(status))
        return status;
    PREGISTRYKEY target = *keys.Slot(1);
    if (SubKeyName) {
        status = OpenSubKey(target, SubKeyName, keys.Slot(2));
        if (!NT_SUCCESS(status))
            return status;
        target = *keys.Slot(2);
    }

    switch (Operation) {
        case RegistryRead:
            return ReadValue(target, ValueName, ValueType, Buffer, BufferLength);
        case RegistryWrite: {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, ValueName);
            return target->SetValueKey(&name, ValueType, Buffer, BufferLength);
        }
        default:
            // Still the success status of the last key opened.
            return status;
    }
}

NTSTATUS RegistryIndexedValueAccess(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Buffer,
                                    ULONG BufferLength, PCWSTR BaseName, LONG Index) {
    if (!BaseName)
        return STATUS_INVALID_PARAMETER;
    // Room for 49 characters and the terminator, the index's digits and sign included: a
    // 47-character base fits with index 12 but not with -12.
    WCHAR name[kMaxIndexedName + 1];
    // A cut name would reach another value.
    if (RtlStringCchPrintfW(name, kMaxIndexedName + 1, u"%s%d", BaseName, Index) != STATUS_SUCCESS)
        return STATUS_INVALID_PARAMETER;
    return RegistryValueAccess(DeviceObject, Operation, nullptr, name, REG_BINARY, Buffer,
                               BufferLength);
}
