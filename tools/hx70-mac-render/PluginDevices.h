// The plug-in bundle's device files laid out under a scratch sandbox root for the offline tools,
// unless the host already chose a root (HX_MAC_ROOT).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/mac/system/Sandbox.h"
#include "tools/audiofile/Temporaries.h"

namespace plugin_devices_detail {

class CBundleDevices {
public:
    // `devicesDir`: the source tree's folder of the device list and tuning files.
    explicit CBundleDevices(const std::string& devicesDir) {
        if (MacSystem::SandboxRootSet())
            return;
        m_root = MakeTemporaryFolder("hx70-plugin");
        if (m_root.empty())
            return;
        std::error_code ec;
        const std::filesystem::path target =
            std::filesystem::path(m_root) /
            "Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/Devices";
        std::filesystem::create_directories(target, ec);
        if (!ec)
            std::filesystem::copy(devicesDir, target, std::filesystem::copy_options::recursive, ec);
        m_ok = !ec && MacSystem::SandboxSetRoot(m_root);
    }
    ~CBundleDevices() {
        if (m_root.empty())
            return;
        MacSystem::SandboxSetRoot("");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        DropTemporary(m_root);
    }
    CBundleDevices(const CBundleDevices&) = delete;
    CBundleDevices& operator=(const CBundleDevices&) = delete;
    bool Ok() const { return m_ok || m_root.empty(); }

private:
    std::string m_root;
    bool m_ok = false;
};

}  // namespace plugin_devices_detail
