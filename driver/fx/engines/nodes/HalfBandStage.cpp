/*
 * Holds one stereo pair of a mix bus at one of six rates, renders sources into it and moves sound
 * between buses of different rates. Process has the sources write into this pair and its linked
 * pairs. UpsampleFrom and DownsampleFrom change the rate by two with a half-band filter, while the
 * conversions between 44100 and 48000 go through a queue owned by the source stage. Conversions
 * add to a block that already has sound and overwrite one that has none. They also replace a
 * sounding source's history, so they must run once its block is complete.
 */
#include "driver/fx/engines/nodes/HalfBandStage.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/nodes/PolyphaseTables.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/support/StageMarks.h"

namespace {

// The position in this table is the mix group number used by MixGroupRate and MixGroupForRate.
constexpr ULONG kGroupRates[kMixGroups] = {11025, 22050, 44100, 48000, 96000, 192000};

// The GX switch and sector level live in the parameter block's 3D source words.
bool GxOn(const CEffectParamBlock* params) {
    return params && params->m_a3dSourceWord[0] != 0;
}

// Reads params unchecked, so it may be called only after GxOn has returned true.
LONG GxSectorLevel(const CEffectParamBlock* params) {
    return params->m_a3dSourceWord[2];
}

// With add false the old content is replaced, so a block without sound need not be cleared first.
inline void Put(float* out, ULONG i, float v, bool add) {
    out[i] = add ? out[i] + v : v;
}

}  // namespace

namespace {

// Applies one coefficient row to both channels in a single pass. Groups of four taps go
// alternately to the sums a and b: with 16 taps, groups 0 and 2 go to a, 1 and 3 to b. The windows
// may start at any sample, hence the unaligned loads.
template <ULONG Taps>
inline void DotPair(const float* row, const float* xl, const float* xr, float* l, float* r) {
    static_assert(Taps % 4 == 0 && Taps >= 8, "whole groups of four taps");
    constexpr ULONG taps = Taps;
#if defined(__SSE2__)
    // Two partial sums of four lanes per channel, so that no chain runs the whole row.
    __m128 al = _mm_mul_ps(_mm_loadu_ps(row), _mm_loadu_ps(xl));
    __m128 ar = _mm_mul_ps(_mm_loadu_ps(row), _mm_loadu_ps(xr));
    __m128 bl = _mm_setzero_ps();
    __m128 br = _mm_setzero_ps();
    ULONG k = 4;
#pragma GCC unroll 4
    for (; k + 8 <= taps; k += 8) {
        const __m128 h0 = _mm_loadu_ps(row + k);
        const __m128 h1 = _mm_loadu_ps(row + k + 4);
        bl = _mm_add_ps(bl, _mm_mul_ps(h0, _mm_loadu_ps(xl + k)));
        br = _mm_add_ps(br, _mm_mul_ps(h0, _mm_loadu_ps(xr + k)));
        al = _mm_add_ps(al, _mm_mul_ps(h1, _mm_loadu_ps(xl + k + 4)));
        ar = _mm_add_ps(ar, _mm_mul_ps(h1, _mm_loadu_ps(xr + k + 4)));
    }
    // Needed when Taps is a multiple of 8: with 16 taps the loop stops at k = 12 and the last four
    // are added here.
    if (k < taps) {
        const __m128 h = _mm_loadu_ps(row + k);
        bl = _mm_add_ps(bl, _mm_mul_ps(h, _mm_loadu_ps(xl + k)));
        br = _mm_add_ps(br, _mm_mul_ps(h, _mm_loadu_ps(xr + k)));
    }
    al = _mm_add_ps(al, bl);
    ar = _mm_add_ps(ar, br);
    // Lanes (0 + 2) + (1 + 3) of each channel.
    __m128 s = _mm_add_ps(_mm_unpacklo_ps(al, ar), _mm_unpackhi_ps(al, ar));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    *l = _mm_cvtss_f32(s);
    *r = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
#else
    // Same groups, lanes and order of additions as the SSE2 path, so both round alike as long as
    // the compiler keeps to plain single-precision operations.
    float al[4] = {}, ar[4] = {}, bl[4] = {}, br[4] = {};
    for (ULONG j = 0; j < 4; ++j) {
        al[j] = row[j] * xl[j];
        ar[j] = row[j] * xr[j];
    }
    ULONG k = 4;
    for (; k < taps; k += 4) {
        float* pl = (k / 4) % 2 == 1 ? bl : al;
        float* pr = (k / 4) % 2 == 1 ? br : ar;
        for (ULONG j = 0; j < 4; ++j) {
            pl[j] += row[k + j] * xl[k + j];
            pr[j] += row[k + j] * xr[k + j];
        }
    }
    for (ULONG j = 0; j < 4; ++j) {
        al[j] += bl[j];
        ar[j] += br[j];
    }
    *l = (al[0] + al[2]) + (al[1] + al[3]);
    *r = (ar[0] + ar[2]) + (ar[1] + ar[3]);
#endif
}

}  // namespace

