// The integer pan law of positioned 3D sources: derives a centre gain (and, for eight-channel
// layouts, a back-pair gain) from the front (or rear) pair gains and lowers the pair gains to
// match. Gains are unsigned 32-bit linear words with 65536 = 1.0; the derived gains are clamped
// to 32767.
#pragma once

#include <ntdef.h>

constexpr ULONG kPanLawEntries = 45;
// T1[i] = round(65536 x 2^(-1/4) x cos(2i degrees)); T2[i] = round(65536 x sqrt(1/2) x
// cos^2(2i degrees)), i = 0..44.
extern const ULONG kPanLawT1[kPanLawEntries];
extern const ULONG kPanLawT2[kPanLawEntries];

// Six-channel layouts. Within 44 degrees of ahead (azimuth and elevation) the centre takes the
// louder front gain through T1 and the fronts are lowered through T2; elsewhere the centre is 0
// and the fronts stay. `centre` is written only.
void PanLawGains(LONG azimuth, LONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre);
// Eight-channel layouts: as PanLawGains ahead; within 44 degrees of behind the back pair takes
// the louder rear gain and the rear gains are lowered; elsewhere the derived gains are 0.
// Azimuths outside -180..180 are taken modulo 360.
void PanLawGains6(LONG azimuth, LONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre,
                  ULONG* rearLeft, ULONG* rearRight, ULONG* backLeft, ULONG* backRight);
