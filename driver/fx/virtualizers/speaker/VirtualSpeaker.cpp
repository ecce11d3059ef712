/*
 * Splits each main channel into a high and a low band, steers the lows to the LFE or to
 * bass-capable speakers, and can pan, delay and scale the result for the real speaker positions.
 * Init allocates the buffers and applies the first settings; Process then takes changed settings
 * at the start of a block and hands the channel pointers to Render, which works in place.
 * SetPositions and SetDelays both write the read indices, output gains and all-default flag that
 * Render follows, so the last successful call decides.
 */
#include "driver/fx/virtualizers/speaker/VirtualSpeaker.h"
#include "driver/fx/virtualizers/speaker/SpeakerAzimuth.h"

#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/engines/primitives/AllpassSection.h"

namespace {

// Far below anything audible yet far above the smallest normal float (about 1.2e-38), so a silent
// sum that includes it does not become denormal.
constexpr float kFloor = 1e-12f;
constexpr float kBassIntoSpeakers = 0.5956621f;  // -4.5 dB
constexpr float kBassIntoLfe = 0.31622776f;      // -10 dB
constexpr float kPi = 3.14159265358979f;
constexpr float kDegreesPerRadian = 57.295776f;
constexpr float kSpeedOfSound = 343.0f;
constexpr float kMaxSpread = 6.86f;  // metres: the 20 ms delay line at 343 m/s
constexpr ULONG kExtraChannel = 5;
constexpr ULONG kBandBytes = CVirtualSpeaker::kMaxFrames * sizeof(float);

// Degrees, negative to the left, in slot order. BuildPanTable takes these as the directions to
// reproduce with the real speakers.
constexpr float kAzimuth2[] = {-30, 30};
constexpr float kAzimuth4[] = {-45, 45, -135, 135};
constexpr float kAzimuth5[] = {-30, 30, -90, 90, 0};
constexpr float kAzimuth7[] = {-30, 30, -90, 90, 0, -135, 135};

float* AllocBand() {
    return static_cast<float*>(AlignedAlloc(kBandBytes));
}

}  // namespace

CVirtualSpeaker::CVirtualSpeaker(CEffectParamBlock* params, ULONG layoutCount, LONG hasLfe,
                                 float crossover, float rate, LONG fullBand, LONG recombine,
                                 LONG panLaw) {
    // Nulls the pointers, so that Release can run on an object that never got through Init. It has
    // to stay the first statement, and the class must not gain virtual functions or members with
    // constructors of their own, which this would overwrite.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_pParams = params;
    m_nMain = layoutCount;
    m_bExtra = hasLfe ? 1 : 0;
    // Without an LFE output, Render puts the summed lows into the bass-capable main speakers
    // instead.
    m_bNoLfeOutput = hasLfe ? 0 : 1;
    m_fCrossover = crossover;
    m_fRate = rate;
    m_bFullBand = fullBand;
    m_bRecombine = recombine;
    m_nPanLaw = panLaw;
    m_fWet = 1.0f;
}

