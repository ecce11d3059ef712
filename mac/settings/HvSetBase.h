// The settings objects: AHalvionSettingsBase, the interface of typed reads and writes, marks,
// trait queries and file import and export; CHvSetBase, its one store, which owns a bank and
// remembers every setting that an import found in a file.
#pragma once

#include "mac/common/Guid.h"
#include "mac/common/Result.h"
#include "mac/settings/SettingsBank.h"

// The eight value types of a setting, in the order of their typed slots: X(T, A) for each.
// clang-format off
#define HX_SETTING_VALUE_TYPES(X, A) \
    X(bool, A) X(long, A) X(float, A) \
    X(FloatCoupleArray, A) X(FloatArray, A) X(TcharArray, A) X(ShortStringArray, A) X(ByteArray, A)
// clang-format on
#define HX_SETTINGS_WRITE_SLOT(T, END) \
    virtual EErrorHolder WriteSetting(EHalvionSetting id, T value) END;
#define HX_SETTINGS_READ_SLOT(T, END) \
    virtual EErrorHolder ReadSetting(EHalvionSetting id, T& value) END;

// Slots 2 to 25 of every settings object, in slot order: the three GUID getters, the list and
// presence queries, the modification marks, the eight typed writes, then the eight typed reads.
// The interface ends each with `= 0` and every implementation with `override`, so the list is
// written once.
#define HX_SETTINGS_SLOTS(END)                                                                     \
    virtual EErrorHolder GetApplicationGUID(Common::GUID& guid) END;                               \
    virtual EErrorHolder GetProfileGUID(Common::GUID& guid) END;                                   \
    virtual EErrorHolder GetDeviceGUID(Common::GUID& guid) END;                                    \
    virtual EErrorHolder GetSettingsList(EHalvionSetting* list, unsigned long& count) END;         \
    virtual EErrorHolder GetSetting(unsigned long index, EHalvionSetting* id) END;                 \
    virtual EErrorHolder IsSettingPresent(EHalvionSetting id, bool* present) END;                  \
    virtual EErrorHolder GetNextModified(                                                          \
        EHalvionSettingDevice device, EHalvionSettingClass settingClass, EHalvionSetting* id) END; \
    virtual EErrorHolder IgnoreModification(EHalvionSetting id) END;                               \
    HX_SETTING_VALUE_TYPES(HX_SETTINGS_WRITE_SLOT, END)                                            \
    HX_SETTING_VALUE_TYPES(HX_SETTINGS_READ_SLOT, END)

class AHalvionSettingsBase {
public:
    virtual ~AHalvionSettingsBase();

    HX_SETTINGS_SLOTS(= 0)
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

    HX_SETTINGS_SLOTS(override)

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
