/*
 * Levels the loudness of a stream by delaying it while a mono mix is analysed in 10 ms frames.
 * ProcessBlock normalises the samples and SampleLoop passes them through a ring of four frames,
 * calling ProcessFrame whenever one is full. That call filters the mix, stores levels in per-frame
 * histories, chooses how far back to integrate, and lets GainStep scale the frame two behind the
 * newest, just before it is read out. Setup must have allocated the ring and histories; until then
 * audio is copied through. Frame numbers only count upwards between resets, and H maps them into
 * the histories.
 */
#include "driver/fx/engines/enhance/AdaptiveVolume.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <ipp.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/support/FxMemory.h"

namespace {

// K-weighting (BS.1770 shelf and high-pass), then the band split: low-passes at 1000, 2000 and
// 4000 Hz and high-passes at the same corners; all designed for 48000 Hz.
const BiquadCoeffs kFilters48k[8] = {
    {1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f},
    {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f},
    {0.0039161267f, 0.007832253f, 0.0039161267f, -1.8153411f, 0.8310056f},
    {0.0144014405f, 0.028802881f, 0.0144014405f, -1.6329932f, 0.6905989f},
    {0.049489956f, 0.09897991f, 0.049489956f, -1.2796324f, 0.47759226f},
    {0.91158664f, -1.8231733f, 0.91158664f, -1.8153411f, 0.8310056f},
    {0.83089805f, -1.6617961f, 0.83089805f, -1.6329932f, 0.6905989f},
    {0.68930614f, -1.3786123f, 0.68930614f, -1.2796324f, 0.47759226f},
};
// Indices into kFilters48k and m_filter, so they have to follow the order of the table. The
// analysis lanes use a different order, set up in ProcessFrame.
enum { kShelf, kHighPassK, kLow1000, kLow2000, kLow4000, kHigh1000, kHigh2000, kHigh4000 };

// Counts are in 10 ms frames: 40 is 400 ms, 300 is 3 s, 100 is 1 s and 1000 is 10 s. The
// look-ahead of 2 is tied to the ring of four frames and to the start positions in Reset, so these
// have to change together.
constexpr INT kLookAhead = 2;
constexpr INT kMomentaryFrames = 40;
constexpr INT kShortTermFrames = 300;
constexpr INT kLerFrames = 100;
constexpr INT kLongest = 1000;
// The decay is taken off once per frame, so a held value falls by 12 dB in a second.
constexpr float kDecayDb = 0.12f;
constexpr float kMusicRatio = 0.1f;
constexpr INT kMusicReturnFrames = 200;

// The small constant keeps the logarithm finite for digital silence.
float ToDb(double meanSquare) {
    return float(10.0 * std::log10(meanSquare + LOUDNESS_EPSILON));
}

using engine_constants::Clamp;

// The eight sections of a frame's analysis as lanes, in the order the frame pass holds them:
// the shelf, the K high-pass after it, then the band sections, each fed by the lane named in
// kFeed (-1: the frame's input).
struct AnalysisLane {
    BiquadCoeffs c;
    float z0, z1;
    // Transposed direct form II: z0 has to be updated while z1 still holds its old value, and both
    // need the new output y.
    float Step(float v) {
        const float y = c.b0 * v + z0;
        z0 = c.b1 * v + z1 - c.a1 * y;
        z1 = c.b2 * v - c.a2 * y;
        return y;
    }
};
// Lanes 2, 4, 6 and 7 deliver the bands: below 1000 Hz, 1000 to 2000, 2000 to 4000 and above 4000.
// Lanes 3 and 5 are the high-passes in front of the two middle bands.
constexpr INT kFeed[8] = {-1, 0, 1, 1, 3, 1, 5, 1};

// Replaces x by its K-weighted form, which ProcessFrame then uses for the frame level, and writes
// the four bands beside it.
void AnalyseFramePlain(AnalysisLane* lane, float* x, float* const* band, INT frames) {
    for (INT i = 0; i < frames; ++i) {
        const float k = lane[1].Step(lane[0].Step(x[i]));
        x[i] = k;
        band[0][i] = lane[2].Step(k);
        band[1][i] = lane[4].Step(lane[3].Step(k));
        band[2][i] = lane[6].Step(lane[5].Step(k));
        band[3][i] = lane[7].Step(k);
    }
}

#if defined(__x86_64__)
// The same sections in the eight lanes of one AVX2 register, each lane a sample behind the lane
// that feeds it (a wavefront: at step t lane j works on sample t - kDepth[j]), so that one step
// runs all eight with the products and sums of the plain pass, in its order (no fused
// products): the same bits. Lanes outside the frame keep their state.
__attribute__((target("avx2"))) void AnalyseFrameWide(AnalysisLane* lane, float* x,
                                                      float* const* band, INT frames) {
    // Each depth is one more than that of the feeding lane: lane 4 is fed by lane 3 at depth 2 and
    // so has depth 3. A change to kFeed needs a matching change here.
    constexpr INT kDepth[8] = {0, 1, 2, 2, 3, 2, 3, 2};
    constexpr INT kSteps = 3;  // the deepest lane's lag
    alignas(32) float b0[8], b1[8], b2[8], a1[8], a2[8], z0[8], z1[8], y[8];
    alignas(32) int depth[8], feed[8];
    for (INT j = 0; j < 8; ++j) {
        b0[j] = lane[j].c.b0;
        b1[j] = lane[j].c.b1;
        b2[j] = lane[j].c.b2;
        a1[j] = lane[j].c.a1;
        a2[j] = lane[j].c.a2;
        z0[j] = lane[j].z0;
        z1[j] = lane[j].z1;
        depth[j] = kDepth[j];
        // Lane 0 has no feeding lane; its index is a placeholder, because the blend below replaces
        // that lane with the input sample.
        feed[j] = kFeed[j] < 0 ? 0 : kFeed[j];
    }
    const __m256 vb0 = _mm256_load_ps(b0), vb1 = _mm256_load_ps(b1), vb2 = _mm256_load_ps(b2);
    const __m256 va1 = _mm256_load_ps(a1), va2 = _mm256_load_ps(a2);
    const __m256i vdepth = _mm256_load_si256(reinterpret_cast<const __m256i*>(depth));
    const __m256i vfeed = _mm256_load_si256(reinterpret_cast<const __m256i*>(feed));
    const __m256i last = _mm256_set1_epi32(frames - 1);
    __m256 vz0 = _mm256_load_ps(z0), vz1 = _mm256_load_ps(z1);
    __m256 vy = _mm256_setzero_ps();
    for (INT t = 0; t < frames + kSteps; ++t) {
        // Sample t is read before this step writes x[t - 1], so the pass can work in place. The
        // last three steps feed zeros while the deeper lanes finish.
        const float in = t < frames ? x[t] : 0.0f;
        const __m256 v =
            _mm256_blend_ps(_mm256_permutevar8x32_ps(vy, vfeed), _mm256_set1_ps(in), 1);
        vy = _mm256_add_ps(_mm256_mul_ps(vb0, v), vz0);
        const __m256 n0 =
            _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(vb1, v), vz1), _mm256_mul_ps(va1, vy));
        const __m256 n1 = _mm256_sub_ps(_mm256_mul_ps(vb2, v), _mm256_mul_ps(va2, vy));
        // From step 3 to the last input sample all eight lanes are inside the frame, so the states
        // can be stored without a mask.
        if (t >= kSteps && t < frames) {
            vz0 = n0;
            vz1 = n1;
        } else {
            // Lane j is inside the frame when 0 <= t - depth[j] <= frames - 1.
            const __m256i at = _mm256_sub_epi32(_mm256_set1_epi32(t), vdepth);
            // With 480 frames, lanes 0 and 1 are active at step 1, on samples 1 and 0, and the
            // others keep their state. At step 481 lane 0 is past the end while the lanes of depth
            // 2 take the last sample, 479.
            const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), at),
                                                    _mm256_cmpgt_epi32(at, last));
            const __m256 keep = _mm256_castsi256_ps(outside);
            vz0 = _mm256_blendv_ps(n0, vz0, keep);
            vz1 = _mm256_blendv_ps(n1, vz1, keep);
        }
        _mm256_store_ps(y, vy);
        if (t >= kSteps && t < frames) {
            x[t - 1] = y[1];
            band[0][t - 2] = y[2];
            band[1][t - 3] = y[4];
            band[2][t - 3] = y[6];
            band[3][t - 2] = y[7];
        } else {
            // Near the ends of the frame some lanes hold values for samples that do not exist, so
            // each depth is checked before it is written.
            if (t - 1 >= 0 && t - 1 < frames) {
                x[t - 1] = y[1];
            }
            if (t - 2 >= 0 && t - 2 < frames) {
                band[0][t - 2] = y[2];
                band[3][t - 2] = y[7];
            }
            if (t - 3 >= 0 && t - 3 < frames) {
                band[1][t - 3] = y[4];
                band[2][t - 3] = y[6];
            }
        }
    }
    _mm256_store_ps(z0, vz0);
    _mm256_store_ps(z1, vz1);
    for (INT j = 0; j < 8; ++j) {
        lane[j].z0 = z0[j];
        lane[j].z1 = z1[j];
    }
}
#endif

