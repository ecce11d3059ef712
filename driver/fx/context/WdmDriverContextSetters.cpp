// The nineteen effect interfaces of the filter. Their values come from user mode through the
// driver's property set and from the registry, so every index is checked against its table,
// every delay against its line and every float for being a finite number before anything is
// stored. A setter stores the value, then sets the dirty bits the render path reads, and makes
// an engine on the first switch-on where the effect needs one.
#include <cmath>

#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"

namespace {

// The spacing of floats just above 1, used here as the shortest distance, which keeps the
// divisions by a distance away from zero.
constexpr FLOAT kEpsilon = 1.1920929e-7f;
// The largest linear gain of a near speaker, about 7.5 dB. It is reached once the reference
// distance is about 1.54 times the speaker's, since 1.54 squared is 2.37.
constexpr FLOAT kSpeakerGainCap = 2.37f;
constexpr ULONG kSpeakerTypes = 8;
constexpr LONG kVSpeakerDelayMaxMs = 20;  // the virtual speaker's delay lines hold 20 ms
constexpr ULONG kVSpeakerHeadWords = 8;

// Internal speaker slot of each speaker type.
constexpr ULONG kSpeakerSlot[kSpeakerTypes] = {0, 1, 4, 7, 2, 3, 5, 6};

// False for NaN as well as for the infinities. The setters test it ahead of their ranges, because
// a NaN makes both value < low and value > high false and would slip through.
bool Finite(FLOAT v) {
    return std::isfinite(v);
}

// A speaker so far away that its gain falls below -200 dB (or to nothing) is held at -200 dB:
// the logarithm of 0 has no integer form.
constexpr FLOAT kSilentGain = 1e-10f;
// -13107200 in 16.16 fixed point, well inside a LONG. It equals what the formula gives at
// kSilentGain, so the scale has no jump there.
constexpr LONG kSilentGainDb1616 = -200 * 65536;

// Decibels in 16.16 fixed point, cut towards zero: gain 1 gives 0, and gain 0.25 is -12.0412 dB
// and gives -789132.
LONG GainToDb1616(FLOAT gain) {
    // Written as a negated comparison so that a NaN also takes the silent branch instead of
    // reaching the conversion to LONG.
    if (!(gain > kSilentGain)) {
        return kSilentGainDb1616;
    }
    return LONG(20.0 * std::log10(double(gain)) * 65536.0);
}

// A release store: a thread that reads the new value with acquire order also sees what the setter
// wrote before it. T is deduced from both arguments, so callers cast a ULONG to the field's own
// type, or the call does not compile.
template <class T>
void Store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// The _n form of the builtin takes integers and pointers only; a float has to go through the
// generic form, which works by address.
void StoreFloatRelease(FLOAT& field, FLOAT value) {
    __atomic_store(&field, &value, __ATOMIC_RELEASE);
}

// A row's mean (towards zero) taken out of every band, when positive.
void NormaliseRow(const LONG* gains, LONG* normalised) {
    // Summed in 64 bits: a few bands near the LONG limits would overflow a 32-bit sum.
    LONGLONG sum = 0;
    for (ULONG b = 0; b < kEqBands; ++b) {
        sum += gains[b];
    }
    const LONGLONG mean = sum / LONGLONG(kEqBands);
    for (ULONG b = 0; b < kEqBands; ++b) {
        // With a mean of 6, a band of 10 becomes 4 and a band of 0 becomes -6. A mean of zero or
        // less changes nothing, so this step does not raise a band. Since it can only lower
        // values, the low end alone needs the clamp.
        LONGLONG v = mean > 0 ? LONGLONG(gains[b]) - mean : gains[b];
        v = v < LONGLONG(-2147483647 - 1) ? LONGLONG(-2147483647 - 1) : v;
        Store(normalised[b], LONG(v));
    }
}

// Rows the equaliser runs for the speaker code in force.
ULONG EqRowsFor(ULONG code) {
    // Takes the bare code, so callers mask off the rest of the speaker word. Of the codes
    // IsValidSpeakerCode accepts, 1, 2, 4 and 20 fall to the default of two rows.
    switch (code) {
        case 3:
        case 5:
        case 19:
            return 4;
        case 6:
            return 6;
        case 7:
            return 8;
        default:
            return 2;
    }
}

}  // namespace

// --- IStreamGraph, IGlobalReverb, IFilterOption ---------------------------------------------

HRESULT CWdmDriverContext::SetGraphWord0(ULONG value) {
    m_aGraphWord[0] = value;
    return S_OK;
}

