/*
 * Holds the constant tables that tie an effect number to its property-store keys, texts and
 * settings dialog, with the lookups that read them. The enable-key, dialog and status functions go
 * through one bounds-checked row lookup and give a fallback or an error when it finds no row. The
 * family table stands apart: it groups the same enable keys by format GUID and adds the settings
 * pids, so a changed enable key has to be changed in both tables. The tables are constant, so the
 * calls need no set-up and no order.
 */
#include "cplext/EffectCatalog.h"

#include <strsafe.h>

namespace effect_catalog_detail {

// Being constexpr, it lets the catalogue's keys be built at compile time, so the rows are ready
// before dynamic initialisers run.
constexpr PROPERTYKEY Key(const GUID& fmtid, DWORD pid) {
    return PROPERTYKEY{fmtid, pid};
}

}  // namespace effect_catalog_detail

using effect_catalog_detail::Key;

// A reader has to stop at kNoPid: the slots after it are filled with 0, which is a real pid here.
// It must also stop at the end of the array, since CaptureCleanup uses all five enable slots and
// leaves no room for the end mark. The enable pids add up to 33 keys for 35 types, because the
// three Aurel Surround types share one.
const EffectKeyFamily kEffectKeyFamilies[21] = {
    {FMTID_FxEqualizer,
     "Equalizer",
     {0, 11, kNoPid},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, kNoPid}},
    {FMTID_FxEnvironment, "Environment", {0, kNoPid}, {1, 2, kNoPid}},
    {FMTID_FxFlexBass, "FlexBass", {0, kNoPid}, {1, 2, 6, kNoPid}},
    {FMTID_FxSpeakerShifter,
     "SpeakerShifter",
     {0, kNoPid},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {FMTID_FxSmartVolumeNormalizer, "SmartVolumeNormalizer", {0, kNoPid}, {kNoPid}},
    {FMTID_FxDolbySurround, "DolbySurround", {0, kNoPid}, {1, 2, 3, kNoPid}},
    {FMTID_FxDolbyHeadphoneV2, "DolbyHeadphoneV2", {0, kNoPid}, {kNoPid}},
    {FMTID_FxDolbyProLogicIIx, "DolbyProLogicIIx", {0, kNoPid}, {1, 2, 3, 4, 5, 6, 7, kNoPid}},
    {FMTID_FxDtsNeoPc, "DtsNeoPc", {0, kNoPid}, {kNoPid}},
    {FMTID_FxDtsSurroundSensation, "DtsSurroundSensation", {0, 6, kNoPid}, {kNoPid}},
    {FMTID_FxAurelSurround, "AurelSurround", {0, kNoPid}, {1, 2, 3, 4, 5, kNoPid}},
    {FMTID_FxAurelSurroundMax, "AurelSurroundMax", {0, kNoPid}, {kNoPid}},
    {FMTID_FxSwapCenterSubwoofer, "SwapCenterSubwoofer", {0, kNoPid}, {kNoPid}},
    {FMTID_FxSwapSideRear, "SwapSideRear", {0, kNoPid}, {kNoPid}},
    {FMTID_FxKaraokeVoice, "KaraokeVoice", {0, 2, 4, kNoPid}, {1, 3, kNoPid}},
    {FMTID_FxMicrophoneVoice, "MicrophoneVoice", {0, 2, kNoPid}, {1, 3, kNoPid}},
    {FMTID_FxCaptureCleanup, "CaptureCleanup", {0, 1, 3, 5, 6}, {kNoPid}},
    {FMTID_FxMixOutputToRecording, "MixOutputToRecording", {0, kNoPid}, {kNoPid}},
    {FMTID_FxDtsUltraPc2, "DtsUltraPc2", {1, kNoPid}, {kNoPid}},
    {FMTID_FxAurelEnhancers,
     "AurelEnhancers",
     {0, 2, 5, 9, kNoPid},
     {1, 3, 4, 7, 8, 10, 11, kNoPid}},
    {FMTID_FxKaraoke, "Karaoke", {0, kNoPid}, {1, kNoPid}},
};

