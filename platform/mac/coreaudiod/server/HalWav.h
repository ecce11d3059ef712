// The sound server's WAV files: the built-in input's source and a headset's microphone are read
// from them; the built-in output and a headset's recorded sink are written to them. Host paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CoreAudioServer {

struct HalWavData {
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;  // of the file's samples
    bool isFloat = false;
    std::vector<float> samples;  // interleaved, full scale [-1, 1)
};

// 8/16/24/32-bit integer and 32-bit float PCM; every chunk length is checked against the file.
bool HalReadWav(const std::string& path, HalWavData* out, std::string* why);
// The same over a file's bytes.
bool HalParseWav(const uint8_t* bytes, size_t size, HalWavData* out, std::string* why);

// Writes integer samples (16, 24 or 32 bits) or float samples (bits 0); the header is brought up
// to date after every append, so the file is whole whenever it is read.
class CHalWavWriter {
public:
    CHalWavWriter() = default;
    ~CHalWavWriter();
    CHalWavWriter(const CHalWavWriter&) = delete;
    CHalWavWriter& operator=(const CHalWavWriter&) = delete;

    bool Open(const std::string& path, uint32_t channels, uint32_t rate, uint32_t bits);
    void AppendIntegers(const int32_t* samples, size_t count);
    void AppendFloats(const float* samples, size_t count);
    bool IsOpen() const { return m_fd >= 0; }
    uint32_t Channels() const { return m_channels; }
    void Close();

private:
    void WriteHeader();
    int m_fd = -1;
    uint32_t m_channels = 0;
    uint32_t m_rate = 0;
    uint32_t m_bits = 0;
    uint64_t m_dataBytes = 0;
};

}  // namespace CoreAudioServer
