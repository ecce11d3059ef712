/*
 * Holds the profile property table and the lookups into it. A row's kinds field is a sum of
 * DeviceKindMask bits: 513 is Speaker and SpeakerQuarter, 515 adds HeadPhone, 519 adds SPDIFOut as
 * well, and 767 is every bit except SPDIFInRCA. Flags add up in the same way: 7 is a switch that
 * is saved by name and compared, 6 is the same without being a switch, and 0 is none of these.
 * KindToMaskBit turns a device kind into the bit to test against kinds, while FindProfileProperty
 * turns a name into a row index.
 */
#include "controlprogram/handlers/device/profile/ProfilePropertyTable.h"

// Rows: name, kinds, group, switch, excluded kinds, value type, flags.
const ProfilePropertyRow ProfilePropertyTable[kProfilePropertyRowCount] = {
    {u"MuteControl", 767, u"Vol", u"", 0, 0, 2},
    {u"AAMuteControl", 176, u"Vol", u"", 0, 0, 2},
    {u"VolumeControl", 767, u"Vol", u"", 0, 2, 2},
    {u"AAVolumeControl", 176, u"Vol", u"", 0, 2, 2},
    {u"__FrontBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__RearBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__CWBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__SideBalance", 513, u"Vol", u"", 0, 0, 0},
    {u"__Balance", 254, u"Vol", u"", 0, 0, 0},
    {u"__AABalance", 176, u"Vol", u"", 0, 0, 0},
    {u"DevChannelNumControl", 515, u"Setting", u"", 0, 5, 6},
    {u"Enable_Channel_COPY_LFX", 513, u"Setting", u"", 0, 0, 7},
    {u"Enable_SwapSrBk_LFX", 513, u"Setting", u"", 0, 0, 6},
    {u"Enable_SwapLfeCn_LFX", 513, u"Setting", u"", 0, 0, 6},
    {u"Enable_SMART_VOLUME_GFX", 519, u"Vol", u"", 0, 0, 7},
    {u"DeviceSpecificControl", 512, u"Vol", u"", 0, 0, 6},
    {u"EXControl", 515, u"Vol", u"", 0, 0, 7},
    {u"HWEQBassControl", 515, u"HWEQ", u"", 0, 2, 7},
    {u"HWEQTrebleControl", 515, u"HWEQ", u"", 0, 2, 7},
    {u"DevSampleRateControl", 767, u"SamplingRate", u"", 0, 0, 6},
    {u"DevBitDepthControl", 767, u"SamplingRate", u"", 0, 5, 6},
    {u"DTSInteractiveControl", 4, u"SamplingRate", u"", 0, 0, 6},
    {u"DolbyDigitalLiveControl", 4, u"SamplingRate", u"", 0, 0, 6},
    {u"Enable_EQ_GFX", 519, u"EQ", u"", 0, 0, 7},
    {u"EQ_Slider1", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider2", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider3", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider4", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider5", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider6", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider7", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider8", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider9", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"EQ_Slider10", 519, u"EQ", u"Enable_EQ_GFX", 0, 0, 6},
    {u"Enable_RFX_GFX", 519, u"EM", u"", 0, 0, 7},
    {u"RFX_ENVIRONMENT", 519, u"EM", u"Enable_RFX_GFX", 0, 0, 6},
    {u"RFX_ROOMSIZE", 519, u"EM", u"Enable_RFX_GFX", 0, 0, 6},
    {u"Enable_SS_LFX", 519, u"Virtual", u"", 0, 0, 7},
    {u"SS_LF_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RF_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LB_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RB_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LS_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RS_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_C_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LFE_ANGLE", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LF_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RF_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LB_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RB_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LS_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_RS_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_C_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"SS_LFE_DIST", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 519, u"Virtual", u"Enable_SS_LFX", 0, 0, 7},
    {u"__WiseArround", 519, u"Virtual", u"", 0, 0, 0},
    {u"__CounterClockwise", 519, u"Virtual", u"", 0, 0, 0},
    {u"__Clockwise", 519, u"Virtual", u"", 0, 0, 0},
    {u"__Manual", 519, u"Virtual", u"", 0, 0, 0},
    {u"Enable_BM_GFX", 513, u"FlexBass", u"", 0, 0, 7},
    {u"BM_Slider_Frequency", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"BM_Slider_BassLevel", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"BM_LargeSpeaker", 513, u"FlexBass", u"Enable_BM_GFX", 0, 0, 6},
    {u"Enable_KEYSHIFT_GFX", 519, u"PitchShifter", u"", 0, 0, 7},
    {u"KEYSHIFT_LEVEL", 519, u"PitchShifter", u"Enable_KEYSHIFT_GFX", 0, 0, 6},
    {u"Enable_VOCALCANCEL_GFX", 519, u"VocalFading", u"", 0, 0, 7},
    {u"VOCALCANCEL_LEVEL", 519, u"VocalFading", u"Enable_VOCALCANCEL_GFX", 0, 0, 6},
    {u"Enable_RIRIRO_HPSPK_LFX", 515, u"AurelSurroundHeadPhone", u"", 0, 0, 7},
    {u"RIRIRO_HPSPK_USEHP", 515, u"AurelSurroundHeadPhone", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"RIRIRO_HPSPK_ROOMSIZE", 515, u"AurelSurroundHeadPhone", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 519, u"AurelSurroundHeadPhone", u"Enable_RIRIRO_HPSPK_LFX", 0, 0,
     6},
    {u"RIRIRO_HPSPK_MODE", 515, u"AurelSurroundHeadPhone", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"Enable_RIRIRO_HPSPK_LFX", 515, u"AurelSurroundSpeakers", u"", 0, 0, 7},
    {u"RIRIRO_HPSPK_USEHP", 515, u"AurelSurroundSpeakers", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"RIRIRO_HPSPK_SFX", 515, u"AurelSurroundSpeakers", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"RIRIRO_HPSPK_SPKANGLE", 515, u"AurelSurroundSpeakers", u"Enable_RIRIRO_HPSPK_LFX", 0, 0, 6},
    {u"Enable_Channel_COPY_LFX", 519, u"AurelSurroundSpeakers", u"Enable_RIRIRO_HPSPK_LFX", 0, 0,
     6},
    {u"Enable_SURRSENS_LFX", 515, u"DTSSS", u"", 0, 0, 7},
    {u"Enable_SURRSENS_USEHP", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_CONTENTTYPE", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_EXPFACTOR", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_SPEAKERANGLE", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_MIXLFE", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"ENABLE_SURRSENS_DIALOGCLARITY", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"SURRSENS_DIALOGCLARITY_GAIN", 515, u"DTSSS", u"Enable_SURRSENS_LFX", 0, 0, 6},
    {u"Enable_NEOPC_LFX", 513, u"DTSNeoPC", u"", 0, 0, 7},
    {u"NEOPC_MODE", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"NEOPC_SLIDER_DIMENSION", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"NEOPC_SLIDER_CENTERGAIN", 513, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, 0, 6},
    {u"Enable_DHDVS_LFX", 515, u"DolbyHPVS", u"", 0, 0, 7},
    {u"DHDVS_USEDH", 515, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, 0, 6},
    {u"DH_Mode", 515, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, 0, 6},
    {u"DVS_Mode", 515, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, 0, 6},
    {u"Enable_DHV2_LFX", 515, u"DolbyHPV2", u"", 0, 0, 7},
    {u"Enable_PLIIX_LFX", 513, u"DolbyPLIIx", u"", 0, 0, 7},
    {u"PLIIX_MODE", 513, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, 0, 6},
    {u"PLIIX_SLIDER_DIMENSION", 513, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, 0, 6},
    {u"PLIIX_SLIDER_CENTERWIDTH", 513, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, 0, 6},
    {u"PLIIX_PANORAMA", 513, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, 0, 6},
    {u"Enable_ADAPTIVEVOLUME_GFX", 519, u"AurelSmartVolume", u"", 0, 0, 7},
    {u"ADAPTIVEVOLUME_LEVEL", 519, u"AurelSmartVolume", u"Enable_ADAPTIVEVOLUME_GFX", 0, 0, 6},
    {u"ADAPTIVEVOLUME_MODE", 519, u"AurelSmartVolume", u"Enable_ADAPTIVEVOLUME_GFX", 0, 0, 6},
    {u"Enable_VIRTUALBASS_LFX", 519, u"AurelDynamicBass", u"", 0, 0, 7},
    {u"VIRTUALBASS_Mode", 519, u"AurelDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"VIRTUALBASS_Level", 519, u"AurelDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"VIRTUALBASS_CutOffFrequency", 519, u"AurelDynamicBass", u"Enable_VIRTUALBASS_LFX", 0, 0, 6},
    {u"Enable_AUDIOBRILLIANT_LFX", 519, u"AurelAudioBrilliant", u"", 0, 0, 7},
    {u"AUDIOBRILLIANT_LEVEL", 519, u"AurelAudioBrilliant", u"Enable_AUDIOBRILLIANT_LFX", 0, 0, 6},
    {u"Enable_VOICECLARITY_LFX", 519, u"AurelVoiceClarity", u"", 0, 0, 7},
    {u"VOICECLARITY_LEVEL", 519, u"AurelVoiceClarity", u"Enable_VOICECLARITY_LFX", 0, 0, 6},
    {u"VOICECLARITY_NOISESUPP_LEVEL", 519, u"AurelVoiceClarity", u"Enable_VOICECLARITY_LFX", 0, 0,
     6},
    {u"AGCControl", 767, u"Vol", u"", 0, 0, 7},
    {u"EnableVirtualSurroundEffect", 513, u"VirtualAurelSurroundHeadPhone", u"", 0, 0, 7},
    {u"VirtualSurroundMode", 513, u"VirtualAurelSurroundHeadPhone", u"EnableVirtualSurroundEffect",
     0, 0, 6},
    {u"VirtualSurroundRoomSize", 513, u"VirtualAurelSurroundHeadPhone",
     u"EnableVirtualSurroundEffect", 0, 0, 6},
    {u"EnableVirtualSurroundEffect", 513, u"VirtualDolbyHPVS", u"", 0, 0, 7},
    {u"VirtualSurroundRoomSize", 513, u"VirtualDolbyHPVS", u"EnableVirtualSurroundEffect", 0, 0, 6},
    {u"EnableVirtualSurroundEffect", 513, u"VirtualDolbyHPV2", u"", 0, 0, 7},
#define HX_EMPTY_PROFILE_ROW \
    { u"", 0, u"", u"", 0, 0, 0 }
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
    HX_EMPTY_PROFILE_ROW,
#undef HX_EMPTY_PROFILE_ROW
};

