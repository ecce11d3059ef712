/*
 * Supplies zeroed pool memory for the objects of the sample chain and does the arithmetic on
 * format records. Decisions about a record go through its effective tag, so plain and extensible
 * headers follow the same path; the answer then selects copying for float or a conversion by bit
 * depth for integers. The two conversion functions mirror each other and count single values, not
 * frames. The format functions keep no state between calls.
 */
#include "driver/fx/DspFormat.h"

#include <cstring>

#include <ipp.h>

void* CDspPoolObject::operator new(std::size_t size) noexcept {
    void* p = ExAllocatePoolWithTag(NonPagedPool, size, kDspObjectTag);
    // ExAllocatePoolWithTag returns uninitialised memory, so the clearing has to happen here, and
    // only if there is a block.
    if (p)
        std::memset(p, 0, size);
    return p;
}

void CDspPoolObject::operator delete(void* p) noexcept {
    if (p)
        ExFreePool(p);
}

WORD DspEffectiveTag(const WAVEFORMATEXTENSIBLE& format) {
    // The standard wave subtypes carry the classic tag in Data1, so PCM gives 1 and IEEE float 3.
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return WORD(format.SubFormat.Data1);
    return format.Format.wFormatTag;
}

bool DspIsFloat(const WAVEFORMATEXTENSIBLE& format) {
    return DspEffectiveTag(format) == WAVE_FORMAT_IEEE_FLOAT;
}

WAVEFORMATEXTENSIBLE DspFloatTwin(const WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEXTENSIBLE twin = format;
    if (DspIsFloat(format))
        return twin;
    // An extensible record stays extensible and changes only its subtype, which keeps the channel
    // mask meaningful; a plain one has just the tag to change.
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        twin.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        twin.Samples.wValidBitsPerSample = 32;
    } else {
        twin.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    }
    twin.Format.wBitsPerSample = 32;
    twin.Format.nBlockAlign = WORD(4 * format.Format.nChannels);
    // Uses the block size set one line above, so the order matters: 6 channels at 48000 Hz give 24
    // bytes per frame and 1152000 bytes per second.
    twin.Format.nAvgBytesPerSec = ULONG(twin.Format.nBlockAlign) * format.Format.nSamplesPerSec;
    return twin;
}

int DspBytesPerSample(const WAVEFORMATEXTENSIBLE& format) {
    return DspIsFloat(format) ? 4 : format.Format.wBitsPerSample / 8;
}

bool DspIsSupportedRate(ULONG rate) {
    switch (rate) {
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            return true;
        default:
            return false;
    }
}

void DspSamplesToFloat(const void* src, float* dst, int samples,
                       const WAVEFORMATEXTENSIBLE& format) {
    if (samples <= 0)
        return;
    if (DspIsFloat(format)) {
        std::memcpy(dst, src, size_t(samples) * 4);
        return;
    }
    switch (format.Format.wBitsPerSample) {
        case 16:
            // A positive scale factor divides by that power of two: 16384 / 2^15 = 0.5.
            ippsConvert_16s32f_Sfs(static_cast<const Ipp16s*>(src), dst, samples, 15);
            break;
        case 24:
            ippsConvert_24s32f(static_cast<const Ipp8u*>(src), dst, samples);
            // The 24-bit conversion does not scale, so full scale is brought to 1.0 in a second
            // step: 4194304 / 8388608 = 0.5.
            ippsDivC_32f_I(8388608.0f, dst, samples);
            break;
        case 32:
            ippsConvert_32s32f_Sfs(static_cast<const Ipp32s*>(src), dst, samples, 31);
            break;
        // Other depths leave the destination as it was.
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
            // A negative scale factor multiplies: 0.5 becomes 16384, while 1.0 would be 32768 and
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
