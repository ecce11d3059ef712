// PortCls registry-key objects on a simulated device.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <portcls.h>

#include "platform/wdk/ZwStatus.h"

namespace {

// Blocks with this tag are counted to see how many key objects are alive: one after the first
// open, none at TearDown.
constexpr ULONG kKeyTag = HX_TAG("PcRk");

// Gives each test an open registry and a device whose node carries the key paths. A test must
// release the keys it opens, because TearDown compares the handle count with the one taken in
// SetUp and expects no key object to be left in the pool.
class RegistryKey : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        node_.HardwareId = u"USB\\VID_1234&PID_5678";
        node_.DriverKeyPath =
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
            u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0001";
        node_.DeviceKeyPath =
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\7\\"
            u"Device Parameters";
        // PcNewRegistryKey is given just the device object, so the node must be attached here. A
        // DEVICE_OBJECT without one is refused, as the test of bad requests shows.
        device_.HxNode = &node_;
        // Taken last, so that handles opened during the set-up do not count as leaks.
        handles_ = HxOpenHandles();
    }
    void TearDown() override {
        EXPECT_EQ(HxOpenHandles(), handles_) << "a released key left its handle open";
        EXPECT_EQ(HxPoolBlocksByTag(kKeyTag), 0u);
    }

    // Opens the device's driver key and returns it with one reference, which the caller must
    // release. EXPECT does not end the test, so a failed open comes back as a null pointer.
    PREGISTRYKEY DriverKey() {
        PREGISTRYKEY key = nullptr;
        EXPECT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, &device_,
                                   nullptr, nullptr, 0, nullptr),
                  STATUS_SUCCESS);
        return key;
    }

    HxDeviceNode node_;
    DEVICE_OBJECT device_{};
    size_t handles_ = 0;
};

