// The render chain's folds from the mix to the output layout, the output-rate stage, and the
// conversion of the output channels into the device's sample format.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <ipp.h>

#include "driver/fx/render/RenderChain.h"
#include "driver/fx/virtualizers/output/Decimator6.h"
#include "driver/fx/virtualizers/output/Upsampler4x.h"

// Half of the 36 symmetric taps of the 2x interpolator; twice their sum is 1, so both output
// phases have unit gain at DC.
const float CRenderChain::kUpsample2xTaps[18] = {
    -6.459860287577612e-06f, 4.392199116409756e-05f,  -0.00014455520431511104f,
    0.0003639991919044405f,  -0.0007849483517929912f, 0.0015226744581013918f,
    -0.002730141393840313f,  0.0046033407561481f,     -0.007388834375888109f,
    0.011398042552173138f,   -0.01703793928027153f,   0.024879299104213715f,
    -0.03581303358078003f,   0.05143263190984726f,    -0.07509215176105499f,
    0.11552279442548752f,    -0.20492686331272125f,   0.6341591477394104f};

namespace {

constexpr float kG = 0.70795f;  // -3 dB
constexpr float kA = 0.87096f;  // -1.2 dB
// Together with kA this keeps the power of a channel spread over both sides: 0.87096 squared plus
// 0.48978 squared is about 0.998.
constexpr float kB = 0.48978f;  // -6.2 dB
constexpr ULONG kFrames = CRenderChain::kBlockFrames;

// Index order of the work channels. The sides come before centre and LFE, and the back pair is
// last, so a six-channel mix uses the first six entries.
enum { L, R, SL, SR, C, LFE, BL, BR };

// The two chain codes whose whole mix ends up in the front pair when no virtualiser is in force.
bool IsStereoCode(ULONG code) {
    return code == 1 || code == 4;
}

// Round half away from zero into -32768..32767; NaN gives 0.
SHORT ToPcm16(float x) {
    // A NaN is the one value that differs from itself. It has to go before the cast, where
    // converting it to an integer would be undefined.
    x = x == x ? x : 0.0f;
    x = x > 32767.0f ? 32767.0f : x;
    x = x < -32768.0f ? -32768.0f : x;
    // The cast truncates, so adding half with the sign of x rounds: 2.5 gives 3 and -2.5 gives -3.
    // After the clamp the largest sum is 32767.5, which still truncates to 32767.
    return SHORT(LONG(x + (x >= 0.0f ? 0.5f : -0.5f)));
}

// The AVX2 forms below do per lane what the four-lane forms do, so they give the same bits.
#if defined(__x86_64__)
// ToPcm16 of eight samples in one register.
__attribute__((target("avx2"))) inline __m256i ToPcm16Wide(__m256 x) {
    // The ordered compare yields a zero mask for NaN lanes, so the AND turns them into 0.
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
    // The AND with -0.0 isolates the sign bit and the OR puts it on 0.5, which gives the half the
    // sign of the sample.
    x = _mm256_add_ps(x,
                      _mm256_or_ps(_mm256_set1_ps(0.5f), _mm256_and_ps(x, _mm256_set1_ps(-0.0f))));
    return _mm256_cvttps_epi32(x);
}

// Eight frames at a time; returns the frames done.
__attribute__((target("avx2"))) ULONG WriteStereoPcm16Wide(const float* l, const float* r,
                                                           ULONG frames, BYTE* at) {
    ULONG f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m256i a = ToPcm16Wide(_mm256_loadu_ps(l + f));
        const __m256i b = ToPcm16Wide(_mm256_loadu_ps(r + f));
        // Within each half: frames 0-3 (4-7) as L R pairs, packed in order.
        const __m256i v =
            _mm256_packs_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
        // One frame takes 4 bytes, two 16-bit samples. The unaligned store is needed because the
        // device position need not be a multiple of 32.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 4 * SIZE_T(f)), v);
    }
    // The largest multiple of 8 not above frames; the caller carries on from there.
    return f;
}

