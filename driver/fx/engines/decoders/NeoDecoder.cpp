/*
 * Spreads a stereo pair over five or seven channels with a matrix that is steered separately in
 * each frequency band. Process cuts the block into sub-blocks; SubBlock measures left, right, sum
 * and difference levels, turns them into a left-right and a front-back value, smooths these, and
 * uses them to pick matrix coefficients from a grid. The band outputs are then resynthesised and
 * mixed by the dimension setting. Levels, steering, tone marks and filter histories carry over, so
 * sub-blocks must run in time order. Setup loads the tables and has to succeed before Process
 * accepts anything.
 */
#include "driver/fx/engines/decoders/NeoDecoder.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kSqrt2 = 1.414213562;
using engine_constants::kSqrtHalf;
constexpr double kFullBandSumScale = 45.254833984;  // 32 x sqrt 2
constexpr double kLoudDifference = 35355.0;
constexpr double kToneRatio = 32.0;
constexpr ULONG kMaxCopyRate = 96000;

enum { kLeft, kRight, kSum, kDiff };
// Overlap histories of the outputs.
enum { kOutL, kOutR, kOutC, kOutSl, kOutSr, kOutBl, kOutBr };

// Detector pair factors by rate: (w, 1 - w) becomes (w f, 1 - w f).
double RateFactor(ULONG rate) {
    // A sub-block lasts a shorter time at a higher rate, so the weight of each new value shrinks
    // to keep the smoothing time about the same.
    switch (rate) {
        case 32000:
            return 1.5;
        case 44100:
            return 1.088;
        case 48000:
            return 1.0;
        case 64000:
            return 1.0 / 1.3333;
        case 88200:
            return 1.0 / 1.8375;
        case 96000:
            return 0.5;
        case 176400:
        case 192000:
            return 0.25;
        default:
            return 48000.0 / double(rate);
    }
}

// The largest and second largest of 13 levels.
void TwoLargest(const double (*level)[4], int which, int* first, int* second) {
    // A second index of -1 means none found yet. Levels 5, 9, 7 go from (0, none) to (1, 0) and
    // end as (1, 2). On a tie the lower index stays ahead.
    int a = 0, b = -1;
    for (int i = 1; i < kNeoBandCount; ++i) {
        if (level[i][which] > level[a][which]) {
            b = a;
            a = i;
        } else if (b < 0 || level[i][which] > level[b][which]) {
            b = i;
        }
    }
    *first = a;
    *second = b;
}

}  // namespace

// Undoes both the input scaling and the gain of the filter bank.
const double CNeoDecoder::kOutputScale = 1.0 / (CNeoDecoder::kInputScale * kNeoBankGain);

CNeoDecoder::CNeoDecoder(IEffectContext* filter, LONG type, ULONG rate)
    : m_pFilter(filter), m_nRate(rate), m_nType(type == kTypeEight ? kTypeEight : kTypeSix) {}

// Gives 0 for equal levels and stays between -1 and 1 for levels from zero up: 96 against 21 gives
// 0.75, and swapped -0.75. The added 4 avoids division by zero and pulls very low levels towards
// 0: 0.04 against 0 gives only 0.01.
double CNeoDecoder::Steering(double p, double q) {
    return p >= q ? 1.0 - (q + 4.0) / (p + 4.0) : (p + 4.0) / (q + 4.0) - 1.0;
}

// Outside mode 2 the gain is only stored, and a later Setup for mode 2 picks it up. NaN and
// infinity are refused.
int CNeoDecoder::SetCenterGain(float gain) {
    if (!std::isfinite(gain)) {
        return 0;
    }
    m_fCentreGain = gain;
    if (m_nMode == 2) {
        m_fCentreScale = gain;
    }
    return 1;
}

int CNeoDecoder::SetMode(LONG mode) {
    if (mode < 1 || mode > 3) {
        return 0;
    }
    // A real change goes through Setup, which clears the filter histories and steering; asking for
    // the current mode leaves them running.
    if (mode != m_nMode) {
        return Setup(mode, m_fCentreGain);
    }
    return 1;
}

