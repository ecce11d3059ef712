/*
 * Holds the settings of one effects filter and hands them from the configuration path to the
 * render path without a lock. Writers store plain words with relaxed atomics and then set a dirty
 * mask with release order; readers clear their part of the mask with acquire order and only then
 * copy the words. That order is what keeps an update from being lost, though a copy may mix old
 * and new words for one block. The constructor sets defaults and marks most groups dirty so that
 * they are applied at the start. The enable rules at the end combine the switches with the
 * speaker-configuration code to decide which processing applies.
 */
#include "driver/fx/interfaces/EffectParamBlock.h"

#include <cstring>

namespace {

// Degrees, one entry per mix channel. Entries 0 to 3 and 5 to 6 are mirrored pairs, such as -45
// and 45; entry 4 is straight ahead at 0 and entry 7 stands alone at 90.
constexpr FLOAT kSpeakerAzimuthDefault[kMixChannels] = {-45, 45, -135, 135, 0, -165, 165, 90};

// Relaxed order keeps a word from being torn but orders nothing against other words; the release
// in SetMask afterwards does that. T is deduced from both arguments, so the field and the value
// must have the same type.
template <class T>
void StoreWord(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

template <class T>
T LoadWord(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// The __atomic_store_n builtin takes integers and pointers, not floats, so the bit pattern travels
// as a ULONG: 0.5f is stored as 0x3F000000.
void StoreFloat(FLOAT& field, FLOAT value) {
    ULONG bits;
    std::memcpy(&bits, &value, sizeof(bits));
    __atomic_store_n(reinterpret_cast<ULONG*>(&field), bits, __ATOMIC_RELAXED);
}

FLOAT LoadFloat(const FLOAT& field) {
    const ULONG bits = __atomic_load_n(reinterpret_cast<const ULONG*>(&field), __ATOMIC_RELAXED);
    FLOAT value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Copies the terminating zero too and checks no bound, so each text must end before the next
// offset. The notice, for example, takes 29 bytes from offset 20 and ends at 48, below the next
// text at 60.
void PutText(BYTE* record, size_t at, const char* text) {
    std::memcpy(record + at, text, std::strlen(text) + 1);
}

}  // namespace

// The memset wipes the whole object, so defaults must be assigned after it, not in member
// initialisers, and the class must not gain virtual functions or members with constructors of
// their own.
CEffectParamBlock::CEffectParamBlock(IEffectContext* pFilter) {
    // The block comes from uninitialised pool: every field without a default starts at 0,
    // the gaps of the version record included.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_pFilter = pFilter;
    m_nSpeakerConfigCode = kSpeakerTwoSpeakers;

    m_f3dSourceFactor = 1.0f;
    // By the GX accessors, word 2 is the sector level in millibels, so 2000 is 20 dB, and word 3
    // is the sector width of 60 degrees.
    m_a3dSourceWord[2] = 2000;
    m_a3dSourceWord[3] = 60;
    m_nSfxHpRoom = 1;
    m_nSfxOptionC = 3;
    m_nSfxOptionD = 3;
    m_nVoiceClarityA = 5;
    m_nVirtualBassA = 5;
    m_nAdaptiveVolumeA = 100;

    m_aVSpeakerHead[0] = 1;
    m_aVSpeakerHead[1] = 1;
    m_nVSpeakerLevel = 100;
    // The mask starts at 0x6F. Only kVSpeakerPositionsDirty (0x10) is left out, so the zeroed
    // position tables aren't announced until a writer marks them.
    m_nVSpeakerDirty = kVSpeakerModeDirty | kVSpeakerLevelDirty | kVSpeakerGainDirty |
                       kVSpeakerHeadDirty | kVSpeakerDistanceDirty | kVSpeakerDelaysDirty;

    // Every grouped mask starts dirty, so the first block applies every group.
    m_nProLogicDirty = kAllDirty;
    m_nNeoDirty = kAllDirty;
    m_nEnvironmentDirty = kAllDirty;
    m_nNeoExtra = 1;
    // Word 0 stays 0, so the decoder starts switched off but with mode 2 and its parameters in
    // place.
    m_aProLogic[1] = 2;
    m_aProLogic[2] = 7;
    m_aProLogic[3] = 3;
    m_aEnvironment[0] = 1;
    m_aEnvironment[1] = 7;
    m_aEnvironment[2] = 3;
    m_Neo = NeoParams{0, 1, 0.5f, 0};
    m_nDolbyHpRoom = 1;
    m_nDolbySpkRoom = 4;

    // Zero would read as 0 dB, a full-level peak. The floor 0xFFA00000 is -96 * 65536, the lowest
    // level used here.
    for (LONG& peak : m_aBandPeak) {
        peak = kLevelFloorDb;
    }
    m_nVoicePanOption = 1;
    m_fReferenceDistance = 1.0f;
    for (ULONG i = 0; i < kMixChannels; ++i) {
        m_afSpeakerAzimuth[i] = kSpeakerAzimuthDefault[i];
        m_afSpeakerDistance[i] = 1.0f;
    }
    m_nShifterDirty = kAllDirty;

    m_nKaraokeDirty = kKaraokeSwitchDirty | kKeyShiftSwitchDirty | kKeyShiftLevelDirty |
                      kVocalFadingSwitchDirty | kVocalFadingLevelDirty;
    m_bKaraoke = 1;
    m_nKaraokeSpare = 1;
    m_nKeyShiftLevel = 2;
    m_nMixerStartLevel = 0x7FFF;
    // 0x8000 is 32768, which is unity on this field's linear scale.
    m_nLevelCeiling = 0x8000;
    // These are linear factors, so the zero left by the memset would mean silence rather than no
    // change.
    for (FLOAT& gain : m_afChannelGain) {
        gain = 1.0f;
    }
    // The levels themselves stay at 0, which is 0 dB, and the first TakeChannelLevels reports them
    // as new.
    m_nChannelLevelDirty = kAllDirty;
    m_bWideningDisable = 1;

    PutText(m_aVersionRecord, kVersionEngineAt, "1083.4.0.0");
    PutText(m_aVersionRecord, kVersionNoticeAt, "Tervel Audio effects library");
    PutText(m_aVersionRecord, kVersionPlatformAt, "x86 32-bit");
    PutText(m_aVersionRecord, kVersionComponentAt[0], "1.1.3");
    PutText(m_aVersionRecord, kVersionComponentAt[1], "1.1.3");
    PutText(m_aVersionRecord, kVersionComponentAt[2], "1.1.4");
    PutText(m_aVersionRecord, kVersionComponentAt[3], "1.0.1");
}

// The engine pointers are raw and nothing is destroyed here. The owning filter must call
// ReleaseSfxWrapper and ReleaseVirtualSurroundEngines before it deletes the block.
CEffectParamBlock::~CEffectParamBlock() = default;

// --- Reverb return levels -------------------------------------------------------------------

void CEffectParamBlock::SetReverbReturnLevels(LONG front, LONG rear) {
    StoreWord(m_nReverbReturnFront, front);
    StoreWord(m_nReverbReturnRear, rear);
    MarkReverbReturnChanged();
}

bool CEffectParamBlock::TakeReverbReturnLevels(LONG* front, LONG* rear) {
    if (!LoadMask(m_nReverbReturnChanged)) {
        return false;
    }
    // Clearing comes before copying: a write that lands in between sets the mark again and is
    // taken next time. The other way round, its mark would be wiped unread.
    ClearMask(m_nReverbReturnChanged, 1);
    // Either pointer may be null, but the mark is already gone, so a level skipped here isn't
    // offered again until the next write.
    if (front) {
        *front = LoadWord(m_nReverbReturnFront);
    }
    if (rear) {
        *rear = LoadWord(m_nReverbReturnRear);
    }
    return true;
}

// --- Grouped parameters ---------------------------------------------------------------------

int CEffectParamBlock::GetEnvironment(LONG* out, ULONG bits) {
    // A null pointer returns before the mask is touched, so the group stays dirty for a later
    // call.
    if (!out) {
        return 0;
    }
    // Only the caller's bits go: 0xFFFFFFFF with bits 0x2 becomes 0xFFFFFFFD, and the other stages
    // still see their update. The copy below happens whether or not a bit was set.
    ClearMask(m_nEnvironmentDirty, bits);
    for (ULONG i = 0; i < kEnvironmentWords; ++i) {
        out[i] = LoadWord(m_aEnvironment[i]);
    }
    return 1;
}

int CEffectParamBlock::GetProLogicParams(ULONG* out, ULONG bits) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nProLogicDirty, bits);
    for (ULONG i = 0; i < kProLogicWords; ++i) {
        out[i] = LoadWord(m_aProLogic[i]);
    }
    return 1;
}

int CEffectParamBlock::GetNeoParams(NeoParams* out, ULONG bits) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nNeoDirty, bits);
    out->lEnable = LoadWord(m_Neo.lEnable);
    out->lMode = LoadWord(m_Neo.lMode);
    out->fLevel = LoadFloat(m_Neo.fLevel);
    out->lIndex = LoadWord(m_Neo.lIndex);
    return 1;
}