// The stereo fold of eight channels: left += (g (centre + lfe) + side) + back, the same for
// the right.
__attribute__((target("avx2"))) ULONG FoldEightWide(float* left, float* right,
                                                    const float* const* in, ULONG frames) {
    const __m256 g = _mm256_set1_ps(kG);
    ULONG i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 c = _mm256_mul_ps(
            g, _mm256_add_ps(_mm256_loadu_ps(in[C] + i), _mm256_loadu_ps(in[LFE] + i)));
        // The additions follow the order of the scalar loop in FoldPlain. Float addition is not
        // associative, so another grouping could change the last bits of the result.
        const __m256 l = _mm256_add_ps(_mm256_add_ps(c, _mm256_loadu_ps(in[SL] + i)),
                                       _mm256_loadu_ps(in[BL] + i));
        const __m256 r = _mm256_add_ps(_mm256_add_ps(c, _mm256_loadu_ps(in[SR] + i)),
                                       _mm256_loadu_ps(in[BR] + i));
        _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), l));
        _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), r));
    }
    return i;
}
#else
// Without x86-64 both wide forms report no frames done, and the callers' own loops then handle the
// whole block.
ULONG WriteStereoPcm16Wide(const float*, const float*, ULONG, BYTE*) {
    return 0;
}
ULONG FoldEightWide(float*, float*, const float* const*, ULONG) {
    return 0;
}
#endif

// ToPcm16 of two channels, interleaved: eight or four frames at a time in vector registers (the
// same clamp, NaN to 0 and rounding half away from zero), the rest one by one.
void WriteStereoPcm16(const float* l, const float* r, ULONG frames, BYTE* at, bool wide) {
    // The three loops share f, so each resumes where the one before stopped. On x86-64 with wide
    // set, 30 frames split into 24, then 4, then 2.
    ULONG f = wide ? WriteStereoPcm16Wide(l, r, frames, at) : 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    auto convert = [&](__m128 x) {
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(x, lo), hi);
        x = _mm_add_ps(x, _mm_or_ps(half, _mm_and_ps(x, sign)));
        return _mm_cvttps_epi32(x);
    };
    for (; f + 4 <= frames; f += 4) {
        const __m128i a = convert(_mm_loadu_ps(l + f));
        const __m128i b = convert(_mm_loadu_ps(r + f));
        // Unpacking gives L0 R0 L1 R1 and L2 R2 L3 R3, which the pack narrows to eight 16-bit
        // values in frame order. Its saturation has nothing to do, as the values are already
        // clamped.
        const __m128i v = _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4 * SIZE_T(f)), v);
    }
#endif
    for (; f < frames; ++f) {
        const SHORT v[2] = {ToPcm16(l[f]), ToPcm16(r[f])};
        // Copied bytewise because the target need not be aligned for a SHORT.
        std::memcpy(at + 4 * SIZE_T(f), v, sizeof(v));
    }
}

// The 24-bit value of a sample, truncated toward zero; NaN gives 0.
LONG ToPcm24(float x) {
    // Takes the 16-bit scale to the 24-bit one: 32768 becomes 8388608.
    const float y = x * 256.0f;
    // The limits are tested before the cast, since converting a float outside the range of LONG is
    // undefined. 8388607 is below 2 to the power 24 and therefore exact as a float.
    if (y >= 8388607.0f) {
        return 8388607;
    }
    if (y <= -8388608.0f) {
        return -8388608;
    }
    // A NaN fails both comparisons above and arrives here.
    if (y != y) {
        return 0;
    }
    // No rounding here, unlike ToPcm16: a scaled value of 511.7 gives 511 and -511.7 gives -511.
    return LONG(y);
}

// Written byte by byte, so neither the alignment of the target nor the byte order of the host
// matters.
void PutLe32(BYTE* at, LONG v) {
    const ULONG u = ULONG(v);
    at[0] = BYTE(u);
    at[1] = BYTE(u >> 8);
    at[2] = BYTE(u >> 16);
    at[3] = BYTE(u >> 24);
}

LONG GetLe32(const BYTE* at) {
    // Each byte is widened to ULONG before its shift; shifting the top byte as a signed int could
    // run into the sign bit.
    return LONG(ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24);
}

}  // namespace

// --- Folds -----------------------------------------------------------------------------------

