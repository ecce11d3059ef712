// The catalogue's vendor headsets in the simulated computer: the driver starts on them with
// their scaled feature units and descriptor-only terminals, a level set through the control
// interface reaches the device in the unit's scale, and after the headset is pulled and a
// fresh one plugged in the level is back on the device.
#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/processing/VendorFeatureUnit.h"
#include "driver/uac/processing/VendorTerminal.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

constexpr LONG kDb = 65536;

class VendorComputer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0401", u"USB\\VID_2F70&PID_0402",
                                 u"USB\\VID_2F70&PID_0501"}),
                  STATUS_SUCCESS);
        InstallUac10ControlWalks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // A catalogue headset with a serial number: the same device instance on every port.
    static std::shared_ptr<HxUsb::CUsbDeviceModel> Serial(const char* name) {
        return UacRig::WithSerial(name, u"HXV-0001");
    }
    static CUacUnit* Unit(CUsbAudioFunction* family, ULONG id) {
        PUACENTITY e = nullptr;
        return NT_SUCCESS(family->FindUnit(id, &e)) ? static_cast<CUacUnit*>(e) : nullptr;
    }
    // The unit's control of a kind, with its level interface.
    static IUacLevel* Level(CUsbAudioFunction* family, ULONG unitId, LONG kind) {
        CUacUnit* unit = Unit(family, unitId);
        if (!unit || !unit->GetControls())
            return nullptr;
        CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
        PVOID data = nullptr;
        while (unit->GetControls()->GetNext(&position, &data)) {
            auto* control = static_cast<IUacEntity*>(data);
            IUacLevel* level = nullptr;
            if (control->GetKind() == kind &&
                NT_SUCCESS(
                    control->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&level)))) {
                level->Release();
                return level;
            }
        }
        return nullptr;
    }
};

TEST_F(VendorComputer, TheVendorHeadsetsStartWithTheirScaledUnitsAndPlainTerminals) {
    struct {
        const char* name;
        EDeviceFamily family;
        ULONG units;
        ULONG controls;
        std::vector<std::pair<ULONG, ULONG>> scales;  // unit id, scale
    } cases[] = {
        {"vendor-set1", FamilyVendor1, 7, 10, {{9, 1}, {10, 2}, {13, 3}}},
        {"vendor-set2",
         FamilyVendor2,
         10,
         16,
         {{9, 4}, {10, 5}, {11, 5}, {12, 5}, {13, 6}, {14, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG port = HxUsbPlug(HxUsb::MakeHeadset(c.name));
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->GetFamily(), c.family);
        EXPECT_EQ(family->GetUnitCount(), c.units);
        EXPECT_EQ(family->GetTerminalCount(), c.controls);
        for (const auto& [id, scale] : c.scales) {
            auto* vendor = dynamic_cast<CVendorFeatureUnit*>(Unit(family, id));
            ASSERT_NE(vendor, nullptr) << id;
            EXPECT_EQ(vendor->GetScale(), scale);
            EXPECT_EQ(vendor->GetFamily() != nullptr, id == 9);
            // Every unit starts at its scale's 0 dB.
            IUacLevel* volume = Level(family, id, kEntityKindVolume);
            ASSERT_NE(volume, nullptr);
            LONG level = 1;
            ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
            EXPECT_EQ(level, 0) << id;
        }
        EXPECT_NE(dynamic_cast<CVendorInputTerminal*>(Unit(family, 1)), nullptr);
        EXPECT_NE(dynamic_cast<CVendorOutputTerminal*>(Unit(family, 20)), nullptr);
        // The headphones present their type; the capture stream's streaming terminal presents
        // the stream (0), so that the capture filter joins the topology at its own pin.
        for (const auto& [id, type] : {std::pair<ULONG, ULONG>{20, 2}, {21, 0}}) {
            IUacTerminal* terminal = nullptr;
            auto* entity = static_cast<PUACENTITY>(Unit(family, id));
            ASSERT_NE(entity, nullptr);
            ASSERT_EQ(entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal)),
                      STATUS_SUCCESS);
            ULONG value = 99;
            EXPECT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
            EXPECT_EQ(value, type) << id;
            terminal->Release();
        }
        HxUsbUnplug(port);
    }
}

TEST_F(VendorComputer, ScaledLevelsReachTheDeviceAndComeBackAfterAReplug) {
    struct Set {
        ULONG unit;
        uint8_t channel;  // what the device sees for index 0
        LONG level;
        int64_t device;
    };
    struct {
        const char* name;
        std::vector<Set> sets;
    } cases[] = {
        {"vendor-set1", {{9, 1, -6 * kDb, -1168}, {13, 0, -12 * kDb, 384}}},
        {"vendor-set2",
         {{9, 1, -6 * kDb, -4608}, {10, 1, 6 * kDb, -3840}, {13, 0, -36 * kDb, -7168}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = Serial(c.name);
        ULONG port = HxUsbPlug(model);
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        for (const Set& s : c.sets) {
            IUacLevel* volume = Level(family, s.unit, kEntityKindVolume);
            ASSERT_NE(volume, nullptr);
            ASSERT_EQ(volume->Set(0, s.level), STATUS_SUCCESS);
            EXPECT_EQ((model->controls[{false, uint8_t(s.unit), 0x02, s.channel}].cur), s.device)
                << s.unit;
        }
        HxUsbUnplug(port);

        auto fresh = Serial(c.name);
        port = HxUsbPlug(fresh);
        family = Family(port);
        ASSERT_NE(family, nullptr);
        for (const Set& s : c.sets) {
            IUacLevel* volume = Level(family, s.unit, kEntityKindVolume);
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ((fresh->controls[{false, uint8_t(s.unit), 0x02, s.channel}].cur), s.device)
                << s.unit;
            LONG level = 0;
            ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
            // The stored level, not the device's step read back.
            EXPECT_EQ(level, s.level) << s.unit;
        }
        HxUsbUnplug(port);
    }
}

}  // namespace
