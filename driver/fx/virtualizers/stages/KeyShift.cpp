/*
 * Shifts pitch at constant duration, block by block: samples go into 16-bit input buffers, are
 * resampled at the current level's step, and the changed length is undone by repeating or dropping
 * whole periods. Two queues carry state from block to block: resampled samples the time scaler has
 * not used yet, and finished output, which starts half full to cover uneven production. Setup has
 * to succeed before the process calls do anything. A new level is only noted when set and is taken
 * over at the start of the next process call.
 */
#include "driver/fx/virtualizers/stages/KeyShift.h"

#include <cstring>

#include <ipp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"

namespace {

// round(65536 x 2^(n/12)) with the ratio rounded to six decimals, levels -12..12.
constexpr ULONG kSteps[25] = {32768, 34717, 36781,  38968,  41285,  43740,  46341, 49097, 52016,
                              55109, 58386, 61858,  65536,  69433,  73562,  77936, 82570, 87480,
                              92682, 98193, 104032, 110218, 116772, 123716, 131072};

LONG ClampLevel(LONG level) {
    if (level > CKeyShift::kMaxLevel) {
        return CKeyShift::kMaxLevel;
    }
    if (level < CKeyShift::kMinLevel) {
        return CKeyShift::kMinLevel;
    }
    return level;
}

// Saturates before the cast, because converting a float outside the SHORT range is undefined in
// C++. 40000.0 gives 32767 and -0.9 gives 0.
SHORT FloatTo16(float v) {
    if (v > 32767.0f) {
        return 32767;
    }
    if (v < -32768.0f) {
        return -32768;
    }
    return SHORT(v);  // toward zero
}

}  // namespace

ULONG CKeyShift::StepForLevel(LONG level) {
    // The clamp keeps the index within 0..24: level -12 reads entry 0 (32768), level 0 reads entry
    // 12 (65536) and level 12 reads entry 24 (131072).
    return kSteps[ClampLevel(level) - kMinLevel];
}

CKeyShift::CKeyShift(IEffectContext* filter) : m_pFilter(filter) {}

CKeyShift* CreateKeyShift(IEffectContext* filter) {
    return new CKeyShift(filter);
}

// Carves one allocation into an input, a resampled and an output area per channel. For 2 channels,
// 480 frames and mode 1 these are 482, 2460 and 8760 samples long, 23404 in all. m_bSetUp is set
// only after the allocation succeeded, so a failed call can be repeated.
ULONG CKeyShift::Setup(ULONG channels, ULONG blockFrames, ULONG mode) {
    if (m_bSetUp) {
        return 1;
    }
    if ((channels != 2 && channels != 4 && channels != 6 && channels != 8) || blockFrames == 0) {
        return 0;
    }
    const ULONG minLag = mode == 1 ? 500 : 300;
    const ULONG maxLag = mode == 1 ? 750 : 450;
    const ULONG inputLength = blockFrames + 2;
    const ULONG resampledLength = 2 * maxLag + 2 * blockFrames;
    const ULONG outputLength = 4 * blockFrames + 4 * maxLag;
    // The output queue slides along a room of eight blocks more, so that what is taken is
    // dropped by moving the queue's start, and the queue goes back to the room's front only
    // once in eight blocks or so.
    const ULONG outputSpace = outputLength + 8 * blockFrames;
    const ULONG workLength = channels * (inputLength + resampledLength + outputSpace);
    m_pWork = static_cast<SHORT*>(AlignedAlloc(SIZE_T(workLength) * sizeof(SHORT)));
    if (!m_pWork) {
        return 0;
    }
    // The first half of the output queue is handed out before anything is written to it, so it has
    // to be silence.
    std::memset(m_pWork, 0, SIZE_T(workLength) * sizeof(SHORT));
    SHORT* p = m_pWork;
    for (ULONG c = 0; c < channels; ++c) {
        // Resample reaches x[-1] and x[-2] through this pointer, so it starts two samples into the
        // area.
        m_apInput[c] = p + 2;
        p += inputLength;
        m_apResampled[c] = p;
        p += resampledLength;
        m_apOutput[c] = p;
        p += outputSpace;
    }
    m_nChannels = channels;
    m_nBlock = blockFrames;
    m_nResampledLength = resampledLength;
    m_nOutputLength = outputLength;
    m_nOutputSpace = outputSpace;
    m_nOutputHead = 0;
    m_nWorkLength = workLength;
    m_nMinLag = minLag;
    m_nMaxLag = maxLag;
    m_nPhase = 0;
    m_nInputCount = 0;
    m_nResampledCount = 0;
    m_nStraight = 0;
    m_nSegment = 0;
    // Half the queue's limit, 2460 of 4920 samples for 480 frames in mode 1, which leaves
    // TimeScale as much room to run ahead as to fall behind.
    m_nOutputCount = outputLength / 2;
    m_nCurrentLevel = 0;
    m_nStep = 65536;
    m_nTimeFactor = 32768;
    m_nLastLag = 600;
    m_bSetUp = 1;
    LONG stored = 0;
    if (m_pFilter && m_pFilter->ParamBlock()) {
        stored = m_pFilter->ParamBlock()->m_nKeyShiftLevel;
    }
    // Replaces any level requested before Setup; without a filter or parameter block the request
    // becomes 0. It is applied at the first process call, where it differs from the current level
    // of 0 set above.
    m_nRequestedLevel = ClampLevel(stored);
    DebugPrintf("SetKeyShiftLevel(%d)\n", int(m_nRequestedLevel));
    return 1;
}

