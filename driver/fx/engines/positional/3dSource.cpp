/*
 * Turns each block of a voice into a filtered direct signal and a mono send kept in m_pSend, then
 * mixes that send into a shared bus of one or two channel pairs. Init has to succeed before Render
 * accepts a block; Render sets kReady, and ReadStereo or Read4 mixes the block once and clears the
 * bit. The gain, volume and direction setters store their values and raise kGainsChanged, so
 * m_afGain is recomputed inside the next render, where old and new gains can be crossfaded.
 * kOnePair and kTwoPairs remember the layout m_afGain was computed for, so a change of layout
 * forces a crossfade too.
 */
#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/primitives/EngineConstants.h"
#include "driver/fx/support/StageMarks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using engine_constants::kDenormalGuard;

}  // namespace

// Designs y = u * y + gain * x so that the response at 0 Hz is the base level and the squared
// response at the reference, relative to that, is g. A base of -2000 gives a factor of 10^-1 =
// 0.1. The filter memory is left alone, so a running filter carries on when it is retuned.
void C3dSource::LowPassFromLevels(FilterRecord* f, LONG base, LONG hf, FLOAT reference,
                                  ULONG rate) {
    if (base < -9999) {
        f->nType = kSilence;
        f->fCoefficient = 0.0f;
        f->fGain = 0.0f;
        return;
    }
    if (hf == 0) {
        f->nType = base == 0 ? kPass : kGainOnly;
        f->fCoefficient = 0.0f;
        f->fGain = base == 0 ? 1.0f : static_cast<FLOAT>(std::pow(10.0, base / 2000.0));
        return;
    }
    const double w = 6.2831855 * reference / (rate ? rate : 44100);
    // -10000 becomes -9990, which keeps g at about 1e-5 instead of 0 and u just below 1.
    double h = hf < -9999 ? hf + 10.0 : hf;
    const double g = h < -9999 ? 0.0 : std::pow(10.0, h / 2000.0);
    const double c = std::cos(w);
    // The term under the root goes negative when a positive hf makes g larger than 2 / (1 + c);
    // the clamp keeps sqrt from returning NaN.
    const double root = std::sqrt(std::max((1.0 - c) * 2.0 * g - (1.0 - c * c) * g * g, 0.0));
    // u solves (1 - g)u^2 - 2(1 - cg)u + (1 - g) = 0. The two roots multiply to 1, and for g below
    // 1 this is the smaller, stable one. g == 1 would divide by zero and needs no filtering, hence
    // 0.
    const double u = g == 1.0 ? 0.0 : (1.0 - c * g - root) / (1.0 - g);
    f->nType = kLowPass;
    f->fCoefficient = static_cast<FLOAT>(u);
    f->fGain = static_cast<FLOAT>((1.0 - u) * std::pow(10.0, base / 2000.0));
}

// The volumes start at about half of the 65535 that OnePairGains divides by, so a centred source
// with send gain 1 gets about 0.5 per channel.
C3dSource::C3dSource()
    : m_nRate(0),
      m_nFrames(0),
      m_nType(0),
      m_nState(0),
      m_nReadyFrames(0),
      m_fSendGain(0),
      m_pDirection(nullptr),
      m_afOwnDirection{0, 0, 0},
      m_anVolume{0x7FFF, 0x7FFF},
      m_afGain{0, 0, 0, 0},
      m_pFilters(nullptr),
      m_pSend(nullptr),
      m_pOutput(nullptr) {}

C3dSource::~C3dSource() {
    FreeBuffers();
    m_nState &= ~(kReady | kPlaying);
    if (m_pOutput != nullptr) {
        m_pOutput->Release();
        m_pOutput = nullptr;
    }
}

HRESULT C3dSource::QueryInterface(REFIID riid, void** ppv) {
    return CFilterUnknown::QueryInterface(riid, ppv);
}

// With m_nReadyFrames at 0 the renders mix no frames, so they do not read the freed send buffer
// even if kReady is still set.
void C3dSource::FreeBuffers() {
    AlignedFree(m_pSend);
    m_pSend = nullptr;
    AlignedFree(m_pFilters);
    m_pFilters = nullptr;
    m_nReadyFrames = 0;
}

