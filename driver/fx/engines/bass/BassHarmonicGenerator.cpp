/*
 * Creates harmonics of the low bass for one block at a time. Generate scales the input, low-passes
 * it, keeps one sample in eight, runs one or two bands through nonlinear feedback generators,
 * interpolates back to the full rate, then mixes and clamps. SetCutoff chooses the coefficient row
 * and the path; before it has found a row, Generate writes silence. Filter histories, FIR lines
 * and the band-2 delay carry over between blocks, so blocks must be passed in stream order. All
 * work arrays share one allocation made in the constructor.
 */
#include "driver/fx/engines/bass/BassHarmonicGenerator.h"

#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "driver/fx/engines/bass/BassHarmonicRows.h"
#include "driver/fx/support/FxMemory.h"

namespace {

// Third-order Butterworth low-pass at 1000 Hz (for 44100 Hz) in front of the decimation.
const float kPreB[4] = {0.00031507315f, 0.000945219421f, 0.000945219421f, 0.00031507315f};
// The denominators in this file start at a1, with the leading 1 left out. For a constant input
// this filter gives 0.0025206 / (1 - 0.9974794), a gain of about 1.
const float kPreA[3] = {-2.7152853f, 2.46967435f, -0.751868427f};
// Fourth-order Butterworth low-pass at 800 Hz that confines the harmonics above 200 Hz.
const float kLow800B[5] = {9.12787618e-06f, 3.65115047e-05f, 5.47672571e-05f, 3.65115047e-05f,
                           9.12787618e-06f};
const float kLow800A[4] = {-3.70223188f, 5.15022993f, -3.19012737f, 0.742275357f};
// Interpolation by 8: a 16-tap ramp (sum 8.5) and a 33-tap symmetric low-pass (sum 0.96).
const float kUp1[16] = {0.0337638855f, 0.130495548f, 0.277130812f, 0.453865826f,
                        0.636831522f,  0.801317334f, 0.925108552f, 0.991486549f,
                        0.991486549f,  0.925108552f, 0.801317334f, 0.636831522f,
                        0.453865826f,  0.277130812f, 0.130495548f, 0.0337638855f};
// Only one stuffed sample in eight is nonzero, so a constant band passes both kernels with an
// average gain of 8.5 / 8 * 0.96 = 1.02.
const float kUp2[33] = {
    -0.00104421633f, -0.00123352965f, -0.00154042873f, -0.00177805102f, -0.00158165698f,
    -0.00043857898f, 0.00223266403f,  0.00696449075f,  0.0141054215f,   0.0236973297f,
    0.0353947133f,   0.0484496988f,   0.0617740266f,   0.0740732998f,   0.0840326548f,
    0.0905207694f,   0.0927734375f,   0.0905207694f,   0.0840326548f,   0.0740732998f,
    0.0617740266f,   0.0484496988f,   0.0353947133f,   0.0236973297f,   0.0141054215f,
    0.00696449075f,  0.00223266403f,  -0.00043857898f, -0.00158165698f, -0.00177805102f,
    -0.00154042873f, -0.00123352965f, -0.00104421633f};

// Paths of the generator: below 200 Hz one band through an IIR, at 200 Hz two bands, above
// 200 Hz two bands and the final filters.
INT PathOf(float cutoff) {
    // Exact comparison works because the cut-off comes from an integer: 150 gives 0, 200 gives 1
    // and 300 gives 2.
    return cutoff < 200.0f ? 0 : (cutoff == 200.0f ? 1 : 2);
}

}  // namespace

namespace {

// The section's sums for its lengths known at compile time (the same order as the general form).
template <INT NB, INT NA>
inline float RunSection(const float* b, const float* a, float* x, float* y, float in) {
    float acc = b[0] * in;
#pragma GCC unroll 8
    for (INT j = 1; j < NB; ++j) {
        acc += b[j] * x[j - 1];
    }
#pragma GCC unroll 8
    for (INT j = 0; j < NA; ++j) {
        acc -= a[j] * y[j];
    }
#pragma GCC unroll 8
    // Both histories keep the newest value at index 0 and shift from the old end, so no value is
    // overwritten before it has moved.
    for (INT j = NB - 2; j > 0; --j) {
        x[j] = x[j - 1];
    }
    x[0] = in;
#pragma GCC unroll 8
    for (INT j = NA - 1; j > 0; --j) {
        y[j] = y[j - 1];
    }
    if (NA > 0) {
        y[0] = acc;
    }
    return acc;
}

}  // namespace

