/*
 * Builds models of USB audio headsets in memory. A factory writes the device and configuration
 * descriptors as bytes, then fills in strings, control values, vendor registers and memory blocks
 * for the model to answer with. The two halves are tied together by hand-written unit, terminal
 * and endpoint numbers, so a renumbered descriptor needs the same change in the controls keyed by
 * it. Shared helpers fill a whole group of controls, and a factory removes what does not apply
 * afterwards. MakeHeadset finds a factory in kCatalogue by name and runs it, or loads the headset
 * from a file when the name denotes one.
 */
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

#include <map>
#include <tuple>

#include "platform/usb/devices/UsbDescriptorBuilder.h"
#include "platform/usb/devices/UsbDescriptorFile.h"

namespace HxUsb {

namespace {

// Lays out the 18 bytes of a standard device descriptor, 16-bit fields low byte first. The string
// indexes are 1 for the manufacturer and iProduct for the product, where 0 means that there is no
// product string. Requirk patches the product id at offsets 10 and 11, so the order of these bytes
// matters beyond this function.
std::vector<uint8_t> DeviceDescriptorFor(uint16_t product, uint16_t release, bool highSpeed,
                                         uint8_t iProduct) {
    return {18,
            0x01,
            0x00,
            uint8_t(highSpeed ? 0x02 : 0x01),
            0,
            0,
            0,
            64,
            uint8_t(kCatalogueVendorId),
            uint8_t(kCatalogueVendorId >> 8),
            uint8_t(product),
            uint8_t(product >> 8),
            uint8_t(release),
            uint8_t(release >> 8),
            1,
            iProduct,
            0,
            1};
}

// The current value starts at max, so a caller that wants another start overwrites cur afterwards.
// Audio Class volumes count in 1/256 dB: Volume(-0x2800, 0, 0x100) runs from -40 dB to 0 dB in 1
// dB steps and starts at 0 dB. Width is the size of the value in bytes, and the helper also serves
// for sample rates and other plain ranges.
SControl Volume(int64_t min, int64_t max, int64_t res, uint8_t width = 2) {
    SControl c;
    c.cur = max;
    c.min = min;
    c.max = max;
    c.res = res;
    c.width = width;
    return c;
}

// A one-byte value from 0 to 1. Selector units reuse it with min raised to 1, because their input
// pins are numbered from 1.
SControl Switch(int64_t cur) {
    SControl c;
    c.cur = cur;
    c.min = 0;
    c.max = 1;
    c.width = 1;
    return c;
}

// --- Audio Class 1.0 ---------------------------------------------------------------------------

// Unit and terminal ids of the generic headset.
constexpr uint8_t kUac1RenderIt = 1, kUac1RenderFu = 2, kUac1Headphones = 3, kUac1Mic = 4,
                  kUac1CaptureFu = 5, kUac1Selector = 6, kUac1Mixer = 7, kUac1CaptureOt = 8;

// Writes the Audio Class 1.0 configuration: control interface 0, render interface 1 and capture
// interface 2. Render runs from the streaming terminal through the feature unit to the output
// terminal. Capture runs from the microphone through its feature unit, then a selector and a
// mixer, or straight to the stream for two microphones. The parameters move the output terminal
// ids, change the output type or select the pair; the feature, selector and mixer ids stay fixed
// because Uac1Controls relies on them.
std::vector<uint8_t> Uac1Configuration(uint8_t headphones = kUac1Headphones,
                                       uint8_t captureOt = kUac1CaptureOt,
                                       uint16_t outputType = 0x0302, uint8_t micChannels = 1) {
    const bool pair = micChannels == 2;
    const uint16_t micConfig = pair ? 0x0003 : 0x0000;
    CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);
    // The last three bytes count the streaming interfaces and name them, 1 and 2. They must follow
    // any change to the interfaces written below.
    b.AcHeader(false).U8(2).U8(1).U8(2);
    b.CsInterface(0x02).U8(kUac1RenderIt).U16(0x0101).U8(0).U8(2).U16(0x0003).U8(0).U8(0);
    // Master: mute, volume, bass, treble, automatic gain, loudness; channels: volume.
    b.CsInterface(0x06)
        .U8(kUac1RenderFu)
        .U8(kUac1RenderIt)
        .U8(2)
        .U16(0x0257)
        .U16(0x0002)
        .U16(0x0002)
        .U8(0);
    b.CsInterface(0x03).U8(headphones).U16(outputType).U8(0).U8(kUac1RenderFu).U8(0);
    b.CsInterface(0x02).U8(kUac1Mic).U16(0x0201).U8(0).U8(micChannels).U16(micConfig).U8(0).U8(0);
    // The descriptor holds one control bitmap per channel after the master's, so the pair needs
    // one byte more than the single microphone.
    if (pair)
        b.CsInterface(0x06).U8(kUac1CaptureFu).U8(kUac1Mic).U8(1).U8(0x03).U8(0x02).U8(0x02).U8(0);
    else
        b.CsInterface(0x06).U8(kUac1CaptureFu).U8(kUac1Mic).U8(1).U8(0x03).U8(0x02).U8(0);
    if (pair) {
        // The pair goes straight from its feature unit to the stream: a microphone endpoint
        // with both microphones on it (a mixer there would make the capture a stereo mix).
        b.CsInterface(0x03).U8(captureOt).U16(0x0101).U8(0).U8(kUac1CaptureFu).U8(0);
    } else {
        // A selector with a single input, so pin 1 is its one valid position. Uac1Controls limits
        // the matching control to that value.
        b.CsInterface(0x05).U8(kUac1Selector).U8(1).U8(kUac1CaptureFu).U8(0);
        // One input channel mixed to one output channel needs a single bitmap byte, and its value
        // 0 marks the mix as not programmable.
        b.CsInterface(0x04)
            .U8(kUac1Mixer)
            .U8(1)
            .U8(kUac1Selector)
            .U8(micChannels)
            .U16(micConfig)
            .U8(0)
            .U8(0x00)
            .U8(0);
        b.CsInterface(0x03).U8(captureOt).U16(0x0101).U8(0).U8(kUac1Mixer).U8(0);
    }
    // The status endpoint follows the class-specific descriptors.
    b.Endpoint(0x83, 0x03, 2, 32, true);
    // Render: 16-bit at 44.1 and 48 kHz, 24-bit over a continuous range.
    b.Interface(1, 0, 1, 2, 0);
    // Alternate setting 0 above has no endpoint and so reserves no bandwidth; the settings that
    // carry audio start at 1.
    b.Interface(1, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(kUac1RenderIt).U8(1).U16(0x0001);
    // The byte after the bit depth counts the discrete rates, here 2, and must match the number of
    // three-byte rates that follow.
    b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(2).U24(48000).U24(44100);
    // Isochronous and adaptive. The packet holds 49 frames, the 48 of one millisecond at 48 kHz
    // and one spare: 49 * 2 channels * 2 bytes = 196.
    b.Endpoint(0x01, 0x09, 196, 1, true);
    // The first byte announces a sampling frequency control on the endpoint, which Uac1Controls
    // answers under the endpoint's address.
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    b.Interface(1, 2, 1, 2, 0);
    b.CsInterface(0x01).U8(kUac1RenderIt).U8(1).U16(0x0001);
    // A rate count of 0 means a continuous range, so the two values are the lowest and highest
    // rate and not a list.
    b.CsInterface(0x02).U8(1).U8(2).U8(3).U8(24).U8(0).U24(8000).U24(48000);
    // The same 49 frames with three-byte samples: 49 * 2 * 3 = 294.
    b.Endpoint(0x01, 0x09, 294, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    // Capture: mono 16-bit at 48 kHz, or the two microphones of a pair at 48 or 44.1 kHz.
    b.Interface(2, 0, 1, 2, 0);
    b.Interface(2, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(captureOt).U8(1).U16(0x0001);
    if (pair)
        b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(2).U24(48000).U24(44100);
    else
        b.CsInterface(0x02).U8(1).U8(1).U8(2).U8(16).U8(1).U24(48000);
    // Asynchronous, with room for 49 frames: 49 * 2 * 2 = 196 bytes for the pair and 49 * 1 * 2 =
    // 98 for one microphone.
    b.Endpoint(0x82, 0x05, uint16_t(pair ? 196 : 98), 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    return b.Finish();
}

// Fills in the controls and vendor registers that go with Uac1Configuration. A control key holds
// whether an endpoint is addressed, the unit id or endpoint address, the control selector and the
// channel, with 0 for the master. Entries are assigned by key, so a call replaces what is already
// there; callers that drop some of them do so after this call.
void Uac1Controls(CUsbDeviceModel& m) {
    // In Audio Class 1.0 selector n is announced by bit n - 1 of the feature unit's bitmap. The
    // render master bitmap 0x0257 has bits 0, 1, 2, 4, 6 and 9 set, which gives the selectors 1,
    // 2, 3, 5, 7 and 0x0A used here.
    m.controls[{false, kUac1RenderFu, 0x01, 0}] = Switch(0);
    m.controls[{false, kUac1RenderFu, 0x02, 0}] = Volume(-0x2800, 0, 0x100);
    m.controls[{false, kUac1RenderFu, 0x02, 1}] = Volume(-0x2800, 0, 0x100);
    m.controls[{false, kUac1RenderFu, 0x02, 2}] = Volume(-0x2800, 0, 0x100);
    // Bass here and treble below are one signed byte in quarter decibels, so 48 stands for 12 dB.
    m.controls[{false, kUac1RenderFu, 0x03, 0}] = Volume(-48, 48, 1, 1);
    m.controls[{false, kUac1RenderFu, 0x05, 0}] = Volume(-48, 48, 1, 1);
    m.controls[{false, kUac1RenderFu, 0x07, 0}] = Switch(0);
    m.controls[{false, kUac1RenderFu, 0x0A, 0}] = Switch(0);
    m.controls[{false, kUac1CaptureFu, 0x01, 0}] = Switch(0);
    // From -16 dB to +16 dB in half-decibel steps, starting at +16 dB because Volume begins at the
    // maximum.
    m.controls[{false, kUac1CaptureFu, 0x02, 0}] = Volume(-0x1000, 0x1000, 0x80);
    m.controls[{false, kUac1CaptureFu, 0x02, 1}] = Volume(-0x1000, 0x1000, 0x80);
    SControl selector = Switch(1);
    selector.min = 1;
    m.controls[{false, kUac1Selector, 0x00, 0}] = selector;
    for (uint8_t ep : {uint8_t(0x01), uint8_t(0x82)}) {
        // Class 1.0 sends a sample rate in three bytes. The lower limit of 8000 matches the
        // continuous range of the 24-bit render setting.
        SControl rate = Volume(8000, 48000, 1, 3);
        rate.cur = 48000;
        m.controls[{true, ep, 0x01, 0}] = rate;
    }
    // The address of the status endpoint that Uac1Configuration writes.
    m.interruptEndpoint = 0x83;
    // Jacks: green headphones on the left and right channels, a pink microphone, both detecting
    // presence (bits 11-8 zero: the presence block says what is plugged); three output types
    // for the headphone terminal (headphones, speaker, S/PDIF).
    const auto jack = [](uint32_t mapping, uint32_t colour) {
        // Nine bytes: a count of 1, the channel mapping at offset 1 and a description word at
        // offset 5, both four bytes low byte first. For colour 4 the word is 0x01014000, stored as
        // 00 40 01 01.
        std::vector<uint8_t> b(9, 0);
        b[0] = 1;
        PutLe(b, 1, mapping, 4);
        PutLe(b, 5, (1u << 24) | (1u << 16) | (colour << 12), 4);
        return b;
    };
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, kUac1Headphones)] = jack(0x3, 4);
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, kUac1Mic)] = jack(0x1, 9);
    // The presence block repeats the channel mapping in byte 1: 0x03 for the left and right
    // headphone channels, and 0x01 for the microphone below. MakeUac2 builds the same six bytes by
    // shifting the mapping left by 8.
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0200, kUac1Headphones)] = {0, 0x03, 0,
                                                                                      0, 0,    0};
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0200, kUac1Mic)] = {0, 0x01, 0, 0, 0, 0};
    // The current output type, low byte first: 02 03 is 0x0302, headphones. It is one of the types
    // in the list that follows.
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0800, kUac1Headphones)] = {0x02, 0x03};
    // A two-byte count of 3, then three entries of six bytes, each beginning with a terminal type:
    // 0x0302, 0x0301 and 0x0605. An added type needs both a new entry and a higher count.
    m.vendorRegisters[CUsbDeviceModel::TerminalKey(0x86, 0x0800, kUac1Headphones)] = {
        3, 0, 0x02, 0x03, 0, 0, 0, 0, 0x01, 0x03, 0, 0, 0, 0, 0x05, 0x06, 0, 0, 0, 0};
}

