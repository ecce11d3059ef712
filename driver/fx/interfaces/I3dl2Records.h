// The I3DL2 listener record: the global reverb's parameters as the control path and the EAX
// property sets hand them to the filter.
#pragma once

#include <ntdef.h>

struct I3dl2ListenerRecord {
    LONG lRoom;                 // millibels, -10000..0
    LONG lRoomHF;               // -10000..0
    FLOAT flRoomRolloffFactor;  // 0..10
    FLOAT flDecayTime;          // seconds, 0.1..20
    FLOAT flDecayHFRatio;       // 0.1..2
    LONG lReflections;          // -10000..1000
    FLOAT flReflectionsDelay;   // 0..0.3
    LONG lReverb;               // -10000..2000
    FLOAT flReverbDelay;        // 0..0.1
    FLOAT flDiffusion;          // percent, 0..100
    FLOAT flDensity;            // percent, 0..100
    FLOAT flHFReference;        // Hz, 20..20000
};
static_assert(sizeof(I3dl2ListenerRecord) == 48);

// The I3DL2 default preset.
inline constexpr I3dl2ListenerRecord kI3dl2DefaultListener = {
    -10000, 0, 0.0f, 1.0f, 0.5f, -10000, 0.02f, -10000, 0.04f, 100.0f, 100.0f, 5000.0f};

// The I3DL2 source record: one voice's reverb send parameters.
struct I3dl2SourceRecord {
    LONG lDirect;                  // -10000..1000
    LONG lDirectHF;                // -10000..0
    LONG lRoom;                    // -10000..1000
    LONG lRoomHF;                  // -10000..0
    FLOAT flRoomRolloffFactor;     // 0..10
    LONG lObstruction;             // -10000..0
    FLOAT flObstructionLFRatio;    // 0..1
    LONG lOcclusion;               // -10000..0
    FLOAT flOcclusionLFRatio;      // 0..1
};
static_assert(sizeof(I3dl2SourceRecord) == 36);

inline constexpr I3dl2SourceRecord kI3dl2DefaultSource = {0, 0, 0, 0, 0.0f, 0, 0.0f, 0, 0.25f};
