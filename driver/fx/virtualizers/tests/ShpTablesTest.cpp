// Properties of the generated head sets, tails and crosstalk cancellers: the layout, the
// mirror symmetry of the listener, the interaural delay and head shadow, the tails' decay, the
// distance families, and crosstalk cancellation against the head model's own ear paths.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/virtualizers/headphone/ShpTables.h"
#include "driver/fx/virtualizers/tests/HeadModelReference.h"

namespace {

const float* Response(const ShpRoomTable& t, int set, int r) {
    return t.pData + size_t(set) * SHP_HEAD_SET_FLOATS + size_t(r) * SHP_HEAD_TAPS;
}
const float* Tail(const ShpRoomTable& t, int ear) {
    return t.pData + size_t(t.nHeadSets) * SHP_HEAD_SET_FLOATS + size_t(ear) * t.nTailLength;
}

// The first arrival: the first tap at a tenth of the response's peak (a measured ear's peak
// comes a little after its first arrival).
int Onset(const float* r) {
    float peak = 0.0f;
    for (int i = 0; i < SHP_HEAD_TAPS; ++i) {
        peak = std::max(peak, std::fabs(r[i]));
    }
    for (int i = 0; i < SHP_HEAD_TAPS; ++i) {
        if (std::fabs(r[i]) >= 0.1f * peak) {
            return i;
        }
    }
    return -1;
}

double Energy(const float* x, int n) {
    double e = 0.0;
    for (int i = 0; i < n; ++i) {
        e += double(x[i]) * x[i];
    }
    return e;
}

// Energy of the first difference (the top of the spectrum) over a window.
double HighEnergy(const float* x, int from, int n) {
    double e = 0.0;
    for (int i = from + 1; i < from + n; ++i) {
        const double d = double(x[i]) - x[i - 1];
        e += d * d;
    }
    return e;
}

std::complex<double> At(const float* taps, int n, double freq) {
    std::complex<double> acc = 0.0;
    for (int k = 0; k < n; ++k) {
        acc += double(taps[k]) * std::polar(1.0, -2.0 * M_PI * freq * k / kCtcModelRate);
    }
    return acc;
}

double Db(std::complex<double> x) {
    return 20.0 * std::log10(std::abs(x) + 1e-30);
}

TEST(ShpTables, LayoutOfEveryRoomType) {
    const int tails[3][3] = {{3072, 3072, 6144}, {3072, 5120, 6144}, {7168, 7168, 6144}};
    for (int type = 0; type < 3; ++type) {
        for (int family = 0; family < 3; ++family) {
            const ShpRoomTable& t = g_ShpRoomTables[type][family];
            ASSERT_NE(t.pData, nullptr);
            EXPECT_EQ(t.nHeadSets, family < 2 ? 4 : 1);
            EXPECT_EQ(t.nTailLength, tails[type][family]);
        }
    }
    EXPECT_EQ(g_ShpCtcAngles[0], 5);
    EXPECT_EQ(g_ShpCtcAngles[4], 30);
}

TEST(ShpTables, LeftAndRightMirrorEachOther) {
    for (const auto& row : g_ShpRoomTables) {
        for (const ShpRoomTable& t : row) {
            for (int set = 0; set < t.nHeadSets; ++set) {
                // (response, its mirror): the left source at the left ear is the right source at
                // the right ear; the centre is the same at both ears.
                const int pairs[4][2] = {{0, 3}, {1, 2}, {4, 5}, {6, 9}};
                for (const auto& p : pairs) {
                    const float* a = Response(t, set, p[0]);
                    const float* b = Response(t, set, p[1]);
                    for (int i = 0; i < SHP_HEAD_TAPS; ++i) {
                        ASSERT_EQ(a[i], b[i]) << "set " << set << " responses " << p[0] << "/"
                                              << p[1] << " tap " << i;
                    }
                }
            }
        }
    }
}

TEST(ShpTables, InterauralDelayAndHeadShadow) {
    for (const auto& row : g_ShpRoomTables) {
        for (int family = 0; family < 2; ++family) {
            const ShpRoomTable& t = row[family];
            int lastItd = 0;
            for (int set = 0; set < 4; ++set) {
                // The left front speaker reaches the left ear first; the wider the speakers
                // (selectors 0..3), the longer the delay to the far ear.
                const int itd = Onset(Response(t, set, 1)) - Onset(Response(t, set, 0));
                EXPECT_GT(itd, lastItd) << "set " << set;
                lastItd = itd;
                if (set == 1) {  // +-30 degrees: about 0.26 ms
                    EXPECT_GE(itd, 10);
                    EXPECT_LE(itd, 13);
                }
                // The far ear of a surround source is in the head's shadow at high frequencies.
                const float* nearEar = Response(t, set, 6);
                const float* farEar = Response(t, set, 7);
                const double ratio = HighEnergy(farEar, Onset(farEar) - 8, 48) /
                                     HighEnergy(nearEar, Onset(nearEar) - 8, 48);
                EXPECT_LT(10.0 * std::log10(ratio), -10.0) << "set " << set;
            }
        }
    }
}

TEST(ShpTables, TailsDecayAndLargerRoomsRingLonger) {
    double lastDecay = 1e9;
    for (int type = 0; type < 3; ++type) {
        const ShpRoomTable& t = g_ShpRoomTables[type][2];  // code 31: 6144 samples in each
        double decay = 0.0;
        for (int ear = 0; ear < 2; ++ear) {
            const float* tail = Tail(t, ear);
            const double first = Energy(tail, 1024);
            const double later = Energy(tail + 2048, 1024);
            decay += 10.0 * std::log10(first / later) / 2.0;  // dB over 2048 samples
            EXPECT_GT(first, 0.0);
            EXPECT_LT(Energy(tail + t.nTailLength - 64, 64), Energy(tail, 64) * 1e-3);
        }
        EXPECT_GT(decay, 1.0) << "room type " << type + 1;
        EXPECT_LT(decay, lastDecay) << "room type " << type + 1;
        lastDecay = decay;
        // The ears' tails are not copies of each other: they share their low band (a diffuse
        // field is the same at both ears at long wavelengths, which keeps a centred source
        // centred) and differ above it.
        const float* l = Tail(t, 0);
        const float* r = Tail(t, 1);
        double cross = 0.0, apart = 0.0;
        for (int i = 0; i < t.nTailLength; ++i) {
            cross += double(l[i]) * r[i];
            apart += (double(l[i]) - r[i]) * (double(l[i]) - r[i]);
        }
        const double both = std::sqrt(Energy(l, t.nTailLength) * Energy(r, t.nTailLength));
        EXPECT_LT(std::fabs(cross), 0.8 * both) << "room type " << type + 1;
        EXPECT_GT(apart, 0.2 * both) << "room type " << type + 1;
    }
}

TEST(ShpTables, FarSpeakersHearMoreRoom) {
    for (const auto& row : g_ShpRoomTables) {
        auto reverberance = [](const ShpRoomTable& t) {
            const float* direct = Response(t, 1, 4);  // the centre, selector 1
            const int onset = Onset(direct);
            const double head = Energy(direct + onset - 8, 32);
            const double rest = Energy(direct + onset + 64, SHP_HEAD_TAPS - onset - 64) +
                                Energy(Tail(t, 0), t.nTailLength);
            return rest / head;
        };
        EXPECT_GT(reverberance(row[1]), 1.5 * reverberance(row[0]));
    }
}

TEST(ShpTables, CancellersCancelTheModelsCrosstalk) {
    for (int a = 0; a < SHP_CTC_ANGLES; ++a) {
        const float* direct = g_ShpCtcTables[a][0];
        const float* cross = g_ShpCtcTables[a][1];
        const float* far = kCtcModelFarPath[a];
        for (double freq : {500.0, 1000.0, 2000.0, 4000.0}) {
            // Left channel only: the left speaker plays `direct`, the right one `cross`.
            const std::complex<double> nearPath =
                std::polar(1.0, -2.0 * M_PI * freq * kCtcModelLead / kCtcModelRate);
            const std::complex<double> farPath = At(far, kCtcModelTaps, freq);
            const std::complex<double> d = At(direct, SHP_CTC_TAPS, freq);
            const std::complex<double> c = At(cross, SHP_CTC_TAPS, freq);
            const std::complex<double> leftEar = d * nearPath + c * farPath;
            const std::complex<double> rightEar = d * farPath + c * nearPath;
            // Regularised where the two ears' paths hardly differ (narrow angles, low notes).
            const double depth = freq < 1000.0 ? -10.0 : -15.0;
            EXPECT_LT(Db(rightEar) - Db(leftEar), depth) << g_ShpCtcAngles[a] << " deg, " << freq;
            EXPECT_NEAR(Db(leftEar), 0.0, 3.0) << g_ShpCtcAngles[a] << " deg, " << freq;
            // Without the canceller the far ear is barely quieter.
            EXPECT_GT(Db(farPath), -12.0);
        }
        // Above the band the canceller steps aside: a plain delay.
        EXPECT_NEAR(Db(At(direct, SHP_CTC_TAPS, 15000.0)), 0.0, 1.0);
        EXPECT_LT(Db(At(cross, SHP_CTC_TAPS, 15000.0)), -20.0);
    }
}

}  // namespace
