// The SQLite registry: keys and values, the short-buffer rules, enumeration, deletion, the
// store file and the device keys.
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <wdm.h>

#include "platform/wdk/ZwStatus.h"
#include "platform/wdk/tests/SandboxFolder.h"

namespace {

// Drives the Zw registry calls, RtlQueryRegistryValues and IoOpenDeviceRegistryKey against a
// SQLite store and checks statuses, bytes and order. The process has one current store: the
// fixture opens an empty one in memory for each test, and two tests put a file in its place. A
// test usually gets a handle from Create or Open, works on it through Set, SetDword and Get, and
// closes it. The fixture compares the number of open handles before and after, so a handle a test
// forgets fails that test.
constexpr const char16_t* kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";

// Length counts bytes and leaves out any terminator, so half of it is the number of characters: 14
// bytes for "Headset" give 7.
std::u16string Text(const UNICODE_STRING& s) {
    return std::u16string(s.Buffer, s.Length / 2u);
}

class Registry : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // Taken after the open and compared in TearDown, so the check is on the change during the
        // test and does not need the count to start at zero.
        handlesAtStart_ = HxOpenHandles();
    }
    void TearDown() override {
        EXPECT_EQ(HxOpenHandles(), handlesAtStart_) << "a key handle was left open";
        // Puts a memory store in place of whatever the test left open, so a store file is not held
        // beyond its test.
        HxRegistryOpen(":memory:");
    }

    // With a root handle the name is relative to that key; without one it has to be a full path
    // that starts at \Registry. Options of 0 ask for a key that lasts, and disposition may stay
    // null when the caller does not need to know whether the key was new.
    static NTSTATUS Create(const char16_t* name, HANDLE* h, HANDLE root = nullptr,
                           ULONG* disposition = nullptr, ULONG options = 0,
                           ACCESS_MASK access = KEY_ALL_ACCESS) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        return ZwCreateKey(h, access, &oa, 0, nullptr, options, disposition);
    }
    static NTSTATUS Open(const char16_t* name, HANDLE* h, ACCESS_MASK access = KEY_ALL_ACCESS) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        return ZwOpenKey(h, access, &oa);
    }
    // The size is in bytes and is stored as given. Callers with strings pass sizeof the array,
    // which takes in the terminator; nothing here adds one.
    static NTSTATUS Set(HANDLE h, const char16_t* name, ULONG type, const void* data, ULONG size) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        return ZwSetValueKey(h, &u, 0, type, const_cast<void*>(data), size);
    }
    static NTSTATUS SetDword(HANDLE h, const char16_t* name, ULONG v) {
        return Set(h, name, REG_DWORD, &v, sizeof v);
    }
    // The value's type and bytes; the status of the query otherwise.
    static NTSTATUS Get(HANDLE h, const char16_t* name, ULONG* type, std::string* data) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        ULONG needed = 0;
        // The first query has no buffer and only asks for the size, so "too small" is the one
        // answer that means the value exists. Anything else, such as a missing name, a deleted key
        // or a stale handle, goes back to the caller with type and data untouched.
        NTSTATUS status = ZwQueryValueKey(h, &u, KeyValuePartialInformation, nullptr, 0, &needed);
        if (status != STATUS_BUFFER_TOO_SMALL)
            return status;
        std::vector<UCHAR> buffer(needed);
        status = ZwQueryValueKey(h, &u, KeyValuePartialInformation, buffer.data(), needed, &needed);
        // Warnings are negative as an NTSTATUS too, so STATUS_BUFFER_OVERFLOW also ends here and a
        // record holding only its header is not read as a whole one.
        if (status < 0)
            return status;
        auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        *type = info->Type;
        data->assign(reinterpret_cast<const char*>(info->Data), info->DataLength);
        return status;
    }

    size_t handlesAtStart_ = 0;
};