// The strings at 1 and 2 answer the manufacturer and product indexes of the device descriptor,
// while the model string sits at an index of its own that the descriptor does not name.
std::shared_ptr<CUsbDeviceModel> MakeUac1Generic() {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0101, 0x0100, false, 2),
                                               Uac1Configuration(), false);
    m->name = "uac1-generic";
    m->strings = {
        {1, u"HX Audio Labs"}, {2, u"HX Generic Headset"}, {kModelStringIndex, u"HXA1 Generic"}};
    Uac1Controls(*m);
    return m;
}

// Model group 0's variants: the one with vendor register 0x51, the one with registers 0x1A and
// 0x20.
std::shared_ptr<CUsbDeviceModel> MakeUac1Model0b() {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0103, 0x0100, false, 2),
                                               Uac1Configuration(), false);
    m->name = "uac1-model-0b";
    m->strings = {
        {1, u"HX Audio Labs"}, {2, u"HX Generic Headset B"}, {kModelStringIndex, u"HXB1 Generic"}};
    // This register tells the variant apart from the generic model. Its key does not collide with
    // those that Uac1Controls fills in, so the order of the two does not matter.
    m->vendorRegisters[{0x02, 0x51, 0}] = {0x1F};
    Uac1Controls(*m);
    // Its two buttons (the headphone surround and the microphone noise cancellation, both in
    // its feature word) on a HID interface answered outside the configuration.
    m->hidInterface = 3;
    m->buttons = true;
    return m;
}