float CBassHarmonicGenerator::Section::Run(float in) {
    // na is at most 4, so nb * 8 + na is distinct for each pair of lengths; 4 and 3 give 35. The
    // pre-filter is 4/3, the biquads and the final filter are 3/2, and the band filters are 5/4.
    // Other lengths take the loops below.
    switch (nb * 8 + na) {
        case 3 * 8 + 2:
            return RunSection<3, 2>(b, a, x, y, in);
        case 4 * 8 + 3:
            return RunSection<4, 3>(b, a, x, y, in);
        case 5 * 8 + 4:
            return RunSection<5, 4>(b, a, x, y, in);
        default:
            break;
    }
    float acc = b[0] * in;
    for (INT j = 1; j < nb; ++j) {
        acc += b[j] * x[j - 1];
    }
    for (INT j = 0; j < na; ++j) {
        acc -= a[j] * y[j];
    }
    for (INT j = nb - 2; j > 0; --j) {
        x[j] = x[j - 1];
    }
    x[0] = in;
    for (INT j = na - 1; j > 0; --j) {
        y[j] = y[j - 1];
    }
    if (na > 0) {
        y[0] = acc;
    }
    return acc;
}

void CBassHarmonicGenerator::Section::Clear() {
    memset(x, 0, sizeof(x));
    memset(y, 0, sizeof(y));
}

float CBassHarmonicGenerator::Generator::Run(float u) {
    // Multiplicative feedback: the signal is modulated by its own high-passed past.
    const float m = u * (1.0f + k * biquad.y[0] * g1);
    // The return value is not needed: the next call reads it from biquad.y[0].
    biquad.Run(m);
    const float w = band.Run(m);
    float g;
    if (type == 1) {
        // A constant gain creates no harmonics, so for this type they come from the feedback
        // product alone.
        g = 3.0f;
    } else {
        // The gain depends on the squared signal, so both polarities are treated alike. Near
        // silence type 2 gives 0.0134 / 0.00284, about 4.7, and type 3 about 4.6; for large
        // signals they approach 0.85 and 0.96. Quiet bass is lifted and loud bass is not.
        const float q = w * w;
        float num, den;
        if (type == 2) {
            num = 3.8500483f * q * q + 1.5598775f * q + 0.013403899f;
            den = 4.5366135f * q * q + 0.7820628f * q + 0.002836626f;
        } else {
            num = 4325.457f * q * q + 380.854f * q + 0.023552872f;
            den = 4493.822f * q * q + 140.19359f * q + 0.00510208f;
        }
        g = den != 0.0f ? num / den : 1.0f;
        // Smooths the gain with a tenth of the previous one: a raw gain of 1.0 after 3.0 becomes
        // 0.9 + 0.3 = 1.2.
        g = 0.9f * g + 0.10000002f * g1;
    }
    g1 = g;
    return g * w;
}

void CBassHarmonicGenerator::Generator::Clear() {
    biquad.Clear();
    band.Clear();
    // A neutral gain for the first smoothing step. The cleared biquad makes the first feedback
    // term zero, so the first sample enters unmodulated.
    g1 = 1.0f;
}

