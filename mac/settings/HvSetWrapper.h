// The part of a settings object that a settings stream and a per-device settings object have in
// common: a store of its own (a CHvSetBase, created with the object and destroyed with it) that
// every read, write and mark goes to, GUID getters that answer 0 and write nothing, and an
// import that takes only the settings of the object's source. Each object adds what it has of
// its own on top.
#pragma once

#include "mac/settings/HvSetBase.h"

template <class Interface, EHalvionSettingSource kSource>
class CHvSetWrapper : public Interface {
public:
    CHvSetWrapper() : m_pSettingsBase(new CHvSetBase()) {}
    ~CHvSetWrapper() override { delete m_pSettingsBase; }
    CHvSetWrapper(const CHvSetWrapper&) = delete;
    CHvSetWrapper& operator=(const CHvSetWrapper&) = delete;

    EErrorHolder GetApplicationGUID(Common::GUID&) override { return eResult_NoError; }
    EErrorHolder GetProfileGUID(Common::GUID&) override { return eResult_NoError; }
    EErrorHolder GetDeviceGUID(Common::GUID&) override { return eResult_NoError; }
    EErrorHolder GetSettingsList(EHalvionSetting* list, unsigned long& count) override {
        return m_pSettingsBase->GetSettingsList(list, count);
    }
    EErrorHolder GetSetting(unsigned long index, EHalvionSetting* id) override {
        return m_pSettingsBase->GetSetting(index, id);
    }
    EErrorHolder IsSettingPresent(EHalvionSetting id, bool* present) override {
        return m_pSettingsBase->IsSettingPresent(id, present);
    }
    EErrorHolder GetNextModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                 EHalvionSetting* id) override {
        return m_pSettingsBase->GetNextModified(device, settingClass, id);
    }
    EErrorHolder IgnoreModification(EHalvionSetting id) override {
        return m_pSettingsBase->IgnoreModification(id);
    }
#define HX_HVSETWRAPPER_RW(T, unused)                                 \
    EErrorHolder WriteSetting(EHalvionSetting id, T value) override { \
        return m_pSettingsBase->WriteSetting(id, value);              \
    }                                                                 \
    EErrorHolder ReadSetting(EHalvionSetting id, T& value) override { \
        return m_pSettingsBase->ReadSetting(id, value);               \
    }
    HX_SETTING_VALUE_TYPES(HX_HVSETWRAPPER_RW, )
#undef HX_HVSETWRAPPER_RW

    EErrorHolder ImportSettings(const char* path) override {
        return m_pSettingsBase->ImportSettings(path, kSource);
    }

    CHvSetBase* GetSettingsBase() {
        return m_pSettingsBase;
    }

protected:
    // Writes the settings of the object's source that are in `mask` or came from an import.
    EErrorHolder ExportSource(const char* path, SettingsMask mask) {
        return m_pSettingsBase->ExportSettings(path, kSource, mask);
    }

private:
    CHvSetBase* m_pSettingsBase;
};
