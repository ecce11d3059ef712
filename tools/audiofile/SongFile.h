// A song for the Mac tools, read as every tool reads its input (a FIFO as it comes, a file cut
// short refused) into the sound server's form. Apart from the tools' sources: the tools' audio
// buffer and the sound framework's share a name.
#pragma once

#include <string>

#include "platform/mac/coreaudiod/server/HalWav.h"

namespace song_file {

// False with the tools' message (it names the path) for a file they refuse.
bool ReadSong(const std::string& path, CoreAudioServer::HalWavData* song, std::string* why);

}  // namespace song_file