void AnalyseFrame(AnalysisLane* lane, float* x, float* const* band, INT frames) {
#if defined(__x86_64__)
    // Asked each frame (every 10 ms), so that the path follows the enabled features.
    if ((ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0 && frames >= 3) {
        AnalyseFrameWide(lane, x, band, frames);
        return;
    }
#endif
    AnalyseFramePlain(lane, x, band, frames);
}

}  // namespace

CAdaptiveVolume::CAdaptiveVolume(INT rate, INT block, INT inputChannels, INT outputChannels,
                                 float fullScale)
    : CAudioApp(rate, block, inputChannels, outputChannels, fullScale),
      m_bReady(0),
      m_bFrameOutOfMemory(0),
      m_nMode(0),
      m_fTarget(-23.0f),
      m_nFrameLength(0),
      m_nLookAhead(kLookAhead),
      m_nMomentaryFrames(kMomentaryFrames),
      m_nShortTermFrames(kShortTermFrames),
      m_nLerFrames(kLerFrames),
      m_nHistory(0),
      m_nLongest(kLongest),
      m_fDecay(kDecayDb),
      m_pRows(nullptr),
      m_pMono(nullptr),
      m_pBand{},
      m_pHistory{},
      m_pRamp{},
      m_filter{},
      m_nFrame(0),
      m_nWrite(0),
      m_nRead(0),
      m_nAnalysisStart(0),
      m_nGainStart(0),
      m_nFill(0),
      m_nIntegrationStart(0),
      m_nIntegrationFloor(0),
      m_nPeakRose(0),
      m_nMusicFrames(0),
      m_nFallingFrames(0),
      m_nOnsetFrames(0),
      m_fDipSum(0.0),
      m_nDipCount(0),
      m_nDipFrame(-1),
      m_fDipLevel(0.0f),
      m_fPreOnset(0.0f),
      m_bOnsetReset(0),
      m_fGain(1.0f),
      m_fGainDb(0.0f) {
    // A constructor cannot return a failure, so a failed allocation shows only in m_bReady, which
    // ProcessBlock tests.
    Init(rate, inputChannels, outputChannels, block);
}