// Below 7 the front is moved towards the rear, above 7 the rear towards the front; index 9 reads
// table row 2. At 7 the factors keep their old values, which does no harm because SubBlock then
// skips the mix.
void CNeoDecoder::SetDimension(ULONG index) {
    m_nDimension = index > kDimensionMax ? kDimensionMax : index;
    if (m_nDimension < 7) {
        m_fKeep = kNeoDimension[m_nDimension][0];
        m_fMove = kNeoDimension[m_nDimension][1];
        // The centre goes to both back channels, and 0.7071 in each keeps the summed power, since
        // 2 x 0.5 = 1.
        m_fCentreMove = 0.7071f * kNeoDimension[m_nDimension][1];
    } else if (m_nDimension > 7) {
        m_fKeep = kNeoDimension[m_nDimension - 7][0];
        m_fMove = kNeoDimension[m_nDimension - 7][1];
        m_fCentreMove = kNeoDimension[m_nDimension - 7][1];
    }
}

void CNeoDecoder::LoadGrid() {
    const bool eight = m_nType == kTypeEight;
    std::memcpy(m_aadGrid, eight ? kNeoGridEight : kNeoGridSix, sizeof(m_aadGrid));
    // Replaces the start of the grid, where Coefficients finds the points for fb = +1. m_nMode
    // must therefore be set before this call.
    if (m_nMode == 3) {
        std::memcpy(m_aadGrid, eight ? kNeoFrontRowEight : kNeoFrontRowSix,
                    sizeof(kNeoFrontRowSix));
    }
}

int CNeoDecoder::Setup(LONG mode, float centreGain) {
    if (mode < 1 || mode > 3) {
        return 0;
    }
    m_nMode = mode;
    // A gain that is not finite keeps the previous one instead of failing the call.
    m_fCentreGain = std::isfinite(centreGain) ? centreGain : m_fCentreGain;
    // A working copy, because SubBlock overwrites these pairs during a steady tone and restores
    // them from the table afterwards.
    std::memcpy(m_aadBandPair, kNeoBandPair, sizeof(m_aadBandPair));
    std::memcpy(m_anBandWidth, m_nRate >= 64000 ? kNeoBandWidthHigh : kNeoBandWidth,
                sizeof(m_anBandWidth));
    std::memcpy(m_aadDetectorPair, kNeoDetectorPair, sizeof(m_aadDetectorPair));
    m_fCentreScale = 1.0f;

    // Thresholds: above 64 kHz the bands are narrower, so every second (fourth) entry.
    const int stride = m_nRate >= 150000 ? 4 : m_nRate >= 80000 ? 2 : 1;
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < kNeoBandCount; ++b) {
            const int from = b * stride;
            // With a stride of 2, band 5 takes entry 10, while band 7 would need entry 14 and
            // takes the last one, 12.
            m_aadThreshold[w][b] = kNeoThreshold[w][from < kNeoBandCount ? from : 12];
        }
    }
    if (mode == 2) {
        m_fCentreScale = m_fCentreGain;
        // Pair 3 is the one SubBlock picks for tones and the strongest steering. It is replaced
        // before the rate factor is applied, so at 96000 the 0.0125 becomes 0.00625 and its
        // partner 0.99375.
        m_aadDetectorPair[3][0] = 0.0125;
        m_aadDetectorPair[3][1] = 0.9875;
    }
    const double f = RateFactor(m_nRate);
    for (auto& pair : m_aadDetectorPair) {
        pair[0] *= f;
        pair[1] = 1.0 - pair[0];
    }

    std::memset(m_aadLevel1, 0, sizeof(m_aadLevel1));
    std::memset(m_aadLevel2, 0, sizeof(m_aadLevel2));
    std::memset(m_adInstantLr, 0, sizeof(m_adInstantLr));
    std::memset(m_adInstantFb, 0, sizeof(m_adInstantFb));
    std::memset(m_aadLr, 0, sizeof(m_aadLr));
    std::memset(m_aadFb, 0, sizeof(m_aadFb));
    std::memset(m_aabToneMark, 0, sizeof(m_aabToneMark));
    m_Bank.Init();
    LoadGrid();
    std::memset(m_aadHistory, 0, sizeof(m_aadHistory));
    std::memset(m_aadOverlap, 0, sizeof(m_aadOverlap));
    m_bSetUp = true;
    return 1;
}

