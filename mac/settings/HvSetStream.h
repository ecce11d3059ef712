// The settings stream that the engine clients read: the settings interface plus ten stream
// operations, and CHvSetStream, which forwards to a store of its own and keeps an alive flag
// that the audio path raises and the settings link reads and lowers.
#pragma once

#include <atomic>

#include "mac/settings/HvSetWrapper.h"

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

// Only settings of sources 0 and 1 are taken from a file or written to one. The export with a
// path only stays the interface's (code 20).
class CHvSetStream : public CHvSetWrapper<AHalvionSettingsBaseStream, eHvSourceGeneralAndUser> {
public:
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

private:
    std::atomic<bool> m_bAlive{true};
};
