// Devices from descriptor files: the lsusb -v text and the raw form read to the same bytes,
// every length and count in them checked, and the generic model answering what the
// descriptors declare and stalling the rest, each endpoint on the clock its terminal names.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/usb/devices/UsbDescriptorFile.h"

namespace {

// A small Audio Class 1.0 render device as lsusb -v lists it.
const char kListing[] = R"(
Bus 001 Device 004: ID 2f71:0f99 Maker Test Set
Device Descriptor:
  bLength                18
  bDescriptorType         1
  bcdUSB               1.10
  bDeviceClass            0
  bDeviceSubClass         0
  bDeviceProtocol         0
  bMaxPacketSize0        64
  idVendor           0x2f71
  idProduct          0x0f99
  bcdDevice            1.00
  iManufacturer           1 Maker
  iProduct                2 Test Set
  iSerial                 0
  bNumConfigurations      1
  Configuration Descriptor:
    bLength                 9
    bDescriptorType         2
    wTotalLength       0x0064
    bNumInterfaces          2
    bConfigurationValue     1
    iConfiguration          0
    bmAttributes         0x80
      (Bus Powered)
    MaxPower              100mA
    Interface Descriptor:
      bLength                 9
      bDescriptorType         4
      bInterfaceNumber        0
      bAlternateSetting       0
      bNumEndpoints           0
      bInterfaceClass         1 Audio
      bInterfaceSubClass      1 Control Device
      bInterfaceProtocol      0
      iInterface              0
      AudioControl Interface Descriptor:
        bLength                 9
        bDescriptorType        36
        bDescriptorSubtype      1 (HEADER)
        bcdADC               1.00
        wTotalLength       0x001e
        bInCollection           1
        baInterfaceNr(0)        1
      AudioControl Interface Descriptor:
        bLength                12
        bDescriptorType        36
        bDescriptorSubtype      2 (INPUT_TERMINAL)
        bTerminalID             1
        wTerminalType      0x0101 USB Streaming
        bAssocTerminal          0
        bNrChannels             2
        wChannelConfig     0x0003
          Left Front (L)
          Right Front (R)
        iChannelNames           0
        iTerminal               0
      AudioControl Interface Descriptor:
        bLength                 9
        bDescriptorType        36
        bDescriptorSubtype      3 (OUTPUT_TERMINAL)
        bTerminalID             3
        wTerminalType      0x0302 Headphones
        bAssocTerminal          0
        bSourceID               1
        iTerminal               0
    Interface Descriptor:
      bLength                 9
      bDescriptorType         4
      bInterfaceNumber        1
      bAlternateSetting       0
      bNumEndpoints           0
      bInterfaceClass         1 Audio
      bInterfaceSubClass      2 Streaming
      bInterfaceProtocol      0
      iInterface              0
    Interface Descriptor:
      bLength                 9
      bDescriptorType         4
      bInterfaceNumber        1
      bAlternateSetting       1
      bNumEndpoints           1
      bInterfaceClass         1 Audio
      bInterfaceSubClass      2 Streaming
      bInterfaceProtocol      0
      iInterface              0
      AudioStreaming Interface Descriptor:
        bLength                 7
        bDescriptorType        36
        bDescriptorSubtype      1 (AS_GENERAL)
        bTerminalLink           1
        bDelay                  1 frames
        wFormatTag         0x0001 PCM
      AudioStreaming Interface Descriptor:
        bLength                11
        bDescriptorType        36
        bDescriptorSubtype      2 (FORMAT_TYPE)
        bFormatType             1 (FORMAT_TYPE_I)
        bNrChannels             2
        bSubframeSize           2
        bBitResolution         16
        bSamFreqType            1 Discrete
        tSamFreq[ 0]        48000
      Endpoint Descriptor:
        bLength                 9
        bDescriptorType         5
        bEndpointAddress     0x01  EP 1 OUT
        bmAttributes            9
          Transfer Type            Isochronous
          Synch Type               Adaptive
          Usage Type               Data
        wMaxPacketSize     0x00c4  1x 196 bytes
        bInterval               1
        bRefresh                0
        bSynchAddress           0
        AudioStreaming Endpoint Descriptor:
          bLength                 7
          bDescriptorType        37
          bDescriptorSubtype      1 (EP_GENERAL)
          bmAttributes         0x01
            Sampling Frequency
          bLockDelayUnits         0 Undefined
          wLockDelay         0x0000
Device Status:     0x0000
  (Bus Powered)
)";

