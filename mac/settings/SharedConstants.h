// The constants that every source of the plug-in and of the control application shares: the
// null GUID, the engine's speaker-layout GUIDs, the data-format subtypes and the two impulse
// responses that stand in a filter until real data is loaded.
#pragma once

#include "mac/common/Guid.h"
#include "mac/engine/spatial/ImpulseResponse.h"

inline constexpr Common::GUID GUID_ZERO = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace HalvionQRT2 {
inline constexpr Common::GUID OSG_STANDARD_HEADPHONES = {
    0x1E3C9F22, 0x3C56, 0x418A, {0xB5, 0xA6, 0xFB, 0x69, 0x32, 0xA1, 0xB9, 0x12}};
inline constexpr Common::GUID OSG_STANDARD_SPEAKERS = {
    0xA07795A9, 0x8C79, 0x4C72, {0xAC, 0x7F, 0x1E, 0xC6, 0x32, 0x4E, 0xDD, 0xA2}};
inline constexpr Common::GUID OSG_STANDARD_5p1_SPEAKERS = {
    0x9ED6F1C2, 0xFE0F, 0x4E3E, {0x87, 0xDC, 0x8F, 0xB9, 0x72, 0x6A, 0x74, 0x5C}};
inline constexpr Common::GUID OSG_STANDARD_7p1_SPEAKERS = {
    0xD9E74E53, 0xD353, 0x46FE, {0x8A, 0xD3, 0xC1, 0x9D, 0xFD, 0x7A, 0x1D, 0xB9}};
inline constexpr Common::GUID OSG_STANDARD_4p0_SPEAKERS = {
    0x472EF61E, 0x7E03, 0x4A88, {0x90, 0x30, 0xF8, 0x2E, 0xCF, 0xF2, 0x18, 0xFF}};
}  // namespace HalvionQRT2

namespace Common {
// The published multimedia subtypes: the wave-format tag in the first field.
inline constexpr GUID MakeWaveSubtype(uint32_t tag) {
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID DATAFORMAT_SUBTYPE_WAVEFORMATEX = MakeWaveSubtype(0x00);
inline constexpr GUID DATAFORMAT_SUBTYPE_PCM = MakeWaveSubtype(0x01);
inline constexpr GUID DATAFORMAT_SUBTYPE_IEEE_FLOAT = MakeWaveSubtype(0x03);
inline constexpr GUID DATAFORMAT_SUBTYPE_DRM = MakeWaveSubtype(0x09);
inline constexpr GUID DATAFORMAT_SUBTYPE_ALAW = MakeWaveSubtype(0x06);
inline constexpr GUID DATAFORMAT_SUBTYPE_MULAW = MakeWaveSubtype(0x07);
inline constexpr GUID DATAFORMAT_SUBTYPE_ADPCM = MakeWaveSubtype(0x02);
inline constexpr GUID DATAFORMAT_SUBTYPE_MPEG = MakeWaveSubtype(0x50);
inline constexpr GUID DATAFORMAT_SUBTYPE_PID = {
    0xCF49A841, 0x9319, 0x46EE, {0x88, 0xA5, 0x0B, 0x6D, 0x69, 0xA4, 0xA4, 0x26}};
}  // namespace Common

namespace HalvionSettings {
inline constexpr float gc_afUnary[2] = {1.0f, 0.0f};
inline constexpr float gc_afZero[1] = {0.0f};
// Neither owns its samples: a copy into engine memory takes the record, not the samples.
inline const HalvionQRT2::ImpulseResponse gc_irUnary(2, gc_afUnary, false);
inline const HalvionQRT2::ImpulseResponse gc_irZero(1, gc_afZero, false);
}  // namespace HalvionSettings