namespace profile_property_table_detail {

// Pairs a device kind number with its mask bit. Both conversions below scan the same pairs, so
// they cannot drift apart. Every kind and every bit occurs once, so a listed kind converted to its
// bit and back gives the same kind again.
struct KindBit {
    int kind;
    int bit;
};
// The pairs stand in bit order, but the kind numbers follow no such order (1, 7, 4, 104, 2 and so
// on), so a bit cannot be computed by shifting and has to be looked up. The array size is fixed by
// kDeviceKindMaskBits. A pair too many would not compile, but a missing one would leave a
// zero-filled entry, and kind 0 would then give bit 0, which matches no row, instead of falling
// back to Speaker. Change the constant and the pairs together.
constexpr KindBit kKindBits[kDeviceKindMaskBits] = {
    {1, kMaskSpeaker},     {7, kMaskHeadPhone},      {4, kMaskSPDIFOut},  {104, kMaskSPDIFIn},
    {2, kMaskMicIn},       {3, kMaskLineIn},         {8, kMaskStereoMix}, {10, kMaskDesktopMic},
    {11, kMaskSPDIFInRCA}, {12, kMaskSpeakerQuarter}};

// Exact, case-sensitive comparison. The loop stops at the first difference or at the end of a, and
// the strings are equal only if both stand on their terminator there. For "EQ_Slider1" and
// "EQ_Slider10" it passes ten equal characters, then compares the terminator with '0' and returns
// false. If b is the shorter one, its terminator differs from a's character, so nothing is read
// past its end. Neither pointer may be null; FindProfileProperty checks the searched name, and the
// table's names are literals.
bool Equal(const WCHAR* a, const WCHAR* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

}  // namespace profile_property_table_detail

// The result is a single bit and never 0, so it can be tested directly against a row's kinds. Kind
// 7 gives 2: 515 & 2 is not zero, so HWEQBassControl belongs to that kind, while 513 & 2 is zero,
// so Enable_BM_GFX does not. An unlisted kind such as 5 gives 1, and the caller cannot tell that
// from a real Speaker.
int KindToMaskBit(int kind) {
    for (const auto& kb : profile_property_table_detail::kKindBits)
        if (kb.kind == kind)
            return kb.bit;
    return kMaskSpeaker;
}

// Expects exactly one bit. A combined mask such as 3 equals no entry and gives 1, as does 0, so a
// row's kinds value has to be taken apart bit by bit before it is passed in. A kind that
// KindToMaskBit mapped by its fallback does not come back: 5 becomes bit 1, and bit 1 becomes kind
// 1.
int MaskBitToKind(int bit) {
    for (const auto& kb : profile_property_table_detail::kKindBits)
        if (kb.bit == bit)
            return kb.kind;
    return 1;
}

// Row order matters, because some names occur in several groups and the search stops at the first.
// Enable_Channel_COPY_LFX stands in four rows, and the result is always row 11, the one of group
// "Setting" with kinds 513; the rows of the other groups can only be reached by walking the table.
// An empty name matches the first empty row, 118, and not -1. A null name gives -1, so check the
// result before using it as an index.
int FindProfileProperty(const WCHAR* name) {
    if (!name)
        return -1;
    for (int i = 0; i < kProfilePropertyRowCount; ++i)
        if (profile_property_table_detail::Equal(ProfilePropertyTable[i].name, name))
            return i;
    return -1;
}