// Maps a run-time length to the fixed-length versions. Other lengths take the plain loop, which
// adds in a different order and so may round differently; a length of 0 gives 0.
void PolyphaseDotPair(const float* row, const float* xl, const float* xr, ULONG taps, float* l,
                      float* r) {
    if (taps == CPolyphaseTables::kUpTaps) {
        DotPair<CPolyphaseTables::kUpTaps>(row, xl, xr, l, r);
    } else if (taps == CPolyphaseTables::kDownTaps) {
        DotPair<CPolyphaseTables::kDownTaps>(row, xl, xr, l, r);
    } else {
        float sl = 0.0f, sr = 0.0f;
        for (ULONG k = 0; k < taps; ++k) {
            sl += row[k] * xl[k];
            sr += row[k] * xr[k];
        }
        *l = sl;
        *r = sr;
    }
}

// One half of a symmetric filter, outermost tap first, so each value serves two samples. The 18
// values add up to about 0.5, which gives a constant input a gain of 1 in the interpolator.
const float CHalfBandStage::kHalfBand[kHalfBandTaps] = {
    -6.45986029e-06f, 4.39219912e-05f, -0.000144555204f, 0.000363999192f, -0.000784948352f,
    0.00152267446f,   -0.00273014139f, 0.00460334076f,   -0.00738883438f, 0.0113980426f,
    -0.0170379393f,   0.0248792991f,   -0.0358130336f,   0.0514326319f,   -0.0750921518f,
    0.115522794f,     -0.204926863f,   0.634159148f};

ULONG MixGroupRate(ULONG group) {
    return group < kMixGroups ? kGroupRates[group] : 0;
}

// The match is exact, and -1 marks a rate without a group; Init refuses such a rate.
LONG MixGroupForRate(ULONG rate) {
    for (ULONG g = 0; g < kMixGroups; ++g) {
        if (kGroupRates[g] == rate) {
            return LONG(g);
        }
    }
    return -1;
}

ULONG MixBlockFrames(ULONG rate) {
    return rate > 44100 ? rate * 256 / 48000 : rate * 128 / 44100;
}

CHalfBandStage::~CHalfBandStage() {
    AlignedFree(m_pAlloc);
}

