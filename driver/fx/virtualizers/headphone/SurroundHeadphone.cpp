/*
 * Drives one owned engine from the render path. Setters store a value first and then let the
 * CShpSettings Apply methods forward it, and Process chooses between the engine and a plain
 * downmix for each call.
 */
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"

#include "driver/fx/support/FxMemory.h"

CSurroundHeadphone::CSurroundHeadphone() {
    m_pEngine = FxNew<CShpEngine>();
}

CSurroundHeadphone::~CSurroundHeadphone() {
    FxDelete(m_pEngine);
}

INT CSurroundHeadphone::SetFormat(const WAVEFORMATEX* format) {
    return ApplyFormat(format);
}

void CSurroundHeadphone::Process(float* const* channels, INT frames) {
    if (channels == nullptr || frames <= 0) {
        return;
    }
    // GetEngine gives null for a missing engine as well as for one that is not ready, so one test
    // covers both.
    CShpEngine* engine = GetEngine();
    if (m_nEnabled != 0 && engine != nullptr) {
        engine->Process(channels, 2, channels, 8, frames);
    } else {
        DownmixChannels(channels, 2, channels, 8, frames, 2.0f);
    }
}

void CSurroundHeadphone::SetSpeakerMode(INT flag) {
    m_nSpeakerMode = flag;
    ApplyCtcAngle();
}

void CSurroundHeadphone::SetCtcAngle(INT index) {
    static const INT kDegrees[5] = {5, 10, 15, 20, 30};
    // Index 2 becomes 15 degrees. A value of 5 or more is already in degrees, so 20 stays 20.
    m_nCtcAngle = index >= 0 && index < 5 ? kDegrees[index] : index;
    ApplyCtcAngle();
}

void CSurroundHeadphone::SetSpeakerRoom(INT room) {
    m_nSpeakerRoom = room;
    ApplySpeakerRoom();
}

void CSurroundHeadphone::SetSpeakerRoomSize(INT selector) {
    m_nSpeakerAngle = selector;
    ApplySpeakerRoom();
}

void CSurroundHeadphone::SetSpeakerDistance(INT familyFlag) {
    m_nSpeakerFamily = familyFlag;
    ApplySpeakerRoom();
}

void CSurroundHeadphone::SetHeadphoneRoom(INT room) {
    m_nHeadphoneRoom = room;
    ApplyHeadphoneRoom();
}

void CSurroundHeadphone::SetHeadphoneDistance(INT familyFlag) {
    m_nHeadphoneFamily = familyFlag;
    ApplyHeadphoneRoom();
}
