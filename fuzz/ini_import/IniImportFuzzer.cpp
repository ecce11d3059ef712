// The driver's INI import over fuzzed files: the input is the INI file in the system folder
// (after a first byte that chooses whether a version and mapping preamble for the device comes
// first, so that the device sections are reached), and the import runs twice with "IniVersion"
// cleared in between. The import must end, answer success, close its file, free its pool and
// write nothing outside the device's "Settings" key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <portcls.h>

#include "driver/core/config/IniImport.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

constexpr const char16_t* kIniFuzzDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";
constexpr const char16_t* kIniFuzzDeviceKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\F\\1";

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

hxfuzz::TempRoot& Root() {
    static hxfuzz::TempRoot root;
    return root;
}

// The driver key may hold nothing but its "Settings" subkey.
void CheckOnlySettings() {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, kIniFuzzDriverKey);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa)))
        return;
    alignas(8) unsigned char buffer[1024];
    ULONG result = 0;
    for (ULONG i = 0;; ++i) {
        NTSTATUS s = ZwEnumerateKey(key, i, KeyBasicInformation, buffer, sizeof buffer, &result);
        if (s == STATUS_NO_MORE_ENTRIES)
            break;
        if (!NT_SUCCESS(s))
            Fail("the driver key cannot be enumerated");
        auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        std::u16string name(info->Name, info->NameLength / sizeof(WCHAR));
        if (i > 0 || (name != u"Settings" && name != u"SETTINGS" && name != u"settings"))
            Fail("the import made a key beside \"Settings\"");
    }
    if (ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, buffer, sizeof buffer, &result) !=
        STATUS_NO_MORE_ENTRIES)
        Fail("the import wrote a value into the driver key");
    ZwClose(key);
}

// Deletes the key at `path` with every key below it (a key goes only once it has no subkey).
void DeleteTree(HANDLE parent, const std::u16string& path) {
    UNICODE_STRING u;
    u.Buffer = const_cast<PWSTR>(reinterpret_cast<PCWSTR>(path.c_str()));
    u.Length = u.MaximumLength = USHORT(path.size() * sizeof(WCHAR));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, parent, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &oa)))
        return;
    alignas(8) unsigned char buffer[1024];
    ULONG result = 0;
    std::u16string last;
    while (
        NT_SUCCESS(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &result))) {
        auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        std::u16string name(info->Name, info->NameLength / sizeof(WCHAR));
        if (name == last)
            Fail("a key of the last input could not be deleted");
        DeleteTree(key, name);
        last = std::move(name);
    }
    if (!NT_SUCCESS(ZwDeleteKey(key)))
        Fail("a key of the last input could not be deleted");
    ZwClose(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Root();
    // One registry for the run, as a fixture: each input starts from a machine without the
    // device's keys and leaves it so (making the store per input was most of an input's work).
    static const bool opened = HxRegistryOpen(":memory:") == STATUS_SUCCESS;
    if (!opened)
        Fail("no registry store");
    hxfuzz::VerifierScope verifier;
    const size_t handles = HxOpenHandles();

    std::string file;
    if (data[0] & 1)
        file = "[VERSION]\r\nV = 2\r\n[CORVANE]\r\nUSB\\VID_0001&PID_0002 = Dev\r\n";
    file.append(reinterpret_cast<const char*>(data + 1), size - 1);
    Root().Put("TERVEL_HX70.INI", file.data(), file.size());

    HxDeviceNode node;
    node.HardwareId = u"USB\\VID_0001&PID_0002";
    node.DriverKeyPath = kIniFuzzDriverKey;
    node.DeviceKeyPath = kIniFuzzDeviceKey;
    DEVICE_OBJECT device{};
    device.HxNode = &node;
    for (int pass = 0; pass < 2; ++pass) {
        if (ImportIniSettings(&device) != STATUS_SUCCESS)
            Fail("the import failed");
        LONG none = 0;
        RegistryValueAccess(&device, RegistryWrite, nullptr, u"IniVersion", REG_BINARY, &none,
                            sizeof none);
    }
    CheckOnlySettings();
    if (HxOpenHandles() != handles)
        Fail("the import left a handle open");
    DeleteTree(nullptr, kIniFuzzDriverKey);
    DeleteTree(nullptr, kIniFuzzDeviceKey);
    verifier.Check();
    HxDebugClear();
    return 0;
}
