/*
 * Turns interleaved PCM into one float array per channel in two passes: the first converts samples
 * into the scratch by width, the second splits the scratch without regard to width.
 */
#include "driver/core/stream/PcmPlanes.h"

#include <climits>

namespace pcm_planes_detail {

constexpr ULONG kMaxPlanes = 8;

}  // namespace pcm_planes_detail

void SplitPcmIntoPlanes(const void* pcm, float* const* channels, float* scratch, ULONG frames,
                        const WAVEFORMATEXTENSIBLE* format) {
    if (!pcm || !channels || !scratch || !format || frames == 0)
        return;
    const ULONG n = format->Format.nChannels;
    // The frame limit keeps frames * n from wrapping in 32 bits; the scratch must have room for
    // that many floats.
    if (n == 0 || n > pcm_planes_detail::kMaxPlanes || frames > ULONG(INT_MAX) / n)
        return;
    for (ULONG c = 0; c < n; ++c)
        if (!channels[c])
            return;
    const ULONG samples = frames * n;
    const auto* in = static_cast<const UCHAR*>(pcm);
    switch (format->Format.wBitsPerSample) {
        case 16:
            for (ULONG i = 0; i < samples; ++i) {
                const SHORT s = SHORT(USHORT(in[2 * i] | in[2 * i + 1] << 8));
                scratch[i] = float(s) * (1.0f / 32768.0f);
            }
            break;
        case 24:
            for (ULONG i = 0; i < samples; ++i) {
                // The index is widened because three times a large sample number can exceed 32
                // bits.
                const UCHAR* p = in + 3 * SIZE_T(i);
                LONG s = LONG(ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16);
                // Extends the sign of the 24-bit value: 0xFFFFFF is 16777215, less 16777216 gives
                // -1.
                if (s & 0x800000)
                    s -= 0x1000000;
                scratch[i] = float(double(s) / 8388608.0);
            }
            break;
        case 32:
            for (ULONG i = 0; i < samples; ++i) {
                const LONG s = LONG(ULONG(in[4 * i]) | ULONG(in[4 * i + 1]) << 8 |
                                    ULONG(in[4 * i + 2]) << 16 | ULONG(in[4 * i + 3]) << 24);
                scratch[i] = float(double(s) * (1.0 / 2147483648.0));
            }
            break;
        default:
            break;  // only split
    }
    // With 2 channels, frame 3 of channel 1 comes from scratch[7].
    for (ULONG f = 0; f < frames; ++f)
        for (ULONG c = 0; c < n; ++c)
            channels[c][f] = scratch[SIZE_T(f) * n + c];
}