TEST_F(Registry, KeysAreFoundCaseInsensitivelyAndCreatedOneLevelAtATime) {
    HANDLE key = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Corvane", &key, nullptr, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ZwClose(key);
    ASSERT_EQ(Create(u"\\REGISTRY\\machine\\SOFTWARE\\corvane", &key, nullptr, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));

    HANDLE sub = nullptr;
    ASSERT_EQ(Create(u"Settings", &sub, key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ZwClose(sub);
    // Only the last part of a path is created. "Missing" does not exist, so "Deeper" has no parent
    // to go under and the call fails without creating either.
    EXPECT_EQ(Create(u"Missing\\Deeper", &sub, key), STATUS_OBJECT_NAME_NOT_FOUND);
    // A name relative to a root handle must not begin with a backslash. The next case has an empty
    // part between two backslashes, which is refused with a different status.
    EXPECT_EQ(Create(u"\\Settings", &sub, key), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Create(u"A\\\\B", &sub, key), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\CORVANE\\settings", &sub), STATUS_SUCCESS);
    ZwClose(sub);
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\Nobody", &sub), STATUS_OBJECT_NAME_NOT_FOUND);
    // A path outside \Registry fails with "path not found", while a missing key inside it gives
    // "name not found".
    EXPECT_EQ(Open(u"\\Elsewhere\\Machine", &sub), STATUS_OBJECT_PATH_NOT_FOUND);
    ZwClose(key);
}

TEST_F(Registry, ValuesKeepTypeAndBytesAndMatchNamesCaseInsensitively) {
    HANDLE key = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Values", &key), STATUS_SUCCESS);
    const char16_t sz[] = u"TERVEL_HX70.INI";
    // The literal's own terminator supplies the empty string that ends the list: 3 + 1 + 3 + 1 + 1
    // = 9 characters, or 18 bytes.
    const char16_t multi[] = u"one\0two\0";
    const UCHAR binary[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(SetDword(key, u"IniVersion", 7), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"ModuleName", REG_SZ, sz, sizeof sz), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Names", REG_MULTI_SZ, multi, sizeof multi), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Blob", REG_BINARY, binary, sizeof binary), STATUS_SUCCESS);
    // 16 bytes are the 7 characters of "default" and the terminator, at two bytes each.
    ASSERT_EQ(Set(key, u"", REG_SZ, u"default", 16), STATUS_SUCCESS);

    ULONG type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"INIVERSION", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, ULONG(REG_DWORD));
    // A DWORD is kept as its four little-endian bytes. The explicit length is needed because the
    // string constructor would otherwise stop at the first zero byte.
    EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
    ASSERT_EQ(Get(key, u"modulename", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, ULONG(REG_SZ));
    EXPECT_EQ(data.size(), sizeof sz);
    ASSERT_EQ(Get(key, u"Names", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, std::string(reinterpret_cast<const char*>(multi), sizeof multi));
    ASSERT_EQ(Get(key, u"", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data.size(), 16u);
    EXPECT_EQ(Get(key, u"NoSuchValue", &type, &data), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(SetDword(key, u"iniversion", 8), STATUS_SUCCESS);  // replaces, same value
    ASSERT_EQ(Get(key, u"IniVersion", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data[0], 8);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"BLOB");
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

// Each information class by buffer length: below the header, the header alone, one byte short
// of the whole record, and the whole record.
TEST_F(Registry, ShortBuffersFollowThePartialInformationRules) {
    HANDLE key = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Partial", &key), STATUS_SUCCESS);
    const UCHAR data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(Set(key, u"Gain", REG_BINARY, data, sizeof data), STATUS_SUCCESS);

    struct Case {
        KEY_VALUE_INFORMATION_CLASS cls;
        ULONG header;
        ULONG full;
    };
    // The partial and basic headers are three ULONGs, the full one five. In the full record the
    // 8-byte name "Gain" runs from 20 to 28, the data starts at 32, and its 10 bytes end at 42.
    const Case classes[] = {
        {KeyValuePartialInformation, 12, 12 + 10},
        {KeyValueBasicInformation, 12, 12 + 8},
        {KeyValueFullInformation, 20, 32 + 10},  // data at the next 8-byte boundary after the name
    };
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"gain");
    for (const Case& c : classes) {
        const ULONG lengths[] = {0, c.header - 1, c.header, c.full - 1, c.full};
        for (ULONG length : lengths) {
            // The 0xAB fill shows which bytes a call wrote. 64 bytes exceed the longest record,
            // 42, so the check just past the end stays inside the vector.
            std::vector<UCHAR> buffer(64, 0xAB);
            ULONG result = 0;
            NTSTATUS status = ZwQueryValueKey(key, &name, c.cls, buffer.data(), length, &result);
            SCOPED_TRACE(testing::Message() << "class " << c.cls << " length " << length);
            // The needed length is reported for every buffer length, also when nothing or only the
            // header was written, so a caller can size its second try from it.
            EXPECT_EQ(result, c.full);
            if (length < c.header) {
                EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
                EXPECT_EQ(buffer[0], 0xAB);
            } else if (length < c.full) {
                EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
                ULONG type;
                // Type is the second ULONG in all three records, so offset 4 serves each class.
                // Copying it out avoids reading a ULONG through a byte buffer.
                std::memcpy(&type, buffer.data() + 4, 4);
                EXPECT_EQ(type, ULONG(REG_BINARY));
                EXPECT_EQ(buffer[c.header], 0xAB) << "only the header is written";
            } else {
                EXPECT_EQ(status, STATUS_SUCCESS);
                EXPECT_EQ(buffer[c.full], 0xAB);
            }
        }
    }
    // The loop checks sizes and untouched bytes; this last query checks the data itself, in a
    // buffer of exactly 12 + 10 bytes.
    auto partial = std::vector<UCHAR>(22);
    ULONG result = 0;
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, partial.data(), 22, &result),
              STATUS_SUCCESS);
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(partial.data());
    EXPECT_EQ(info->DataLength, 10u);
    EXPECT_EQ(std::memcmp(info->Data, data, 10), 0);
    ZwClose(key);
}

TEST_F(Registry, EnumerationOrderAndKeyInformation) {
    HANDLE key = nullptr, sub = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Enum", &key), STATUS_SUCCESS);
    // Created out of order on purpose: subkeys come back sorted by name, whereas values come back
    // in the order in which they were first set.
    for (const char16_t* n : {u"zeta", u"Alpha", u"beta"}) {
        ASSERT_EQ(Create(n, &sub, key), STATUS_SUCCESS);
        ZwClose(sub);
    }
    ASSERT_EQ(SetDword(key, u"Second", 2), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(key, u"First", 1), STATUS_SUCCESS);
    // Replacing a value also keeps the spelling it was first set with: the list below has
    // "Second", not "SECOND".
    ASSERT_EQ(SetDword(key, u"SECOND", 3), STATUS_SUCCESS);  // keeps its place

    std::vector<std::u16string> keys;
    UCHAR buffer[128];
    ULONG result = 0;
    // Indexes run from 0 without gaps, and the end is known only from STATUS_NO_MORE_ENTRIES. Any
    // other failure stops the test, which keeps the loop from running for ever.
    for (ULONG i = 0;; ++i) {
        NTSTATUS status =
            ZwEnumerateKey(key, i, KeyBasicInformation, buffer, sizeof buffer, &result);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        auto info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        // The name in the record is counted and not terminated. NameLength is in bytes, so it is
        // halved to get characters.
        keys.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta"}));

    std::vector<std::u16string> values;
    for (ULONG i = 0;; ++i) {
        NTSTATUS status =
            ZwEnumerateValueKey(key, i, KeyValueBasicInformation, buffer, sizeof buffer, &result);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        auto info = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(buffer);
        values.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Second", u"First"}));

    KEY_FULL_INFORMATION full{};
    ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, &full, sizeof full, &result), STATUS_SUCCESS);
    EXPECT_EQ(full.SubKeys, 3u);
    // The maximum lengths are in bytes without a terminator: 5 characters give 10 here, and 6 give
    // 12 for the values.
    EXPECT_EQ(full.MaxNameLen, 10u);  // "Alpha"
    EXPECT_EQ(full.Values, 2u);
    EXPECT_EQ(full.MaxValueNameLen, 12u);  // "Second"
    EXPECT_EQ(full.MaxValueDataLen, 4u);
    ZwClose(key);
}

TEST_F(Registry, DeletionAndAccessRights) {
    HANDLE key = nullptr, leaf = nullptr, other = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Del", &key), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Leaf", &leaf, key), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(leaf, u"V", 1), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(key), STATUS_CANNOT_DELETE);  // it has a subkey
    // A second handle to the same key, opened before the deletion, to see what becomes of handles
    // that are still open when the key goes.
    ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\Del\\leaf", &other), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(leaf), STATUS_SUCCESS);
    // Deletion takes effect at once and for every handle to the key, not when the last one is
    // closed. Both handles still have to be closed.
    EXPECT_EQ(SetDword(other, u"V", 2), STATUS_KEY_DELETED);
    ULONG type;
    std::string data;
    EXPECT_EQ(Get(other, u"V", &type, &data), STATUS_KEY_DELETED);
    ZwClose(other);
    ZwClose(leaf);
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\Del\\Leaf", &other),
              STATUS_OBJECT_NAME_NOT_FOUND);

    HANDLE readOnly = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\Del", &readOnly, KEY_READ), STATUS_SUCCESS);
    // The rights asked for at opening bind the handle: the key can be written and deleted through
    // `key`, but not through this handle.
    EXPECT_EQ(SetDword(readOnly, u"V", 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(readOnly), STATUS_ACCESS_DENIED);
    ZwClose(readOnly);
    // The same call failed above while Leaf existed; with the subkey gone it succeeds.
    EXPECT_EQ(ZwDeleteKey(key), STATUS_SUCCESS);
    ZwClose(key);

    HANDLE hive = nullptr;
    ASSERT_EQ(Open(u"\\Registry\\Machine", &hive), STATUS_SUCCESS);
    // \Registry\Machine cannot be deleted even through a handle opened with full access.
    EXPECT_EQ(ZwDeleteKey(hive), STATUS_CANNOT_DELETE);
    ZwClose(hive);
}

TEST_F(Registry, ValuesSurviveAReopenOfTheStoreFileAndVolatileKeysDoNot) {
    SandboxFolder folder;
    const std::string file = folder / "machine.sqlite";
    // Replaces the memory store that SetUp opened. The calls below take no store argument and work
    // on the file from here on.
    ASSERT_EQ(HxRegistryOpen(file), STATUS_SUCCESS);
    HANDLE key = nullptr, temp = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Persist", &key), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(key, u"EqEnable", 1), STATUS_SUCCESS);
    const char16_t sz[] = u"HX";
    ASSERT_EQ(Set(key, u"ModuleName", REG_SZ, sz, sizeof sz), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Session", &temp, key, nullptr, REG_OPTION_VOLATILE), STATUS_SUCCESS);
    HANDLE inner = nullptr;
    // A volatile key may sit under a lasting one, but not the other way round: the lasting child
    // would lose its parent when the store is reopened.
    EXPECT_EQ(Create(u"Lasting", &inner, temp), STATUS_CHILD_MUST_BE_VOLATILE);
    ZwClose(temp);

    // The store is closed while `key` is still open, to show that a handle does not carry over to
    // a later store, even one opened on the same file.
    HxRegistryClose();
    ULONG type = 0;
    std::string data;
    EXPECT_EQ(Get(key, u"EqEnable", &type, &data), STATUS_INVALID_HANDLE);  // old store's handle
    ZwClose(key);

    ASSERT_EQ(HxRegistryOpen(file), STATUS_SUCCESS);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\Software\\PERSIST", &key), STATUS_SUCCESS);
    ASSERT_EQ(Get(key, u"eqenable", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, ULONG(REG_DWORD));
    EXPECT_EQ(data, std::string("\x01\0\0\0", 4));
    ASSERT_EQ(Get(key, u"ModuleName", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, std::string(reinterpret_cast<const char*>(sz), sizeof sz));
    // The volatile key is gone after the reopen, though its parent and the parent's values were
    // kept.
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\Persist\\Session", &temp),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);

    // 4096 bytes of 'x' have no SQLite header. Opening such a file has to return a failure instead
    // of starting an empty registry over it.
    folder.Write("garbage.sqlite", std::string(4096, 'x'));
    EXPECT_EQ(HxRegistryOpen(folder / "garbage.sqlite"), STATUS_UNSUCCESSFUL);
}

// Two machines on one file would mix their writes: while one process has the file open, another
// is refused at once, and the file is free again when the first closes it.
TEST_F(Registry, AStoreFileInUseIsRefusedToAnotherProcess) {
    SandboxFolder folder;
    const std::string file = folder / "machine.sqlite";
    // Tries the open in a forked process and brings the result back as its exit code: 0 for
    // opened, 1 for refused as in use, 2 for any other status, and -1 if the child did not exit
    // normally.
    const auto openInChild = [&file] {
        const pid_t child = fork();
        if (child == 0) {
            const NTSTATUS status = HxRegistryOpen(file);
            // The child must end here. Returning would run the rest of the test a second time in
            // the copy, and _exit also skips the exit handlers and buffered output inherited from
            // the parent.
            _exit(status == STATUS_SHARING_VIOLATION ? 1 : status == STATUS_SUCCESS ? 0 : 2);
        }
        int wstatus = -1;
        waitpid(child, &wstatus, 0);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    };
    ASSERT_EQ(HxRegistryOpen(file), STATUS_SUCCESS);
    EXPECT_EQ(openInChild(), 1) << "the second process was not refused";
    HANDLE key = nullptr;
    // Writing after the refused attempt shows that the child did not disturb the store this
    // process holds.
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Kept", &key), STATUS_SUCCESS);
    EXPECT_EQ(SetDword(key, u"Value", 7), STATUS_SUCCESS);
    ZwClose(key);
    HxRegistryClose();
    // The child can only succeed once HxRegistryClose has run; the order of these two lines is the
    // test.
    EXPECT_EQ(openInChild(), 0) << "the closed file stayed locked";
}

TEST_F(Registry, DeviceKeysAreCreatedFromTheDeviceNode) {
    HxDeviceNode node;
    node.HardwareId = u"USB\\VID_1234&PID_5678";
    node.DriverKeyPath = kDriverKey;
    node.DeviceKeyPath =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\1\\"
        u"Device Parameters";
    // The node is the only part of the device that is filled in; the key paths are taken from
    // there.
    DEVICE_OBJECT device{};
    device.HxNode = &node;

    HANDLE h = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &h),
              STATUS_SUCCESS);
    ASSERT_EQ(SetDword(h, u"Probe", 5), STATUS_SUCCESS);
    ZwClose(h);
    // Opens the path directly, to show that the value went to the node's DriverKeyPath and not to
    // some key of the call's own.
    ASSERT_EQ(Open(kDriverKey, &h), STATUS_SUCCESS);
    ULONG type;
    std::string data;
    EXPECT_EQ(Get(h, u"Probe", &type, &data), STATUS_SUCCESS);
    ZwClose(h);

    // No step before this makes the device key, and read access is enough to get a handle to it.
    ASSERT_EQ(IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &h),
              STATUS_SUCCESS);
    ZwClose(h);
    // The current profile's copy is of the instance key, whose own name is the instance id.
    ASSERT_EQ(
        IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                KEY_READ, &h),
        STATUS_SUCCESS);
    // The buffer is read as a structure that begins with a 64-bit time, hence the alignment.
    alignas(8) UCHAR info[256];
    ULONG length = 0;
    ASSERT_EQ(ZwQueryKey(h, KeyBasicInformation, info, sizeof info, &length), STATUS_SUCCESS);
    auto basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(info);
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / sizeof(WCHAR)), u"1");
    ZwClose(h);
    // The profile's copy lies under Hardware Profiles\Current, followed by the instance path
    // without its \Registry\Machine start and without the final "Device Parameters".
    EXPECT_EQ(Open(u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware Profiles\\Current\\"
                   u"System\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\1",
                   &h),
              STATUS_SUCCESS);
    ZwClose(h);

    // Without a node there are no paths to open, so the call is refused. So is a type of 8, which
    // selects neither the driver key nor the device key.
    DEVICE_OBJECT bare{};
    EXPECT_EQ(IoOpenDeviceRegistryKey(&bare, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &h),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoOpenDeviceRegistryKey(&device, 8, KEY_READ, &h), STATUS_INVALID_PARAMETER);
}

