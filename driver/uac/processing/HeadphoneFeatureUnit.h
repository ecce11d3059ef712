// The headphone family's feature unit: the Audio Class 1.0 feature unit whose vendor
// selectors 0x8B and 0x8C, when its control block announces them, become the two headphone
// processing controls.
#pragma once

#include "driver/uac/model/UacFeatureUnit.h"

class CUacHeadphoneRoomUnit;

class CHeadphoneFeatureUnit : public CUacFeatureUnit {
public:
    static constexpr ULONG kControlTag = HX_TAG("UFHP");

    explicit CHeadphoneFeatureUnit(LONG lOrdinal) : CUacFeatureUnit(lOrdinal) {}

    NTSTATUS BuildControls(IUsbAudioAdapter* Function) override;

protected:
    // The virtual unit runs after the room unit on the stream.
    void OnControlAdded(const SFeatureControlRow& Row, IUacEntity* Control) override;

private:
    CUacHeadphoneRoomUnit* m_pRoom = nullptr;  // held by the unit's control list
};

// The walk's builder of every feature unit of the headphone family.
NTSTATUS BuildHeadphoneFeatureUnit(void* Context, IUacFunctionHost* Function,
                                   const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                   CUacUnit** Unit);
