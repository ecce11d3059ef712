/*
 * Turns a wave format record into the compact pair of channel mask and sample format.
 * FromWaveFormatExtensible settles the mask and the number kind from the tag, checks the
 * alignment, then maps the bit depth to a sample format.
 */
#include "mac/common/WaveFormat.h"

#include "mac/common/Log.h"

namespace Common {

namespace {

// Indexed by channel count, each entry having that many bits set: 2 gives front left and right, 6
// gives 0x60F, the three fronts, low frequency and two sides.
constexpr uint32_t kDefaultMasks[] = {0x0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};

}  // namespace

EErrorHolder GetDefaultChannelMask(unsigned long channels, ESpeakerMask& mask) {
    if (channels >= sizeof(kDefaultMasks) / sizeof(kDefaultMasks[0])) {
        return NewError("GetDefaultChannelMask", eResult_OutOfBounds,
                        "No default channel mask for such number of channels");
    }
    mask = ESpeakerMask(kDefaultMasks[channels]);
    return eResult_NoError;
}

unsigned WaveSampleBytes(uint32_t sampleFormat) {
    switch (sampleFormat) {
        case eWaveSample_U8:
            return 1;
        case eWaveSample_S16:
            return 2;
        case eWaveSample_S24:
            return 3;
        case eWaveSample_S32:
        case eWaveSample_S32Container:
        case eWaveSample_F32:
            return 4;
        default:
            return 0;
    }
}

EErrorHolder WaveBufferFormat::FromWaveFormatExtensible(const WaveFormatExtensible& d) {
    constexpr const char* kFunction = "FromWaveFormatExtensible";
    bool isFloat = false;
    uint64_t mask = 0;
    // The plain tags bring no speaker mask, so it comes from the channel count, and more than 8
    // channels fail here.
    if (d.wFormatTag == kWaveFormatPcm || d.wFormatTag == kWaveFormatIeeeFloat) {
        isFloat = d.wFormatTag == kWaveFormatIeeeFloat;
        ESpeakerMask m = ESpeakerMask(0);
        if (EErrorHolder e = GetDefaultChannelMask(d.nChannels, m)) {
            return e;
        }
        mask = m;
    } else if (d.wFormatTag == kWaveFormatExtensible) {
        // The record is packed, so the GUID is copied to an aligned local before it is compared.
        const GUID subFormat = d.SubFormat;
        if (subFormat == kSubFormatPcm) {
            isFloat = false;
        } else if (subFormat == kSubFormatIeeeFloat) {
            isFloat = true;
        } else {
            return NewError(kFunction, eResult_InvalidParameter,
                            "Wave format sub-format is not supported");
        }
        mask = d.dwChannelMask;
    } else {
        return NewError(kFunction, eResult_InvalidParameter, "Wave format tag is not supported");
    }
    const uint32_t channels = d.nChannels;
    const uint32_t bits = d.wBitsPerSample;
    const uint32_t align = d.nBlockAlign;
    // Two layouts pass. Stereo 24-bit has an align of 6 when packed and 8 when each sample fills
    // four bytes.
    const bool packed = align == channels * bits / 8;
    const bool container24 = bits == 24 && align == channels * 4;
    if (!packed && !container24) {
        return NewError(kFunction, eResult_InvalidParameter,
                        "Cannot read a wave format with such alignment");
    }
    uint32_t format;
    switch (bits) {
        case 8:
            format = eWaveSample_U8;
            break;
        case 16:
            format = eWaveSample_S16;
            break;
        case 24:
            // A 24-bit sample in four bytes is converted as a 32-bit integer.
            format = packed ? eWaveSample_S24 : eWaveSample_S32Container;
            break;
        case 32:
            format = isFloat ? eWaveSample_F32 : eWaveSample_S32Container;
            break;
        default:
            return NewError(kFunction, eResult_InvalidParameter,
                            "Wave format bits per sample value not supported");
    }
    // The fields are written after the last check, so a failure leaves the record as it was.
    channelMask = mask;
    sampleFormat = format;
    return eResult_NoError;
}

}  // namespace Common
