// USBD's descriptor searches and the select-configuration request on hand-made configurations.
#include <algorithm>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include <usbdlib.h>
#include <wdk/hxkernel.h>

namespace {

// A configuration: header, interface 0 (one endpoint), then `tail`.
std::vector<uint8_t> Config(const std::vector<uint8_t>& tail) {
    // Nine bytes of configuration, nine of interface 0 and seven of its endpoint make 25, so the
    // tail starts at offset 25. The header announces two interfaces whatever the tail holds.
    static const uint8_t kHead[] = {9, 2, 0, 0, 2, 1, 0, 0x80, 50, 9, 4, 0, 0,
                                    1, 1, 1, 0, 0, 7, 5, 0x81, 3,  8, 0, 4};
    // Sized once and filled (g++ 12 at -O2 misreads an insert after a list initialiser).
    std::vector<uint8_t> c(sizeof kHead + tail.size());
    std::copy(std::begin(kHead), std::end(kHead), c.begin());
    std::copy(tail.begin(), tail.end(), c.begin() + sizeof kHead);
    // Sets just the low byte of the total length; the high byte stays 0, so the whole must remain
    // below 256 bytes. With kInterface1 it is 25 + 9 = 34.
    c[2] = static_cast<uint8_t>(c.size());
    return c;
}

// Claims two endpoints although no endpoint descriptor follows it; the request test expects its
// two pipes from this field alone.
const std::vector<uint8_t> kInterface1 = {9, 4, 1, 0, 2, 1, 2, 0, 0};

TEST(Usbd, SearchesStopAtBrokenDescriptors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;
        bool found;
    };
    // Lengths 0 and 1 cannot cover even a length and a type byte, 12 would end at 37 in a
    // configuration of 34 bytes, and 8 fits its bytes exactly but is less than the nine of an
    // interface descriptor.
    const Case cases[] = {
        {"whole", kInterface1, true},
        {"after a zero length",
         [] {
             std::vector<uint8_t> t = {0, 0x24};
             t.insert(t.end(), kInterface1.begin(), kInterface1.end());
             return t;
         }(),
         false},
        {"after a length of 1",
         [] {
             std::vector<uint8_t> t = {1, 0x24};
             t.insert(t.end(), kInterface1.begin(), kInterface1.end());
             return t;
         }(),
         false},
        {"running past the end", {12, 4, 1, 0, 2, 1, 2, 0, 0}, false},
        {"shorter than an interface", {8, 4, 1, 0, 2, 1, 2, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> config = Config(c.tail);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, cd, 1, -1, -1, -1, -1) != nullptr,
                  c.found);
        // Interface 0 lies ahead of the tail, so a broken tail must not hide it. Here every
        // criterion is given, where -1 in the search above leaves a field open.
        EXPECT_NE(USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, 1, 1, 0), nullptr);
    }
    std::vector<uint8_t> config = Config(kInterface1);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    PUSB_COMMON_DESCRIPTOR e =
        USBD_ParseDescriptors(cd, cd->wTotalLength, cd, USB_ENDPOINT_DESCRIPTOR_TYPE);
    ASSERT_NE(e, nullptr);
    // The endpoint follows the configuration and interface headers, 9 + 9 = 18.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(e) - config.data(), 18);
    EXPECT_EQ(USBD_ParseDescriptors(cd, cd->wTotalLength, config.data() + config.size(), -1),
              nullptr);
}

TEST(Usbd, ConfigurationRequestHoldsEveryInterface) {
    std::vector<uint8_t> config = Config(kInterface1);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(cd, cd, 1, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbHeader.Length, 40 + (24 + 24) + (24 + 2 * 24));
    ASSERT_NE(list[1].Interface, nullptr);
    EXPECT_EQ(list[0].Interface->Length, 48);
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 2u);
    EXPECT_EQ(list[1].Interface->Pipes[1].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    // 40 bytes of header and 48 of the first interface block. The blocks lie inside the request,
    // so freeing it leaves the Interface pointers of the list dangling.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[1].Interface) - reinterpret_cast<uint8_t*>(urb), 88);
    ExFreePool(urb);
    // Pool exhaustion, and an interface descriptor outside the configuration.
    HxPoolFailTag(HX_TAG("USBD"));
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cd, list), nullptr);
    // Allocation has to work again before the stray case, or its null result would prove nothing
    // about the descriptor check.
    HxPoolFailNone();
    USB_INTERFACE_DESCRIPTOR outside{9, 4, 0, 0, 0, 1, 1, 0, 0};
    USBD_INTERFACE_LIST_ENTRY stray[] = {{&outside, nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cd, stray), nullptr);
}

}  // namespace