int CVirtualSpeaker::Init() {
    if (m_bInitialised) {
        return 1;
    }
    const float* defaults;
    switch (m_nMain) {
        case 2:
            defaults = kAzimuth2;
            break;
        case 4:
            defaults = kAzimuth4;
            break;
        case 5:
            defaults = kAzimuth5;
            break;
        case 7:
            defaults = kAzimuth7;
            break;
        default:
            return 0;
    }
    // Written as a negated range so that a NaN rate fails too. This refusal and the layout's come
    // before any allocation and need no Release.
    if (!(m_fRate >= 8000.0f && m_fRate <= 192000.0f)) {
        return 0;
    }
    std::memcpy(m_afDefaultAzimuth, defaults, m_nMain * sizeof(float));

    const ULONG bands = m_nMain + (m_bExtra ? 1 : 0);
    bool ok = true;
    for (ULONG i = 0; i < bands && ok; ++i) {
        // The LFE keeps slot 7 in each layout: with five main channels, slots 0 to 4 and 7 are
        // filled while 5 and 6 stay null.
        const ULONG slot = i < m_nMain ? i : kExtra;
        m_apHigh[slot] = AllocBand();
        m_apLow[slot] = AllocBand();
        m_apSection[slot] = static_cast<CAllpassSection*>(AlignedAlloc(sizeof(CAllpassSection)));
        ok = m_apHigh[slot] && m_apLow[slot] && m_apSection[slot];
        if (ok) {
            m_apSection[slot]->Init(m_fCrossover, m_fRate);
        }
    }
    // A ring of L entries holds delays of 0 to L - 1 samples, hence the extra one: at 48 kHz, 961
    // entries give the full 960 samples of 20 ms.
    m_nDelayLength = 1 + ULONG(0.02f * m_fRate);
    for (ULONG i = 0; i < m_nMain && ok; ++i) {
        m_apDelay[i] = static_cast<float*>(AlignedAlloc(m_nDelayLength * sizeof(float)));
        ok = m_apDelay[i] != nullptr;
        if (ok) {
            std::memset(m_apDelay[i], 0, m_nDelayLength * sizeof(float));
        }
    }
    if (!ok) {
        Release();
        return 0;
    }
    m_nWrite = 0;
    for (ULONG i = 0; i < m_nMain; ++i) {
        // Equal read and write indices mean no delay, because Render stores a sample before it
        // reads one.
        m_anRead[i] = 0;
        m_afDistance[i] = 1.0f;
        m_afChannelGain[i] = 1.0f;
        m_afRatio[i] = 1.0f;
        m_afOutGain[i] = 1.0f;
        m_afAzimuth[i] = m_afDefaultAzimuth[i];
    }
    m_afDistance[kExtra] = 1.0f;
    m_afAzimuth[kExtra] = 90.0f;
    m_fExtraGain = 1.0f;
    m_fExtraRatio = 1.0f;
    m_fExtraOutGain = 1.0f;
    m_bAllDefault = 1;

    // With a null parameter block this does nothing: m_bEffect and m_bDistance keep the
    // constructor's 0 and Process leaves the audio as it is.
    ApplySettings(kVSpeakerModeDirty | kVSpeakerLevelDirty | kVSpeakerGainDirty |
                  kVSpeakerHeadDirty | kVSpeakerDistanceDirty | kVSpeakerDelaysDirty);
    m_bInitialised = 1;
    return 1;
}

// Visits used and unused slots alike and clears the pointers, so the destructor's call after a
// failed Init frees nothing twice. Process refuses to run until Init has succeeded again.
void CVirtualSpeaker::Release() {
    for (ULONG i = 0; i <= kMaxMain; ++i) {
        AlignedFree(m_apHigh[i]);
        AlignedFree(m_apLow[i]);
        AlignedFree(m_apSection[i]);
        m_apHigh[i] = m_apLow[i] = nullptr;
        m_apSection[i] = nullptr;
    }
    for (float*& line : m_apDelay) {
        AlignedFree(line);
        line = nullptr;
    }
    m_bInitialised = 0;
}