// Called once for each string of a REG_MULTI_SZ, with the type given as REG_SZ. The length is in
// bytes and includes the terminator: "front" arrives as (5 + 1) * 2 = 12. The context is the
// vector passed to RtlQueryRegistryValues.
NTSTATUS CollectStrings(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
    auto seen = static_cast<std::vector<std::u16string>*>(context);
    if (type != REG_SZ)
        return STATUS_OBJECT_TYPE_MISMATCH;
    seen->emplace_back(static_cast<PCWSTR>(data));
    EXPECT_EQ(length, (seen->back().size() + 1) * 2);
    return STATUS_SUCCESS;
}

TEST_F(Registry, QueryRegistryValuesFillsATable) {
    HANDLE key = nullptr, sub = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software\\Table", &key), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Sub", &sub, key), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Level", 9), STATUS_SUCCESS);
    const char16_t multi[] = u"front\0rear\0";
    ASSERT_EQ(Set(key, u"Speakers", REG_MULTI_SZ, multi, sizeof multi), STATUS_SUCCESS);
    const char16_t name[] = u"Headset";
    ASSERT_EQ(Set(sub, u"Name", REG_SZ, name, sizeof name), STATUS_SUCCESS);
    ZwClose(sub);

    ULONG level = 0, fallback = 0, fallbackDefault = 44;
    UNICODE_STRING text{};
    std::vector<std::u16string> speakers;
    // Five entries are used and the sixth stays zeroed, because a zeroed entry ends the table. The
    // two-entry tables below rely on the same rule.
    RTL_QUERY_REGISTRY_TABLE table[6] = {};
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Level"), &level};
    // "Absent" does not exist, so the default is copied instead. `fallback` starts at 0, so the 44
    // can only have come from there.
    table[1] = {nullptr,   RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Absent"), &fallback,
                REG_DWORD, &fallbackDefault,          sizeof fallbackDefault};
    table[2] = {CollectStrings, 0, const_cast<PWSTR>(u"Speakers")};
    // Moves the entries after it to the subkey "Sub". "Name" exists only there, and the lookups in
    // the key itself have to come before this entry.
    table[3] = {nullptr, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"Sub")};
    table[4] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &text};
    // With RTL_REGISTRY_HANDLE the path argument carries the handle itself, hence the cast. The
    // handle stays the caller's to close.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, reinterpret_cast<PCWSTR>(key), table,
                                     &speakers, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(level, 9u);
    EXPECT_EQ(fallback, 44u);
    EXPECT_EQ(speakers, (std::vector<std::u16string>{u"front", u"rear"}));
    EXPECT_EQ(Text(text), u"Headset");
    // `text` went in with a null Buffer, so the query allocated one for the string, and the caller
    // has to free it.
    RtlFreeUnicodeString(&text);

    RTL_QUERY_REGISTRY_TABLE required[2] = {};
    // REQUIRED turns a missing value into a failure; without the flag and without a default it
    // would be passed over.
    required[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
                   const_cast<PWSTR>(u"Absent"), &fallback};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Table",
                                     required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);

    UCHAR blob[12] = {};
    ASSERT_EQ(Set(key, u"Blob", REG_BINARY, "12345678", 8), STATUS_SUCCESS);
    // For a direct query of binary data the buffer's first LONG gives its size as a negative
    // number, here -12. The 8 bytes fit and are written from the start, over that size.
    LONG size = -LONG(sizeof blob);
    std::memcpy(blob, &size, sizeof size);
    RTL_QUERY_REGISTRY_TABLE binary[2] = {};
    binary[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), blob};
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, reinterpret_cast<PCWSTR>(key), binary,
                                     nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(blob, "12345678", 8), 0);
    // Its first LONG is 0, which is no size, and 8 bytes are more than the ULONG that may be
    // stored without one.
    UCHAR unsized[8] = {};
    binary[0].EntryContext = unsized;  // no size given: longer data is refused
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, reinterpret_cast<PCWSTR>(key), binary,
                                     nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
    ZwClose(key);
}

}  // namespace