void CKeyShift::SetKeyShiftLevel(LONG level) {
    m_nRequestedLevel = ClampLevel(level);
    DebugPrintf("SetKeyShiftLevel(%d)\n", int(m_nRequestedLevel));
}

// Clearing m_bSetUp makes the process calls return 0 and lets Setup run again, with another
// configuration if wanted. The channel pointers are nulled because they point into the freed
// block.
void CKeyShift::FreeBuffer() {
    AlignedFree(m_pWork);
    m_pWork = nullptr;
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_apInput[c] = m_apResampled[c] = m_apOutput[c] = nullptr;
    }
    m_bSetUp = 0;
}

// Called once at the start of each process call, so a block is not split between two ratios.
// Phase, buffers and the rest of a straight run carry over to the new level.
void CKeyShift::ApplyRequestedLevel() {
    if (m_nRequestedLevel == m_nCurrentLevel) {
        return;
    }
    m_nCurrentLevel = m_nRequestedLevel;
    m_nStep = StepForLevel(m_nCurrentLevel);
    // 2^31 / step is 32768 divided by the resampling ratio: step 98193 (level 7) gives 21870 and
    // step 32768 (level -12) gives 65536. Only level 0 gives 32768, so the divisors in TimeScale
    // are nonzero at the other levels.
    m_nTimeFactor = ULONG(0x80000000u / m_nStep);
}

// The input is copied out before any output is written, which is what allows working in place. The
// queue is dropped last, because every channel reads from the same head.
ULONG CKeyShift::Process(float** channels, ULONG frames) {
    if (!m_bSetUp || !channels) {
        return 0;
    }
    if (frames > m_nBlock) {
        frames = m_nBlock;
    }
    ApplyRequestedLevel();
    for (ULONG c = 0; c < m_nChannels; ++c) {
        for (ULONG i = 0; i < frames; ++i) {
            m_apInput[c][i] = FloatTo16(channels[c][i]);
        }
    }
    m_nInputCount = frames;
    Resample();
    TimeScale();
    const ULONG k = TakeOutput(frames);
    for (ULONG c = 0; c < m_nChannels; ++c) {
        float* out = channels[c];
        const SHORT* queued = m_apOutput[c] + m_nOutputHead;
        for (ULONG i = 0; i < k; ++i) {
            out[i] = float(queued[i]);
        }
        if (k > 0) {
            // A nonzero sample is an integer of at least 1 in size and absorbs this in rounding;
            // only a zero changes, to 1e-12.
            out[0] += 1e-12f;
        }
        // Underflow: hold what the caller's buffer has at the first missing frame.
        for (ULONG i = k; i < frames; ++i) {
            out[i] = out[k];
        }
    }
    DropOutput(k);
    return frames;
}

