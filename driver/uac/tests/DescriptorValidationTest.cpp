// The descriptor validation table: every catalogue headset passes unchanged, malformed
// descriptors are refused with their reason.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uac/DescriptorValidation.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

using Uac::EDescriptorFault;

// The counter travels through the callback's void* argument, because the lambda captures nothing.
// The verdict and the count are checked together: one says that nothing was refused, the other
// that the walk really went over the descriptors.
TEST(DescriptorValidation, EveryCatalogueDescriptorPasses) {
    for (const HxUsb::SCatalogueEntry& entry : HxUsb::HeadsetCatalogue()) {
        SCOPED_TRACE(entry.name);
        auto model = entry.make();
        size_t seen = 0;
        const Uac::SConfigurationVerdict v = Uac::ValidateConfiguration(
            model->Configuration(),
            [](void* count, size_t, Uac::EDescriptorContext, bool, Uac::SDescriptorVerdict) {
                // The cast must name the exact type of `seen`, whose address is handed over as the
                // last argument below.
                ++*static_cast<size_t*>(count);
            },
            &seen);
        EXPECT_TRUE(v.verdict.IsValid()) << v.verdict.Reason() << " at " << v.cbOffset;
        // A walk that stopped after the header could still report a valid verdict; more than ten
        // visits rule that out.
        EXPECT_GT(seen, 10u);
    }
}

// A configuration header, an audio control interface of the given protocol, then `bad`.
std::vector<uint8_t> WithAudioControl(uint8_t protocol, std::vector<uint8_t> bad,
                                      uint8_t subclass = 1) {
    // Nine bytes of configuration header and nine of interface descriptor, so `bad` starts at
    // offset 18. The two zeros after the type byte 2 are wTotalLength, filled in below.
    const uint8_t head[] = {9, 2, 0, 0, 1, 1, 0,        0x80,     50,
                            9, 4, 0, 0, 0, 1, subclass, protocol, 0};
    // Sized once and filled (g++ 12 at -O2 misreads an insert after a list initialiser).
    std::vector<uint8_t> c(sizeof head + bad.size());
    std::copy(std::begin(head), std::end(head), c.begin());
    std::copy(bad.begin(), bad.end(), c.begin() + sizeof head);
    // Only the low byte of wTotalLength is written and the high byte stays 0, so the whole must
    // stay below 256 bytes. The longest row here gives 18 + 16 = 34.
    c[2] = static_cast<uint8_t>(c.size());
    return c;
}

