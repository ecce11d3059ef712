// The plug-in in the test process: CoreAudio patched once by the factory (HAL type), simulated
// headsets added to the in-process HAL with their USB entries, and tests that must see an
// unpatched process run in a fresh copy of this program.
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>
#include <IOKit/IOKitRegistry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mac/coreaudiotools/AllowedDeviceTable.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"

extern "C" void* New_PlugIn(CFAllocatorRef allocator, CFUUIDRef type);

namespace plugin_test_support {

inline CFUUIDRef HalType() {
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6,
                                          0x9C, 0x31, 0x00, 0x03, 0x93, 0x15, 0xCD, 0x46);
}

inline CFUUIDRef OtherType() {
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00);
}

// Runs one test of this program in a new process with HX_PLUGIN_CHILD set; its exit status.
inline int RunChild(const std::string& test, const char* appName = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HX_PLUGIN_CHILD", "1", 1);
        if (appName)
            setenv("HX_MAC_APP_NAME", appName, 1);
        const std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "hx_mac_plugin_tests", filter.c_str(), "--gtest_brief=1",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

inline bool InChild() {
    return std::getenv("HX_PLUGIN_CHILD") != nullptr;
}

CoreAudioServer::HalDeviceConfig HeadsetConfig(const std::string& name, uint32_t outChannels,
                                               uint32_t inChannels,
                                               std::vector<double> rates = {48000.0, 44100.0});

// The process patched once, with a plug-in object.
void EnsurePatched();

struct PlugInFixture : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
    // A device in the HAL and, with `usbProduct`, its USB entry of the allowed vendor: the
    // plug-in's list is rebuilt through the 'dev#' notification.
    AudioObjectID AddHeadset(const CoreAudioServer::HalDeviceConfig& config, uint32_t usbProduct);
    void Rebuild();
    TervelAudioPlugin* Plugin() const { return plugin.load(); }
};

}  // namespace plugin_test_support
