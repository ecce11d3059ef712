// The control application's images, drawn as vector art: slider tracks, fills and knobs, the
// buttons' faces, the seven speaker buttons and the status display (radar, skull, flow layers).
#pragma once

#include <string>
#include <vector>

namespace MacSkin {
// Writes every image as "<name>.png" into a host folder; answers the names that could not be
// written (empty when all were).
std::vector<std::string> WriteAll(const std::string& folder);
// The names of every image (with ".png").
std::vector<std::string> Names();
}  // namespace MacSkin
