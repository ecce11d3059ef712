// The Mac common library's readers of outside input: Base64 text from settings files, and wave
// format records from the sound system. The whole input is decoded as Base64 text; its first 40
// bytes are also a WaveFormatExtensible, read and given to both converters, which then convert
// the input's tail to float and back. Nothing may read or write outside the buffers, and a
// refused record leaves the converters as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mac/common/Base64.h"
#include "mac/common/SysMem.h"
#include "mac/common/WaveFloatConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    if (Common::base64_decode(text.c_str(), &bytes, &length) == eResult_NoError) {
        // What was decoded encodes to the text's alphabet part again.
        char* again = nullptr;
        if (Common::base64_encode(bytes, length, &again) != eResult_NoError) {
            std::abort();
        }
        if (std::strlen(again) != std::strlen(text.c_str())) {
            std::abort();
        }
        SysMem::Free(again);
        SysMem::Free(bytes);
    } else if (bytes != nullptr || length != 0) {
        std::abort();
    }

    if (size < sizeof(WaveFormatExtensible)) {
        return 0;
    }
    WaveFormatExtensible record;
    std::memcpy(&record, data, sizeof(record));
    Common::WaveBufferFormat format;
    const EResult read = format.FromWaveFormatExtensible(record);
    if (read == eResult_NoError && format.sampleFormat > Common::eWaveSample_F32) {
        std::abort();
    }
    Common::CWaveToFloat toFloat;
    Common::CFloatToWave fromFloat;
    const EResult in = toFloat.SetWaveFormat(record);
    const EResult out = fromFloat.SetWaveFormat(record);
    if (in != out || (read != eResult_NoError && in == eResult_NoError)) {
        std::abort();
    }
    if (in != eResult_NoError) {
        // Refused: still the initial float copy of no channels.
        if (toFloat.GetChannelCount() != 0 || toFloat.GetWaveFormat().sampleFormat != 1) {
            std::abort();
        }
        return 0;
    }
    const unsigned sampleBytes = toFloat.GetSampleBytes();
    const size_t samples = (size - sizeof(record)) / sampleBytes;
    // The tail in a buffer of its own exact size, so that any overrun is seen.
    std::vector<uint8_t> tail(data + sizeof(record), data + sizeof(record) + samples * sampleBytes);
    std::vector<float> floats(samples);
    const void* readEnd = toFloat.Convert(tail.data(), samples, floats.data());
    std::vector<uint8_t> back(samples * fromFloat.GetSampleBytes());
    void* writeEnd = fromFloat.Convert(floats.data(), samples, back.data());
    if (readEnd != tail.data() + tail.size() || writeEnd != back.data() + back.size()) {
        std::abort();
    }
    // 8-, 16- and 24-bit samples survive the way to float and back.
    if (format.sampleFormat <= Common::eWaveSample_S24 && back != tail) {
        std::abort();
    }
    return 0;
}
