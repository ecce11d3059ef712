/*
 * Renders a source into the caller's pair buffers: the Read methods wrap their pointers for
 * Render, which pulls one block and passes it to Render3d or RenderPlain, and both write through
 * Emit. A pair's valid flag decides between overwriting and adding. New gain words and a state
 * wait in the base class until the next rendered block takes them, at once or with a crossfade.
 * One allocation holds the delay history, the mono block and the channel blocks.
 */
#include "driver/fx/engines/nodes/PositionNode.h"

#include <cstring>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"
#include "driver/fx/support/StageMarks.h"

namespace {

// out = g x in, or out += g x in: one product and one sum per sample, so the compiler's eight-
// lane form below gives the same bits as this one.
void ScaleInto(float* out, const float* in, float g, ULONG n, bool add) {
    if (add) {
        for (ULONG i = 0; i < n; ++i) {
            out[i] += g * in[i];
        }
    } else {
        for (ULONG i = 0; i < n; ++i) {
            out[i] = g * in[i];
        }
    }
}

#if defined(__x86_64__)
// The target enables AVX2 but not FMA, so product and sum are rounded separately. It needs a CPU
// with AVX2; Emit chooses it by m_bWide.
__attribute__((target("avx2"))) void ScaleIntoWide(float* out, const float* in, float g, ULONG n,
                                                   bool add) {
    if (add) {
        for (ULONG i = 0; i < n; ++i) {
            out[i] += g * in[i];
        }
    } else {
        for (ULONG i = 0; i < n; ++i) {
            out[i] = g * in[i];
        }
    }
}
#else
void ScaleIntoWide(float* out, const float* in, float g, ULONG n, bool add) {
    ScaleInto(out, in, g, n, add);
}
#endif

}  // namespace

namespace {

constexpr float kWordScale = 1.0f / 65536.0f;
// A gain of exactly zero would read as "no parameter set".
constexpr float kSilentGain = 1e-10f;

bool AnyNonZero(const float* gains, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (gains[i] != 0.0f) {
            return true;
        }
    }
    return false;
}

}  // namespace

CPositionNode::~CPositionNode() {
    AlignedFree(m_pWork);
}

// Refused once m_pWork is set, so a node is initialised once. If InitBase fails, the buffer stays
// until the destructor frees it.
HRESULT CPositionNode::Init(CRateAdaptNode* mixer, IMixSource* source,
                            const WaveFormatRecord& format, bool threeD, ULONG outputs,
                            const float* rising, const float* falling) {
    if (!mixer || !source || m_pWork) {
        return E_INVALIDARG;
    }
    // The buffers come first, so that a node that cannot have them never gets connected.
    const ULONG channels = format.Format.nChannels;
    const ULONG block = MixBlockFrames(format.Format.nSamplesPerSec);
    // The history comes first, so a delay of up to kMaxDelay before the mono block stays inside
    // the allocation. Stereo with a block of 480 needs 64 + 480 + 960 = 1504 floats, mono 544.
    m_nWorkFloats = kMaxDelay + block + (channels > 1 ? channels * block : 0);
    m_pWork = static_cast<float*>(AlignedAlloc(m_nWorkFloats * sizeof(float)));
    if (!m_pWork) {
        m_nWorkFloats = 0;
        return E_OUTOFMEMORY;
    }
    std::memset(m_pWork, 0, m_nWorkFloats * sizeof(float));
    m_pMono = m_pWork + kMaxDelay;
    if (channels > 1) {
        for (ULONG ch = 0; ch < channels && ch < kGainWords; ++ch) {
            m_apInput[ch] = m_pMono + block * (ch + 1);
        }
    }
    std::memset(m_aSet, 0, sizeof(m_aSet));
    m_nCurrentSet = 0;
    m_nState = kApplyAtOnce;
    // An odd count is rounded up (1 to 2, 3 to 4), because Render deals in whole pairs.
    return InitBase(mixer, source, format, threeD, (outputs + 1) & ~1u, rising, falling);
}

// The history is cleared too, so delayed reads afterwards find silence instead of old samples.
void CPositionNode::ClearInput() {
    if (m_pWork) {
        std::memset(m_pWork, 0, m_nWorkFloats * sizeof(float));
    }
}

HRESULT CPositionNode::Stop() {
    ClearInput();
    return CPanPositionNode::Stop();
}

