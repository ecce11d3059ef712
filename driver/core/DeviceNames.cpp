/*
 * Reads a USB device's product and manufacturer strings and stores them in the registry as the
 * names Windows shows. WriteDeviceNames drives the work: the product text goes to the device's
 * Enum key and to the keys of its audio interfaces, the manufacturer text to the Enum key alone.
 * One text buffer serves both strings in turn, so the product name must be fully written before
 * the second read. The registry calls require PASSIVE_LEVEL.
 */
#include "driver/core/DeviceNames.h"

#include <ks.h>
#include <ntstrsafe.h>

#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/config/DeviceNameText.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/StreamEngine.h"

namespace device_names_detail {

constexpr ULONG kStringTag = HX_TAG("USBd");
constexpr ULONG kTempTag = HX_TAG("Temp");
constexpr ULONG kHelperTag = HX_TAG("hlep");
constexpr ULONG kTextTag = HX_TAG("str ");
constexpr ULONG kStringRequestBytes = 256;
constexpr ULONG kStringTextCapacity = 130;  // a 260-byte buffer
constexpr ULONG kPathCharacters = 512;
constexpr ULONG kInterfaceNameCapacity = 128;
constexpr ULONG kValueBufferBytes = 512;

PCWSTR EnumValueName(ULONG kind) {
    switch (kind) {
        case kEnumValueDeviceDesc:
            return u"DeviceDesc";
        case kEnumValueMfg:
            return u"Mfg";
        case kEnumValueFriendlyName:
            return u"FriendlyName";
        default:
            // WriteEnumKeyValue turns this null into STATUS_INVALID_PARAMETER, so an unknown kind
            // never reaches the registry.
            return nullptr;
    }
}

ULONG TextBytes(PCWSTR text) {
    ULONG n = 0;
    while (text[n])
        ++n;
    // REG_SZ data includes its terminator: "Mfg" has 3 characters and gives (3 + 1) * 2 = 8 bytes.
    return (n + 1) * sizeof(WCHAR);
}

NTSTATUS SetStringValue(HANDLE key, PCWSTR name, PCWSTR text) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<PWSTR>(text), TextBytes(text));
}

// The value's data in Buffer (terminated for strings); false when missing or of another type.
bool QueryValue(HANDLE key, PCWSTR name, ULONG type, PUCHAR buffer, ULONG bufferBytes, PVOID data,
                ULONG dataBytes) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG result = 0;
    NTSTATUS status =
        ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, bufferBytes, &result);
    // A value too long for the buffer returns STATUS_BUFFER_OVERFLOW, which is not a success code,
    // so it is treated like a missing one.
    if (!NT_SUCCESS(status))
        return false;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (info->Type != type)
        return false;
    const ULONG available = bufferBytes - ULONG(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    ULONG length = info->DataLength < available ? info->DataLength : available;
    if (type == REG_SZ) {
        // Room for the terminator is always kept.
        if (length > dataBytes - sizeof(WCHAR))
            length = dataBytes - sizeof(WCHAR);
        // Drops an odd last byte so that whole characters are copied. With 256 bytes of room, at
        // most 254 are taken, which is 127 characters and the zero left by the clearing below.
        length &= ~1u;
        RtlZeroMemory(data, dataBytes);
    } else if (length > dataBytes) {
        // Other types are not cut to fit. A shorter value fills just the first bytes, so the
        // caller should initialise its variable.
        return false;
    }
    RtlCopyMemory(data, info->Data, length);
    return true;
}

bool ContainsGlobal(PCWSTR link) {
    static const WCHAR kGlobal[] = u"GLOBAL";
    for (ULONG i = 0; link[i]; ++i) {
        ULONG j = 0;
        // Only the link's character is upper-cased, so the constant must stay in capitals. The
        // test on link[i + j] stops the comparison at the end of the link.
        while (kGlobal[j] && link[i + j] && RtlUpcaseUnicodeChar(link[i + j]) == kGlobal[j])
            ++j;
        if (!kGlobal[j])
            return true;
    }
    return false;
}

// Whether the function has more than one stream in a direction (or none to count).
bool HasSeveralStreams(IUsbAudioAdapter* function) {
    if (!function)
        return true;
    // The answer is about one direction at a time: one render and one capture stream give false,
    // two render streams give true. A null function or an empty one counts as several, which
    // selects the more cautious naming that builds on the existing name.
    const ULONG count = function->GetStreamCount();
    if (count == 0)
        return true;
    ULONG render = 0, capture = 0;
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(function->GetStream(i, &engine)) || !engine)
            continue;
        if (engine->GetDirection())
            ++capture;
        else
            ++render;
    }
    return render > 1 || capture > 1;
}