// The old buffers go first, so a refused call leaves the source without any. Success puts both
// filters back to pass-through, so filter levels have to be set again afterwards.
ULONG C3dSource::Init(ULONG rate, ULONG frames, ULONG type) {
    FreeBuffers();
    if (rate == 0 || frames == 0 || (type != kMono && type != kStereo)) {
        return 0;
    }
    m_nRate = rate;
    m_nFrames = frames;
    m_nType = type;
    m_pSend = static_cast<float*>(AlignedAlloc(sizeof(float) * frames));
    m_pFilters = static_cast<FilterRecord*>(AlignedAlloc(2 * sizeof(FilterRecord)));
    if (m_pSend == nullptr || m_pFilters == nullptr) {
        FreeBuffers();
        return 0;
    }
    memset(m_pSend, 0, sizeof(float) * frames);
    ResetState();
    return 1;
}

// Only kPlaying survives; a block not yet mixed is dropped. With all gains at 0 and kGainsChanged
// set, the next render fades in from silence.
void C3dSource::ResetState() {
    if (m_pFilters != nullptr) {
        memset(m_pFilters, 0, 2 * sizeof(FilterRecord));
        m_pFilters[0].fGain = m_pFilters[1].fGain = 1.0f;
    }
    memset(m_afGain, 0, sizeof(m_afGain));
    m_nState = (m_nState & kPlaying) | kGainsChanged;
}

float C3dSource::Filter(FilterRecord& f, ULONG channel, float x) {
    switch (f.nType) {
        case kPass:
            return x;
        case kSilence:
            return 0.0f;
        case kGainOnly:
            return f.fGain * x;
        default:
            f.afState[channel] = f.fCoefficient * f.afState[channel] + f.fGain * x;
            return f.afState[channel];
    }
}

HRESULT C3dSource::Render(const float* input, float* directOutput, ULONG frames) {
    CFxStageScope mark(EFxStage::Sources3d);
    if (m_pSend == nullptr || input == nullptr || directOutput == nullptr || frames > m_nFrames) {
        return E_INVALIDARG;
    }
    FilterRecord& direct = m_pFilters[0];
    FilterRecord& send = m_pFilters[1];
    if (m_nType == kMono) {
        for (ULONG n = 0; n < frames; ++n) {
            // The offset keeps the recursive filter memory out of the denormal range on silent
            // input. The sample is read before anything is written, so directOutput may be the
            // input buffer.
            const float x = input[n] + kDenormalGuard;
            m_pSend[n] = Filter(send, 0, x);
            directOutput[n] = Filter(direct, 0, x);
        }
    } else {
        for (ULONG n = 0; n < frames; ++n) {
            const float l = input[2 * n] + kDenormalGuard;
            const float r = input[2 * n + 1] + kDenormalGuard;
            m_pSend[n] = Filter(send, 0, (l + r) * 0.5f);
            directOutput[2 * n] = Filter(direct, 0, l);
            directOutput[2 * n + 1] = Filter(direct, 1, r);
        }
    }
    m_nReadyFrames = frames;
    m_nState |= kReady;
    return S_OK;
}

HRESULT C3dSource::Start() {
    m_nState |= kPlaying;
    return m_pOutput != nullptr ? m_pOutput->Reset() : S_OK;
}

HRESULT C3dSource::Stop() {
    m_nState &= ~kPlaying;
    return m_pOutput != nullptr ? m_pOutput->Stop() : S_OK;
}

// Keeps the pointer, not a copy: the vector must stay valid until another call replaces it. Null
// pans to the centre, and a gain that is not finite counts as 0.
void C3dSource::SetSendGain(FLOAT gain, const FLOAT* direction) {
    m_fSendGain = std::isfinite(gain) ? std::min(gain, 1.0f) : 0.0f;
    m_pDirection = direction;
    m_nState |= kGainsChanged;
}

void C3dSource::SetVolumes(ULONG left, ULONG right) {
    m_anVolume[0] = left;
    m_anVolume[1] = right;
    m_nState |= kGainsChanged | kVolumesChanged;
}