HRESULT CPositionNode::ReadStereo(float* left, float* right, LONG* valid, ULONG frames,
                                  ULONG pass) {
    float* l[1] = {left};
    float* r[1] = {right};
    LONG* v[1] = {valid};
    return Render(1, l, r, v, frames, pass);
}

HRESULT CPositionNode::Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                             LONG* valid2, ULONG frames, ULONG pass) {
    float* l[2] = {left, left2};
    float* r[2] = {right, right2};
    LONG* v[2] = {valid, valid2};
    return Render(2, l, r, v, frames, pass);
}

// The caller's second pair is centre and low frequency, while outputs 2 and 3 of the node are the
// rear ones; the target table in Render does the reordering.
HRESULT CPositionNode::Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                             LONG* centreValid, float* surroundLeft, float* surroundRight,
                             LONG* surroundValid, ULONG frames, ULONG pass) {
    float* l[3] = {left, centre, surroundLeft};
    float* r[3] = {right, lfe, surroundRight};
    LONG* v[3] = {frontValid, centreValid, surroundValid};
    return Render(3, l, r, v, frames, pass);
}

HRESULT CPositionNode::Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                             LONG* centreValid, float* surroundLeft, float* surroundRight,
                             LONG* surroundValid, float* backLeft, float* backRight,
                             LONG* backValid, ULONG frames, ULONG pass) {
    float* l[4] = {left, centre, surroundLeft, backLeft};
    float* r[4] = {right, lfe, surroundRight, backRight};
    LONG* v[4] = {frontValid, centreValid, surroundValid, backValid};
    return Render(4, l, r, v, frames, pass);
}

HRESULT CPositionNode::Render(ULONG pairs, float* const* left, float* const* right,
                              LONG* const* valid, ULONG frames, ULONG pass) {
    CFxStageScope mark(EFxStage::Positioning);
    // A 3D node renders only when pass is nonzero and a plain one only when it is zero, so the
    // source is not advanced in the other pass. The valid flags stay as they were.
    if (!m_bActive || (pass != 0) != (m_b3d != 0) || frames == 0) {
        return S_OK;
    }
    if (frames > m_nBlockFrames || !m_pWork) {
        return E_INVALIDARG;
    }
    // The caller's pair for each output pair (outputs 1-2, 3-4, 5-6, 7-8), or -1.
    const LONG target[4] = {0,
                            pairs == 2   ? 1
                            : pairs >= 3 ? 2
                                         : -1,
                            pairs >= 3 ? 1 : -1, pairs == 4 ? 3 : -1};
    float* out[kGainWords] = {};
    bool add[kGainWords] = {};
    for (ULONG q = 0; q < 4; ++q) {
        // With three pairs target is {0, 2, 1, -1}: outputs 2 and 3 go to the caller's third pair,
        // 4 and 5 to its second. A skipped pair keeps null pointers, which Emit ignores.
        if (target[q] < 0 || 2 * q + 2 > m_nOutputs) {
            continue;
        }
        // A zero flag marks a pair without content yet, which is overwritten. It is read before
        // rendering because it becomes 1 at the end.
        const bool sounding = *valid[target[q]] != 0;
        out[2 * q] = left[target[q]];
        out[2 * q + 1] = right[target[q]];
        add[2 * q] = add[2 * q + 1] = sounding;
    }
    PullInput(frames);
    if (m_b3d) {
        Render3d(out, add, frames);
    } else {
        RenderPlain(out, add, frames);
    }
    for (ULONG q = 0; q < 4; ++q) {
        if (out[2 * q]) {
            *valid[target[q]] = 1;
        }
    }
    return S_OK;
}

void CPositionNode::PullInput(ULONG n) {
    HRESULT hr;
    if (m_nSourceChannels == 1) {
        float* mono[1] = {m_pMono};
        hr = m_pSource->Pull(mono, n);
    } else if (m_nSourceChannels == 2) {
        hr = m_pSource->PullStereo(m_pMono, m_apInput[0], m_apInput[1], n);
    } else {
        hr = m_pSource->Pull(m_apInput, n);
        if (SUCCEEDED(hr) && m_b3d) {
            // The average, so that six channels at full scale give 1 and not 6. Plain mode reads
            // the channel blocks directly and skips this.
            const float share = 1.0f / float(m_nSourceChannels);
            for (ULONG i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (ULONG ch = 0; ch < m_nSourceChannels; ++ch) {
                    sum += m_apInput[ch][i];
                }
                m_pMono[i] = sum * share;
            }
        }
    }
    if (FAILED(hr)) {
        // A source with nothing to give is silence, not stale samples.
        std::memset(m_pMono, 0, n * sizeof(float));
        for (ULONG ch = 0; ch < m_nSourceChannels && ch < kGainWords; ++ch) {
            if (m_apInput[ch]) {
                std::memset(m_apInput[ch], 0, n * sizeof(float));
            }
        }
    }
}

