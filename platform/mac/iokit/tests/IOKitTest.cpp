/*
 * Runs the IOKit calls as a client program would: plug devices into the registry, build a matching
 * dictionary, walk the iterator and read the names. MatchNames does that whole walk and releases
 * everything it was given, so most tests only plug devices and compare name lists. The fixture
 * clears the registry around each test and fails one that leaves a handle open.
 */
#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitRegistry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct IOKitFixture : ::testing::Test {
    void SetUp() override { MacIOKit::RegistryClear(); }
    void TearDown() override {
        MacIOKit::RegistryClear();
        // Clearing the registry does not close handles, so a release forgotten in the test body
        // shows up here.
        EXPECT_EQ(MacIOKit::RegistryOpenHandles(), 0u);
    }
};

// The dictionary keeps its own references to key and value, so both local ones are released.
void SetNumber(CFMutableDictionaryRef matching, const char* key, int64_t value) {
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    CFDictionarySetValue(matching, name, number);
    CFRelease(number);
    CFRelease(name);
}

// A negative vendor or product leaves that key out, so -1 means no filter.
std::vector<std::string> MatchNames(int64_t vendor, int64_t product) {
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    if (vendor >= 0)
        SetNumber(matching, kUSBVendorID, vendor);
    if (product >= 0)
        SetNumber(matching, kUSBProductID, product);
    io_iterator_t iterator = IO_OBJECT_NULL;
    // The call consumes the dictionary, which is why it is not released here.
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator),
              kIOReturnSuccess);
    std::vector<std::string> names;
    // The null handle is 0 and ends the loop.
    while (io_object_t entry = IOIteratorNext(iterator)) {
        io_name_t name;
        EXPECT_EQ(IORegistryEntryGetName(entry, name), kIOReturnSuccess);
        names.push_back(name);
        EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
    }
    EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);
    return names;
}

}  // namespace

TEST_F(IOKitFixture, HeadsetsMatchInPlugOrderWithTheirProductNames) {
    MacIOKit::RegistryPlug(0x0d8c, 0x0102, "HX-70 Headset B");
    MacIOKit::RegistryPlug(0x046d, 0x0a44, "Other Headset");
    MacIOKit::RegistryPlug(0x0d8c, 0x0102, "HX-70 Headset A");
    // Headset B comes first because it was plugged first; the names are not sorted.
    EXPECT_EQ(MatchNames(0x0d8c, 0x0102),
              (std::vector<std::string>{"HX-70 Headset B", "HX-70 Headset A"}));
    EXPECT_EQ(MatchNames(-1, -1).size(), 3u);
    // The vendor matches but the product does not, and both are required.
    EXPECT_EQ(MatchNames(0x0d8c, 0x9999).size(), 0u);
}

TEST_F(IOKitFixture, NamesAreCutAt127Characters) {
    MacIOKit::RegistryPlug(1, 2, std::string(300, 'x'));
    const std::vector<std::string> names = MatchNames(1, 2);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 127u);
}

TEST_F(IOKitFixture, BadArgumentsAndStaleHandlesAreRefused) {
    // A nonzero start value, so that the reset to null can be seen.
    io_iterator_t iterator = 77;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &iterator),
              kIOReturnBadArgument);
    EXPECT_EQ(iterator, IO_OBJECT_NULL);
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    CFDictionarySetValue(matching, CFSTR("idVendor"), CFSTR("not a number"));
    // The dictionary is consumed even though the call fails, so the variable is simply reused
    // below.
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator),
              kIOReturnBadArgument);
    // Another class matches no USB device.
    MacIOKit::RegistryPlug(1, 2, "Headset");
    matching = IOServiceMatching("IOAudioDevice");
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator),
              kIOReturnSuccess);
    EXPECT_EQ(IOIteratorNext(iterator), IO_OBJECT_NULL);
    io_name_t name;
    // The handle is valid, but it is an iterator and has no name to give.
    EXPECT_EQ(IORegistryEntryGetName(iterator, name), kIOReturnBadArgument);
    EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);
    // The first release dropped the only reference, so the number is no longer known.
    EXPECT_EQ(IOObjectRelease(iterator), kIOReturnBadArgument);
    EXPECT_EQ(IOIteratorNext(iterator), IO_OBJECT_NULL);
}
