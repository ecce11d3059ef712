// Values set through the entity interfaces live in "Settings" of a registry file: after the
// headset is pulled and plugged in again (a device that forgot everything) and the function is
// built anew, every value is back and the device holds it again.
#include <unistd.h>

#include <cstdio>

#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;

class UacPersistence : public UacFunctionFixture {
protected:
    std::string RegistryPath() override {
        // One file per process: the plain and the sanitizer runs may go at once.
        path = testing::TempDir() + "uac_persistence_registry_" + std::to_string(getpid()) +
               ".sqlite";
        std::remove(path.c_str());
        return path;
    }
    void TearDown() override {
        UacFunctionFixture::TearDown();
        std::remove(path.c_str());
    }
    // Pull the headset, reopen the registry file, plug a fresh one in and start again.
    void Replug(std::shared_ptr<HxUsb::CUsbDeviceModel> fresh) {
        Destroy();
        Unplug();
        HxRegistryClose();
        ASSERT_EQ(HxRegistryOpen(path), STATUS_SUCCESS);
        Plug(std::move(fresh));
        ASSERT_EQ(Build(), STATUS_SUCCESS);
    }
    std::string path;
};

TEST_F(UacPersistence, TheGenericHeadsetsVolumeMuteAndOutputTypeComeBack) {
    Plug(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    // Controls of the generic headset: 1 mute and 2 volume of the render unit, 10 the
    // headphone terminal's type selector.
    auto* mute = As<IUacSwitch>(function->Entity(1), IID_IUacSwitch);
    auto* volume = As<IUacLevel>(function->Entity(2), IID_IUacLevel);
    auto* type = As<IUacTerminalSelector>(function->Entity(10), IID_IUacTerminalSelector);
    ASSERT_TRUE(mute && volume && type);
    ASSERT_EQ(volume->Set(0, -393216), STATUS_SUCCESS);
    ASSERT_EQ(volume->Set(1, -655360), STATUS_SUCCESS);
    ASSERT_EQ(mute->Set(0, 1), STATUS_SUCCESS);
    ASSERT_EQ(type->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, 2, 0x02, 1}].cur), -0x600);
    EXPECT_EQ((model->controls[{false, 2, 0x02, 2}].cur), -0xA00);
    EXPECT_EQ((model->controls[{false, 2, 0x01, 0}].cur), 1);
    const auto active = HxUsb::CUsbDeviceModel::TerminalKey(0x81, 0x0800, 3);
    EXPECT_EQ(model->vendorRegisters[active], (std::vector<uint8_t>{0x05, 0x06}));

    Replug(HxUsb::MakeHeadset("uac1-generic"));
    mute = As<IUacSwitch>(function->Entity(1), IID_IUacSwitch);
    volume = As<IUacLevel>(function->Entity(2), IID_IUacLevel);
    type = As<IUacTerminalSelector>(function->Entity(10), IID_IUacTerminalSelector);
    ASSERT_TRUE(mute && volume && type);
    LONG level = 0;
    UCHAR flag = 0;
    ULONG current = 0;
    ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -393216);
    ASSERT_EQ(volume->Get(1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -655360);
    ASSERT_EQ(mute->Get(0, &flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(type->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 3u);
    // The fresh device was sent every value.
    EXPECT_EQ((model->controls[{false, 2, 0x02, 1}].cur), -0x600);
    EXPECT_EQ((model->controls[{false, 2, 0x02, 2}].cur), -0xA00);
    EXPECT_EQ((model->controls[{false, 2, 0x01, 0}].cur), 1);
    EXPECT_EQ(model->vendorRegisters[active], (std::vector<uint8_t>{0x05, 0x06}));
}

TEST_F(UacPersistence, ASelectorsChoiceComesBack) {
    // Two microphones (controls 0 and 1) and a selector 6 over them (control 2).
    const auto device = [] {
        auto m = Device({{0x02, 1, 0x03, 0x06, 0, 1, 0, 0, 0, 0},
                         {0x02, 2, 0x03, 0x06, 0, 1, 0, 0, 0, 0},
                         {0x05, 6, 2, 1, 2, 0},
                         {0x03, 9, 0x01, 0x01, 0, 6, 0}});
        m->controls[{false, 6, 0x00, 0}] = Level(1, 1, 2, 1, 1);
        return m;
    };
    Plug(device());
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    auto* selector = As<IUacSelector>(function->Entity(2), IID_IUacSelector);
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->SetValue(2), STATUS_SUCCESS);
    Replug(device());
    selector = As<IUacSelector>(function->Entity(2), IID_IUacSelector);
    ULONG value = 0;
    ASSERT_EQ(selector->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ((model->controls[{false, 6, 0x00, 0}].cur), 2);
}

}  // namespace
