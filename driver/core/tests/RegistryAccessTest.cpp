// Settings values of a simulated device through RegistryValueAccess and its indexed form.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <portcls.h>

#include "driver/core/kernel/RegistryAccess.h"

namespace {

// The helpers below reach this key in two ways, by its path and through the device node, so both
// must use this constant.
constexpr const char16_t* kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0002";

// Gives each test an in-memory registry and one device whose node names the driver key.
// SettingsExists and Store reach the registry without the function under test, so they can check
// its side effects and prepare data it would not write itself.
class RegistryAccess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        node_.HardwareId = u"USB\\VID_1234&PID_5678";
        node_.DriverKeyPath = kDriverKey;
        node_.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\X\\1";
        device_.HxNode = &node_;
        // Taken after the set-up; TearDown expects the same count, so a key left open on a success
        // or failure path fails the test.
        handles_ = HxOpenHandles();
    }
    void TearDown() override { EXPECT_EQ(HxOpenHandles(), handles_); }

    // Opens the key by path, because asking through RegistryValueAccess would create it.
    bool SettingsExists() {
        std::u16string path = std::u16string(kDriverKey) + u"\\Settings";
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, path.c_str());
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE h = nullptr;
        if (!NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa)))
            return false;
        ZwClose(h);
        return true;
    }
    // Stores raw bytes under "Settings" with any type.
    void Store(const char16_t* name, ULONG type, const void* data, ULONG size) {
        // Goes through the port class key objects instead of RegistryValueAccess, so a test can
        // store strings without a terminator or values of unusual length. The driver key is opened
        // first, as "Settings" is created or opened relative to it.
        PREGISTRYKEY driver = nullptr, settings = nullptr;
        ASSERT_EQ(PcNewRegistryKey(&driver, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, &device_,
                                   nullptr, nullptr, 0, nullptr),
                  STATUS_SUCCESS);
        UNICODE_STRING sub, value;
        RtlInitUnicodeString(&sub, u"Settings");
        ASSERT_EQ(driver->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &sub, 0, nullptr),
                  STATUS_SUCCESS);
        RtlInitUnicodeString(&value, name);
        EXPECT_EQ(settings->SetValueKey(&value, type, const_cast<void*>(data), size),
                  STATUS_SUCCESS);
        // Both objects hold open keys and must be released, or the handle count in TearDown would
        // not match.
        settings->Release();
        driver->Release();
    }

    HxDeviceNode node_;
    DEVICE_OBJECT device_{};
    size_t handles_ = 0;
};

TEST_F(RegistryAccess, AMissingValueIsReportedAndSettingsIsCreated) {
    ASSERT_FALSE(SettingsExists());
    // A recognisable pattern, so that a failed read which still writes to the buffer is noticed.
    ULONG value = 0x11111111;
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"EqEnable", REG_DWORD, &value,
                                  sizeof value),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0x11111111u);
    // Even a read that finds no value creates the "Settings" key on its way.
    EXPECT_TRUE(SettingsExists());
}

TEST_F(RegistryAccess, WritesAndReadsBackWithTheBufferRules) {
    ULONG written = 0xA1B2C3D4;
    ASSERT_EQ(RegistryValueAccess(&device_, RegistryWrite, nullptr, u"DHRoom", REG_DWORD, &written,
                                  sizeof written),
              STATUS_SUCCESS);
    ULONG read = 0;
    // The name is in lower case here but was written as "DHRoom", so the lookup must ignore case.
    ASSERT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"dhroom", REG_DWORD, &read,
                                  sizeof read),
              STATUS_SUCCESS);
    EXPECT_EQ(read, written);

    // A stored DWORD does not fit a two-byte buffer, which stays as it was.
    USHORT small = 0x5555;
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"DHRoom", REG_DWORD, &small,
                                  sizeof small),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(small, 0x5555);

    // A two-byte value read into four bytes changes only the first two.
    const UCHAR pair[2] = {0x01, 0x02};
    // The stored length decides how much is copied, and a buffer with room to spare is accepted;
    // the 0xEE bytes show that the rest is not cleared.
    Store(u"Pair", REG_BINARY, pair, sizeof pair);
    UCHAR four[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"Pair", REG_BINARY, four,
                                  sizeof four),
              STATUS_SUCCESS);
    EXPECT_EQ(four[0], 0x01);
    EXPECT_EQ(four[1], 0x02);
    EXPECT_EQ(four[2], 0xEE);
    EXPECT_EQ(four[3], 0xEE);

    // Far longer than the buffer: refused the same way, whatever the stored type.
    UCHAR big[200] = {};
    Store(u"Big", REG_SZ, big, sizeof big);
    EXPECT_EQ(
        RegistryValueAccess(&device_, RegistryRead, nullptr, u"Big", REG_BINARY, four, sizeof four),
        STATUS_UNSUCCESSFUL);
    // Still the byte from the "Pair" read, so the refused read left the buffer alone.
    EXPECT_EQ(four[0], 0x01);
}

