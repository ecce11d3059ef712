/*
 * Both entry points fold the two angles to magnitudes of 0..180 degrees and use them as table
 * indexes, one entry per degree. Where both fall inside the tables, a gain is derived from the
 * louder word of a pair and that pair is scaled down in place. The derived gain is then scaled by
 * 100/128 for the centre or halved for the back pair, and clamped. No state is kept between calls.
 */
#include "driver/fx/engines/nodes/PanLawGains.h"

const ULONG kPanLawT1[kPanLawEntries] = {
    55109, 55075, 54975, 54807, 54573, 54272, 53905, 53472, 52974, 52412, 51786, 51096,
    50345, 49532, 48658, 47726, 46735, 45687, 44584, 43426, 42216, 40954, 39642, 38282,
    36875, 35423, 33928, 32392, 30817, 29203, 27554, 25872, 24158, 22415, 20644, 18848,
    17030, 15190, 13332, 11458, 9570,  7670,  5760,  3844,  1923};

const ULONG kPanLawT2[kPanLawEntries] = {
    46341, 46285, 46115, 45835, 45443, 44944, 44338, 43629, 42820, 41916, 40920, 39838,
    38675, 37436, 36127, 34756, 33328, 31850, 30331, 28776, 27194, 25592, 23979, 22362,
    20749, 19147, 17565, 16010, 14491, 13013, 11585, 10214, 8905,  7666,  6503,  5421,
    4425,  3521,  2712,  2003,  1397,  898,   506,   225,   56};

namespace {

constexpr ULONG kClamp = 32767;

// |angle| after bringing it into -180..180.
ULONG Magnitude(LONG angle) {
    // The remainder keeps the sign, so one correction by 360 is enough: 350 becomes -10 and yields
    // 10.
    LONG a = angle % 360;
    if (a > 180) {
        a -= 360;
    } else if (a < -180) {
        a += 360;
    }
    return ULONG(a < 0 ? -a : a);
}

// The products run in 64 bits, so gains above 1.0 cannot wrap.
ULONG Scale(ULONG64 a, ULONG64 b, int shift) {
    const ULONG64 v = (a * b) >> shift;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(v);
}

ULONG Limit(ULONG v) {
    return v > kClamp ? kClamp : v;
}

// The derived gain of a pair within 44 degrees, and the pair lowered to match.
ULONG DerivePair(ULONG i, ULONG j, ULONG* a, ULONG* b, int lastShift) {
    const ULONG m = *a > *b ? *a : *b;
    // Must read the louder word before the pair is lowered. Dead ahead, a louder word of 32768
    // derives 23170, while r becomes 32768 and halves the pair.
    const ULONG derived = Scale(Scale(m, kPanLawT1[i], 16), kPanLawT1[j], lastShift);
    const ULONG r = 65536 - Scale(kPanLawT2[i], kPanLawT2[j], 16);
    *a = Scale(r, *a, 16);
    *b = Scale(r, *b, 16);
    return derived;
}

}  // namespace

void PanLawGains(LONG azimuth, LONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre) {
    const ULONG i = Magnitude(azimuth);
    const ULONG j = Magnitude(elevation);
    ULONG c = 0;
    if (i < kPanLawEntries && j < kPanLawEntries) {
        c = DerivePair(i, j, frontLeft, frontRight, 16);
    }
    *centre = Limit(Scale(c, 100, 7));
}

void PanLawGains6(LONG azimuth, LONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre,
                  ULONG* rearLeft, ULONG* rearRight, ULONG* backLeft, ULONG* backRight) {
    const ULONG i = Magnitude(azimuth);
    const ULONG j = Magnitude(elevation);
    ULONG c = 0;
    ULONG back = 0;
    if (j < kPanLawEntries) {
        if (i < kPanLawEntries) {
            c = DerivePair(i, j, frontLeft, frontRight, 16);
        } else if (i >= 180 - (kPanLawEntries - 1)) {
            // Mirrors the angle, so 180 degrees is index 0 and 136 is index 44. Shift 17 halves
            // the derived gain, and each back channel takes half of that.
            back = DerivePair(180 - i, j, rearLeft, rearRight, 17);
        }
    }
    *centre = Limit(Scale(c, 100, 7));
    *backLeft = Limit(back / 2);
    *backRight = Limit(back / 2);
}