void NameAudioInterfaces(PDEVICE_OBJECT pdo, PCWSTR product, bool several) {
    PWSTR links = nullptr;
    // The result is a list of zero-terminated strings closed by an empty one, in pool memory that
    // this function must free. The flag includes interfaces that are not enabled at the moment.
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&KSCATEGORY_AUDIO, pdo,
                                          DEVICE_INTERFACE_INCLUDE_NONACTIVE, &links)) ||
        !links)
        return;
    auto* value = static_cast<PUCHAR>(AllocateZeroedPool(kValueBufferBytes, PagedPool, kTempTag));
    auto* current = static_cast<PWSTR>(
        AllocateZeroedPool(kInterfaceNameCapacity * sizeof(WCHAR), PagedPool, kTextTag));
    auto* name = static_cast<PWSTR>(
        AllocateZeroedPool(kInterfaceNameCapacity * sizeof(WCHAR), PagedPool, kTextTag));
    // If one of the buffers could not be allocated, the loop body never runs and control goes
    // straight to the cleanup.
    for (PWSTR link = links; value && current && name && *link;) {
        ULONG length = 0;
        while (link[length])
            ++length;
        // Points past this link's terminator: a link of 40 characters puts the next one 41
        // characters on. An empty string there ends the loop.
        PWSTR next = link + length + 1;
        HANDLE key = nullptr;
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, link);
        if (!ContainsGlobal(link) &&
            NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&text, KEY_ALL_ACCESS, &key))) {
            if (several) {
                ULONG done = 0;
                const bool hasDone = QueryValue(key, u"Done", REG_DWORD, value, kValueBufferBytes,
                                                &done, sizeof done);
                // The new name is built from the stored one, so a second pass would feed the first
                // result back in. A Done value of 1 marks the interface as already named and
                // prevents that.
                if (!hasDone || done != 1) {
                    if (!hasDone) {
                        UNICODE_STRING doneName;
                        RtlInitUnicodeString(&doneName, u"Done");
                        ULONG one = 1;
                        ZwSetValueKey(key, &doneName, 0, REG_DWORD, &one, sizeof one);
                    }
                    if (QueryValue(key, u"FriendlyName", REG_SZ, value, kValueBufferBytes, current,
                                   kInterfaceNameCapacity * sizeof(WCHAR))) {
                        FormatSeveralStreamsName(current, product, name, kInterfaceNameCapacity);
                        SetStringValue(key, u"FriendlyName", name);
                    }
                }
            } else {
                // This name does not depend on the old value, so writing it again on each call
                // gives the same result and needs no marker.
                SetStringValue(key, u"FriendlyName", product);
            }
            ZwClose(key);
        }
        link = next;
    }
    SafeFreePool(name);
    SafeFreePool(current);
    SafeFreePool(value);
    ExFreePool(links);
}

}  // namespace device_names_detail