// The linked pairs must be initialised first, because TakeRenderPairs copies their buffer
// pointers. If one of them is initialised again, its buffers are reallocated and this stage has to
// take the pointers anew. An unknown rate is refused before anything changes.
HRESULT CHalfBandStage::Init(ULONG rate, CHalfBandStage* pair1, CHalfBandStage* pair2,
                             CHalfBandStage* pair3, IEffectContext* filter, ULONG type,
                             bool converts) {
    if (MixGroupForRate(rate) < 0) {
        return E_INVALIDARG;
    }
    m_pFilter = filter;
    m_pParams = filter ? filter->ParamBlock() : nullptr;
    m_nType = type;
    m_nRate = rate;
    m_nBlockFrames = MixBlockFrames(rate);
    m_nFrames = 0;
    m_apLinked[0] = pair1;
    m_apLinked[1] = pair2;
    m_apLinked[2] = pair3;

    // The queue belongs to the source side of a conversion between these two rates, so stages at
    // other rates go without.
    const bool queues = converts && (rate == 44100 || rate == 48000);
    AlignedFree(m_pAlloc);
    // Layout: history, left block, history, right block, left queue, right queue. The history
    // directly before each block lets the filters use negative indices, and ClearFallenSilent
    // relies on the queues coming last.
    m_nAllocFloats = 2 * (kHistory + m_nBlockFrames) + (queues ? 2 * kQueueSpace : 0);
    m_pAlloc = static_cast<float*>(AlignedAlloc(m_nAllocFloats * sizeof(float)));
    if (!m_pAlloc) {
        m_nAllocFloats = 0;
        m_pLeft = m_pRight = m_pQueueLeft = m_pQueueRight = nullptr;
        return E_OUTOFMEMORY;
    }
    std::memset(m_pAlloc, 0, m_nAllocFloats * sizeof(float));
    m_pLeft = m_pAlloc + kHistory;
    m_pRight = m_pLeft + m_nBlockFrames + kHistory;
    m_pQueueLeft = queues ? m_pRight + m_nBlockFrames : nullptr;
    m_pQueueRight = queues ? m_pQueueLeft + kQueueSpace : nullptr;

    m_nInPos = 0;
    m_nPhase = 0;
    m_nPosition = 0;
    m_nQueueFill = 0;
    m_nQueueHead = 0;
    m_nQueueSound = 0;
    if (queues) {
        // The result is not used here; the call makes the first access to the tables happen before
        // a conversion needs them.
        CPolyphaseTables::Get();
    }
    TakeRenderPairs();
    Prepare();
    return S_OK;
}

// Marks the stage silent and inactive but leaves samples, histories and the queue as they are.
void CHalfBandStage::Prepare() {
    m_nSound = 0;
    m_bActive = 0;
    m_bPrevActive = 0;
    Reset();
}

namespace {

// Built at compile time. The rising ramp starts at 0 and stops one step short of 1, the falling
// one starts at 1 and stops one step short of 0; at each index the two add up to 1.
struct CRamps {
    float rise[CHalfBandStage::kRampSize];
    float fall[CHalfBandStage::kRampSize];
    constexpr CRamps() : rise(), fall() {
        for (ULONG i = 0; i < CHalfBandStage::kRampSize; ++i) {
            rise[i] = float(i) / float(CHalfBandStage::kRampSize);
            fall[i] = float(CHalfBandStage::kRampSize - i) / float(CHalfBandStage::kRampSize);
        }
    }
};
constexpr CRamps kRamps;

}  // namespace

const float* CHalfBandStage::RisingRamp() const {
    return kRamps.rise;
}

const float* CHalfBandStage::FallingRamp() const {
    return kRamps.fall;
}

void CHalfBandStage::Reset() {
    // The ramp tables are the shared constant ones.
    m_fGain = 1.0f;
}

// For type 0 the two-pass step takes the sources whose first flag is clear and the last pass those
// with it set, so together they render each source once. What the last pass adds there comes after
// the sector level and is not scaled by it.
void CHalfBandStage::Process(ULONG flags, ULONG frames) {
    if (!m_pAlloc) {
        return;
    }
    ProcessQuiet(flags, frames);
    // Most buses of a graph have no source: for them only the sector level may be left to do.
    if (!m_Sources.Head()) {
        if ((flags & kBlockTwoPasses) && GxOn(m_pParams)) {
            ApplySectorLevel();
        }
        // These conditions repeat the ones that follow the render passes below. Both places have
        // to change together, or the centre would be treated differently on a bus without sources.
        if ((flags & kBlockLastPass) && m_nType == 3 && GxOn(m_pParams)) {
            ApplySectorLevel();
        }
        return;
    }
    if (flags & kBlockMixAll) {
        RenderSources(Pick::All, 1);
    }
    if (flags & kBlockTwoPasses) {
        RenderSources(Pick::NoFlags, 0);
        RenderSources(Pick::OnlySecond, 0);
        if (GxOn(m_pParams)) {
            ApplySectorLevel();
        }
    }
    if (flags & kBlockLastPass) {
        if (m_nType != 0) {
            RenderSources(Pick::NoSecond, 0);
            RenderSources(Pick::WithSecond, 0);
            if (m_nType == 3 && GxOn(m_pParams)) {
                ApplySectorLevel();
            }
        } else {
            RenderSources(Pick::WithFirst, 0);
        }
    }
}

