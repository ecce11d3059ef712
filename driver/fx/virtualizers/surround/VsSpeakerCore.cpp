/*
 * Moves part of the fronts into the surrounds, filters the four corners into m_afAcc for both
 * outputs, optionally cancels crosstalk, adds the delayed centre and optionally limits. The
 * filters read mostly the previous block from m_anHistory, so with the canceller on the near-ear
 * paths run 460 samples late, and m_afCentreDelay holds the centre back to match. SetSpread has to
 * follow Init, which clears the spread as well. Process alters its input buffers in place, so they
 * need refilling before each call.
 */
#include "driver/fx/virtualizers/surround/VsSpeakerCore.h"

#include <cstring>

#include "driver/fx/virtualizers/surround/VirtualSurroundTables.h"

namespace {

constexpr float kCentreGain = 0.707f;
enum { kFrontIpsi, kFrontContra, kSurroundIpsi, kSurroundContra };

// Toward zero, held to the 32-bit range (NaN gives 0).
LONG Truncate(float v) {
    // The largest float below 2^31; converting a float beyond the LONG range is undefined. The
    // negated comparison lets NaN into the first branch as well.
    constexpr float kLimit = 2147483520.0f;
    if (!(v > -kLimit)) {
        return v != v ? 0 : -LONG(kLimit);
    }
    return v < kLimit ? LONG(v) : LONG(kLimit);
}
// Segment offsets into [previous block | block]: the smaller ones delay the far-ear paths.
constexpr ULONG kOffset[2][4] = {{21, 10, 21, 0}, {10, 21, 0, 21}};

// out[i] += g in[i]; the two never overlap, so the loop vectorises without checks.
void AddScaled(float* __restrict out, const float* __restrict in, float g, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        out[i] += g * in[i];
    }
}

}  // namespace

void CVsSpeakerCore::Init(LONG centreLfe, LONG scale24, LONG crosstalk, LONG limiter) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_nStamp = kStamp;
    m_bCentreLfe = centreLfe;
    m_bScale24 = scale24;
    m_bCrosstalk = crosstalk;
    m_bLimiter = limiter;
    m_apFilter[0][0] = g_VsSpeakerHrtf[kFrontIpsi];
    m_apFilter[0][1] = g_VsSpeakerHrtf[kFrontContra];
    m_apFilter[0][2] = g_VsSpeakerHrtf[kSurroundIpsi];
    m_apFilter[0][3] = g_VsSpeakerHrtf[kSurroundContra];
    // The right output mirrors the left: front left is now on the far side, so the near and far
    // filters swap.
    m_apFilter[1][0] = g_VsSpeakerHrtf[kFrontContra];
    m_apFilter[1][1] = g_VsSpeakerHrtf[kFrontIpsi];
    m_apFilter[1][2] = g_VsSpeakerHrtf[kSurroundContra];
    m_apFilter[1][3] = g_VsSpeakerHrtf[kSurroundIpsi];
    std::memcpy(m_afCrosstalk, g_VsCrosstalk, sizeof(m_afCrosstalk));
    m_Limiter.Init(ULONG(scale24));
}

void CVsSpeakerCore::VsConvolve32(const float* x, const float* filter, float* acc) {
    // Only acc[31..543] receive all 32 taps; the rest are partial sums, which Process does not
    // read.
    for (ULONG t = 0; t < kTaps; ++t) {
        AddScaled(acc + t, x, filter[t], kSegment);
    }
}

void CVsSpeakerCore::VsFir32(const float* in, const float* filter, float* history, float* out,
                             bool add) {
    float line[kTaps - 1 + kBlock];
    std::memcpy(line, history, sizeof(float) * (kTaps - 1));
    std::memcpy(line + kTaps - 1, in, sizeof(float) * kBlock);
    // Tap by tap over the block: each output still sums its taps in order.
    float y[kBlock];
    std::memset(y, 0, sizeof(y));
    for (ULONG t = 0; t < kTaps; ++t) {
        // Output n takes filter[t] times line[31 + n - t], so n = 0 reaches back to line[0], the
        // oldest history sample.
        AddScaled(y, line + kTaps - 1 - t, filter[t], kBlock);
    }
    for (ULONG n = 0; n < kBlock; ++n) {
        out[n] = add ? out[n] + y[n] : y[n];
    }
    std::memcpy(history, line + kBlock, sizeof(float) * (kTaps - 1));
}