TEST_F(RegistryKey, SubKeysValuesAndTheShortBufferRules) {
    PREGISTRYKEY driver = DriverKey();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(kKeyTag), 1u);

    UNICODE_STRING settingsName;
    RtlInitUnicodeString(&settingsName, u"Settings");
    PREGISTRYKEY settings = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(driver->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &settingsName,
                                REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"DHRoom");
    ULONG room = 3;
    ASSERT_EQ(settings->SetValueKey(&name, REG_DWORD, &room, sizeof room), STATUS_SUCCESS);

    UCHAR buffer[32];
    // The fill pattern shows later whether a call that came up short wrote into the data bytes.
    std::memset(buffer, 0xAB, sizeof buffer);
    ULONG result = 0;
    // The fixed fields TitleIndex, Type and DataLength take 12 bytes, so 11 cannot hold even
    // those. The result still reports the full need: 12 + 4 bytes of DWORD = 16.
    EXPECT_EQ(settings->QueryValueKey(&name, KeyValuePartialInformation, buffer, 11, &result),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, 16u);
    // With 12 bytes the fixed fields fit and the data does not. The call fills in DataLength,
    // reports an overflow and leaves Data as it was, so the 0xAB is still there.
    EXPECT_EQ(settings->QueryValueKey(&name, KeyValuePartialInformation, buffer, 12, &result),
              STATUS_BUFFER_OVERFLOW);
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(info->DataLength, 4u);
    EXPECT_EQ(info->Data[0], 0xAB);
    // Sixteen bytes is the exact fit, and the DWORD 3 is stored with its low byte first, so
    // Data[0] is 3.
    ASSERT_EQ(settings->QueryValueKey(&name, KeyValuePartialInformation, buffer, 16, &result),
              STATUS_SUCCESS);
    EXPECT_EQ(info->Type, ULONG(REG_DWORD));
    EXPECT_EQ(info->Data[0], 3);
    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, u"NoSuch");
    EXPECT_EQ(settings->QueryValueKey(&missing, KeyValuePartialInformation, buffer, 32, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(
        settings->EnumerateValueKey(0, KeyValueBasicInformation, buffer, sizeof buffer, &result),
        STATUS_SUCCESS);
    // The key holds one value at this point, so index 1 is already past the end.
    EXPECT_EQ(
        settings->EnumerateValueKey(1, KeyValueBasicInformation, buffer, sizeof buffer, &result),
        STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(driver->EnumerateKey(0, KeyBasicInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    auto basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    // NameLength counts bytes and the name has no terminator, hence the division: 16 bytes are 8
    // characters. With 16 bytes of fixed fields before it, the name just fills the 32-byte buffer.
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"Settings");
    KEY_FULL_INFORMATION full{};
    ASSERT_EQ(settings->QueryKey(KeyFullInformation, &full, sizeof full, &result), STATUS_SUCCESS);
    EXPECT_EQ(full.Values, 1u);

    ULONG direct = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // RTL_QUERY_REGISTRY_DIRECT stores the value straight into direct without a callback. The
    // lower-case name also shows that lookup ignores case, and the zeroed second entry ends the
    // table.
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"dhroom"), &direct};
    EXPECT_EQ(settings->QueryRegistryValues(table, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(direct, 3u);

    // A second open finds the same key; the default value needs no name.
    PREGISTRYKEY again = nullptr;
    ASSERT_EQ(driver->NewSubKey(&again, nullptr, KEY_ALL_ACCESS, &settingsName, 0, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(again->SetValueKey(nullptr, REG_DWORD, &room, sizeof room), STATUS_SUCCESS);
    EXPECT_EQ(again->QueryKey(KeyFullInformation, &full, sizeof full, &result), STATUS_SUCCESS);
    // The unnamed default value was written through the second object, and it counts beside
    // DHRoom, which was written through the first.
    EXPECT_EQ(full.Values, 2u);
    again->Release();

    EXPECT_EQ(driver->DeleteKey(), STATUS_CANNOT_DELETE);  // it has the subkey
    EXPECT_EQ(settings->DeleteKey(), STATUS_SUCCESS);
    // Deleting the key does not free the object: it stays callable until its Release, but a write
    // now reports the deletion.
    EXPECT_EQ(settings->SetValueKey(&name, REG_DWORD, &room, sizeof room), STATUS_KEY_DELETED);
    EXPECT_EQ(settings->Release(), 0u);
    EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(RegistryKey, ReferenceCountingAndInterfaces) {
    PREGISTRYKEY key = DriverKey();
    ASSERT_NE(key, nullptr);
    void* unknown = nullptr;
    ASSERT_EQ(key->QueryInterface(IID_IUnknown, &unknown), STATUS_SUCCESS);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(key));
    // A non-null start value makes it visible that the failed query clears the output pointer.
    void* other = reinterpret_cast<void*>(1);
    constexpr GUID kOther = HX_GUID("11111111-2222-3333-4444-555555555555");
    EXPECT_FALSE(NT_SUCCESS(key->QueryInterface(kOther, &other)));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(key->Release(), 1u);  // the reference QueryInterface added
    EXPECT_EQ(key->Release(), 0u);
}

TEST_F(RegistryKey, OpensEveryKindOfKeyAndRefusesBadRequests) {
    PREGISTRYKEY key = nullptr;
    // Each pass overwrites key, so the reference has to be released inside the loop.
    for (ULONG type : {DeviceRegistryKey, HwProfileRegistryKey}) {
        ASSERT_EQ(
            PcNewRegistryKey(&key, nullptr, type, KEY_READ, &device_, nullptr, nullptr, 0, nullptr),
            STATUS_SUCCESS);
        key->Release();
    }

    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\Software\\Corvane");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    ULONG disposition = 0;
    // A general key is named by the object attributes, so no device object is needed.
    ASSERT_EQ(PcNewRegistryKey(&key, nullptr, GeneralRegistryKey, KEY_ALL_ACCESS, nullptr, nullptr,
                               &oa, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    key->Release();

    // Zero-initialised, so it has no HxNode to lead to a driver key.
    DEVICE_OBJECT bare{};
    EXPECT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_READ, &bare, nullptr, nullptr,
                               0, nullptr),
              STATUS_INVALID_PARAMETER);
    // Before the call key still held the pointer released above, so null here proves that a failed
    // open resets the output.
    EXPECT_EQ(key, nullptr);
    // Without object attributes a general key has no path to open.
    EXPECT_EQ(PcNewRegistryKey(&key, nullptr, GeneralRegistryKey, KEY_READ, nullptr, nullptr,
                               nullptr, 0, nullptr),
              STATUS_INVALID_PARAMETER);
    // The number 42 matches none of the key types.
    EXPECT_EQ(PcNewRegistryKey(&key, nullptr, 42, KEY_READ, &device_, nullptr, nullptr, 0, nullptr),
              STATUS_INVALID_PARAMETER);
    PREGISTRYKEY outer = DriverKey();
    // Passing an outer unknown asks for aggregation, which is refused although the other arguments
    // are valid.
    EXPECT_EQ(PcNewRegistryKey(&key, outer, DriverRegistryKey, KEY_READ, &device_, nullptr, nullptr,
                               0, nullptr),
              STATUS_INVALID_PARAMETER);
    outer->Release();
}

TEST_F(RegistryKey, NoMemoryForTheObjectLeavesNoHandleOpen) {
    // Makes the allocation of the key object fail. TearDown then checks that no handle was left
    // behind by the attempt.
    HxPoolFailTag(kKeyTag);
    PREGISTRYKEY key = nullptr;
    EXPECT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, &device_, nullptr,
                               nullptr, 0, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(key, nullptr);
    // Lifts the forced failure so that it does not carry over into later tests.
    HxPoolFailNone();
}

}  // namespace