void CRenderChain::FoldPlain(bool virtualiser) {
    float** w = m_apWork;
    const bool eight = m_nMixChannels == 8;
    const ULONG code = m_nChainCode;
    // Does nothing on a six-channel mix, where the back pair is not part of the signal.
    auto backIntoSides = [&] {
        if (eight) {
            for (ULONG i = 0; i < kFrames; ++i) {
                w[SL][i] += w[BL][i];
                w[SR][i] += w[BR][i];
            }
        }
    };
    if (IsStereoCode(code) && !virtualiser) {
        // Four frames at a time, the same sums in the same order as one frame's.
        float* const left = w[L];
        float* const right = w[R];
        const float* const centre = w[C];
        const float* const lfe = w[LFE];
        const float* const sideLeft = w[SL];
        const float* const sideRight = w[SR];
        // Shared by the vector and scalar loops below, each continuing at the frame the previous
        // one reached.
        ULONG i = 0;
#if defined(__SSE2__)
        const __m128 g = _mm_set1_ps(kG);
#endif
        if (eight) {
            const float* const backLeft = w[BL];
            const float* const backRight = w[BR];
            // The flag gates the AVX2 form, which would raise an illegal instruction on a
            // processor without it.
            if (m_bWide) {
                i = FoldEightWide(left, right, w, kFrames);
            }
#if defined(__SSE2__)
            for (; i + 4 <= kFrames; i += 4) {
                const __m128 c =
                    _mm_mul_ps(g, _mm_add_ps(_mm_loadu_ps(centre + i), _mm_loadu_ps(lfe + i)));
                const __m128 l = _mm_add_ps(_mm_add_ps(c, _mm_loadu_ps(sideLeft + i)),
                                            _mm_loadu_ps(backLeft + i));
                const __m128 r = _mm_add_ps(_mm_add_ps(c, _mm_loadu_ps(sideRight + i)),
                                            _mm_loadu_ps(backRight + i));
                _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), l));
                _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), r));
            }
#endif
            for (; i < kFrames; ++i) {
                // With centre 1000, LFE 0, side 100, back 50 and left 200, the new left is 707.95
                // + 100 + 50 + 200 = 1057.95.
                const float c = kG * (centre[i] + lfe[i]);
                left[i] += (c + sideLeft[i]) + backLeft[i];
                right[i] += (c + sideRight[i]) + backRight[i];
            }
        } else {
#if defined(__SSE2__)
            for (; i + 4 <= kFrames; i += 4) {
                const __m128 c =
                    _mm_mul_ps(g, _mm_add_ps(_mm_loadu_ps(centre + i), _mm_loadu_ps(lfe + i)));
                const __m128 l = _mm_add_ps(c, _mm_loadu_ps(sideLeft + i));
                const __m128 r = _mm_add_ps(c, _mm_loadu_ps(sideRight + i));
                _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), l));
                _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), r));
            }
#endif
            for (; i < kFrames; ++i) {
                const float c = kG * (centre[i] + lfe[i]);
                left[i] += c + sideLeft[i];
                right[i] += c + sideRight[i];
            }
        }
        return;
    }
    // Also reached by the stereo codes when a virtualiser is in force. They have no case of their
    // own and take the default, which leaves the front pair alone.
    switch (code) {
        case 3:
        case 5:
            for (ULONG i = 0; i < kFrames; ++i) {
                // Centre and LFE go to both fronts but are not cleared in their own channels, in
                // contrast to the next two cases.
                const float c = kG * (w[C][i] + w[LFE][i]);
                w[L][i] += c;
                w[R][i] += c;
            }
            backIntoSides();
            break;
        case 19:
            // Only the centre is folded and then silenced, so it is not heard twice. The LFE stays
            // in its channel.
            for (ULONG i = 0; i < kFrames; ++i) {
                const float c = kG * w[C][i];
                w[L][i] += c;
                w[R][i] += c;
                w[C][i] = 0.0f;
            }
            backIntoSides();
            break;
        case 20:
            // Sides, centre and any back pair all move into the fronts. The folded sides and
            // centre are zeroed afterwards, while the LFE is kept.
            for (ULONG i = 0; i < kFrames; ++i) {
                const float c = kG * w[C][i];
                float l = c + w[SL][i], r = c + w[SR][i];
                if (eight) {
                    l += w[BL][i];
                    r += w[BR][i];
                }
                w[L][i] += l;
                w[R][i] += r;
                w[SL][i] = w[SR][i] = w[C][i] = 0.0f;
            }
            break;
        default:
            // The fronts stay as they are and only the back pair joins the sides. A code that
            // meets neither condition leaves the mix untouched.
            if (code == 6 || virtualiser) {
                backIntoSides();
            }
            break;
    }
}