// The same device as it returns its descriptors.
const std::vector<uint8_t> kRaw = {
    18,   1,    0x10, 0x01, 0,    0,    0,    64,   0x71, 0x2F, 0x99, 0x0F,
    0x00, 0x01, 1,    2,    0,    1,                                      // device
    9,    2,    100,  0,    2,    1,    0,    0x80, 50,                   // config
    9,    4,    0,    0,    0,    1,    1,    0,    0,                    // control
    9,    0x24, 1,    0x00, 0x01, 30,   0,    1,    1,                    // header
    12,   0x24, 2,    1,    0x01, 0x01, 0,    2,    0x03, 0x00, 0,    0,  // input
    9,    0x24, 3,    3,    0x02, 0x03, 0,    1,    0,                    // output
    9,    4,    1,    0,    0,    1,    2,    0,    0,                    // alt 0
    9,    4,    1,    1,    1,    1,    2,    0,    0,                    // alt 1
    7,    0x24, 1,    1,    1,    0x01, 0x00,                             // general
    11,   0x24, 2,    1,    2,    2,    16,   1,    0x80, 0xBB, 0x00,     // format
    9,    5,    0x01, 9,    0xC4, 0x00, 1,    0,    0,                    // endpoint
    7,    0x25, 1,    0x01, 0,    0,    0,                                // cs endpoint
};

// Only the first match is changed, so the search text has to be long enough to reach the intended
// field. Text that is absent records a failure and comes back unchanged, and the test then carries
// on with the unedited listing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The check is repeated because EXPECT_NE does not stop the function, and replacing at npos
    // would throw std::out_of_range.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The listing goes through the text reader and kRaw through the binary one. Joining the text
// result's two parts gives a single comparison with kRaw: 18 device bytes followed by 100
// configuration bytes, the total that wTotalLength declares.
TEST(UsbDescriptorFile, TheListingAndTheRawFormReadToTheSameBytes) {
    HxUsb::SDescriptorSet fromText, fromRaw;
    std::string error;
    // These are assertions that end the test, since the comparisons below mean nothing if one of
    // the sets was not filled.
    ASSERT_TRUE(HxUsb::ReadLsusbText(kListing, &fromText, &error)) << error;
    ASSERT_TRUE(HxUsb::ReadRawDescriptors(kRaw, &fromRaw, &error)) << error;
    std::vector<uint8_t> joined = fromText.device;
    joined.insert(joined.end(), fromText.configuration.begin(), fromText.configuration.end());
    EXPECT_EQ(joined, kRaw);
    EXPECT_EQ(fromText.device, fromRaw.device);
    // String text is checked on the listing's set alone, because the raw bytes hold just the
    // indexes 1 and 2. The listing prints the words after those indexes, as in "iProduct 2 Test
    // Set".
    EXPECT_EQ(fromText.strings.at(1), u"Maker");
    EXPECT_EQ(fromText.strings.at(2), u"Test Set");
    // Either form through the one entry point.
    HxUsb::SDescriptorSet viaFile;
    // The size is reduced by one to leave out the array's terminating NUL, which is not part of
    // the listing.
    ASSERT_TRUE(HxUsb::ReadDescriptorFile(
        std::span(reinterpret_cast<const uint8_t*>(kListing), sizeof kListing - 1), &viaFile,
        &error))
        << error;
    // Comparing with the set read from raw bytes shows that the listing was taken as text here,
    // without the caller saying which form it passed.
    EXPECT_EQ(viaFile.configuration, fromRaw.configuration);
}

