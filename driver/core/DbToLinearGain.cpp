/*
 * Adds two decibel attenuations and turns the sum into a 16-bit linear gain by interpolating
 * between neighbouring entries of a 1 dB table. Sums at or beyond either end are answered first,
 * which keeps the table index in range.
 */
#include "driver/core/DbToLinearGain.h"

// Entry n is the gain of n dB of attenuation at 24-bit full scale.
const ULONG g_aulDbToLinearGain[101] = {
    16777215, 14952709, 13326616, 11877359, 10585708, 9434522, 8408526, 7494107, 6679130, 5952781,
    5305422,  4728462,  4214246,  3755951,  3347495,  2983458, 2659010, 2369845, 2112126, 1882435,
    1677722,  1495271,  1332662,  1187736,  1058571,  943452,  840853,  749411,  667913,  595278,
    530542,   472846,   421425,   375595,   334749,   298346,  265901,  236984,  211213,  188243,
    167772,   149527,   133266,   118774,   105857,   94345,   84085,   74941,   66791,   59528,
    53054,    47285,    42142,    37560,    33475,    29835,   26590,   23698,   21121,   18824,
    16777,    14953,    13327,    11877,    10586,    9435,    8409,    7494,    6679,    5953,
    5305,     4728,     4214,     3756,     3347,     2983,    2659,    2370,    2112,    1882,
    1678,     1495,     1333,     1188,     1059,     943,     841,     749,     668,     595,
    531,      473,      421,      376,      335,      298,     266,     237,     211,     188,
    0,
};

ULONG DbToLinearGain(LONG lFirst, LONG lSecond) {
    constexpr LONGLONG kFloor = -6553600;  // -100 dB
    // Widened because two LONGs near their minimum would overflow a 32-bit sum.
    const LONGLONG sum = LONGLONG(lFirst) + LONGLONG(lSecond);
    if (lFirst <= kFloor || lSecond <= kFloor || sum <= kFloor)
        return 0;
    if (sum >= 0)
        return 0xFFFF;  // no gain above 0 dB
    // For -1 dB and -0.5 dB the sum is -98304, so magnitude is 98304, index 1 and fraction 128;
    // the gain comes out as 55233.
    const ULONG magnitude = ULONG(-sum);
    const ULONG index = magnitude >> 16;               // whole decibels, 0 to 99
    const ULONG fraction = (magnitude & 0xFFFF) >> 8;  // 1/256 dB steps
    // The weights add up to 256, so the largest total is 16777215 * 256, which still fits 32 bits.
    // Index is at most 99, so index + 1 stays within the table.
    const ULONG gain = (g_aulDbToLinearGain[index] * (256 - fraction) +
                        g_aulDbToLinearGain[index + 1] * fraction) >>
                       16;
    return gain > 0xFFFF ? 0xFFFF : gain;
}