ULONG CKeyShift::Process16(SHORT** channels, ULONG frames) {
    if (!m_bSetUp || !channels) {
        return 0;
    }
    if (frames > m_nBlock) {
        frames = m_nBlock;
    }
    ApplyRequestedLevel();
    for (ULONG c = 0; c < m_nChannels; ++c) {
        std::memcpy(m_apInput[c], channels[c], SIZE_T(frames) * sizeof(SHORT));
    }
    m_nInputCount = frames;
    Resample();
    TimeScale();
    const ULONG k = TakeOutput(frames);
    for (ULONG c = 0; c < m_nChannels; ++c) {
        SHORT* out = channels[c];
        std::memcpy(out, m_apOutput[c] + m_nOutputHead, SIZE_T(k) * sizeof(SHORT));
        for (ULONG i = k; i < frames; ++i) {
            // Only the first k samples were replaced, so out[k] is still the caller's own input
            // and fills the rest of the block.
            out[i] = out[k];
        }
    }
    DropOutput(k);
    return frames;
}

// Changes no state: the caller first copies this many samples from the head, then passes the same
// number to DropOutput.
ULONG CKeyShift::TakeOutput(ULONG frames) {
    return m_nOutputCount < frames ? m_nOutputCount : frames;
}

void CKeyShift::DropOutput(ULONG k) {
    m_nOutputCount -= k;
    m_nOutputHead = m_nOutputCount ? m_nOutputHead + k : 0;
}

// The phase is a 16.16 position relative to x[0] of the current block and can be negative,
// reaching back to the previous block's last sample. At step 65536 a first block of 4 yields
// positions 0, 1 and 2 and leaves 3 - 4 = -1; the next yields -1, 0, 1 and 2.
void CKeyShift::Resample() {
    const LONG n = LONG(m_nInputCount);
    if (n == 0) {
        return;
    }
    // The resampled buffer always has room: the time scaler leaves fewer than 2 x maxLag
    // samples, and one block at step 0.5 makes at most 2 x block.
    ULONG produced = 0;
    ULONG room = m_nResampledLength - m_nResampledCount;
    LONG phase = m_nPhase;
    // Interpolation reads x[i + 1], so the last usable i is n - 2. The shift rounds down for
    // negative phases too: -0.5 gives i = -1 and a fraction of 32768.
    while ((phase >> 16) < n - 1 && produced < room) {
        const LONG i = phase >> 16;
        const LONGLONG f = phase & 0xFFFF;
        for (ULONG c = 0; c < m_nChannels; ++c) {
            const SHORT* x = m_apInput[c];
            // The weights add up to 65536, so the result lies between the two samples and fits a
            // SHORT: 100 and 200 at f = 16384 give 125.
            const LONGLONG v = (LONGLONG(x[i]) * (65536 - f) + LONGLONG(x[i + 1]) * f) >> 16;
            m_apResampled[c][m_nResampledCount + produced] = SHORT(v);
        }
        ++produced;
        phase += LONG(m_nStep);
    }
    for (ULONG c = 0; c < m_nChannels; ++c) {
        SHORT* x = m_apInput[c];
        // Must come before x[-1] is overwritten, since a block of one sample takes the old x[-1]
        // here.
        x[-2] = n >= 2 ? x[n - 2] : x[-1];
        x[-1] = x[n - 1];
    }
    m_nPhase = phase - (n << 16);
    m_nResampledCount += produced;
}

