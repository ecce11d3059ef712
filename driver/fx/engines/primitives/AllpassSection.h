// CAllpassSection: a power-complementary band splitter made of two allpass sections (second and
// third order) in parallel; half their sum is the low band, half their difference the high
// band. The crossover is set by a frequency transformation of a half-band prototype, whose
// crossover lies at a quarter of the rate.
#pragma once

#include <ntdef.h>

class CAllpassSection {
public:
    // Design, then clear the state.
    void Init(float cutoff, float rate);
    // Computes the coefficients for a crossover at `cutoff` Hz; the state is kept, so the
    // splitter can be retuned while it runs. Returns beta0.
    double Design(float cutoff, float rate);
    // For each of `count` samples writes the high band to high[i] and the low band to low[i];
    // `high` may be `in`.
    void Process(const float* in, float* high, float* low, int count);

    double Warp() const { return m_dWarp; }
    double Alpha0() const { return m_dAlpha0; }
    double Alpha1() const { return m_dAlpha1; }
    double Beta0() const { return m_dBeta0; }
    double Beta1() const { return m_dBeta1; }
    double Beta2() const { return m_dBeta2; }

    // A plain record: the fields in this order.
    double m_dWarp;
    double m_dAlpha0;
    double m_dAlpha1;
    double m_dBeta0;
    double m_dBeta1;
    double m_dBeta2;
    double m_adInA[3];   // x[n-1], x[n-2] rings of section A
    double m_adInB[4];   // x[n-1] .. x[n-3] of section B
    double m_adOutA[2];  // a[n-1], a[n-2]
    double m_adOutB[3];  // b[n-1] .. b[n-3]
    INT m_nPosInA;
    INT m_nPosInB;
    INT m_nPosOutA;
    INT m_nPosOutB;
};
