/*
 * Reads a WAV file through ReadWav and converts its samples to float fractions of full scale,
 * setting `song` only on success.
 */
#include "tools/audiofile/SongFile.h"

#include "tools/audiofile/WavFile.h"

namespace song_file {

bool ReadSong(const std::string& path, CoreAudioServer::HalWavData* song, std::string* why) {
    AudioBuffer audio;
    if (!ReadWav(path, &audio, why))
        return false;
    CoreAudioServer::HalWavData out;
    out.channels = uint32_t(audio.channels);
    out.rate = uint32_t(audio.rate);
    // The size as held in memory: 24-bit gives 8 * 3, while 8-bit files arrive as float and give
    // 32.
    out.bits = uint32_t(8 * audio.BytesPerSample());
    out.isFloat = audio.sample == SampleKind::F32;
    out.samples.resize(audio.Frames() * size_t(audio.channels));
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = float(audio.Sample(i));
    *song = std::move(out);
    return true;
}

}  // namespace song_file