namespace keyshift {

// The order of the additions is part of the result: squares and sums are rounded to float, so
// another order could tip a near tie to another lag. Dividing by lag makes sums of different
// lengths comparable.
float SerialScore(const SHORT* x, ULONG lag) {
    float sum = 0.0f;
    for (ULONG k = 0; k < lag; ++k) {
        const float d = float(x[k]) - float(x[k + lag]);
        sum += d * d;
    }
    return sum / float(lag);
}

ULONG SerialSearch(const SHORT* x, ULONG minLag, ULONG maxLag) {
    float best = 1e38f;
    ULONG bestLag = minLag;
    for (ULONG lag = minLag; lag <= maxLag; lag += 2) {
        const float score = SerialScore(x, lag);
        // Strictly less, so the shortest of equal lags wins; silence scores 0 at every lag and
        // gives minLag.
        if (score < best) {
            best = score;
            bestLag = lag;
        }
    }
    return bestLag;
}

#if defined(__x86_64__)
// The sum of squared differences exactly: every square and partial sum is an integer below
// 2^53, so double lanes add them in any order without rounding.
__attribute__((target("avx2"))) double ExactSquares(const SHORT* x, ULONG lag) {
    __m256d acc0 = _mm256_setzero_pd(), acc1 = acc0;
    ULONG k = 0;
    // Whole groups of eight only: a lag of 302 takes 296 differences here and 6 in the scalar
    // loop, and no read passes x[2 lag - 1].
    for (; k + 8 <= lag; k += 8) {
        const __m256i a =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)));
        const __m256i b =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k + lag)));
        // Widened to 32 bits beforehand because two SHORTs can differ by up to 65535.
        const __m256i d = _mm256_sub_epi32(a, b);
        const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(d));
        const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1));
        acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(lo, lo));
        acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(hi, hi));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(acc0, acc1));
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; k < lag; ++k) {
        const double d = double(x[k]) - double(x[k + lag]);
        sum += d * d;
    }
    return sum;
}

// Asks IPP once and keeps the answer. ExactSquares is built for AVX2 and must not be called on a
// processor without it.
bool UseExactSquares() {
    static const bool on = (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;
    return on;
}
#endif

}  // namespace keyshift

ULONG CKeyShift::SearchPitchLag(const SHORT* x, ULONG minLag, ULONG maxLag) {
#if defined(__x86_64__)
    if (keyshift::UseExactSquares() && minLag <= maxLag) {
        // The float sums of the search lie within (lag + 2) 2^-24 of the exact ones, relative
        // (the terms are never negative). A lag whose exact score is further above the least
        // than twice that cannot have the least float score, so only the lags near the least
        // are summed in float, in order, and chosen from as the search chooses.
        const double delta = double(maxLag + 2) * (1.0 / 8388608.0);
        // The engine's lag ranges have 76 and 126 lags; a longer one sums again.
        constexpr ULONG kKept = 128;
        double kept[kKept];
        double least = 1e300;
        for (ULONG lag = minLag, i = 0; lag <= maxLag; lag += 2, ++i) {
            const double score = keyshift::ExactSquares(x, lag) / double(lag);
            if (i < kKept) {
                kept[i] = score;
            }
            least = score < least ? score : least;
        }
        // The factor covers the rounding of both scores being compared. For maxLag 750 delta is
        // about 0.00009, so only lags within about 0.018 percent of the least are summed again in
        // float; if the least is 0, only lags scoring exactly 0 are.
        const double bound = least * (1.0 + delta) / (1.0 - delta);
        float best = 1e38f;
        ULONG bestLag = minLag;
        for (ULONG lag = minLag, i = 0; lag <= maxLag; lag += 2, ++i) {
            const double exact = i < kKept ? kept[i] : keyshift::ExactSquares(x, lag) / double(lag);
            if (exact > bound) {
                continue;
            }
            const float score = keyshift::SerialScore(x, lag);
            if (score < best) {
                best = score;
                bestLag = lag;
            }
        }
        return bestLag;
    }
#endif
    return keyshift::SerialSearch(x, minLag, maxLag);
}

// The caller must have 2 x m_nMaxLag samples from start on. Searching channel 0 alone gives all
// channels the same splice points, which keeps them aligned with each other.
ULONG CKeyShift::FindPitchLag(ULONG start) const {
    return SearchPitchLag(m_apResampled[0] + start, m_nMinLag, m_nMaxLag);
}

