// CEffectParamBlock: every effect setting of one effects filter, between the configuration
// path that writes it and the render path that reads it once per block, without a lock.
//
// Dirty-mask protocol: a writer stores a group's words first and sets the group's mask after;
// each reading stage owns one bit of a mask, clears it and then copies the group. A group
// written while a stage copies it may be seen half old and half new for one block, but its
// mask is set again after the words, so the stage reads the whole group again at its next
// block and no update is lost.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/IEffectFilter.h"

class IEffectContext;
class CVirtualSurroundHp;
class CVirtualSurroundSpk;
class CSurroundHeadphone;

// Speaker-configuration codes (the low byte of the speaker-configuration word).
using SpeakerConfigCode = LONG;
constexpr SpeakerConfigCode kSpeakerHeadphones = 1;
constexpr SpeakerConfigCode kSpeakerStereo = 2;
constexpr SpeakerConfigCode kSpeakerQuad = 3;
constexpr SpeakerConfigCode kSpeakerTwoSpeakers = 4;
constexpr SpeakerConfigCode kSpeakerSurround = 5;
constexpr SpeakerConfigCode kSpeaker51 = 6;
constexpr SpeakerConfigCode kSpeaker71 = 7;
constexpr SpeakerConfigCode kSpeaker51Surround = 19;
constexpr SpeakerConfigCode kSpeaker51Virtual = 20;

constexpr ULONG kAllDirty = 0xFFFFFFFFu;
constexpr LONG kLevelFloorDb = LONG(0xFFA00000);  // -96 dB in 16.16
constexpr ULONG kMixChannels = 8;
constexpr ULONG kEqBands = 10;
constexpr ULONG kChannelGains = 10;

// Virtual speaker dirty bits.
constexpr ULONG kVSpeakerModeDirty = 0x1;
constexpr ULONG kVSpeakerLevelDirty = 0x2;
constexpr ULONG kVSpeakerGainDirty = 0x4;
constexpr ULONG kVSpeakerHeadDirty = 0x8;
constexpr ULONG kVSpeakerPositionsDirty = 0x10;
constexpr ULONG kVSpeakerDistanceDirty = 0x20;
constexpr ULONG kVSpeakerDelaysDirty = 0x40;

// Karaoke dirty bits.
constexpr ULONG kKaraokeSwitchDirty = 0x1;
constexpr ULONG kKeyShiftSwitchDirty = 0x2;
constexpr ULONG kKeyShiftLevelDirty = 0x4;
constexpr ULONG kVocalFadingSwitchDirty = 0x8;
constexpr ULONG kVocalFadingLevelDirty = 0x10;

// Upmix flag bits.
constexpr LONG kUpmixOn = 0x1;
constexpr LONG kUpmixHalfFold = 0x8;

// Byte offsets of the version record's texts.
constexpr size_t kVersionEngineAt = 0;
constexpr size_t kVersionNoticeAt = 20;
constexpr size_t kVersionPlatformAt = 60;
constexpr size_t kVersionComponentAt[4] = {80, 92, 104, 116};

class CEffectParamBlock : public CAlignedNew {
public:
    explicit CEffectParamBlock(IEffectContext* pFilter);
    // Releases the engines the block owns.
    ~CEffectParamBlock();

    CEffectParamBlock(const CEffectParamBlock&) = delete;
    CEffectParamBlock& operator=(const CEffectParamBlock&) = delete;

    // --- Grouped parameters. Each returns 1, or 0 when its pointer is null.
    bool IsEnvironmentDirty(ULONG bits) const {
        return (LoadMask(m_nEnvironmentDirty) & bits) != 0;
    }
    bool IsProLogicDirty(ULONG bits) const { return (LoadMask(m_nProLogicDirty) & bits) != 0; }
    bool IsNeoDirty(ULONG bits) const { return (LoadMask(m_nNeoDirty) & bits) != 0; }
    // Clear `bits` of the group's mask, then copy the group.
    int GetEnvironment(LONG* out, ULONG bits);
    int GetProLogicParams(ULONG* out, ULONG bits);
    int GetNeoParams(NeoParams* out, ULONG bits);
    // Store the group, then set every bit of its mask.
    int SetEnvironment(const LONG* in);
    int SetNeoParams(const NeoParams* in);
    // Stores the five words with bit 31 clear; then marks the caller's words 2 to 4: bit 31
    // set for mode 3, clear for mode 2, untouched for other modes.
    int SetProLogicParams(ULONG* in);

    // --- Virtual speaker: each take clears its own dirty bit.
    int TakeVSpeakerMode(LONG* out3);
    int TakeVSpeakerLevel(LONG* out);
    int TakeVSpeakerGain(FLOAT* out);
    int TakeVSpeakerHeadPos(LONG** out);
    int TakeVSpeakerPositions(FLOAT** outA, FLOAT** outB);
    int TakeVSpeakerDistance(LONG* out);
    int TakeVSpeakerDelays(LONG* out3);
    // Writers: store the word(s), then set the bit.
    void MarkVSpeakerDirty(ULONG bits) { SetMask(m_nVSpeakerDirty, bits); }

