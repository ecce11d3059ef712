// The user's settings of a surround-headphone engine, shared by the render-path and the
// ASIO-path wrappers: which mode runs, each mode's room and angle selector, the crosstalk angle
// and each mode's family flag. Every setter stores its value even when there is no engine.
#pragma once

#include <mmreg.h>
#include <ntdef.h>

#include "driver/fx/virtualizers/headphone/ShpEngine.h"

class CShpSettings {
public:
    // The head-set code for a family flag (0: codes 24, 29, 34, 39; non-zero: 25, 30, 35, 40)
    // and an angle selector (0..3, or a code of the odd family, or 31); -1 for anything else.
    static INT RoomPresetId(INT familyFlag, INT selector);

    INT GetSpeakerMode() const { return m_nSpeakerMode; }
    INT IsEnabled() const { return m_nEnabled; }
    INT GetSpeakerRoom() const { return m_nSpeakerRoom; }
    INT GetHeadphoneRoom() const { return m_nHeadphoneRoom; }
    INT GetSpeakerAngleSelector() const { return m_nSpeakerAngle; }
    INT GetHeadphoneAngleSelector() const { return m_nHeadphoneAngle; }
    INT GetCtcAngle() const { return m_nCtcAngle; }
    INT GetSpeakerDistance() const { return m_nSpeakerFamily; }
    INT GetHeadphoneDistance() const { return m_nHeadphoneFamily; }
    // The engine when it exists and can run, else null (the caller then folds to stereo).
    CShpEngine* GetEngine() const {
        return m_pEngine != nullptr && m_pEngine->IsEngineReady() ? m_pEngine : nullptr;
    }

protected:
    CShpSettings();

    // The format's rate, 8 inputs, the format's channel count; -1 without engine.
    INT ApplyFormat(const WAVEFORMATEX* format);
    // The room and head set of the speaker (headphone) mode, when that mode is active.
    void ApplySpeakerRoom();
    void ApplyHeadphoneRoom();
    // The stored crosstalk angle in speaker mode, the identity in headphone mode.
    void ApplyCtcAngle();

    CShpEngine* m_pEngine;
    INT m_nSpeakerMode;
    INT m_nEnabled;
    INT m_nSpeakerRoom;
    INT m_nHeadphoneRoom;
    INT m_nSpeakerAngle;
    INT m_nHeadphoneAngle;
    INT m_nCtcAngle;
    INT m_nSpeakerFamily;
    INT m_nHeadphoneFamily;
};