TEST_F(RegistryAccess, StringReadsAreAlwaysTerminated) {
    const char16_t unterminated[] = {u'H', u'X', u'.', u'I', u'N', u'I'};
    // Stores 12 bytes, six characters with no terminator, as a careless writer might leave them.
    Store(u"ModuleName", REG_SZ, unterminated, sizeof unterminated);
    // Room for the six characters and the terminator that the read has to add, and nothing more.
    WCHAR name[7];
    // Filled with a visible character, so that a missing terminator is not hidden by memory that
    // happens to be zero.
    std::fill(std::begin(name), std::end(name), u'#');
    ASSERT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"ModuleName", REG_SZ, name,
                                  sizeof name),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"HX.INI");

    // Six characters and no room for the terminator: refused, buffer kept.
    WCHAR exact[6];
    std::fill(std::begin(exact), std::end(exact), u'#');
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"ModuleName", REG_SZ, exact,
                                  sizeof exact),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(exact[0], u'#');

    // A stored terminator counts as the terminator.
    const char16_t terminated[] = u"ABCDE";
    // Also 12 bytes, the same length that was refused above. This time the sixth character is the
    // terminator, so nothing has to be added and the value fits the same six-character buffer.
    Store(u"Five", REG_SZ, terminated, sizeof terminated);
    ASSERT_EQ(
        RegistryValueAccess(&device_, RegistryRead, nullptr, u"Five", REG_SZ, exact, sizeof exact),
        STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(exact), u"ABCDE");
}

TEST_F(RegistryAccess, SubkeysTypesAndOtherOperations) {
    ULONG v = 9;
    ASSERT_EQ(
        RegistryValueAccess(&device_, RegistryWrite, u"Unit05", u"Level", REG_BINARY, &v, sizeof v),
        STATUS_SUCCESS);
    ULONG back = 0;
    // The read without a subkey looks in "Settings" itself and must not search below it.
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"Level", REG_BINARY, &back,
                                  sizeof back),
              STATUS_OBJECT_NAME_NOT_FOUND);  // it lives in the subkey
    // The subkey name differs in case from the one written and must still match.
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, u"unit05", u"Level", REG_BINARY, &back,
                                  sizeof back),
              STATUS_SUCCESS);
    EXPECT_EQ(back, 9u);

    // A write with this type is refused, although the same data was accepted as REG_BINARY above.
    EXPECT_EQ(
        RegistryValueAccess(&device_, RegistryWrite, nullptr, u"Multi", REG_MULTI_SZ, &v, sizeof v),
        STATUS_UNSUCCESSFUL);
    // An operation that is neither read nor write succeeds without touching a value, so a null
    // buffer of size 0 is accepted.
    EXPECT_EQ(RegistryValueAccess(&device_, 7, u"Opened", u"Ignored", REG_DWORD, nullptr, 0),
              STATUS_SUCCESS);
    // Has no device node, so no driver key can be found for it, and the call must report that
    // instead of reading.
    DEVICE_OBJECT bare{};
    EXPECT_EQ(
        RegistryValueAccess(&bare, RegistryRead, nullptr, u"Level", REG_DWORD, &back, sizeof back),
        STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryAccess, NoMemoryForTheReadBuffer) {
    ULONG v = 1;
    // The value is stored before the tag is made to fail, so the error below can only come from
    // the read and not from a missing value.
    ASSERT_EQ(RegistryValueAccess(&device_, RegistryWrite, nullptr, u"A", REG_DWORD, &v, 4),
              STATUS_SUCCESS);
    HxPoolFailTag(HX_TAG("RgVa"));
    EXPECT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, u"A", REG_DWORD, &v, 4),
              STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
}

TEST_F(RegistryAccess, IndexedNamesAreBaseAndDecimalIndex) {
    struct Case {
        const char16_t* base;
        LONG index;
        const char16_t* name;
    };
    // Covers a single digit, two digits, a negative index that keeps its sign, and the largest
    // LONG.
    const Case cases[] = {
        {u"EqBand", 0, u"EqBand0"},
        {u"EqBand", 12, u"EqBand12"},
        {u"Offset", -3, u"Offset-3"},
        {u"VSpeakerPos", 2147483647, u"VSpeakerPos2147483647"},
    };
    for (const Case& c : cases) {
        // Makes the data depend on the index, for example 0x5A5A for 0 and 0x5A56 for 12, so a
        // read that finds another case's value does not pass.
        ULONG v = ULONG(c.index) ^ 0x5A5A;
        ASSERT_EQ(
            RegistryIndexedValueAccess(&device_, RegistryWrite, &v, sizeof v, c.base, c.index),
            STATUS_SUCCESS);
        ULONG back = 0;
        // Read back under the full name written out in the table, which checks how the name was
        // composed. Reading only through the indexed form would also pass if both directions built
        // the same wrong name.
        ASSERT_EQ(RegistryValueAccess(&device_, RegistryRead, nullptr, c.name, REG_BINARY, &back,
                                      sizeof back),
                  STATUS_SUCCESS);
        EXPECT_EQ(back, v);
        back = 0;
        EXPECT_EQ(
            RegistryIndexedValueAccess(&device_, RegistryRead, &back, sizeof back, c.base, c.index),
            STATUS_SUCCESS);
        EXPECT_EQ(back, v);
    }

    ULONG v = 1;
    // The limit lies between the two calls: 47 characters and the digits of 10 give 49 and are
    // accepted, while the digits of 100 give 50 and are refused.
    const std::u16string base47(47, u'n');  // with two digits: 49 characters
    EXPECT_EQ(RegistryIndexedValueAccess(&device_, RegistryWrite, &v, 4, base47.c_str(), 10),
              STATUS_SUCCESS);
    EXPECT_EQ(RegistryIndexedValueAccess(&device_, RegistryWrite, &v, 4, base47.c_str(), 100),
              STATUS_INVALID_PARAMETER);
}

}  // namespace
