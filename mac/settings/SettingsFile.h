// Where the settings files are opened. Paths are the Mac's own: the shared settings file keeps
// its Mac path, and the Mac C library layer maps every Mac path under the sandbox root (with no
// root set, Mac paths fail); other paths are used as they are.
#pragma once

#include <cstdio>
#include <string>

namespace HalvionSettings {

// The settings that the control application hands to every plug-in instance that starts later.
inline constexpr const char* kSharedSettingsFile =
    "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/current_settings.hsx";

// fopen for the settings files, through the Mac C library layer (MacSys_fopen).
std::FILE* OpenSettingsFile(const char* path, const char* mode);

// One save of a settings file. Other processes read the shared file whenever they start, also
// while the control application saves it: the document goes to a new file beside the old one,
// which takes the old one's name only once it is complete, so a reader finds the old file or
// the new one, never a part. A path that is not a plain file (a device) is written in place, and
// so is one whose folder takes no new file.
class CSettingsFileSave {
public:
    CSettingsFileSave() = default;
    CSettingsFileSave(const CSettingsFileSave&) = delete;
    CSettingsFileSave& operator=(const CSettingsFileSave&) = delete;
    // A save not committed leaves the old file as it was.
    ~CSettingsFileSave();

    // The stream to write the document to; null when neither can be created (errno set).
    std::FILE* Open(const char* path);
    // Closes the stream and puts the new file in place; false when any write, the close or the
    // renaming failed (the old file is then kept).
    bool Commit();
    // The name the document is written under until the commit; empty when written in place.
    const std::string& TemporaryPath() const { return m_temporary; }
    // Takes away the new files that saves of `path` left when their process ended before the
    // commit (a crash); saves of processes still running keep theirs. Open calls it too.
    static void RemoveLeftovers(const char* path);

private:
    void Abandon();

    std::string m_path;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
};

}  // namespace HalvionSettings
