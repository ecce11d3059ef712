// The test sound's wave file read from its bytes.
#include "platform/vendor/cfglink/CfglinkWave.h"

#include <cstring>

#include <mmreg.h>

namespace hx::vendor::cfglink {

bool ParseTestSoundWave(const BYTE* bytes, size_t size, std::vector<int16_t>* samples,
                        ULONG* channels, ULONG* rate) {
    // memcpy because a field may lie at an unaligned offset. Neither helper checks bounds; the
    // caller must have done so.
    auto u32 = [&](size_t at) {
        ULONG v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        USHORT v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    bool format = false;
    for (size_t at = 12; at + 8 <= size;) {
        const ULONG chunk = u32(at + 4);
        // The loop condition keeps this subtraction from wrapping below zero.
        if (chunk > size - at - 8)
            return false;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
            if (chunk < 16)
                return false;
            // The last field read ends at at + 24, exactly the 8-byte header plus the 16 bytes
            // required above.
            const USHORT tag = u16(at + 8), ch = u16(at + 10), bits = u16(at + 22);
            *rate = u32(at + 12);
            if ((tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_EXTENSIBLE) || bits != 16 || ch < 1 ||
                ch > 8 || *rate < 8000 || *rate > 192000)
                return false;
            *channels = ch;
            format = true;
        } else if (std::memcmp(bytes + at, "data", 4) == 0) {
            // Without the format the frame size is unknown, so it must come first.
            if (!format)
                return false;
            // Less than one whole frame is no sound (and nothing to copy).
            const size_t frames = chunk / (2 * *channels);
            // A 10-byte stereo chunk holds 10 / 4 = 2 frames; the last 2 bytes are left out.
            if (frames == 0)
                return false;
            samples->resize(frames * *channels);
            std::memcpy(samples->data(), bytes + at + 8, samples->size() * 2);
            return true;
        }
        // Chunks are padded to an even length: one of 5 bytes advances by 14.
        at += 8 + size_t(chunk) + (chunk & 1);
    }
    return false;
}

}  // namespace hx::vendor::cfglink