TEST(DescriptorValidation, MalformedDescriptorsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        // Protocol and subclass go into the interface descriptor and decide how the row's bytes
        // are read: 0x24, 0x02 is an input terminal under subclass 1 but a format type under
        // subclass 2, and protocol 0x20 selects the 2.0 layouts.
        uint8_t protocol;
        uint8_t subclass;
        std::vector<uint8_t> descriptor;
        EDescriptorFault fault;
    };
    // Each row breaks one length rule. With bControlSize 2 a 1.0 feature unit needs 7 + 2 = 9
    // bytes but declares 8; three sample rates need 8 + 3 x 3 = 17 but the row has 14; a 12-byte
    // 2.0 feature unit leaves 12 - 6 = 6 control bytes, not a multiple of 4. The 9-byte one leaves
    // 3, also not whole, yet TooShort is expected, so the minimum length is checked before the
    // word size.
    const Case cases[] = {
        {"bLength 0", 0, 1, {0, 0x24, 0x02}, EDescriptorFault::ZeroLength},
        {"bLength 1", 0, 1, {1, 0x24}, EDescriptorFault::BelowHeader},
        {"runs past the end", 0, 1, {40, 0x24, 0x02, 1}, EDescriptorFault::RunsPastEnd},
        {"1.0 input terminal one byte short",
         0,
         1,
         {11, 0x24, 0x02, 1, 1, 1, 0, 2, 3, 0, 0},
         EDescriptorFault::TooShort},
        {"1.0 output terminal one byte short",
         0,
         1,
         {8, 0x24, 0x03, 3, 2, 3, 0, 2},
         EDescriptorFault::TooShort},
        {"1.0 feature unit bControlSize 0",
         0,
         1,
         {8, 0x24, 0x06, 2, 1, 0, 0, 0},
         EDescriptorFault::BadControlSize},
        {"1.0 feature unit shorter than 7 + bControlSize",
         0,
         1,
         {8, 0x24, 0x06, 2, 1, 2, 0, 0},
         EDescriptorFault::TooShort},
        {"1.0 selector bNrInPins past bLength",
         0,
         1,
         {7, 0x24, 0x05, 6, 3, 1, 2},
         EDescriptorFault::PinsPastLength},
        {"1.0 mixer bNrInPins past bLength",
         0,
         1,
         {11, 0x24, 0x04, 7, 2, 1, 2, 1, 0, 0, 0},
         EDescriptorFault::PinsPastLength},
        {"1.0 header bInCollection past bLength",
         0,
         1,
         {9, 0x24, 0x01, 0, 1, 9, 0, 2, 1},
         EDescriptorFault::InterfaceCountPastLength},
        {"1.0 type I format: 3 x bSamFreqType past bLength",
         0,
         2,
         {14, 0x24, 0x02, 1, 2, 2, 16, 3, 0x44, 0xAC, 0, 0x80, 0xBB, 0},
         EDescriptorFault::RatesPastLength},
        {"1.0 type I format: continuous range short",
         0,
         2,
         {11, 0x24, 0x02, 1, 2, 2, 16, 0, 0x40, 0x1F, 0},
         EDescriptorFault::RatesPastLength},
        {"1.0 AS general one byte short",
         0,
         2,
         {6, 0x24, 0x01, 1, 1, 1},
         EDescriptorFault::TooShort},
        {"2.0 input terminal one byte short", 0x20, 1,
         std::vector<uint8_t>{16, 0x24, 0x02, 1, 1, 1, 0, 10, 2, 3, 0, 0, 0, 0, 0, 0},
         EDescriptorFault::TooShort},
        {"2.0 output terminal one byte short",
         0x20,
         1,
         {11, 0x24, 0x03, 3, 2, 3, 0, 2, 10, 0, 0},
         EDescriptorFault::TooShort},
        {"2.0 clock source one byte short",
         0x20,
         1,
         {7, 0x24, 0x0A, 10, 3, 7, 0},
         EDescriptorFault::TooShort},
        {"2.0 feature unit controls not whole words",
         0x20,
         1,
         {12, 0x24, 0x06, 2, 1, 0, 0, 0, 0, 0, 0, 0},
         EDescriptorFault::ControlsNotWhole},
        {"2.0 feature unit below one channel",
         0x20,
         1,
         {9, 0x24, 0x06, 2, 1, 0, 0, 0, 0},
         EDescriptorFault::TooShort},
        {"2.0 extension unit bNrInPins past bLength",
         0x20,
         1,
         {16, 0x24, 0x09, 9, 0x58, 0x48, 2, 8, 1, 0, 0, 0, 0, 0, 3, 0},
         EDescriptorFault::PinsPastLength},
        {"2.0 clock selector bNrInPins past bLength",
         0x20,
         1,
         {8, 0x24, 0x0B, 11, 2, 10, 0, 0},
         EDescriptorFault::PinsPastLength},
        {"2.0 AS general one byte short", 0x20, 2, std::vector<uint8_t>(15, 0),
         EDescriptorFault::TooShort},
        {"interface one byte short", 0, 1, {8, 0x04, 1, 0, 0, 1, 2, 0}, EDescriptorFault::TooShort},
        {"endpoint one byte short", 0, 1, {6, 0x05, 0x81, 1, 0, 1}, EDescriptorFault::TooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> d = c.descriptor;
        // The size test is needed as well as the zero, because the "bLength 0" row starts with a
        // zero too and must stay as it is.
        if (d.size() == 15 && d[0] == 0) {  // the 2.0 AS general case: filled here
            d[0] = 15;
            d[1] = 0x24;
            d[2] = 0x01;
        }
        const std::vector<uint8_t> config = WithAudioControl(c.protocol, d, c.subclass);
        const Uac::SConfigurationVerdict v = Uac::ValidateConfiguration(config);
        EXPECT_EQ(v.verdict.eFault, c.fault) << v.verdict.Reason();
        // 9 + 9: the fault has to be placed at the bad descriptor itself, not at one of the two
        // good ones before it.
        EXPECT_EQ(v.cbOffset, 18u);
        EXPECT_STRNE(v.verdict.Reason(), "valid");
    }
    // One call for one descriptor: offsets outside the configuration are invalid too.
    const std::vector<uint8_t> config = WithAudioControl(0, {});
    // With nothing appended the configuration is 18 bytes, so offset 18 is the first byte behind
    // it.
    EXPECT_EQ(
        Uac::ValidateDescriptor(config, config.size(), Uac::EDescriptorContext::AudioControl, false)
            .eFault,
        EDescriptorFault::PastEnd);
    // Offset 17 is still inside, but one byte cannot hold both length and type. That byte is 0,
    // yet the answer must be PastEnd and not ZeroLength, so the room is checked before the length
    // is read.
    EXPECT_EQ(Uac::ValidateDescriptor(config, config.size() - 1,
                                      Uac::EDescriptorContext::AudioControl, false)
                  .eFault,
              EDescriptorFault::PastEnd);
    // Offset 9 is where the interface descriptor begins, a whole descriptor that passes by itself.
    EXPECT_TRUE(
        Uac::ValidateDescriptor(config, 9, Uac::EDescriptorContext::Standard, false).IsValid());
}

}  // namespace
