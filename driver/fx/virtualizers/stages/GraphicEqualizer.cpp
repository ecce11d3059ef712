/*
 * Runs each channel through a bank of parallel two-pole resonators, adds their weighted outputs to
 * the signal as an equaliser, and tracks the highest output of each band for a level meter. For
 * each block, Process reads the switches, TakeGains refreshes the weights of changed channels, the
 * scalar or vector core filters and collects peaks, and Meter publishes the levels. Init selects
 * the coefficient tables and must come before Process has any effect. Filter state persists
 * between blocks, so blocks must arrive in order.
 */
#include "driver/fx/virtualizers/stages/GraphicEqualizer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"

namespace {

constexpr ULONG kLanes = CGraphicEqualizer::kLanes;
constexpr ULONG kBands = CGraphicEqualizer::kBands;
// Gain of the two spare lanes. With zero coefficients such a lane yields the input minus the input
// two samples earlier, and this factor makes its share of the sum negligible.
constexpr float kSpareGain = 1e-12f;
// Added to the resonator input in the vector core, so that during silence the recursive state
// settles on small normal floats instead of decaying into slow denormals.
constexpr float kGuard = 1e-12f;
constexpr float kMeterScale = 18360.0f;  // band peak that reads 0 dB at unity band scale
constexpr float kTopBandPeakDivisor = 1.6f;
constexpr float kFloorDb = -96.0f;

// Resonator sets by processing rate; lanes 10 and 11 are the vector core's spare lanes.
constexpr float kA1Base[kLanes] = {-1.995705f,  -1.991392f, -1.982712f, -1.965138f,
                                   -1.929152f,  -1.853959f, -1.691687f, -1.327118f,
                                   -0.4944247f, 0.7903675f, 0.0f,       0.0f};
constexpr float kA2Base[kLanes] = {0.9957232f, 0.9914647f,   0.9830018f, 0.9662876f,
                                   0.933674f,  0.8714644f,   0.7574465f, 0.5608058f,
                                   0.2413329f, -0.02729935f, 0.0f,       0.0f};
constexpr float kScaleBase[kLanes] = {0.001442971f, 0.002399832f, 0.004779354f, 0.009478837f,
                                      0.01864872f,  0.03614003f,  0.06819814f,  0.1234871f,
                                      0.1919812f,   0.462149f,    0.0f,         0.0f};
constexpr float kA1At96k[kLanes] = {-1.998029f, -1.996055f,  -1.992094f, -1.983461f,
                                    -1.966659f, -1.932288f,  -1.860584f, -1.706214f,
                                    -1.360239f, -0.5690648f, 0.0f,       0.0f};
constexpr float kA2At96k[kLanes] = {0.9980331f, 0.9960701f, 0.9921556f, 0.9837262f,
                                    0.967713f,  0.9364353f, 0.876662f,  0.7667623f,
                                    0.5764026f, 0.2664255f, 0.0f,       0.0f};
constexpr float kScaleAt96k[kLanes] = {0.0005530262f, 0.001104967f, 0.002205608f, 0.004575653f,
                                       0.009078044f,  0.0178723f,   0.03467862f,  0.06557885f,
                                       0.1191018f,    0.2062572f,   0.0f,         0.0f};
constexpr float kA1At192k[kLanes] = {-1.999015f, -1.998029f, -1.996055f, -1.991763f,
                                     -1.983461f, -1.966659f, -1.932288f, -1.860584f,
                                     -1.706214f, -1.360239f, 0.0f,       0.0f};
constexpr float kA2At192k[kLanes] = {0.999016f,  0.9980331f, 0.9960701f, 0.99183f,
                                     0.9837262f, 0.967713f,  0.9364353f, 0.876662f,
                                     0.7667623f, 0.5764026f, 0.0f,       0.0f};
constexpr float kScaleAt192k[kLanes] = {0.000276649f, 0.0005530262f, 0.001104967f, 0.002297134f,
                                        0.004575653f, 0.009078044f,  0.0178723f,   0.03467862f,
                                        0.06557885f,  0.1191018f,    0.0f,         0.0f};

}  // namespace

// After the clearing, the table pointers get a valid set and the meter gets its floor value, since
// a level of 0 would read as full scale.
CGraphicEqualizer::CGraphicEqualizer() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_pA1 = kA1Base;
    m_pA2 = kA2Base;
    m_pScale = kScaleBase;
    Reset();
}