// A row's position is its lookup key, and the type field is not checked against it, so a row out
// of order would answer for the wrong effect. Neither the key nor the list text identifies a type:
// 11, 12 and 13 share an enable key, and 1 and 18 are both listed as "Equalizer". Test dialogClass
// rather than hasSettings before opening a dialog, as types 9, 10, 14 and 21 have settings but no
// dialog class.
const EffectCatalogRow kEffectCatalog[35] = {
    {Equalizer, u"Equalizer", u"Corvane Effect: Equalizer\n\nStatus: %S", Key(FMTID_FxEqualizer, 0),
     true, "CEqualizerDlg", 106},
    {Environment, u"Environment", u"Corvane Effect: Environment\n\nStatus: %S",
     Key(FMTID_FxEnvironment, 0), true, "CEnvironmentDlg", 107},
    {FlexBass, u"Flex Bass", u"Corvane Effect: Flex Bass\n\nStatus: %S", Key(FMTID_FxFlexBass, 0),
     true, "CFlexBassDlg", 108},
    {SpeakerShifter, u"Speaker Shifter",
     u"Corvane Effect: 7.1 Virtual Speaker Shifter\n\nStatus: %S", Key(FMTID_FxSpeakerShifter, 0),
     true, "CSpeakerShifterDlg", 109},
    {SmartVolumeNormalizer, u"Smart Volume",
     u"Corvane Effect: Smart Volume Normalizer\n\nStatus: %S",
     Key(FMTID_FxSmartVolumeNormalizer, 0), false, nullptr, 0},
    {DolbySurround, u"Dolby Surround", u"Corvane Effect: Dolby Surround\n\nStatus: %S",
     Key(FMTID_FxDolbySurround, 0), true, "CDolbySurroundDlg", 119},
    {DolbyHeadphoneV2, u"Dolby Headphone V2", u"Corvane Effect: Dolby Headphone V2\n\nStatus: %S",
     Key(FMTID_FxDolbyHeadphoneV2, 0), false, nullptr, 0},
    {DolbyProLogicIIx, u"Dolby Pro Logic IIx", u"Corvane Effect: Dolby Pro Logic IIx\n\nStatus: %S",
     Key(FMTID_FxDolbyProLogicIIx, 0), true, "CDolbyProLogicDlg", 120},
    {DtsNeoPc, nullptr, u"Corvane Effect: DTS Neo:PC\n\nStatus: %S", Key(FMTID_FxDtsNeoPc, 0), true,
     nullptr, 0},
    {DtsSurroundSensation, nullptr, u"Corvane Effect: DTS Surround Sensation\n\nStatus: %S",
     Key(FMTID_FxDtsSurroundSensation, 0), true, nullptr, 0},
    {AurelSurround, u"Aurel Surround", u"Corvane Effect: Aurel Surround\n\nStatus: %S",
     Key(FMTID_FxAurelSurround, 0), true, "CSurroundDlg", 110},
    {AurelSurroundHeadphone, u"Aurel Surround Headphone",
     u"Corvane Effect: Aurel Surround Headphone\n\nStatus: %S", Key(FMTID_FxAurelSurround, 0), true,
     "CSurroundHeadphoneDlg", 111},
    {AurelSurroundSpeaker, u"Aurel Surround Speaker",
     u"Corvane Effect: Aurel Surround Speaker\n\nStatus: %S", Key(FMTID_FxAurelSurround, 0), true,
     "CSurroundSpeakerDlg", 123},
    {DtsVoiceClarity, nullptr, u"Corvane Effect: DTS Voroz Evovaru\n\nStatus: %S",
     Key(FMTID_FxDtsSurroundSensation, 6), true, nullptr, 0},
    {AurelSurroundMax, u"Aurel Surround Max", u"Corvane Effect: Aurel Surround Max\n\nStatus: %S",
     Key(FMTID_FxAurelSurroundMax, 0), false, nullptr, 0},
    {SwapCenterSubwoofer, u"Swap Center and Subwoofer",
     u"Corvane Effect: Swap Center and Subwoofer\n\nStatus: %S",
     Key(FMTID_FxSwapCenterSubwoofer, 0), false, nullptr, 0},
    {SwapSideRear, nullptr, u"Corvane Effect: Swap Side and Rear\n\nStatus: %S",
     Key(FMTID_FxSwapSideRear, 0), false, nullptr, 0},
    {TenBandEqualizer, u"Equalizer", u"Corvane Effect: 10-Band Equalizer\n\nStatus: %S",
     Key(FMTID_FxEqualizer, 11), true, "CTenBandEqualizerDlg", 122},
    {VocalFading, u"Vocal Fading", u"Corvane Effect: Vocal Fading\n\nStatus: %S",
     Key(FMTID_FxKaraokeVoice, 0), true, "CVocalFadingDlg", 113},
    {KeyShifting, u"Key Shifting", u"Corvane Effect: Key Shifting\n\nStatus: %S",
     Key(FMTID_FxKaraokeVoice, 2), true, "CKeyShiftingDlg", 112},
    {VocalRemover, nullptr, u"Corvane Effect: Vocal Remover\n\nStatus: %S",
     Key(FMTID_FxKaraokeVoice, 4), true, nullptr, 0},
    {MicrophoneEcho, u"Echo", u"Corvane Effect: Microphone Echo\n\nStatus: %S",
     Key(FMTID_FxMicrophoneVoice, 0), true, "CMicEchoDlg", 114},
    {MagicVoice, u"Magic Voice", u"Corvane Effect: Magic Voice\n\nStatus: %S",
     Key(FMTID_FxMicrophoneVoice, 2), true, "CMagicVoiceDlg", 115},
    {NoiseReduction, u"Noise Reduction", u"Corvane Effect: Noise Reduction\n\nStatus: %S",
     Key(FMTID_FxCaptureCleanup, 0), false, nullptr, 0},
    {EnvironmentalNoiseCancellation, u"ENC",
     u"Corvane Effect: Environmental Noise Cancellation\n\nStatus: %S",
     Key(FMTID_FxCaptureCleanup, 1), false, nullptr, 0},
    {BeamForming, u"Beam Forming", u"Corvane Effect: Beam Forming\n\nStatus: %S",
     Key(FMTID_FxCaptureCleanup, 3), false, nullptr, 0},
    {AcousticEchoCancellation, u"AEC", u"Corvane Effect: Acoustic Echo Cancellation\n\nStatus: %S",
     Key(FMTID_FxCaptureCleanup, 5), false, nullptr, 0},
    {MixOutputToRecording, nullptr,
     u"Corvane Effect: Mix Output Content to Recorded Audio Stream\n\nStatus: %S",
     Key(FMTID_FxMixOutputToRecording, 0), false, nullptr, 0},
    {DtsUltraPc2, u"DTS Ultra PC II", u"Corvane Effect: DTS Ultra PC II\n\nStatus: %S",
     Key(FMTID_FxDtsUltraPc2, 1), true, "CDtsUltraPcSpeakerDlg", 124},
    {RealtekAcousticEchoCancellation, nullptr,
     u"Realtek Effect: Acoustic Echo Cancellation\n\nStatus: %S", Key(FMTID_FxCaptureCleanup, 6),
     false, nullptr, 0},
    {AurelAudioBrilliant, u"Aurel Vived Idazudero",
     u"Corvane Effect: Aurel Vived Idazudero\n\nStatus: %S", Key(FMTID_FxAurelEnhancers, 0), true,
     "CAudioBrilliantDlg", 126},
    {AurelVoiceClarity, u"Aurel Voroz Evovaru",
     u"Corvane Effect: Aurel Voroz Evovaru\n\nStatus: %S", Key(FMTID_FxAurelEnhancers, 2), true,
     "CVoiceClarityDlg", 127},
    {AurelDynamicBass, u"Aurel Dynamic Bass", u"Corvane Effect: Aurel Dynamic Bass\n\nStatus: %S",
     Key(FMTID_FxAurelEnhancers, 5), true, "CDynamicBassDlg", 128},
    {AurelSmartVolume, u"Aurel Smart Volume", u"Corvane Effect: Aurel Smart Volume\n\nStatus: %S",
     Key(FMTID_FxAurelEnhancers, 9), true, "CSmartVolumeDlg", 129},
    {Karaoke, u"Karaoke", u"Corvane Effect: Karaoke Effect\n\nStatus: %S", Key(FMTID_FxKaraoke, 0),
     true, "CKaraokeDlg", 131},
};

