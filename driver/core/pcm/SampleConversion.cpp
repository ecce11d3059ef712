/*
 * Picks the conversion from the effective tag first and the bit depth second: float is copied, and
 * the remaining tags are treated as integer PCM. The two directions use matching scales. An
 * integer width other than 16, 24 or 32 leaves the destination as it was, so callers must check
 * the width if they rely on the output.
 */
#include "driver/core/pcm/SampleConversion.h"

#include <cstring>

#include <ipp.h>

WORD DspEffectiveTag(const WAVEFORMATEXTENSIBLE& format) {
    // Standard subformat GUIDs carry the plain format tag in Data1, for example 3 for IEEE float.
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return WORD(format.SubFormat.Data1);
    return format.Format.wFormatTag;
}

bool DspIsFloat(const WAVEFORMATEXTENSIBLE& format) {
    return DspEffectiveTag(format) == WAVE_FORMAT_IEEE_FLOAT;
}

void DspSamplesToFloat(const void* src, float* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format) {
    if (samples <= 0)
        return;
    if (DspIsFloat(format)) {
        // Float samples are taken as 4 bytes each, whatever wBitsPerSample says.
        std::memcpy(dst, src, size_t(samples) * 4);
        return;
    }
    switch (format.Format.wBitsPerSample) {
        case 16:
            ippsConvert_16s32f_Sfs(static_cast<const Ipp16s*>(src), dst, samples, 15);
            break;
        case 24:
            // Gives whole-number floats, exact because 24 bits fit a float's significand; the
            // division then scales them, 4194304 becoming 0.5.
            ippsConvert_24s32f(static_cast<const Ipp8u*>(src), dst, samples);
            ippsDivC_32f_I(8388608.0f, dst, samples);
            break;
        case 32:
            ippsConvert_32s32f_Sfs(static_cast<const Ipp32s*>(src), dst, samples, 31);
            break;
        default:
            break;
    }
}

void DspFloatToSamples(const float* src, void* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format) {
    if (samples <= 0)
        return;
    if (DspIsFloat(format)) {
        std::memcpy(dst, src, size_t(samples) * 4);
        return;
    }
    switch (format.Format.wBitsPerSample) {
        case 16:
            // The negative factor multiplies by 2^15: 0.5 gives 16384, while 1.0 gives 32768 and
            // saturates to 32767.
            ippsConvert_32f16s_Sfs(src, static_cast<Ipp16s*>(dst), samples, ippRndZero, -15);
            break;
        case 24:
            ippsConvert_32f24s_Sfs(src, static_cast<Ipp8u*>(dst), samples, -23);
            break;
        case 32:
            ippsConvert_32f32s_Sfs(src, static_cast<Ipp32s*>(dst), samples, ippRndZero, -31);
            break;
        default:
            break;
    }
}
