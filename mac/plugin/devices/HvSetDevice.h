// One headset model's tuning: a settings store of its own, filled from the model's ".hsx" file
// with the settings of source 3.
#pragma once

#include "mac/plugin/devices/DeviceManager.h"
#include "mac/settings/HvSetWrapper.h"

class CHvSetDevice : public CHvSetWrapper<AHalvionSettingsBaseDevice, eHvSourceDevice> {
public:
    // Writes every setting of source 3.
    EErrorHolder ExportSettings(const char* path) override;
    EErrorHolder GetId(Common::GUID& id) override;
    EErrorHolder GetFormFactor(long& formFactor) override;
    EErrorHolder GetHWID(char* text, size_t capacity) override;
};
