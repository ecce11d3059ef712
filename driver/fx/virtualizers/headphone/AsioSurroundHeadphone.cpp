/*
 * Owns the surround engine's pool memory and passes settings on to it. Each setter stores its
 * selector first and then calls the matching apply method, which takes no arguments and so depends
 * on that order. Room, angle and family of one mode all go through the same apply call.
 */
#include "driver/fx/virtualizers/headphone/AsioSurroundHeadphone.h"

#include <cstring>
#include <new>

#include <wdm.h>

CAsioSurroundHeadphone::CAsioSurroundHeadphone() {
    // A failed allocation does not stop construction; the wrapper then simply has no engine.
    void* p = ExAllocatePoolWithTag(NonPagedPool, sizeof(CShpEngine), kAsioShpEngineTag);
    if (p != nullptr) {
        memset(p, 0, sizeof(CShpEngine));
        m_pEngine = new (p) CShpEngine();
    }
}

CAsioSurroundHeadphone::~CAsioSurroundHeadphone() {
    if (m_pEngine != nullptr) {
        // The engine was built by placement new, so its destructor must run explicitly before the
        // pool is freed.
        m_pEngine->~CShpEngine();
        ExFreePool(m_pEngine);
        m_pEngine = nullptr;
    }
}

void* CAsioSurroundHeadphone::DeletingDestructor(ULONG flags) {
    this->~CAsioSurroundHeadphone();
    if ((flags & 1) != 0) {
        ExFreePool(this);
    }
    // After a call with bit 0 set this address is already freed and must not be dereferenced.
    return this;
}

INT CAsioSurroundHeadphone::SetFormat(const WAVEFORMATEX* format) {
    return ApplyFormat(format);
}

void CAsioSurroundHeadphone::SelectHeadphoneMode(INT ignored) {
    UNREFERENCED_PARAMETER(ignored);
    m_nSpeakerMode = 0;
    ApplyCtcAngle();
}

void CAsioSurroundHeadphone::SetSpeakerRoom(INT room) {
    m_nSpeakerRoom = room;
    ApplySpeakerRoom();
}

void CAsioSurroundHeadphone::SetHeadphoneRoom(INT room) {
    m_nHeadphoneRoom = room;
    ApplyHeadphoneRoom();
}

void CAsioSurroundHeadphone::SetHeadphoneDefaultAngle() {
    m_nHeadphoneAngle = 3;
    ApplyHeadphoneRoom();
}

void CAsioSurroundHeadphone::SetSpeakerDefaultAngle() {
    m_nSpeakerAngle = 3;
    ApplySpeakerRoom();
}

void CAsioSurroundHeadphone::SetDefaultCtcAngle() {
    m_nCtcAngle = 5;
    ApplyCtcAngle();
}

void CAsioSurroundHeadphone::SetSpeakerDistance(INT familyFlag) {
    m_nSpeakerFamily = familyFlag;
    ApplySpeakerRoom();
}

void CAsioSurroundHeadphone::SetHeadphoneDistance(INT familyFlag) {
    m_nHeadphoneFamily = familyFlag;
    ApplyHeadphoneRoom();
}