// The counterpart of FoldPlain in which a surround channel also reaches the opposite side, at a
// lower gain.
void CRenderChain::FoldWeighted(bool virtualiser) {
    float** w = m_apWork;
    const bool eight = m_nMixChannels == 8;
    const ULONG code = m_nChainCode;
    if (IsStereoCode(code) && !virtualiser) {
        for (ULONG i = 0; i < kFrames; ++i) {
            const float c = kG * (w[C][i] + w[LFE][i]);
            float sl = w[SL][i], sr = w[SR][i];
            if (eight) {
                sl += w[BL][i];
                sr += w[BR][i];
            }
            // A left surround of 1000 alone adds 870.96 to the left and 489.78 to the right, so it
            // still leans left without being confined there.
            w[L][i] += c + kA * sl + kB * sr;
            w[R][i] += c + kA * sr + kB * sl;
        }
        return;
    }
    switch (code) {
        case 3:
        case 5:
        case 19:
            // The same as the plain fold.
            FoldPlain(virtualiser);
            break;
        case 20:
            for (ULONG i = 0; i < kFrames; ++i) {
                // No crossing to the opposite side in this case. Sides, centre and backs enter at
                // -3 dB, whereas the plain fold takes the sides and backs at full gain.
                float l = kG * w[SL][i] + kG * w[C][i], r = kG * w[SR][i] + kG * w[C][i];
                if (eight) {
                    l += kG * w[BL][i];
                    r += kG * w[BR][i];
                }
                w[L][i] += l;
                w[R][i] += r;
                w[SL][i] = w[SR][i] = w[C][i] = 0.0f;
            }
            break;
        default:
            // With six channels there is no back pair to fold and the block stays as it is.
            if ((code == 6 || virtualiser) && eight) {
                for (ULONG i = 0; i < kFrames; ++i) {
                    const float bl = w[BL][i], br = w[BR][i];
                    w[SL][i] += kA * bl + kB * br;
                    w[SR][i] += kA * br + kB * bl;
                }
            }
            break;
    }
}

// Unlike the other two folds, this one assigns the fronts or sides anew, with the old value scaled
// down, instead of adding to them at full gain.
void CRenderChain::FoldMatrix(bool virtualiser) {
    float** w = m_apWork;
    const ULONG code = m_nChainCode;
    if (IsStereoCode(code) && !virtualiser) {
        // The surrounds enter with opposite signs; the LFE is dropped.
        for (ULONG i = 0; i < kFrames; ++i) {
            const float sl = w[SL][i], sr = w[SR][i], c = w[C][i], bl = w[BL][i], br = w[BR][i];
            // A left surround of 1000 gives about -138.9 on the left and +78.1 on the right, while
            // the centre enters both with the same sign. The difference in sign is what sets
            // surround apart from centre in the two-channel result.
            w[L][i] = 0.376f * w[L][i] - 0.1388583f * sl - 0.07811776f * sr + 0.265832f * c -
                      0.15922329f * bl - 0.13608114f * br;
            w[R][i] = 0.376f * w[R][i] + 0.07811776f * sl + 0.1388583f * sr + 0.265832f * c +
                      0.13608114f * bl + 0.15922329f * br;
        }
        return;
    }
    if (code == 3 || code == 5) {
        for (ULONG i = 0; i < kFrames; ++i) {
            const float c = w[C][i], bl = w[BL][i], br = w[BR][i], sl = w[SL][i], sr = w[SR][i];
            // The two weights add up to about 1, so full-scale fronts and centre together stay
            // close to full scale.
            w[L][i] = 0.414302f * c + 0.586f * w[L][i];
            w[R][i] = 0.414302f * c + 0.586f * w[R][i];
            // The side and back weights add up to about 0.586, the gain the fronts get.
            w[SL][i] = 0.21641214f * bl + 0.248464f * sl + 0.12174736f * br;
            w[SR][i] = 0.12174736f * bl + 0.248464f * sr + 0.21641214f * br;
            // Scaled like the fronts to keep the balance, but left in its own channel.
            w[LFE][i] *= 0.586f;
        }
        return;
    }
    if (code == 6 || virtualiser) {
        for (ULONG i = 0; i < kFrames; ++i) {
            const float bl = w[BL][i], br = w[BR][i], sl = w[SL][i], sr = w[SR][i];
            // Here the three weights add up to about 1. The fronts are not scaled in this branch,
            // so the sides keep a matching level.
            w[SL][i] = 0.369304f * bl + 0.424f * sl + 0.20776f * br;
            w[SR][i] = 0.20776f * bl + 0.424f * sr + 0.369304f * br;
        }
    }
}