void CKeyShift::TimeScale() {
    const ULONG R = m_nResampledCount;
    const ULONG S = m_nOutputLength;
    ULONG O = m_nOutputCount;
    ULONG b = 0;
    // S samples must fit behind the head before anything is written. The room is S plus eight
    // blocks, so the queue moves once its head has passed eight blocks; the two ranges may
    // overlap, hence memmove.
    if (m_nOutputHead + S > m_nOutputSpace) {
        for (ULONG c = 0; c < m_nChannels; ++c) {
            std::memmove(m_apOutput[c], m_apOutput[c] + m_nOutputHead, SIZE_T(O) * sizeof(SHORT));
        }
        m_nOutputHead = 0;
    }
    SHORT* output[kMaxChannels];
    for (ULONG c = 0; c < m_nChannels; ++c) {
        output[c] = m_apOutput[c] + m_nOutputHead;
    }
    auto copy = [&](ULONG from, ULONG count) {
        for (ULONG c = 0; c < m_nChannels; ++c) {
            std::memcpy(output[c] + O, m_apResampled[c] + from, SIZE_T(count) * sizeof(SHORT));
        }
        O += count;
    };
    auto minU = [](ULONG a, ULONG c) { return a < c ? a : c; };

    // No splices are needed at level 0. Samples that find no room in the queue stay in the
    // resampled buffer, unlike in the other branch.
    if (m_nCurrentLevel == 0) {
        const ULONG c = minU(S - O, R);
        copy(0, c);
        b = c;
    } else {
        const bool up = m_nCurrentLevel > 0;
        const ULONG tf = m_nTimeFactor;
        for (;;) {
            // A new splice needs two periods of the longest lag, but a straight run already begun
            // goes on until the samples run out. Its remainder waits in m_nStraight for the next
            // block.
            if (R - b < 2 * m_nMaxLag && (b == R || m_nStraight == 0)) {
                break;
            }
            if (m_nStraight == 0) {
                // Here R - b >= 2 x maxLag, so both periods of the crossfade are present.
                const ULONG L = FindPitchLag(b);
                m_nLastLag = L;
                // The segment is the input used per splice going up and the output made per splice
                // going down. Level 7 with L = 400: 21870 x 400 / 10898 = 802, so 802 samples
                // become 1202, close to the step ratio of 1.498. Level -5 with L = 400 gives 1194,
                // so 1594 samples become 1194.
                m_nSegment = up ? tf * L / (32768 - tf) : 32768 * L / (tf - 32768);
                if (up) {
                    // The next period fades into a repeat of the current one.
                    copy(b, minU(S - O, L));
                    const ULONG c = minU(S - O, L);
                    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
                        const SHORT* x = m_apResampled[ch] + b;
                        SHORT* y = output[ch] + O;
                        // The fade begins at x[L], which follows the x[L - 1] just copied, and
                        // ends at x[L - 1], which the next read at x[L] follows. The weights add
                        // up to L - 1, at most 749, so the sum fits 32 bits.
                        for (ULONG j = 0; j < c; ++j) {
                            y[j] =
                                SHORT((LONG(L - j - 1) * x[L + j] + LONG(j) * x[j]) / LONG(L - 1));
                        }
                    }
                    O += c;
                    b += L;
                } else {
                    // The current period fades into the next; one period is dropped.
                    const ULONG c = minU(S - O, L);
                    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
                        const SHORT* x = m_apResampled[ch] + b;
                        SHORT* y = output[ch] + O;
                        // Begins at x[0] and ends at x[2L - 1], so it joins the samples before it
                        // and the next read at x[2L].
                        for (ULONG j = 0; j < c; ++j) {
                            y[j] =
                                SHORT((LONG(j) * x[L + j] + LONG(L - j - 1) * x[j]) / LONG(L - 1));
                        }
                    }
                    O += c;
                    b += 2 * L;
                }
                // The splice accounts for L samples of the segment and the rest is copied
                // unchanged. At levels 12 and -12 the segment equals L, so splices follow each
                // other directly.
                m_nStraight = m_nSegment > L ? m_nSegment - L : 0;
            }
            const ULONG e = minU(R - b, m_nStraight);
            copy(b, minU(S - O, e));  // what does not fit is dropped
            m_nStraight -= e;
            b += e;
        }
    }
    const ULONG rest = R - b;
    for (ULONG c = 0; c < m_nChannels; ++c) {
        std::memmove(m_apResampled[c], m_apResampled[c] + b, SIZE_T(rest) * sizeof(SHORT));
    }
    m_nResampledCount = rest;
    m_nOutputCount = O;
}
