/*
 * Pans up to seven inputs across the output speakers and mixes them back into the same channel
 * pointers. Init picks the layout and frees the buffers, so AllocBuffers has to follow it before
 * Process does any work. SetChannelAngle turns an azimuth into a speaker pair with two gains in
 * m_aPan and raises m_bChanged. Process swaps that flag to 0, fades from the previous pair to the
 * new one over one block, then makes the new values the previous ones.
 */
#include "driver/fx/virtualizers/speaker/SpeakerShifter.h"
#include "driver/fx/virtualizers/speaker/SpeakerAzimuth.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kSevenSpeakers[7] = {-45, 45, -120, 120, 0, -165, 165};
// The four-speaker layouts take the first four; code 6 adds the centre.
constexpr float kQuadSpeakers[5] = {-45, 45, -135, 135, 0};
constexpr float kDefaultInputAzimuth[8] = {-45, 45, -135, 135, 0, -165, 165, 90};
constexpr float kLfeFold = 0.70795f;  // -3 dB into each front channel
// Stands in for a gain of exactly zero and is added to the first sample of each block; at -240 dB
// it is inaudible.
constexpr float kFloorGain = 1e-12f;
constexpr ULONG kLfeChannel = 5;

void SetIdentity(CSpeakerShifter::PanEntry& e, ULONG index) {
    e.nLower = e.nUpper = e.nPrevLower = e.nPrevUpper = index;
    e.fLower = e.fPrevLower = 1.0f;
    e.fUpper = e.fPrevUpper = kFloorGain;
}

}  // namespace

