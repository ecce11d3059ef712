// The settings objects: AHalvionSettingsBase, the interface of typed reads and writes, marks,
// trait queries and file import and export; CHvSetBase, its one store, which owns a bank and
// remembers every setting that an import found in a file.
#pragma once

#include "mac/engine/common/Guid.h"
#include "mac/engine/common/Result.h"
#include "mac/settings/SettingsBank.h"

class AHalvionSettingsBase {
public:
    virtual ~AHalvionSettingsBase();

    virtual EErrorHolder GetApplicationGUID(Common::GUID& guid) = 0;
    virtual EErrorHolder GetProfileGUID(Common::GUID& guid) = 0;
    virtual EErrorHolder GetDeviceGUID(Common::GUID& guid) = 0;
    virtual EErrorHolder GetSettingsList(EHalvionSetting* list, unsigned long& count) = 0;
    virtual EErrorHolder GetSetting(unsigned long index, EHalvionSetting* id) = 0;
    virtual EErrorHolder IsSettingPresent(EHalvionSetting id, bool* present) = 0;
    virtual EErrorHolder GetNextModified(EHalvionSettingDevice device,
                                         EHalvionSettingClass settingClass,
                                         EHalvionSetting* id) = 0;
    virtual EErrorHolder IgnoreModification(EHalvionSetting id) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, bool value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, long value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, float value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, FloatCoupleArray value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, FloatArray value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, TcharArray value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, ShortStringArray value) = 0;
    virtual EErrorHolder WriteSetting(EHalvionSetting id, ByteArray value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, bool& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, long& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, float& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, FloatCoupleArray& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, FloatArray& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, TcharArray& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, ShortStringArray& value) = 0;
    virtual EErrorHolder ReadSetting(EHalvionSetting id, ByteArray& value) = 0;
    // Not implemented here (code 20); the stores export and import with a source filter.
    virtual EErrorHolder ExportSettings(const char* path);
    virtual EErrorHolder ImportSettings(const char* path);

    // Trait reads: the traits table only, the same for every object.
    EErrorHolder ReadDefaultSetting(EHalvionSetting id, bool& value) const;
    EErrorHolder ReadDefaultSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadDefaultSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadMinSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadMinSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadMaxSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadMaxSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadSettingDevice(EHalvionSetting id, EHalvionSettingDevice& device) const;
    EErrorHolder ReadSettingClass(EHalvionSetting id, EHalvionSettingClass& settingClass) const;
    EErrorHolder ReadSettingSource(EHalvionSetting id, EHalvionSettingSource& source) const;
    EErrorHolder ReadSettingType(EHalvionSetting id, EHalvionSettingType& type) const;
    EErrorHolder ReadSettingState(EHalvionSetting id, bool& state) const;
    EErrorHolder ReadSettingName(EHalvionSetting id, const char*& name) const;

    // Every setting's default; read by nobody, kept for the life of the program.
    static HalvionSettings::CSettingsBank s_defaultBank;
};

class CHvSetBase : public AHalvionSettingsBase {
public:
    CHvSetBase();
    ~CHvSetBase() override;
    CHvSetBase(const CHvSetBase&) = delete;
    CHvSetBase& operator=(const CHvSetBase&) = delete;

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

    using AHalvionSettingsBase::ExportSettings;
    using AHalvionSettingsBase::ImportSettings;
    // Writes the settings of `source` that are in `mask` or were loaded by an import.
    EErrorHolder ExportSettings(const char* path, EHalvionSettingSource source, SettingsMask mask);
    EErrorHolder ImportSettings(const char* path, EHalvionSettingSource source);

    EErrorHolder SetModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                             SettingsMask modified);

    // The bank, for the library's own checks and tools.
    HalvionSettings::CSettingsBank* GetSettingsBank() { return m_pSettingsBank; }
    const SettingsMask& GetLoadedSettings() const { return m_loadedSettings; }

private:
    HalvionSettings::CSettingsBank* m_pSettingsBank;
    SettingsMask m_loadedSettings;
};