HRESULT CWdmDriverContext::SetGraphWord1(ULONG value) {
    m_aGraphWord[1] = value;
    return S_OK;
}

HRESULT CWdmDriverContext::SetGraphWord2(ULONG value) {
    m_aGraphWord[2] = value;
    return S_OK;
}

HRESULT CWdmDriverContext::SetGlobalReverb(const I3dl2ListenerRecord* params, ULONG flags) {
    // Bit 1 of the flags asks for the 2D reverb and bit 0 for the lock; 3 sets both. A record is
    // required only with bit 1.
    const bool twoD = (flags & 0x2) != 0;
    if (twoD && !params) {
        return E_INVALIDARG;
    }
    m_bGlobalReverb2D = twoD ? 1 : 0;
    m_bGlobalReverbLocked = (flags & 0x1) ? 1 : 0;
    FilterTrace(twoD ? "bGlobalReverb2DEnable is TRUE" : "bGlobalReverb2DEnable is FALSE");
    FilterTrace(m_bGlobalReverbLocked ? "bGlobalReverbLocked is TRUE"
                                      : "bGlobalReverbLocked is FALSE");
    // Without the 2D bit a record that was passed is ignored and the default listener takes its
    // place, so settings of an earlier call do not linger.
    m_GlobalReverbRecord = twoD ? *params : kI3dl2DefaultListener;
    m_bDefaultEnvironment = twoD ? 0 : 1;
    FilterTrace("bDefaultEnv = %d", int(m_bDefaultEnvironment));
    // Works from the members set above, having no arguments; it must stay the last step.
    return ApplyGlobalReverb();
}

HRESULT CWdmDriverContext::SetGlobalReverbPair(LONG a, LONG b) {
    // The reverb send reads the two words as a pair and clears the flag: both change between two
    // render passes so that it never takes one old and one new.
    BeginGraphChange();
    m_pParamBlock->m_aGlobalReverbPair[0] = a;
    m_pParamBlock->m_aGlobalReverbPair[1] = b;
    m_pParamBlock->m_bGlobalReverbPairSet = 1;
    EndGraphChange();
    return S_OK;
}

HRESULT CWdmDriverContext::SetFilterOption(ULONG value) {
    m_nFilterOption = value;
    return S_OK;
}

// --- ISpeakerPlacement -----------------------------------------------------------------------

