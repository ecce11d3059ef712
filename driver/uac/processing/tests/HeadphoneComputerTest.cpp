// The catalogue's headphone headsets in the simulated computer: the render feature unit
// carries the two processing controls under their node names; the room switch set through
// the vendor control reaches the device, the virtual unit's values reach the wrapper, and
// switch and values are back after a replug.
#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/fx/virtualizers/headphone/AsioSurroundHeadphone.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/processing/HeadphoneFeatureUnit.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// The same ID finds the unit in the driver and forms part of the key into the device model's
// controls, so both sides of a check address one unit.
constexpr UCHAR kRenderUnit = 2;

class HeadphoneComputer : public testing::Test {
protected:
    // Both steps come before a test plugs a headset. If the rig fails to start, the assertion
    // skips the test body, but TearDown still runs and stops the rig.
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0501"}), STATUS_SUCCESS);
        InstallUac10ControlWalks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // Two calls with one name give two separate models with one serial number. The replug test
    // relies on this: the second model has its own control state but presents itself as the same
    // device.
    static std::shared_ptr<HxUsb::CUsbDeviceModel> Serial(const char* name) {
        return UacRig::WithSerial(name, u"HXP-0001");
    }
    // The render unit's vendor control with the node name.
    template <typename T>
    static T* Processing(CUsbAudioFunction* family) {
        // Returns the first control in the unit's list whose dynamic type is T, or null when the
        // unit or such a control is absent. The pointer is borrowed, so it must be fetched again
        // after a replug.
        PUACENTITY e = nullptr;
        if (!NT_SUCCESS(family->FindUnit(kRenderUnit, &e)))
            return nullptr;
        auto* unit = static_cast<CUacUnit*>(e);
        CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
        PVOID data = nullptr;
        // The list hands out untyped pointers, and dynamic_cast cannot start from void, so each
        // one goes back to IUacEntity first.
        while (unit->GetControls()->GetNext(&position, &data)) {
            if (T* control = dynamic_cast<T*>(static_cast<IUacEntity*>(data)))
                return control;
        }
        return nullptr;
    }
    // Accepts null, so a failed Processing lookup passes straight through and the caller's single
    // check of room and virt catches either failure. The reference taken by QueryInterface is
    // dropped before returning; the result is usable only while the unit keeps its control.
    static IUacVendorControl* Vendor(IUacEntity* control) {
        IUacVendorControl* v = nullptr;
        if (!control || !NT_SUCCESS(control->QueryInterface(IID_IUacVendorControl,
                                                            reinterpret_cast<void**>(&v))))
            return nullptr;
        v->Release();
        return v;
    }
};

TEST_F(HeadphoneComputer, BothVersionsStartWithTheProcessingControlsUnderTheirNames) {
    for (const char* name : {"headphone-v1", "headphone-v2"}) {
        SCOPED_TRACE(name);
        const ULONG port = HxUsbPlug(HxUsb::MakeHeadset(name));
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->GetFamily(), FamilyHeadphone);
        PUACENTITY e = nullptr;
        ASSERT_EQ(family->FindUnit(kRenderUnit, &e), STATUS_SUCCESS);
        // The dynamic type proves that the family's own builder made the unit; a feature unit of
        // another class would also be found under this ID.
        EXPECT_NE(dynamic_cast<CHeadphoneFeatureUnit*>(static_cast<CUacUnit*>(e)), nullptr);
        IUacVendorControl* room = Vendor(Processing<CUacHeadphoneRoomUnit>(family));
        IUacVendorControl* virt = Vendor(Processing<CUacVirtualHeadphoneUnit>(family));
        ASSERT_TRUE(room && virt);
        // Only the first field and the last byte of each name are compared, which is enough to
        // tell the two controls apart.
        GUID node = {};
        ASSERT_EQ(room->GetNodeName(&node), STATUS_SUCCESS);
        EXPECT_EQ(node.Data1, 0xAC02E636u);
        EXPECT_EQ(node.Data4[7], 0x13);
        ASSERT_EQ(virt->GetNodeName(&node), STATUS_SUCCESS);
        EXPECT_EQ(node.Data1, 0xC7600B33u);
        EXPECT_EQ(node.Data4[7], 0x3E);
        // Starts at 9 so that the 0 expected from the room control must have been written by the
        // call.
        ULONG parameter = 9;
        ASSERT_EQ(room->GetParameter(&parameter), STATUS_SUCCESS);
        EXPECT_EQ(parameter, 0u);
        ASSERT_EQ(virt->GetParameter(&parameter), STATUS_SUCCESS);
        EXPECT_EQ(parameter, 2u);
        ULONG values[2] = {};
        // The room control reports 0 as its parameter and refuses a read of even one value, while
        // the virtual unit reports 2 and holds two values.
        EXPECT_EQ(room->GetValues(0, 1, values), STATUS_INVALID_PARAMETER);
        HxUsbUnplug(port);
    }
}