CSpeakerShifter::CSpeakerShifter() {
    // Zeroing the whole object works only while it has no virtual functions and no members that
    // need their own constructor.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

CSpeakerShifter* CSpeakerShifter::Init(ULONG mixChannels, LONG speakerCode) {
    if (mixChannels < 1 || mixChannels > 8) {
        return nullptr;
    }
    const ULONG free = mixChannels - 1;
    ULONG speakers;
    LONG noLfe;
    const float* set = kQuadSpeakers;  // fixed layouts; null: seven-speaker set or even spread
    switch (speakerCode) {
        case 1:
        case 2:
        case 4:
            speakers = free;
            noLfe = 1;
            set = nullptr;
            break;
        case 3:
        case 5:
            speakers = 4;
            noLfe = 1;
            break;
        case 6:
            speakers = 5;
            noLfe = 0;
            break;
        case 7:
            speakers = 7;
            noLfe = 0;
            set = kSevenSpeakers;
            break;
        case 19:
            speakers = 4;
            noLfe = 0;
            break;
        case 20:
            speakers = free;
            noLfe = 0;
            set = nullptr;
            break;
        default:
            return nullptr;
    }
    // Both rejections come earlier, so a failed Init leaves the old layout and buffers as they
    // were.
    FreeBuffers();
    m_nPanned = free;
    m_nSpeakers = speakers;
    m_bNoLfe = noLfe;
    m_bLfeInput = mixChannels > kLfeChannel ? 1 : 0;
    if (!set && speakers == 7) {
        set = kSevenSpeakers;
    }
    for (ULONG k = 0; k < speakers; ++k) {
        // An even spread of four gives 0, 90, 180 and 270; values above 180 are fine because
        // azimuths are only compared through WrapAzimuthDifference.
        m_afSpeakerAzimuth[k] = set ? set[k] : 360.0f * float(k) / float(speakers);
    }
    for (ULONG i = 0; i < kPanned; ++i) {
        SetIdentity(m_aPan[i], i);
    }
    m_bChanged = 0;
    return this;
}

int CSpeakerShifter::AllocBuffers() {
    for (ULONG i = 0; i < kPanned; ++i) {
        m_apInput[i] = static_cast<float*>(AlignedAlloc(kMaxFrames * sizeof(float)));
    }
    m_pLfe = static_cast<float*>(AlignedAlloc(kMaxFrames * sizeof(float)));
    bool ok = m_pLfe != nullptr;
    for (float* p : m_apInput) {
        ok = ok && p != nullptr;
    }
    // All eight buffers or none are kept, which lets Process test m_pLfe alone.
    if (!ok) {
        FreeBuffers();
        return 0;
    }

    // Sets only the recorded azimuths; the routing in m_aPan stays as it was until SetChannelAngle
    // is called.
    std::memcpy(m_afInputAzimuth, kDefaultInputAzimuth, sizeof(m_afInputAzimuth));
    m_fLfeGain = 1.0f;
    m_fPrevLfeGain = 1.0f;
    return 1;
}

void CSpeakerShifter::FreeBuffers() {
    for (float*& p : m_apInput) {
        AlignedFree(p);
        p = nullptr;
    }
    AlignedFree(m_pLfe);
    m_pLfe = nullptr;
}

int CSpeakerShifter::SetChannelAngle(ULONG index, float azimuth, float gain) {
    if (index > kLfeInput || !std::isfinite(azimuth) || !std::isfinite(gain)) {
        return 0;
    }
    azimuth = WrapAzimuth(azimuth);
    m_afInputAzimuth[index] = azimuth;
    if (index == kLfeInput) {
        m_fLfeGain = m_bNoLfe == 1 ? gain * kLfeFold : gain;
        __atomic_store_n(&m_bChanged, 1, __ATOMIC_RELEASE);
        return 1;
    }

    // The nearest speaker at or below the azimuth and the nearest at or above it, going
    // round; ties keep the earlier speaker.
    ULONG lower = 0, upper = 0;
    if (m_nSpeakers >= 2) {
        // With the quad layout, azimuth 180 is 45 degrees above speaker 3 (135) and 45 below
        // speaker 2 (-135), so the pair closes across the back. An azimuth exactly on a speaker
        // has distance 0 both ways, making lower and upper equal, and that speaker takes the full
        // gain.
        float bestDown = WrapAzimuthDifference(azimuth - m_afSpeakerAzimuth[0]);
        float bestUp = WrapAzimuthDifference(m_afSpeakerAzimuth[0] - azimuth);
        for (ULONG k = 1; k < m_nSpeakers; ++k) {
            const float down = WrapAzimuthDifference(azimuth - m_afSpeakerAzimuth[k]);
            const float up = WrapAzimuthDifference(m_afSpeakerAzimuth[k] - azimuth);
            if (down < bestDown) {
                bestDown = down;
                lower = k;
            }
            if (up < bestUp) {
                bestUp = up;
                upper = k;
            }
        }
    }
    float lowerGain = 1.0f, upperGain = kFloorGain;
    if (lower != upper) {
        const float l = WrapAzimuthDifference(azimuth - m_afSpeakerAzimuth[lower]);
        const float span = l + WrapAzimuthDifference(m_afSpeakerAzimuth[upper] - azimuth);
        if (span > kAzimuthEpsilon) {
            const float f = l / span;
            // The squares of the two gains add up to 1, so power stays constant between speakers.
            // Azimuth 0 between -45 and 45 gives l = 45, span = 90, f = 0.5 and about 0.707 each.
            lowerGain = std::sqrt(1.0f - f);
            upperGain = std::sqrt(f);
        }
    }
    lowerGain *= gain;
    upperGain *= gain;

    PanEntry& e = m_aPan[index];
    e.nLower = lower;
    e.nUpper = upper;
    e.fLower = lowerGain == 0.0f ? kFloorGain : lowerGain;
    e.fUpper = upperGain == 0.0f ? kFloorGain : upperGain;
    // Stored last and with release order, so a Process call that sees the 1 also sees the entry
    // written above.
    __atomic_store_n(&m_bChanged, 1, __ATOMIC_RELEASE);
    return 1;
}

int CSpeakerShifter::Process(float* const* channels, ULONG frames) {
    if (frames > kMaxFrames || !m_pLfe) {
        return 0;
    }
    const ULONG panned = m_nPanned;
    const ULONG speakers = m_nSpeakers;
    // The mixing loop reads only these copies, so it can overwrite the channels as it goes.
    for (ULONG i = 0; i < panned; ++i) {
        std::memcpy(m_apInput[i], channels[SpeakerChainChannel(i)], frames * sizeof(float));
    }
    if (m_bLfeInput) {
        std::memcpy(m_pLfe, channels[kLfeChannel], frames * sizeof(float));
    } else {
        std::memset(m_pLfe, 0, frames * sizeof(float));
    }

    // Take the change first: an angle set while this block runs is crossfaded by the next.
    const bool fade = __atomic_exchange_n(&m_bChanged, 0, __ATOMIC_ACQ_REL) != 0;
    // The fade and the bookkeeping after it must use the same values. Were m_aPan read again at
    // the end, an angle set meanwhile would become the previous state without having been reached,
    // and the next fade would start with a jump.
    PanEntry pan[kPanned];
    std::memcpy(pan, m_aPan, sizeof(pan));
    const float lfeGain = m_fLfeGain;

    for (ULONG n = 0; n < frames; ++n) {
        float sum[kPanned] = {};
        float lfe;
        if (fade) {
            // b runs from 0 to 127/128 in a full block, and the next block continues at the full
            // new gains. An input whose entry did not change gets a + b = 1 times the same gains,
            // so one flag can serve all inputs.
            const float b = float(n) / float(frames);
            const float a = 1.0f - b;
            for (ULONG i = 0; i < panned; ++i) {
                const float x = m_apInput[i][n];
                const PanEntry& e = pan[i];
                sum[e.nPrevLower] += x * e.fPrevLower * a;
                sum[e.nPrevUpper] += x * e.fPrevUpper * a;
                sum[e.nLower] += x * e.fLower * b;
                sum[e.nUpper] += x * e.fUpper * b;
            }
            lfe = m_pLfe[n] * (m_fPrevLfeGain * a + lfeGain * b);
        } else {
            for (ULONG i = 0; i < panned; ++i) {
                const float x = m_apInput[i][n];
                const PanEntry& e = pan[i];
                sum[e.nLower] += x * e.fLower;
                sum[e.nUpper] += x * e.fUpper;
            }
            lfe = m_pLfe[n] * lfeGain;
        }
        for (ULONG k = 0; k < speakers; ++k) {
            channels[SpeakerChainChannel(k)][n] = sum[k];
        }
        if (m_bLfeInput) {
            // Has to come after the speaker loop, which assigns channels 0 and 1 and would erase
            // the folded LFE.
            if (m_bNoLfe == 1) {
                channels[0][n] += lfe;
                channels[1][n] += lfe;
                channels[kLfeChannel][n] = 0.0f;
            } else {
                channels[kLfeChannel][n] = lfe;
            }
        }
    }

    if (fade) {
        for (ULONG i = 0; i < kPanned; ++i) {
            PanEntry& e = m_aPan[i];
            e.nPrevLower = pan[i].nLower;
            e.nPrevUpper = pan[i].nUpper;
            e.fPrevLower = pan[i].fLower;
            e.fPrevUpper = pan[i].fUpper;
        }
        m_fPrevLfeGain = lfeGain;
    }
    if (frames > 0) {
        for (ULONG c = 0; c < speakers; ++c) {
            channels[c][0] += kFloorGain;
        }
        // Speakers 5 and 6 sit one channel higher because the LFE slot is skipped: with seven
        // speakers the loop ends at channel 6, and this reaches channel 7.
        if (speakers > 4) {
            channels[speakers][0] += kFloorGain;
        }
    }
    return 1;
}

CSpeakerShifter* CreateSpeakerShifter(ULONG mixChannels, LONG speakerCode) {
    CSpeakerShifter* shifter = new CSpeakerShifter;
    if (shifter && !shifter->Init(mixChannels, speakerCode)) {
        delete shifter;
        return nullptr;
    }
    return shifter;
}