// Reshapes the steering only when the difference outweighs the sum, that is for negative fb. With
// a loud difference, fb = -0.5 becomes about -0.556 and lr = 0.2 becomes 0.106.
void CNeoDecoder::RearCorrection(double difference, double* lr, double* fb) const {
    double l = *lr, f = *fb;
    if (f < 0.0) {
        if (difference > kLoudDifference) {
            f *= 2.0 * f * f + 0.6111;
            l *= 7.0 * l * l + 0.25;
        } else {
            // Fades the correction in with the square of the difference. At 35355 v is almost
            // exactly 1, where these formulas equal the loud ones (1 - 0.3889 = 0.6111, 1 - 0.75 =
            // 0.25), so there is no audible step between the branches.
            const double v = difference * difference * 8e-10;
            f *= (2.0 * f * f - 0.3889) * v + 1.0;
            l *= (7.0 * l * l - 0.75) * v + 1.0;
        }
    }
    *lr = l < -1.0 ? -1.0 : l > 1.0 ? 1.0 : l;
    *fb = f < -1.0 ? -1.0 : f;
}

void CNeoDecoder::Coefficients(double lr, double fb, double* c) const {
    // Grid rows by fb (+1, 0, -1), columns by lr (+1, 0, -1); t runs from the first point of
    // the quadrant (t = 0) to the second (t = 1).
    int f0, f1, l0, l1;
    double tf, tl;
    if (fb >= 0.0) {
        f0 = 1, f1 = 0, tf = fb > 1.0 ? 1.0 : fb;
    } else {
        f0 = 2, f1 = 1, tf = fb + 1.0;
    }
    if (lr >= 0.0) {
        l0 = 1, l1 = 0, tl = lr;
    } else {
        l0 = 2, l1 = 1, tl = lr + 1.0;
    }
    // Bilinear mix of the four grid points around the steering position. For fb = 0.25 and lr =
    // -0.4, tf is 0.25 and tl is 0.6, so points 5, 4, 2 and 1 get the weights 0.3, 0.45, 0.1 and
    // 0.15, which add up to 1.
    const double* a = m_aadGrid[3 * f0 + l0];
    const double* b = m_aadGrid[3 * f0 + l1];
    const double* d = m_aadGrid[3 * f1 + l0];
    const double* e = m_aadGrid[3 * f1 + l1];
    for (int i = 0; i < kNeoCoefficients; ++i) {
        c[i] = (1.0 - tf) * ((1.0 - tl) * a[i] + tl * b[i]) + tf * ((1.0 - tl) * d[i] + tl * e[i]);
    }
}

int CNeoDecoder::Process(float* const* inputs, float* const* outputs, ULONG frames) {
    if (!m_bSetUp || !inputs || !outputs || !inputs[0] || !inputs[1]) {
        return 0;
    }
    for (int c = 0; c < 5; ++c) {
        if (!outputs[c]) {
            return 0;
        }
    }
    // Slot 5 is not tested because no output is ever written there.
    if (m_nType == kTypeEight && (!outputs[6] || !outputs[7])) {
        return 0;
    }
    // Every sub-block of the block, however long the node's block is at its rate.
    for (ULONG at = 0; at + kSubBlock <= frames; at += kSubBlock) {
        SubBlock(inputs, outputs, at);
    }
    return 1;
}