void CVsSpeakerCore::Process() {
    if (m_nStamp != kStamp) {
        float saved[kInputs][kBlock];
        std::memcpy(saved, m_afInput, sizeof(saved));
        Init(0, 1, 1, 1);
        std::memcpy(m_afInput, saved, sizeof(saved));
    }
    const float w = m_fSpread;
    float* fl = m_afInput[kFrontLeft];
    float* fr = m_afInput[kFrontRight];
    float* sl = m_afInput[kSurroundLeft];
    float* sr = m_afInput[kSurroundRight];
    float* centre = m_afInput[kCentre];
    const float* lfe = m_afInput[kLfe];
    for (ULONG n = 0; n < kBlock; ++n) {
        // The surround takes its share before the front is scaled: with a spread of 0.25, a front
        // sample of 1000 adds 250 to the surround and keeps 750.
        sl[n] += w * fl[n];
        fl[n] *= 1.0f - w;
        sr[n] += w * fr[n];
        fr[n] *= 1.0f - w;
        centre[n] = kCentreGain * centre[n] + (m_bCentreLfe ? kCentreGain * lfe[n] : 0.0f);
    }

    std::memset(m_afAcc, 0, sizeof(m_afAcc));
    float* const corners[4] = {fl, fr, sl, sr};
    for (ULONG c = 0; c < 4; ++c) {
        for (ULONG n = 0; n < kBlock; ++n) {
            m_afSegment[n] = float(m_anHistory[c][n]);
        }
        std::memcpy(m_afSegment + kBlock, corners[c], sizeof(float) * kBlock);
        for (ULONG out = 0; out < 2; ++out) {
            // acc[32] pairs tap 0 with segment place offset + 32, while the current block starts
            // at 512. Offset 21 therefore delays by 512 - 53 = 459 samples, offset 10 by 470 and
            // offset 0 by 480.
            VsConvolve32(m_afSegment + kOffset[out][c], m_apFilter[out][c], m_afAcc[out]);
        }
        for (ULONG n = 0; n < kBlock; ++n) {
            m_anHistory[c][n] = Truncate(corners[c][n]);
        }
    }

    float* out[2];
    for (ULONG ear = 0; ear < 2; ++ear) {
        out[ear] = m_bLimiter ? m_afLimiterIn[ear] + CVsLimiter::kLookAhead : m_afOutput[ear];
    }
    constexpr ULONG kFirst = kTaps;  // accumulator sample of out[0]
    if (m_bCrosstalk) {
        // Each filter reads one sample ahead of the output positions.
        const float* inL = m_afAcc[0] + kFirst - 1;
        const float* inR = m_afAcc[1] + kFirst - 1;
        // A call replaces the history it is given, so every input and filter pair owns one; a
        // shared history would already hold the new block at the second call. The call without add
        // overwrites the output and has to come first.
        VsFir32(inL, m_afCrosstalk[0], m_afCrosstalkHistory[0], out[0], false);
        VsFir32(inR, m_afCrosstalk[1], m_afCrosstalkHistory[1], out[0], true);
        VsFir32(inL, m_afCrosstalk[1], m_afCrosstalkHistory[2], out[1], false);
        VsFir32(inR, m_afCrosstalk[0], m_afCrosstalkHistory[3], out[1], true);
    } else {
        std::memcpy(out[0], m_afAcc[0] + kFirst, sizeof(float) * kBlock);
        std::memcpy(out[1], m_afAcc[1] + kFirst, sizeof(float) * kBlock);
    }
    for (ULONG ear = 0; ear < 2; ++ear) {
        // The previous block's centre tail fills the first 460 outputs and centre[0..51] the last
        // 52; centre[52..511] is then saved for the next call.
        for (ULONG n = 0; n < kCentreDelay; ++n) {
            out[ear][n] += m_afCentreDelay[n];
        }
        for (ULONG n = kCentreDelay; n < kBlock; ++n) {
            out[ear][n] += centre[n - kCentreDelay];
        }
    }
    std::memcpy(m_afCentreDelay, centre + (kBlock - kCentreDelay), sizeof(m_afCentreDelay));
    if (m_bLimiter) {
        m_Limiter.Process(m_afLimiterIn[0], m_afLimiterIn[1], m_afOutput[0], m_afOutput[1]);
        for (ULONG ear = 0; ear < 2; ++ear) {
            // Samples 512..543 have served only as look-ahead so far; at the front they become the
            // next call's first outputs.
            std::memmove(m_afLimiterIn[ear], m_afLimiterIn[ear] + kBlock,
                         sizeof(float) * CVsLimiter::kLookAhead);
        }
    }
}
