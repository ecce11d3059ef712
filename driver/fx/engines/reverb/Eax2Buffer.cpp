/*
 * Holds a voice's buffer properties and turns them into the four levels direct, direct HF, room
 * and room HF. Setters check a value, store it in the pending set and mark the level groups it
 * influences; Commit copies the marked groups and passes their bits to the dirty word.
 * UpdateLevels then recomputes the dirty levels from the committed set, or leaves the work to the
 * property block or the base class, depending on the mode. New values therefore reach the levels
 * only after Commit, while flags and cone factor are read directly.
 */
#include "driver/fx/engines/reverb/Eax2Buffer.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/reverb/ReverbLevels.h"
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"

// Both occlusion ratios are non-zero here but have no effect while the occlusion itself is 0,
// since each formula multiplies by it.
const EAXBUFFERPROPERTIES kEax2BufferDefaults = {0, 0,     0,    0, 0.0f, 0,  0.0f,
                                                 0, 0.25f, 0.5f, 0, 1.0f, 0x7};

CEax2Buffer::CEax2Buffer(CReverbPropertyBlock* block)
    : CReverbMixClient(block), m_nBufferFlags(0), m_nPending(0), m_fConeFactor(0) {
    memset(&m_Committed, 0, sizeof(m_Committed));
    memset(&m_Pending, 0, sizeof(m_Pending));
}

CEax2Buffer::~CEax2Buffer() = default;

ULONG CEax2Buffer::SetDistance(FLOAT distance) {
    // A zero result from the base class adds no dirty bits here.
    if (!CReverbMixClient::SetDistance(distance)) {
        return 0;
    }
    m_nDirty |= kClientDirectHF | kClientRoom | kClientRoomHF;
    return 1;
}

void CEax2Buffer::SetConeFactor(FLOAT factor) {
    m_fConeFactor = factor;
    // The cone factor only scales the outside volume HF, which enters the two HF levels and no
    // others.
    m_nDirty |= kClientDirectHF | kClientRoomHF;
}

namespace {

// The bits name each level group whose formula or commit step uses the field. A refused value
// leaves both the field and the pending word as they were.
template <class T>
HRESULT StoreChecked(T value, T lo, T hi, T& field, ULONG bits, ULONG& pending) {
    if (!InRange(value, lo, hi)) {
        return E_INVALIDARG;
    }
    field = value;
    pending |= bits;
    return S_OK;
}

}  // namespace

HRESULT CEax2Buffer::SetDirect(LONG value) {
    return StoreChecked<LONG>(value, -10000, 1000, m_Pending.lDirect, 0x1, m_nPending);
}
HRESULT CEax2Buffer::SetDirectHF(LONG value) {
    return StoreChecked<LONG>(value, -10000, 0, m_Pending.lDirectHF, 0x2, m_nPending);
}
HRESULT CEax2Buffer::SetRoom(LONG value) {
    return StoreChecked<LONG>(value, -10000, 1000, m_Pending.lRoom, 0x4, m_nPending);
}
HRESULT CEax2Buffer::SetRoomHF(LONG value) {
    return StoreChecked<LONG>(value, -10000, 0, m_Pending.lRoomHF, 0x8, m_nPending);
}
HRESULT CEax2Buffer::SetRoomRolloffFactor(FLOAT value) {
    return StoreChecked<FLOAT>(value, 0.0f, 10.0f, m_Pending.flRoomRolloffFactor, 0x4, m_nPending);
}
HRESULT CEax2Buffer::SetObstruction(LONG value) {
    return StoreChecked<LONG>(value, -10000, 0, m_Pending.lObstruction, 0x3, m_nPending);
}
HRESULT CEax2Buffer::SetObstructionLFRatio(FLOAT value) {
    return StoreChecked<FLOAT>(value, 0.0f, 1.0f, m_Pending.flObstructionLFRatio, 0x3, m_nPending);
}
HRESULT CEax2Buffer::SetOcclusion(LONG value) {
    // Occlusion enters all four level formulas, hence all four groups.
    return StoreChecked<LONG>(value, -10000, 0, m_Pending.lOcclusion, 0xF, m_nPending);
}
HRESULT CEax2Buffer::SetOcclusionLFRatio(FLOAT value) {
    return StoreChecked<FLOAT>(value, 0.0f, 1.0f, m_Pending.flOcclusionLFRatio, 0xF, m_nPending);
}
HRESULT CEax2Buffer::SetOcclusionRoomRatio(FLOAT value) {
    return StoreChecked<FLOAT>(value, 0.0f, 10.0f, m_Pending.flOcclusionRoomRatio, 0xC, m_nPending);
}
HRESULT CEax2Buffer::SetOutsideVolumeHF(LONG value) {
    return StoreChecked<LONG>(value, -10000, 0, m_Pending.lOutsideVolumeHF, 0xA, m_nPending);
}
HRESULT CEax2Buffer::SetAirAbsorptionFactor(FLOAT value) {
    return StoreChecked<FLOAT>(value, 0.0f, 10.0f, m_Pending.flAirAbsorptionFactor, 0xA,
                               m_nPending);
}
HRESULT CEax2Buffer::SetFlags(ULONG flags) {
    m_nBufferFlags = flags;
    m_nPending |= 0xE;
    return S_OK;
}

