// The kernel stand-in's registry readers and the driver's settings reader over fuzzed stored
// data: each group of input bytes stores a value (fuzzed name, type and bytes) under a device's
// "Settings" key, or reads one back through RegistryValueAccess and its indexed form,
// ZwQueryValueKey / ZwEnumerateValueKey / ZwQueryKey / ZwEnumerateKey in every information
// class, or RtlQueryRegistryValues (direct and through a routine), each into a buffer of
// exactly the fuzzed length. A reader may only write inside the caller's buffer, must report
// lengths it can stand by, and must close every handle and free every block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <portcls.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

constexpr const char16_t* kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0002";
// Caps the stored data and, through Length, the read buffers alike, so a buffer may turn out
// shorter or longer than the value it is to receive.
constexpr ULONG kMaxData = 300;

// A short fixed list makes it likely that a read asks for a name an earlier operation stored.
const char16_t* const kNames[] = {u"EqEnable", u"DHRoom",   u"Environment", u"SfxEffect",
                                  u"",         u"GXParam0", u"GXParam1",    u"VirtualBassParam"};
// The last entry is no defined registry type, so the readers also meet a type they have no case
// for.
const ULONG kTypes[] = {REG_NONE,  REG_SZ,       REG_EXPAND_SZ, REG_BINARY,
                        REG_DWORD, REG_MULTI_SZ, REG_QWORD,     0xFFFFFFFFu};

void Fail(const char* what, ULONG a = 0, ULONG b = 0) {
    std::fprintf(stderr, "%s (%u, %u)\n", what, a, b);
    std::abort();
}

// Holds the fake device and the open "Settings" key for one input. Run opens the key, then each
// operation draws its choices from the shared provider, so adding, dropping or reordering a
// Consume call changes what existing corpus inputs do.
class Driver {
public:
    Driver(const uint8_t* data, size_t size) : in(data, size) {
        node.HardwareId = u"USB\\VID_1234&PID_5678";
        node.DriverKeyPath = kDriverKey;
        node.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\X\\1";
        // The device points at a member of this same object, so a Driver must stay where it was
        // built and must not be copied.
        device.HxNode = &node;
    }
    // The entry point compares handle counts right after this runs, so the key has to be closed
    // here. The handle is still null if Run gave up early.
    ~Driver() {
        if (settings) {
            ZwClose(settings);
        }
    }

    // The first access goes through the driver's own reader, and the same key is then opened by
    // its absolute path for the raw Zw calls. A failure of the first only ends the run, but once
    // it has succeeded the key must open.
    void Run() {
        // Creates "Settings" as the driver's first access does.
        if (!NT_SUCCESS(RegistryValueAccess(&device, 0, nullptr, nullptr, REG_DWORD, nullptr, 0))) {
            return;
        }
        const std::u16string path = std::u16string(kDriverKey) + u"\\Settings";
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, path.c_str());
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        if (!NT_SUCCESS(ZwOpenKey(&settings, KEY_ALL_ACCESS, &oa))) {
            Fail("the settings key cannot be opened");
        }
        settingsPath = path;
        // Each pass takes at least one byte for the choice of operation, so the loop ends with the
        // input.
        while (in.remaining_bytes() > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 6)) {
                // Two of the seven choices store, so that the readers find something to read.
                case 0:
                case 1:
                    Store();
                    break;
                case 2:
                    ReadSetting();
                    break;
                case 3:
                    QueryValue();
                    break;
                case 4:
                    QueryKey();
                    break;
                case 5:
                    QueryTable();
                    break;
                default:
                    ReadIndexed();
                    break;
            }
        }
    }

