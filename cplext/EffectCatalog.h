// The effect catalogue of the Enhancements page: the 35 effect types with their list texts,
// status lines, enable keys, settings dialogs, the key families of the FX property store, the
// device feature bits and the build switches that make an effect available.
#pragma once

#include <cstddef>

#include <mmdeviceapi.h>
#include <propsys.h>
#include <windows.h>

// The effect number of a list row; 0 marks an empty row slot.
enum EffectType : ULONG {
    EmptyRow = 0,
    Equalizer = 1,
    Environment = 2,
    FlexBass = 3,
    SpeakerShifter = 4,
    SmartVolumeNormalizer = 5,
    DolbySurround = 6,
    DolbyHeadphoneV2 = 7,
    DolbyProLogicIIx = 8,
    DtsNeoPc = 9,
    DtsSurroundSensation = 10,
    AurelSurround = 11,
    AurelSurroundHeadphone = 12,
    AurelSurroundSpeaker = 13,
    DtsVoiceClarity = 14,
    AurelSurroundMax = 15,
    SwapCenterSubwoofer = 16,
    SwapSideRear = 17,
    TenBandEqualizer = 18,
    VocalFading = 19,
    KeyShifting = 20,
    VocalRemover = 21,
    MicrophoneEcho = 22,
    MagicVoice = 23,
    NoiseReduction = 24,
    EnvironmentalNoiseCancellation = 25,
    BeamForming = 26,
    AcousticEchoCancellation = 27,
    MixOutputToRecording = 28,
    DtsUltraPc2 = 29,
    RealtekAcousticEchoCancellation = 30,
    AurelAudioBrilliant = 31,
    AurelVoiceClarity = 32,
    AurelDynamicBass = 33,
    AurelSmartVolume = 34,
    Karaoke = 35,
};
constexpr ULONG kFirstEffectType = 1;
constexpr ULONG kLastEffectType = 35;
constexpr ULONG kEffectSlots = 36;  // list rows 0 to 35, and the types 0 to 35

// --- Key families: one format GUID per effect family --------------------------------------------
inline constexpr GUID FMTID_FxEqualizer = HX_GUID("BD341FFB-9FD1-4ED4-8159-7999D546EA8A");
inline constexpr GUID FMTID_FxEnvironment = HX_GUID("686AD5B3-9A96-4723-87BC-EBCD95B407DE");
inline constexpr GUID FMTID_FxFlexBass = HX_GUID("5860EE50-9705-436A-96DB-BB18A130E08B");
inline constexpr GUID FMTID_FxSpeakerShifter = HX_GUID("F9736E6B-5342-4690-82B7-95E78DF992A0");
inline constexpr GUID FMTID_FxSmartVolumeNormalizer =
    HX_GUID("E34C0B43-5F18-49B3-96ED-3F07E8028F69");
inline constexpr GUID FMTID_FxDolbySurround = HX_GUID("D65010BE-653B-4606-B910-CDD7846478D1");
inline constexpr GUID FMTID_FxDolbyHeadphoneV2 = HX_GUID("84D2EA94-0B9C-4D98-AEA3-60A5B40E1684");
inline constexpr GUID FMTID_FxDolbyProLogicIIx = HX_GUID("9894DBA1-62C6-436B-B1CE-6EDBAFA69BBF");
inline constexpr GUID FMTID_FxDtsNeoPc = HX_GUID("D77F6FDC-386F-44B5-9278-70B636002B3D");
inline constexpr GUID FMTID_FxDtsSurroundSensation =
    HX_GUID("3BDB362E-2722-4CF3-BF07-5F44BF350FC9");
inline constexpr GUID FMTID_FxAurelSurround = HX_GUID("C020CDBF-756F-4B6D-9031-BE6E20CF1C9F");
inline constexpr GUID FMTID_FxAurelSurroundMax = HX_GUID("31AF2432-4E37-47C5-9785-9D9529E07129");
inline constexpr GUID FMTID_FxSwapCenterSubwoofer = HX_GUID("1D7D6D22-151D-49AC-A999-EFF4CAA5178D");
inline constexpr GUID FMTID_FxSwapSideRear = HX_GUID("3A053648-49C9-4FD5-8500-CF595DDB08E2");
inline constexpr GUID FMTID_FxKaraokeVoice = HX_GUID("64805010-C7E7-4408-9BE0-658ED5DD0ED2");
inline constexpr GUID FMTID_FxMicrophoneVoice = HX_GUID("3BC6329A-2397-4FF3-92F5-2CD9894BB889");
inline constexpr GUID FMTID_FxCaptureCleanup = HX_GUID("A9334B7E-12FD-4918-B565-461073332B91");
inline constexpr GUID FMTID_FxMixOutputToRecording =
    HX_GUID("4EC67050-5A79-483D-91B8-7E1680BFBF5C");
inline constexpr GUID FMTID_FxDtsUltraPc2 = HX_GUID("F7A79467-4169-406A-9244-46ED00E3F2F6");
inline constexpr GUID FMTID_FxAurelEnhancers = HX_GUID("5E96E4D9-FF2C-4D84-9BD6-FE10CF815009");
inline constexpr GUID FMTID_FxKaraoke = HX_GUID("5870CD4B-2F03-4DFB-9D08-4CD844B4BF61");