// Model group 0b with a pair of microphones on one stereo capture stream (the voice engine's
// two-microphone input).
std::shared_ptr<CUsbDeviceModel> MakeUac1TwoMic() {
    auto m = std::make_shared<CUsbDeviceModel>(
        DeviceDescriptorFor(0x0105, 0x0100, false, 2),
        Uac1Configuration(kUac1Headphones, kUac1CaptureOt, 0x0302, 2), false);
    m->name = "uac1-two-mic";
    m->strings = {{1, u"HX Audio Labs"},
                  {2, u"HX Generic Headset B Duo"},
                  {kModelStringIndex, u"HXB1 Generic"}};
    m->vendorRegisters[{0x02, 0x51, 0}] = {0x1F};
    Uac1Controls(*m);
    // Uac1Controls gives the capture unit a volume on the master and on channel 1. The pair's
    // feature unit also announces one for channel 2, which has to be added here.
    m->controls[{false, kUac1CaptureFu, 0x02, 2}] = Volume(-0x1000, 0x1000, 0x80);
    return m;
}

std::shared_ptr<CUsbDeviceModel> MakeUac1Model0c() {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0104, 0x0100, false, 2),
                                               Uac1Configuration(), false);
    m->name = "uac1-model-0c";
    m->strings = {{1, u"HX Audio Labs"},
                  {2, u"HX Generic Headset C"},
                  {kModelStringIndex, u"HXC100 Generic"}};
    // Bits 1-3 of 0x08 read 8 (0x08 & 0x0E), not the 14 that marks the low-latency variant below.
    m->vendorRegisters[{0x00, 0x1A, 0}] = {0x08};
    m->vendorRegisters[{0x00, 0x20, 0}] = {0x00};
    Uac1Controls(*m);
    return m;
}

// The same model on the chip whose register 0x1A reads 14 in bits 1-3: the variant with the
// low-latency (ASIO) path, which the driver announces in its feature record.
std::shared_ptr<CUsbDeviceModel> MakeUac1Model0cAsio() {
    // Starts from the finished model and replaces one register, so both variants keep product id
    // 0x0104 and can be told apart over USB by register 0x1A alone.
    auto m = MakeUac1Model0c();
    m->name = "uac1-model-0c-asio";
    m->vendorRegisters[{0x00, 0x1A, 0}] = {0x0E};
    return m;
}

// The product index in the descriptor is 0, and neither a product nor a model string is stored, so
// the manufacturer string is the one text left.
std::shared_ptr<CUsbDeviceModel> MakeUac1NoProduct() {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0102, 0x0100, false, 0),
                                               Uac1Configuration(), false);
    m->name = "uac1-no-product";
    m->strings = {{1, u"HX Audio Labs"}};
    Uac1Controls(*m);
    return m;
}

// --- Audio Class 2.0 ---------------------------------------------------------------------------

constexpr uint8_t kUac2Clock = 10, kUac2RenderIt = 1, kUac2RenderFu = 2, kUac2Headphones = 3,
                  kUac2Mic = 4, kUac2CaptureFu = 5, kUac2CaptureOt = 6, kUac2Selector = 7,
                  kUac2Mixer = 8, kUac2Extension = 9, kUac2ClockSelector = 11;

// Writes the Audio Class 2.0 configuration for high speed. Render goes from the streaming terminal
// through a feature unit to the headphones; capture passes feature unit, selector, mixer and
// extension unit before its streaming terminal. The terminals share one clock source. The entity
// ids and alternate settings used here are repeated in MakeUac2, which must change together with
// them.
std::vector<uint8_t> Uac2Configuration() {
    CUsbDescriptorBuilder b;
    // The association groups the three interfaces from 0 to 2 as one audio function. The vendor
    // interface 3 at the end stays outside it.
    b.InterfaceAssociation(0, 3, 1, 0, 0x20);
    b.Interface(0, 0, 1, 1, 0x20).Endpoint(0x83, 0x03, 6, 4);
    b.AcHeader(true);
    // Class 2.0 uses two bits per control. In 0x07 the low pair makes the frequency readable and
    // writable and the next pair makes the validity read-only, as MakeUac2 sets them up.
    b.CsInterface(0x0A).U8(kUac2Clock).U8(0x03).U8(0x07).U8(0).U8(0);
    // The terminals name the clock source itself; the clock selector (entity 11) answers its
    // requests but is not in the descriptors, whose walk takes no clock selector.
    b.CsInterface(0x02)
        .U8(kUac2RenderIt)
        .U16(0x0101)
        .U8(0)
        .U8(kUac2Clock)
        .U8(2)
        .U32(3)
        .U8(0)
        .U16(0)
        .U8(0);
    // Each bitmap is four bytes with two bits per control: 0x0F is mute and volume, both readable
    // and writable, and 0x0C is volume alone. The master comes first, then left and right.
    b.CsInterface(0x06).U8(kUac2RenderFu).U8(kUac2RenderIt).U32(0x0F).U32(0x0C).U32(0x0C).U8(0);
    // Bits 2-3 of the 16-bit control field announce the connector control, which MakeUac2 answers
    // under selector 0x02 of this terminal.
    b.CsInterface(0x03)
        .U8(kUac2Headphones)
        .U16(0x0302)
        .U8(0)
        .U8(kUac2RenderFu)
        .U8(kUac2Clock)
        .U16(0x0C)
        .U8(0);
    b.CsInterface(0x02)
        .U8(kUac2Mic)
        .U16(0x0201)
        .U8(0)
        .U8(kUac2Clock)
        .U8(1)
        .U32(0)
        .U8(0)
        .U16(0)
        .U8(0);
    b.CsInterface(0x06).U8(kUac2CaptureFu).U8(kUac2Mic).U32(0x0F).U32(0x0C).U8(0);
    // Capture goes on through a selector, a mixer and an extension unit.
    b.CsInterface(0x05).U8(kUac2Selector).U8(1).U8(kUac2CaptureFu).U8(0x03).U8(0);
    b.CsInterface(0x04)
        .U8(kUac2Mixer)
        .U8(1)
        .U8(kUac2Selector)
        .U8(1)
        .U32(0)
        .U8(0)
        .U8(0xFF)
        .U8(0)
        .U8(0);
    b.CsInterface(0x09)
        .U8(kUac2Extension)
        .U16(0x4858)
        .U8(1)
        .U8(kUac2Mixer)
        .U8(1)
        .U32(0)
        .U8(0)
        .U8(0x03)
        .U8(0);
    b.CsInterface(0x03)
        .U8(kUac2CaptureOt)
        .U16(0x0101)
        .U8(0)
        .U8(kUac2Extension)
        .U8(kUac2Clock)
        .U16(0)
        .U8(0);
    // Render: asynchronous with explicit feedback, 16- and 24-bit.
    b.Interface(1, 0, 1, 2, 0x20);
    // The two PCM settings differ in sample size alone: two bytes for setting 1 and three for
    // setting 2.
    for (uint8_t alt = 1; alt <= 2; ++alt) {
        const uint8_t bytes = alt == 1 ? 2 : 3;
        b.Interface(1, alt, 1, 2, 0x20);
        b.CsInterface(0x01).U8(kUac2RenderIt).U8(0).U8(1).U32(1).U8(2).U32(3).U8(0);
        // The class 2.0 format descriptor has no list of rates. They come from the clock source's
        // frequency control in MakeUac2.
        b.CsInterface(0x02).U8(1).U8(bytes).U8(uint8_t(bytes * 8));
        // At high speed an interval of 1 means one packet per 125 microsecond microframe. 96 kHz
        // needs 12 frames in that time, and one more leaves room for variation: 2 * 2 * 13 = 52
        // bytes for 16-bit and 2 * 3 * 13 = 78 for 24-bit.
        b.Endpoint(0x01, 0x05, uint16_t(2 * bytes * 13), 1);
        b.CsEndpoint(0x01).U8(0).U8(0).U8(0).U16(0);
        // The feedback endpoint of the asynchronous stream: four bytes, the size of a high-speed
        // feedback value. Interval 4 means every 2^3 = 8 microframes, which is 1 ms.
        b.Endpoint(0x81, 0x11, 4, 4);
    }
    // IEC 61937 (type III, AC-3) and raw data (type I, bit 31 of bmFormats).
    b.Interface(1, 3, 1, 2, 0x20);
    b.CsInterface(0x01).U8(kUac2RenderIt).U8(0).U8(3).U32(0x00000002).U8(2).U32(3).U8(0);
    b.CsInterface(0x02).U8(3).U8(2).U8(16);
    b.Endpoint(0x01, 0x05, 2 * 2 * 13, 1);
    b.CsEndpoint(0x01).U8(0).U8(0).U8(0).U16(0);
    b.Endpoint(0x81, 0x11, 4, 4);
    b.Interface(1, 4, 1, 2, 0x20);
    b.CsInterface(0x01).U8(kUac2RenderIt).U8(0).U8(1).U32(0x80000000).U8(2).U32(3).U8(0);
    // Raw data travels in four-byte slots, so the packet below grows to 2 * 4 * 13 = 104 bytes.
    b.CsInterface(0x02).U8(1).U8(4).U8(32);
    b.Endpoint(0x01, 0x05, 2 * 4 * 13, 1);
    b.CsEndpoint(0x01).U8(0).U8(0).U8(0).U16(0);
    b.Endpoint(0x81, 0x11, 4, 4);
    // Capture: stereo 16-bit.
    b.Interface(2, 0, 1, 2, 0x20);
    b.Interface(2, 1, 1, 2, 0x20);
    b.CsInterface(0x01).U8(kUac2CaptureOt).U8(0).U8(1).U32(1).U8(2).U32(3).U8(0);
    b.CsInterface(0x02).U8(1).U8(2).U8(16);
    b.Endpoint(0x82, 0x05, 2 * 2 * 13, 1);
    b.CsEndpoint(0x01).U8(0).U8(0).U8(0).U16(0);
    // A vendor interface with a bulk IN endpoint.
    b.Interface(3, 0, 0xFF, 0, 0).Endpoint(0x84, 0x02, 512, 0);
    return b.Finish();
}