void CRenderChain::FoldHalf(bool virtualiser) {
    const ULONG code = m_nChainCode;
    // For any other chain code the call has no effect, with or without a virtualiser.
    if (code != 1 && code != 4 && code != 20) {
        return;
    }
    float** w = m_apWork;
    const bool eight = m_nMixChannels == 8;
    // In this form only the back pair is folded into the sides. RunVirtualiser uses it before
    // handing an eight-channel mix to the engine, so the fronts, centre and LFE must stay
    // separate.
    if (virtualiser) {
        if (eight) {
            for (ULONG i = 0; i < kFrames; ++i) {
                const float bl = w[BL][i], br = w[BR][i];
                w[SL][i] += 0.871f * bl + 0.49f * br;
                w[SR][i] += 0.871f * br + 0.49f * bl;
            }
        }
        return;
    }
    for (ULONG i = 0; i < kFrames; ++i) {
        // The LFE enters at full gain, in contrast to the -3 dB of the plain fold.
        const float c = 0.707107f * w[C][i] + w[LFE][i];
        float l = w[L][i] + w[SL][i] + c, r = w[R][i] + w[SR][i] + c;
        if (eight) {
            l += 0.871f * w[BL][i] + 0.49f * w[BR][i];
            r += 0.871f * w[BR][i] + 0.49f * w[BL][i];
        }
        // The halving makes room for the added channels: left, left side and centre at 1000 each
        // give (1000 + 1000 + 707.1) / 2, about 1353.6, where the unhalved sum would be 2707.1.
        w[L][i] = 0.5f * l;
        w[R][i] = 0.5f * r;
    }
}

// Spreads the side pair over side and back. At 0.707 each, the two copies together carry about the
// power of the original: 1000 becomes 707 in both.
void CRenderChain::SplitSixToEight() {
    float** w = m_apWork;
    for (ULONG i = 0; i < kFrames; ++i) {
        w[SL][i] *= 0.707f;
        w[SR][i] *= 0.707f;
        // Copied after the scaling, so the back pair gets the reduced level as well.
        w[BL][i] = w[SL][i];
        w[BR][i] = w[SR][i];
    }
}

// --- Output-rate stage -----------------------------------------------------------------------

ULONG CRenderChain::RunOutputRateStage() {
    const ULONG n = m_nOutputChannels;
    const ULONG in = m_nInternalRate, out = m_nOutputRate;
    if ((out == 96000 && in == 48000) || (out == 88200 && in == 44100)) {
        Upsample2x();
        return 2 * kFrames;
    }
    if ((out == 192000 && in == 48000) || (out == 176400 && in == 44100)) {
        for (ULONG c = 0; c < n; ++c) {
            // One upsampler per channel, since a filter shared between channels would mix their
            // histories.
            m_apUpsampler[c]->Process(m_apWork[c], m_apOutput[c]);
        }
        return 4 * kFrames;
    }
    if (out == 8000) {
        ULONG frames = 0;
        for (ULONG c = 0; c < n; ++c) {
            // The count of the last channel stands for all of them, which requires the decimators
            // of the channels to stay in step.
            frames = m_apDecimator[c]->Process(m_apWork[c], m_apOutput[c], kFrames);
        }
        return frames;
    }
    // Every other pair of rates is copied sample for sample, without any conversion.
    for (ULONG c = 0; c < n; ++c) {
        std::memcpy(m_apOutput[c], m_apWork[c], kFrames * sizeof(float));
    }
    return kFrames;
}