int CEffectParamBlock::SetEnvironment(const LONG* in) {
    if (!in) {
        return 0;
    }
    for (ULONG i = 0; i < kEnvironmentWords; ++i) {
        StoreWord(m_aEnvironment[i], in[i]);
    }
    // Comes after the words, so a stage that sees its bit also sees the new values; every bit is
    // set because each stage clears only its own.
    SetMask(m_nEnvironmentDirty, kAllDirty);
    return 1;
}

int CEffectParamBlock::SetNeoParams(const NeoParams* in) {
    if (!in) {
        return 0;
    }
    StoreWord(m_Neo.lEnable, in->lEnable);
    StoreWord(m_Neo.lMode, in->lMode);
    StoreFloat(m_Neo.fLevel, in->fLevel);
    StoreWord(m_Neo.lIndex, in->lIndex);
    SetMask(m_nNeoDirty, kAllDirty);
    return 1;
}

int CEffectParamBlock::SetProLogicParams(ULONG* in) {
    if (!in) {
        return 0;
    }
    for (ULONG i = 0; i < kProLogicWords; ++i) {
        // Bit 31 is the mark this method puts on the caller's words, so it is stripped here and
        // never reaches the stored group. A caller can pass the same array again.
        StoreWord(m_aProLogic[i], in[i] & 0x7FFFFFFFu);
    }
    SetMask(m_nProLogicDirty, kAllDirty);
    // The mode is compared without bit 31, in step with the value just stored.
    const ULONG mode = in[1] & 0x7FFFFFFFu;
    // With mode 3, a caller's word of 7 is stored as 7 and comes back as 0x80000007; a later call
    // with mode 2 turns it back into 7.
    for (ULONG i = 2; i < kProLogicWords; ++i) {
        if (mode == 3) {
            in[i] |= 0x80000000u;
        } else if (mode == 2) {
            in[i] &= 0x7FFFFFFFu;
        }
    }
    return 1;
}