void CGraphicEqualizer::Init(float* const* channels, ULONG count, CEffectParamBlock* params,
                             ULONG rate, LONG vector) {
    // Keeps the channel pointers for later Process calls, so the buffers must stay in place. The
    // loop below reads kMaxChannels entries whatever the count, so a non-null array has to be that
    // long.
    m_pParams = params;
    m_bVector = vector;
    m_nChannels = count < kMaxChannels ? count : kMaxChannels;
    if (rate == 96000) {
        m_pA1 = kA1At96k;
        m_pA2 = kA2At96k;
        m_pScale = kScaleAt96k;
    } else if (rate == 192000) {
        m_pA1 = kA1At192k;
        m_pA2 = kA2At192k;
        m_pScale = kScaleAt192k;
    } else {
        // Rates other than 96000 and 192000, including the 0 that comes with a null context, use
        // the base set.
        m_pA1 = kA1Base;
        m_pA2 = kA2Base;
        m_pScale = kScaleBase;
    }
    if (params) {
        // The lane gains have the band scale multiplied in, so a change of table makes them
        // outdated. Marking the channels in use makes TakeGains compute them again; six channels
        // give the mask 63.
        CEffectParamBlock::SetMask(params->m_nEqDirty, (1u << m_nChannels) - 1u);
    }
    for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
        m_aafLaneGain[ch][10] = kSpareGain;
        m_aafLaneGain[ch][11] = kSpareGain;
        m_apChannel[ch] = channels ? channels[ch] : nullptr;
    }
    // State left from other coefficients or another stream would ring on in the new one.
    std::memset(m_aafZ1, 0, sizeof(m_aafZ1));
    std::memset(m_aafZ2, 0, sizeof(m_aafZ2));
}

void CGraphicEqualizer::Init(float* const* channels, ULONG count, IEffectContext* filter,
                             LONG vector) {
    // A null context ends up as a null parameter block, with which Process returns at once.
    m_pFilter = filter;
    Init(channels, count, filter ? filter->ParamBlock() : nullptr,
         filter ? filter->InternalRate() : 0, vector);
}

// Clears the meter only; the resonator state and the gains are left alone.
void CGraphicEqualizer::Reset() {
    for (ULONG k = 0; k < kBands; ++k) {
        for (ULONG j = 0; j < kMeterHistory; ++j) {
            m_aanHistory[k][j] = kLevelFloorDb;
        }
        m_anLevel[k] = kLevelFloorDb;
    }
    m_nHistoryPos = 0;
}

// Converts the gains of the channels marked dirty into resonator weights. Needs a parameter block,
// which Process has checked.
void CGraphicEqualizer::TakeGains() {
    volatile ULONG& mask = m_pParams->m_nEqDirty;
    const ULONG dirty = CEffectParamBlock::LoadMask(mask);
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        const ULONG bit = 1u << ch;
        if (!(dirty & bit)) {
            continue;
        }
        // The bit is cleared before the gains are read. A writer that stores gains and then sets
        // the bit during this loop leaves it set for the next block; clearing afterwards could
        // lose that change.
        CEffectParamBlock::ClearMask(mask, bit);
        for (ULONG k = 0; k < kBands; ++k) {
            const LONG g = __atomic_load_n(&m_pParams->m_aEqNormGain[ch][k], __ATOMIC_RELAXED);
            // Gains are decibels in 16.16 fixed point: 393216 is 6 dB, a factor of 1.995, and the
            // weight becomes 0.995 times the band scale. At 0 dB the weight is 0 and the band adds
            // nothing, while a cut gives a negative weight that subtracts from the signal.
            const float db = float(g) / 65536.0f;
            m_aafLaneGain[ch][k] = (std::pow(10.0f, db / 20.0f) - 1.0f) * m_pScale[k];
        }
    }
}