// Does nothing before a successful Init, as there is no filter record to write yet.
void C3dSource::SetDirectFilter(LONG hfLevel, FLOAT reference) {
    if (m_pFilters != nullptr) {
        LowPassFromLevels(&m_pFilters[0], 0, hfLevel, reference, m_nRate);
    }
}

void C3dSource::SetSendFilter(LONG hfLevel, FLOAT reference) {
    if (m_pFilters != nullptr) {
        LowPassFromLevels(&m_pFilters[1], 0, hfLevel, reference, m_nRate);
    }
}

// A vector with a non-finite length leaves the old direction in force, and a zero vector is stored
// as it is and pans to the centre. Squaring in double keeps large float components from
// overflowing.
void C3dSource::SetDirection(const FLOAT* vector) {
    if (vector == nullptr) {
        return;
    }
    double x = vector[0], y = vector[1], z = vector[2];
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length)) {
        return;
    }
    if (length > 0.0) {
        x /= length;
        y /= length;
        z /= length;
    }
    m_afOwnDirection[0] = static_cast<FLOAT>(x);
    m_afOwnDirection[1] = static_cast<FLOAT>(y);
    m_afOwnDirection[2] = static_cast<FLOAT>(z);
    m_pDirection = m_afOwnDirection;
    m_nState |= kGainsChanged;
}

// The new node is referenced before the old one is released, so connecting the same node again
// cannot drop its last reference.
HRESULT C3dSource::Connect(IDspNode* output) {
    if (output != nullptr) {
        output->AddRef();
    }
    if (m_pOutput != nullptr) {
        m_pOutput->Release();
    }
    m_pOutput = output;
    return S_OK;
}

// With x = 1, send gain 1 and volumes of 0x7FFF, left gets 0 and right 2 * 32767 / 65535, about
// 1.0.
void C3dSource::OnePairGains() {
    const double x = m_pDirection != nullptr ? m_pDirection[0] : 0.0;
    m_afGain[0] = static_cast<FLOAT>((1.0 - x) * m_fSendGain * m_anVolume[0] / 65535.0);
    m_afGain[1] = static_cast<FLOAT>((1.0 + x) * m_fSendGain * m_anVolume[1] / 65535.0);
    m_afGain[2] = m_afGain[3] = 0.0f;
}

// Positive x favours the right channels and positive z the first pair. For x = 0, z = 1 and send
// gain 1 the first pair gets 1.707 * 0.333 = 0.57 and the second 0.293 * 0.333 = 0.10.
void C3dSource::TwoPairGains() {
    const double x = m_pDirection != nullptr ? m_pDirection[0] : 0.0;
    const double z = m_pDirection != nullptr ? m_pDirection[2] : 0.0;
    const double g = m_fSendGain * 0.333;
    m_afGain[0] = static_cast<FLOAT>((1.0 - 0.707 * x + 0.707 * z) * g);
    m_afGain[1] = static_cast<FLOAT>((1.0 + 0.707 * x + 0.707 * z) * g);
    m_afGain[2] = static_cast<FLOAT>((1.0 - 0.707 * x - 0.707 * z) * g);
    m_afGain[3] = static_cast<FLOAT>((1.0 + 0.707 * x - 0.707 * z) * g);
}

// The ramp position is i itself, so the ramps are called with start 0. For n = 4 the fade-out
// weights are 1, 0.75, 0.5, 0.25 and the fade-in weights 0, 0.25, 0.5, 0.75; they sum to 1 at each
// frame.
void C3dSource::RampedMix(ULONG kind, ULONG n, FLOAT gain, float* out, ULONG start, ULONG count,
                          bool add) const {
    const float* send = m_pSend;
    for (ULONG i = start; i < start + count; ++i) {
        float v;
        if (kind == 1) {
            v = static_cast<float>(n - i) / n * gain * send[i];
        } else if (kind == 2) {
            v = static_cast<float>(i) / n * gain * send[i];
            add = true;
        } else {
            v = gain * send[i];
        }
        out[i] = add ? out[i] + v : v;
    }
}