CAdaptiveVolume::~CAdaptiveVolume() {
    FreeAnalysis();
}

// Runs the destructor by hand and then frees the raw memory, so the object has to come from the
// allocator that FxFree belongs to and must not be touched afterwards.
void CAdaptiveVolume::Destroy() {
    this->~CAdaptiveVolume();
    FxFree(this);
}

// The result is 1 even if something failed; the outcome is kept in m_bFrameOutOfMemory and
// m_bReady.
INT CAdaptiveVolume::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    UNREFERENCED_PARAMETER(block);
    m_nDeviceRate = rate;
    m_nInternalRate = rate;
    m_nInputChannels = inputChannels;
    m_nOutputChannels = outputChannels;
    m_nDataLen = ADAPTIVEVOLUME_BLOCK;
    m_bFrameOutOfMemory = Prepare() == E_OUTOFMEMORY ? 1 : 0;
    m_bReady = Setup(rate) ? 1 : 0;
    return 1;
}

// Maps 0..100 to a target of -37 to -17 in steps of 0.2. Level 70 gives -23, the value set by the
// constructor.
void CAdaptiveVolume::SetLevel(float level) {
    const float l = level < 0.0f ? 0.0f : (level > 100.0f ? 100.0f : level);
    m_fTarget = 0.2f * l - 37.0f;
}

void CAdaptiveVolume::Process(float* const* outputs, INT outputCount, float* const* inputs,
                              INT inputCount, INT frames) {
    CAudioApp::Process(outputs, outputCount, inputs, inputCount, frames);
}

void CAdaptiveVolume::FreeAnalysis() {
    // Everything lives in one allocation that starts at m_pRows. The other pointers lead into it,
    // so they are cleared and not freed.
    IppKernelFree(m_pRows);
    m_pRows = m_pMono = nullptr;
    for (float*& b : m_pBand) {
        b = nullptr;
    }
    for (float*& h : m_pHistory) {
        h = nullptr;
    }
    for (float*& r : m_pRamp) {
        r = nullptr;
    }
    m_bReady = 0;
}

// Releases the previous memory first, so on failure the object has no buffers and m_bReady stays
// 0.
bool CAdaptiveVolume::Setup(INT rate) {
    FreeAnalysis();
    if (rate <= 0) {
        return false;
    }
    for (INT i = 0; i < 8; ++i) {
        m_filter[i].c = RedesignBiquad(kFilters48k[i], rate);
    }
    // Rounds to the nearest whole sample: 48000 Hz gives 480, 44100 gives 441 and 22050 gives 221.
    m_nFrameLength = INT(double(rate) / 100.0 + 0.5);
    // With the present constants this is 1002 frames, already more than both loudness windows
    // need. The two checks after it matter only if those windows become longer than the
    // integration span.
    m_nHistory = m_nLookAhead + m_nLongest;
    if (m_nHistory < m_nMomentaryFrames) {
        m_nHistory = m_nMomentaryFrames;
    }
    if (m_nHistory < m_nShortTermFrames) {
        m_nHistory = m_nShortTermFrames;
    }
    const SIZE_T ring = 4 * SIZE_T(m_nFrameLength);
    // The factor 5 stands for the mono ring and the four band rings. The sum has to match the way
    // the block is divided up below.
    const SIZE_T floats = ring * LOUDNESS_ROW_SLOTS + ring * 5 +
                          SIZE_T(kHistoryCount) * SIZE_T(m_nHistory) +
                          SIZE_T(kRampCount) * SIZE_T(m_nFrameLength);
    float* block = static_cast<float*>(IppKernelMalloc(floats * sizeof(float)));
    if (block == nullptr) {
        return false;
    }
    m_pRows = block;
    float* f = block + ring * LOUDNESS_ROW_SLOTS;
    m_pMono = f;
    f += ring;
    for (float*& b : m_pBand) {
        b = f;
        f += ring;
    }
    for (float*& h : m_pHistory) {
        h = f;
        f += m_nHistory;
    }
    // Slopes in dB per second. Entry j is the gain factor reached after j + 1 samples: at 48000 Hz
    // a frame of 480 samples at 6 dB per second ends at 0.06 dB, a factor of about 1.0069.
    const float slopes[kRampCount] = {6.0f, -6.0f, 3.0f, -3.0f};
    for (INT r = 0; r < kRampCount; ++r) {
        m_pRamp[r] = f;
        f += m_nFrameLength;
        for (INT j = 0; j < m_nFrameLength; ++j) {
            m_pRamp[r][j] = float(std::pow(10.0, slopes[r] * (j + 1) / (20.0 * rate)));
        }
    }
    m_bReady = 1;
    Reset();
    return true;
}

