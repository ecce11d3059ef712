// The settings stream that the engine clients read: the settings interface plus ten stream
// operations, and CHvSetStream, which forwards to a store of its own and keeps an alive flag
// that the audio path raises and the settings link reads and lowers.
#pragma once

#include <atomic>

#include "mac/settings/HvSetBase.h"

class AHalvionSettingsBaseStream : public AHalvionSettingsBase {
public:
    virtual EErrorHolder Open(unsigned int mode) = 0;
    virtual EErrorHolder Close() = 0;
    virtual EErrorHolder IsAlive(bool& alive) = 0;
    virtual EErrorHolder SetDeviceGUID(Common::GUID guid) = 0;
    virtual EErrorHolder Create(unsigned int mode, EHalvionSettingDevice device, char* name) = 0;
    virtual EErrorHolder Delete() = 0;
    virtual EErrorHolder CheckVisibility() = 0;
    virtual EErrorHolder ApplyProfileSettings(Common::GUID profile) = 0;
    virtual EErrorHolder ApplyApplicationSettings() = 0;
    virtual EErrorHolder ApplyGlobalSettings() = 0;
};

class CHvSetStream : public AHalvionSettingsBaseStream {
public:
    CHvSetStream();
    ~CHvSetStream() override;
    CHvSetStream(const CHvSetStream&) = delete;
    CHvSetStream& operator=(const CHvSetStream&) = delete;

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
    // Only settings of sources 0 and 1 are taken from the file.
    EErrorHolder ImportSettings(const char* path) override;
    using AHalvionSettingsBase::ExportSettings;
    EErrorHolder ExportSettings(const char* path, SettingsMask mask);

    EErrorHolder Open(unsigned int mode) override;
    EErrorHolder Close() override;
    // Hands back the flag and lowers it in one step.
    EErrorHolder IsAlive(bool& alive) override;
    EErrorHolder SetDeviceGUID(Common::GUID guid) override;
    EErrorHolder Create(unsigned int mode, EHalvionSettingDevice device, char* name) override;
    EErrorHolder Delete() override;
    EErrorHolder CheckVisibility() override;
    EErrorHolder ApplyProfileSettings(Common::GUID profile) override;
    EErrorHolder ApplyApplicationSettings() override;
    EErrorHolder ApplyGlobalSettings() override;

    CHvSetBase* GetSettingsBase() { return m_pSettingsBase; }

private:
    CHvSetBase* m_pSettingsBase;
    std::atomic<bool> m_bAlive;
};