// Filters in place, one sample through all bands at a time. The LFE channel is neither equalised
// nor metered here.
void CGraphicEqualizer::ProcessScalar(ULONG frames, bool equalise, float* peak,
                                      ULONG* peakChannel) {
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        if (ch == kLfeChannel || !m_apChannel[ch]) {
            continue;
        }
        float* x = m_apChannel[ch];
        float* z1 = m_aafZ1[ch];
        float* z2 = m_aafZ2[ch];
        const float* gain = m_aafLaneGain[ch];
        for (ULONG n = 0; n < frames; ++n) {
            const float in = x[n];
            float sum = 0.0f;
            for (ULONG k = 0; k < kBands; ++k) {
                const float w = in - m_pA1[k] * z1[k] - m_pA2[k] * z2[k];
                // Subtracting the state from two samples ago puts zeros at DC and at half the
                // sample rate, so a constant input fades out of each band. It must happen before
                // the shift below overwrites z2.
                const float b = w - z2[k];
                z2[k] = z1[k];
                z1[k] = w;
                sum += b * gain[k];
                // Only positive swings count, as peak starts at 0. A NaN fails the comparison, and
                // a tie keeps the earlier channel.
                if (b > peak[k]) {
                    peak[k] = b;
                    peakChannel[k] = ch;
                }
            }
            // Metering alone still runs the resonators but leaves the samples untouched.
            if (equalise) {
                x[n] = in + sum;
            }
        }
    }
}

// Handles all twelve lanes per sample, four at a time with SSE2 or in a plain loop otherwise. The
// state is held in locals during the block and written back at the end of each channel.
void CGraphicEqualizer::ProcessVector(ULONG frames, bool equalise, float* peak,
                                      ULONG* peakChannel) {
#if defined(__SSE2__)
    static_assert(kLanes == 12, "three groups of four lanes");
    __m128 a1[3], a2[3];
    for (ULONG v = 0; v < 3; ++v) {
        a1[v] = _mm_loadu_ps(m_pA1 + 4 * v);
        a2[v] = _mm_loadu_ps(m_pA2 + 4 * v);
    }
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        if (!m_apChannel[ch]) {
            continue;
        }
        float* x = m_apChannel[ch];
        __m128 z1[3], z2[3], gain[3], top[3];
        // The running peaks of the bands (the spare lanes' are never read).
        float start[kLanes] = {};
        std::memcpy(start, peak, kBands * sizeof(float));
        for (ULONG v = 0; v < 3; ++v) {
            z1[v] = _mm_loadu_ps(m_aafZ1[ch] + 4 * v);
            z2[v] = _mm_loadu_ps(m_aafZ2[ch] + 4 * v);
            gain[v] = _mm_loadu_ps(m_aafLaneGain[ch] + 4 * v);
            top[v] = _mm_loadu_ps(start + 4 * v);
        }
        for (ULONG n = 0; n < frames; ++n) {
            // The guard goes into the resonators only; the output below is built on the unmodified
            // x[n].
            const __m128 in = _mm_set1_ps(x[n] + kGuard);
            float products[kLanes];
            for (ULONG v = 0; v < 3; ++v) {
                const __m128 w =
                    _mm_sub_ps(_mm_sub_ps(in, _mm_mul_ps(a1[v], z1[v])), _mm_mul_ps(a2[v], z2[v]));
                const __m128 b = _mm_sub_ps(w, z2[v]);
                z2[v] = z1[v];
                z1[v] = w;
                _mm_storeu_ps(products + 4 * v, _mm_mul_ps(b, gain[v]));
                // b where it is above the peak (never a NaN), as the scalar compare takes it.
                top[v] = _mm_max_ps(b, top[v]);
            }
            // The lanes in order, as one sum.
            float sum = 0.0f;
            // Float addition depends on its order, so the lanes are added one by one, as in the
            // plain loop, rather than by a horizontal vector sum.
            for (ULONG k = 0; k < kLanes; ++k) {
                sum += products[k];
            }
            if (equalise) {
                x[n] += sum;
            }
        }
        float end[kLanes];
        for (ULONG v = 0; v < 3; ++v) {
            _mm_storeu_ps(m_aafZ1[ch] + 4 * v, z1[v]);
            _mm_storeu_ps(m_aafZ2[ch] + 4 * v, z2[v]);
            _mm_storeu_ps(end + 4 * v, top[v]);
        }
        // A band whose peak rose in this channel has it as its peak channel.
        for (ULONG k = 0; k < kBands; ++k) {
            // The vector maximum does not tell which channel it came from. Comparing once per
            // channel against the peak so far recovers that.
            if (end[k] > peak[k]) {
                peak[k] = end[k];
                peakChannel[k] = ch;
            }
        }
    }