NTSTATUS WriteEnumKeyValue(PDEVICE_OBJECT Pdo, ULONG Kind, PCWSTR Text) {
    PCWSTR valueName = device_names_detail::EnumValueName(Kind);
    if (!valueName || !Text)
        return STATUS_INVALID_PARAMETER;
    ULONG idBytes = 0;
    // Called without a buffer just to learn the size. Failure is expected here, so the returned
    // size decides whether to go on, not the status.
    NTSTATUS status = IoGetDeviceProperty(Pdo, DevicePropertyHardwareID, 0, nullptr, &idBytes);
    if (idBytes == 0)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    // Two spare terminators keep the list terminated whatever the device reports.
    auto* ids = static_cast<PWSTR>(AllocateZeroedPool(idBytes + 2 * sizeof(WCHAR), PagedPool,
                                                      device_names_detail::kHelperTag));
    auto* path =
        static_cast<PWSTR>(AllocateZeroedPool(device_names_detail::kPathCharacters * sizeof(WCHAR),
                                              PagedPool, device_names_detail::kTextTag));
    auto* keyInfo = static_cast<PUCHAR>(AllocateZeroedPool(
        device_names_detail::kValueBufferBytes, PagedPool, device_names_detail::kTempTag));
    if (!ids || !path || !keyInfo) {
        SafeFreePool(ids);
        SafeFreePool(path);
        SafeFreePool(keyInfo);
        return STATUS_NO_MEMORY;
    }
    status = IoGetDeviceProperty(Pdo, DevicePropertyHardwareID, idBytes, ids, &idBytes);
    // Zero-filled, so the copy below is terminated as long as it is at most 127 characters; longer
    // names are rejected, because a shortened one would name a different key.
    WCHAR instance[128] = {};
    if (NT_SUCCESS(status)) {
        HANDLE hardwareKey = nullptr;
        status =
            IoOpenDeviceRegistryKey(Pdo, PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                    KEY_READ, &hardwareKey);
        if (NT_SUCCESS(status)) {
            ULONG result = 0;
            // KeyBasicInformation returns the last component of the key's path, not the full path.
            // That component becomes the instance part of the paths built below.
            status = ZwQueryKey(hardwareKey, KeyBasicInformation, keyInfo,
                                device_names_detail::kValueBufferBytes, &result);
            if (NT_SUCCESS(status)) {
                auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(keyInfo);
                // NameLength counts bytes and the name carries no terminator, hence the division
                // and the explicit copy length.
                ULONG chars = basic->NameLength / sizeof(WCHAR);
                const ULONG room = ULONG((device_names_detail::kValueBufferBytes -
                                          offsetof(KEY_BASIC_INFORMATION, Name)) /
                                         sizeof(WCHAR));
                if (chars > room)
                    chars = room;
                if (chars >= sizeof instance / sizeof instance[0])
                    status = STATUS_NAME_TOO_LONG;
                else
                    RtlCopyMemory(instance, basic->Name, chars * sizeof(WCHAR));
            }
            ZwClose(hardwareKey);
        }
    }
    if (NT_SUCCESS(status)) {
        const ULONG totalChars = idBytes / sizeof(WCHAR);
        ULONG at = 0;
        bool first = true;
        // The property is a list of ids, and each is tried as the device part of an Enum path. The
        // bound on at protects the walk even if the list lacks its closing empty string.
        while (at < totalChars && ids[at]) {
            PWSTR id = ids + at;
            ULONG length = 0;
            while (at + length < totalChars && id[length])
                ++length;
            // Advanced before the first id is cut at a comma. With 30 characters and a comma at
            // 20, at still moves by 31 to the next id and not into the cut-off tail.
            at += length + 1;
            if (first) {
                for (ULONG i = 0; i < length; ++i) {
                    if (id[i] == u',') {
                        id[i] = 0;
                        break;
                    }
                }
                first = false;
            }
            HANDLE key = nullptr;
            NTSTATUS open = STATUS_UNSUCCESSFUL;
            static const PCWSTR kEnumForms[2] = {
                u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\%s\\%s",
                u"\\Registry\\Machine\\Enum\\%s\\%s"};
            // The second form is tried only when the first could not be formatted or opened. The
            // key is opened, never created, so an id without a key adds nothing to the registry.
            for (PCWSTR form : kEnumForms) {
                if (!NT_SUCCESS(RtlStringCchPrintfW(path, device_names_detail::kPathCharacters,
                                                    form, id, instance)))
                    continue;
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, path);
                OBJECT_ATTRIBUTES attributes;
                // OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whichever process
                // is current.
                InitializeObjectAttributes(
                    &attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
                open = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
                if (NT_SUCCESS(open))
                    break;
            }
            status = open;
            if (NT_SUCCESS(open)) {
                status = device_names_detail::SetStringValue(key, valueName, Text);
                ZwClose(key);
            }
        }
    }
    SafeFreePool(ids);
    SafeFreePool(path);
    SafeFreePool(keyInfo);
    return status;
}

void WriteDeviceNames(IUsbRequest* Request, IUsbAudioAdapter* Function, PDEVICE_OBJECT Pdo,
                      USHORT VendorId, USHORT ProductId, UCHAR ManufacturerIndex,
                      UCHAR ProductIndex) {
    if (!Request || !Pdo)
        return;
    auto* text = static_cast<PWSTR>(
        AllocateZeroedPool(device_names_detail::kStringTextCapacity * sizeof(WCHAR), NonPagedPool,
                           device_names_detail::kStringTag));
    if (!text)
        return;
    // Index 0 means in USB that the device has no such string. If the read fails, the existing
    // names are left untouched.
    if (ProductIndex && NT_SUCCESS(ReadUsbStringText(
                            Request, ProductIndex, device_names_detail::kStringRequestBytes,
                            device_names_detail::kStringTag, text,
                            device_names_detail::kStringTextCapacity, nullptr))) {
        PrepareDeviceNameText(text);
        // The result is ignored, so a failure here does not stop the interfaces from being named.
        // Function may be null; HasSeveralStreams handles that.
        WriteEnumKeyValue(Pdo, kEnumValueFriendlyName, text);
        device_names_detail::NameAudioInterfaces(Pdo, text,
                                                 device_names_detail::HasSeveralStreams(Function));
    }
    if (ReadsManufacturerString(VendorId, ProductId, ManufacturerIndex)) {
        // Clears the product name, so nothing of it can remain behind a shorter manufacturer text.
        RtlZeroMemory(text, device_names_detail::kStringTextCapacity * sizeof(WCHAR));
        if (NT_SUCCESS(ReadUsbStringText(Request, ManufacturerIndex,
                                         device_names_detail::kStringRequestBytes,
                                         device_names_detail::kStringTag, text,
                                         device_names_detail::kStringTextCapacity, nullptr))) {
            PrepareDeviceNameText(text);
            WriteEnumKeyValue(Pdo, kEnumValueMfg, text);
        }
    }
    ExFreePoolWithTag(text, device_names_detail::kStringTag);
}
