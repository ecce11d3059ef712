// Wave format descriptions: the engine's format record (laid out as the published
// WAVEFORMATEXTENSIBLE), its compact form WaveBufferFormat, and the speaker masks.
#pragma once

#include <cstdint>

#include "mac/common/Guid.h"
#include "mac/common/Result.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the format record is little-endian");

#pragma pack(push, 1)
struct WaveFormatExtensible {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    Common::GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatExtensible) == 40, "WaveFormatExtensible is 40 bytes");

namespace Common {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr GUID kSubFormatPcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubFormatIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Bit p is speaker position p (system channel p of the engine's 64-bit channel masks).
enum ESpeakerMask : uint32_t {
    eSpeaker_FrontLeft = 0x1,
    eSpeaker_FrontRight = 0x2,
    eSpeaker_FrontCenter = 0x4,
    eSpeaker_LowFrequency = 0x8,
    eSpeaker_BackLeft = 0x10,
    eSpeaker_BackRight = 0x20,
    eSpeaker_FrontLeftOfCenter = 0x40,
    eSpeaker_FrontRightOfCenter = 0x80,
    eSpeaker_BackCenter = 0x100,
    eSpeaker_SideLeft = 0x200,
    eSpeaker_SideRight = 0x400,
    eSpeaker_TopCenter = 0x800,
    eSpeaker_TopFrontLeft = 0x1000,
    eSpeaker_TopFrontCenter = 0x2000,
    eSpeaker_TopFrontRight = 0x4000,
    eSpeaker_TopBackLeft = 0x8000,
    eSpeaker_TopBackCenter = 0x10000,
    eSpeaker_TopBackRight = 0x20000,
};

// 0 to 8 channels take the table's mask; more fail with code 10 and leave `mask` unchanged.
EErrorHolder GetDefaultChannelMask(unsigned long channels, ESpeakerMask& mask);

// Sample formats of WaveBufferFormat. 3 and 4 are converted alike; a format read from a
// WaveFormatExtensible uses 4.
enum EWaveSampleFormat : uint32_t {
    eWaveSample_U8 = 0,
    eWaveSample_S16 = 1,
    eWaveSample_S24 = 2,
    eWaveSample_S32 = 3,
    eWaveSample_S32Container = 4,
    eWaveSample_F32 = 5,
};

struct WaveBufferFormat {
    uint64_t channelMask = 0;
    uint32_t sampleFormat = eWaveSample_S16;

    EErrorHolder FromWaveFormatExtensible(const WaveFormatExtensible& description);
};

// Bytes one sample of a format takes (0 for a format without one).
unsigned WaveSampleBytes(uint32_t sampleFormat);

}  // namespace Common