// Builds the high-speed headset and answers the requests that Uac2Configuration announces. The
// vendor block, the jack data and the output types have no counterpart in the class 1.0 layout:
// here they are a memory block and ordinary controls instead of vendor registers.
std::shared_ptr<CUsbDeviceModel> MakeUac2() {
    // High speed is stated twice: in the descriptor, where it sets the USB version to 2.00, and
    // for the model itself.
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0201, 0x0100, true, 2),
                                               Uac2Configuration(), true);
    m->name = "uac2-headset";
    m->strings = {{1, u"HX Audio Labs"}, {2, u"HX Studio Headset 2"}};
    m->uac20 = true;
    m->clockId = kUac2Clock;
    // Class 2.0 rates take four bytes. The discrete list names the valid rates, so the step is 0,
    // and cur is set by hand because Volume would start at 96000.
    SControl rate = Volume(44100, 96000, 0, 4);
    rate.cur = 48000;
    rate.discrete = {44100, 48000, 96000};
    m->controls[{false, kUac2Clock, 0x01, 0}] = rate;
    SControl valid = Switch(1);
    valid.writable = false;
    m->controls[{false, kUac2Clock, 0x02, 0}] = valid;
    m->controls[{false, kUac2RenderFu, 0x01, 0}] = Switch(0);
    // From -127 dB to 0 dB in 1 dB steps.
    m->controls[{false, kUac2RenderFu, 0x02, 1}] = Volume(-0x7F00, 0, 0x100);
    m->controls[{false, kUac2RenderFu, 0x02, 2}] = Volume(-0x7F00, 0, 0x100);
    m->controls[{false, kUac2CaptureFu, 0x01, 0}] = Switch(0);
    m->controls[{false, kUac2CaptureFu, 0x02, 1}] = Volume(-0x1000, 0x1000, 0x80);
    // Valid alternate settings of each streaming interface: bControlSize 1, the bitmap.
    for (uint8_t number : {uint8_t(1), uint8_t(2)}) {
        SControl alts;
        alts.width = 2;
        // Low byte first, the value is the size byte 0x01 and then the bitmap. 0x1F has bits 0-4
        // set for the render settings 0 to 4, and 0x03 has bits 0-1 set for the capture settings 0
        // and 1. A setting added to Uac2Configuration needs its bit here.
        alts.cur = number == 1 ? 0x1F01 : 0x0301;
        alts.writable = false;
        m->controls[{false, uint8_t(0x80 | number), 0x02, 0}] = alts;
    }
    // The render unit's vendor control block: L at 16, then 32-bit bitmaps for the master and
    // each channel; vendor selectors 0x82 (bits 2-3) and 0x90 (bits 30-31) on the master.
    std::vector<uint8_t> block(30, 0);
    // The length covers the whole block: 16 leading bytes, 2 for the length itself and three
    // bitmaps of 4 bytes make 30.
    PutLe(block, 16, 30, 2);
    // With two bits per control, selector s starts at bit 2 * ((s & 0x7F) - 1). That gives bit 2
    // for 0x82 and bit 30 for 0x90, so together 0xC000000C.
    PutLe(block, 18, 0xC000000C, 4);
    PutLe(block, 22, 0x0C, 4);
    PutLe(block, 26, 0x0C, 4);
    m->memory[kUac2RenderFu] = block;
    // Terminals: jack information, presence and output types as class controls.
    for (const auto& [terminal, mapping, colour] :
         {std::tuple{kUac2Headphones, 0x3u, 4u}, std::tuple{kUac2Mic, 0x1u, 9u}}) {
        // Nine bytes do not fit the 64-bit cur, so the value is held as a blob. It has the layout
        // of the class 1.0 jack registers, except that bit 8 of the description word is set.
        SControl jacks;
        jacks.writable = false;
        jacks.curBlob.assign(9, 0);
        jacks.curBlob[0] = 1;
        PutLe(jacks.curBlob, 1, mapping, 4);
        PutLe(jacks.curBlob, 5, (1u << 24) | (1u << 16) | (colour << 12) | 0x100u, 4);
        // Jack information and presence share selector 0x02 and are told apart by the channel part
        // of the key, 0xFF here and 0x00 for presence.
        m->controls[{false, terminal, 0x02, 0xFF}] = jacks;
        SControl presence;
        presence.width = 6;
        presence.writable = false;
        // Puts the mapping in the second of the six bytes: 0x3 becomes 0x300, sent as 00 03 00 00
        // 00 00.
        presence.cur = int64_t{mapping} << 8;
        m->controls[{false, terminal, 0x02, 0x00}] = presence;
    }
    // The discrete list holds the types on offer. The current one is set to headphones because
    // Volume would leave it at 0x0305.
    SControl types = Volume(0x0301, 0x0305, 1, 2);
    types.cur = 0x0302;
    types.discrete = {0x0302, 0x0301, 0x0305};
    m->controls[{false, kUac2Headphones, 0x08, 0x00}] = types;
    SControl clockSelector = Switch(1);
    clockSelector.min = 1;
    m->controls[{false, kUac2ClockSelector, 0x01, 0}] = clockSelector;
    SControl selector = Switch(1);
    selector.min = 1;
    m->controls[{false, kUac2Selector, 0x01, 0}] = selector;
    // The top value 0x10000 does not fit two bytes, hence the width of 4. The channel levels below
    // keep the two-byte volume format.
    m->controls[{false, kUac2RenderFu, 0x82, 0}] = Volume(0, 0x10000, 1, 4);
    // The block gives the software level (0x82) both channels too.
    m->controls[{false, kUac2RenderFu, 0x82, 1}] = Volume(-0x7F00, 0, 0x100);
    m->controls[{false, kUac2RenderFu, 0x82, 2}] = Volume(-0x7F00, 0, 0x100);
    m->controls[{false, kUac2RenderFu, 0x90, 0}] = Volume(0, 0xFFFF, 1, 4);
    m->interruptEndpoint = 0x83;
    return m;
}

