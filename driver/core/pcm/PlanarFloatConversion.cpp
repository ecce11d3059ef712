/*
 * Checks the layout, then converts in two steps through the caller's interleaved scratch: PCM to
 * scratch to planes, or planes to scratch to PCM. Both directions overwrite the scratch, so it
 * must not overlap the planes or the PCM buffer. A refused layout returns before anything is
 * written.
 */
#include "driver/core/pcm/PlanarFloatConversion.h"

#include <climits>

#include <ipp.h>

#include "driver/core/pcm/SampleConversion.h"

namespace {

// The pipes' channel tables have eight entries.
constexpr WORD kMaxPlanarChannels = 8;

bool UsableLayout(const WAVEFORMATEXTENSIBLE* format, ULONG frames) {
    if (!format || frames == 0)
        return false;
    const WORD channels = format->Format.nChannels;
    if (channels == 0 || channels > kMaxPlanarChannels)
        return false;
    const WORD bits = format->Format.wBitsPerSample;
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    // Keeps frames x channels within the int the conversions take: eight channels allow 268435455
    // frames, or 2147483640 samples.
    return frames <= ULONG(INT_MAX / channels);
}

// Bit depth alone decides here: these helpers serve integer pipes only.
WAVEFORMATEXTENSIBLE AsPcm(const WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEXTENSIBLE pcm = format;
    // Replacing the tag also hides SubFormat from DspEffectiveTag, so an extensible float record
    // reaches the switch on bit depth instead of the float copy.
    pcm.Format.wFormatTag = WAVE_FORMAT_PCM;
    return pcm;
}

}  // namespace

void ConvertPcmToPlanarFloat(const void* pcm, float* const* channels, float* scratch, ULONG frames,
                             const WAVEFORMATEXTENSIBLE* format) {
    if (!UsableLayout(format, frames))
        return;
    const int n = format->Format.nChannels;
    DspSamplesToFloat(pcm, scratch, int(frames) * n, AsPcm(*format));
    ippsDeinterleave_32f(scratch, n, int(frames), const_cast<Ipp32f**>(channels));
}

void ConvertPlanarFloatToPcm(void* pcm, const float* const* channels, float* scratch, ULONG frames,
                             const WAVEFORMATEXTENSIBLE* format) {
    if (!UsableLayout(format, frames))
        return;
    const int n = format->Format.nChannels;
    ippsInterleave_32f(channels, n, int(frames), scratch);
    DspFloatToSamples(scratch, pcm, int(frames) * n, AsPcm(*format));
}
