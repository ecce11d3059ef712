// Where the settings files are opened. The shared settings file keeps its Mac path; the one
// open function below maps the Mac's absolute paths under the sandbox root (HX_MAC_ROOT) until
// the Mac C library layer does it for every file call of Mac code.
#pragma once

#include <cstdio>

namespace HalvionSettings {

// The settings that the control application hands to every plug-in instance that starts later.
inline constexpr const char* kSharedSettingsFile =
    "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/current_settings.hsx";

// fopen for the settings files. A Mac path with no sandbox root, or one that climbs out of the
// root with "..", is refused (null, errno ENOENT); other paths are opened as they are.
std::FILE* OpenSettingsFile(const char* path, const char* mode);

}  // namespace HalvionSettings