// The line needs room for taps - 1 + n samples. With 33 taps, output 0 reads from x[0] back to
// x[-32], which is line[0].
void CBassHarmonicGenerator::Fir::Run(float* out, const float* in, INT n) {
    const INT keep = taps - 1;
    float* x = line + keep;  // x[i - j] reaches back into the kept inputs
    memcpy(x, in, SIZE_T(n) * sizeof(float));
    INT i = 0;
#if defined(__SSE2__)
    // Eight outputs at a time, each summing its taps in order.
    for (; i + 8 <= n; i += 8) {
        const __m128 h0 = _mm_set1_ps(h[0]);
        __m128 a0 = _mm_mul_ps(h0, _mm_loadu_ps(x + i));
        __m128 a1 = _mm_mul_ps(h0, _mm_loadu_ps(x + i + 4));
        for (INT j = 1; j < taps; ++j) {
            const __m128 hj = _mm_set1_ps(h[j]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(hj, _mm_loadu_ps(x + i - j)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(hj, _mm_loadu_ps(x + i + 4 - j)));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
    }
#endif
    for (; i < n; ++i) {
        const float* xi = x + i;
        float acc = h[0] * xi[0];
        for (INT j = 1; j < taps; ++j) {
            acc += h[j] * xi[-j];
        }
        out[i] = acc;
    }
    // Saves the newest taps - 1 inputs for the next call. With 32 kept and n = 8, line[8..39]
    // moves onto line[0..31]; such overlap needs memmove.
    memmove(line, line + n, SIZE_T(keep) * sizeof(float));
}

void CBassHarmonicGenerator::Fir::Clear() {
    // The band-1 FIR has no line until SetCutoff finds a row, yet the constructor already clears
    // it through ClearStates.
    if (line != nullptr) {
        memset(line, 0, SIZE_T(taps - 1) * sizeof(float));
    }
}

void CBassHarmonicGenerator::Stuffed::Run(float* out, const float* in, INT decimated) {
    // Output i of the zero-stuffed block meets sample m = i / 8 through tap i - 8m and sample
    // m - 1 through tap i - 8m + 8; every other tap meets a zero.
    for (INT m = 0; m < decimated; ++m) {
        const float now = in[m];
        const float before = m > 0 ? in[m - 1] : previous;
        float* o = out + m * BASS_DECIMATION;
        for (INT r = 0; r < BASS_DECIMATION; ++r) {
            // For m = 2 and r = 3 this is output 19: tap 3 meets in[2] and tap 11 meets in[1].
            o[r] = kUp1[r] * now + kUp1[r + BASS_DECIMATION] * before;
        }
    }
    // An empty block keeps the older sample for the next call.
    if (decimated > 0) {
        previous = in[decimated - 1];
    }
}

CBassHarmonicGenerator::CBassHarmonicGenerator(INT internalRate, float frameGain, INT maxBlock)
    : m_fOutputFactor(0.5f),
      m_nLatency(0),
      m_nBand2Delay(0),
      m_pre{kPreB, kPreA, 4, 3, {}, {}},
      m_band1Iir{},
      m_band1Fir{},
      m_band2{},
      m_gen{},
      m_up1{},
      m_up2{{kUp2, 33, nullptr}, {kUp2, 33, nullptr}},
      m_final{},
      m_low800{{kLow800B, kLow800A, 5, 4, {}, {}}, {kLow800B, kLow800A, 5, 4, {}, {}}},
      m_pRow(nullptr),
      m_pBand1Line(nullptr),
      m_band2Line{},
      m_nBand2Pos(0),
      m_pWork(nullptr),
      m_pBuilt(nullptr),
      m_pDecimated(nullptr),
      m_pGenerated{},
      m_pUpsampled{},
      m_nMaxBlock(maxBlock),
      m_fCutoff(200.0f),
      m_fInternalRate(float(internalRate)),
      m_fDivisor(frameGain != 0.0f ? frameGain : 1.0f) {
    m_gen[0].type = 1;
    m_gen[1].type = 3;
    // An unusable block size leaves m_pWork null, which makes IsOk false and Generate silent.
    if (maxBlock <= 0 || maxBlock % BASS_DECIMATION != 0) {
        return;
    }
    const SIZE_T block = SIZE_T(maxBlock);
    const SIZE_T line = BASS_BAND1_FIR_TAPS - 1;
    // Six block-sized arrays, two kernel-2 lines and the band-1 line, which runs at the decimated
    // rate and so needs only an eighth of a block. The kernel-2 lines are sized by
    // BASS_BAND1_FIR_TAPS too, so that constant may not drop below their 33 taps.
    m_pWork = FxAllocFloats(block * 6 + 2 * (line + block) + line + block / BASS_DECIMATION);
    if (m_pWork != nullptr) {
        m_pBuilt = m_pWork;
        m_pDecimated = m_pWork + block;
        m_pGenerated[0] = m_pWork + 2 * block;
        m_pGenerated[1] = m_pWork + 3 * block;
        m_pUpsampled[0] = m_pWork + 4 * block;
        m_pUpsampled[1] = m_pWork + 5 * block;
        m_up2[0].line = m_pWork + 6 * block;
        m_up2[1].line = m_up2[0].line + line + block;
        m_pBand1Line = m_up2[1].line + line + block;
    }
    ClearStates();
    // Done separately because ClearStates leaves the pre-filter alone.
    m_pre.Clear();
}

CBassHarmonicGenerator::~CBassHarmonicGenerator() {
    FxFree(m_pWork);
}

void CBassHarmonicGenerator::SetCutoff(INT cutoff) {
    m_fCutoff = float(cutoff);
    const BassHarmonicRow* row = BassHarmonicRowFor(cutoff, INT(m_fInternalRate));
    if (row != nullptr) {
        m_pRow = row;
        m_nLatency = row->nLatency;
        m_nBand2Delay = row->nBand2Delay;
        // The sections point into the row's coefficients and do not copy them, so the row must
        // outlive the generator's use of it.
        m_band1Iir = {row->band1IirB, row->band1IirA, 5, 4, {}, {}};
        m_band1Fir = {row->band1Fir, BASS_BAND1_FIR_TAPS, m_pBand1Line};
        m_band2[0] = {row->band2LowB, row->band2LowA, 5, 4, {}, {}};
        m_band2[1] = {row->band2HighB, row->band2HighA, 5, 4, {}, {}};
        m_gen[0].biquad = {row->gen1BiquadB, row->gen1BiquadA, 3, 2, {}, {}};
        m_gen[0].band = {row->gen1FilterB, row->gen1FilterA, 5, 4, {}, {}};
        m_gen[1].biquad = {row->gen2BiquadB, row->gen2BiquadA, 3, 2, {}, {}};
        m_gen[1].band = {row->gen2FilterB, row->gen2FilterA, 5, 4, {}, {}};
        m_final = {row->finalB, row->finalA, 3, 2, {}, {}};
    }
    // Generator 1 is a plain tripler below 200 Hz and a soft compressor from 200 Hz on.
    const bool twoBands = m_fCutoff >= 200.0f;
    m_gen[0].type = twoBands ? 2 : 1;
    m_gen[0].k = twoBands ? 0.7f : 0.3f;
    m_gen[1].type = 3;
    m_gen[1].k = 0.3f;
    ClearStates();
}

void CBassHarmonicGenerator::ClearStates() {
    m_band1Iir.Clear();
    m_band1Fir.Clear();
    m_band2[0].Clear();
    m_band2[1].Clear();
    m_gen[0].Clear();
    m_gen[1].Clear();
    for (INT b = 0; b < 2; ++b) {
        m_up1[b].previous = 0.0f;
        m_up2[b].Clear();
        m_low800[b].Clear();
    }
    m_final.Clear();
    memset(m_band2Line, 0, sizeof(m_band2Line));
    // Must go back to 0 when the delay changes. Generate wraps only when position + 1 equals the
    // delay, so a position beyond a shorter delay would run past the line.
    m_nBand2Pos = 0;
}

bool CBassHarmonicGenerator::Serves() const {
    // A stored cut-off outside the table runs only a path that its row has coefficients for.
    return m_pRow != nullptr && PathOf(m_fCutoff) == PathOf(float(m_pRow->nCutoff));
}

void CBassHarmonicGenerator::Upsample(float* out, const float* in, INT decimated, INT n,
                                      Stuffed& first, Fir& second) {
    // The generated band, zero-stuffed to the full rate, through kernel 1 and then kernel 2.
    float* stage = m_pBuilt;
    first.Run(stage, in, decimated);
    for (INT i = decimated * BASS_DECIMATION; i < n; ++i) {
        stage[i] = 0.0f;
    }
    second.Run(out, stage, n);
}

void CBassHarmonicGenerator::Generate(float* bass, const float* left, const float* right, INT n) {
    if (bass == nullptr || left == nullptr || n <= 0) {
        return;
    }
    if (m_pWork == nullptr || n > m_nMaxBlock || !Serves()) {
        memset(bass, 0, SIZE_T(n) * sizeof(float));
        return;
    }
    const float cutoff = m_fCutoff;
    const INT path = PathOf(cutoff);
    float scale;
    if (right == nullptr) {
        // Peak level going into the generators depends on the cut-off. The pair factors are half
        // the mono ones because left and right are summed.
        scale = cutoff == 100.0f ? 1.0f / 1.5f : (cutoff == 150.0f ? 1.0f / 1.6f : 0.5f);
    } else {
        scale = cutoff == 100.0f ? 1.0f / 3.0f : (cutoff == 150.0f ? 1.0f / 3.2f : 0.25f);
    }
    // Brings the input to a range of 1; the same divisor is multiplied back in at the end.
    scale /= m_fDivisor;

    // Decimation by 8 behind the 1000 Hz pre-filter.
    const INT d = n / BASS_DECIMATION;
    for (INT i = 0; i < n; ++i) {
        const float s = (right != nullptr ? left[i] + right[i] : left[i]) * scale;
        // Runs for every input sample, although seven of eight results are dropped, because the
        // recursive filter needs its full history.
        const float y = m_pre.Run(s);
        if (i % BASS_DECIMATION == 0) {
            m_pDecimated[i / BASS_DECIMATION] = y;
        }
    }

    // Band 1 and its generator; from 200 Hz on band 2 and its generator too.
    float* g1 = m_pGenerated[0];
    float* g2 = m_pGenerated[1];
    if (path == 0) {
        for (INT i = 0; i < d; ++i) {
            g1[i] = m_gen[0].Run(m_band1Iir.Run(m_pDecimated[i]));
        }
    } else {
        // g1 first receives the filtered band and is then overwritten in place with the
        // generator's output.
        m_band1Fir.Run(g1, m_pDecimated, d);
        for (INT i = 0; i < d; ++i) {
            g1[i] = m_gen[0].Run(g1[i]);
            g2[i] = m_gen[1].Run(m_band2[1].Run(m_band2[0].Run(m_pDecimated[i])));
        }
    }

    float* up1 = m_pUpsampled[0];
    float* up2 = m_pUpsampled[1];
    Upsample(up1, g1, d, n, m_up1[0], m_up2[0]);
    if (path == 0) {
        for (INT i = 0; i < n; ++i) {
            bass[i] = 2.0f * up1[i];
        }
    } else {
        Upsample(up2, g2, d, n, m_up1[1], m_up2[1]);
        if (path == 2) {
            for (INT i = 0; i < n; ++i) {
                // Only band 1 passes the final filter; both bands get the 800 Hz low-pass, each
                // with its own history.
                up1[i] = m_low800[0].Run(m_final.Run(up1[i]));
                up2[i] = m_low800[1].Run(up2[i]);
            }
        }
        const bool at32k = m_fInternalRate == 32000.0f;
        const float e = !at32k ? 2.4f : (cutoff == 300.0f ? 4.0f : 3.0f);
        const INT delay = m_nBand2Delay;
        for (INT i = 0; i < n; ++i) {
            float b2 = up2[i];
            if (delay > 0) {
                // Reading the slot before overwriting it gives a delay of exactly that many
                // samples: with a delay of 3, what goes into slot 0 comes out three samples later.
                // The delay may not exceed BASS_MAX_BAND2_DELAY.
                const float delayed = m_band2Line[m_nBand2Pos];
                m_band2Line[m_nBand2Pos] = b2;
                m_nBand2Pos = m_nBand2Pos + 1 == delay ? 0 : m_nBand2Pos + 1;
                b2 = delayed;
            }
            bass[i] = (0.9f * up1[i] + b2) * e;
        }
    }
    const float out = 1.6f * m_fDivisor * m_fOutputFactor;
    for (INT i = 0; i < n; ++i) {
        // Clamped before the output gain, so the level setting scales the result without changing
        // how much is clipped. With a factor of 0.05 the peak is 1.6 * 0.05 = 0.08 of the divisor.
        const float y = bass[i] > 1.0f ? 1.0f : (bass[i] < -1.0f ? -1.0f : bass[i]);
        bass[i] = y * out;
    }
}
