// One headset model's tuning: a settings store of its own, filled from the model's ".hsx" file
// with the settings of source 3.
#pragma once

#include "mac/plugin/devices/DeviceManager.h"

class CHvSetDevice : public AHalvionSettingsBaseDevice {
public:
    CHvSetDevice();
    ~CHvSetDevice() override;
    CHvSetDevice(const CHvSetDevice&) = delete;
    CHvSetDevice& operator=(const CHvSetDevice&) = delete;

    EErrorHolder GetApplicationGUID(Common::GUID& guid) override;
    EErrorHolder GetProfileGUID(Common::GUID& guid) override;
    EErrorHolder GetDeviceGUID(Common::GUID& guid) override;
    EErrorHolder GetSettingsList(EHalvionSetting* list, unsigned long& count) override;
    EErrorHolder GetSetting(unsigned long index, EHalvionSetting* id) override;
    EErrorHolder IsSettingPresent(EHalvionSetting id, bool* present) override;
    EErrorHolder GetNextModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                 EHalvionSetting* id) override;
    EErrorHolder IgnoreModification(EHalvionSetting id) override;
    EErrorHolder WriteSetting(EHalvionSetting id, bool value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, long value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, float value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, FloatCoupleArray value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, FloatArray value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, TcharArray value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, ShortStringArray value) override;
    EErrorHolder WriteSetting(EHalvionSetting id, ByteArray value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, bool& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, long& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, float& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, FloatCoupleArray& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, FloatArray& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, TcharArray& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, ShortStringArray& value) override;
    EErrorHolder ReadSetting(EHalvionSetting id, ByteArray& value) override;
    EErrorHolder ExportSettings(const char* path) override;
    EErrorHolder ImportSettings(const char* path) override;
    EErrorHolder GetId(Common::GUID& id) override;
    EErrorHolder GetFormFactor(long& formFactor) override;
    EErrorHolder GetHWID(char* text, size_t capacity) override;

    CHvSetBase* GetSettingsBase() { return m_pSettingsBase; }

private:
    CHvSetBase* m_pSettingsBase;
};