void CVirtualSpeaker::ApplySettings(ULONG mask) {
    CEffectParamBlock* p = m_pParams;
    if (!p) {
        return;
    }
    if (mask & kVSpeakerModeDirty) {
        LONG words[3];
        // These words replace the full-band and recombine switches given to the constructor, the
        // first time already during Init.
        p->TakeVSpeakerMode(words);
        m_bEffect = words[0];
        m_bFullBand = words[1];
        m_bRecombine = words[2];
    }
    if (mask & kVSpeakerLevelDirty) {
        LONG hz;
        p->TakeVSpeakerLevel(&hz);
        // A crossover outside 40 to 1000 Hz is dropped and the old one stays in force. Slots the
        // layout does not use have no section to redesign.
        if (hz >= 40 && hz <= 1000) {
            m_fCrossover = float(hz);
            for (CAllpassSection* section : m_apSection) {
                if (section) {
                    section->Design(m_fCrossover, m_fRate);
                }
            }
        }
    }
    if (mask & kVSpeakerGainDirty) {
        FLOAT db;
        p->TakeVSpeakerGain(&db);
        // A NaN fails this test as well and leaves m_fWet unchanged. +6 dB gives 10^(6/20), about
        // 1.995.
        if (db >= -12.0f && db <= 12.0f) {
            m_fWet = std::pow(10.0f, db / 20.0f);
        }
    }
    if (mask & kVSpeakerHeadDirty) {
        LONG* head;
        p->TakeVSpeakerHeadPos(&head);
        for (ULONG i = 0; i < m_nMain; ++i) {
            // The seven-channel layout skips word 5, the LFE slot.
            m_abBass[i] = head[m_nMain == 7 ? SpeakerChainChannel(i) : i];
        }
    }
    if (mask & kVSpeakerPositionsDirty) {
        FLOAT *x, *y;
        p->TakeVSpeakerPositions(&x, &y);
        FLOAT cx[kMaxMain + 1], cy[kMaxMain + 1];
        // With a private copy, the checks and the computation are sure to see the same values.
        std::memcpy(cx, x, sizeof(cx));
        std::memcpy(cy, y, sizeof(cy));
        // The result can be ignored: refused positions leave the previous geometry in force.
        SetPositionsXY(cx, cy);
    }
    if (mask & kVSpeakerDistanceDirty) {
        LONG on;
        p->TakeVSpeakerDistance(&on);
        m_bDistance = on;
    }
    if (mask & kVSpeakerDelaysDirty) {
        LONG ms[3];
        p->TakeVSpeakerDelays(ms);
        SetDelays(ms[0], ms[1], ms[2]);
    }
}

// Works in local arrays and leaves the storing to SetPositions, so a refusal halfway through the
// speakers changes no member.
int CVirtualSpeaker::SetPositionsXY(const float* x, const float* y) {
    float distance[kMaxMain + 1];
    float azimuth[kMaxMain + 1];
    for (ULONG i = 0; i < m_nMain; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            return 0;
        }
        // Close to y = 0 the quotient below would blow up, so the speaker counts as exactly right
        // or left. With x near 0 as well it has no direction at all.
        if (std::fabs(y[i]) <= kAzimuthEpsilon) {
            if (std::fabs(x[i]) <= kAzimuthEpsilon) {
                return 0;
            }
            azimuth[i] = x[i] > 0.0f ? 90.0f : -90.0f;
        } else {
            // atan covers only the front half, so speakers behind get 180 added: x = 1, y = -1
            // gives -45 + 180 = 135. For x = -1, y = -1 the sum is 225, which SetPositions passes
            // through WrapAzimuth.
            azimuth[i] = std::atan(x[i] / y[i]) * kDegreesPerRadian + (y[i] < 0.0f ? 180.0f : 0.0f);
        }
        distance[i] = std::sqrt(x[i] * x[i] + y[i] * y[i]);
    }
    distance[kExtra] = m_bExtra ? x[kExtra] : m_afDistance[kExtra];
    azimuth[kExtra] = 90.0f;
    return SetPositions(distance, azimuth);
}