HRESULT CWdmDriverContext::SetPlacementMode(ULONG value) {
    m_pParamBlock->SetPlacementMode(LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpeakerPosition(ULONG type, FLOAT x, FLOAT y, FLOAT z) {
    // Refused before anything is stored: one NaN would spread through the angle, the distance and
    // the gain.
    if (type >= kSpeakerTypes || !Finite(x) || !Finite(y) || !Finite(z)) {
        return E_INVALIDARG;
    }
    // The table is a permutation, so no two types share a slot: type 2 lands in slot 4, type 3 in
    // slot 7 and type 4 in slot 2.
    const ULONG slot = kSpeakerSlot[type];
    CEffectParamBlock* p = m_pParamBlock;
    // A speaker at the listener's head is put just in front of it.
    if (std::fabs(x) < kEpsilon && std::fabs(y) < kEpsilon && std::fabs(z) < kEpsilon) {
        z = kEpsilon;
    }
    FLOAT r = std::sqrt(x * x + y * y + z * z);
    // Rounding in the squares and the root may leave r a little under the shortest distance; the
    // floor keeps y / r and the reference ratio bounded.
    r = r < kEpsilon ? kEpsilon : r;
    const FLOAT degrees = 57.29577951308232f;
    // Zero degrees is straight ahead along +z and positive angles turn towards +x: x = 1, z = 1
    // gives 45, and x = -1, z = 0 gives -90.
    FLOAT azimuth = std::atan2(x, z) * degrees;
    azimuth = azimuth < -180.0f ? -180.0f : azimuth > 180.0f ? 180.0f : azimuth;
    FLOAT ratio = y / r;
    // Rounding can push the ratio just past 1 for a speaker straight above or below, where asin
    // would return NaN.
    ratio = ratio < -1.0f ? -1.0f : ratio > 1.0f ? 1.0f : ratio;
    FLOAT elevation = std::asin(ratio) * degrees;
    elevation = elevation < -90.0f ? -90.0f : elevation > 90.0f ? 90.0f : elevation;
    // The gain falls with the square of the distance. With a reference of 2, a speaker at 4 gets
    // 0.25; one at 1 would get 4 and is held at 2.37.
    const FLOAT reference = p->m_fReferenceDistance / r;
    FLOAT gain = reference * reference;
    gain = gain > kSpeakerGainCap ? kSpeakerGainCap : gain;
    StoreFloatRelease(p->m_afSpeakerAzimuth[slot], azimuth);
    StoreFloatRelease(p->m_afSpeakerElevation[slot], elevation);
    StoreFloatRelease(p->m_afSpeakerDistance[slot], r);
    StoreFloatRelease(p->m_afSpeakerGain[slot], gain);
    // Taken from the capped gain, so the decibel value that GetSpeakerGain returns matches the
    // linear one.
    Store(p->m_aSpeakerGainDb[slot], GainToDb1616(gain));
    // With no chain the stored values are the whole effect of the call. The angle goes to the
    // shifter with the gain, both for the same slot.
    if (m_pRenderChain) {
        // The shifter recomputes its channel's filters in place.
        BeginGraphChange();
        m_pRenderChain->SetShifterChannel(slot, azimuth, gain);
        EndGraphChange();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetReferenceDistance(FLOAT distance) {
    // The negated comparison refuses zero, negative and tiny distances alike.
    if (!Finite(distance) || !(distance > kEpsilon)) {
        return E_INVALIDARG;
    }
    CEffectParamBlock* p = m_pParamBlock;
    // The distance stays in the block because SetSpeakerPosition works out the gain of a speaker
    // placed later from it.
    StoreFloatRelease(p->m_fReferenceDistance, distance);
    for (ULONG slot = 0; slot < kMixChannels; ++slot) {
        const FLOAT d = p->m_afSpeakerDistance[slot];
        // A slot whose stored distance is zero or tiny keeps the cap, which is what the ratio
        // would tend to, and the division is skipped.
        FLOAT gain = kSpeakerGainCap;
        if (d > kEpsilon) {
            // The same square law as in SetSpeakerPosition: a speaker at 6 has gain 0.25 with a
            // reference of 3 and gain 1 with a reference of 6.
            const FLOAT ratio = distance / d;
            gain = ratio * ratio > kSpeakerGainCap ? kSpeakerGainCap : ratio * ratio;
        }
        StoreFloatRelease(p->m_afSpeakerGain[slot], gain);
        Store(p->m_aSpeakerGainDb[slot], GainToDb1616(gain));
    }
    if (m_pRenderChain) {
        // One change covers all the slots, so a render pass does not run with some channels on the
        // old reference and some on the new. The azimuths have not moved but go along, as the call
        // takes both values.
        BeginGraphChange();
        for (ULONG slot = 0; slot < kMixChannels; ++slot) {
            m_pRenderChain->SetShifterChannel(slot, p->m_afSpeakerAzimuth[slot],
                                              p->m_afSpeakerGain[slot]);
        }
        EndGraphChange();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::GetSpeakerGain(ULONG type, LONG* gainDb) {
    // The result is in the 16.16 form of GainToDb1616: -6 dB reads as -393216.
    if (type >= kSpeakerTypes || !gainDb) {
        return E_INVALIDARG;
    }
    *gainDb = m_pParamBlock->m_aSpeakerGainDb[kSpeakerSlot[type]];
    return S_OK;
}

// --- IEqualizer ------------------------------------------------------------------------------

HRESULT CWdmDriverContext::EnableEq(ULONG value) {
    Store(m_pParamBlock->m_bEqEnable, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetBandGain(ULONG band, LONG gain) {
    if (band >= kEqBands) {
        return E_INVALIDARG;
    }
    CEffectParamBlock* p = m_pParamBlock;
    // Every row takes the gain, also rows the present speaker code does not run, so that they
    // agree if a later code brings them in.
    for (ULONG row = 0; row < kMixChannels; ++row) {
        Store(p->m_aEqBandGain[row][band], gain);
        // The whole row is redone because one changed band moves the mean that is taken out of all
        // of them.
        NormaliseRow(p->m_aEqBandGain[row], p->m_aEqNormGain[row]);
    }
    const ULONG rows = EqRowsFor(m_nSpeakerWordInForce & 0xFF);
    // One bit for each running row: four rows give 0xF, eight give 0xFF.
    p->MarkEqDirty((1u << rows) - 1);
    return S_OK;
}

HRESULT CWdmDriverContext::SetChannelBandGain(ULONG channel, ULONG band, LONG gain) {
    if (channel >= kMixChannels || band >= kEqBands) {
        return E_INVALIDARG;
    }
    CEffectParamBlock* p = m_pParamBlock;
    Store(p->m_aEqBandGain[channel][band], gain);
    NormaliseRow(p->m_aEqBandGain[channel], p->m_aEqNormGain[channel]);
    // Marks the channel's own bit, whether or not the speaker code runs that row: channel 5 gives
    // 0x20.
    p->MarkEqDirty(1u << channel);
    return S_OK;
}

// --- IKaraoke --------------------------------------------------------------------------------

HRESULT CWdmDriverContext::EnableKaraoke(ULONG value) {
    // The value goes in before its dirty bit. In the other order the reader could take the old
    // value, clear the bit and miss the change until the next call. The other setters here that
    // mark something dirty keep the same order.
    Store(m_pParamBlock->m_bKaraoke, LONG(value));
    m_pParamBlock->MarkKaraokeDirty(kKaraokeSwitchDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableKeyShift(ULONG value) {
    Store(m_pParamBlock->m_bKeyShift, LONG(value));
    m_pParamBlock->MarkKaraokeDirty(kKeyShiftSwitchDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetKeyShiftLevel(LONG value) {
    Store(m_pParamBlock->m_nKeyShiftLevel, value);
    m_pParamBlock->MarkKaraokeDirty(kKeyShiftLevelDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableVocalFading(ULONG value) {
    Store(m_pParamBlock->m_bVocalFading, LONG(value));
    m_pParamBlock->MarkKaraokeDirty(kVocalFadingSwitchDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVocalFadingLevel(LONG value) {
    Store(m_pParamBlock->m_nVocalFadingLevel, value);
    m_pParamBlock->MarkKaraokeDirty(kVocalFadingLevelDirty);
    return S_OK;
}

// --- IProLogicIIx, INeoPc --------------------------------------------------------------------

HRESULT CWdmDriverContext::SetProLogicParams(ULONG* words) {
    if (!words) {
        return E_INVALIDARG;
    }
    m_pParamBlock->SetProLogicParams(words);
    return S_OK;
}

HRESULT CWdmDriverContext::GetProLogicParams(ULONG* words) {
    if (!words) {
        return E_INVALIDARG;
    }
    // Bits 0: a copy that leaves every reader's dirty bit alone.
    m_pParamBlock->GetProLogicParams(words, 0);
    return S_OK;
}

HRESULT CWdmDriverContext::SetNeoParams(const NeoParams* params) {
    if (!params || !Finite(params->fLevel)) {
        return E_INVALIDARG;
    }
    m_pParamBlock->SetNeoParams(params);
    return S_OK;
}

HRESULT CWdmDriverContext::SetNeoExtra(LONG value) {
    Store(m_pParamBlock->m_nNeoExtra, value);
    return S_OK;
}

// --- Dolby Headphone, V2 and the speaker virtualiser ------------------------------------------
// With a chain on the matching configuration the chain sets its engine up first; the enable is
// stored only when it could.

HRESULT CWdmDriverContext::EnableDolbyHeadphone(ULONG value) {
    // Without a chain, or on another speaker configuration, no engine is touched and the enable is
    // simply stored.
    if (m_pRenderChain && m_pParamBlock->m_nSpeakerConfigCode == kSpeakerHeadphones) {
        // An engine that exists is reset in place: between two passes.
        BeginGraphChange();
        const ULONG ok = m_pRenderChain->SetDolbyHeadphone(value);
        EndGraphChange();
        // Tested after EndGraphChange, so a failure does not leave the graph change open. The
        // early return keeps the enable at its former value.
        if (!ok) {
            return E_OUTOFMEMORY;
        }
    }
    m_pParamBlock->SetDolbyHpEnable(LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetDolbyHeadphoneRoom(ULONG value) {
    // Stored whatever the speaker configuration is; the chain is told only when headphones are in
    // force.
    m_pParamBlock->SetDolbyHpRoom(LONG(value));
    if (m_pRenderChain && m_pParamBlock->m_nSpeakerConfigCode == kSpeakerHeadphones) {
        // The engine's room changes its filters in place.
        BeginGraphChange();
        m_pRenderChain->SetDolbyRoom(value);
        EndGraphChange();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::EnableDolbyHeadphoneV2(ULONG value) {
    if (m_pRenderChain && m_pParamBlock->m_nSpeakerConfigCode == kSpeakerHeadphones) {
        // An engine that exists is reset in place: between two passes.
        BeginGraphChange();
        const ULONG ok = m_pRenderChain->SetDolbyHeadphoneV2(value);
        EndGraphChange();
        if (!ok) {
            return E_OUTOFMEMORY;
        }
    }
    m_pParamBlock->SetDolbyHpV2Enable(LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::EnableDolbySpeaker(ULONG value) {
    // Uses the same chain call as EnableDolbyHeadphone. The configuration tested here and the
    // enable stored below are what tell the two apart, so a call for the wrong configuration does
    // not disturb the engine in use.
    if (m_pRenderChain && m_pParamBlock->m_nSpeakerConfigCode == kSpeakerTwoSpeakers) {
        // An engine that exists is reset in place: between two passes.
        BeginGraphChange();
        const ULONG ok = m_pRenderChain->SetDolbyHeadphone(value);
        EndGraphChange();
        if (!ok) {
            return E_OUTOFMEMORY;
        }
    }
    m_pParamBlock->SetDolbySpkEnable(LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetDolbySpeakerRoom(ULONG value) {
    m_pParamBlock->SetDolbySpkRoom(LONG(value));
    // SetDolbyRoom is shared with the headphone setter; this test keeps a speaker room from
    // reaching the engine while headphones are in force.
    if (m_pRenderChain && m_pParamBlock->m_nSpeakerConfigCode == kSpeakerTwoSpeakers) {
        BeginGraphChange();
        m_pRenderChain->SetDolbyRoom(value);
        EndGraphChange();
    }
    return S_OK;
}

// --- IVirtualSpeaker (operation 4 is SetVSpeakerLevel of IEffectFilter) ----------------------

HRESULT CWdmDriverContext::SetVSpeakerMode(ULONG mode, ULONG type) {
    CEffectParamBlock* p = m_pParamBlock;
    Store(p->m_aVSpeakerMode[0], LONG(mode));
    // Words 1 and 2 act as a pair: type 0 stores 0 and 0, type 1 stores 1 and 0, type 2 stores 0
    // and 1. Any other type leaves the pair alone, yet the mode is stored, the bit is marked and
    // the call succeeds.
    if (type == 0 || type == 1) {
        Store(p->m_aVSpeakerMode[1], LONG(type == 1 ? 1 : 0));
        Store(p->m_aVSpeakerMode[2], LONG(0));
    } else if (type == 2) {
        Store(p->m_aVSpeakerMode[1], LONG(0));
        Store(p->m_aVSpeakerMode[2], LONG(1));
    }
    p->MarkVSpeakerDirty(kVSpeakerModeDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerGain(FLOAT gainDb) {
    // Both ends are allowed. The value is kept in decibels; nothing is converted to a linear gain
    // here.
    if (!Finite(gainDb) || gainDb < -12.0f || gainDb > 12.0f) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fVSpeakerGain, gainDb);
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerGainDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerHead(ULONG index, LONG value) {
    if (index >= kVSpeakerHeadWords) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_aVSpeakerHead[index], value);
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerHeadDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerDistance(LONG value) {
    Store(m_pParamBlock->m_nVSpeakerDistance, value);
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerDistanceDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerPosition(ULONG type, FLOAT a, FLOAT b) {
    if (type >= kSpeakerTypes || !Finite(a) || !Finite(b)) {
        return E_INVALIDARG;
    }
    // The slot comes from the same table as in SetSpeakerPosition, so a type names the same slot
    // in both sets of arrays.
    const ULONG slot = kSpeakerSlot[type];
    StoreFloatRelease(m_pParamBlock->m_afVSpeakerPosA[slot], a);
    StoreFloatRelease(m_pParamBlock->m_afVSpeakerPosB[slot], b);
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerPositionsDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerDelays(LONG a, LONG b, LONG c) {
    // Milliseconds; a delay past the line would read behind it.
    for (LONG d : {a, b, c}) {
        // As an unsigned number a negative delay becomes huge, -1 turning into 4294967295, so one
        // comparison refuses both ends. All three are tested before the first store: a bad third
        // delay leaves the line settings as they were.
        if (ULONG(d) > ULONG(kVSpeakerDelayMaxMs)) {
            return E_INVALIDARG;
        }
    }
    Store(m_pParamBlock->m_aVSpeakerDelay[0], a);
    Store(m_pParamBlock->m_aVSpeakerDelay[1], b);
    Store(m_pParamBlock->m_aVSpeakerDelay[2], c);
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerDelaysDirty);
    return S_OK;
}

// --- ISmartVolume ----------------------------------------------------------------------------

HRESULT CWdmDriverContext::SetSmartVolume(ULONG value) {
    Store(m_pParamBlock->m_nSmartVolume, LONG(value));
    // The word is kept in the block in either case; an existing chain is also told at once,
    // between two passes.
    if (m_pRenderChain) {
        BeginGraphChange();
        m_pRenderChain->SetSmartVolumeMode(value);
        EndGraphChange();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetSmartVolumeWordB(ULONG value) {
    Store(m_pParamBlock->m_nSmartVolumeWordB, LONG(value));
    // This word raises the dirty mark of the channel levels; it has none of its own here.
    m_pParamBlock->MarkChannelLevelsDirty();
    return S_OK;
}

// --- IGxEffect (operation 3 is Set3dSourceFactor of IEffectFilter) ---------------------------
// Each word goes into the parameter block and into every 3D listener, which then commits.

#define HX_GX_SETTER(Name, index, field)                                     \
    HRESULT CWdmDriverContext::Name(LONG value) {                            \
        Store(m_pParamBlock->m_a3dSourceWord[index], value);                 \
        for (C3dListenerParams* s = m_pPositionSources; s; s = s->m_pNext) { \
            s->CurrentGx().field = value;                                    \
            s->CommitDeferred();                                             \
        }                                                                    \
        return S_OK;                                                         \
    }

// Word n of the interface sits at index n - 1: Set3dSourceWord3 writes m_a3dSourceWord[2] and each
// listener's lSectorLevel. With an empty list the loop does nothing and the word is just kept in
// the block.
HX_GX_SETTER(Set3dSourceWord1, 0, lSwitch)
HX_GX_SETTER(Set3dSourceWord2, 1, lMirror)
HX_GX_SETTER(Set3dSourceWord3, 2, lSectorLevel)
HX_GX_SETTER(Set3dSourceWord4, 3, lSectorWidth)
HX_GX_SETTER(Set3dSourceWord5, 4, lRotation)

#undef HX_GX_SETTER

// --- IEnhancementEffects ---------------------------------------------------------------------

HRESULT CWdmDriverContext::EnableVoiceClarity(ULONG value) {
    // The engine is prepared only on the step from off to on, and before the enable is stored; a
    // repeated switch-on skips it.
    if (value != 0 && !m_pParamBlock->m_bVoiceClarityEnable) {
        // The four flags choose the engine by position: voice clarity, audio brilliant, virtual
        // bass, adaptive volume. Each of the four enable setters passes true for its own and false
        // for the rest.
        PrepareEngineAtEnable(true, false, false, false);
    }
    Store(m_pParamBlock->m_bVoiceClarityEnable, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetVoiceClarityA(LONG value) {
    Store(m_pParamBlock->m_nVoiceClarityA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVoiceClarityB(LONG value) {
    Store(m_pParamBlock->m_nVoiceClarityB, value);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableVirtualBass(ULONG value) {
    CEffectParamBlock* p = m_pParamBlock;
    // Switching on restarts the warm-up; the counter is reset before the enable is seen.
    if (value != 0 && LONG(value) != p->m_bVirtualBassEnable) {
        if (!p->m_bVirtualBassEnable) {
            PrepareEngineAtEnable(false, false, true, false);
        }
        Store(p->m_nVirtualBassFadeCounter, LONG(0));
    }
    Store(p->m_bVirtualBassEnable, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetVirtualBassMode(LONG value) {
    Store(m_pParamBlock->m_nVirtualBassMode, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVirtualBassA(LONG value) {
    Store(m_pParamBlock->m_nVirtualBassA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVirtualBassB(LONG value) {
    Store(m_pParamBlock->m_nVirtualBassB, value);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableAudioBrilliant(ULONG value) {
    // There is no counter to restart for this effect: changing one non-zero value for another only
    // stores it.
    if (value != 0 && !m_pParamBlock->m_bAudioBrilliantEnable) {
        PrepareEngineAtEnable(false, true, false, false);
    }
    Store(m_pParamBlock->m_bAudioBrilliantEnable, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetAudioBrilliant(LONG value) {
    Store(m_pParamBlock->m_nAudioBrilliant, value);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableAdaptiveVolume(ULONG value) {
    CEffectParamBlock* p = m_pParamBlock;
    // Follows the virtual bass: the engine is prepared on the step from 0, and the counter goes
    // back to 0 on any change to a new non-zero value, ahead of the enable.
    if (value != 0 && LONG(value) != p->m_bAdaptiveVolumeEnable) {
        if (!p->m_bAdaptiveVolumeEnable) {
            PrepareEngineAtEnable(false, false, false, true);
        }
        Store(p->m_nAdaptiveVolumeFadeCounter, LONG(0));
    }
    Store(p->m_bAdaptiveVolumeEnable, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetAdaptiveVolumeA(LONG value) {
    Store(m_pParamBlock->m_nAdaptiveVolumeA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetAdaptiveVolumeB(LONG value) {
    Store(m_pParamBlock->m_nAdaptiveVolumeB, value);
    return S_OK;
}

// --- IVirtualSurroundHp, IVirtualSurroundSpk -------------------------------------------------
// The first switch-on makes the engine, which the parameter block keeps; the engine is
// published before the enable, which is stored last. An engine that cannot be made leaves the
// enable 0 and answers E_OUTOFMEMORY. The settings are stored.

HRESULT CWdmDriverContext::EnableVirtualSurroundHp(ULONG value) {
    CEffectParamBlock* p = m_pParamBlock;
    if (!value) {
        // Switching off clears the enable and keeps the engine. The render path may still be
        // inside it, and the next switch-on uses it again without a new Init.
        Store(p->m_bVirtualSurroundHpEnable, LONG(0));
        return S_OK;
    }
    if (!p->m_pVirtualSurroundHp) {
        CVirtualSurroundHp* engine = new CVirtualSurroundHp(this, p);
        // Until Init succeeds the engine is known only to this function, so it can be deleted
        // without a graph change.
        if (!engine || !engine->Init()) {
            delete engine;
            Store(p->m_bVirtualSurroundHpEnable, LONG(0));
            return E_OUTOFMEMORY;
        }
        // Release order makes the finished engine visible together with its pointer; with a plain
        // store a reader could follow the pointer into memory not yet filled in.
        __atomic_store_n(&p->m_pVirtualSurroundHp, engine, __ATOMIC_RELEASE);
    }
    // Any non-zero argument is stored as 1.
    Store(p->m_bVirtualSurroundHpEnable, LONG(1));
    return S_OK;
}

HRESULT CWdmDriverContext::SetHpWordA(LONG value) {
    Store(m_pParamBlock->m_nHpWordA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetHpFloatA(FLOAT value) {
    if (!Finite(value)) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fHpFloatA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetHpWordB(LONG value) {
    Store(m_pParamBlock->m_nHpWordB, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetHpFloatB(FLOAT value) {
    if (!Finite(value)) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fHpFloatB, value);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableVirtualSurroundSpk(ULONG value) {
    CEffectParamBlock* p = m_pParamBlock;
    if (!value) {
        Store(p->m_bVirtualSurroundSpkEnable, LONG(0));
        return S_OK;
    }
    // The same steps as for the headphone engine, on a pointer and an enable of its own. Neither
    // setter clears the other's enable, so both may be on at once.
    if (!p->m_pVirtualSurroundSpk) {
        CVirtualSurroundSpk* engine = new CVirtualSurroundSpk(this, p);
        if (!engine || !engine->Init()) {
            delete engine;
            Store(p->m_bVirtualSurroundSpkEnable, LONG(0));
            return E_OUTOFMEMORY;
        }
        __atomic_store_n(&p->m_pVirtualSurroundSpk, engine, __ATOMIC_RELEASE);
    }
    Store(p->m_bVirtualSurroundSpkEnable, LONG(1));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpkFloatC(FLOAT value) {
    // Both ends are allowed, 0 and 10; a refused value leaves the stored one in force.
    if (!Finite(value) || value < 0.0f || value > 10.0f) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fSpkFloatC, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpkWordA(LONG value) {
    Store(m_pParamBlock->m_nSpkWordA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpkFloatA(FLOAT value) {
    if (!Finite(value)) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fSpkFloatA, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpkWordB(LONG value) {
    Store(m_pParamBlock->m_nSpkWordB, value);
    return S_OK;
}

HRESULT CWdmDriverContext::SetSpkFloatB(FLOAT value) {
    if (!Finite(value)) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fSpkFloatB, value);
    return S_OK;
}

// --- IFilterOutputOptions --------------------------------------------------------------------

HRESULT CWdmDriverContext::SetOutputOption1(ULONG value) {
    // Any value is accepted and only stored.
    Store(m_pParamBlock->m_nOutputOption1, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetOutputOption2(ULONG value) {
    Store(m_pParamBlock->m_nOutputOption2, LONG(value));
    return S_OK;
}

// --- ISfxEffect ------------------------------------------------------------------------------

HRESULT CWdmDriverContext::EnableSfx(ULONG value) {
    CEffectParamBlock* p = m_pParamBlock;
    // The wrapper stays in the block after a switch-off. A later switch-on finds it there and sets
    // it up again instead of making another.
    if (!value) {
        Store(p->m_bSfxEnable, LONG(0));
        return S_OK;
    }
    CSurroundHeadphone* wrapper = p->m_pSfxWrapper;
    // Decides how the render path is kept away: a new wrapper is private until it is published
    // below, an existing one needs the graph change. The two tests of this flag must agree, or a
    // change would be left open or closed without having been begun.
    const bool fresh = wrapper == nullptr;
    if (fresh) {
        wrapper = new CSurroundHeadphone;
        if (!wrapper) {
            return E_OUTOFMEMORY;
        }
    } else {
        // The render path may be running the wrapper: it waits while the wrapper is set up.
        BeginGraphChange();
    }
    // Zeroed first; the tag, the channel count and the rate are the only fields filled in.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.nChannels = 8;
    format.nSamplesPerSec = m_nInternalRate;
    // Mode 1 is headphones and mode 0 speakers, and SetSFXMode lets no other value in.
    // SetSpeakerMode therefore gets 1 for mode 0 and 0 for mode 1.
    const bool headphones = p->m_nSfxMode == 1;
    wrapper->SetEnabled(1);
    wrapper->SetSpeakerMode(p->m_nSfxMode == 0 ? 1 : 0);
    wrapper->SetFormat(&format);
    // Only the room of the mode in force is handed over. The other room stays in the block until a
    // call made in that mode.
    if (headphones) {
        wrapper->SetHeadphoneRoom(p->m_nSfxHpRoom);
    } else {
        wrapper->SetSpeakerRoom(p->m_nSfxSpkRoom);
    }
    if (fresh) {
        // Published whole: the render path takes the pointer once per block.
        __atomic_store_n(&p->m_pSfxWrapper, wrapper, __ATOMIC_RELEASE);
    } else {
        EndGraphChange();
    }
    // Reset ahead of the enable, so a reader that sees the effect on also sees the fade at its
    // start. Unlike the virtual bass, a repeated switch-on restarts the fade too.
    Store(p->m_nSfxFadeCounter, LONG(0));
    Store(p->m_bSfxEnable, LONG(1));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSFXMode(ULONG mode) {
    FilterTrace("CWdmDriverContext::SetSFXMode(%d)\n", int(mode));
    if (mode > 1) {
        return E_INVALIDARG;
    }
    // Just stored here; EnableSfx reads it when it sets the wrapper up.
    Store(m_pParamBlock->m_nSfxMode, LONG(mode));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSFXSpkRoom(ULONG room) {
    if (room > 3) {
        return E_INVALIDARG;
    }
    // Room 3 is the largest room, 2.
    const LONG stored = room == 3 ? 2 : LONG(room);
    Store(m_pParamBlock->m_nSfxSpkRoom, stored);
    // Traces the room as stored, so a call with 3 shows up as 2.
    FilterTrace("CWdmDriverContext::SetSFXSpkRoom(%d)\n", int(stored));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSFXHpRoom(ULONG room) {
    // The headphone rooms are 0 to 2, with no alias: 3 is refused here although SetSFXSpkRoom
    // accepts it.
    if (room > 2) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_nSfxHpRoom, LONG(room));
    FilterTrace("CWdmDriverContext::SetSFXHpRoom(%d)\n", int(room));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSfxOptionC(ULONG value) {
    // The argument is unsigned, so the upper limit is the only test needed; the three option
    // setters below rely on the same.
    if (value > 4) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_nSfxOptionC, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSfxOptionD(ULONG value) {
    if (value > 3) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_nSfxOptionD, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSfxOptionA(ULONG value) {
    if (value > 1) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_nSfxOptionA, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSfxOptionB(ULONG value) {
    if (value > 1) {
        return E_INVALIDARG;
    }
    Store(m_pParamBlock->m_nSfxOptionB, LONG(value));
    return S_OK;
}

HRESULT CWdmDriverContext::SetSfxLevel(FLOAT value) {
    // Both ends are allowed. The finite test has to stay, as a NaN would pass the two comparisons.
    if (!Finite(value) || value < 0.0f || value > 6.02f) {
        return E_INVALIDARG;
    }
    StoreFloatRelease(m_pParamBlock->m_fSfxLevel, value);
    return S_OK;
}

// Operations that do nothing.
HRESULT CWdmDriverContext::SetSpeakerFlag(ULONG, UCHAR) {
    // The arguments are not looked at, so any index is accepted; the caller sees success.
    return S_OK;
}
HRESULT CWdmDriverContext::SpeakerPlacementUnused8() {
    return S_OK;
}
HRESULT CWdmDriverContext::ProLogicUnused5() {
    return S_OK;
}
