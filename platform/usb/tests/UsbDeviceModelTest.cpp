// The device models on their own: the GPIO family's fixed layout, Audio Class 2.0 and HID
// requests answered from device state, and the descriptor builder's lengths.
#include <vector>

#include <gtest/gtest.h>

#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

using HxUsb::EReply;

// Performs one device-to-host request and returns the bytes the model supplied. The reply code
// goes out through the optional pointer, so callers that only compare data can leave it off.
std::vector<uint8_t> In(HxUsb::CUsbDeviceModel& m, uint8_t type, uint8_t request, uint16_t value,
                        uint16_t index, uint16_t length, EReply* reply = nullptr) {
    std::vector<uint8_t> data(length);
    uint32_t moved = 0;
    const EReply r = m.Control({type, request, value, index, length}, data, &moved);
    if (reply != nullptr) {
        *reply = r;
    }
    // The buffer starts at the requested length and is cut to the count the model reports. Since
    // moved begins at 0, a stalled request that leaves it alone gives an empty vector.
    data.resize(moved);
    return data;
}

// Both GPIO devices are held to one table of offsets, so a block added, removed or resized in
// either of them shows up here.
TEST(UsbDeviceModel, GpioConfigurationIsTheFixedLayout) {
    for (const char* name : {"gpio-headset", "gpio-reduced"}) {
        SCOPED_TRACE(name);
        auto m = HxUsb::MakeHeadset(name);
        const auto c = m->Configuration();
        // This one stops the test, because the code below indexes the configuration at fixed
        // offsets without further bounds checks.
        ASSERT_EQ(c.size(), 509u);
        // The descriptor's own wTotalLength, low byte first at offset 2, has to agree with the
        // number of bytes returned.
        EXPECT_EQ(c[2] | c[3] << 8, 509);
        // offset, size and the first bytes (type, subtype) of each block of the layout.
        struct Block {
            size_t offset;
            size_t size;
            uint8_t type;
            uint8_t subtype;
        };
        // The blocks leave no gaps: each offset plus its size is the next offset, as in 72 + 25 =
        // 97 and 97 + 16 = 113. The last one ends at 227, where the alternate settings begin.
        const Block blocks[] = {{0, 9, 0x02, 0},       {9, 9, 0x04, 0},       {18, 10, 0x24, 0x01},
                                {28, 12, 0x24, 0x02},  {40, 12, 0x24, 0x02},  {52, 10, 0x24, 0x06},
                                {62, 10, 0x24, 0x06},  {72, 25, 0x24, 0x04},  {97, 16, 0x24, 0x06},
                                {113, 9, 0x24, 0x03},  {122, 13, 0x24, 0x04}, {135, 9, 0x24, 0x03},
                                {144, 10, 0x24, 0x05}, {154, 12, 0x24, 0x02}, {166, 10, 0x24, 0x06},
                                {176, 10, 0x24, 0x06}, {186, 12, 0x24, 0x02}, {198, 10, 0x24, 0x06},
                                {208, 10, 0x24, 0x06}, {218, 9, 0x04, 0}};
        for (const Block& b : blocks) {
            EXPECT_EQ(c[b.offset], b.size) << b.offset;
            EXPECT_EQ(c[b.offset + 1], b.type) << b.offset;
            // Zero marks the standard descriptors, which have no subtype. Their third byte holds
            // something else, such as the low byte of the total length in the configuration
            // descriptor.
            if (b.subtype != 0) {
                EXPECT_EQ(c[b.offset + 2], b.subtype) << b.offset;
            }
        }
        // Alternate settings of 46 bytes at 227, 273, 319, 365; 43 at 411; record at 454.
        for (size_t at : {227u, 273u, 319u, 365u, 411u, 454u}) {
            // Only the type byte is checked, which shows that an interface descriptor starts here.
            // The offsets follow from the sizes: 227 + 4 * 46 = 411, and 411 + 43 = 454. The
            // record setting takes the remaining 55 bytes up to 509.
            EXPECT_EQ(c[at + 1], 0x04) << at;
        }
        // The class-specific header sits at 18 and counts itself along with the units after it. It
        // stops before the next interface descriptor at 218, which gives 200.
        EXPECT_EQ(c[18 + 5] | c[18 + 6] << 8, 218 - 18);  // the class-specific total
        EXPECT_EQ(c[144 + 2], 0x05);
        // The pin count agrees with the block's size in the table: a selector unit has six fixed
        // bytes and one source id for each pin, so four pins make 10.
        EXPECT_EQ(c[144 + 4], 4);  // four record sources
    }
}