void CHalfBandStage::TakeRenderPairs() {
    // The source's pairs in its order: front, centre/LFE, surround, back.
    CHalfBandStage* order[kMixPairs] = {this, nullptr, nullptr, nullptr};
    ULONG pairs = 1;
    // The first link is the surround pair and the second the centre/LFE pair, so they swap places.
    // A link behind a gap is ignored: the first and third without the second give two pairs, front
    // and surround.
    if (m_apLinked[0] && m_apLinked[1] && m_apLinked[2]) {
        order[1] = m_apLinked[1];
        order[2] = m_apLinked[0];
        order[3] = m_apLinked[2];
        pairs = 4;
    } else if (m_apLinked[0] && m_apLinked[1]) {
        order[1] = m_apLinked[1];
        order[2] = m_apLinked[0];
        pairs = 3;
    } else if (m_apLinked[0]) {
        order[1] = m_apLinked[0];
        pairs = 2;
    }
    m_nRenderPairs = pairs;
    for (ULONG p = 0; p < pairs; ++p) {
        m_apRenderLeft[p] = order[p]->m_pLeft;
        m_apRenderRight[p] = order[p]->m_pRight;
        // Taken by address, so that the sources work on the linked stage's own flag and not on a
        // copy.
        m_apRenderValid[p] = &order[p]->m_nSound;
    }
}

void CHalfBandStage::ResetWithPairs() {
    Reset();
    for (CHalfBandStage* pair : m_apLinked) {
        if (pair) {
            pair->Reset();
        }
    }
    m_bResetDone = 1;
}

void CHalfBandStage::RenderSources(Pick pick, ULONG pass) {
    const ULONG pairs = m_nRenderPairs;
    float* const* left = m_apRenderLeft;
    float* const* right = m_apRenderRight;
    LONG* const* valid = m_apRenderValid;
    CReverbSendNode* next = nullptr;
    for (CReverbSendNode* c = m_Sources.Head(); c; c = next) {
        // Read before rendering, so the walk can go on even if the source leaves the list during
        // RenderPairs.
        next = c->Next();
        const bool first = c->Pass1() != 0;
        const bool second = c->Pass2() != 0;
        bool take = false;
        switch (pick) {
            case Pick::All:
                take = true;
                break;
            case Pick::NoFlags:
                take = !first && !second;
                break;
            // Unlike WithSecond, this leaves out sources that have both flags set.
            case Pick::OnlySecond:
                take = !first && second;
                break;
            case Pick::NoSecond:
                take = !second;
                break;
            case Pick::WithSecond:
                take = second;
                break;
            case Pick::WithFirst:
                take = first;
                break;
        }
        if (take) {
            c->RenderPairs(pairs, left, right, valid, m_nFrames, pass);
        }
    }
}

// Scales only the left channel of the centre/LFE pair, which is the centre. Without that pair
// there is nothing to do.
void CHalfBandStage::ApplySectorLevel() {
    CHalfBandStage* centre = m_apLinked[1];
    if (!centre) {
        return;
    }
    // The level counts hundredths of a decibel: -600 gives 10^-0.3, about 0.501.
    const float gain = float(std::pow(10.0, double(GxSectorLevel(m_pParams)) / 2000.0));
    for (ULONG i = 0; i < centre->m_nFrames; ++i) {
        centre->m_pLeft[i] *= gain;
    }
}

// The factor of 10 is 20 dB. CopyOut and AddInto apply it as samples leave, so the stored block
// and the rate conversions stay at the plain level.
float CHalfBandStage::OutputGain() const {
    return m_nType == 1 && GxOn(m_pParams) ? 10.0f : 1.0f;
}

// Call it once per block, after the last filter that reads this block: a second conversion would
// find the new history where it needs the old one. With 32 frames the oldest 32 samples drop out
// and the others shift within the same memory, hence memmove.
void CHalfBandStage::KeepHistory(ULONG frames) {
    // The window [history | block] moves on by the block, so short blocks keep older samples.
    for (float* block : {m_pLeft, m_pRight}) {
        std::memmove(block - kHistory, block - kHistory + frames, kHistory * sizeof(float));
    }
}

