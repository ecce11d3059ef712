/*
 * Prepares the process shared by the plug-in tests: the factory runs once, and each fixture then
 * starts from an emptied simulated HAL and USB registry with the plug-in's globals back at fixed
 * values. Flushing notifications and rebuilding the allowed-device list keep the plug-in in step
 * with the devices a test adds.
 */
#include "mac/plugin/tests/PlugInTestSupport.h"

#include "mac/common/Log.h"

namespace plugin_test_support {

CoreAudioServer::HalDeviceConfig HeadsetConfig(const std::string& name, uint32_t outChannels,
                                               uint32_t inChannels, std::vector<double> rates) {
    CoreAudioServer::HalDeviceConfig config;
    config.name = name;
    config.modelUid = name + ":model";
    config.rates = std::move(rates);
    config.output = {outChannels, 1, true, true, -40 * 256, 0};
    config.input = {inChannels, 1, false, false, -20 * 256, 0};
    return config;
}

void EnsurePatched() {
    // The initialiser of a function-local static runs once, so later calls neither patch again nor
    // create another plug-in object.
    static const bool done = [] {
        g_pluginWaitSeconds = 0.2;
        New_PlugIn(nullptr, HalType());
        return true;
    }();
    (void)done;
}

void PlugInFixture::SetUp() {
    if (InChild())
        GTEST_SKIP() << "runs in the parent process";
    EnsurePatched();
    ASSERT_NE(plugin.load(), nullptr);
    HxCoreAudioLocalReset();
    MacIOKit::RegistryClear();
    // The listener went with the reset: the plug-in listens again.
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, DeviceListener, nullptr);
    Rebuild();
    g_fsampleRate = 44100.0f;
    g_bundleIDName.reset();
    plugin.load()->m_queueChannelNumber = 0;
}

void PlugInFixture::TearDown() {
    // Google Test calls TearDown even after SetUp was skipped, so the child check is repeated
    // here.
    if (InChild())
        return;
    HxCoreAudioLocalReset();
    MacIOKit::RegistryClear();
    if (plugin.load())
        plugin.load()->SetAllowedDevicesID();
}

AudioObjectID PlugInFixture::AddHeadset(const CoreAudioServer::HalDeviceConfig& config,
                                        uint32_t usbProduct) {
    // The USB entry has to exist before the device is added, because the device notification makes
    // the plug-in rebuild its list.
    if (usbProduct != 0)
        MacIOKit::RegistryPlug(0x2F70, usbProduct, config.name);
    const AudioObjectID id = HxCoreAudioLocalAddDevice(&config);
    EXPECT_NE(id, 0u);
    HxCoreAudioFlushNotifications();
    return id;
}

void PlugInFixture::Rebuild() {
    HxCoreAudioFlushNotifications();
    plugin.load()->SetAllowedDevicesID();
}

}  // namespace plugin_test_support
