/*
 * Multiplies each channel in place by a gain that ramps from the last one applied towards a target
 * taken from current and recent peaks. Process first runs one of two analyses, which must see the
 * block before the ramp alters it: mode 0 follows the user gain and lowers it only where the peak
 * would pass the ceiling, while other modes also level loudness using a FIR-filtered copy. Both
 * analyses write the same ring of raw block peaks. A fast flag per channel, raised by the setters
 * and the levelling analysis, speeds up one ramp and is then cleared.
 */
#include "driver/fx/virtualizers/stages/SmartVolume.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <ipp.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/stages/SmartVolumeTables.h"

namespace {

#if defined(__x86_64__)
// The lanes' largest magnitudes over whole groups of eight, folded into four; *done is the
// samples taken.
__attribute__((target("avx2"))) __m128 PeakLanesWide(const float* x, ULONG n, ULONG* done) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 m = _mm256_setzero_ps();
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        // The running maximum has to be the second operand, because maxps returns that one when
        // the sample is a NaN.
        m = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), m);
    }
    *done = i;
    return _mm_max_ps(_mm256_extractf128_ps(m, 1), _mm256_castps256_ps128(m));
}
#elif defined(__SSE2__)
// Reports no samples taken, so the caller's four-lane loop starts at 0.
__m128 PeakLanesWide(const float*, ULONG, ULONG* done) {
    *done = 0;
    return _mm_setzero_ps();
}
#endif

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kMaxTarget = 8.0f;
// Ramp divides a gain change by these sample counts when the change need not finish within the
// block.
constexpr float kUserRiseSamples = 10240.0f;
constexpr float kLevelRiseSamples = 204800.0f;
constexpr float kLevelFallSamples = 1024.0f;
constexpr LONG kSettleBlocks = 2;

// A user gain as the analysis takes it: nothing below 0 (a NaN is 0 too).
float UsableGain(float v) {
    return v > 0.0f ? v : 0.0f;
}

// A NaN in b is ignored because the comparison is false, but one in a would stay, so the peak
// loops pass the running value first.
float Max(float a, float b) {
    return b > a ? b : a;
}

}  // namespace

// The memset must stay ahead of the other assignments, and it would also wipe any member that sets
// itself up in its own constructor. A capacity of 0 or less makes Process refuse every block.
CSmartVolume::CSmartVolume(ULONG channels, LONG capacity, CEffectParamBlock* params, LONG vector) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_pParams = params;
    m_nChannels = channels < kMaxChannels ? channels : kMaxChannels;
    m_nCapacity = capacity > 0 ? capacity : 0;
    m_bVector = vector;
    // PeakLanesWide is built for AVX2, so the processor must report it as well as the caller
    // asking for the vector form.
    m_bWide = vector && (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0 ? 1 : 0;
    for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
        // Unity until the chain hands its channel gains over.
        m_afUserGain[ch] = 1.0f;
        m_afPrevUserGain[ch] = 1.0f;
        m_afApplied[ch] = 1.0f;
        m_afTarget[ch] = 1.0f;
        m_abFast[ch] = 1;
    }
    m_bGainsChanged = 1;
}

// After a success, further calls return 1 and change nothing, even for another rate, until Release
// is called. After a failure m_bInitialised stays 0, which keeps AnalyseLevelling away from
// half-built filters.
int CSmartVolume::SetSampleRate(ULONG rate) {
    if (m_bInitialised) {
        return 1;
    }
    Release();  // what an earlier failed call left
    // Twice the table, every tap as the table has it (the first one included).
    const float* table = rate == 48000 ? kSmartVolumeWeighting48k : kSmartVolumeWeightingOther;
    for (ULONG k = 0; k < kTaps; ++k) {
        m_afTaps[k] = 2.0f * table[k];
    }
    int stateSize = 0;
    if (ippsFIRGetStateSize_32f(int(kTaps), &stateSize) != ippStsNoErr || stateSize <= 0) {
        return 0;
    }
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        m_apWork[ch] = static_cast<float*>(AlignedAlloc(ULONG(m_nCapacity) * sizeof(float)));
        m_apDelayLine[ch] = static_cast<float*>(AlignedAlloc(kTaps * sizeof(float)));
        m_apFirMemory[ch] = static_cast<Ipp8u*>(AlignedAlloc(SIZE_T(stateSize)));
        if (!m_apWork[ch] || !m_apDelayLine[ch] || !m_apFirMemory[ch]) {
            return 0;
        }
        std::memset(m_apDelayLine[ch], 0, kTaps * sizeof(float));
        if (ippsFIRInit_32f(&m_apFir[ch], m_afTaps, int(kTaps), m_apDelayLine[ch],
                            m_apFirMemory[ch]) != ippStsNoErr) {
            m_apFir[ch] = nullptr;
            return 0;
        }
    }
    for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
        m_abFast[ch] = 1;
        m_afLongPeak[ch] = m_afWeightedPeak[ch] = m_afShortPeak[ch] = 0.0f;
        // With 8.0 as the last target, a first loudness target below 8 / 1.5, about 5.33, counts
        // as a sharp drop.
        m_afLastTarget[ch] = kMaxTarget;
        // The first levelling block then sees a ratio of 1, unless the user gain changes in
        // between.
        m_afPrevUserGain[ch] = m_afUserGain[ch];
    }
    std::memset(m_aafRawHistory, 0, sizeof(m_aafRawHistory));
    std::memset(m_aafWeightedHistory, 0, sizeof(m_aafWeightedHistory));
    m_nHistoryPos = 0;
    m_nSettle = kSettleBlocks;
    m_bInitialised = 1;
    return 1;
}