#else
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        if (!m_apChannel[ch]) {
            continue;
        }
        float* x = m_apChannel[ch];
        float z1[kLanes], z2[kLanes];
        std::memcpy(z1, m_aafZ1[ch], sizeof(z1));
        std::memcpy(z2, m_aafZ2[ch], sizeof(z2));
        const float* gain = m_aafLaneGain[ch];
        for (ULONG n = 0; n < frames; ++n) {
            const float in = x[n] + kGuard;
            float b[kLanes];
            // Three groups of four lanes; the spare lanes run with zero coefficients.
            for (ULONG k = 0; k < kLanes; ++k) {
                const float w = in - m_pA1[k] * z1[k] - m_pA2[k] * z2[k];
                b[k] = w - z2[k];
                z2[k] = z1[k];
                z1[k] = w;
            }
            float sum = 0.0f;
            for (ULONG k = 0; k < kLanes; ++k) {
                sum += b[k] * gain[k];
            }
            for (ULONG k = 0; k < kBands; ++k) {
                if (b[k] > peak[k]) {
                    peak[k] = b[k];
                    peakChannel[k] = ch;
                }
            }
            if (equalise) {
                x[n] += sum;
            }
        }
        std::memcpy(m_aafZ1[ch], z1, sizeof(z1));
        std::memcpy(m_aafZ2[ch], z2, sizeof(z2));
    }
#endif
}

// Turns the block's band peaks into decibel levels and publishes the highest of the last
// kMeterHistory blocks, so a short peak stays visible for a while. Changes peak in place.
void CGraphicEqualizer::Meter(bool equalise, float* peak, const ULONG* peakChannel) {
    peak[kBands - 1] /= kTopBandPeakDivisor;
    LONG current[kBands];
    for (ULONG k = 0; k < kBands; ++k) {
        // The lane gain is (G - 1) * scale, so adding the scale gives G * scale, the level after
        // equalising: for G = 2 it is twice the band scale.
        const float g = m_pScale[k] + (equalise ? m_aafLaneGain[0][k] : 0.0f);
        const float h = peak[k] * g / kMeterScale * m_pParams->m_afChannelGain[peakChannel[k]];
        LONG level;
        // Catches zero, negative and NaN values before the logarithm.
        if (!(h > 0.0f)) {
            level = kLevelFloorDb;
        } else if (h >= 1.0f) {
            level = 0;
        } else {
            const float db = 20.0f * std::log10(h);
            // A value of 0.5 is -6.02 dB and is stored as about -394566 in 16.16 fixed point.
            // Values under -96 dB go to the floor.
            level = db < kFloorDb ? kLevelFloorDb : LONG(db * 65536.0f);
        }
        m_aanHistory[k][m_nHistoryPos] = level;
        LONG top = m_aanHistory[k][0];
        for (ULONG j = 1; j < kMeterHistory; ++j) {
            top = m_aanHistory[k][j] > top ? m_aanHistory[k][j] : top;
        }
        m_anLevel[k] = top;
        current[k] = top;
    }
    // The bands share one history position, so it moves only after all of them have stored their
    // level.
    m_nHistoryPos = (m_nHistoryPos + 1) % kMeterHistory;
    m_pParams->StorePeakLevels(current);
}

void CGraphicEqualizer::Process(ULONG frames) {
    if (!m_pParams) {
        return;
    }
    // Each switch is read once, so the core and the meter agree for the whole block even if it is
    // changed meanwhile.
    const bool equalise = __atomic_load_n(&m_pParams->m_bEqEnable, __ATOMIC_RELAXED) != 0;
    const bool meter = __atomic_load_n(&m_pParams->m_bBandMeterEnable, __ATOMIC_RELAXED) != 0;
    if (!equalise && !meter) {
        return;
    }
    // Has to precede both the core and Meter, which use the lane gains. While both switches are
    // off it is not reached, and changed gains stay marked until one comes on.
    TakeGains();
    float peak[kBands] = {};
    ULONG peakChannel[kBands] = {};
    if (m_bVector) {
        ProcessVector(frames, equalise, peak, peakChannel);
    } else {
        ProcessScalar(frames, equalise, peak, peakChannel);
    }
    Meter(equalise, peak, peakChannel);
}
