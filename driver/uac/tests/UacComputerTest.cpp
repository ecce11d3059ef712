// The catalogue's generic headset in the simulated computer: the driver starts on it with its
// units, terminals and controls; a volume and an output type set through the entity interfaces
// reach the device, and after the headset is pulled and a fresh one plugged in they are back.
#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/UacFamilyWalks.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// Plugs simulated headsets into a running driver and compares what the driver reports with what
// the device model was told. SetUp starts the rig and then installs the control walks, so both are
// in place before a test body plugs a device. From there a test goes from port to family, from
// family to unit or control, and from there to an entity interface. The interface pointers are
// borrowed, so they are fetched again after a replug.
class UacComputer : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0101", u"USB\\VID_2F70&PID_0701",
                                 u"USB\\VID_2F70&PID_0601"}),
                  STATUS_SUCCESS);
        InstallUac10ControlWalks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // Gives back a borrowed pointer: the reference from QueryInterface is dropped at once, so
    // callers must not release it. A null entity or a refused interface comes back as nullptr.
    template <typename Interface>
    static Interface* As(PUNKNOWN unknown, REFIID iid) {
        Interface* out = nullptr;
        if (!unknown || !NT_SUCCESS(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))))
            return nullptr;
        out->Release();
        return out;
    }
    // The generic headset with a serial number: the same device instance on every port.
    static std::shared_ptr<HxUsb::CUsbDeviceModel> SerialHeadset() {
        return UacRig::WithSerial("uac1-generic", u"HX-0001");
    }
    // Takes the control's number in build order, not a descriptor id. The lookup status is
    // dropped: if e is still null, As passes the null on and the caller's assertion stops the
    // test.
    static PUACENTITY Control(CUsbAudioFunction* family, ULONG id) {
        PUACENTITY e = nullptr;
        family->FindTerminal(id, &e);
        return e;
    }
};

TEST_F(UacComputer, TheGenericHeadsetKeepsItsVolumeAndOutputTypeAcrossAReplug) {
    auto model = SerialHeadset();
    ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetUnitCount(), 8u);
    EXPECT_EQ(family->GetTerminalCount(), 17u);

    auto* volume = As<IUacLevel>(Control(family, 2), IID_IUacLevel);
    PUACENTITY headphones = nullptr;
    ASSERT_EQ(family->FindUnit(3, &headphones), STATUS_SUCCESS);
    auto* terminal = As<IUacTerminal>(headphones, IID_IUacTerminal);
    ASSERT_TRUE(volume && terminal);
    // Levels are in 1/65536 dB and the device counts in 1/256 dB: -393216 / 65536 is -6 dB, and -6
    // * 256 is -0x600. Index 0 of the control ends up in channel 1 of unit 2.
    ASSERT_EQ(volume->Set(0, -393216), STATUS_SUCCESS);
    ASSERT_EQ(terminal->SetValue(3), STATUS_SUCCESS);  // S/PDIF
    EXPECT_EQ((model->controls[{false, 2, 0x02, 1}].cur), -0x600);
    const auto active = HxUsb::CUsbDeviceModel::TerminalKey(0x81, 0x0800, 3);
    EXPECT_EQ(model->vendorRegisters[active], (std::vector<uint8_t>{0x05, 0x06}));

    HxUsbUnplug(port);
    // A new model object, so the values found in it below cannot be left over from the first one.
    auto fresh = SerialHeadset();
    const ULONG first = port;
    port = HxUsbPlug(fresh, first + 1);  // another port: the serial number makes it the same
    EXPECT_EQ(port, first + 1);
    family = Family(port);
    ASSERT_NE(family, nullptr);
    volume = As<IUacLevel>(Control(family, 2), IID_IUacLevel);
    ASSERT_EQ(family->FindUnit(3, &headphones), STATUS_SUCCESS);
    terminal = As<IUacTerminal>(headphones, IID_IUacTerminal);
    ASSERT_TRUE(volume && terminal);
    LONG level = 0;
    ULONG type = 0;
    ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -393216);
    ASSERT_EQ(terminal->GetValue(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 3u);
    // Get alone could be answered from memory; the model shows that the restored values were sent
    // to the new device too.
    EXPECT_EQ((fresh->controls[{false, 2, 0x02, 1}].cur), -0x600);
    EXPECT_EQ(fresh->vendorRegisters[active], (std::vector<uint8_t>{0x05, 0x06}));
    HxUsbUnplug(port);
}

TEST_F(UacComputer, TheGenericFamilysHeadsetsStartWithTheirUnits) {
    struct {
        const char* name;
        ULONG units;
        // The two counts differ because one feature unit yields several controls.
        ULONG controls;
    } cases[] = {{"uac1-generic", 8, 17}, {"quirk-q1", 8, 14}, {"spdif-out", 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG port = HxUsbPlug(HxUsb::MakeHeadset(c.name));
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->GetUnitCount(), c.units);
        EXPECT_EQ(family->GetTerminalCount(), c.controls);
        HxUsbUnplug(port);
    }
}

TEST_F(UacComputer, TheQ1DeviceStartsWithItsOutputTerminals16And64) {
    const ULONG port = HxUsbPlug(HxUsb::MakeHeadset("quirk-q1"));
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetQuirk(), QuirkQ1);
    PUACENTITY unit = nullptr;
    // FindUnit takes descriptor ids, here decimal 16 and 64; kind 3 is an output terminal.
    ASSERT_EQ(family->FindUnit(16, &unit), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetKind(), 3);
    ASSERT_EQ(family->FindUnit(64, &unit), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetKind(), 3);
    HxUsbUnplug(port);
}

}  // namespace