// --- The GPIO family -------------------------------------------------------------------------
// Its configuration follows the family's fixed 509-byte layout block by block; the HID
// interface 3 that carries the GPIO reports is answered by the model outside it.

void Uac1Terminal(CUsbDescriptorBuilder& b, uint8_t id, uint16_t type, uint8_t channels,
                  uint16_t config) {
    b.CsInterface(0x02).U8(id).U16(type).U8(0).U8(channels).U16(config).U8(0).U8(0);
}

// A feature unit of bControlSize 1 on `channels` channels (7 + channels + 1 bytes... with
// iFeature).
void Uac1Feature(CUsbDescriptorBuilder& b, uint8_t id, uint8_t source, uint8_t channels,
                 uint8_t master) {
    b.CsInterface(0x06).U8(id).U8(source).U8(1).U8(master);
    for (uint8_t c = 0; c < channels; ++c) {
        b.U8(0x02);
    }
    b.U8(0);
}

// Writes one alternate setting of the playback interface: format, rates and endpoint. The length
// depends on the number of rates: 9 + 7 + 8 + 3 * rates + 9 + 7 bytes, so 46 with two rates and 43
// with one.
void GpioPlayback(CUsbDescriptorBuilder& b, uint8_t alternate, uint8_t channels, uint8_t bytes,
                  std::initializer_list<uint32_t> rates) {
    b.Interface(1, alternate, 1, 2, 0);
    b.CsInterface(0x01).U8(1).U8(1).U16(0x0001);
    b.CsInterface(0x02)
        .U8(1)
        .U8(channels)
        .U8(bytes)
        .U8(uint8_t(bytes * 8))
        .U8(uint8_t(rates.size()));
    for (uint32_t r : rates) {
        b.U24(r);
    }
    // Room for 49 frames, one more than a millisecond holds at 48 kHz. Eight 16-bit channels take
    // 8 * 2 * 49 = 784 bytes.
    b.Endpoint(0x01, 0x09, uint16_t(channels * bytes * 49), 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
}

// Writes the GPIO family's layout; the numbers at the line ends are byte offsets, starting after
// the 9-byte configuration descriptor. Playback mixes the stream with the microphone and line
// inputs in unit 10, then passes feature unit 13 to the output. Capture takes one of four sources
// through selector 18. The chip variant changes a rate value but no length, so both come to 509
// bytes; a byte added or dropped moves everything behind it.
std::vector<uint8_t> GpioConfiguration(bool reducedChip) {
    CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);             // 9
    b.AcHeader(false).U8(2).U8(1).U8(2);    // 18: 10
    Uac1Terminal(b, 1, 0x0101, 8, 0x063F);  // 28: playback streaming
    Uac1Terminal(b, 6, 0x0201, 2, 0x0003);  // 40: microphone
    Uac1Feature(b, 8, 6, 2, 0x03);          // 52: microphone record
    Uac1Feature(b, 9, 6, 2, 0x03);          // 62: microphone playback mix
    // 72: playback mixer (streaming, microphone and line mixes), 25 bytes.
    b.CsInterface(0x04).U8(10).U8(3).U8(1).U8(9).U8(11).U8(8).U16(0x063F).U8(0);
    // One bit for each pair of input and output channel: the inputs have 8 + 2 + 2 = 12 channels
    // and the output 8, so 96 bits or 12 bytes.
    for (int i = 0; i < 12; ++i) {
        b.U8(0xFF);
    }
    b.U8(0);
    b.CsInterface(0x06).U8(13).U8(10).U8(1).U8(0x03);  // 97: playback feature, 16 bytes
    for (int c = 0; c < 8; ++c) {
        b.U8(0x02);
    }
    b.U8(0);
    b.CsInterface(0x03).U8(3).U16(0x0301).U8(0).U8(13).U8(0);  // 113: playback output
    b.CsInterface(0x04).U8(2).U8(2).U8(13).U8(17).U8(2).U16(0x0003).U8(0).U8(0xFF).U8(0);  // 122
    b.CsInterface(0x03).U8(7).U16(0x0101).U8(0).U8(18).U8(0);          // 135: record output
    // Four input pins in this order: microphone record 8, line record 15, S/PDIF record 16 and the
    // mixer 2, which is fed from playback. The range of the selector control in MakeGpioHeadset
    // depends on this count.
    b.CsInterface(0x05).U8(18).U8(4).U8(8).U8(15).U8(16).U8(2).U8(0);  // 144: record selector
    Uac1Terminal(b, 4, 0x0603, 2, 0x0003);                             // 154: line in
    Uac1Feature(b, 15, 4, 2, 0x03);                                    // 166: line record
    Uac1Feature(b, 11, 4, 2, 0x03);                                    // 176: line playback mix
    Uac1Terminal(b, 5, 0x0605, 2, 0x0003);                             // 186: S/PDIF in
    Uac1Feature(b, 17, 13, 2, 0x03);                                   // 198: stereo mix
    Uac1Feature(b, 16, 5, 2, 0x03);                                    // 208: S/PDIF record
    b.Interface(1, 0, 1, 2, 0);                                        // 218
    GpioPlayback(b, 1, 8, 2, {44100, 48000});                          // 227
    GpioPlayback(b, 2, 2, 2, {44100, 48000});                          // 273
    GpioPlayback(b, 3, 4, 2, {44100, 48000});                          // 319
    GpioPlayback(b, 4, 6, 2, {44100, 48000});                          // 365
    GpioPlayback(b, 5, 2, 3, {reducedChip ? 48000u : 88200u});         // 411: 43 bytes
    b.Interface(2, 0, 1, 2, 0);                                        // 454: record, 55 bytes
    b.Interface(2, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(7).U8(1).U16(0x0001);
    b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(2).U24(48000).U24(44100);
    b.Endpoint(0x82, 0x05, 2 * 2 * 49, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    return b.Finish();
}

// Builds both members of the GPIO family. The chip variant shows in the 24-bit playback rate and
// in chip registers 9 and 8; the controls are the same for both.
std::shared_ptr<CUsbDeviceModel> MakeGpioHeadset(uint16_t product, bool reducedChip,
                                                 const char* name, const char16_t* text) {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(product, 0x0100, false, 2),
                                               GpioConfiguration(reducedChip), false);
    m->name = name;
    m->strings = {{1, u"HX Audio Labs"}, {2, text}, {kModelStringIndex, u"HXG Surround"}};
    m->hidInterface = 3;
    m->buttons = true;  // the buttons' vendor collection on the same interface
    m->hidReports[0x0100] = {0x00, 0x00, 0x00};  // input report: the switch bit in byte 0
    // Chip registers 9 and 8 (vendor request 0x81 to "other"): the reduced chip reads 0x9F and 3.
    m->vendorRegisters[{0x81, 0, 9}] = {uint8_t(reducedChip ? 0x9F : 0x5A)};
    m->vendorRegisters[{0x81, 0, 8}] = {uint8_t(reducedChip ? 0x83 : 0x41)};
    for (uint8_t id :
         {uint8_t(8), uint8_t(9), uint8_t(11), uint8_t(15), uint8_t(16), uint8_t(17)}) {
        m->controls[{false, id, 0x01, 0}] = Switch(0);
        // From -32 dB to +12 dB in 1 dB steps, starting at +12 dB. These units have two channels,
        // so volumes are given for channels 1 and 2.
        m->controls[{false, id, 0x02, 1}] = Volume(-0x2000, 0x0C00, 0x100);
        m->controls[{false, id, 0x02, 2}] = Volume(-0x2000, 0x0C00, 0x100);
    }
    m->controls[{false, 13, 0x01, 0}] = Switch(0);
    // The playback feature unit carries eight channel bitmaps, and channel numbers start at 1
    // because 0 is the master.
    for (uint8_t c = 1; c <= 8; ++c) {
        m->controls[{false, 13, 0x02, c}] = Volume(-0x2800, 0, 0x100);
    }
    SControl selector = Switch(1);
    selector.min = 1;
    // One position for each input pin of selector 18; the start value 1 is the microphone.
    selector.max = 4;
    m->controls[{false, 18, 0x00, 0}] = selector;
    for (uint8_t ep : {uint8_t(0x01), uint8_t(0x82)}) {
        SControl rate = Volume(44100, 96000, 1, 3);
        rate.cur = 48000;
        m->controls[{true, ep, 0x01, 0}] = rate;
    }
    // The interrupt endpoint is left unset because GpioConfiguration writes no status endpoint.
    return m;
}

std::shared_ptr<CUsbDeviceModel> MakeGpio() {
    return MakeGpioHeadset(0x0301, false, "gpio-headset", u"HXG Surround Headset");
}
std::shared_ptr<CUsbDeviceModel> MakeGpioReduced() {
    return MakeGpioHeadset(0x0302, true, "gpio-reduced", u"HXG Surround Headset Lite");
}

// --- The two vendor families -----------------------------------------------------------------
// Render: streaming terminal 1 through the render feature units to the headphones (20);
// capture: microphone 2 through the capture feature units to streaming terminal 21. Each
// unit holds signed device words in its own scale, starting at the scale's 0 dB.

std::vector<uint8_t> VendorConfiguration(std::initializer_list<uint8_t> render,
                                         std::initializer_list<uint8_t> capture) {
    // Builds two chains of feature units from lists of ids, in list order. The ids must be unique
    // and must not be 1, 2, 20 or 21, which the terminals use.
    CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);
    b.AcHeader(false).U8(2).U8(1).U8(2);
    b.CsInterface(0x02).U8(1).U16(0x0101).U8(0).U8(2).U16(0x0003).U8(0).U8(0);
    // Holds the id that the next unit names as its input. With the list {9, 10} the chain is 1, 9,
    // 10 and then output terminal 20; an empty list would link the output terminal straight to
    // terminal 1.
    uint8_t source = 1;
    for (uint8_t id : render) {
        b.CsInterface(0x06).U8(id).U8(source).U8(1).U8(0x03).U8(0x02).U8(0x02).U8(0);
        source = id;
    }
    b.CsInterface(0x03).U8(20).U16(0x0302).U8(0).U8(source).U8(0);
    b.CsInterface(0x02).U8(2).U16(0x0201).U8(0).U8(1).U16(0).U8(0).U8(0);
    // Starts again at the microphone for the capture chain; {13} gives 2, 13 and then streaming
    // terminal 21.
    source = 2;
    for (uint8_t id : capture) {
        b.CsInterface(0x06).U8(id).U8(source).U8(1).U8(0x03).U8(0x02).U8(0);
        source = id;
    }
    b.CsInterface(0x03).U8(21).U16(0x0101).U8(0).U8(source).U8(0);
    b.Endpoint(0x83, 0x03, 2, 32, true);
    b.Interface(1, 0, 1, 2, 0);
    b.Interface(1, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(1).U8(1).U16(0x0001);
    b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(1).U24(48000);
    b.Endpoint(0x01, 0x09, 196, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    b.Interface(2, 0, 1, 2, 0);
    b.Interface(2, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(21).U8(1).U16(0x0001);
    b.CsInterface(0x02).U8(1).U8(1).U8(2).U8(16).U8(1).U24(48000);
    b.Endpoint(0x82, 0x05, 98, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    return b.Finish();
}

// The render and capture lists serve twice, for the descriptor chain and for the controls, so the
// two cannot disagree about which units exist. The map is taken by value because the lookup with
// [] may insert into it.
std::shared_ptr<CUsbDeviceModel> MakeVendorHeadset(uint16_t product, const char* name,
                                                   const char16_t* text, const char16_t* modelText,
                                                   std::initializer_list<uint8_t> render,
                                                   std::initializer_list<uint8_t> capture,
                                                   std::map<uint8_t, int64_t> zeroDb) {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(product, 0x0100, false, 2),
                                               VendorConfiguration(render, capture), false);
    m->name = name;
    m->strings = {{1, u"HX Audio Labs"}, {2, text}, {kModelStringIndex, modelText}};
    for (std::initializer_list<uint8_t> ids : {render, capture}) {
        for (uint8_t id : ids) {
            m->controls[{false, id, 0x01, 0}] = Switch(0);
            for (uint8_t c = 0; c <= 2; ++c) {
                SControl volume = Volume(-32767, 32767, 1);
                // Replaces the maximum that Volume starts at with the unit's own 0 dB word. An id
                // that is absent from the map reads as 0.
                volume.cur = zeroDb[id];
                m->controls[{false, id, 0x02, c}] = volume;
            }
        }
    }
    for (uint8_t ep : {uint8_t(0x01), uint8_t(0x82)}) {
        // The lowest and highest rate are equal, matching the single 48 kHz rate of both streams.
        SControl rate = Volume(48000, 48000, 1, 3);
        m->controls[{true, ep, 0x01, 0}] = rate;
    }
    m->interruptEndpoint = 0x83;
    return m;
}

std::shared_ptr<CUsbDeviceModel> MakeVendor1() {
    // Unit 9 starts at -16, unit 10 at 0 and capture unit 13 at 3456, raw device words that are
    // not in the 1/256 dB of the class volumes.
    return MakeVendorHeadset(0x0401, "vendor-set1", u"HX Vendor Headset One", u"HXV1 Vendor",
                             {9, 10}, {13}, {{9, -16}, {10, 0}, {13, 3456}});
}
std::shared_ptr<CUsbDeviceModel> MakeVendor2() {
    return MakeVendorHeadset(
        0x0402, "vendor-set2", u"HX Vendor Headset Two", u"HXV2 Vendor", {9, 10, 11, 12}, {13, 14},
        {{9, 0}, {10, -4864}, {11, -4864}, {12, -4864}, {13, -1024}, {14, -1024}});
}

// --- The headphone family --------------------------------------------------------------------
// The generic configuration, but with a speaker output terminal of that one type: the driver
// offers the host eight channels and folds them into the headphones itself, which a terminal of
// a stereo-only type (headphones, S/PDIF) would hide. The render feature unit's memory announces
// the headphone processing selectors 0x8B and 0x8C (one byte each) on the master channel. The
// two hardware versions differ in their release number.
std::shared_ptr<CUsbDeviceModel> MakeHeadphone(uint16_t release, const char* name) {
    // Starts from the generic layout with output type 0x0301, then adjusts what Uac1Controls has
    // filled in.
    auto m = std::make_shared<CUsbDeviceModel>(
        DeviceDescriptorFor(0x0501, release, false, 2),
        Uac1Configuration(kUac1Headphones, kUac1CaptureOt, 0x0301), false);
    m->name = name;
    m->strings = {{1, u"HX Audio Labs"},
                  {2, u"HX Headphone Processor"},
                  {kModelStringIndex, u"HXPHON Processor"}};
    Uac1Controls(*m);
    // No choice of output types.
    m->vendorRegisters.erase(CUsbDeviceModel::TerminalKey(0x81, 0x0800, kUac1Headphones));
    // Both the current type and the list have to go, and only after Uac1Controls, which would
    // otherwise put them back.
    m->vendorRegisters.erase(CUsbDeviceModel::TerminalKey(0x86, 0x0800, kUac1Headphones));
    // L at 16, the control size 2 at 18, then one bitmap per channel (master, left, right).
    std::vector<uint8_t> block(25, 0);
    // The length is 16 leading bytes, 2 for the length, 1 for the control size and three bitmaps
    // of 2 bytes, 25 in all. The left and right bitmaps stay zero because the selectors act on the
    // master.
    PutLe(block, 16, 25, 2);
    // Selector 0x8B is bit 10 and 0x8C is bit 11, so a bitmap needs two bytes: 0x0400 | 0x0800 =
    // 0x0C00, stored as 00 0C at offset 19. This block uses one bit per control, not the two of
    // the class 2.0 block.
    block[18] = 2;
    // Selector s is bit s - 1 of the low seven bits.
    PutLe(block, 19, (1 << ((0x8B & 0x7F) - 1)) | (1 << ((0x8C & 0x7F) - 1)), 2);
    m->memory[kUac1RenderFu] = block;
    m->controls[{false, kUac1RenderFu, 0x8B, 0}] = Volume(0, 255, 1, 1);
    m->controls[{false, kUac1RenderFu, 0x8C, 0}] = Volume(0, 255, 1, 1);
    return m;
}
std::shared_ptr<CUsbDeviceModel> MakeHeadphoneV1() {
    return MakeHeadphone(0x0100, "headphone-v1");
}
std::shared_ptr<CUsbDeviceModel> MakeHeadphoneV2() {
    return MakeHeadphone(0x0200, "headphone-v2");
}

// --- S/PDIF output -----------------------------------------------------------------------------
// An S/PDIF output terminal fed by PCM or AC-3 (IEC 61937, type III format).
std::vector<uint8_t> SpdifConfiguration() {
    // Only playback exists here: one streaming interface, with no capture and no status endpoint.
    // Mute and volume sit on the master channel, and the two channel bitmaps are empty.
    CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);
    b.AcHeader(false).U8(1).U8(1);
    b.CsInterface(0x02).U8(1).U16(0x0101).U8(0).U8(2).U16(0x0003).U8(0).U8(0);
    b.CsInterface(0x06).U8(2).U8(1).U8(1).U8(0x03).U8(0).U8(0).U8(0);
    b.CsInterface(0x03).U8(3).U16(0x0605).U8(0).U8(2).U8(0);
    b.Interface(1, 0, 1, 2, 0);
    b.Interface(1, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(1).U8(1).U16(0x0001);
    b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(2).U24(48000).U24(44100);
    b.Endpoint(0x01, 0x09, 196, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    b.Interface(1, 2, 1, 2, 0);
    b.CsInterface(0x01).U8(1).U8(1).U16(0x2001);  // IEC 61937 AC-3
    // The AC-3 stream is carried as two 16-bit channels at 48 kHz, so it takes the same 196-byte
    // packet as PCM.
    b.CsInterface(0x02).U8(3).U8(2).U8(2).U8(16).U8(1).U24(48000);
    b.Endpoint(0x01, 0x09, 196, 1, true);
    b.CsEndpoint(0x01).U8(0x01).U8(0).U16(0);
    return b.Finish();
}

std::shared_ptr<CUsbDeviceModel> MakeSpdif() {
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0601, 0x0100, false, 2),
                                               SpdifConfiguration(), false);
    m->name = "spdif-out";
    m->strings = {
        {1, u"HX Audio Labs"}, {2, u"HX Digital Out"}, {kModelStringIndex, u"HXD100 Digital"}};
    m->controls[{false, 2, 0x01, 0}] = Switch(0);
    m->controls[{false, 2, 0x02, 0}] = Volume(-0x2800, 0, 0x100);
    // The range covers the two PCM rates; the AC-3 setting lists 48 kHz alone.
    SControl rate = Volume(44100, 48000, 1, 3);
    rate.cur = 48000;
    m->controls[{true, 0x01, 0x01, 0}] = rate;
    return m;
}

// --- The device-quirk rows -------------------------------------------------------------------
// One headset per row, product ids 0x0701 upwards: a family model under the row's ids.
std::shared_ptr<CUsbDeviceModel> Requirk(std::shared_ptr<CUsbDeviceModel> base, uint16_t product,
                                         const char* name) {
    // The product id is part of the descriptor bytes, so a copy is patched and a second model is
    // built around it, leaving the base as it was. The vendor id, release number and string
    // indexes carry over from the base.
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    device[10] = static_cast<uint8_t>(product);
    device[11] = static_cast<uint8_t>(product >> 8);
    auto m = std::make_shared<CUsbDeviceModel>(
        device, std::vector<uint8_t>(base->Configuration().begin(), base->Configuration().end()),
        base->HighSpeed());
    m->name = name;
    // Strings are taken over unchanged, so the new model still reports the base's product text;
    // its catalogue name and product id are what set it apart.
    m->strings = base->strings;
    m->controls = base->controls;
    m->vendorRegisters = base->vendorRegisters;
    m->memory = base->memory;
    m->hidReports = base->hidReports;
    m->uac20 = base->uac20;
    m->hidInterface = base->hidInterface;
    m->interruptEndpoint = base->interruptEndpoint;
    m->clockId = base->clockId;
    return m;
}

std::shared_ptr<CUsbDeviceModel> MakeQ1() {
    // No model string; output terminals 16 and 64.
    auto m = std::make_shared<CUsbDeviceModel>(DeviceDescriptorFor(0x0701, 0x0100, false, 0),
                                               Uac1Configuration(16, 64), false);
    m->name = "quirk-q1";
    // Only the output terminals were renumbered. The feature units and the selector keep their
    // usual ids, so their shared controls still match.
    Uac1Controls(*m);
    return m;
}
std::shared_ptr<CUsbDeviceModel> MakeQ2() {
    // The base has product index 0 and no product string, and Requirk keeps both.
    return Requirk(MakeUac1NoProduct(), 0x0702, "quirk-q2");
}
// Q2 with a speaker output terminal in place of the headphones.
std::shared_ptr<CUsbDeviceModel> MakeQ2Speakers() {
    auto base = std::make_shared<CUsbDeviceModel>(
        DeviceDescriptorFor(0x0102, 0x0100, false, 0),
        Uac1Configuration(kUac1Headphones, kUac1CaptureOt, 0x0301), false);
    base->strings = {{1, u"HX Audio Labs"}};
    Uac1Controls(*base);
    // No choice of output types.
    base->vendorRegisters.erase(CUsbDeviceModel::TerminalKey(0x81, 0x0800, kUac1Headphones));
    base->vendorRegisters.erase(CUsbDeviceModel::TerminalKey(0x86, 0x0800, kUac1Headphones));
    // Product id 0x0102 of the base is replaced by 0x0702, the same id as Q2, so the two models
    // differ in their output terminal and output type registers.
    return Requirk(base, 0x0702, "quirk-q2-speakers");
}
std::shared_ptr<CUsbDeviceModel> MakeQ3() {
    return Requirk(MakeUac1Model0b(), 0x0703, "quirk-q3");
}
std::shared_ptr<CUsbDeviceModel> MakeQ4() {
    return Requirk(MakeUac1Model0b(), 0x0706, "quirk-q4");
}
std::shared_ptr<CUsbDeviceModel> MakeQ5() {
    return Requirk(MakeUac1Model0b(), 0x0707, "quirk-q5");
}
std::shared_ptr<CUsbDeviceModel> MakeQ6() {
    return Requirk(MakeVendor1(), 0x0708, "quirk-q6");
}
std::shared_ptr<CUsbDeviceModel> MakeQ7() {
    return Requirk(MakeHeadphoneV1(), 0x0709, "quirk-q7");
}
std::shared_ptr<CUsbDeviceModel> MakeQ8() {
    return Requirk(MakeUac1Generic(), 0x070A, "quirk-q8");
}
std::shared_ptr<CUsbDeviceModel> MakeQ9() {
    return Requirk(MakeUac2(), 0x070B, "quirk-q9");
}
std::shared_ptr<CUsbDeviceModel> MakeQ10() {
    return Requirk(MakeGpioReduced(), 0x070C, "quirk-q10");
}
std::shared_ptr<CUsbDeviceModel> MakeQ11() {
    return Requirk(MakeGpio(), 0x070D, "quirk-q11");
}
std::shared_ptr<CUsbDeviceModel> MakeQ12() {
    return Requirk(MakeGpioReduced(), 0x070E, "quirk-q12");
}
std::shared_ptr<CUsbDeviceModel> MakeQ13() {
    return Requirk(MakeGpioReduced(), 0x070F, "quirk-q13");
}

// Holds a name, a description and a factory per headset, so nothing is built until MakeHeadset
// asks for it. The search stops at the first match, so names must be unique, and each one repeats
// the name that its factory gives the model.
constexpr SCatalogueEntry kCatalogue[] = {
    {"uac1-generic", "Audio Class 1.0 headset, full speed", MakeUac1Generic},
    {"uac1-no-product", "Audio Class 1.0 headset without product string", MakeUac1NoProduct},
    {"uac1-model-0b",
     "Audio Class 1.0 headset, model group 0 with vendor register 0x51, headset buttons",
     MakeUac1Model0b},
    {"uac1-model-0c", "Audio Class 1.0 headset, model group 0 with registers 0x1A and 0x20",
     MakeUac1Model0c},
    {"uac1-model-0c-asio", "the same on the chip with the low-latency path (register 0x1A = 0x0E)",
     MakeUac1Model0cAsio},
    {"uac1-two-mic", "Audio Class 1.0 headset, model group 0b, two microphones on stereo capture",
     MakeUac1TwoMic},
    {"uac2-headset", "Audio Class 2.0 headset, high speed, asynchronous with feedback", MakeUac2},
    {"gpio-headset", "GPIO family: the fixed 509-byte layout, HID GPIO reports", MakeGpio},
    {"gpio-reduced", "GPIO family, reduced chip", MakeGpioReduced},
    {"vendor-set1", "vendor family 1: feature units 9, 10 and 13 in their device scales",
     MakeVendor1},
    {"vendor-set2", "vendor family 2: feature units 9 to 14 in their device scales", MakeVendor2},
    {"headphone-v1", "headphone family, first hardware version (selectors 0x8B, 0x8C)",
     MakeHeadphoneV1},
    {"headphone-v2", "headphone family, second hardware version", MakeHeadphoneV2},
    {"spdif-out", "S/PDIF output terminal with PCM and AC-3 streams", MakeSpdif},
    {"quirk-q1", "Q1: Audio Class 1.0 without model string, output terminals 16 and 64", MakeQ1},
    {"quirk-q2", "Q2: Audio Class 1.0 without model string", MakeQ2},
    {"quirk-q2-speakers", "Q2 with a speaker output terminal", MakeQ2Speakers},
    {"quirk-q3", "Q3: model group 0b, first of the product ids 0x0703-0x0705", MakeQ3},
    {"quirk-q4", "Q4: model group 0b", MakeQ4},
    {"quirk-q5", "Q5: model group 0b", MakeQ5},
    {"quirk-q6", "Q6: vendor family 1", MakeQ6},
    {"quirk-q7", "Q7: headphone family, first version", MakeQ7},
    {"quirk-q8", "Q8: generic Audio Class 1.0", MakeQ8},
    {"quirk-q9", "Q9: Audio Class 2.0", MakeQ9},
    {"quirk-q10", "Q10: GPIO family, reduced chip", MakeQ10},
    {"quirk-q11", "Q11: GPIO family", MakeQ11},
    {"quirk-q12", "Q12: GPIO family, reduced chip", MakeQ12},
    {"quirk-q13", "Q13: GPIO family, reduced chip", MakeQ13},
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run
// of the program.
std::span<const SCatalogueEntry> HeadsetCatalogue() {
    return kCatalogue;
}

// File names are tried first, so a name that counts as a headset file does not reach the table. A
// catalogue name gets a freshly built model on each call, so a change to one model does not show
// in another. An unknown name returns null, which callers must check.
std::shared_ptr<CUsbDeviceModel> MakeHeadset(std::string_view name) {
    if (IsHeadsetFile(name)) {
        std::string error;
        // The error text stays local; the caller sees only the returned pointer.
        return LoadHeadsetFile(name, &error);
    }
    for (const SCatalogueEntry& e : kCatalogue) {
        if (name == e.name) {
            return e.make();
        }
    }
    return nullptr;
}

}  // namespace HxUsb