// --- Virtual speaker ------------------------------------------------------------------------

int CEffectParamBlock::TakeVSpeakerMode(LONG* out3) {
    if (!out3) {
        return 0;
    }
    // The seven virtual speaker groups share one mask, so each take must clear its own bit and
    // leave the rest.
    ClearMask(m_nVSpeakerDirty, kVSpeakerModeDirty);
    for (ULONG i = 0; i < 3; ++i) {
        out3[i] = LoadWord(m_aVSpeakerMode[i]);
    }
    return 1;
}

int CEffectParamBlock::TakeVSpeakerLevel(LONG* out) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerLevelDirty);
    *out = LoadWord(m_nVSpeakerLevel);
    return 1;
}

int CEffectParamBlock::TakeVSpeakerGain(FLOAT* out) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerGainDirty);
    *out = LoadFloat(m_fVSpeakerGain);
    return 1;
}

// Hands out the address of the live table, not a copy. Later writes show through the pointer, and
// it must not be used after the block is gone.
int CEffectParamBlock::TakeVSpeakerHeadPos(LONG** out) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerHeadDirty);
    *out = m_aVSpeakerHead;
    return 1;
}

int CEffectParamBlock::TakeVSpeakerPositions(FLOAT** outA, FLOAT** outB) {
    // Both addresses are needed, since one bit covers both tables; if either is null the bit stays
    // set.
    if (!outA || !outB) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerPositionsDirty);
    *outA = m_afVSpeakerPosA;
    *outB = m_afVSpeakerPosB;
    return 1;
}

