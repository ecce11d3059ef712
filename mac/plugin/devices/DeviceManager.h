// The two interfaces through which the engine clients and their modules reach a headset model's
// tuning: the device manager, which finds a model's settings, and the per-device settings object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Guid.h"
#include "mac/common/Result.h"
#include "mac/settings/HvSetBase.h"

enum EHalvionFormFactorOverride : int32_t {
    eHvFormFactorNone = 0,
    eHvFormFactorSpeakers = 1,
    eHvFormFactorSpeakers2 = 2,
};

class AHalvionSettingsBaseDevice : public AHalvionSettingsBase {
public:
    virtual EErrorHolder GetId(Common::GUID& id) = 0;
    virtual EErrorHolder GetFormFactor(long& formFactor) = 0;
    virtual EErrorHolder GetHWID(char* text, size_t capacity) = 0;
};

namespace HalvionSettings {

// No virtual destructor: the manager is released through its own type.
class IDeviceManager {
public:
    virtual EErrorHolder GetDeviceCount(size_t* count) = 0;
    virtual EErrorHolder GetDevice(size_t index, AHalvionSettingsBaseDevice** device) = 0;
    virtual EErrorHolder FindDevice(EHalvionFormFactorOverride formFactor, char* hwid,
                                    AHalvionSettingsBaseDevice** device) = 0;
    // The caller owns the device it receives.
    virtual EErrorHolder FindDevice(Common::GUID id, AHalvionSettingsBaseDevice** device) = 0;

protected:
    ~IDeviceManager() = default;
};

}  // namespace HalvionSettings