    // --- Speaker shifter.
    void SetPlacementMode(LONG value);
    // Clears `bits` unless the mask is already 0; returns the enable.
    LONG TakePlacementMode(ULONG bits);

    // --- Channel level record: its address in out; 0 when the mask is 0, else clears bits.
    int TakeChannelLevels(LONG** out, ULONG bits);
    void SetChannelLevels(const LONG* levels);

    // --- Other dirty masks, for writers.
    void MarkKaraokeDirty(ULONG bits) { SetMask(m_nKaraokeDirty, bits); }
    void MarkEqDirty(ULONG bits) { SetMask(m_nEqDirty, bits); }
    void MarkShifterDirty(ULONG bits) { SetMask(m_nShifterDirty, bits); }
    void MarkChannelLevelsDirty() { SetMask(m_nChannelLevelDirty, kAllDirty); }
    // Readers: whether any of `bits` is set, and clearing them.
    static bool TestMask(const volatile ULONG& mask, ULONG bits) {
        return (LoadMask(mask) & bits) != 0;
    }
    static void ClearMask(volatile ULONG& mask, ULONG bits) {
        __atomic_fetch_and(&mask, ~bits, __ATOMIC_ACQ_REL);
    }
    static void SetMask(volatile ULONG& mask, ULONG bits) {
        __atomic_fetch_or(&mask, bits, __ATOMIC_RELEASE);
    }
    static ULONG LoadMask(const volatile ULONG& mask) {
        return __atomic_load_n(&mask, __ATOMIC_ACQUIRE);
    }

    // --- Dolby switches: store the word when it differs; return 1.
    int SetDolbyHpEnable(LONG value);
    int SetDolbyHpV2Enable(LONG value);
    int SetDolbySpkEnable(LONG value);
    int SetDolbyHpRoom(LONG value);
    int SetDolbySpkRoom(LONG value);

    // --- Band meter: ten 16.16 dB levels.
    void StorePeakLevels(const LONG* levels);

    // The engines the block holds are made and destroyed by the filter that owns it (these
    // two are defined with the filter, above the engines), before it deletes the block.
    // Destroys the owned surround-headphone wrapper, if any.
    void ReleaseSfxWrapper();
    // Destroys the two owned virtual surround engines, if any.
    void ReleaseVirtualSurroundEngines();

    // --- Enable rules, by the speaker-configuration code in force.
    bool IsDolbyHeadphoneOn() const;
    bool IsDolbyHeadphoneV2On() const;
    bool IsDolbySpeakerOn() const;
    bool IsVirtualizerOn() const;
    bool IsUpmixRequired() const;
    bool IsUpmixToStereo() const;
    bool IsProLogicActive() const;
    bool IsNeoActive() const;

    const BYTE* VersionRecord() const { return m_aVersionRecord; }

    // --- GX values of the 3D model: the 3D source factor and words are the listener-wide
    // rolloff multiplier, switch, mirror flag, sector level (millibels), sector width and
    // rotation (degrees).
    FLOAT GxRolloffMultiplier() const { return m_f3dSourceFactor; }
    LONG GxSwitch() const { return m_a3dSourceWord[0]; }
    LONG GxMirror() const { return m_a3dSourceWord[1]; }
    LONG GxSectorLevel() const { return m_a3dSourceWord[2]; }
    LONG GxSectorWidth() const { return m_a3dSourceWord[3]; }
    LONG GxRotation() const { return m_a3dSourceWord[4]; }

    // --- Reverb return levels (16.16 dB) of the global reverb node: the writer stores both
    // levels, then marks them changed; the reverb node clears the mark when it takes them.
    void SetReverbReturnLevels(LONG front, LONG rear);
    void MarkReverbReturnChanged() { SetMask(m_nReverbReturnChanged, 1); }
    // Clears the mark and copies both levels; false (nothing copied) when not marked.
    bool TakeReverbReturnLevels(LONG* front, LONG* rear);