// The table runs first and contains reads only, so its replies show the state the models start in.
// The steps after it change that state and read it back, and their order matters because they
// share the same models.
TEST(UsbDeviceModel, RequestsAreAnsweredFromState) {
    auto uac2 = HxUsb::MakeHeadset("uac2-headset");
    auto gpio = HxUsb::MakeHeadset("gpio-headset");
    auto gpioReduced = HxUsb::MakeHeadset("gpio-reduced");
    auto model0b = HxUsb::MakeHeadset("uac1-model-0b");
    auto headphone = HxUsb::MakeHeadset("headphone-v1");
    auto model0c = HxUsb::MakeHeadset("uac1-model-0c");
    struct Case {
        const char* what;
        // Borrowed from the owners declared above, so that several cases can ask the same device.
        HxUsb::CUsbDeviceModel* m;
        uint8_t type, request;
        uint16_t value, index, length;
        std::vector<uint8_t> reply;  // empty: stalls
    };
    // In the class requests to a unit, the index holds the unit's id in its high byte and the
    // interface in its low byte. A 2.0 RANGE reply is a two-byte count followed by minimum,
    // maximum and step. Three rates of four-byte values take 2 + 3 * 12 = 38 bytes, and a discrete
    // rate has equal ends and a step of 0. Volume uses two-byte values in 1/256 dB, so 0x8100, 0
    // and 0x0100 mean -127 dB to 0 dB in steps of 1 dB. The model string's 26 is two header bytes
    // and twelve UTF-16 characters.
    const Case cases[] = {
        {"2.0 clock rate CUR", uac2.get(), 0xA1, 0x01, 0x0100, 0x0A00, 4, {0x80, 0xBB, 0, 0}},
        {"2.0 clock RANGE of discrete rates",
         uac2.get(),
         0xA1,
         0x02,
         0x0100,
         0x0A00,
         38,
         {3,    0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0,    0, 0, 0,    0,    0, 0x80, 0xBB, 0, 0, 0x80,
          0xBB, 0, 0,    0,    0, 0, 0,    0x00, 0x77, 1, 0, 0x00, 0x77, 1, 0,    0,    0, 0, 0}},
        {"2.0 clock validity", uac2.get(), 0xA1, 0x01, 0x0200, 0x0A00, 1, {1}},
        {"2.0 volume RANGE",
         uac2.get(),
         0xA1,
         0x02,
         0x0201,
         0x0200,
         8,
         {1, 0, 0x00, 0x81, 0, 0, 0x00, 0x01}},
        {"2.0 valid alternate settings", uac2.get(), 0xA1, 0x01, 0x0200, 0x0001, 5, {1, 0x1F}},
        {"2.0 jack information",
         uac2.get(),
         0xA1,
         0x01,
         0x02FF,
         0x0300,
         9,
         {1, 3, 0, 0, 0, 0x00, 0x41, 0x01, 0x01}},
        {"2.0 presence", uac2.get(), 0xA1, 0x01, 0x0200, 0x0400, 6, {0, 1, 0, 0, 0, 0}},
        {"2.0 active type", uac2.get(), 0xA1, 0x01, 0x0800, 0x0300, 2, {0x02, 0x03}},
        {"2.0 first type list", uac2.get(), 0xA1, 0x02, 0x0800, 0x0300, 2, {3, 0}},
        {"2.0 clock selector", uac2.get(), 0xA1, 0x01, 0x0100, 0x0B00, 1, {1}},
        {"2.0 selector", uac2.get(), 0xA1, 0x01, 0x0100, 0x0700, 1, {1}},
        {"2.0 memory block length", uac2.get(), 0xA1, 0x03, 16, 0x0200, 2, {30, 0}},
        {"1.0 GET_MEM block length", headphone.get(), 0xA1, 0x85, 16, 0x0200, 2, {25, 0}},
        {"1.0 headphone selector 0x8B", headphone.get(), 0xA1, 0x81, 0x8B00, 0x0200, 1, {255}},
        {"1.0 GET_MEM without a block", gpio.get(), 0xA1, 0x85, 16, 0x0200, 2, {}},
        {"2.0 unknown selector", uac2.get(), 0xA1, 0x01, 0x0900, 0x0200, 2, {}},
        {"GPIO HID input report", gpio.get(), 0xA1, 0x01, 0x0100, 0x0003, 3, {0, 0, 0}},
        {"GPIO chip register 9", gpio.get(), 0xC3, 0x81, 0, 9, 1, {0x5A}},
        {"reduced chip register 8", gpioReduced.get(), 0xC3, 0x81, 0, 8, 1, {0x83}},
        {"GPIO record selector", gpio.get(), 0xA1, 0x81, 0x0000, 0x1200, 1, {1}},
        {"unknown standard request", gpio.get(), 0x80, 0x33, 0, 0, 2, {}},
        {"vendor register 0x51", model0b.get(), 0xC3, 0x02, 0x51, 0, 1, {0x1F}},
        {"vendor register 0x1A", model0c.get(), 0xC3, 0x00, 0x1A, 0, 1, {0x08}},
        {"vendor register 0x20", model0c.get(), 0xC3, 0x00, 0x20, 0, 1, {0x00}},
        {"vendor register the device lacks", model0c.get(), 0xC3, 0x00, 0x51, 0, 1, {}},
        {"first jack description",
         model0b.get(),
         0xC1,
         0x81,
         0x02FF,
         0x0300,
         9,
         {1, 3, 0, 0, 0, 0x00, 0x40, 0x01, 0x01}},  // presence-detecting
        {"microphone jack",
         model0b.get(),
         0xC1,
         0x81,
         0x02FF,
         0x0400,
         9,
         {1, 1, 0, 0, 0, 0x00, 0x90, 0x01, 0x01}},
        {"presence", model0b.get(), 0xC1, 0x81, 0x0200, 0x0300, 6, {0, 3, 0, 0, 0, 0}},
        {"active type", model0b.get(), 0xC1, 0x81, 0x0800, 0x0300, 2, {0x02, 0x03}},
        {"first type list", model0b.get(), 0xC1, 0x86, 0x0800, 0x0300, 2, {3, 0}},
        {"model string", model0b.get(), 0x80, 0x06, 0x0350, 0x0409, 104, {26,  3, 'H', 0, 'X', 0,
                                                                          'B', 0, '1', 0, ' ', 0,
                                                                          'G', 0, 'e', 0, 'n', 0,
                                                                          'e', 0, 'r', 0, 'i', 0,
                                                                          'c', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EReply r = EReply::Ok;
        const std::vector<uint8_t> data =
            In(*c.m, c.type, c.request, c.value, c.index, c.length, &r);
        // An empty expected reply stands for a stall, so the table has no way to describe a
        // request that succeeds with no data.
        if (c.reply.empty()) {
            EXPECT_EQ(r, EReply::Stall);
        } else {
            EXPECT_EQ(r, EReply::Ok);
            // Whole vectors are compared, so a reply that is too short or too long fails as well
            // as one with wrong bytes.
            EXPECT_EQ(data, c.reply);
        }
    }
    // SET_REPORT with the GPIO output report writes the register.
    std::vector<uint8_t> report{0x20, 0x04, 0x20, 0x03};
    uint32_t moved = 0;
    EXPECT_EQ(gpio->Control({0x21, 0x09, 0x0220, 0x0003, 4}, report, &moved), EReply::Ok);
    // The report is its id 0x20, the value with its low byte first, then the register number: 04
    // 20 03 stores 0x2004 in register 3.
    EXPECT_EQ(gpio->gpioRegisters[3], 0x2004);
    // The same input report read as three zeros in the table, so the 0x10 in its first byte comes
    // from the switch.
    gpio->FlipSwitch(true);
    EXPECT_EQ(In(*gpio, 0xA1, 0x01, 0x0100, 0x0003, 3), (std::vector<uint8_t>{0x10, 0, 0}));
    // The user's hands: the headphones pulled out, the output type changed on the device, and
    // the type selected by the host.
    model0b->interruptEndpoint = 0x83;
    // Presence for jack 3 read {0, 3, 0, 0, 0, 0} in the table. Clearing it changes that reply and
    // also queues an interrupt message, which is collected below.
    model0b->SetJackPresence(3, 0);
    EXPECT_EQ(In(*model0b, 0xC1, 0x81, 0x0200, 0x0300, 6),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
    // The description stays as it is: the presence block says what is plugged.
    EXPECT_EQ(In(*model0b, 0xC1, 0x81, 0x02FF, 0x0300, 9)[6], 0x40);
    // The 1.0 message has two bytes: 0x80 says that an interrupt is pending from the control
    // interface, and 3 is the unit it concerns.
    EXPECT_EQ(model0b->TakeInterrupt(0x83), (std::vector<uint8_t>{0x80, 3}));
    model0b->SetOutputType(3, 0x0301);
    EXPECT_EQ(In(*model0b, 0xC1, 0x81, 0x0800, 0x0300, 2), (std::vector<uint8_t>{0x01, 0x03}));
    std::vector<uint8_t> type{0x05, 0x03};
    // The host writes with type 0x41 and reads with 0xC1, the same vendor request to an interface
    // with the direction bit changed. Type 0x0305 travels as 05 03.
    EXPECT_EQ(model0b->Control({0x41, 0x81, 0x0800, 0x0300, 2}, type, &moved), EReply::Ok);
    EXPECT_EQ(In(*model0b, 0xC1, 0x81, 0x0800, 0x0300, 2), type);
    uac2->SetJackPresence(3, 0);
    // On this device the jack description does follow the plug: byte 6 was 0x41 in the table and
    // is 0x40 once the jack is empty.
    EXPECT_EQ(In(*uac2, 0xA1, 0x01, 0x02FF, 0x0300, 9)[6], 0x40);
    EXPECT_EQ(In(*uac2, 0xA1, 0x01, 0x0200, 0x0300, 6), (std::vector<uint8_t>(6, 0)));
    // The 2.0 message names the control that changed in the form of a request: CUR, value 0x0200
    // and index 0x0300, low bytes first. Those are the value and index of the presence read just
    // above, so a host can use them to ask for the new state.
    EXPECT_EQ(uac2->TakeInterrupt(0x83), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02, 0x00, 3}));
    // A read-only control refuses writes; the 2.0 knob queues a 6-byte message.
    std::vector<uint8_t> one{0};
    // This is the clock validity control that the table reads successfully. Only the direction
    // differs, so the stall comes from the write.
    EXPECT_EQ(uac2->Control({0x21, 0x01, 0x0200, 0x0A00, 1}, one, &moved), EReply::Stall);
    // The change of -0x100 is one step down by the 1 dB resolution in the volume RANGE reply. The
    // message then carries value 0x0201 and index 0x0200: control 2, channel 1, of unit 2. The
    // jack's message was taken earlier, so this one belongs to the knob.
    uac2->TurnControl({false, 2, 0x02, 1}, -0x100);
    EXPECT_EQ(uac2->TakeInterrupt(0x83),
              (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x02, 0x00, 0x02}));
}

}  // namespace
