/*
 * Turns a 16.16 dB level into a Q10 gain by splitting it into whole dB and fraction, then
 * interpolating linearly between two neighbouring entries of a Q18 table.
 */
#include "driver/fx/support/DbToLinearQ10.h"

namespace {

constexpr LONG kMinDb = -100;
constexpr LONG kMaxDb = 23;

// round(262144 x 10^(dB / 20)) for every whole dB from -100 to 23, with -100 dB as silence.
constexpr ULONG kWholeDbGain[kMaxDb - kMinDb + 1] = {
    0,       3,       3,       4,       4,       5,       5,       6,       7,       7,
    8,       9,       10,      12,      13,      15,      17,      19,      21,      23,
    26,      29,      33,      37,      42,      47,      52,      59,      66,      74,
    83,      93,      104,     117,     131,     147,     165,     186,     208,     234,
    262,     294,     330,     370,     415,     466,     523,     587,     658,     739,
    829,     930,     1044,    1171,    1314,    1474,    1654,    1856,    2082,    2336,
    2621,    2941,    3300,    3703,    4155,    4662,    5230,    5869,    6585,    7388,
    8290,    9301,    10436,   11710,   13138,   14741,   16540,   18558,   20823,   23364,
    26214,   29413,   33002,   37029,   41547,   46617,   52305,   58687,   65848,   73882,
    82897,   93012,   104361,  117095,  131383,  147414,  165402,  185584,  208228,  233636,
    262144,  294130,  330020,  370288,  415470,  466165,  523046,  586867,  658476,  738822,
    828972,  930122,  1043614, 1170954, 1313832, 1474144, 1654017, 1855837, 2082284, 2336361,
    2621440, 2941304, 3300197, 3702882,
};
// Ties 0 dB to index 100, so an entry added or lost below it stops the build.
static_assert(kWholeDbGain[0 - kMinDb] == 262144);

}  // namespace

USHORT DbToLinearQ10(LONG level) {
    if (level <= kMinDb * 65536) {
        return 0;
    }
    // Besides fixing the top gain, this return keeps d at 22 or less, so the d + 1 lookup stays
    // inside the table.
    if (level >= kMaxDb * 65536) {
        return 14464;
    }
    // Arithmetic shift: whole dB towards minus infinity, f the fraction in 1/256 dB.
    const LONG d = level >> 16;
    // The fraction is never negative, even below 0 dB: -0.5 dB (-32768) gives d = -1 and f = 128.
    const ULONG f = ULONG(level - d * 65536) >> 8;
    const ULONGLONG lo = kWholeDbGain[d - kMinDb];
    const ULONGLONG hi = kWholeDbGain[d + 1 - kMinDb];
    // The shift by 16 removes the 8 bits of weight and takes Q18 to Q10; for -0.5 dB, (233636 +
    // 262144) * 128 >> 16 = 968.
    const ULONGLONG q = (lo * (256 - f) + hi * f) >> 16;
    return USHORT(q > 32767 ? 32767 : q);
}
