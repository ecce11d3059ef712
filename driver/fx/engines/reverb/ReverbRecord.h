// The reverb record: the environmental reverb's parameters as the parameter objects hand them
// to the reverb engine. The layout is that of an environment preset row.
#pragma once

#include <ntdef.h>

struct ReverbRecord {
    LONG lRoom;                    // 0  millibels
    LONG lRoomHF;                  // 1  millibels
    FLOAT flRoomRolloffFactor;     // 2
    FLOAT flDecayTime;             // 3  seconds
    FLOAT flDecayHFRatio;          // 4
    FLOAT flDecayHFLimit;          // 5  seconds
    LONG lReflections;             // 6  millibels
    FLOAT flReflectionsDelay;      // 7  seconds
    LONG lReverb;                  // 8  millibels
    FLOAT flReverbDelay;           // 9  seconds
    FLOAT flEnvironmentSize;       // 10 metres
    FLOAT flEnvironmentDiffusion;  // 11 0..1
    FLOAT flAirAbsorptionHF;       // 12 millibels per metre
    FLOAT flHFReference;           // 13 Hz
    FLOAT flValue14;               // 14 carried to the engine
    FLOAT flValue15;               // 15 carried to the engine
    ULONG dwFlags;                 // 16
};
static_assert(sizeof(ReverbRecord) == 68);

// Record dirty flags: bit n marks value n. A reset also sets bit 20 (read by the engine as a
// room change) and bit 21 (recompute the feedback matrix).
constexpr ULONG kRecordValueBit(ULONG n) {
    return 1u << n;
}
constexpr ULONG kRecordAllValues = 0x1FFFF;
constexpr ULONG kRecordRoomAlias = 1u << 20;
constexpr ULONG kRecordMatrix = 1u << 21;
constexpr ULONG kRecordResetFlags = 0x31FFFF;
