#include "mac/settings/HvSetStream.h"

CHvSetStream::CHvSetStream() : m_pSettingsBase(new CHvSetBase()), m_bAlive(true) {}

CHvSetStream::~CHvSetStream() {
    delete m_pSettingsBase;
}

EErrorHolder CHvSetStream::GetApplicationGUID(Common::GUID&) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::GetProfileGUID(Common::GUID&) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::GetDeviceGUID(Common::GUID&) {
    return eResult_NoError;
}

EErrorHolder CHvSetStream::GetSettingsList(EHalvionSetting* list, unsigned long& count) {
    return m_pSettingsBase->GetSettingsList(list, count);
}

EErrorHolder CHvSetStream::GetSetting(unsigned long index, EHalvionSetting* id) {
    return m_pSettingsBase->GetSetting(index, id);
}

EErrorHolder CHvSetStream::IsSettingPresent(EHalvionSetting id, bool* present) {
    return m_pSettingsBase->IsSettingPresent(id, present);
}

EErrorHolder CHvSetStream::GetNextModified(EHalvionSettingDevice device,
                                           EHalvionSettingClass settingClass, EHalvionSetting* id) {
    return m_pSettingsBase->GetNextModified(device, settingClass, id);
}

EErrorHolder CHvSetStream::IgnoreModification(EHalvionSetting id) {
    return m_pSettingsBase->IgnoreModification(id);
}

#define HX_HVSETSTREAM_RW(T)                                               \
    EErrorHolder CHvSetStream::WriteSetting(EHalvionSetting id, T value) { \
        return m_pSettingsBase->WriteSetting(id, value);                   \
    }                                                                      \
    EErrorHolder CHvSetStream::ReadSetting(EHalvionSetting id, T& value) { \
        return m_pSettingsBase->ReadSetting(id, value);                    \
    }
HX_HVSETSTREAM_RW(bool)
HX_HVSETSTREAM_RW(long)
HX_HVSETSTREAM_RW(float)
HX_HVSETSTREAM_RW(FloatCoupleArray)
HX_HVSETSTREAM_RW(FloatArray)
HX_HVSETSTREAM_RW(TcharArray)
HX_HVSETSTREAM_RW(ShortStringArray)
HX_HVSETSTREAM_RW(ByteArray)
#undef HX_HVSETSTREAM_RW

EErrorHolder CHvSetStream::ImportSettings(const char* path) {
    return m_pSettingsBase->ImportSettings(path, eHvSourceGeneralAndUser);
}

EErrorHolder CHvSetStream::ExportSettings(const char* path, SettingsMask mask) {
    return m_pSettingsBase->ExportSettings(path, eHvSourceGeneralAndUser, mask);
}

EErrorHolder CHvSetStream::Open(unsigned int) {
    m_bAlive.store(true);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::Close() {
    m_bAlive.store(false);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::IsAlive(bool& alive) {
    alive = m_bAlive.exchange(false);
    return eResult_NoError;
}

EErrorHolder CHvSetStream::SetDeviceGUID(Common::GUID) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::Create(unsigned int, EHalvionSettingDevice, char*) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::Delete() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::CheckVisibility() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyProfileSettings(Common::GUID) {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyApplicationSettings() {
    return eResult_NoError;
}
EErrorHolder CHvSetStream::ApplyGlobalSettings() {
    return eResult_NoError;
}