HRESULT CEax2Buffer::SetAllParameters(const EAXBUFFERPROPERTIES* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    HRESULT hr;
    // Each setter stores at once, so a refused value leaves the ones before it pending: a bad
    // lOcclusion comes after seven stored fields, and the flags stay unchanged.
    if ((hr = SetDirect(record->lDirect)) != S_OK ||
        (hr = SetDirectHF(record->lDirectHF)) != S_OK || (hr = SetRoom(record->lRoom)) != S_OK ||
        (hr = SetRoomHF(record->lRoomHF)) != S_OK ||
        (hr = SetRoomRolloffFactor(record->flRoomRolloffFactor)) != S_OK ||
        (hr = SetObstruction(record->lObstruction)) != S_OK ||
        (hr = SetObstructionLFRatio(record->flObstructionLFRatio)) != S_OK ||
        (hr = SetOcclusion(record->lOcclusion)) != S_OK ||
        (hr = SetOcclusionLFRatio(record->flOcclusionLFRatio)) != S_OK ||
        (hr = SetOcclusionRoomRatio(record->flOcclusionRoomRatio)) != S_OK ||
        (hr = SetOutsideVolumeHF(record->lOutsideVolumeHF)) != S_OK ||
        (hr = SetAirAbsorptionFactor(record->flAirAbsorptionFactor)) != S_OK) {
        return hr;
    }
    return SetFlags(record->dwFlags);
}

// A field used by several levels is copied with just one group, such as lOcclusion with the direct
// group. Its setter's mask must therefore include that group, or the pending value would never
// arrive here.
void CEax2Buffer::Commit() {
    if (m_nPending & kEax2BufferDirectGroup) {
        m_Committed.lDirect = m_Pending.lDirect;
        m_Committed.lObstruction = m_Pending.lObstruction;
        m_Committed.flObstructionLFRatio = m_Pending.flObstructionLFRatio;
        m_Committed.lOcclusion = m_Pending.lOcclusion;
        m_Committed.flOcclusionLFRatio = m_Pending.flOcclusionLFRatio;
    }
    if (m_nPending & kEax2BufferDirectHFGroup) {
        m_Committed.lDirectHF = m_Pending.lDirectHF;
        m_Committed.lOutsideVolumeHF = m_Pending.lOutsideVolumeHF;
        m_Committed.flAirAbsorptionFactor = m_Pending.flAirAbsorptionFactor;
    }
    if (m_nPending & kEax2BufferRoomGroup) {
        m_Committed.lRoom = m_Pending.lRoom;
        m_Committed.flRoomRolloffFactor = m_Pending.flRoomRolloffFactor;
        m_Committed.flOcclusionRoomRatio = m_Pending.flOcclusionRoomRatio;
    }
    if (m_nPending & kEax2BufferRoomHFGroup) {
        m_Committed.lRoomHF = m_Pending.lRoomHF;
    }
    m_Committed.dwFlags = m_nBufferFlags;
    // The pending bits go into the dirty word unshifted, so the group constants must keep the same
    // positions as the client bits tested in UpdateEax2.
    m_nDirty |= m_nPending;
    m_nPending = 0;
}

HRESULT CEax2Buffer::SetDefaults() {
    m_nMode = kReverbModeEax2;
    m_fConeFactor = 0.0f;
    // A complete record marks all four groups, so the following Commit replaces every committed
    // field.
    HRESULT hr = SetAllParameters(&kEax2BufferDefaults);
    Commit();
    return hr;
}

void CEax2Buffer::GetAllParameters(EAXBUFFERPROPERTIES* out) const {
    if (out == nullptr) {
        return;
    }
    *out = m_Committed;
    // SetFlags writes this word immediately, so the flags read back here may be newer than the
    // last Commit.
    out->dwFlags = m_nBufferFlags;
}

// Splits each loss between the broadband and HF levels by its LF ratio. Occlusion -4000 with ratio
// 0.25 and no obstruction gives -1000 for direct and -3000 for direct HF, together the full -4000.
// With a room ratio of 0.5 the room levels get 1.5 times that, -1500 and -4500. The dirty bits are
// not cleared here.
void CEax2Buffer::UpdateEax2() {
    const EAXBUFFERPROPERTIES& c = m_Committed;
    if (m_nDirty & kClientDirect) {
        m_lDirect = c.lDirect + RoundHalfUp(double(c.lOcclusion) * c.flOcclusionLFRatio +
                                            double(c.lObstruction) * c.flObstructionLFRatio);
    }
    if (m_nDirty & kClientDirectHF) {
        double sum = (1.0 - c.flObstructionLFRatio) * c.lObstruction +
                     (1.0 - c.flOcclusionLFRatio) * c.lOcclusion;
        if (m_nBufferFlags & kEaxBufferDirectHFAuto) {
            sum += double(c.lOutsideVolumeHF) * m_fConeFactor;
        }
        m_lDirectHF = c.lDirectHF + RoundHalfUp(sum);
    }
    if (m_nDirty & kClientRoom) {
        m_lRoom = c.lRoom +
                  RoundHalfUp((c.flOcclusionRoomRatio + 1.0) * c.lOcclusion * c.flOcclusionLFRatio);
    }
    if (m_nDirty & kClientRoomHF) {
        double sum = (c.flOcclusionRoomRatio + 1.0) * c.lOcclusion * (1.0 - c.flOcclusionLFRatio);
        if (m_nBufferFlags & kEaxBufferRoomHFAuto) {
            sum += double(c.lOutsideVolumeHF) * m_fConeFactor;
        }
        m_lRoomHF = c.lRoomHF + RoundHalfUp(sum);
    }
}

void CEax2Buffer::UpdateLevels() {
    if (m_nMode == kReverbModeEax2) {
        UpdateEax2();
    } else if (m_nMode == kReverbModeGlobal2 || m_nMode == kReverbModeGlobal4) {
        // Without a block the four levels keep their previous values.
        if (m_pBlock != nullptr) {
            m_pBlock->UpdateSendLevels(this);
        }
    } else {
        CReverbMixClient::UpdateLevels();
    }
}
