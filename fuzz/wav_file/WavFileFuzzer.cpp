// The tools' WAV reader: arbitrary bytes as a file. A file it takes holds whole frames of its
// stated layout; a refusal says why in words and nothing of the file library's. The reader a
// piece at a time takes only files the whole reader takes, and gives their very bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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
    const bool whole = ReadWav(FuzzFilePath(), &audio, &error, &notes);
    {
        CWavStream stream;
        std::string streamError;
        if (stream.Open(FuzzFilePath(), &streamError)) {
            if (!whole || stream.Rate() != audio.rate || stream.Channels() != audio.channels ||
                stream.Sample() != audio.sample || stream.Frames() != audio.Frames())
                std::abort();
            // In uneven pieces, as a render pass takes them.
            std::vector<uint8_t> bytes(audio.data.size());
            const size_t frameBytes = audio.BytesPerSample() * size_t(audio.channels);
            size_t at = 0;
            for (size_t piece = 1; at < stream.Frames(); piece = piece * 3 % 1031 + 1) {
                const size_t got = stream.Read(bytes.data() + at * frameBytes,
                                               std::min(piece, stream.Frames() - at));
                if (got == 0)
                    break;
                at += got;
            }
            if (at != stream.Frames() || bytes != audio.data)
                std::abort();
        } else if (!streamError.empty() && (whole || streamError != error)) {
            std::abort();  // a refusal is the whole reader's, in its words
        }
    }
    if (whole) {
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