// Restarts the settling count and lets every channel reach its next target within one block. The
// peak histories are kept across the change.
void CSmartVolume::SetMode(LONG mode) {
    m_nMode = mode;
    m_nSettle = kSettleBlocks;
    for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
        m_abFast[ch] = 1;
    }
}

void CSmartVolume::SetChannelGains(const float* gains) {
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        // An infinite or NaN gain is stored as 0, so it cannot spread into the targets.
        m_afUserGain[ch] = std::isfinite(gains[ch]) ? gains[ch] : 0.0f;
    }
    // Levelling needs the ratio of the new gain to the old, which AnalyseLevelling works out when
    // this flag is set. In mode 0 the user gain is itself the wanted target, so a faster ramp is
    // enough.
    if (m_nMode != 0) {
        m_bGainsChanged = 1;
    } else {
        for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
            m_abFast[ch] = 1;
        }
    }
}

// Nulling the pointers keeps a second call from freeing the same memory again, and clearing
// m_bInitialised lets SetSampleRate build everything anew.
void CSmartVolume::Release() {
    for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
        // The filter states live in our own memory (ippsFIRInit), so freeing it is enough.
        m_apFir[ch] = nullptr;
        AlignedFree(m_apFirMemory[ch]);
        AlignedFree(m_apWork[ch]);
        AlignedFree(m_apDelayLine[ch]);
        m_apFirMemory[ch] = nullptr;
        m_apWork[ch] = nullptr;
        m_apDelayLine[ch] = nullptr;
    }
    m_bInitialised = 0;
}

float CSmartVolume::Peak(const float* x, ULONG n) const {
    ULONG i = 0;
    float peak = 0.0f;
    if (m_bVector) {
        float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
#if defined(__SSE2__)
        // maxps(a, b) is a > b ? a : b, the lanes' Max(lane, |x|) as written below. A lane never
        // takes a NaN and the largest of the others is the same whatever the order, so eight
        // lanes folded into four give the same four.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 m = m_bWide ? PeakLanesWide(x, n, &i) : _mm_setzero_ps();
        for (; i + 4 <= n; i += 4) {
            m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), m);
        }
        _mm_storeu_ps(lane, m);
#else
        for (; i + 4 <= n; i += 4) {
            for (ULONG j = 0; j < 4; ++j) {
                lane[j] = Max(lane[j], std::fabs(x[i + j]));
            }
        }
#endif
        peak = Max(Max(lane[0], lane[1]), Max(lane[2], lane[3]));
    }
    // The remainder of the four-sample groups counts too: a peak there must not pass unseen.
    for (; i < n; ++i) {
        peak = Max(peak, std::fabs(x[i]));
    }
    return peak;
}

float CSmartVolume::RecentRawPeak(ULONG ch, ULONG count) const {
    // The window runs back from the current entry round the ring; the history holds block
    // peaks (never below 0, never NaN), whose largest is the same in any order.
    const float* h = m_aafRawHistory[ch];
    const ULONG pos = ULONG(m_nHistoryPos);
    const ULONG n = count < kHistory ? count : kHistory;
    float peak = 0.0f;
    auto range = [&](ULONG from, ULONG to) {  // [from, to)
        ULONG i = from;
#if defined(__SSE2__)
        __m128 m = _mm_setzero_ps();
        for (; i + 4 <= to; i += 4) {
            m = _mm_max_ps(_mm_loadu_ps(h + i), m);
        }
        float lane[4];
        _mm_storeu_ps(lane, m);
        peak = Max(peak, Max(Max(lane[0], lane[1]), Max(lane[2], lane[3])));
#endif
        for (; i < to; ++i) {
            peak = Max(peak, h[i]);
        }
    };
    // With pos = 9 and n = 4 the window is entries 6..9. With pos = 3 and n = 8 it wraps: entries
    // 0..3, then the last 8 - 3 - 1 = 4 entries of the ring.
    if (n <= pos + 1) {
        range(pos + 1 - n, pos + 1);
    } else {
        range(0, pos + 1);
        range(kHistory - (n - pos - 1), kHistory);
    }
    return peak;
}

