// The device list and the manual device id: the bytes up to the first NUL (or all of them) as
// "deviceList.plist", looked up for a few models; the rest as the manual device id text. A
// device found is released again; a GUID parse never writes past its record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "mac/common/Log.h"
#include "mac/plugin/devices/HvSetDeviceManager.h"
#include "mac/plugin/qrtclient/QRTClient.h"

namespace {

const std::string& FuzzFilePath() {
    static const std::string path =
        "/tmp/hx_fuzz_mac_device_lookup_" + std::to_string(getpid()) + ".plist";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t listBytes = split != nullptr ? size_t(split - data) : size;
    {
        FILE* f = std::fopen(FuzzFilePath().c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, listBytes, f);
        std::fclose(f);
    }
    HalvionSettings::CHvSetDeviceManager manager(FuzzFilePath().c_str());
    const Common::GUID ids[] = {
        {0x0701, 0x2F70, 0, {}}, {0, 0, 0, {}}, {0xFFFFFFFF, 0xFFFF, 0, {}}};
    for (const Common::GUID& id : ids) {
        AHalvionSettingsBaseDevice* device = nullptr;
        if (manager.FindDevice(id, &device) == eResult_NoError)
            delete device;
    }
    if (split != nullptr) {
        // The settings' text field holds at most 38 characters.
        char text[39] = {};
        const size_t n = std::min<size_t>(size - listBytes - 1, sizeof(text) - 1);
        std::memcpy(text, split + 1, n);
        const Common::GUID guid = CQRTClient::ParseGuid(text);
        (void)guid;
    }
    return 0;
}