void CHalfBandStage::UpsampleFrom(CHalfBandStage& s) {
    if (!s.HasSound() || !m_pAlloc || !s.m_pAlloc) {
        return;
    }
    CFxStageScope mark(EFxStage::HalfBand);
    ULONG inputs = m_nFrames / 2;
    if (inputs > s.m_nFrames) {
        inputs = s.m_nFrames;
    }
    // Asked before MarkSound, so that the first sound in a block overwrites what was there.
    const bool add = HasSound();
    const float* c = kHalfBand;
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = ch == 0 ? s.m_pLeft : s.m_pRight;
        float* y = ch == 0 ? m_pLeft : m_pRight;
        for (LONG k = 0; k < LONG(inputs); ++k) {
            float acc = 0.0f;
            // The window runs from x[k - 35] to x[k], with its middle between x[k - 18] and x[k -
            // 17]. That half-way point is the even output, and the odd output is x[k - 17] itself,
            // so input j reappears at output 2j + 35. At k = 0 the window reaches 35 samples into
            // the history.
            for (LONG m = 0; m < LONG(kHalfBandTaps); ++m) {
                acc += c[m] * (x[k - 35 + m] + x[k - m]);
            }
            Put(y, ULONG(2 * k), acc, add);
            Put(y, ULONG(2 * k + 1), x[k - 17], add);
        }
    }
    MarkSound();
    s.KeepHistory(s.m_nFrames);
}

void CHalfBandStage::DownsampleFrom(CHalfBandStage& s) {
    if (!s.HasSound() || !m_pAlloc || !s.m_pAlloc) {
        return;
    }
    CFxStageScope mark(EFxStage::HalfBand);
    ULONG outputs = m_nFrames;
    // Two inputs make one output, so a short source limits the count.
    if (2 * outputs > s.m_nFrames) {
        outputs = s.m_nFrames / 2;
    }
    const bool add = HasSound();
    const float* c = kHalfBand;
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = ch == 0 ? s.m_pLeft : s.m_pRight;
        float* y = ch == 0 ? m_pLeft : m_pRight;
        for (LONG n = 0; n < LONG(outputs); ++n) {
            // The half-band low-pass at the input rate: the centre tap and the odd taps,
            // scaled from the interpolator's gain of 2 to unit gain.
            float acc = 0.0f;
            // Reads every second sample from x[2n - 70] to x[2n], so the history must hold at
            // least 70 samples. For a constant input the taps and the centre sample contribute 1
            // each, and the factor 0.5 brings the sum back to 1.
            for (LONG m = 0; m < LONG(kHalfBandTaps); ++m) {
                acc += c[m] * (x[2 * n - 70 + 2 * m] + x[2 * n - 2 * m]);
            }
            Put(y, ULONG(n), 0.5f * (acc + x[2 * n - 35]), add);
        }
    }
    MarkSound();
    s.KeepHistory(s.m_nFrames);
}

// Moves a conversion on by one block of silence without touching samples. It may run only while no
// sound is queued, because it resets the head without moving data.
template <ULONG Phases, ULONG Advance>
void CHalfBandStage::CountSilenceFrom(CHalfBandStage& s) {
    if (s.m_nQueueHead + kQueue > kQueueSpace) {
        s.m_nQueueHead = 0;  // nothing sounded to move
    }
    const LONG frames = LONG(s.m_nFrames);
    LONG pos = s.m_nInPos;
    ULONG phase = s.m_nPhase;
    ULONG fill = s.m_nQueueFill;
    if (pos < frames) {
        // Positions are counted in units of 1/Phases of an input sample. With 147 phases, an
        // advance of 160 and 256 frames from zero, total is 37632, count is 236 and at is 37760,
        // that is sample 256 with phase 128. The next block then starts at sample 0 with phase
        // 128.
        const ULONG64 total = ULONG64(frames - pos) * Phases - phase;
        const ULONG count = ULONG((total + Advance - 1) / Advance);
        // The fill stops at kQueue, while position and phase move by the full count, so the timing
        // does not depend on the room left.
        fill += count < kQueue - fill ? count : kQueue - fill;
        const ULONG64 at = ULONG64(pos) * Phases + phase + ULONG64(Advance) * count;
        pos = LONG(at / Phases);
        phase = ULONG(at % Phases);
    }
    s.m_nInPos = pos - frames;
    s.m_nPhase = phase;
    const ULONG take = m_nFrames < fill ? m_nFrames : fill;
    const ULONG rest = fill - take;
    s.m_nQueueHead = rest ? s.m_nQueueHead + take : 0;
    s.m_nQueueFill = rest;
}