int CVirtualSpeaker::SetPositions(const float* distances, const float* azimuths) {
    // A NaN passes every range test below and would become a read index: refuse it first.
    for (ULONG i = 0; i < m_nMain; ++i) {
        if (!std::isfinite(distances[i]) || !std::isfinite(azimuths[i])) {
            return 0;
        }
    }
    if (m_bExtra && (!std::isfinite(distances[kExtra]) || !std::isfinite(azimuths[kExtra]))) {
        return 0;
    }
    float dmin = distances[0], dmax = distances[0];
    for (ULONG i = 1; i < m_nMain; ++i) {
        dmin = distances[i] < dmin ? distances[i] : dmin;
        dmax = distances[i] > dmax ? distances[i] : dmax;
    }
    // The spread limit keeps the largest delay within the line. A nearest distance above 0 also
    // makes dmax positive, which the divisions below rely on. From here on nothing is refused, so
    // members may change.
    if (dmax - dmin > kMaxSpread || dmin < kAzimuthEpsilon) {
        return 0;
    }
    for (ULONG i = 0; i < m_nMain; ++i) {
        m_afDistance[i] = distances[i];
        m_afAzimuth[i] = WrapAzimuth(azimuths[i]);
    }
    if (m_bExtra) {
        m_afDistance[kExtra] = distances[kExtra];
        m_afAzimuth[kExtra] = WrapAzimuth(azimuths[kExtra]);
    }
    const ULONG L = m_nDelayLength;
    for (ULONG i = 0; i < m_nMain; ++i) {
        // The farthest speaker gets no delay and the nearer ones wait for it. At 48 kHz, speakers
        // at 2 m and 3.43 m give the nearer one 1.43 * 48000 / 343 = 200 samples and a ratio of
        // 0.583.
        ULONG delay = ULONG((dmax - distances[i]) * m_fRate / kSpeedOfSound);
        // Rounding at full spread must not reach L, which the modulo would turn into no delay.
        // Adding L before subtracting keeps the unsigned index from going below zero.
        delay = delay < L ? delay : L - 1;
        m_anRead[i] = (m_nWrite + L - delay) % L;
        m_afRatio[i] = distances[i] / dmax;
        m_afOutGain[i] = m_afRatio[i] * m_afChannelGain[i];
    }
    // dmax covers the main speakers only. The LFE has no delay line, so its distance acts through
    // this gain alone.
    m_fExtraRatio = m_afDistance[kExtra] / dmax;
    m_fExtraOutGain = m_fExtraRatio * m_fExtraGain;

    bool atDefault = true;
    for (ULONG i = 0; i < m_nMain; ++i) {
        atDefault =
            atDefault && std::fabs(m_afAzimuth[i] - m_afDefaultAzimuth[i]) < kAzimuthEpsilon;
    }
    m_bAllDefault = atDefault ? 1 : 0;
    // Render reads the pan table only while m_bAllDefault is 0, so it may stay out of date at the
    // default azimuths.
    if (!atDefault) {
        BuildPanTable();
    }
    return 1;
}

// For each default direction, finds the speaker with the smallest wrapped angle on either side and
// shares the channel between the two. The gains add up to 1 under both pan laws.
void CVirtualSpeaker::BuildPanTable() {
    for (ULONG j = 0; j < m_nMain; ++j) {
        const float h = m_afDefaultAzimuth[j];
        ULONG lower = 0, upper = 0;
        float bestDown = WrapAzimuthDifference(h - m_afAzimuth[0]);
        float bestUp = WrapAzimuthDifference(m_afAzimuth[0] - h);
        for (ULONG k = 1; k < m_nMain; ++k) {
            const float down = WrapAzimuthDifference(h - m_afAzimuth[k]);
            const float up = WrapAzimuthDifference(m_afAzimuth[k] - h);
            if (down < bestDown) {
                bestDown = down;
                lower = k;
            }
            if (up < bestUp) {
                bestUp = up;
                upper = k;
            }
        }
        const float l = bestDown;
        const float span = l + bestUp;
        float lowerGain = 1.0f, upperGain = 0.0f;
        // A speaker standing exactly in the wanted direction is nearest on both sides, with a span
        // of 0. It then keeps the full gain and the division by 0 is avoided.
        if (span > kAzimuthEpsilon) {
            const float f = l / span;
            if (m_nPanLaw == 0) {
                upperGain = f;
                lowerGain = 1.0f - f;
            } else {
                // With the lower speaker 10 degrees away and the upper 20, f is 1/3 and c is -1/3,
                // so the lower gets acos(c) / pi = 0.608 and the upper 0.392; the linear law gives
                // 0.667 and 0.333. The clamp keeps rounding from pushing acos out of its domain
                // into NaN.
                const float c = 2.0f * f - 1.0f;
                lowerGain = std::acos(c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c) / kPi;
                upperGain = 1.0f - lowerGain;
            }
        }
        m_anLower[j] = lower;
        m_anUpper[j] = upper;
        m_afLowerGain[j] = lowerGain;
        m_afUpperGain[j] = upperGain;
    }
}