// Uses the gains as last computed, without a crossfade, and leaves kReady set.
HRESULT C3dSource::CopyStereo(float* left, float* right, ULONG frames) {
    if (left == nullptr || right == nullptr || m_pSend == nullptr) {
        return E_INVALIDARG;
    }
    frames = std::min(frames, m_nFrames);
    for (ULONG i = 0; i < frames; ++i) {
        left[i] = m_afGain[0] * m_pSend[i];
        right[i] = m_afGain[1] * m_pSend[i];
    }
    return S_OK;
}

// A non-zero *valid means the pair already holds sound and is added to; zero means it is
// overwritten. When a condition fails, the pair and *valid stay untouched.
HRESULT C3dSource::ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) {
    CFxStageScope mark(EFxStage::Sources3d);
    if (pass == 1 || !(m_nState & kPlaying) || !(m_nState & kReady) || left == nullptr ||
        right == nullptr || valid == nullptr) {
        return S_OK;
    }
    const ULONG n = std::min(frames, m_nReadyFrames);
    const bool add = *valid != 0;
    if (n != 0) {
        if ((m_nState & (kGainsChanged | kTwoPairs)) != 0) {
            // The fade-out must run before OnePairGains, which overwrites the old gains. It also
            // writes the first samples into an empty pair, so the fade-in can simply add.
            RampedMix(1, n, m_afGain[0], left, 0, n, add);
            RampedMix(1, n, m_afGain[1], right, 0, n, add);
            OnePairGains();
            m_nState &= ~kGainsChanged;
            RampedMix(2, n, m_afGain[0], left, 0, n, true);
            RampedMix(2, n, m_afGain[1], right, 0, n, true);
        } else if (m_fSendGain != 0.0f) {
            RampedMix(0, n, m_afGain[0], left, 0, n, add);
            RampedMix(0, n, m_afGain[1], right, 0, n, add);
        } else if (!add) {
            // Silence: written into a pair nobody has filled; a filled pair keeps its sound.
            memset(left, 0, sizeof(float) * n);
            memset(right, 0, sizeof(float) * n);
        }
    }
    *valid = 1;
    m_nState = (m_nState & ~(kReady | kTwoPairs)) | kOnePair;
    return S_OK;
}

HRESULT C3dSource::Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                         LONG* valid2, ULONG frames, ULONG pass) {
    if (pass == 1 || !(m_nState & kPlaying) || !(m_nState & kReady) || left == nullptr ||
        right == nullptr || valid == nullptr || left2 == nullptr || right2 == nullptr ||
        valid2 == nullptr) {
        return S_OK;
    }
    float* out[4] = {left, right, left2, right2};
    const bool add[4] = {*valid != 0, *valid != 0, *valid2 != 0, *valid2 != 0};
    const ULONG frameCount = std::min(frames, m_nReadyFrames);
    if ((m_nState & (kGainsChanged | kOnePair)) != 0) {
        // The ramp lasts 128 frames at 44100 Hz and 139 at 48000 Hz, but no longer than the block.
        const ULONG n = std::min<ULONG>(m_nRate * 128 / 44100, frameCount);
        for (int c = 0; c < 4; ++c) {
            RampedMix(1, n, m_afGain[c], out[c], 0, n, add[c]);
        }
        TwoPairGains();
        m_nState &= ~kGainsChanged;
        for (int c = 0; c < 4; ++c) {
            RampedMix(2, n, m_afGain[c], out[c], 0, n, true);
            // The fade-out has not written the frames from n on, so add[c] decides again between
            // adding and overwriting.
            RampedMix(0, n, m_afGain[c], out[c], n, frameCount - n, add[c]);
        }
    } else if (m_fSendGain != 0.0f) {
        for (int c = 0; c < 4; ++c) {
            RampedMix(0, frameCount, m_afGain[c], out[c], 0, frameCount, add[c]);
        }
    } else {
        for (int c = 0; c < 4; ++c) {
            if (!add[c]) {
                memset(out[c], 0, sizeof(float) * frameCount);
            }
        }
    }
    *valid = 1;
    *valid2 = 1;
    m_nState = (m_nState & ~(kReady | kOnePair)) | kTwoPairs;
    return S_OK;
}