// Resamples into the queue of s and then delivers one block from it. The queue evens out the
// output count: 128 input frames correspond to 139.3 outputs, so the number per block varies.
void CHalfBandStage::Convert441To48From(CHalfBandStage& s) {
    if (!m_pAlloc || !s.m_pQueueLeft) {
        return;
    }
    CFxStageScope mark(EFxStage::Rate441To48);
    // With no sound in the block or the queue, counting is enough, and this stage's block stays
    // untouched.
    if (!s.HasSound() && s.m_nQueueSound == 0) {
        CountSilenceFrom<CPolyphaseTables::kUpPhases, 147>(s);
        return;
    }
    constexpr LONG kTaps = LONG(CPolyphaseTables::kUpTaps);
    constexpr ULONG kPhases = CPolyphaseTables::kUpPhases;
    constexpr ULONG kStep = 147;
    const LONG frames = LONG(s.m_nFrames);
    const bool sounded = s.HasSound();
    LONG pos = s.m_nInPos;
    ULONG phase = s.m_nPhase;
    // Has to come before the queue pointers below, because it can move the head.
    s.MakeQueueRoom();
    float* const queueLeft = s.m_pQueueLeft + s.m_nQueueHead;
    float* const queueRight = s.m_pQueueRight + s.m_nQueueHead;
    ULONG fill = s.m_nQueueFill;
    if (sounded && s.m_nQueueSound < fill) {
        // The silence queued behind the last sound is written out once sound follows it.
        std::memset(queueLeft + s.m_nQueueSound, 0, (fill - s.m_nQueueSound) * sizeof(float));
        std::memset(queueRight + s.m_nQueueSound, 0, (fill - s.m_nQueueSound) * sizeof(float));
    }
    if (sounded && PolyphaseWideAvailable()) {
        fill = PolyphaseUp441Wide(s.m_pLeft, s.m_pRight, frames, &pos, &phase, fill, kQueue,
                                  queueLeft, queueRight);
        s.KeepHistory(s.m_nFrames);
        s.m_nQueueSound = fill;
    } else if (sounded) {
        const CPolyphaseTables& tables = CPolyphaseTables::Get();
        while (pos < frames) {
            // A full queue drops the output, but the position still moves on and stays in step
            // with the input.
            if (fill < kQueue) {
                const float* row = tables.UpRow(phase);
                // The window ends at pos, so at pos = 0 it reaches kTaps - 1 samples into the
                // history.
                const float* xl = s.m_pLeft + pos - (kTaps - 1);
                const float* xr = s.m_pRight + pos - (kTaps - 1);
                DotPair<ULONG(kTaps)>(row, xl, xr, queueLeft + fill, queueRight + fill);
                ++fill;
            }
            // 44100/48000 is 147/160, so an output advances by less than one input sample: phase
            // 0, then 147, then 294 - 160 = 134 at the next sample.
            phase += kStep;
            if (phase >= kPhases) {
                ++pos;
                phase -= kPhases;
            }
        }
        s.KeepHistory(s.m_nFrames);
        s.m_nQueueSound = fill;
    } else if (pos < frames) {
        // Silence: only the outputs' count and the phase move on, so the stage keeps its timing.
        const ULONG64 total = ULONG64(frames - pos) * kPhases - phase;
        const ULONG count = ULONG((total + kStep - 1) / kStep);
        // Silence: only counted here (the queue behind m_nQueueSound is silence).
        const ULONG room = count < kQueue - fill ? count : kQueue - fill;
        fill += room;
        const ULONG64 at = ULONG64(pos) * kPhases + phase + ULONG64(kStep) * count;
        pos = LONG(at / kPhases);
        phase = ULONG(at % kPhases);
    }
    // Carried over relative to the start of the next block.
    s.m_nInPos = pos - frames;
    s.m_nPhase = phase;
    s.m_nQueueFill = fill;
    DeliverQueue(s, sounded);
}