void CSmartVolume::AnalyseUserGain(ULONG samples) {
    // Read once so that all channels of the block use the same ceiling; without a parameter block
    // it is 32768.
    const float ceiling =
        float(m_pParams ? __atomic_load_n(&m_pParams->m_nLevelCeiling, __ATOMIC_RELAXED) : 0x8000);
    const ULONG s = ULONG(m_nHistoryPos);
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        const float blockPeak = Peak(m_apChannel[ch], samples);
        // Position s still holds the entry of 200 blocks ago until it is overwritten below.
        const float p = Max(blockPeak, RecentRawPeak(ch, kShortWindow));
        m_afShortPeak[ch] = m_afLongPeak[ch] = p;
        m_aafRawHistory[ch][s] = blockPeak;
        const float v = UsableGain(m_afUserGain[ch]);
        // The user gain stands unless it would lift the peak over the ceiling. With v = 2, p =
        // 20000 and a ceiling of 32768, the product 40000 is too high and the target becomes 32768
        // / 20000 = 1.6384.
        float target = ceiling >= v * p ? v : ceiling / p;
        // Turns a negative or NaN result into 0.
        target = target > 0.0f ? target : 0.0f;
        m_afTarget[ch] = target;
        m_afLastTarget[ch] = target;
    }
    m_nHistoryPos = LONG((s + 1) % kHistory);
}

// Takes the lower of two gains, one that keeps the longest raw peak under the ceiling and one that
// levels the filtered peak. The history position, settling count and change flag are updated only
// after the channel loop, since every channel has to work from the same values.
void CSmartVolume::AnalyseLevelling(ULONG samples) {
    const float ceiling =
        float(m_pParams ? __atomic_load_n(&m_pParams->m_nLevelCeiling, __ATOMIC_RELAXED) : 0x8000);
    const ULONG s = ULONG(m_nHistoryPos);
    const bool changed = m_bGainsChanged != 0;
    const LONG settle = m_nSettle;
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        const float v = UsableGain(m_afUserGain[ch]);
        float ratio = 1.0f;
        if (changed) {
            const float previous = UsableGain(m_afPrevUserGain[ch]);
            // A change from 1.0 to 0.5 gives 0.5. From a gain of 0 no ratio exists, so 1 stands
            // for no change.
            ratio = previous > 0.0f ? v / previous : 1.0f;
            m_afPrevUserGain[ch] = m_afUserGain[ch];
        }

        const float* x = m_apChannel[ch];
        float weighted = 0.0f;
        if (m_bInitialised && m_apFir[ch]) {
            // Runs even when its output is not measured, because the filter's delay line has to
            // hold the samples just before the next block.
            ippsFIR_32f(x, m_apWork[ch], int(samples), m_apFir[ch]);
            // The first block after a start or mode change only fills the delay line and its
            // filtered peak counts as 0. The second block is measured but still ramps fast, and
            // from the third on the normal speeds apply.
            if (settle != kSettleBlocks) {
                weighted = Peak(m_apWork[ch], samples);
            }
        }
        const float blockPeak = Peak(x, samples);
        // Both windows are read before entry s is overwritten, and the current block is added
        // through blockPeak.
        m_afShortPeak[ch] = Max(blockPeak, RecentRawPeak(ch, kShortWindow));
        m_afLongPeak[ch] = Max(blockPeak, RecentRawPeak(ch, kHistory));
        m_aafRawHistory[ch][s] = blockPeak;
        float m = weighted;
        for (ULONG j = 0; j < kHistory; ++j) {
            m = Max(m, m_aafWeightedHistory[ch][j]);
        }
        m_aafWeightedHistory[ch][s] = weighted;
        m_afWeightedPeak[ch] = m;

        float target;
        // The formulas below divide by m, so a filtered peak near 0 would ask for a huge gain;
        // such windows take the square of the user gain instead, 0.25 for 0.5.
        if (m > 1.0f) {
            const float a = m_afLongPeak[ch];
            const float byPeak = a > 0.0f ? ceiling / a : kMaxTarget;
            // The square root closes only half the distance to the ceiling in decibels: v = 1, m =
            // 8192 and a ceiling of 32768 give 2.0. If the long peak is 20000, byPeak is 1.6384
            // and wins.
            const float byLoudness = v * std::sqrt(ceiling / m);
            if (byPeak < byLoudness) {
                target = byPeak;
                // The gain in use would push the recent peak over the ceiling, so the fall must
                // finish within this block.
                if (byPeak < m_afApplied[ch]) {
                    m_abFast[ch] = 1;
                }
            } else {
                target = byLoudness;
                // Only a sharp fall is hurried: after a last target of 3.0 it takes one below 2.0.
                // Smaller falls use the slower ramp.
                if (byLoudness < m_afLastTarget[ch] / 1.5f) {
                    m_abFast[ch] = 1;
                }
            }
            target = target < kMaxTarget ? target : kMaxTarget;
            if (ratio != 1.0f) {
                // Applies a user change in proportion at once: halving the user gain holds the
                // target to half the gain now applied, whatever the levelling asks for.
                const float cap = ratio * m_afApplied[ch];
                target = target < cap ? target : cap;
                m_abFast[ch] = 1;
            }
        } else {
            target = v * v;
        }
        if (settle != 0) {
            m_abFast[ch] = 1;
        }
        m_afTarget[ch] = target;
        m_afLastTarget[ch] = target;
    }
    m_nHistoryPos = LONG((s + 1) % kHistory);
    m_nSettle = settle > 0 ? settle - 1 : 0;
    m_bGainsChanged = 0;
}

