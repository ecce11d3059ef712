/*
 * Builds the controls of a headphone feature unit from a table that pairs each selector with an
 * entity kind and a factory. As controls are added, the unit remembers the one for the first
 * vendor selector and attaches the one for the second to it as its follower. This works only while
 * the first vendor row stands before the second.
 */
#include "driver/uac/processing/HeadphoneFeatureUnit.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"

namespace headphone_feature_unit_detail {

// A failing processing control fails the unit, and with it the walk.
constexpr SFeatureControlRow kHeadphoneRows[] = {
    {kFeatureMute, kEntityKindMute, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVolume, kEntityKindVolume, MakeFeatureControl<CUacFeatureLevelControl>},
    {kFeatureBass, kEntityKindBass, MakeFeatureControl<CUacToneControl>},
    {kFeatureMid, kEntityKindMid, MakeFeatureControl<CUacToneControl>},
    {kFeatureTreble, kEntityKindTreble, MakeFeatureControl<CUacToneControl>},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureLoudness, kEntityKindLoudness, MakeFeatureControl<CUacUnitChannelControl>},
    {kFeatureVendorFirst, kEntityKindVendorByte, MakeFeatureControl<CUacHeadphoneRoomUnit>},
    {kFeatureVendorSecond, kEntityKindVendorByte, MakeFeatureControl<CUacVirtualHeadphoneUnit>},
};

}  // namespace headphone_feature_unit_detail

using namespace headphone_feature_unit_detail;

NTSTATUS CHeadphoneFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    // Cleared before the rows are built, so a follower cannot be attached to a control left from
    // an earlier build.
    m_pRoom = nullptr;
    return BuildControlRows(Function, kHeadphoneRows, kControlTag);
}

// The casts are unchecked and rely on the classes named in the table's vendor rows, so change both
// together. Without a room control the second one simply stays unlinked.
void CHeadphoneFeatureUnit::OnControlAdded(const SFeatureControlRow& Row, IUacEntity* Control) {
    if (Row.Selector == kFeatureVendorFirst)
        m_pRoom = static_cast<CUacHeadphoneRoomUnit*>(Control);
    else if (Row.Selector == kFeatureVendorSecond && m_pRoom)
        m_pRoom->SetFollower(static_cast<CUacVirtualHeadphoneUnit*>(Control));
}

NTSTATUS BuildHeadphoneFeatureUnit(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    return BuildHostUnit<CHeadphoneFeatureUnit>(Function, Descriptor, PoolTag, Unit, Ordinal);
}