// Doubles the rate with a symmetric filter of 36 taps, of which 18 are stored. Odd outputs are
// input samples delayed by 17, and even outputs are the interpolated points halfway before them.
// Each work channel needs kHistory writable samples ahead of its first one.
void CRenderChain::Upsample2x() {
    const float* h = kUpsample2xTaps;
    for (ULONG c = 0; c < m_nOutputChannels; ++c) {
        float* x = m_apWork[c];  // x[-36..-1] is the previous block's end
        float* y = m_apOutput[c];
        // Tap by tap over the block, so the inner loop runs over contiguous samples.
        float even[kFrames] = {};
        for (LONG k = 0; k < 18; ++k) {
            // For tap k the pair is x[j - 35 + k] and x[j - k]: tap 0 joins x[j - 35] and x[j],
            // tap 17 joins x[j - 18] and x[j - 17]. The filter is thus centred between the last
            // two, one half step before the sample that goes to the odd output.
            const float* early = x - 35 + k;
            const float* late = x - k;
            for (ULONG j = 0; j < kFrames; ++j) {
                even[j] += h[k] * (early[j] + late[j]);
            }
        }
        for (ULONG j = 0; j < kFrames; ++j) {
            y[2 * j] = even[j];
            y[2 * j + 1] = x[LONG(j) - 17];
        }
        // Saves the end of this block as history for the next one. It must come after both loops,
        // which still read the old history, and kHistory must not exceed kFrames or the two ranges
        // would overlap. Skipping it would cause a break at the block boundary.
        std::memcpy(x - kHistory, x + kFrames - kHistory, kHistory * sizeof(float));
    }
}

// --- Device format ---------------------------------------------------------------------------

void CRenderChain::WriteOutput(ULONG firstFrame, ULONG frames, BYTE* destination) const {
    const ULONG n = m_nOutputChannels;
    const float* channel[kChannels];
    for (ULONG p = 0; p < n; ++p) {
        // Device position p takes the channel named by the order table. The frame offset lets the
        // second call of ProcessBlock continue where the first stopped at the buffer end.
        channel[p] = m_apOutput[m_anOutputOrder[p]] + firstFrame;
    }
    // One loop per format, frames interleaved.
    auto each = [&](auto put, ULONG bytes) {
        BYTE* at = destination;
        for (ULONG f = 0; f < frames; ++f) {
            for (ULONG p = 0; p < n; ++p, at += bytes) {
                put(at, channel[p][f]);
            }
        }
    };
    switch (m_nOutputFormat) {
        case kChainFormatPcm16:
            // Stereo takes the vector path, which produces the same samples as the general loop
            // below.
            if (n == 2) {
                WriteStereoPcm16(channel[0], channel[1], frames, destination, m_bWide);
                break;
            }
            each(
                [](BYTE* at, float x) {
                    const SHORT v = ToPcm16(x);  // the device and the host are little-endian
                    std::memcpy(at, &v, sizeof(v));
                },
                2);
            break;
        case kChainFormatPcm24:
            // Exactly three bytes a sample: nothing after the last one is touched.
            each(
                [](BYTE* at, float x) {
                    // The low three bytes of the two's complement value, lowest first; -1 becomes
                    // three bytes of 255.
                    const ULONG v = ULONG(ToPcm24(x));
                    at[0] = BYTE(v);
                    at[1] = BYTE(v >> 8);
                    at[2] = BYTE(v >> 16);
                },
                3);
            break;
        case kChainFormatPcm24In32:
            // The 24 bits sit at the top of the 32-bit word and the low byte is zero, so a value
            // of 1 is stored as 256. The shift is done unsigned because the value may be negative.
            each([](BYTE* at, float x) { PutLe32(at, LONG(ULONG(ToPcm24(x)) << 8)); }, 4);
            break;
        case kChainFormatPcm24Ext:
            // Here the value sits at the bottom and its sign fills the top byte, so -1 is stored
            // as four bytes of 255.
            each([](BYTE* at, float x) { PutLe32(at, ToPcm24(x)); }, 4);
            break;
        case kChainFormatFloat:
            each(
                [](BYTE* at, float x) {
                    // Brings the 16-bit scale to -1 to 1 and limits it there: 16384 gives 0.5 and
                    // 40000 gives 1.
                    const float v = x >= 32768.0f ? 1.0f : x <= -32768.0f ? -1.0f : x / 32768.0f;
                    ULONG bits;
                    std::memcpy(&bits, &v, sizeof(bits));
                    PutLe32(at, LONG(bits));
                },
                4);
            break;
        default:
            break;  // an unknown format code writes nothing
    }
}

