// CNeoFilterBank: the 32-band cosine-modulated filter bank of the Neo-type decoder, with the
// 512-tap prototype of NeoPrototype.h. Analysis weights a channel's 512-sample history by the
// prototype, folds it to 64 and then 32 values and takes their DCT-IV; synthesis is its exact
// transpose (DCT-IV, unfolding, expansion with the prototype into an overlap history), so the
// pair reconstructs its input NEO_PROTOTYPE_TAPS - 32 samples late, times kNeoBankGain.
//
// The object holds only the transform tables; the histories belong to the caller.
#pragma once

#include "driver/fx/engines/decoders/NeoPrototype.h"

class CNeoFilterBank {
public:
    static constexpr int kBands = 32;
    static constexpr int kTaps = NEO_PROTOTYPE_TAPS;
    static constexpr int kDelay = kTaps - kBands;

    // Builds the transform tables.
    void Init();
    // Shifts kBands new samples into `history` (kTaps values, oldest first) and writes the
    // kBands sub-band values.
    void Analyse(double* history, const double* in, double* sub) const;
    // Expands kBands sub-band values into `overlap` (kTaps values) and writes the kBands
    // samples that are complete, times `scale`.
    void Synthesise(double* overlap, const double* sub, double* out, double scale) const;
    // Unnormalised 32-point DCT-IV: out[k] = sum_n in[n] cos(pi / 32 (n + 1/2) (k + 1/2)),
    // through a 16-point complex transform made of two 8-point ones.
    void Dct4(const double* in, double* out) const;

private:
    double m_adPreCos[kBands / 2], m_adPreSin[kBands / 2];
    double m_adPostCos[kBands / 2], m_adPostSin[kBands / 2];
    double m_adTwiddleCos[kBands / 4], m_adTwiddleSin[kBands / 4];  // exp(-2 pi i k / 16)
    double m_adDft8Cos[8][8], m_adDft8Sin[8][8];
};