void CAdaptiveVolume::Reset() {
    if (m_pRows == nullptr) {
        return;
    }
    m_fGain = 1.0f;
    m_fGainDb = 0.0f;
    m_nMusicFrames = m_nFallingFrames = m_nOnsetFrames = 0;
    m_fDipSum = 0.0;
    m_nDipCount = 0;
    m_nDipFrame = -1;
    m_fDipLevel = 0.0f;
    m_fPreOnset = 0.0f;
    m_bOnsetReset = 0;
    for (Biquad& b : m_filter) {
        b.s0 = b.s1 = 0.0f;
    }
    const SIZE_T ring = 4 * SIZE_T(m_nFrameLength);
    // Rows, mono ring and band rings lie next to each other at the start of the block, so one
    // memset clears them. The ramps at the end must survive a reset.
    memset(m_pRows, 0, ring * (LOUDNESS_ROW_SLOTS + 5) * sizeof(float));
    const float floorDb = ToDb(0.0);
    for (INT h = 0; h < kHistoryCount; ++h) {
        // Histories of energies and ratios start at 0, the others at the dB value of silence, so
        // that the first real level or slope replaces the held one.
        const bool energy = h == kMeanSquare || h == kMomentaryMs || h == kLowEnergyRatio ||
                            (h >= kBand1 && h <= kBand4);
        for (INT i = 0; i < m_nHistory; ++i) {
            m_pHistory[h][i] = energy ? 0.0f : floorDb;
        }
    }
    // The current frame is 0; the delayed frame and the integration start are two before it.
    m_nFrame = 0;
    m_nIntegrationStart = 0;
    m_nIntegrationFloor = 0;
    m_nPeakRose = 0;
    m_nWrite = 0;
    m_nAnalysisStart = 0;
    // Write position 0 starts frame 0, so 2F is the place of frame -2, the one to be scaled when
    // frame 0 is full. Reading starts one frame ahead of writing in a ring of four, which makes
    // the delay three frames, 1440 samples at 48000 Hz.
    m_nGainStart = 2 * m_nFrameLength;
    m_nRead = m_nFrameLength;
    m_nFill = 0;
}

// Valid only after Setup, since it divides by the history length. Frames further apart than that
// length share a slot.
float& CAdaptiveVolume::H(History h, LONGLONG frame) const {
    LONGLONG k = frame % m_nHistory;
    // The remainder of a negative number is negative in C++, so frame -1 is moved to slot 1001 of
    // 1002.
    if (k < 0) {
        k += m_nHistory;
    }
    return m_pHistory[h][k];
}

// Both ends are included, and from must not be greater than to.
float CAdaptiveVolume::MaxOver(History h, LONGLONG from, LONGLONG to) const {
    float m = H(h, from);
    for (LONGLONG f = from + 1; f <= to; ++f) {
        if (H(h, f) > m) {
            m = H(h, f);
        }
    }
    return m;
}

float CAdaptiveVolume::IntegratedLoudness() const {
    // The frame counter has already moved on after the last analysis, so the newest result lies
    // one frame further back than the look-ahead alone.
    return m_pRows != nullptr ? H(kIntegrated, m_nFrame - 1 - m_nLookAhead) : 0.0f;
}

void CAdaptiveVolume::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                                   INT inputCount, INT blockLength) {
    const INT n = blockLength;
    const INT nc = outputCount < inputCount ? outputCount : inputCount;
    // Before a successful Setup, or with more channels than a row has slots, the audio goes
    // through unchanged and without the delay.
    if (!m_bReady || nc > LOUDNESS_ROW_SLOTS || nc < 1) {
        CopyChannels(outputs, outputCount, inputs, inputCount, n);
        return;
    }
    // The analysis expects full scale at 1.0, and the loop after SampleLoop restores the original
    // scale. Outputs without an input are zeroed and take no part in the processing.
    const float in = 1.0f / m_fFullScale;
    for (INT c = 0; c < outputCount; ++c) {
        if (c < inputCount) {
            for (INT i = 0; i < n; ++i) {
                outputs[c][i] = inputs[c][i] * in;
            }
        } else {
            memset(outputs[c], 0, SIZE_T(n) * sizeof(float));
        }
    }
    SampleLoop(outputs, nc, n);
    for (INT c = 0; c < nc; ++c) {
        for (INT i = 0; i < n; ++i) {
            outputs[c][i] *= m_fFullScale;
        }
    }
}