// Adds the first two channels of the direct stream to the finished device samples. The parts are
// read in the order they were written, so the stream runs on across the buffer end.
void CRenderChain::MixDirectInput(BYTE* destination1, ULONG frames1, BYTE* destination2,
                                  ULONG frames2) {
    if (!m_pDirectInput || !m_apDirect[0]) {
        return;
    }
    const ULONG bytesPerFrame = BytesPerFrame();
    BYTE* parts[2] = {destination1, destination2};
    const ULONG counts[2] = {frames1, frames2};
    for (int part = 0; part < 2; ++part) {
        // Limits one read to kMaxOutputFrames frames; anything beyond that in a part keeps the
        // chain's output alone.
        const ULONG frames = counts[part] < kMaxOutputFrames ? counts[part] : kMaxOutputFrames;
        if (frames == 0) {
            continue;
        }
        // The stream splits 16-bit samples into 16-bit arrays and wider ones into 32-bit arrays.
        LONG valid = 0;
        // The casts only fit the signature of the reader. What arrives in the arrays is used below
        // as integers, not as floats.
        m_pDirectInput->ReadStereo(reinterpret_cast<float*>(m_apDirect[0]),
                                   reinterpret_cast<float*>(m_apDirect[1]), &valid, frames, 0);
        if (!valid) {
            continue;  // nothing delivered: the device buffer keeps the chain's output
        }
        BYTE* at = parts[part];
        for (ULONG f = 0; f < frames; ++f, at += bytesPerFrame) {
            // Further channels of a multichannel frame are stepped over and keep their samples.
            for (int ch = 0; ch < 2; ++ch) {
                switch (m_nOutputFormat) {
                    case kChainFormatPcm16: {
                        const SHORT add = reinterpret_cast<const SHORT*>(m_apDirect[ch])[f];
                        BYTE* s = at + 2 * ch;
                        // The two bytes pass through SHORT to recover the sign, and the sum is
                        // made in LONG: 30000 + 10000 is 40000, which the clamp brings to 32767
                        // instead of letting it wrap to a negative value.
                        LONG v = LONG(SHORT(USHORT(s[0] | s[1] << 8))) + add;
                        v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                        s[0] = BYTE(v);
                        s[1] = BYTE(ULONG(v) >> 8);
                        break;
                    }
                    case kChainFormatPcm24: {
                        BYTE* s = at + 3 * ch;
                        // The three bytes go to the top of a 32-bit word and are shifted back down
                        // as a signed value, which carries the sign through: bytes of 255 give -1.
                        LONG v =
                            LONG(ULONG(s[0]) << 8 | ULONG(s[1]) << 16 | ULONG(s[2]) << 24) >> 8;
                        // The direct sample is 32 bits wide, and its upper 24 bits match the scale
                        // of the device sample.
                        v += m_apDirect[ch][f] >> 8;
                        v = v < -8388608 ? -8388608 : v > 8388607 ? 8388607 : v;
                        s[0] = BYTE(v);
                        s[1] = BYTE(ULONG(v) >> 8);
                        s[2] = BYTE(ULONG(v) >> 16);
                        break;
                    }
                    default: {
                        BYTE* s = at + 4 * ch;
                        double v = double(GetLe32(s)) + double(m_apDirect[ch][f]);
                        v = v < -2147483647.0 ? -2147483647.0 : v > 2147483647.0 ? 2147483647.0 : v;
                        PutLe32(s, LONG(v));
                        break;
                    }
                }
            }
        }
    }
}