// Follows the same steps as Convert441To48From, but each output advances by more than one input
// sample.
void CHalfBandStage::Convert48To441From(CHalfBandStage& s) {
    if (!m_pAlloc || !s.m_pQueueLeft) {
        return;
    }
    CFxStageScope mark(EFxStage::Rate48To441);
    if (!s.HasSound() && s.m_nQueueSound == 0) {
        CountSilenceFrom<CPolyphaseTables::kDownPhases, CPolyphaseTables::kDownPhases + 13>(s);
        return;
    }
    constexpr LONG kTaps = LONG(CPolyphaseTables::kDownTaps);
    constexpr ULONG kPhases = CPolyphaseTables::kDownPhases;
    constexpr ULONG kStep = 13;
    constexpr ULONG kAdvance = kPhases + kStep;  // 160/147 input samples per output
    const LONG frames = LONG(s.m_nFrames);
    const bool sounded = s.HasSound();
    LONG pos = s.m_nInPos;
    ULONG phase = s.m_nPhase;
    s.MakeQueueRoom();
    float* const queueLeft = s.m_pQueueLeft + s.m_nQueueHead;
    float* const queueRight = s.m_pQueueRight + s.m_nQueueHead;
    ULONG fill = s.m_nQueueFill;
    if (sounded && s.m_nQueueSound < fill) {
        // The silence queued behind the last sound is written out once sound follows it.
        std::memset(queueLeft + s.m_nQueueSound, 0, (fill - s.m_nQueueSound) * sizeof(float));
        std::memset(queueRight + s.m_nQueueSound, 0, (fill - s.m_nQueueSound) * sizeof(float));
    }
    if (sounded) {
        const CPolyphaseTables& tables = CPolyphaseTables::Get();
        while (pos < frames) {
            if (fill < kQueue) {
                const float* row = tables.DownRow(phase);
                const float* xl = s.m_pLeft + pos - (kTaps - 1);
                const float* xr = s.m_pRight + pos - (kTaps - 1);
                DotPair<ULONG(kTaps)>(row, xl, xr, queueLeft + fill, queueRight + fill);
                ++fill;
            }
            // The advance is one whole sample plus 13/147. From phase 0 the twelfth output reaches
            // 156, so it moves two samples and leaves phase 9: 12 * 160 = 13 * 147 + 9.
            phase += kStep;
            ++pos;
            if (phase >= kPhases) {
                ++pos;
                phase -= kPhases;
            }
        }
        s.KeepHistory(s.m_nFrames);
        s.m_nQueueSound = fill;
    } else if (pos < frames) {
        const ULONG64 total = ULONG64(frames - pos) * kPhases - phase;
        // Rounded up, this is the number of turns the loop above would take.
        const ULONG count = ULONG((total + kAdvance - 1) / kAdvance);
        // Silence: only counted here (the queue behind m_nQueueSound is silence).
        const ULONG room = count < kQueue - fill ? count : kQueue - fill;
        fill += room;
        const ULONG64 at = ULONG64(pos) * kPhases + phase + ULONG64(kAdvance) * count;
        pos = LONG(at / kPhases);
        phase = ULONG(at % kPhases);
    }
    // A two-sample move can pass the end of the block, so 1 may be left here instead of 0.
    s.m_nInPos = pos - frames;
    s.m_nPhase = phase;
    s.m_nQueueFill = fill;
    DeliverQueue(s, sounded);
}