TEST_F(HeadphoneComputer, SwitchesAndValuesReachDeviceAndWrapperAndSurviveAReplug) {
    auto model = Serial("headphone-v1");
    ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    IUacVendorControl* room = Vendor(Processing<CUacHeadphoneRoomUnit>(family));
    auto* virtualUnit = Processing<CUacVirtualHeadphoneUnit>(family);
    IUacVendorControl* virt = Vendor(virtualUnit);
    ASSERT_TRUE(room && virt);
    // Writing 0 and then 1 shows that the value itself travels to the device; a single write could
    // match what the model already held.
    ASSERT_EQ(room->SetValue(0), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, kRenderUnit, 0x8B, 0}].cur), 0);
    ASSERT_EQ(room->SetValue(1), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, kRenderUnit, 0x8B, 0}].cur), 1);
    ASSERT_EQ(virt->SetValue(1), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, kRenderUnit, 0x8C, 0}].cur), 1);
    // The first argument of SetValues is the starting index and the second the count, so level and
    // variant are set by two separate calls here.
    const ULONG level[1] = {1};
    ASSERT_EQ(virt->SetValues(0, 1, level), STATUS_SUCCESS);
    const ULONG variant[1] = {5};
    ASSERT_EQ(virt->SetValues(1, 1, variant), STATUS_SUCCESS);
    // The wrapper holds translated settings: the variant was given as 5, yet both distances read
    // 1.
    EXPECT_EQ(virtualUnit->GetWrapper()->GetHeadphoneLevel(), 1);
    EXPECT_EQ(virtualUnit->GetWrapper()->GetHeadphoneDistance(), 1);
    EXPECT_EQ(virtualUnit->GetWrapper()->GetSpeakerDistance(), 1);
    HxUsbUnplug(port);

    auto fresh = Serial("headphone-v1");
    // The new device starts with the room switch at 0, so the 1 found in it later can only have
    // been written by the driver.
    fresh->controls[{false, kRenderUnit, 0x8B, 0}].cur = 0;
    port = HxUsbPlug(fresh);
    // The family and its controls belonged to the unplugged device, so every pointer is looked up
    // again.
    family = Family(port);
    ASSERT_NE(family, nullptr);
    room = Vendor(Processing<CUacHeadphoneRoomUnit>(family));
    virtualUnit = Processing<CUacVirtualHeadphoneUnit>(family);
    virt = Vendor(virtualUnit);
    ASSERT_TRUE(room && virt);
    UCHAR on = 0;
    ASSERT_EQ(room->GetValue(&on), STATUS_SUCCESS);
    EXPECT_EQ(on, 1);
    EXPECT_EQ((fresh->controls[{false, kRenderUnit, 0x8B, 0}].cur), 1);  // pushed back
    ULONG values[2] = {};
    ASSERT_EQ(virt->GetValues(0, 2, values), STATUS_SUCCESS);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 5u);
    EXPECT_EQ(virtualUnit->GetWrapper()->GetHeadphoneLevel(), 1);
    EXPECT_EQ(virtualUnit->GetWrapper()->GetHeadphoneDistance(), 1);
    HxUsbUnplug(port);
}

TEST_F(HeadphoneComputer, TheVirtualUnitsValuesAreBoundedWithoutOverflow) {
    const ULONG port = HxUsbPlug(HxUsb::MakeHeadset("headphone-v1"));
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    auto* virtualUnit = Processing<CUacVirtualHeadphoneUnit>(family);
    IUacVendorControl* virt = Vendor(virtualUnit);
    ASSERT_NE(virt, nullptr);
    // The 7s mark untouched entries. The array has four places for two values, so a read that runs
    // past the second shows up in values[2].
    ULONG values[4] = {7, 7, 7, 7};
    // Index 0 takes 2 further down but refuses 3.
    const ULONG three[1] = {3};
    EXPECT_EQ(virt->SetValues(0, 1, three), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(virt->GetValues(1, 2, values), STATUS_INVALID_PARAMETER);
    // In 32 bits 0xFFFFFFFF + 3 wraps to 2, which would pass a plain test of index plus count
    // against 2. The next calls wrap as well: 1 + 0xFFFFFFFF gives 0 and 2 + 0xFFFFFFFF gives 1.
    EXPECT_EQ(virt->GetValues(0xFFFFFFFF, 3, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(virt->GetValues(1, 0xFFFFFFFF, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(virt->SetValues(0xFFFFFFFF, 3, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(virt->SetValues(2, 0xFFFFFFFF, values), STATUS_INVALID_PARAMETER);
    // A count of 0 is an error for writing but not for reading, even at index 2, one past the last
    // value.
    EXPECT_EQ(virt->SetValues(0, 0, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(virt->GetValues(2, 0, values), STATUS_SUCCESS);
    EXPECT_EQ(values[0], 7u);  // count 0 copies nothing
    ASSERT_EQ(virt->GetValues(0, 2, values), STATUS_SUCCESS);
    // The refused writes have left the level within its range.
    EXPECT_LE(values[0], 2u);
    EXPECT_EQ(values[2], 7u);
    const ULONG both[2] = {2, 1};
    ASSERT_EQ(virt->SetValues(0, 2, both), STATUS_SUCCESS);
    ASSERT_EQ(virt->GetValues(0, 2, values), STATUS_SUCCESS);
    EXPECT_EQ(values[0], 2u);
    EXPECT_EQ(values[1], 1u);
    EXPECT_EQ(virtualUnit->GetWrapper()->GetHeadphoneLevel(), 2);
    HxUsbUnplug(port);
}

}  // namespace