// Both readers are given input with a deliberate defect, made from the good listing or from kRaw.
// A refusal must return false, give a message and leave the caller's set as it was.
TEST(UsbDescriptorFile, EveryLengthAndCountIsChecked) {
    const std::string listing = kListing;
    // The edits are small. The input terminal's printed fields add up to 12 bytes, so a bLength of
    // 13 is one too many. A wTotalLength of 0x0065 claims 101 bytes where the descriptors make
    // 100. A channel count of 300 does not fit a one-byte field. The dump 05 24 01 announces five
    // bytes and holds three.
    const struct {
        const char* what;
        std::string text;
    } kTexts[] = {
        {"a descriptor whose fields fall short of bLength",
         Replace(listing, "bLength                12", "bLength                13")},
        {"wTotalLength that is not the configuration's length",
         Replace(listing, "wTotalLength       0x0064", "wTotalLength       0x0065")},
        {"a value wider than its field",
         Replace(listing, "bNrChannels             2\n        wChannelConfig",
                 "bNrChannels           300\n        wChannelConfig")},
        {"no device descriptor", listing.substr(listing.find("  Configuration Descriptor:"))},
        {"a byte dump whose bLength is not its length",
         Replace(listing, "Device Status:", "** UNRECOGNIZED:  05 24 01\nDevice Status:")},
        {"nothing", ""},
    };
    for (const auto& c : kTexts) {
        // The trace adds the case's description to a failure message, as the assertions in the
        // loop are the same for the whole table.
        SCOPED_TRACE(c.what);
        HxUsb::SDescriptorSet set;
        // Three marker bytes go in first, so that a reader which clears or partly fills the set
        // before it finds the error is caught by the last check in the loop.
        set.device = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(HxUsb::ReadLsusbText(c.text, &set, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(set.device, (std::vector<uint8_t>{1, 2, 3}));  // kept as it was
    }
    // Builds a damaged copy of kRaw: one byte replaced, then some bytes dropped from the tail. An
    // index past the end changes nothing, so raw(99999, 0, 1) is the 118 good bytes less the last
    // one.
    auto raw = [](size_t at, uint8_t value, size_t cut = 0) {
        std::vector<uint8_t> r = kRaw;
        if (at < r.size())
            r[at] = value;
        r.resize(r.size() - cut);
        return r;
    };
    // Offsets count from the start of the device descriptor. The configuration descriptor begins
    // at 18, so 19 is its type and 20 the low byte of wTotalLength, while 27 is the bLength of the
    // first interface. The long sum comes to 111, where the last descriptor starts. Its length of
    // 8 instead of 7 would end at 119, one past the 118 bytes. A bLength of 0 matters because a
    // walk that steps by bLength would stay on the same descriptor.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } kRaws[] = {
        {"a device descriptor of 17 bytes", raw(0, 17)},
        {"no configuration after the device", raw(19, 4)},
        {"wTotalLength past the end", raw(20, 101)},
        {"wTotalLength short of the end", raw(20, 99)},
        {"a descriptor of bLength 0", raw(27, 0)},
        {"a descriptor running past the end", raw(27 + 9 + 9 + 12 + 9 + 9 + 9 + 7 + 11 + 9, 8)},
        {"cut short", raw(99999, 0, 1)},
    };
    for (const auto& c : kRaws) {
        SCOPED_TRACE(c.what);
        HxUsb::SDescriptorSet set;
        std::string error;
        EXPECT_FALSE(HxUsb::ReadRawDescriptors(c.bytes, &set, &error));
        EXPECT_FALSE(error.empty());
        // The set started empty, so bytes in it here would mean that a refused file had been
        // partly stored.
        EXPECT_TRUE(set.device.empty());
    }
}

// The model is built from the descriptors alone and driven through Control, whose first argument
// holds the setup packet's fields in order: request type, request, value, index and length.
TEST(UsbDescriptorFile, TheGenericModelAnswersWhatTheDescriptorsDeclare) {
    HxUsb::SDescriptorSet set;
    std::string error;
    ASSERT_TRUE(HxUsb::ReadRawDescriptors(kRaw, &set, &error)) << error;
    auto m = HxUsb::MakeGenericModel(set, "file:test");
    uint8_t data[64] = {};
    uint32_t moved = 0;
    // The endpoint declares its sampling frequency control: 48 kHz, settable.
    EXPECT_EQ(m->Control({0xA2, 0x81, 0x0100, 0x01, 3}, std::span(data, 3), &moved),
              HxUsb::EReply::Ok);
    // The rate comes back as three bytes, low byte first: 0x80, 0xBB, 0x00 make 0x00BB80, which is
    // 48000, the one frequency the format descriptor lists.
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16, 48000);
    // Nothing declares a feature unit: its requests stall, as do the model-text strings.
    EXPECT_EQ(m->Control({0xA1, 0x81, 0x0200, 0x0200, 2}, std::span(data, 2), &moved),
              HxUsb::EReply::Stall);
    // The value holds the descriptor type in its high byte and the index in its low byte, so
    // 0x0350 asks for string 0x50. The device descriptor names strings 1 and 2 only.
    EXPECT_EQ(m->Control({0x80, 0x06, 0x0350, 0x0409, 64}, std::span(data, 64), &moved),
              HxUsb::EReply::Stall);
    // Strings the descriptors name are generated when the file has none.
    ASSERT_EQ(m->Control({0x80, 0x06, 0x0302, 0x0409, 64}, std::span(data, 64), &moved),
              HxUsb::EReply::Ok);
    // A string descriptor starts with two bytes of length and type, so a count above 2 shows that
    // it carries text as well.
    EXPECT_GT(moved, 2u);
    // No rate has been set in this test, so this is the rate the model starts with, and it agrees
    // with the GET_CUR reply above.
    EXPECT_EQ(m->SampleRate(0x01), 48000u);
    EXPECT_FALSE(m->HighSpeed());
}