// A null newIn counts as silence: it zeroes the buffer when overwriting and leaves it alone when
// adding. The callers must keep fade at or below n, as the loop does not check it.
void CPositionNode::Emit(float* out, bool add, const float* oldIn, const float* newIn, float gOld,
                         float gNew, ULONG fade, ULONG n) const {
    if (!out) {
        return;
    }
    if (!newIn) {
        if (!add) {
            std::memset(out, 0, n * sizeof(float));
        }
        return;
    }
    if (!m_pfRise || !m_pfFall || !oldIn) {
        fade = 0;
    }
    ULONG i = 0;
    // With fade 480, i = 479 gives 479 x 128 / 480 = 127, the last entry. A fade of zero never
    // reaches the division.
    for (; i < fade; ++i) {
        // The 128-entry ramps span the whole crossfade, whatever its length.
        const ULONG at = i * CHalfBandStage::kRampSize / fade;
        const float v = m_pfFall[at] * gOld * oldIn[i] + m_pfRise[at] * gNew * newIn[i];
        out[i] = add ? out[i] + v : v;
    }
    if (i < n) {
        (m_bWide ? ScaleIntoWide : ScaleInto)(out + i, newIn + i, gNew, n - i, add);
    }
}

void CPositionNode::Render3d(float* const* out, const bool* add, ULONG n) {
    // Read once: the state is reset below, while the fade decision still needs the old value.
    const LONG state = m_nState;
    if (state == kApplyAtOnce || state == kCrossfade) {
        // An immediate change overwrites the set in use; a crossfade fills the other one, so the
        // old delays and gains remain to fade from.
        ParamSet& set = m_aSet[state == kApplyAtOnce ? m_nCurrentSet : 1 - m_nCurrentSet];
        set.nDelay[0] = m_anDelay[0];
        set.nDelay[1] = m_anDelay[1];
        for (ULONG i = 0; i < 4; ++i) {
            const float g = float(m_anGain[i]) * kWordScale;
            set.fGain[i] = g == 0.0f ? kSilentGain : g;
        }
        set.bValid = 1;
        m_nState = kSettled;
    }
    const ParamSet& current = m_aSet[m_nCurrentSet];
    const ParamSet& next = m_aSet[1 - m_nCurrentSet];
    const bool fade = state == kCrossfade && (current.bValid || next.bValid);
    const ParamSet& to = fade ? next : current;
    const bool any = fade || current.bValid;
    // A fade finishes within this call, shortened to n if need be, so the sets can be exchanged
    // right after it.
    const ULONG fadeFrames = fade ? (m_nFadeFrames < n ? m_nFadeFrames : n) : 0;
    const float* x = m_pMono;
    for (ULONG ear = 0; ear < 2; ++ear) {
        // A delay of 10 starts at m_pMono[-10], ten samples before the end of the previous input.
        // Until a set is valid both pointers are null and Emit gives silence.
        const float* from = any ? x - current.nDelay[ear] : nullptr;
        const float* into = any ? x - to.nDelay[ear] : nullptr;
        Emit(out[ear], add[ear], from, into, current.fGain[ear], to.fGain[ear], fadeFrames, n);
        if (m_bExtra) {
            Emit(out[2 + ear], add[2 + ear], from, into, current.fGain[2 + ear], to.fGain[2 + ear],
                 fadeFrames, n);
        }
    }
    if (fade) {
        m_nCurrentSet = 1 - m_nCurrentSet;
    }
    // Centre and back pair: delayed copies; the low-frequency output stays silent.
    const float* delayed = x - ExtraDelay();
    // These gains bypass the two sets: they are read from the words in force at each block, so a
    // change takes effect without a fade. Both back outputs use word 6.
    const float centre = float(m_anGain[4]) * kWordScale;
    const float back = float(m_anGain[6]) * kWordScale;
    Emit(out[4], add[4], delayed, delayed, centre, centre, 0, n);
    Emit(out[5], add[5], nullptr, nullptr, 0.0f, 0.0f, 0, n);
    Emit(out[6], add[6], delayed, delayed, back, back, 0, n);
    Emit(out[7], add[7], delayed, delayed, back, back, 0, n);
    // Keeps the last 64 input samples for the next block, after the Emit calls that still read the
    // old history. For n = 32 the ranges overlap, hence memmove: the newer half of the history
    // moves down and the 32 new samples follow it.
    std::memmove(m_pMono - kMaxDelay, m_pMono - kMaxDelay + n, kMaxDelay * sizeof(float));
}