private:
    // Half the names come from the table. The others have up to 60 characters from 1 to 0x7F,
    // never zero, so c_str() carries the whole name to callers that stop at the terminator.
    std::u16string Name() {
        if (in.ConsumeBool()) {
            return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
        }
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, 60);
        std::u16string s;
        for (size_t i = 0; i < n; ++i) {
            s += char16_t(in.ConsumeIntegralInRange<int>(1, 0x7F));
        }
        return s;
    }
    ULONG Type() { return kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)]; }
    ULONG Length() { return in.ConsumeIntegralInRange<ULONG>(0, kMaxData); }

    void Store() {
        const std::u16string name = Name();
        const ULONG type = Type();
        // The provider returns fewer bytes than asked when the input runs short, so the size
        // stored is that of the vector and not the length drawn.
        std::vector<BYTE> bytes = in.ConsumeBytes<BYTE>(Length());
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name.c_str());
        ZwSetValueKey(settings, &u, 0, type, bytes.empty() ? nullptr : bytes.data(),
                      ULONG(bytes.size()));
    }

    // The settings reader, into a buffer of exactly the caller's length.
    void ReadSetting() {
        const std::u16string name = Name();
        // Strings are favoured: REG_SZ comes up in half the cases outright and in one of eight of
        // the rest, 9/16 in all.
        const ULONG type = in.ConsumeBool() ? Type() : REG_SZ;
        const ULONG length = Length();
        // The block is exactly as long as the length passed, so a write past it leaves the
        // allocation. For length 0 the vector still gets one element, but the reader is given
        // null.
        std::vector<BYTE> buffer(length ? length : 1);
        RegistryValueAccess(&device, RegistryRead, nullptr, name.c_str(), type,
                            length ? buffer.data() : nullptr, length);
    }

    void ReadIndexed() {
        std::u16string base = Name();
        // The whole 32-bit range, negative indexes included.
        const LONG index = in.ConsumeIntegral<int32_t>();
        const ULONG length = Length();
        std::vector<BYTE> buffer(length ? length : 1);
        // The write direction hands over the zero-filled buffer, so this operation can store as
        // well as read.
        RegistryIndexedValueAccess(&device, in.ConsumeBool() ? RegistryRead : RegistryWrite,
                                   length ? buffer.data() : nullptr, length, base.c_str(), index);
    }

    // Only a success is held to the buffer size. A call that fails for want of room may report the
    // larger size it needs: length 10 with result 24 passes with an error status and aborts with
    // STATUS_SUCCESS.
    void CheckResult(NTSTATUS status, ULONG length, ULONG result) {
        if (status == STATUS_SUCCESS && result > length) {
            Fail("a read succeeded with more bytes than the buffer holds", result, length);
        }
    }

    void QueryValue() {
        const std::u16string name = Name();
        const auto cls = KEY_VALUE_INFORMATION_CLASS(in.ConsumeIntegralInRange<int>(0, 3));
        const ULONG length = Length();
        std::vector<BYTE> buffer(length ? length : 1);
        // Far above the 300-byte limit, so a call that succeeds without setting the result fails
        // CheckResult.
        ULONG result = 0xDEADBEEF;
        NTSTATUS status;
        if (in.ConsumeBool()) {
            UNICODE_STRING u;
            RtlInitUnicodeString(&u, name.c_str());
            status = ZwQueryValueKey(settings, &u, cls, length ? buffer.data() : nullptr, length,
                                     &result);
        } else {
            status = ZwEnumerateValueKey(settings, in.ConsumeIntegralInRange<ULONG>(0, 8), cls,
                                         length ? buffer.data() : nullptr, length, &result);
        }
        CheckResult(status, length, result);
    }

    void QueryKey() {
        const auto cls = KEY_INFORMATION_CLASS(in.ConsumeIntegralInRange<int>(0, 3));
        const ULONG length = Length();
        std::vector<BYTE> buffer(length ? length : 1);
        ULONG result = 0xDEADBEEF;
        HANDLE parent = nullptr;
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, kDriverKey);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        NTSTATUS status;
        // The order matters: when the bool is true the parent is never opened and stays null. When
        // it is false and the open fails, the query falls back to the settings key.
        if (in.ConsumeBool() || !NT_SUCCESS(ZwOpenKey(&parent, KEY_READ, &oa))) {
            status = ZwQueryKey(settings, cls, length ? buffer.data() : nullptr, length, &result);
        } else {
            status = ZwEnumerateKey(parent, in.ConsumeIntegralInRange<ULONG>(0, 2), cls,
                                    length ? buffer.data() : nullptr, length, &result);
        }
        if (parent) {
            ZwClose(parent);
        }
        CheckResult(status, length, result);
    }

    static NTSTATUS Routine(PWSTR, ULONG, PVOID data, ULONG length, PVOID, PVOID) {
        // Touches every byte it was given, so that a length past the data shows.
        const BYTE* b = static_cast<const BYTE*>(data);
        // Volatile keeps the compiler from dropping the reads, which are the whole point of the
        // loop.
        volatile BYTE sum = 0;
        for (ULONG i = 0; b && i < length; ++i) {
            sum = BYTE(sum + b[i]);
        }
        return STATUS_SUCCESS;
    }

    // One entry of RtlQueryRegistryValues over the settings key: direct into a 4-byte word,
    // into a buffer that states its size, or into a string, or through a routine. Direct
    // entries carry the type check, as a driver must: without it a string value is written
    // through whatever the context points to.
    void QueryTable() {
        const std::u16string name = Name();
        std::vector<WCHAR> nameBuffer(name.begin(), name.end());
        nameBuffer.push_back(0);
        // The second entry stays all zero and ends the table.
        RTL_QUERY_REGISTRY_TABLE table[2] = {};
        table[0].Name = nameBuffer.data();
        // These four are declared outside the switch because the entry's context points into them
        // until the query returns.
        ULONG word = 0;
        std::vector<LONG> sized;
        UNICODE_STRING text = {};
        std::vector<WCHAR> textBuffer;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
                // The expected type goes in the top byte: REG_DWORD is 4, giving 0x04000000.
                table[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
                table[0].EntryContext = &word;
                break;
            case 1: {
                const ULONG bytes = 4 * in.ConsumeIntegralInRange<ULONG>(1, 80);
                sized.assign(bytes / 4, 0);
                // A direct binary read takes the buffer's size from its first LONG, as a negative
                // number: 80 words are 320 bytes, so the word holds -320.
                sized[0] = -LONG(bytes);
                table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
                table[0].DefaultType = REG_BINARY << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
                table[0].EntryContext = sized.data();
                break;
            }
            case 2:
                table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
                table[0].DefaultType = (in.ConsumeBool() ? REG_SZ : REG_MULTI_SZ)
                                       << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
                // With a buffer, the text goes into the caller's memory and MaximumLength counts
                // bytes, so 100 characters give 200. Without one, Buffer stays null and the query
                // allocates the string itself.
                if (in.ConsumeBool()) {
                    textBuffer.assign(in.ConsumeIntegralInRange<size_t>(1, 100), 0);
                    text.Buffer = textBuffer.data();
                    text.MaximumLength = USHORT(textBuffer.size() * 2);
                }
                table[0].EntryContext = &text;
                break;
            default:
                table[0].QueryRoutine = Routine;
                table[0].Flags = in.ConsumeBool() ? RTL_QUERY_REGISTRY_NOEXPAND : 0;
                break;
        }
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, settingsPath.c_str(),
                               table, nullptr, nullptr);
        // Frees only a string the query allocated. A non-empty textBuffer means that the memory
        // belongs to the vector, and freeing it here would release it twice.
        if (text.Buffer && textBuffer.empty()) {
            RtlFreeUnicodeString(&text);
        }
    }

    FuzzedDataProvider in;
    HxDeviceNode node;
    DEVICE_OBJECT device{};
    HANDLE settings = nullptr;
    std::u16string settingsPath;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hxfuzz::VerifierScope verifier;
    if (HxRegistryOpen(":memory:") != STATUS_SUCCESS) {
        Fail("no registry store");
    }
    // Counted after the store is open, so any handle the store itself holds is part of the
    // baseline.
    const size_t handles = HxOpenHandles();
    {
        // The inner block destroys the Driver, and so closes its settings key, before the handles
        // are counted again.
        Driver driver(data, size);
        driver.Run();
    }
    if (HxOpenHandles() != handles) {
        Fail("a registry reader left a handle open", ULONG(HxOpenHandles()), ULONG(handles));
    }
    verifier.Check();
    HxDebugClear();
    HxRegistryClose();  // the input's store goes with it
    return 0;
}