int CEffectParamBlock::TakeVSpeakerDistance(LONG* out) {
    if (!out) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerDistanceDirty);
    *out = LoadWord(m_nVSpeakerDistance);
    return 1;
}

int CEffectParamBlock::TakeVSpeakerDelays(LONG* out3) {
    if (!out3) {
        return 0;
    }
    ClearMask(m_nVSpeakerDirty, kVSpeakerDelaysDirty);
    for (ULONG i = 0; i < 3; ++i) {
        out3[i] = LoadWord(m_aVSpeakerDelay[i]);
    }
    return 1;
}

// --- Speaker shifter and channel levels -----------------------------------------------------

void CEffectParamBlock::SetPlacementMode(LONG value) {
    StoreWord(m_bSpeakerShifterEnable, value);
    SetMask(m_nShifterDirty, kAllDirty);
}

LONG CEffectParamBlock::TakePlacementMode(ULONG bits) {
    // With nothing pending, the atomic read-modify-write is skipped; the enable is returned either
    // way, so the result doesn't tell whether it changed.
    if (LoadMask(m_nShifterDirty) != 0) {
        ClearMask(m_nShifterDirty, bits);
    }
    return LoadWord(m_bSpeakerShifterEnable);
}

// A result of 0 means a null pointer or no change. In the second case *out has still been set to
// the live table, so the caller can go on using the levels.
int CEffectParamBlock::TakeChannelLevels(LONG** out, ULONG bits) {
    if (!out) {
        return 0;
    }
    *out = m_aChannelLevelDb;
    if (LoadMask(m_nChannelLevelDirty) == 0) {
        return 0;
    }
    ClearMask(m_nChannelLevelDirty, bits);
    return 1;
}

// The pointer isn't checked and must refer to kMixChannels levels.
void CEffectParamBlock::SetChannelLevels(const LONG* levels) {
    for (ULONG i = 0; i < kMixChannels; ++i) {
        StoreWord(m_aChannelLevelDb[i], levels[i]);
    }
    MarkChannelLevelsDirty();
}

// --- Dolby switches -------------------------------------------------------------------------

namespace {
// Returns 1 whether or not it stored anything, so callers can't learn of a change from it. No
// dirty mask is set for these words.
int StoreIfDifferent(LONG& field, LONG value) {
    if (LoadWord(field) != value) {
        StoreWord(field, value);
    }
    return 1;
}
}  // namespace

int CEffectParamBlock::SetDolbyHpEnable(LONG value) {
    return StoreIfDifferent(m_bDolbyHpEnable, value);
}
int CEffectParamBlock::SetDolbyHpV2Enable(LONG value) {
    return StoreIfDifferent(m_bDolbyHpV2Enable, value);
}
int CEffectParamBlock::SetDolbySpkEnable(LONG value) {
    return StoreIfDifferent(m_bDolbySpkEnable, value);
}
int CEffectParamBlock::SetDolbyHpRoom(LONG value) {
    return StoreIfDifferent(m_nDolbyHpRoom, value);
}
int CEffectParamBlock::SetDolbySpkRoom(LONG value) {
    return StoreIfDifferent(m_nDolbySpkRoom, value);
}

// Reads kEqBands levels from an unchecked pointer. No mask goes with the peaks, so a reader may
// see bands from two different updates.
void CEffectParamBlock::StorePeakLevels(const LONG* levels) {
    for (ULONG i = 0; i < kEqBands; ++i) {
        StoreWord(m_aBandPeak[i], levels[i]);
    }
}

// --- Enable rules ---------------------------------------------------------------------------

