/*
 * Gathers the changes made to one source as plain fields plus a bit per changed group, then hands
 * the changed groups to the attached 3D source. Setters store a value and mark its bit.
 * ApplyPending runs the virtual level computation and then ApplyToSource, which clears the bits
 * only after the source has accepted the values. The constructor and destructor tie the object's
 * lifetime to its entry in the property block's client list.
 */
#include "driver/fx/engines/reverb/ReverbClient.h"

#include <cmath>

#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"

CReverbClient::CReverbClient(CReverbPropertyBlock* block)
    : m_lDirect(0),
      m_lDirectHF(0),
      m_lRoom(kMillibelFloor),
      m_lRoomHF(0),
      m_afSourceValue{0, 0},
      m_alLevelOffset{0, 0},
      m_afDirection{0, 0, 0},
      m_afSourceFactor{0, 0},
      m_fHFReference(5000.0f),
      m_fDistance(0),
      m_anVolume{0x7FFF, 0x7FFF},
      m_nDirty(kClientAll),
      m_pBlock(nullptr),
      m_pSource(nullptr),
      m_nMode(0) {
    // AddClient fails when no entry can be allocated; m_pBlock then stays null and the destructor
    // has nothing to unregister.
    if (block != nullptr && block->AddClient(this)) {
        m_pBlock = block;
    }
}

CReverbClient::~CReverbClient() {
    if (m_pBlock != nullptr) {
        m_pBlock->RemoveClient(this);
        m_pBlock = nullptr;
    }
}

void CReverbClient::SetVolumes(ULONG left, ULONG right, ULONG) {
    m_anVolume[0] = left;
    m_anVolume[1] = right;
    m_nDirty |= kClientVolumes;
}

ULONG CReverbClient::SetDistance(FLOAT distance) {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with negative values.
    if (!(distance >= 0.0f) || std::isinf(distance)) {
        return 0;
    }
    // No bit is marked here; a derived client whose levels depend on distance marks them itself.
    m_fDistance = distance;
    return 1;
}

void CReverbClient::UpdateLevels() {}

ULONG CReverbClient::AttachSource(C3dSource* source) {
    m_pSource = source;
    // A newly attached node has received none of the values, so every group is due again.
    m_nDirty = kClientAll;
    return 1;
}

HRESULT CReverbClient::SetDirection(const FLOAT* vector) {
    if (vector == nullptr || !std::isfinite(vector[0]) || !std::isfinite(vector[1]) ||
        !std::isfinite(vector[2])) {
        return E_INVALIDARG;
    }
    double x = vector[0], y = vector[1], z = vector[2];
    // Squared in double because a large finite float such as 1e30 would overflow when squared in
    // float.
    const double length = std::sqrt(x * x + y * y + z * z);
    // Shorter vectors keep their length; (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    if (length > 1.0) {
        x /= length;
        y /= length;
        z /= length;
    }
    m_afDirection[0] = static_cast<FLOAT>(x);
    m_afDirection[1] = static_cast<FLOAT>(y);
    m_afDirection[2] = static_cast<FLOAT>(z);
    m_nDirty |= kClientDirection;
    return S_OK;
}

ULONG CReverbClient::ApplyPending() {
    if (m_nDirty == 0 || m_pSource == nullptr) {
        return 1;
    }
    // Must precede the hand-over, which reads the levels computed here.
    UpdateLevels();
    return ApplyToSource();
}

ULONG CReverbClient::ApplyToSource() {
    C3dSource* source = m_pSource;
    if (source == nullptr) {
        return 0;
    }
    const ULONG dirty = m_nDirty;
    // The gain sums offset and room level, so a change to either resends it: -1000 plus -1000
    // millibels gives 0.1. Adding in double avoids LONG overflow.
    if (dirty & (kClientRoom | kClientLevelOffset1 | kClientDirection)) {
        source->SetSendGain(
            static_cast<FLOAT>(GainFromMillibels(double(m_alLevelOffset[0]) + m_lRoom)),
            m_afDirection);
    }
    if (dirty & (kClientRoom | kClientLevelOffset2)) {
        source->SetSecondSendGain(
            static_cast<FLOAT>(GainFromMillibels(double(m_alLevelOffset[1]) + m_lRoom)));
    }
    if (dirty & kClientVolumes) {
        source->SetVolumes(m_anVolume[0], m_anVolume[1]);
    }
    // Returning before the dirty word is cleared makes the next call resend every marked group,
    // including those already delivered above.
    if ((dirty & kClientSourceValue1) && !source->SetSourceValue1(m_afSourceValue[0])) {
        return 0;
    }
    if ((dirty & kClientSourceValue2) && !source->SetSourceValue2(m_afSourceValue[1])) {
        return 0;
    }
    if (dirty & kClientSourceFactor1) {
        source->SetSourceFactor1(m_afSourceFactor[0]);
    }
    if (dirty & kClientSourceFactor2) {
        source->SetSourceFactor2(m_afSourceFactor[1]);
    }
    if (dirty & (kClientHFReference | kClientDirectHF)) {
        source->SetDirectFilter(m_lDirectHF, m_fHFReference);
    }
    if (dirty & (kClientHFReference | kClientRoomHF)) {
        source->SetSendFilter(m_lRoomHF, m_fHFReference);
    }
    m_nDirty = 0;
    return 1;
}