// Spreads the three delays over the slots the layout has; two-channel layouts use none of them.
// Validation comes before the first write, so a refusal leaves the current delays and gains alone.
int CVirtualSpeaker::SetDelays(LONG centreMs, LONG surroundMs, LONG backMs) {
    LONG ms[kMaxMain] = {0, 0, 0, 0, 0, 0, 0};
    if (m_nMain >= 4) {
        ms[2] = ms[3] = surroundMs;
    }
    if (m_nMain >= 5) {
        ms[4] = centreMs;
    }
    if (m_nMain == 7) {
        ms[5] = ms[6] = backMs;
    }
    // Longer than the 20 ms line (or negative) would read outside it.
    for (ULONG i = 0; i < m_nMain; ++i) {
        if (ms[i] < 0 || ms[i] > 20) {
            return 0;
        }
    }
    const ULONG L = m_nDelayLength;
    for (ULONG i = 0; i < m_nMain; ++i) {
        m_afOutGain[i] = 1.0f;
        // Fractions of a sample are cut off: 15 ms at 44.1 kHz is 661.5 and becomes 661.
        ULONG delay = ULONG(double(ms[i]) * double(m_fRate) / 1000.0);
        delay = delay < L ? delay : L - 1;
        m_anRead[i] = (m_nWrite + L - delay) % L;
    }
    m_fExtraOutGain = 1.0f;
    m_bAllDefault = 1;
    return 1;
}

// Inverts the read-index formula of the setters. Before Init the length is 0, and the test avoids
// a modulo by zero.
ULONG CVirtualSpeaker::DelayOf(ULONG i) const {
    const ULONG L = m_nDelayLength;
    return L ? (m_nWrite + L - m_anRead[i]) % L : 0;
}

int CVirtualSpeaker::Process(float* const* channels, ULONG frames) {
    if (frames > kMaxFrames || !m_bInitialised) {
        return 0;
    }
    if (m_pParams) {
        const ULONG mask = CEffectParamBlock::LoadMask(m_pParams->m_nVSpeakerDirty);
        if (mask != 0) {
            ApplySettings(mask);
        }
    }
    // With both switches off the block passes untouched. Neither index moves, so the delays are
    // still right when a switch comes on.
    if (!m_bEffect && !m_bDistance) {
        return 1;
    }
    float* main[kMaxMain];
    for (ULONG k = 0; k < m_nMain; ++k) {
        main[k] = channels[m_nMain == 7 ? SpeakerChainChannel(k) : k];
    }
    Render(main, m_bExtra ? channels[kExtraChannel] : nullptr, frames);
    return 1;
}

