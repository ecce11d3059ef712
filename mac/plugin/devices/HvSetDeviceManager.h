// The plug-in's device manager: the device list of the plug-in's resources, read once, and the
// per-device settings of the model a GUID names (USB product id in Data1, vendor id in Data2).
#pragma once

#include <Foundation/NSDictionary.h>

#include "mac/plugin/devices/DeviceManager.h"

namespace HalvionSettings {

inline constexpr const char* kDeviceListPath =
    "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/Devices/"
    "deviceList.plist";

class CHvSetDeviceManager : public IDeviceManager {
public:
    CHvSetDeviceManager();
    // A list read from another file (the tools and tests).
    explicit CHvSetDeviceManager(const char* listPath);
    ~CHvSetDeviceManager() = default;

    EErrorHolder GetDeviceCount(size_t* count) override;
    EErrorHolder GetDevice(size_t index, AHalvionSettingsBaseDevice** device) override;
    EErrorHolder FindDevice(EHalvionFormFactorOverride formFactor, char* hwid,
                            AHalvionSettingsBaseDevice** device) override;
    EErrorHolder FindDevice(Common::GUID id, AHalvionSettingsBaseDevice** device) override;

    // The path of the model's ".hsx" file, or false when the list names none (the last
    // matching entry wins; entries of the wrong kinds are skipped).
    bool FindHsxPath(const Common::GUID& id, std::string& path) const;
    bool HasList() const { return m_pDeviceList.get() != nullptr; }

private:
    NSRef<NSDictionary> m_pDeviceList;
};

}  // namespace HalvionSettings
