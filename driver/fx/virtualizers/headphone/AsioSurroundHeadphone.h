// The ASIO-path wrapper of the surround-headphone engine, owned by the virtual headphone unit
// of the device layer. The engine lives in zero-filled non-paged pool under "ASHP"; the unit
// runs it with CAudioApp::Process (GetEngine) and folds with DownmixChannels when it is not
// enabled or has no engine.
//
// The wrapper object itself is the owner's: it allocates and zero-fills it, constructs it in
// place and destroys it with DeletingDestructor(1), which frees it with ExFreePool.
#pragma once

#include <mmreg.h>

#include "driver/fx/virtualizers/headphone/ShpSettings.h"

constexpr ULONG kAsioShpEngineTag = HX_TAG("ASHP");

class CAsioSurroundHeadphone : public CShpSettings {
public:
    CAsioSurroundHeadphone();

    CAsioSurroundHeadphone(const CAsioSurroundHeadphone&) = delete;
    CAsioSurroundHeadphone& operator=(const CAsioSurroundHeadphone&) = delete;

    // Destroys the engine and, with bit 0 of flags, frees the wrapper; returns the wrapper.
    virtual void* DeletingDestructor(ULONG flags);

    // The format's rate, 8 inputs and its channel count; -1 without engine, else 1 when the
    // engine took the format and 0 when it refused it (the caller then folds).
    INT SetFormat(const WAVEFORMATEX* format);
    void Enable() { m_nEnabled = 1; }
    // Headphone mode and the identity crosstalk stage; the argument is not used.
    void SelectHeadphoneMode(INT ignored = 0);

    // Rooms 0..2 of each mode, applied when that mode runs.
    void SetSpeakerRoom(INT room);
    void SetHeadphoneRoom(INT room);
    // Angle selector 3 of the mode (codes 39 and 40).
    void SetHeadphoneDefaultAngle();
    void SetSpeakerDefaultAngle();
    // Crosstalk angle 5 degrees, effective in speaker mode only.
    void SetDefaultCtcAngle();
    // Family flags: 0 the even codes, non-zero the odd ones.
    void SetSpeakerDistance(INT familyFlag);
    void SetHeadphoneDistance(INT familyFlag);

    // The device stream's level control (0..2) is the room of each mode: the same field, set
    // and applied as SetSpeakerRoom and SetHeadphoneRoom do.
    INT GetSpeakerLevel() const { return m_nSpeakerRoom; }
    void SetSpeakerLevel(INT level) { SetSpeakerRoom(level); }
    INT GetHeadphoneLevel() const { return m_nHeadphoneRoom; }
    void SetHeadphoneLevel(INT level) { SetHeadphoneRoom(level); }

protected:
    ~CAsioSurroundHeadphone();
};