// First copies or splits the input into the band buffers, then mixes sample by sample from those.
// Outputs can therefore overwrite the inputs even when panning feeds one speaker from several
// channels.
void CVirtualSpeaker::Render(float* const* main, float* extra, ULONG frames) {
    const ULONG N = m_nMain;
    const bool fullBand = m_bFullBand != 0;
    const bool allDefault = m_bAllDefault != 0;
    const float wet = m_fWet;

    // Band split.
    for (ULONG i = 0; i < N; ++i) {
        float* high = m_apHigh[i];
        float* low = m_apLow[i];
        const bool bass = m_abBass[i] != 0;
        // A bass-capable speaker at its default place keeps its whole signal. Its low buffer still
        // has to be zeroed, because the mix below adds up the lows of all main channels.
        if (!m_bEffect || (bass && allDefault && !fullBand && !m_bRecombine)) {
            std::memcpy(high, main[i], frames * sizeof(float));
            std::memset(low, 0, frames * sizeof(float));
            continue;
        }
        m_apSection[i]->Process(main[i], high, low, int(frames));
        // In full-band mode the main signal stays complete and the split serves only to obtain the
        // low band.
        if (fullBand) {
            std::memcpy(high, main[i], frames * sizeof(float));
        } else if (m_bRecombine && allDefault && bass) {
            // Puts the lows back at the wet gain, then clears them so that they do not also enter
            // the common bass sum.
            for (ULONG n = 0; n < frames; ++n) {
                high[n] += low[n] * wet;
                low[n] = 0.0f;
            }
        }
    }
    float* extraLow = m_apLow[kExtra];
    if (extra) {
        // With the effect off only the distance stage is active, and the LFE goes into it
        // unfiltered.
        if (m_bEffect) {
            m_apSection[kExtra]->Process(extra, m_apHigh[kExtra], extraLow, int(frames));
        } else {
            std::memcpy(extraLow, extra, frames * sizeof(float));
        }
    }
    const bool lfeOut = !m_bNoLfeOutput && extra;
    const float extraLowScale = fullBand ? 2.0f : 1.0f;

    const ULONG L = m_nDelayLength;
    ULONG write = m_nWrite;
    ULONG read[kMaxMain];
    std::memcpy(read, m_anRead, sizeof(read));
    for (ULONG n = 0; n < frames; ++n) {
        float lowSum = 0.0f;
        for (ULONG i = 0; i < N; ++i) {
            lowSum += m_apLow[i][n];
        }
        float lfe = 0.0f;
        if (m_bDistance) {
            float feed[kMaxMain];
            if (allDefault) {
                float d = kFloor + lowSum;
                if (!fullBand) {
                    d *= wet * kBassIntoSpeakers;
                }
                for (ULONG i = 0; i < N; ++i) {
                    // Bass goes to the main speakers only when there is no LFE output; otherwise
                    // it leaves through the LFE channel.
                    const bool bass = m_bNoLfeOutput && m_abBass[i];
                    feed[i] = m_apHigh[i][n] + (bass ? d : 0.0f);
                }
                lfe = kBassIntoLfe * lowSum;
            } else {
                for (ULONG k = 0; k < N; ++k) {
                    // Several channels may land on one speaker, and both gains of a channel may
                    // name the same one, so contributions are added to a start value instead of
                    // assigned.
                    feed[k] = kFloor;
                }
                for (ULONG j = 0; j < N; ++j) {
                    const float x = m_apHigh[j][n];
                    feed[m_anLower[j]] += x * m_afLowerGain[j];
                    feed[m_anUpper[j]] += x * m_afUpperGain[j];
                }
                if (m_bNoLfeOutput) {
                    const float d = (kFloor + lowSum) * wet * kBassIntoSpeakers;
                    for (ULONG k = 0; k < N; ++k) {
                        feed[k] += m_abBass[k] ? d : 0.0f;
                    }
                }
                lfe = kBassIntoLfe * (kFloor + lowSum);
            }
            for (ULONG i = 0; i < N; ++i) {
                // Storing before reading makes a delay of 0 return the current sample.
                m_apDelay[i][write] = feed[i];
                main[i][n] = m_apDelay[i][read[i]] * m_afOutGain[i];
                read[i] = read[i] + 1 == L ? 0 : read[i] + 1;
            }
            write = write + 1 == L ? 0 : write + 1;
            if (lfeOut) {
                const float own = extraLow[n] * (allDefault ? extraLowScale : 1.0f);
                extra[n] = (lfe + own) * m_fExtraOutGain * wet;
            }
        } else {
            // Reached only with the effect on and distance off: no panning or delay takes place,
            // and the plain channel gains replace the distance-scaled ones.
            float d = kFloor + lowSum;
            if (!fullBand) {
                d *= wet * kBassIntoSpeakers;
            }
            for (ULONG i = 0; i < N; ++i) {
                const bool bass = m_bNoLfeOutput && m_abBass[i];
                main[i][n] = (m_apHigh[i][n] + (bass ? d : 0.0f)) * m_afChannelGain[i];
            }
            if (lfeOut) {
                extra[n] =
                    (kBassIntoLfe * lowSum + extraLow[n] * extraLowScale) * m_fExtraGain * wet;
            }
        }
    }
    if (!m_bDistance) {
        // The lines keep their offsets while they stand idle.
        write = (write + frames) % L;
        for (ULONG i = 0; i < N; ++i) {
            read[i] = (read[i] + frames) % L;
        }
    }
    m_nWrite = write;
    std::memcpy(m_anRead, read, sizeof(read));
}

CVirtualSpeaker* CreateVirtualSpeaker(CEffectParamBlock* params, ULONG layoutCount, LONG hasLfe,
                                      float crossover, float rate, LONG fullBand, LONG recombine,
                                      LONG panLaw) {
    // Only the object itself is created here. An unsupported layout or rate shows when Init
    // returns 0.
    return new CVirtualSpeaker(params, layoutCount, hasLfe, crossover, rate, fullBand, recombine,
                               panLaw);
}