void CNeoDecoder::SubBlock(float* const* inputs, float* const* outputs, ULONG at) {
    constexpr int n = int(kSubBlock);
    double l[n], r[n];
    double sum[4] = {};
    for (int i = 0; i < n; ++i) {
        l[i] = double(inputs[0][at + i]) * kInputScale;
        r[i] = double(inputs[1][at + i]) * kInputScale;
        sum[kLeft] += std::fabs(l[i]);
        sum[kRight] += std::fabs(r[i]);
        sum[kSum] += std::fabs(l[i] + r[i]);
        sum[kDiff] += std::fabs(l[i] - r[i]);
    }
    for (int k = 0; k < 4; ++k) {
        // Sum and difference are divided by an extra sqrt 2. A signal in one channel only gives
        // both the same level, so its front-back value is 0.
        const double x = sum[k] / (k < kSum ? double(n) : kFullBandSumScale);
        m_adFullLevel[k] = 0.9 * m_adFullLevel[k] + 0.1 * x;
    }
    // The full-band steering is used only further down, where it replaces that of low bands
    // holding a steady tone.
    m_dFullLr = Steering(m_adFullLevel[kLeft], m_adFullLevel[kRight]);
    m_dFullFb = Steering(m_adFullLevel[kSum], m_adFullLevel[kDiff]);
    RearCorrection(m_adFullLevel[kDiff], &m_dFullLr, &m_dFullFb);

    double subL[n], subR[n];
    // Each channel needs its own history, as the bank carries samples over from the previous
    // sub-block.
    m_Bank.Analyse(m_aadHistory[0], l, subL);
    m_Bank.Analyse(m_aadHistory[1], r, subR);

    // Band detectors.
    int start = 0;
    for (int b = 0; b < kNeoBandCount; ++b) {
        const int w = m_anBandWidth[b];
        double x[4] = {};
        for (int s = start; s < start + w; ++s) {
            x[kLeft] += std::fabs(subL[s]);
            x[kRight] += std::fabs(subR[s]);
            x[kSum] += std::fabs(subL[s] + subR[s]);
            x[kDiff] += std::fabs(subL[s] - subR[s]);
        }
        // The bands lie one after another in the sub-band array; the matrix loop below has to walk
        // them with the same widths.
        start += w;
        for (int k = 0; k < 4; ++k) {
            x[k] /= k < kSum ? double(w) : double(w) * kSqrt2;
            m_aadLevel1[b][k] = 0.75 * m_aadLevel1[b][k] + 0.25 * x[k];
            // Smooths a second time for the steering. The tone search uses the first stage, which
            // reacts sooner.
            m_aadLevel2[b][k] =
                m_aadBandPair[b][0] * m_aadLevel1[b][k] + m_aadBandPair[b][1] * m_aadLevel2[b][k];
        }
        double lr = Steering(m_aadLevel2[b][kLeft], m_aadLevel2[b][kRight]);
        double fb = Steering(m_aadLevel2[b][kSum], m_aadLevel2[b][kDiff]);
        RearCorrection(m_aadLevel2[b][kDiff], &lr, &fb);
        m_adInstantLr[b] = lr;
        m_adInstantFb[b] = fb;
    }

    // Tones: one band far above every other in a channel.
    int top[2], next[2];
    bool tonal[2];
    double peak[2];
    for (int c = 0; c < 2; ++c) {
        TwoLargest(m_aadLevel1, c, &top[c], &next[c]);
        peak[c] = m_aadLevel1[top[c]][c];
        tonal[c] = peak[c] > kToneRatio * m_aadLevel1[next[c]][c];
    }
    bool mark[2] = {tonal[0], tonal[1]};
    // A channel more than 32 times weaker than the other does not count as tonal, whatever its own
    // spectrum looks like.
    if (peak[0] > kToneRatio * peak[1]) {
        mark[1] = false;
    }
    if (peak[1] > kToneRatio * peak[0]) {
        mark[0] = false;
    }
    m_aabToneMark[0][m_nTonePos] = mark[0];
    m_aabToneMark[1][m_nTonePos] = mark[1];
    m_nTonePos = (m_nTonePos + 1) % kToneSubBlocks;

    const bool bandZeroTone = (tonal[0] && top[0] == 0) || (tonal[1] && top[1] == 0);
    // Band 0 normally takes over the steering of band 1, including the smoothed values, so that
    // both continue from the same state. A tone in band 0 keeps its own.
    if (!bandZeroTone && m_nRate <= kMaxCopyRate) {
        m_adInstantLr[0] = m_adInstantLr[1];
        m_adInstantFb[0] = m_adInstantFb[1];
        std::memcpy(m_aadLr[0], m_aadLr[1], sizeof(m_aadLr[0]));
        std::memcpy(m_aadFb[0], m_aadFb[1], sizeof(m_aadFb[0]));
    }

    // Both channels must have been marked in each of the last kToneSubBlocks sub-blocks; a single
    // miss ends the tone state.
    bool allMarked = true;
    for (ULONG i = 0; i < kToneSubBlocks && allMarked; ++i) {
        allMarked = m_aabToneMark[0][i] && m_aabToneMark[1][i];
    }
    auto low = [](int band) { return band >= 0 && band <= 2; };
    if (allMarked) {
        // Slows the second level stage greatly. The levels of this sub-block are already computed,
        // so it takes effect from the next one.
        for (auto& pair : m_aadBandPair) {
            pair[0] = 0.005;
            pair[1] = 0.995;
        }
        if ((low(top[0]) && low(next[0])) || (low(top[1]) && low(next[1]))) {
            for (int band : {top[0], next[0]}) {
                m_adInstantLr[band] = m_dFullLr;
                m_adInstantFb[band] = m_dFullFb;
            }
            m_bTone = true;
        }
    } else {
        std::memcpy(m_aadBandPair, kNeoBandPair, sizeof(m_aadBandPair));
        const bool same =
            (top[0] == top[1] && next[0] == next[1]) || (top[0] == next[1] && next[0] == top[1]);
        // When both channels share the same two strongest bands and both are low, the second
        // follows the strongest, so the pair is steered as one.
        if (same && low(top[0]) && low(next[0])) {
            m_adInstantLr[next[0]] = m_adInstantLr[top[0]];
            m_adInstantFb[next[0]] = m_adInstantFb[top[0]];
        }
        m_bTone = false;
    }

    // Smoothed steering; the instant values choose how fast it follows.
    for (int b = 0; b < kNeoBandCount; ++b) {
        const double il = m_adInstantLr[b], ifb = m_adInstantFb[b];
        for (int v = 0; v < 4; ++v) {
            const double* p = m_aadDetectorPair[v];
            m_aadLr[b][v] = p[0] * il + p[1] * m_aadLr[b][v];
            m_aadFb[b][v] = p[0] * ifb + p[1] * m_aadFb[b][v];
            // Mode 3 has no rear steering: the value is held at 0 or above, which keeps
            // Coefficients in the front half of the grid.
            if (m_nMode == 3 && m_aadFb[b][v] < 0.0) {
                m_aadFb[b][v] = 0.0;
            }
        }
        const double big = std::fabs(il) > std::fabs(ifb) ? std::fabs(il) : std::fabs(ifb);
        // Pair 1 serves the weakest steering. The threshold rows are tested from 0 to 2 and the
        // first one reached decides; a tone takes pair 3 at once.
        int chosen = 1;
        if (m_bTone || big >= m_aadThreshold[0][b]) {
            chosen = 3;
        } else if (big >= m_aadThreshold[1][b]) {
            chosen = 0;
        } else if (big >= m_aadThreshold[2][b]) {
            chosen = 2;
        }
        const double cl = m_aadLr[b][chosen], cf = m_aadFb[b][chosen];
        // All four smoothers continue from the chosen value, so a later change of pair does not
        // jump. This is also why the matrix loop can simply read entry 0.
        for (int v = 0; v < 4; ++v) {
            m_aadLr[b][v] = cl;
            m_aadFb[b][v] = cf;
        }
    }

    // The band matrices over their sub-bands.
    double band[7][n];
    start = 0;
    for (int b = 0; b < kNeoBandCount; ++b) {
        double c[kNeoCoefficients];
        const double e = m_aadLr[b][0];
        Coefficients(e, m_aadFb[b][0], c);
        // Leans the shared back signal to one side. At e = 0 both factors are 1; at 0.36 they are
        // 1.6 left and 0.8 right, at -0.36 the reverse, and at 1 they are 2 and 0.
        const double backLeft = e >= 0.0 ? 1.0 + std::sqrt(e) : std::sqrt(1.0 + e);
        const double backRight = e >= 0.0 ? std::sqrt(1.0 - e) : 1.0 + std::sqrt(-e);
        for (int s = start; s < start + m_anBandWidth[b]; ++s) {
            const double L = subL[s], R = subR[s];
            // Mode 2 passes left and right through the bands unchanged and takes the centre out of
            // them after synthesis.
            band[kOutL][s] = m_nMode == 2 ? L : c[0] * L + c[1] * R;
            band[kOutC][s] = c[2] * L + c[3] * R;
            band[kOutR][s] = m_nMode == 2 ? R : c[4] * L + c[5] * R;
            band[kOutSl][s] = c[6] * L + c[7] * R;
            band[kOutSr][s] = c[10] * L + c[11] * R;
            const double v = (c[8] * L + c[9] * R) * kSqrtHalf;
            band[kOutBl][s] = v * backLeft;
            band[kOutBr][s] = v * backRight;
        }
        start += m_anBandWidth[b];
    }

    // The two back outputs are last in the enum, so a count of 5 leaves them out.
    const int outputs7 = m_nType == kTypeEight ? 7 : 5;
    double y[7][n];
    for (int o = 0; o < outputs7; ++o) {
        m_Bank.Synthesise(m_aadOverlap[o], band[o], y[o], kOutputScale);
    }
    const double centreScale = m_fCentreScale;
    for (int i = 0; i < n; ++i) {
        const double centre = y[kOutC][i];
        y[kOutC][i] = centreScale * centre;
        if (m_nMode == 2) {
            // Uses the centre as it was before scaling. With a gain of 0.5 and a centre sample of
            // 1, the centre plays 0.5 and each side loses 0.354.
            const double cut = 0.7071 * m_fCentreGain * centre;
            y[kOutL][i] -= cut;
            y[kOutR][i] -= cut;
        }
    }

    // Dimension mix.
    const double keep = m_fKeep, move = m_fMove, centreMove = m_fCentreMove;
    const bool eight = m_nType == kTypeEight;
    if (m_nDimension < 7) {
        for (int i = 0; i < n; ++i) {
            // The rear must take its share before the front is reduced by keep below, or the share
            // would shrink too.
            y[kOutSl][i] += move * y[kOutL][i];
            y[kOutSr][i] += move * y[kOutR][i];
            if (eight) {
                y[kOutBl][i] += centreMove * y[kOutC][i];
                y[kOutBr][i] += centreMove * y[kOutC][i];
            }
            y[kOutL][i] *= keep;
            y[kOutR][i] *= keep;
            y[kOutC][i] *= keep;
        }
    } else if (m_nDimension > 7) {
        for (int i = 0; i < n; ++i) {
            // Above 7 the factors change roles: keep is the share of the rear added to the front,
            // and move is what remains in the rear. Again the adding comes before the scaling.
            y[kOutL][i] += keep * y[kOutSl][i];
            y[kOutR][i] += keep * y[kOutSr][i];
            y[kOutSl][i] *= move;
            y[kOutSr][i] *= move;
            if (eight) {
                y[kOutC][i] += keep * (y[kOutBl][i] + y[kOutBr][i]);
                y[kOutBl][i] *= centreMove;
                y[kOutBr][i] *= centreMove;
            }
        }
    }

    // Node order: 0 L, 1 R, 2 SL, 3 SR, 4 C, 6 BL, 7 BR.
    static const int kTo[7] = {0, 1, 4, 2, 3, 6, 7};
    for (int o = 0; o < outputs7; ++o) {
        float* dst = outputs[kTo[o]] + at;
        for (int i = 0; i < n; ++i) {
            dst[i] = float(y[o][i]);
        }
    }
}
