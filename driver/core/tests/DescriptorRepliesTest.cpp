// Descriptor reply checks and the interface search over catalogue and broken configurations.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/DescriptorReplies.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

// Checks the validation of descriptor replies and the collection of interface descriptors, first
// on small configurations built here and then on each catalogue headset. The builder writes a
// 9-byte configuration header and one 9-byte interface descriptor for each number, in the order
// given. The declared interface count is a separate argument, so a test can make it disagree with
// the content. The total length is filled in last, low byte first: two interfaces give 9 + 18 =
// 27.
std::vector<UCHAR> Configuration(UCHAR numInterfaces, std::initializer_list<UCHAR> numbers) {
    // Sized once and filled (g++ 12 at -O3 misreads inserts after a list initialiser).
    const UCHAR head[9] = {9, 2, 0, 0, numInterfaces, 1, 0, 0x80, 50};
    std::vector<UCHAR> c(9 + 9 * numbers.size());
    std::copy(head, head + 9, c.begin());
    size_t at = 9;
    for (UCHAR n : numbers) {
        const UCHAR itf[9] = {9, 4, n, 0, 0, 1, 1, 0, 0};
        std::copy(itf, itf + 9, c.begin() + at);
        at += 9;
    }
    c[2] = UCHAR(c.size());
    c[3] = UCHAR(c.size() >> 8);
    return c;
}

TEST(DescriptorReplies, ShortRepliesAreDataErrors) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    ASSERT_TRUE(model);
    std::vector<UCHAR> dd(model->DeviceDescriptor().begin(), model->DeviceDescriptor().end());
    EXPECT_EQ(CheckDeviceDescriptorReply(dd.data(), 18), STATUS_SUCCESS);
    EXPECT_EQ(CheckDeviceDescriptorReply(dd.data(), 17), STATUS_DEVICE_DATA_ERROR);
    // All 18 bytes arrive, but the descriptor's own length byte says 17, so the received size
    // alone is not enough to pass.
    dd[0] = 17;
    EXPECT_EQ(CheckDeviceDescriptorReply(dd.data(), 18), STATUS_DEVICE_DATA_ERROR);

    std::vector<UCHAR> config = Configuration(2, {0, 1});
    const USHORT total = USHORT(config.size());
    USHORT got = 0;
    EXPECT_EQ(CheckConfigurationHeaderReply(config.data(), 9, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, total);
    EXPECT_EQ(CheckConfigurationHeaderReply(config.data(), 8, &got), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(CheckConfigurationReply(config.data(), total, total), STATUS_SUCCESS);
    EXPECT_EQ(CheckConfigurationReply(config.data(), total - 1, total), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(CheckConfigurationReply(config.data(), total, total - 1), STATUS_DEVICE_DATA_ERROR)
        << "the header changed between the two reads";
    // A total length of 8 is less than the 9-byte header itself. The output held the earlier total
    // and has to be reset to 0.
    config[2] = 8;
    config[3] = 0;
    EXPECT_EQ(CheckConfigurationHeaderReply(config.data(), 9, &got), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(got, 0);
}

TEST(DescriptorReplies, InterfaceSearchEndsAfterNumber255) {
    PUSB_INTERFACE_DESCRIPTOR found[4] = {};
    ULONG count = 0;
    // Interface 3 is stored before interface 0, yet the results come out as 0 and 3: the order
    // follows the interface number, not the position in the configuration.
    std::vector<UCHAR> config = Configuration(2, {3, 0});
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    ASSERT_EQ(CollectConfigurationInterfaces(cd, found, 4, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(found[0]->bInterfaceNumber, 0);
    EXPECT_EQ(found[1]->bInterfaceNumber, 3);

    // 255 is the highest number a byte can hold, so a byte-sized counter would wrap to 0 and
    // search for the missing third interface forever.
    config = Configuration(3, {0, 255});  // declares one more than it holds
    cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    EXPECT_EQ(CollectConfigurationInterfaces(cd, found, 4, &count), STATUS_INVALID_PARAMETER);
    // Room for two is less than the three declared, and that is reported in place of the missing
    // interface.
    EXPECT_EQ(CollectConfigurationInterfaces(cd, found, 2, &count), STATUS_BUFFER_TOO_SMALL);
}

TEST(DescriptorReplies, CatalogueConfigurationsPass) {
    for (const HxUsb::SCatalogueEntry& entry : HxUsb::HeadsetCatalogue()) {
        SCOPED_TRACE(entry.name);
        auto model = entry.make();
        std::vector<UCHAR> dd(model->DeviceDescriptor().begin(), model->DeviceDescriptor().end());
        EXPECT_EQ(CheckDeviceDescriptorReply(dd.data(), ULONG(dd.size())), STATUS_SUCCESS);
        std::vector<UCHAR> config(model->Configuration().begin(), model->Configuration().end());
        USHORT total = 0;
        ASSERT_EQ(CheckConfigurationHeaderReply(config.data(), ULONG(config.size()), &total),
                  STATUS_SUCCESS);
        EXPECT_EQ(CheckConfigurationReply(config.data(), ULONG(config.size()), total),
                  STATUS_SUCCESS);
        PUSB_INTERFACE_DESCRIPTOR found[32] = {};
        ULONG count = 0;
        EXPECT_EQ(
            CollectConfigurationInterfaces(
                reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data()), found, 32, &count),
            STATUS_SUCCESS);
        // Byte 4 of the configuration descriptor is bNumInterfaces, so every declared interface
        // has to be found.
        EXPECT_EQ(count, config[4]);
    }
}

}  // namespace
