// The EAX 1.0 reverb, EAX 2.0 listener and EAX 2.0 buffer property records, in the layouts that
// applications pass through the property sets.
#pragma once

#include <ntdef.h>

// EAX 1.0 reverb (all-parameters property).
struct EAX_REVERBPROPERTIES {
    ULONG environment;
    FLOAT fVolume;         // 0..1
    FLOAT fDecayTime_sec;  // 0.1..20
    FLOAT fDamping;        // 0..2
};
static_assert(sizeof(EAX_REVERBPROPERTIES) == 16);

struct EAXLISTENERPROPERTIES {
    LONG lRoom;
    LONG lRoomHF;
    FLOAT flRoomRolloffFactor;
    FLOAT flDecayTime;
    FLOAT flDecayHFRatio;
    LONG lReflections;
    FLOAT flReflectionsDelay;
    LONG lReverb;
    FLOAT flReverbDelay;
    ULONG dwEnvironment;
    FLOAT flEnvironmentSize;
    FLOAT flEnvironmentDiffusion;
    FLOAT flAirAbsorptionHF;
    ULONG dwFlags;
};
static_assert(sizeof(EAXLISTENERPROPERTIES) == 56);

struct EAXBUFFERPROPERTIES {
    LONG lDirect;
    LONG lDirectHF;
    LONG lRoom;
    LONG lRoomHF;
    FLOAT flRoomRolloffFactor;
    LONG lObstruction;
    FLOAT flObstructionLFRatio;
    LONG lOcclusion;
    FLOAT flOcclusionLFRatio;
    FLOAT flOcclusionRoomRatio;
    LONG lOutsideVolumeHF;
    FLOAT flAirAbsorptionFactor;
    ULONG dwFlags;
};
static_assert(sizeof(EAXBUFFERPROPERTIES) == 52);

// Listener flags: which values follow the environment size, and the HF decay limit.
constexpr ULONG kEaxListenerDecayTimeScale = 0x1;
constexpr ULONG kEaxListenerReflectionsScale = 0x2;
constexpr ULONG kEaxListenerReflectionsDelayScale = 0x4;
constexpr ULONG kEaxListenerReverbScale = 0x8;
constexpr ULONG kEaxListenerReverbDelayScale = 0x10;
constexpr ULONG kEaxListenerDecayHFLimit = 0x20;

// Buffer flags: the automatic terms.
constexpr ULONG kEaxBufferDirectHFAuto = 0x1;
constexpr ULONG kEaxBufferRoomAuto = 0x2;
constexpr ULONG kEaxBufferRoomHFAuto = 0x4;

// Number of environments (0..25).
constexpr ULONG kEaxEnvironmentCount = 26;
