// The control program's skin art: every image the product layouts name, drawn as vector art,
// the tray icon and the speaker test tones. The output depends on nothing but this code.
#pragma once

#include <string>
#include <vector>

namespace SkinGen {

// Writes "Main\<name>.png" for every image into `skinFolder`, "Main\SystemTray.ico" beside
// them, and the eight test tones into `soundFolder`; answers the files that could not be
// written (empty when all were).
std::vector<std::string> WriteAll(const std::string& skinFolder, const std::string& soundFolder);

// The images' file names ("Main/Close.png", ...), relative to the skin folder.
std::vector<std::string> ImageNames();

// The test tones' file names ("L-Front.wav", ...), in channel order.
std::vector<std::string> SoundNames();

}  // namespace SkinGen