// Each output takes its own channel with its own gain, undelayed. A mono source feeds outputs 0
// and 1; outputs without a channel get a null input.
void CPositionNode::RenderPlain(float* const* out, const bool* add, ULONG n) {
    const LONG state = m_nState;
    if (state == kApplyAtOnce || state == kCrossfade) {
        float* gains = state == kApplyAtOnce ? m_afGain : m_afNewGain;
        for (ULONG i = 0; i < kGainWords; ++i) {
            gains[i] = float(m_anGain[i]) * kWordScale;
        }
        m_nState = kSettled;
    }
    // If both gain arrays are all zero there is nothing to fade, and skipping the copy below loses
    // nothing because they are equal.
    const bool fade = state == kCrossfade &&
                      (AnyNonZero(m_afGain, kGainWords) || AnyNonZero(m_afNewGain, kGainWords));
    const ULONG fadeFrames = fade ? (m_nFadeFrames < n ? m_nFadeFrames : n) : 0;
    for (ULONG k = 0; k < kGainWords; ++k) {
        const float* in = nullptr;
        if (m_nSourceChannels == 1) {
            in = k < 2 ? m_pMono : nullptr;
        } else if (k < m_nSourceChannels) {
            in = m_apInput[k];
        }
        Emit(out[k], add[k], in, in, m_afGain[k], fade ? m_afNewGain[k] : m_afGain[k], fadeFrames,
             n);
    }
    if (fade) {
        std::memcpy(m_afGain, m_afNewGain, sizeof(m_afGain));
    }
}

// Checks the format, chooses the output count and returns an initialised node with one reference
// for the caller. The result is nulled first, so a failure leaves no stale pointer.
HRESULT CreatePositionNode(CRateAdaptNode* mixer, IMixSource* source,
                           const WaveFormatRecord* format, bool threeD, ULONG speakerCode,
                           IUnknown** out) {
    if (out) {
        *out = nullptr;
    }
    if (!mixer || !source || !format) {
        return E_INVALIDARG;
    }
    const ULONG bits = format->Format.wBitsPerSample;
    const ULONG rate = format->Format.nSamplesPerSec;
    const ULONG channels = format->Format.nChannels;
    if ((bits != 16 && bits != 32) || MixGroupForRate(rate) < 0 || channels < 1 ||
        channels > CPanPositionNode::kGainWords) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    const CHalfBandStage* bus = mixer->StageForRate(rate);
    if (!bus) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    ULONG outputs;
    switch (mixer->Type()) {
        case 0:
        case 3:
        case 4:
        case 5:
            outputs = channels;
            break;
        case 2:
            outputs = 2;
            break;
        default:
            // Just the low byte counts: 0x0106 gives 6 outputs.
            switch (speakerCode & 0xFF) {
                case 3:
                case 5:
                case 19:
                    outputs = 4;
                    break;
                case 6:
                    outputs = 6;
                    break;
                case 7:
                    outputs = 8;
                    break;
                default:
                    outputs = 2;
                    break;
            }
            break;
    }
    CPositionNode* node = new CPositionNode;
    if (!node) {
        return E_OUTOFMEMORY;
    }
    // The creator's reference, taken before Init connects the node, so that a reference dropped
    // while connecting cannot be the last.
    node->AddRef();
    const HRESULT hr =
        node->Init(mixer, source, *format, threeD, outputs, bus->RisingRamp(), bus->FallingRamp());
    if (FAILED(hr)) {
        node->Release();
        return hr;
    }
    // With a place to return it, the reference passes to the caller; otherwise it is dropped, and
    // the node lives on only through references taken while connecting.
    if (out) {
        *out = static_cast<IUnknown*>(static_cast<CFilterUnknown*>(node));
    } else {
        node->Release();
    }
    return S_OK;
}