// Uses a device with two clocks, because with a single one a rate change that reached the wrong
// endpoints would go unnoticed.
TEST(UsbDescriptorFile, EachEndpointRunsOnTheClockItsTerminalNames) {
    // Render (0x01, its feedback 0x81) behind terminals on clock 10, capture (0x82) on clock 12.
    const char* root = std::getenv("HX_SOURCE_DIR");
    // The fixture is looked up under HX_SOURCE_DIR, or under the working directory when that is
    // not set. Binary mode keeps bytes that look like line endings from being translated.
    std::ifstream in(
        std::string(root ? root : ".") + "/tools/usb-headsets/fixtures/uac2-two-clocks.bin",
        std::ios::binary);
    // A file that could not be opened gives an empty vector here, not an exception.
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    HxUsb::SDescriptorSet set;
    std::string error;
    ASSERT_TRUE(HxUsb::ReadRawDescriptors(bytes, &set, &error)) << error;
    auto m = HxUsb::MakeGenericModel(set, "file:two-clocks");
    // The mapping is checked before the rates, so that a wrong clock can be told apart from a rate
    // that was not stored.
    EXPECT_EQ(m->ClockOf(0x01), 10u);
    EXPECT_EQ(m->ClockOf(0x82), 12u);
    // A SET_CUR of each clock's rate moves only the endpoints on it.
    for (const auto& [clock, rate] : {std::pair{10, 44100}, std::pair{12, 96000}}) {
        // The rate is sent as four bytes, low byte first: 44100 is 0xAC44 and becomes 44 AC 00 00,
        // and 96000 is 0x17700 and becomes 00 77 01 00. Both fit in 24 bits, so the top byte is
        // zero.
        uint8_t data[4] = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), 0};
        uint32_t moved = 0;
        // The request is a class write to an interface. The index has the clock's id in the high
        // byte and interface 0 in the low one, so clock 10 is addressed as 0x0A00.
        EXPECT_EQ(
            m->Control({0x21, 0x01, 0x0100, uint16_t(clock << 8), 4}, std::span(data, 4), &moved),
            HxUsb::EReply::Ok);
    }
    // Both rates are read after both writes. Had the second write reached clock 10 too, this
    // endpoint would report 96000.
    EXPECT_EQ(m->SampleRate(0x01), 44100u);
    EXPECT_EQ(m->SampleRate(0x82), 96000u);
}

}  // namespace