bool CEffectParamBlock::IsHeadphoneVirtualizerEnabled() const {
    // The m_bSfxEnable switch counts here and in the speaker rule alike; m_nSfxMode isn't
    // consulted.
    return LoadWord(m_bDolbyHpEnable) || LoadWord(m_bDolbyHpV2Enable) ||
           LoadWord(m_bVirtualSurroundHpEnable) || LoadWord(m_bSfxEnable);
}

bool CEffectParamBlock::IsSpeakerVirtualizerEnabled() const {
    return m_bDolbySpkEnable || m_bVirtualSurroundSpkEnable || m_bSfxEnable;
}

bool CEffectParamBlock::IsDolbyHeadphoneOn() const {
    return m_nSpeakerConfigCode == kSpeakerHeadphones && m_bDolbyHpEnable;
}

bool CEffectParamBlock::IsDolbyHeadphoneV2On() const {
    return m_nSpeakerConfigCode == kSpeakerHeadphones && m_bDolbyHpV2Enable;
}

bool CEffectParamBlock::IsDolbySpeakerOn() const {
    // Read once, so both comparisons judge the same code even if the configuration changes
    // meanwhile.
    const LONG code = m_nSpeakerConfigCode;
    return (code == kSpeakerTwoSpeakers || code == kSpeaker51Virtual) && m_bDolbySpkEnable;
}

bool CEffectParamBlock::IsVirtualizerOn() const {
    switch (m_nSpeakerConfigCode) {
        case kSpeakerHeadphones:
            return IsHeadphoneVirtualizerEnabled();
        case kSpeakerTwoSpeakers:
        case kSpeaker51Virtual:
            return IsSpeakerVirtualizerEnabled();
        default:
            return false;
    }
}

bool CEffectParamBlock::IsUpmixRequired() const {
    // An exact comparison, not a bit test: flags of 0x1 pass, while 0x9, which adds
    // kUpmixHalfFold, gives false.
    if (m_nUpmixFlags != kUpmixOn) {
        return false;
    }
    switch (m_nSpeakerConfigCode) {
        case kSpeakerQuad:
        case kSpeakerSurround:
        case kSpeaker51:
            return true;
        case kSpeakerTwoSpeakers:
            return m_bDolbySpkEnable != 0;
        case kSpeakerHeadphones:
            return m_bDolbyHpEnable != 0;
        default:
            return false;
    }
}

// For two speakers and headphones this is the counterpart of IsUpmixRequired: with flags of 0x1
// and steady settings, exactly one of the two is true, chosen by the matching Dolby switch.
bool CEffectParamBlock::IsUpmixToStereo() const {
    if (m_nUpmixFlags != kUpmixOn) {
        return false;
    }
    switch (m_nSpeakerConfigCode) {
        case kSpeakerTwoSpeakers:
            return m_bDolbySpkEnable == 0;
        case kSpeakerHeadphones:
            return m_bDolbyHpEnable == 0;
        default:
            return false;
    }
}

namespace {
// A decoder's output reaches two channels only through a virtualiser that folds it back.
bool DecoderActive(LONG enable, LONG code, bool headphoneVirtualizer, bool speakerVirtualizer) {
    if (!enable) {
        return false;
    }
    if (code == kSpeakerHeadphones) {
        return headphoneVirtualizer;
    }
    if (code == kSpeakerTwoSpeakers) {
        return speakerVirtualizer;
    }
    // Any other code needs the enable alone. Code 6 with the decoder on gives true with no
    // virtualiser running, while code 1 would need a headphone one.
    return true;
}
}  // namespace

bool CEffectParamBlock::IsProLogicActive() const {
    // Both virtualiser rules are evaluated before the call, whatever the code; DecoderActive then
    // uses at most one of them.
    return DecoderActive(LONG(LoadWord(m_aProLogic[0])), m_nSpeakerConfigCode,
                         IsHeadphoneVirtualizerEnabled(), IsSpeakerVirtualizerEnabled());
}

bool CEffectParamBlock::IsNeoActive() const {
    return DecoderActive(LoadWord(m_Neo.lEnable), m_nSpeakerConfigCode,
                         IsHeadphoneVirtualizerEnabled(), IsSpeakerVirtualizerEnabled());
}
