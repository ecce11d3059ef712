// The DirectSound3D listener and buffer records, in the layouts that applications pass through
// the 3D property sets.
#pragma once

#include <ntdef.h>

struct D3DVECTOR {
    FLOAT x;
    FLOAT y;
    FLOAT z;
};
static_assert(sizeof(D3DVECTOR) == 12);

struct DS3DLISTENER {
    ULONG dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    FLOAT flDistanceFactor;
    FLOAT flRolloffFactor;
    FLOAT flDopplerFactor;
};
static_assert(sizeof(DS3DLISTENER) == 64);

struct DS3DBUFFER {
    ULONG dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    ULONG dwInsideConeAngle;
    ULONG dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    FLOAT flMinDistance;
    FLOAT flMaxDistance;
    ULONG dwMode;
};
static_assert(sizeof(DS3DBUFFER) == 64);

constexpr ULONG DS3DMODE_NORMAL = 0;
constexpr ULONG DS3DMODE_HEADRELATIVE = 1;
constexpr ULONG DS3DMODE_DISABLE = 2;

// Change bits shared by the listener and the buffer recompute.
constexpr ULONG k3dModeNormal = 0x1;
constexpr ULONG k3dDirection = 0x2;
constexpr ULONG k3dAngles = 0x4;
constexpr ULONG k3dDistanceAttenuation = 0x8;
constexpr ULONG k3dConeAngle = 0x20;
constexpr ULONG k3dConeAttenuation = 0x40;
constexpr ULONG k3dDoppler = 0x100;
constexpr ULONG k3dSectorLevel = 0x200;
constexpr ULONG k3dGain = 0x400;