// The returned row is static data, so it stays valid for the life of the module and is not freed.
const EffectCatalogRow* EffectCatalogRowOf(ULONG type) {
    // Rejecting 0 here matters because the unsigned subtraction below would wrap to a huge index.
    if (type < kFirstEffectType || type > kLastEffectType)
        return nullptr;
    // Type 1 is at index 0 and type 35 at index 34.
    return &kEffectCatalog[type - 1];
}

// Several types can give the same key, so writing it for type 12 also switches 11 and 13. Type 14
// gives pid 6 of the DTS Surround Sensation family.
PROPERTYKEY EnableKeyOf(ULONG type) {
    const EffectCatalogRow* row = EffectCatalogRowOf(type);
    return row ? row->enableKey : PROPERTYKEY{};
}

// The form factor matters for DTS Ultra PC II alone; other types take the dialog of their row.
EffectDialogChoice EffectDialogOf(ULONG type, ULONG formFactor) {
    const EffectCatalogRow* row = EffectCatalogRowOf(type);
    // An unknown type and a type without a dialog give the same empty choice, so the caller cannot
    // tell them apart.
    if (!row || !row->dialogClass)
        return {nullptr, 0};
    if (type == DtsUltraPc2) {
        if (formFactor == Headphones)
            return {"CDtsUltraPcHeadphoneDlg", 125};
        if (formFactor == SPDIF)
            return {"CDtsUltraPcSpdifDlg", 130};
        // Any other form factor, a headset included, gets the speaker dialog. The catalogue row
        // repeats this class and id, so keep the two in step.
        return {"CDtsUltraPcSpeakerDlg", 124};
    }
    return {row->dialogClass, row->dialogId};
}

// The length counts characters, with the terminating null included.
HRESULT FormatEffectStatus(ULONG type, bool enabled, LPWSTR buffer, size_t length) {
    const EffectCatalogRow* row = EffectCatalogRowOf(type);
    // The buffer is left untouched on this path.
    if (!row)
        return E_INVALIDARG;
    // %S in a wide format takes a narrow string, which is why the two words are plain char
    // literals. For Flex Bass the enabled line needs 43 characters with its null and the disabled
    // one 44; a buffer of 43 therefore cuts the latter to "Disable" and the call returns a failure
    // code, though the text is still terminated.
    return StringCchPrintfW(buffer, length, row->statusFormat, enabled ? "Enabled" : "Disabled");
}
