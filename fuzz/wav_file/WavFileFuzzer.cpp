// The tools' WAV reader: arbitrary bytes as a file. A file it takes holds whole frames of its
// stated layout; a refusal says why in words and nothing of the file library's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/audiofile/WavFile.h"

namespace {

const std::string& FuzzFilePath() {
    static const std::string path = "/tmp/hx_fuzz_wav_file_" + std::to_string(getpid()) + ".wav";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(FuzzFilePath().c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return 0;
    AudioBuffer audio;
    std::string error;
    WavReadNotes notes;
    if (ReadWav(FuzzFilePath(), &audio, &error, &notes)) {
        if (audio.channels < 1 || audio.rate < 1 || audio.Frames() == 0 ||
            audio.data.size() != audio.Frames() * audio.BytesPerSample() * size_t(audio.channels))
            std::abort();
        double sum = 0;
        for (size_t i = 0; i < audio.data.size() / audio.BytesPerSample(); ++i)
            sum += audio.Sample(i);
        (void)sum;
    } else if (error.empty() || error.find("SF_") != std::string::npos ||
               error.find("internal") != std::string::npos) {
        std::abort();
    }
    return 0;
}
