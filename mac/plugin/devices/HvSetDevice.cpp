#include "mac/plugin/devices/HvSetDevice.h"

CHvSetDevice::CHvSetDevice() : m_pSettingsBase(new CHvSetBase()) {}

CHvSetDevice::~CHvSetDevice() {
    delete m_pSettingsBase;
}

EErrorHolder CHvSetDevice::GetApplicationGUID(Common::GUID&) {
    return eResult_NoError;
}
EErrorHolder CHvSetDevice::GetProfileGUID(Common::GUID&) {
    return eResult_NoError;
}
EErrorHolder CHvSetDevice::GetDeviceGUID(Common::GUID&) {
    return eResult_NoError;
}

EErrorHolder CHvSetDevice::GetSettingsList(EHalvionSetting* list, unsigned long& count) {
    return m_pSettingsBase->GetSettingsList(list, count);
}
EErrorHolder CHvSetDevice::GetSetting(unsigned long index, EHalvionSetting* id) {
    return m_pSettingsBase->GetSetting(index, id);
}
EErrorHolder CHvSetDevice::IsSettingPresent(EHalvionSetting id, bool* present) {
    return m_pSettingsBase->IsSettingPresent(id, present);
}
EErrorHolder CHvSetDevice::GetNextModified(EHalvionSettingDevice device,
                                           EHalvionSettingClass settingClass, EHalvionSetting* id) {
    return m_pSettingsBase->GetNextModified(device, settingClass, id);
}
EErrorHolder CHvSetDevice::IgnoreModification(EHalvionSetting id) {
    return m_pSettingsBase->IgnoreModification(id);
}

#define HX_DEVICE_FORWARD(Type)                                               \
    EErrorHolder CHvSetDevice::WriteSetting(EHalvionSetting id, Type value) { \
        return m_pSettingsBase->WriteSetting(id, value);                      \
    }                                                                         \
    EErrorHolder CHvSetDevice::ReadSetting(EHalvionSetting id, Type& value) { \
        return m_pSettingsBase->ReadSetting(id, value);                       \
    }
HX_DEVICE_FORWARD(bool)
HX_DEVICE_FORWARD(long)
HX_DEVICE_FORWARD(float)
HX_DEVICE_FORWARD(FloatCoupleArray)
HX_DEVICE_FORWARD(FloatArray)
HX_DEVICE_FORWARD(TcharArray)
HX_DEVICE_FORWARD(ShortStringArray)
HX_DEVICE_FORWARD(ByteArray)
#undef HX_DEVICE_FORWARD

EErrorHolder CHvSetDevice::ExportSettings(const char* path) {
    SettingsMask all;
    all.set();
    return m_pSettingsBase->ExportSettings(path, eHvSourceDevice, all);
}

EErrorHolder CHvSetDevice::ImportSettings(const char* path) {
    return m_pSettingsBase->ImportSettings(path, eHvSourceDevice);
}

EErrorHolder CHvSetDevice::GetId(Common::GUID&) {
    return eResult_NoError;
}

EErrorHolder CHvSetDevice::GetFormFactor(long& formFactor) {
    formFactor = 0;
    return eResult_NoError;
}

EErrorHolder CHvSetDevice::GetHWID(char*, size_t) {
    return eResult_NoError;
}
