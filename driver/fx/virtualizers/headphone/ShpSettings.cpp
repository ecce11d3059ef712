/*
 * Translates stored user settings into convolver calls. The speaker and headphone modes keep
 * separate rooms and angles, and an Apply method forwards its pair only while its mode is active.
 */
#include "driver/fx/virtualizers/headphone/ShpSettings.h"

CShpSettings::CShpSettings()
    : m_pEngine(nullptr),
      m_nSpeakerMode(0),
      m_nEnabled(0),
      m_nSpeakerRoom(1),
      m_nHeadphoneRoom(1),
      m_nSpeakerAngle(30),
      m_nHeadphoneAngle(30),
      m_nCtcAngle(20),
      m_nSpeakerFamily(0),
      m_nHeadphoneFamily(0) {}

// Selector 30 gives 30 with a non-zero flag but 29 with flag 0. The -1 for unknown selectors is
// turned into code 24 by the convolver's SetRoom.
INT CShpSettings::RoomPresetId(INT familyFlag, INT selector) {
    const bool odd = familyFlag != 0;
    switch (selector) {
        case 0:
        case 25:
            return odd ? 25 : 24;
        case 1:
        case 30:
            return odd ? 30 : 29;
        case 2:
        case 35:
            return odd ? 35 : 34;
        case 3:
        case 40:
            return odd ? 40 : 39;
        case 31:
            return 31;
        default:
            return -1;
    }
}

INT CShpSettings::ApplyFormat(const WAVEFORMATEX* format) {
    if (m_pEngine == nullptr) {
        return -1;
    }
    if (format == nullptr) {
        return 0;
    }
    // The input count is fixed at 8 whatever the format says; its nChannels sets the outputs.
    return m_pEngine->SetFormat(INT(format->nSamplesPerSec), 8, INT(format->nChannels), 0);
}

void CShpSettings::ApplySpeakerRoom() {
    if (m_pEngine != nullptr && m_nSpeakerMode != 0) {
        m_pEngine->Fir().SetRoom(m_nSpeakerRoom, RoomPresetId(m_nSpeakerFamily, m_nSpeakerAngle));
    }
}

void CShpSettings::ApplyHeadphoneRoom() {
    if (m_pEngine != nullptr && m_nSpeakerMode == 0) {
        m_pEngine->Fir().SetRoom(m_nHeadphoneRoom,
                                 RoomPresetId(m_nHeadphoneFamily, m_nHeadphoneAngle));
    }
}

void CShpSettings::ApplyCtcAngle() {
    if (m_pEngine != nullptr) {
        // The stored angle survives headphone mode and is used again when speaker mode returns.
        m_pEngine->Fir().SetCtcAngle(m_nSpeakerMode != 0 ? m_nCtcAngle : 0);
    }
}