// cb_STE2LER: rows into the look-ahead ring, the delayed rows out, one analysis per frame.
void CAdaptiveVolume::SampleLoop(float* const* channels, INT nc, INT n) {
    const INT ringLen = 4 * m_nFrameLength;
    static const float kRoot2 = 1.41421356f;
    for (INT i = 0; i < n; ++i) {
        float* row = m_pRows + SIZE_T(m_nWrite) * LOUDNESS_ROW_SLOTS;
        for (INT c = 0; c < nc; ++c) {
            row[c] = channels[c][i];
        }
        // Only this mix is measured, yet the resulting gain applies to the whole row. With 6 or 8
        // channels slot 3 is left out and slot 2 is weighted by the root of 2; counts other than
        // 2, 6 and 8 use the first channel alone.
        float mono;
        if (nc == 2) {
            mono = 0.5f * (row[0] + row[1]);
        } else if (nc == 6) {
            mono = 0.5f * (row[0] + row[1] + kRoot2 * row[2] + row[4] + row[5]);
        } else if (nc == 8) {
            mono = 0.5f * (row[0] + row[1] + kRoot2 * row[2] + row[4] + row[5] + row[6] + row[7]);
        } else {
            mono = row[0];
        }
        m_pMono[m_nWrite] = mono;
        m_nWrite = m_nWrite + 1 == ringLen ? 0 : m_nWrite + 1;
        const float* out = m_pRows + SIZE_T(m_nRead) * LOUDNESS_ROW_SLOTS;
        for (INT c = 0; c < nc; ++c) {
            channels[c][i] = out[c];
        }
        m_nRead = m_nRead + 1 == ringLen ? 0 : m_nRead + 1;
        // Frames are counted across calls, so a block may end in the middle of one. ProcessFrame
        // must run before the positions and m_nFrame move on, because it uses them for the frame
        // that has just filled.
        if (++m_nFill == m_nFrameLength) {
            ProcessFrame();
            m_nFill = 0;
            m_nAnalysisStart = (m_nAnalysisStart + m_nFrameLength) % ringLen;
            m_nGainStart = (m_nGainStart + m_nFrameLength) % ringLen;
            ++m_nFrame;
            // The history holds H frames: the integration span never reaches the current one.
            if (m_nFrame - m_nIntegrationStart >= m_nHistory) {
                m_nIntegrationStart = m_nFrame - m_nHistory + 1;
            }
        }
    }
}

// The share of the last frames of a band whose energy lies below half the band's mean over
// them; -1 when the history or the window has no length.
float CAdaptiveVolume::LowEnergyRatio(INT band, LONGLONG d, double* mean) {
    *mean = 0.0;
    if (m_nHistory <= 0) {
        DebugTraceNoop(0, "cb_STE2LER: Invalid circular buffer size: %d\n", m_nHistory);
        return -1.0f;
    }
    if (m_nLerFrames <= 0) {
        DebugTraceNoop(0, "cb_STE2LER: Invalid LER window length: %d\n", m_nLerFrames);
        return -1.0f;
    }
    const History hb = History(kBand1 + band);
    double sum = 0.0;
    for (INT k = 0; k < m_nLerFrames; ++k) {
        sum += H(hb, d - k);
    }
    const double m = sum / m_nLerFrames;
    INT below = 0;
    for (INT k = 0; k < m_nLerFrames; ++k) {
        double v = H(hb, d - k);
        // The floor keeps near-silence from counting as low energy: if half the mean is not above
        // it, no frame lies below and the ratio is 0.
        if (v < 3.1622777e-8) {
            v = 3.1622777e-8;  // 10^-7.5
        }
        if (v < 0.5 * m) {
            ++below;
        }
    }
    *mean = m;
    // With 30 silent frames and 70 at 1e-4 the mean is 7e-5; the 30 lie below 3.5e-5, so the ratio
    // is 0.3.
    return float(double(below) / m_nLerFrames);
}

