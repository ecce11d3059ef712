/*
 * Derives one centre signal from a left and right input, block by block. Both sides are
 * band-limited in work buffers, and smoothed sums of their absolute values yield a balance and a
 * width. These are smoothed again at a speed chosen by how clear the position is, then looked up
 * in a small grid for two mixing weights. The weights glide per sample, so each block continues
 * from the filter, level and weight state of the one before.
 */
#include "driver/fx/virtualizers/surround/VsCentreExtractor.h"

#include <cmath>
#include <cstring>

#include "driver/fx/virtualizers/surround/VsCoefficients.h"

namespace {

constexpr float kSmoothing[4] = {0.002f, 0.008f, 0.025f, 0.25f};
// Pole and step add up to 1, so a weight settles exactly on its target; after 10 samples about 37%
// of the distance is left.
constexpr float kWeightPole = 0.9048374f;  // e^-0.1
constexpr float kWeightStep = 0.095162585f;

// (gL, gR) over balance -1..1 and width 0..1: first along the balance in each row, then
// between the rows.
void Weights(float balance, float width, float* left, float* right) {
    // Rows are width 0 and 1, columns balance -1, 0 and 1. Balance 0.5 at width 0 gives lo = 1 and
    // t = 0.5, hence weights 0.25 and 0.5: the louder left side gets the smaller weight.
    static const float kGrid[2][3][2] = {
        {{0.5f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.5f}},
        {{0.354f, 0.354f}, {0.707f, 0.707f}, {0.354f, 0.354f}},
    };
    const float b = std::fmin(1.0f, std::fmax(-1.0f, balance));
    const float w = std::fmin(1.0f, std::fmax(0.0f, width));
    const int lo = b < 0.0f ? 0 : 1;
    const float t = b < 0.0f ? b + 1.0f : b;
    float row[2][2];
    for (int r = 0; r < 2; ++r) {
        for (int e = 0; e < 2; ++e) {
            row[r][e] = (1.0f - t) * kGrid[r][lo][e] + t * kGrid[r][lo + 1][e];
        }
    }
    *left = (1.0f - w) * row[0][0] + w * row[1][0];
    *right = (1.0f - w) * row[0][1] + w * row[1][1];
}

}  // namespace

void CVsCentreExtractor::Init(LONG scale24, LONG limiter, float level) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_nStamp = kStamp;
    m_bScale24 = scale24;
    m_bLimiter = limiter;
    m_fLevel = std::fmin(2.0f, std::fmax(0.0f, level));
    m_fEpsilon = 1e-10f;
    m_Limiter.Init(ULONG(scale24));
}

void CVsCentreExtractor::Process() {
    if (m_nStamp != kStamp) {
        Init(1, 1, 0.0f);
    }
    float* l = m_afWork[0];
    float* r = m_afWork[1];
    std::memcpy(l, m_afInput[0], sizeof(m_afWork[0]));
    std::memcpy(r, m_afInput[1], sizeof(m_afWork[1]));
    VsIir(g_VsCentreLowPass, 2, &m_aBand[0], l, l, INT(kBlock));
    VsIir(g_VsCentreHighPass, 2, &m_aBand[1], l, l, INT(kBlock));
    VsIir(g_VsCentreLowPass, 2, &m_aBand[2], r, r, INT(kBlock));
    VsIir(g_VsCentreHighPass, 2, &m_aBand[3], r, r, INT(kBlock));

    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (ULONG n = 0; n < kBlock; ++n) {
        sums[0] += std::fabs(l[n]);
        sums[1] += std::fabs(r[n]);
        sums[2] += std::fabs(l[n] + r[n]);
        sums[3] += std::fabs(l[n] - r[n]);
    }
    const bool sound = sums[0] > 0.0f || sums[1] > 0.0f || sums[2] > 0.0f || sums[3] > 0.0f;
    // Silent blocks use the smaller factor, so the old sums fade by only 5% a block and the
    // position is held through short pauses.
    const float e = sound ? 0.2f : 0.05f;
    for (int i = 0; i < 4; ++i) {
        m_afLevelSum[i] = e * sums[i] + (1.0f - e) * m_afLevelSum[i];
    }
    const float el = m_afLevelSum[0];
    const float er = m_afLevelSum[1];
    const float em = m_afLevelSum[2];
    const float es = m_afLevelSum[3];
    const float m = (m_fEpsilon + er) / (m_fEpsilon + el);
    // Positive means left is louder: sums of 2 and 1 give 0.5, swapped they give -0.5. In silence
    // the epsilon makes both ratios 1, so balance and width become 0.
    const float balance = el >= er ? 1.0f - m : 1.0f / m - 1.0f;
    const float ratio = (m_fEpsilon + es) / (m_fEpsilon + em);
    // Width is 1 for identical sides and 0 when the difference equals the sum; a larger difference
    // turns it negative, which the next line holds at 0.
    float width = es <= em ? 1.0f - ratio : 1.0f / ratio - 1.0f;
    width = std::fmax(width, 0.0f);

    for (int i = 0; i < 4; ++i) {
        m_afBalance[i] = kSmoothing[i] * balance + (1.0f - kSmoothing[i]) * m_afBalance[i];
        m_afWidth[i] =
            std::fmax(0.0f, kSmoothing[i] * width + (1.0f - kSmoothing[i]) * m_afWidth[i]);
    }
    // A clear position moves the weights fast, an unclear one slowly.
    const float clarity = std::fmax(std::fabs(balance), std::fabs(width));
    const int speed = clarity >= 0.95f ? 3 : clarity >= 0.9f ? 2 : clarity >= 0.65f ? 1 : 0;
    const float cb = m_afBalance[speed];
    const float cw = m_afWidth[speed];
    // All four smoothers restart from the chosen one, so a later change of speed continues from
    // the current position without a jump.
    for (int i = 0; i < 4; ++i) {
        m_afBalance[i] = cb;
        m_afWidth[i] = cw;
    }
    float gl;
    float gr;
    Weights(cb, cw, &gl, &gr);

    float* out = m_bLimiter ? m_afLimiterIn + CVsLimiter::kLookAhead : m_afOutput;
    float sl = m_afWeight[0];
    float sr = m_afWeight[1];
    for (ULONG n = 0; n < kBlock; ++n) {
        sl = kWeightPole * sl + kWeightStep * gl;
        sr = kWeightPole * sr + kWeightStep * gr;
        out[n] = (sl * l[n] + sr * r[n]) * m_fLevel;
    }
    m_afWeight[0] = sl;
    m_afWeight[1] = sr;

    if (m_bLimiter) {
        VsIir(g_VsDcBlocker, 2, &m_Dc, out, out, INT(kBlock));
        m_Limiter.Process(m_afLimiterIn, nullptr, m_afOutput, nullptr);
        std::memmove(m_afLimiterIn, m_afLimiterIn + kBlock, sizeof(float) * CVsLimiter::kLookAhead);
    }
}