// A family's keys: its format GUID, the pids that switch effects and the settings pids of its
// dialogs (the dialogs give the value types).
struct EffectKeyFamily {
    GUID fmtid;
    const char* name;
    DWORD enablePids[5];  // 0xFFFFFFFF ends the list
    DWORD settingsPids[16];
};
constexpr DWORD kNoPid = 0xFFFFFFFF;
extern const EffectKeyFamily kEffectKeyFamilies[21];

// The shared enable key of the three Aurel Surround presentations, and DTS Ultra PC II's.
inline constexpr PROPERTYKEY PKEY_AurelSurroundEnable = {FMTID_FxAurelSurround, 0};
inline constexpr PROPERTYKEY PKEY_DtsUltraPc2Enable = {FMTID_FxDtsUltraPc2, 1};

// --- Other keys of the FX property store -------------------------------------------------------
DEFINE_PROPERTYKEY_HX(PKEY_FeatureCorvaneDsp0, "2C6E2B76-562D-4584-B829-19A5BCC0D5B9", 0);
DEFINE_PROPERTYKEY_HX(PKEY_FeatureThirdPartyDsp0, "2C6E2B76-562D-4584-B829-19A5BCC0D5B9", 1);
// PKEY_AudioEndpoint_Disable_SysFx comes with mmdeviceapi.h.

// --- The catalogue -----------------------------------------------------------------------------
struct EffectCatalogRow {
    EffectType type;
    const char16_t* listText;      // null: never listed
    const char16_t* statusFormat;  // formatted with "Enabled" or "Disabled" for %S
    PROPERTYKEY enableKey;
    bool hasSettings;
    const char* dialogClass;  // null: no dialog
    UINT dialogId;
};
// Rows for the types 1 to 35, in type order (kEffectCatalog[t - 1] is type t).
extern const EffectCatalogRow kEffectCatalog[35];
// The row of a type from 1 to 35, else null.
const EffectCatalogRow* EffectCatalogRowOf(ULONG type);
// The enable key of a type from 1 to 35 (a zero key for any other).
PROPERTYKEY EnableKeyOf(ULONG type);
// DTS Ultra PC II opens one of three dialogs by the endpoint's form factor.
struct EffectDialogChoice {
    const char* dialogClass;
    UINT dialogId;
};
EffectDialogChoice EffectDialogOf(ULONG type, ULONG formFactor);
// The status line of a type, formatted with StringCchPrintfW's truncating semantics;
// E_INVALIDARG for a type outside 1 to 35.
HRESULT FormatEffectStatus(ULONG type, bool enabled, LPWSTR buffer, size_t length);

// --- Feature bits ------------------------------------------------------------------------------
namespace CorvaneDsp0Bits {
constexpr ULONG SpeakerShifter = 0x1;
constexpr ULONG Environment = 0x2;
constexpr ULONG Equalizer = 0x4;
constexpr ULONG FlexBass = 0x8;
constexpr ULONG SmartVolumeNormalizer = 0x10;
constexpr ULONG AurelSurroundHeadphone = 0x20;
constexpr ULONG AurelSurroundSpeaker = 0x40;
constexpr ULONG AurelSurroundMax = 0x80;
constexpr ULONG NoiseReduction = 0x200;
constexpr ULONG BeamForming = 0x400;
constexpr ULONG AcousticEchoCancellation = 0x800;
constexpr ULONG EnvironmentalNoiseCancellation = 0x1000;
constexpr ULONG KeyShifting = 0x2000;
constexpr ULONG VocalFading = 0x4000;
constexpr ULONG MicrophoneEcho = 0x8000;
constexpr ULONG MagicVoice = 0x20000;
constexpr ULONG AurelVoiceClarity = 0x40000;
constexpr ULONG AurelDynamicBass = 0x80000;
constexpr ULONG AurelSmartVolume = 0x100000;
constexpr ULONG AurelAudioBrilliant = 0x200000;
constexpr ULONG TenBandEqualizer = 0x400000;
constexpr ULONG Karaoke = 0x800000;
}  // namespace CorvaneDsp0Bits
namespace ThirdPartyDsp0Bits {
constexpr ULONG DolbySurroundA = 0x2;
constexpr ULONG DolbySurroundB = 0x4;
constexpr ULONG DolbyProLogicIIx = 0x8;
constexpr ULONG PartnerPage = 0x20;
constexpr ULONG DtsUltraPc2 = 0x80;
constexpr ULONG DolbyHeadphoneV2 = 0x400;
}  // namespace ThirdPartyDsp0Bits

// --- Build switches ----------------------------------------------------------------------------
constexpr bool OfferEqualizer = true;
constexpr bool OfferTenBandEqualizer = true;
constexpr bool OfferEnvironment = true;
constexpr bool OfferFlexBass = true;
constexpr bool OfferSpeakerShifter = true;
constexpr bool OfferSmartVolumeNormalizer = false;
constexpr bool OfferDolbySurround = false;
constexpr bool OfferDolbyHeadphoneV2 = true;
constexpr bool OfferDolbyProLogicIIx = true;
constexpr bool OfferAurelSurround = true;
constexpr bool OfferKeyShifting = true;
constexpr bool OfferVocalFading = true;
constexpr bool OfferVoiceEffects = true;
constexpr bool OfferCaptureCleanup = false;
constexpr bool OfferEnvironmentalNoiseCancellation = true;
constexpr bool OfferKaraoke = false;
constexpr bool OfferAurelSmartVolume = true;
constexpr bool OfferAurelDynamicBass = true;
constexpr bool OfferAurelAudioBrilliant = true;
constexpr bool OfferAurelVoiceClarity = true;