void CAdaptiveVolume::ProcessFrame() {
    const INT F = m_nFrameLength;
    const LONGLONG c = m_nFrame;
    const LONGLONG d = c - m_nLookAhead;
    // The analysis start is a multiple of the frame length in a ring of four frames, so the frame
    // is contiguous and needs no wrap.
    float* x = m_pMono + m_nAnalysisStart;

    // K-weighting in place, then the four bands: eight transposed direct-form II sections in
    // one pass, so that their recursions overlap.
    float* band[4];
    for (INT b = 0; b < 4; ++b) {
        band[b] = m_pBand[b] + m_nAnalysisStart;
    }
    // The order has to match kFeed and the band outputs of AnalyseFrame. Filter states are copied
    // in and back out, so the recursion continues across frames.
    const INT order[8] = {kShelf,   kHighPassK, kLow1000, kHigh1000,
                          kLow2000, kHigh2000,  kLow4000, kHigh4000};
    AnalysisLane lane[8];
    for (INT k = 0; k < 8; ++k) {
        lane[k] = {m_filter[order[k]].c, m_filter[order[k]].s0, m_filter[order[k]].s1};
    }
    AnalyseFrame(lane, x, band, F);
    for (INT k = 0; k < 8; ++k) {
        m_filter[order[k]].s0 = lane[k].z0;
        m_filter[order[k]].s1 = lane[k].z1;
    }
    for (INT b = 0; b < 4; ++b) {
        double e = 0.0;
        for (INT i = 0; i < F; ++i) {
            e += double(band[b][i]) * band[b][i];
        }
        H(History(kBand1 + b), c) = float(e / F);
    }

    // Low-energy ratio of each band over the 100 frames ending at d.
    double weighted = 0.0, means = 0.0;
    bool valid = true;
    for (INT b = 0; b < 4; ++b) {
        double m;
        const float ratio = LowEnergyRatio(b, d, &m);
        if (ratio < 0.0f) {
            valid = false;
        }
        // Each band counts by its energy: means of 3e-4 and 1e-4 with ratios 0.1 and 0.5 give 8e-5
        // / 4e-4 = 0.2.
        weighted += m * ratio;
        means += m;
    }
    // With nothing in any band the frame does not count as music.
    H(kLowEnergyRatio, d) = valid && means > 0.0 ? float(weighted / means) : 1.0f;

    // Frame level with its peak hold, momentary and short-term loudness.
    double e = 0.0;
    for (INT i = 0; i < F; ++i) {
        e += double(x[i]) * x[i];
    }
    H(kMeanSquare, c) = float(e / F);
    const float level = ToDb(e / F);
    H(kLevel, c) = level;
    // The held level falls by the decay until a frame reaches it. m_nPeakRose remembers that frame
    // and later tells whether the peak still lies inside the integration span.
    const float held = H(kHeldLevel, c - 1) - m_fDecay;
    if (level >= held) {
        H(kHeldLevel, c) = level;
        m_nPeakRose = c;
    } else {
        H(kHeldLevel, c) = held;
    }
    double sum = 0.0;
    // After a reset the window still covers zeroed frames, so the loudness builds up over its full
    // length.
    for (INT k = 0; k < m_nMomentaryFrames; ++k) {
        sum += H(kMeanSquare, c - k);
    }
    H(kMomentaryMs, c) = float(sum / m_nMomentaryFrames);
    H(kMomentary, c) = ToDb(sum / m_nMomentaryFrames);
    sum = 0.0;
    for (INT k = 0; k < m_nShortTermFrames; ++k) {
        sum += H(kMeanSquare, c - k);
    }
    H(kShortTerm, c) = ToDb(sum / m_nShortTermFrames);

    if (c < m_nLookAhead) {
        // Nothing to decide before the look-ahead has filled; the rows keep their level.
        m_nIntegrationStart = 0;
        m_nIntegrationFloor = 0;
        return;
    }
    if (c == m_nLookAhead) {
        // Frame 0 is the first to be decided. Its loudness is copied to the two slots before it,
        // which otherwise hold the silence value from Reset.
        for (INT k = 1; k <= m_nLookAhead; ++k) {
            H(kMomentary, d - k) = H(kMomentary, d);
            H(kShortTerm, d - k) = H(kShortTerm, d);
        }
    }

    // a. Slopes.
    H(kMomentarySlope, d) = LoudnessSlope(m_pHistory[kMomentary], INT(d % m_nHistory), m_nHistory);
    H(kShortTermSlope, d) = LoudnessSlope(m_pHistory[kShortTerm], INT(d % m_nHistory), m_nHistory);
    const float heldSlope = H(kHeldMomentarySlope, d - 1) - m_fDecay;
    H(kHeldMomentarySlope, d) =
        H(kMomentarySlope, d) > heldSlope ? H(kMomentarySlope, d) : heldSlope;

    // b. Integrated loudness over the span.
    const LONGLONG r = m_nIntegrationStart;
    H(kIntegrated, d) = GatedLoudness(m_pHistory[kMomentaryMs], m_pHistory[kMomentary],
                                      INT(r % m_nHistory), INT(d - r + 1), m_nHistory);
    const float integrated = H(kIntegrated, d);

    // c. Music: a steadily low low-energy ratio.
    m_nMusicFrames = H(kLowEnergyRatio, d) < kMusicRatio ? m_nMusicFrames + 1 : 0;

    // d. Falling loudness.
    m_nFallingFrames = H(kShortTermSlope, d) <= 0.0f ? m_nFallingFrames + 1 : 0;
    // A momentary slope above 6 or a loudness below -70 ends the fall. Otherwise the lowest
    // loudness since it began is sought, up to the newest frame, and a rise of more than 3 dB
    // above it also ends it.
    if (H(kMomentarySlope, d) > 6.0f || H(kMomentary, d) < -70.0f) {
        m_nFallingFrames = 0;
    } else if (m_nFallingFrames > 0) {
        float lowest = H(kMomentary, d - m_nFallingFrames);
        for (LONGLONG f = d - m_nFallingFrames + 1; f <= c; ++f) {
            if (H(kMomentary, f) < lowest) {
                lowest = H(kMomentary, f);
            }
        }
        if (H(kMomentary, c) > lowest + 3.0f) {
            m_nFallingFrames = 0;
        }
    }

    // e. End of an onset.
    if (m_nOnsetFrames != 0 && integrated > MaxOver(kMomentary, d, d + m_nLookAhead)) {
        m_nOnsetFrames = 0;
        m_fPreOnset = 0.0f;
        m_bOnsetReset = 0;
    }

    // f. Onset: the peak stands well above the integrated loudness.
    const float X = MaxOver(kHeldLevel, d, d + m_nLookAhead) - integrated;
    // A peak 15 dB above the integrated loudness is enough by itself. Between 12 and 15 dB it also
    // takes a momentary slope above 3 within the last nine frames.
    if (X > 15.0f || (X > 12.0f && MaxOver(kMomentarySlope, d - 8, d) > 3.0f)) {
        if (m_nOnsetFrames == 0) {
            m_bOnsetReset = 0;
            double s = 0.0;
            for (INT k = 0; k <= 8; ++k) {
                s += H(kIntegrated, d - k);
            }
            // The mean integrated loudness of nine frames is frozen when the onset begins; step j
            // measures the height of the peak against it.
            m_fPreOnset = float(s / 9.0);
        }
        // Counts only frames that meet the condition, but keeps its value in between. It returns
        // to 0 in step e or by a reset.
        ++m_nOnsetFrames;
    }

    // g. Integration length: shorter during onsets and after large rises.
    const double onsetPart = 1.0 - (m_nOnsetFrames / 20.0 < 1.0 ? m_nOnsetFrames / 20.0 : 1.0);
    const double rise = X - 9.0 > 0.0 ? (X - 9.0) / 11.0 : 0.0;
    // Five onset frames leave 0.75, and X = 14.5 gives a rise of 0.5, so Y is 0.75 x 0.5 x 1000 =
    // 375 frames. Twenty onset frames, or X at 20, bring the product to 0.
    LONGLONG Y = LONGLONG(onsetPart * (1.0 - (rise < 1.0 ? rise : 1.0)) * m_nLongest + 0.5);
    if (Y < m_nOnsetFrames) {
        Y = m_nOnsetFrames;
    }
    if (Y < 1) {
        Y = 1;
    }
    // The start only moves forward. A short span becomes longer again by itself, one frame at a
    // time, as d advances.
    if (Y < d - m_nIntegrationStart + 1) {
        m_nIntegrationStart = d - Y + 1;
    }

    // h. Dips below the integrated loudness move the integration floor.
    float u = H(kMomentary, d) - integrated;
    // The limit keeps single silent frames from dominating the sum of the dip.
    if (u < -70.0f) {
        u = -70.0f;
    }
    if (u > -1.0f) {
        m_fDipSum = 0.0;
        m_nDipCount = 0;
        m_nDipFrame = -1;
    } else {
        m_fDipSum += u;
        ++m_nDipCount;
        if (m_nDipFrame < 0 || H(kMomentary, d) < m_fDipLevel) {
            m_nDipFrame = d;
            m_fDipLevel = H(kMomentary, d);
        }
    }
    if (m_nDipCount != 0) {
        const double mean = m_fDipSum / m_nDipCount;
        // Deeper dips shorten the span sooner. One hundred frames at -10 dB sum to -1000, so z is
        // 0.5 and Y2 is 500; at -50 dB ten frames are enough for the same result.
        const double scale = mean < -40.0 ? -1000.0 : (mean < -30.0 ? -1500.0 : -2000.0);
        double z = m_fDipSum / scale;
        z = z < 0.0 ? 0.0 : (z > 1.0 ? 1.0 : z);
        LONGLONG Y2 = LONGLONG((1.0 - z) * m_nLongest + 0.5);
        // Keeps the floor from going past the frame after the deepest point of the dip.
        if (m_nDipFrame >= 0 && Y2 < d - m_nDipFrame) {
            Y2 = d - m_nDipFrame;
        }
        if (Y2 < d - m_nIntegrationStart + 1) {
            const LONGLONG floor = d - Y2 + 1;
            if (floor > m_nIntegrationFloor) {
                m_nIntegrationFloor = floor;
            }
        }
        // The floor is remembered but not applied while loudness is falling, so a fade-out does
        // not pull the span along with it.
        if (m_nFallingFrames == 0 && m_nIntegrationStart < m_nIntegrationFloor) {
            m_nIntegrationStart = m_nIntegrationFloor;
        }
    }

    // i. A peak hold older than the span is rebuilt from the span's start.
    if (m_nIntegrationStart > m_nPeakRose) {
        RebuildPeakHold();
    }

    // j. Target.
    const float P = MaxOver(kHeldLevel, d + 1, d + m_nLookAhead);
    // A peak 15 dB above the level before the onset gives m = 15 and so 6 dB on top of its curve
    // value; from 21 dB upwards nothing is added. Outside an onset t1 is not used.
    const float m = Clamp(P - m_fPreOnset, 12.0f, 21.0f);
    const float t1 = GainCurve(P, m_nMode, m_fTarget) + (21.0f - m);
    float t = GainCurve(integrated, m_nMode, m_fTarget);
    if (m_nOnsetFrames != 0 && t1 < t) {
        t = t1;
    }
    t = Clamp(t, -23.0f, 30.0f);
    GainStep(t, float(std::pow(10.0, t / 20.0)), INT(d % m_nHistory));
    // Taken from the gain actually reached, since the ramps may stop short of the target.
    m_fGainDb = float(20.0 * std::log10(double(m_fGain) + LOUDNESS_EPSILON));
}