// The slow spans are applied afresh to the remaining distance in each block, so a slow change
// eases in on its target. From 1 to 2 in a levelling mode, a block of 480 samples reaches about
// 1.0023 and the next one starts from there.
void CSmartVolume::Ramp(ULONG ch, ULONG samples) {
    float* x = m_apChannel[ch];
    const float b = m_afApplied[ch];
    const float c = m_afTarget[ch];
    // With no change to make, the gain is constant, and at exactly 1 the samples are left
    // untouched.
    if (b == c) {
        if (b != 1.0f) {
            for (ULONG n = 0; n < samples; ++n) {
                x[n] *= b;
            }
        }
        return;
    }
    const bool fast = m_abFast[ch] != 0;
    float step;
    if (b < c) {
        const float span = fast           ? float(samples)
                           : m_nMode != 0 ? kLevelRiseSamples
                                          : kUserRiseSamples;
        step = (c - b) / span;
    } else {
        // In mode 0 every fall finishes within the block, since a lower target there can mean that
        // the ceiling would be passed.
        const float span = fast || m_nMode == 0 ? float(samples) : kLevelFallSamples;
        step = -(b - c) / span;
    }
    // Gives the step a floor relative to the current gain. Without it the steps would shrink with
    // the remaining distance and the target might never be reached; gainAt stops any overshoot.
    const float least = b * kEpsilon;
    if (std::fabs(step) < least) {
        step = step < 0.0f ? -least : least;
    }
    // Sample n gets b + n steps, stopped at c; both loops give the same numbers.
    auto gainAt = [b, c, step](ULONG n) {
        const float g = b + float(n) * step;
        return step > 0.0f ? (g < c ? g : c) : (g > c ? g : c);
    };
    ULONG n = 0;
    if (m_bVector) {
        for (; n + 4 <= samples; n += 4) {
            float g[4];
            for (ULONG j = 0; j < 4; ++j) {
                g[j] = gainAt(n + j);
            }
            for (ULONG j = 0; j < 4; ++j) {
                x[n + j] *= g[j];
            }
        }
    }
    for (; n < samples; ++n) {
        x[n] *= gainAt(n);
    }
    // A change meant to complete within the block lands exactly on its target.
    const bool complete = fast || (b > c && m_nMode == 0);
    // An unfinished ramp stores the gain of the sample after the last, so the next block continues
    // without repeating a step.
    m_afApplied[ch] = complete ? c : gainAt(samples);
}

// Returns 0 and changes nothing for an empty block or one longer than the capacity, which is the
// length of the filter's output buffers.
int CSmartVolume::Process(float* const* channels, ULONG samples) {
    if (samples == 0 || samples > ULONG(m_nCapacity)) {
        return 0;
    }
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        m_apChannel[ch] = channels[ch];
    }
    if (m_nMode == 0) {
        AnalyseUserGain(samples);
    } else {
        AnalyseLevelling(samples);
    }
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        Ramp(ch, samples);
        if (m_pParams) {
            m_pParams->m_afChannelGain[ch] = m_afApplied[ch];
            // The reported level is the short-window peak at the gain reached by the end of the
            // block, limited to the SHORT range: 20000 x 1.6384 = 32768 is stored as 32767.
            const float level = m_afShortPeak[ch] * m_afApplied[ch];
            m_pParams->m_aChannelLevel[ch] = SHORT(level >= 32767.0f    ? 32767
                                                   : level <= -32768.0f ? -32768
                                                                        : LONG(level));
        }
        // The flag holds for one ramp only, so a later block is fast again only if a setter or the
        // analysis raises it.
        m_abFast[ch] = 0;
    }
    return 1;
}

CSmartVolume* CreateSmartVolume(ULONG channels, LONG capacity, CEffectParamBlock* params,
                                LONG vector) {
    return new CSmartVolume(channels, capacity, params, vector);
}
