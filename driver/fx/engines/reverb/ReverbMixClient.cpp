/*
 * Derives a voice's direct and room levels from a single mix value, or from distance while the mix
 * is negative. The setters only store and mark; the levels are computed when the base's
 * ApplyPending calls UpdateLevels.
 */
#include "driver/fx/engines/reverb/ReverbMixClient.h"

#include <cmath>

#include "driver/fx/engines/reverb/ReverbLevels.h"
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"

CReverbMixClient::CReverbMixClient(CReverbPropertyBlock* block)
    : CReverbClient(block), m_fMix(-1.0f) {}

CReverbMixClient::~CReverbMixClient() = default;

ULONG CReverbMixClient::SetDistance(FLOAT distance) {
    if (!CReverbClient::SetDistance(distance)) {
        return 0;
    }
    m_nDirty |= kClientDirect | kClientRoom;
    return 1;
}

void CReverbMixClient::UpdateLevels() {
    // The direct path stays at full level up to a mix of 0.5, then fades: 0.75 gives gain 0.5, or
    // -602 millibels, and 1.0 gives the floor.
    if (m_fMix > 0.5f) {
        m_lDirect = MillibelsFromGain((1.0 - m_fMix) * 2.0);
    } else {
        m_lDirect = 0;
    }
    if (m_fMix >= 0.0f) {
        m_lRoom = MillibelsFromGain(m_fMix);
    } else if (m_fDistance < 1.0f) {
        m_lRoom = 0;
    } else {
        // Distance 4 gives gain 0.5, or -602 millibels.
        m_lRoom = MillibelsFromGain(1.0 / (m_fDistance * 0.25 + 1.0));
    }
}

HRESULT CReverbMixClient::SetMix(FLOAT mix) {
    if (!InRange(mix, -1.0f, 1.0f)) {
        return E_INVALIDARG;
    }
    m_fMix = mix;
    m_nDirty |= kClientDirect | kClientRoom;
    m_nMode = kReverbModeEax1;
    return S_OK;
}

HRESULT CReverbMixClient::SetMixFromRecord(const FLOAT* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    return SetMix(*record);
}

void CReverbMixClient::ResetMix() {
    m_fMix = -1.0f;
    m_nDirty |= kClientDirect | kClientRoom;
    m_nMode = kReverbModeEax1;
}
