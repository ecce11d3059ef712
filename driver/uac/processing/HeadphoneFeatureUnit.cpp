#include "driver/uac/processing/HeadphoneFeatureUnit.h"

#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"

namespace headphone_feature_unit_detail {

enum class EHeadphoneControl { Switch, Level, Tone, Room, Virtual };
struct SHeadphoneRow {
    ULONG selector;
    LONG kind;
    EHeadphoneControl control;
};
constexpr SHeadphoneRow kHeadphoneRows[] = {
    {kFeatureMute, kEntityKindMute, EHeadphoneControl::Switch},
    {kFeatureVolume, kEntityKindVolume, EHeadphoneControl::Level},
    {kFeatureBass, kEntityKindBass, EHeadphoneControl::Tone},
    {kFeatureMid, kEntityKindMid, EHeadphoneControl::Tone},
    {kFeatureTreble, kEntityKindTreble, EHeadphoneControl::Tone},
    {kFeatureAutomaticGain, kEntityKindAutomaticGain, EHeadphoneControl::Switch},
    {kFeatureLoudness, kEntityKindLoudness, EHeadphoneControl::Switch},
    {kFeatureVendorFirst, kEntityKindVendorByte, EHeadphoneControl::Room},
    {kFeatureVendorSecond, kEntityKindVendorByte, EHeadphoneControl::Virtual},
};

}  // namespace headphone_feature_unit_detail

using namespace headphone_feature_unit_detail;

NTSTATUS CHeadphoneFeatureUnit::BuildControls(IUsbAudioAdapter* Function) {
    if (!Function || !IsFeatureDescriptor())
        return STATUS_INVALID_PARAMETER;
    auto* function = static_cast<CAudioHal*>(Function);
    SetId(m_pDescriptor[3]);
    SetKind(6);
    const ULONG source = m_pDescriptor[4];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status))
        return status;
    ULONG nextId = function->GetTerminalCount();
    PDEVICE_OBJECT deviceObject = function->GetDeviceObject();
    PUNKNOWN self = static_cast<IUacEntity*>(this);
    CUacHeadphoneRoomUnit* builtRoom = nullptr;  // held by the unit's control list
    for (const SHeadphoneRow& row : kHeadphoneRows) {
        if (!HasSelector(row.selector)) {
            if (row.selector == kFeatureMute)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        IUacEntity* control = nullptr;
        CUacUnitChannelControl* switchControl = nullptr;
        CUacFeatureLevelControl* levelControl = nullptr;
        CUacHeadphoneRoomUnit* room = nullptr;
        CUacVirtualHeadphoneUnit* virtualUnit = nullptr;
        switch (row.control) {
            case EHeadphoneControl::Switch:
                switchControl =
                    new (NonPagedPool, kControlTag) CUacUnitChannelControl(LONG(nextId), row.kind);
                control = switchControl;
                break;
            case EHeadphoneControl::Level:
                levelControl =
                    new (NonPagedPool, kControlTag) CUacFeatureLevelControl(LONG(nextId), row.kind);
                control = levelControl;
                break;
            case EHeadphoneControl::Tone:
                levelControl =
                    new (NonPagedPool, kControlTag) CUacToneControl(LONG(nextId), row.kind);
                control = levelControl;
                break;
            case EHeadphoneControl::Room:
                room = new (NonPagedPool, kControlTag) CUacHeadphoneRoomUnit(LONG(nextId));
                control = room;
                break;
            case EHeadphoneControl::Virtual:
                virtualUnit =
                    new (NonPagedPool, kControlTag) CUacVirtualHeadphoneUnit(LONG(nextId));
                control = virtualUnit;
                break;
        }
        if (!control) {
            if (row.selector == kFeatureMute)
                return STATUS_INSUFFICIENT_RESOURCES;
            continue;
        }
        control->AddRef();
        if (switchControl)
            status = switchControl->Init(self, row.selector, deviceObject);
        else if (levelControl)
            status = levelControl->Init(self, row.selector, deviceObject);
        else if (room)
            status = room->Init(self, row.selector, deviceObject);
        else
            status = virtualUnit->Init(self, row.selector, deviceObject);
        if (NT_SUCCESS(status))
            status = AddUnitControl(function, this, control);
        if (NT_SUCCESS(status) && room)
            builtRoom = room;
        // The virtual unit runs after the room unit on the stream.
        if (NT_SUCCESS(status) && virtualUnit && builtRoom)
            builtRoom->SetFollower(virtualUnit);
        control->Release();
        // A failing processing control fails the unit, and with it the walk.
        if (!NT_SUCCESS(status))
            return status;
        ++nextId;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BuildHeadphoneFeatureUnit(void*, IUacFunctionHost* Function, const UCHAR* Descriptor,
                                   LONG Ordinal, ULONG PoolTag, CUacUnit** Unit) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    *Unit = nullptr;
    auto* unit = new (NonPagedPool, PoolTag) CHeadphoneFeatureUnit(Ordinal);
    if (!unit)
        return STATUS_INSUFFICIENT_RESOURCES;
    unit->AddRef();
    *Unit = unit;
    return unit->Init(Descriptor, Function);
}