// Restarts the hold at the first frame of the span and runs it up to the newest frame with the
// same decay as ProcessFrame, so a peak from before the span no longer has any effect.
void CAdaptiveVolume::RebuildPeakHold() {
    const LONGLONG from = m_nIntegrationStart;
    H(kHeldLevel, from) = H(kLevel, from);
    m_nPeakRose = from;
    for (LONGLONG f = from + 1; f <= m_nFrame; ++f) {
        const float held = H(kHeldLevel, f - 1) - m_fDecay;
        if (H(kLevel, f) >= held) {
            H(kHeldLevel, f) = H(kLevel, f);
            m_nPeakRose = f;
        } else {
            H(kHeldLevel, f) = held;
        }
    }
}

// Scales frame d in the ring and leaves m_fGain at the gain where the next frame must begin.
// Onsets come first, then music that would be boosted, then the normal slow ramps.
void CAdaptiveVolume::GainStep(float t, float G, INT dIndex) {
    const INT F = m_nFrameLength;
    float* rows = m_pRows + SIZE_T(m_nGainStart) * LOUDNESS_ROW_SLOTS;
    if (m_nOnsetFrames != 0) {
        // Changes of less than 1 dB are ignored, so the gain does not follow small movements of
        // the target.
        if (std::fabs(t - m_fGainDb) < 1.0f) {
            t = m_fGainDb;
        }
        if (!m_bOnsetReset && ((t > 0.0f && m_fGainDb < 0.0f) || (t < 0.0f && m_fGainDb > 0.0f))) {
            // Once per onset a gain on the wrong side of 0 dB is dropped at once.
            m_fGain = 1.0f;
            m_fGainDb = 0.0f;
            m_bOnsetReset = 1;
        }
        const float s = Clamp(m_pHistory[kHeldMomentarySlope][dIndex], 3.0f, 10.0f);
        // A steeper rise allows a faster cut: slope 3 gives 1 dB per frame, 6.5 gives 3.5 dB and
        // 10 gives 6 dB. Upward steps stay at 0.25 dB.
        const float maxDown = 1.0f + (s - 3.0f) * 5.0f / 7.0f;
        float next;
        if (t > m_fGainDb) {
            next = t < m_fGainDb + 0.25f ? t : m_fGainDb + 0.25f;
        } else {
            next = t > m_fGainDb - maxDown ? t : m_fGainDb - maxDown;
        }
        const float g = float(std::pow(10.0, next / 20.0));
        RampGainExact(rows, F, m_fGain, g);
        m_fGain = g;
    } else if (m_nMusicFrames != 0 && G > 1.0f) {
        // For the first 199 music frames the gain is held; from frame 200, after 2 s, it returns
        // to 1 along the 3 dB per second ramps. Targets that call for a cut do not come here.
        if (m_nMusicFrames >= kMusicReturnFrames) {
            m_fGain = m_fGain > 1.0f ? RampGainDown(rows, F, m_fGain, 1.0f, m_pRamp[kDown3])
                                     : RampGainUp(rows, F, m_fGain, 1.0f, m_pRamp[kUp3]);
        } else {
            RampGainExact(rows, F, m_fGain, m_fGain);
        }
    } else {
        if (std::fabs(t - m_fGainDb) < 1.0f) {
            // With G equal to the present gain the comparison below picks the downward ramp, which
            // then has no distance to cover.
            G = m_fGain;
        }
        m_fGain = m_fGain < G ? RampGainUp(rows, F, m_fGain, G, m_pRamp[kUp6])
                              : RampGainDown(rows, F, m_fGain, G, m_pRamp[kDown6]);
    }
}
