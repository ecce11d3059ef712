// Where the settings files are opened. Paths are the Mac's own: the shared settings file keeps
// its Mac path, and the Mac C library layer maps every Mac path under the sandbox root (with no
// root set, Mac paths fail); other paths are used as they are.
#pragma once

#include <cstdio>

namespace HalvionSettings {

// The settings that the control application hands to every plug-in instance that starts later.
inline constexpr const char* kSharedSettingsFile =
    "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/current_settings.hsx";

// fopen for the settings files, through the Mac C library layer (MacSys_fopen).
std::FILE* OpenSettingsFile(const char* path, const char* mode);

}  // namespace HalvionSettings