    // The fields, in declared order. Single words are stored whole; the render path reads
    // the grouped ones through the accessors above.
    LONG m_aGlobalReverbPair[2];
    LONG m_bGlobalReverbPairSet;
    LONG m_nSpare0;
    CVirtualSurroundHp* m_pVirtualSurroundHp;
    CVirtualSurroundSpk* m_pVirtualSurroundSpk;
    LONG m_bVirtualSurroundHpEnable;
    LONG m_bVirtualSurroundSpkEnable;
    LONG m_nHpWordA;
    LONG m_nHpWordB;
    LONG m_nSpkWordA;
    LONG m_nSpkWordB;
    FLOAT m_fSpkFloatC;  // 0..10
    FLOAT m_fHpFloatA;
    FLOAT m_fHpFloatB;
    FLOAT m_fSpkFloatA;
    FLOAT m_fSpkFloatB;
    LONG m_nOutputOption1;
    LONG m_nOutputOption2;
    FLOAT m_f3dSourceFactor;
    LONG m_a3dSourceWord[5];
    LONG m_bSfxEnable;
    LONG m_nSfxSpkRoom;  // 0..2
    LONG m_nSfxHpRoom;   // 0..2
    LONG m_nSfxMode;     // 0 speakers, 1 headphones
    LONG m_nSfxOptionA;
    LONG m_nSfxOptionB;
    LONG m_nSfxOptionC;  // 0..4
    LONG m_nSfxOptionD;  // 0..3
    LONG m_nSfxFadeCounter;
    FLOAT m_fSfxLevel;  // 0..6.02
    CSurroundHeadphone* m_pSfxWrapper;
    LONG m_bVoiceClarityEnable;
    LONG m_nVoiceClarityA;
    LONG m_nVoiceClarityB;
    LONG m_bVirtualBassEnable;
    LONG m_nVirtualBassMode;
    LONG m_nVirtualBassA;
    LONG m_nVirtualBassB;
    LONG m_bAdaptiveVolumeEnable;
    LONG m_nAdaptiveVolumeB;
    LONG m_nAdaptiveVolumeA;
    LONG m_bAudioBrilliantEnable;
    LONG m_nAudioBrilliant;
    LONG m_nVirtualBassFadeCounter;
    LONG m_nAdaptiveVolumeFadeCounter;
    IEffectContext* m_pFilter;
    SpeakerConfigCode m_nSpeakerConfigCode;
    LONG m_aVSpeakerMode[3];
    LONG m_nVSpeakerDistance;
    LONG m_aVSpeakerHead[8];
    LONG m_nVSpeakerLevel;
    volatile ULONG m_nVSpeakerDirty;
    FLOAT m_fVSpeakerGain;  // dB, -12..12
    FLOAT m_afVSpeakerPosA[kMixChannels];
    FLOAT m_afVSpeakerPosB[kMixChannels];
    LONG m_aVSpeakerDelay[3];
    volatile ULONG m_nProLogicDirty;
    volatile ULONG m_nNeoDirty;
    volatile ULONG m_nEnvironmentDirty;
    LONG m_nNeoExtra;
    ULONG m_aProLogic[kProLogicWords];
    LONG m_aEnvironment[kEnvironmentWords];
    NeoParams m_Neo;
    LONG m_nProLogicGainOption;
    LONG m_nUpmixOption;
    LONG m_bDolbyHpEnable;
    LONG m_bDolbyHpV2Enable;
    LONG m_nDolbyHpRoom;
    LONG m_bDolbySpkEnable;
    LONG m_nDolbySpkRoom;
    LONG m_nOutputSampleFormat;  // 0 16-bit, 1 24-bit, 2 to 5 32-bit
    LONG m_bEqEnable;
    LONG m_aEqBandGain[kMixChannels][kEqBands];  // 16.16 dB
    LONG m_aEqNormGain[kMixChannels][kEqBands];
    LONG m_bBandMeterEnable;
    LONG m_aBandPeak[kEqBands];  // 16.16 dB
    volatile ULONG m_nEqDirty;   // bit n = channel row n
    LONG m_nVoicePanOption;
    LONG m_bSpeakerShifterEnable;
    FLOAT m_fReferenceDistance;
    FLOAT m_afSpeakerAzimuth[kMixChannels];    // degrees
    FLOAT m_afSpeakerElevation[kMixChannels];  // degrees
    FLOAT m_afSpeakerDistance[kMixChannels];
    FLOAT m_afSpeakerGain[kMixChannels];  // linear
    LONG m_aSpeakerGainDb[kMixChannels];  // 16.16 dB
    volatile ULONG m_nShifterDirty;
    volatile ULONG m_nKaraokeDirty;
    LONG m_bKaraoke;
    LONG m_bKeyShift;
    LONG m_bVocalFading;
    LONG m_nKaraokeSpare;
    LONG m_nKeyShiftLevel;
    LONG m_nVocalFadingLevel;
    LONG m_nMixerStartLevel;
    LONG m_nLevelCeiling;  // linear, 32768 = unity
    LONG m_nSmartVolumeWordB;
    LONG m_nSmartVolume;
    FLOAT m_afChannelGain[kChannelGains];
    SHORT m_aChannelLevel[kMixChannels];
    volatile ULONG m_nChannelLevelDirty;
    LONG m_nUpmixFlags;
    LONG m_bVSpeakerBypass;
    LONG m_bDitherEnable;
    LONG m_bLfeMute;
    LONG m_bHighRateSwitch;
    LONG m_aChannelLevelDb[kMixChannels];  // 16.16 dB
    LONG m_nRateClass;                     // 4 up to 48000 Hz, 5 at 96000 Hz, 6 at 192000 Hz
    LONG m_nLatencyMs;
    BYTE m_aVersionRecord[kVersionRecordSize];
    LONG m_nReverbReturnFront;  // 16.16 dB
    LONG m_nReverbReturnRear;   // 16.16 dB
    volatile ULONG m_nReverbReturnChanged;
    LONG m_bWideningDisable;  // 1 at start

private:
    bool IsHeadphoneVirtualizerEnabled() const;
    bool IsSpeakerVirtualizerEnabled() const;
};