// Takes up to one block from the queue. With 300 entries queued, the first 100 of them sound, and
// 256 wanted, 100 are written and 156 count as silence; 44 silent entries remain and m_nQueueSound
// becomes 0.
void CHalfBandStage::DeliverQueue(CHalfBandStage& s, bool sounded) {
    const ULONG n = m_nFrames;
    const ULONG take = n < s.m_nQueueFill ? n : s.m_nQueueFill;
    const float* queueLeft = s.m_pQueueLeft + s.m_nQueueHead;
    const float* queueRight = s.m_pQueueRight + s.m_nQueueHead;
    if (sounded || s.m_nQueueSound > 0) {
        const bool add = HasSound();
        // Past the queued sound the queue holds silence, which is not stored.
        const ULONG heard = take < s.m_nQueueSound ? take : s.m_nQueueSound;
        for (ULONG i = 0; i < heard; ++i) {
            Put(m_pLeft, i, queueLeft[i], add);
            Put(m_pRight, i, queueRight[i], add);
        }
        // Silence adds nothing to a block that has sound. Otherwise the remainder still holds old
        // samples and must be cleared, also where the queue ran short.
        if (!add && heard < n) {
            std::memset(m_pLeft + heard, 0, (n - heard) * sizeof(float));
            std::memset(m_pRight + heard, 0, (n - heard) * sizeof(float));
        }
        MarkSound();
    }
    const ULONG rest = s.m_nQueueFill - take;
    // An emptied queue starts over at 0, which puts off the next move in MakeQueueRoom.
    s.m_nQueueHead = rest ? s.m_nQueueHead + take : 0;
    s.m_nQueueFill = rest;
    s.m_nQueueSound = s.m_nQueueSound > take ? s.m_nQueueSound - take : 0;
}

// Ensures that kQueue entries fit behind the head, so the converters can write in one straight run
// without wrapping.
void CHalfBandStage::MakeQueueRoom() {
    if (m_nQueueHead + kQueue <= kQueueSpace) {
        return;
    }
    // Past the queued sound the queue holds silence that is written out before it is read,
    // so only the sound moves.
    if (m_nQueueSound) {
        std::memmove(m_pQueueLeft, m_pQueueLeft + m_nQueueHead, m_nQueueSound * sizeof(float));
        std::memmove(m_pQueueRight, m_pQueueRight + m_nQueueHead, m_nQueueSound * sizeof(float));
    }
    m_nQueueHead = 0;
}

void CHalfBandStage::ClearFallenSilent() {
    if (m_pAlloc) {
        // Histories and blocks; the converter queue keeps its timing.
        std::memset(m_pAlloc, 0, 2 * (kHistory + m_nBlockFrames) * sizeof(float));
    }
}

// Fills all the frames asked for: an inactive stage gives silence, and frames past this stage's
// block are zeroed.
void CHalfBandStage::CopyOut(float* left, float* right, ULONG frames) const {
    ULONG k = 0;
    if (m_bActive && m_pAlloc) {
        k = frames < m_nFrames ? frames : m_nFrames;
        const float g = OutputGain();
        if (g == 1.0f) {
            std::memcpy(left, m_pLeft, k * sizeof(float));
            std::memcpy(right, m_pRight, k * sizeof(float));
        } else {
            for (ULONG i = 0; i < k; ++i) {
                left[i] = g * m_pLeft[i];
                right[i] = g * m_pRight[i];
            }
        }
    }
    if (k < frames) {
        std::memset(left + k, 0, (frames - k) * sizeof(float));
        std::memset(right + k, 0, (frames - k) * sizeof(float));
    }
}

// An inactive stage leaves the destination and its valid flag alone, so the flag still tells
// whether left and right hold anything.
void CHalfBandStage::AddInto(float* left, float* right, LONG* valid, ULONG frames) const {
    if (!m_bActive || !m_pAlloc) {
        return;
    }
    const ULONG k = frames < m_nFrames ? frames : m_nFrames;
    const float g = OutputGain();
    // The first contributor overwrites through CopyOut, which also zeroes the tail, so the
    // destination need not be cleared beforehand. Later ones add to the first k frames and leave
    // the rest.
    if (*valid) {
        if (g == 1.0f) {
            AddFloats(left, m_pLeft, k);
            AddFloats(right, m_pRight, k);
        } else {
            for (ULONG i = 0; i < k; ++i) {
                left[i] += g * m_pLeft[i];
                right[i] += g * m_pRight[i];
            }
        }
    } else {
        CopyOut(left, right, frames);
        *valid = 1;
    }
}
