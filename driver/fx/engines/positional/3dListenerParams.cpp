/*
 * Holds the listener's requested and cached state and tells the filter when sources must follow a
 * change. Setters touch only m_Requested; CommitDeferred runs Recompute, which copies the
 * differences, rebuilds the right and rotated front vectors and leaves a mask of affected stages
 * in m_nDirty. That mask stays set while the filter updates its sources and is cleared afterwards.
 * SetBatch holds commits back so that several setter calls take effect together.
 */
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/positional/Ds3dChecks.h"

#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"

// Faces along +z with +y up; all three factors are neutral at 1.
const DS3DLISTENER kDs3dListenerDefaults = {
    sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f, 1.0f};

namespace {

using ds3d::Finite3;
using ds3d::kDs3dPi;
using ds3d::SameVector;

}  // namespace

// The links are set here because Reset does not touch them, so resetting a listener leaves its
// place in a chain intact.
C3dListenerParams::C3dListenerParams() : m_pNext(nullptr), m_pPrev(nullptr) {
    Reset(nullptr);
}

void C3dListenerParams::LoadGxFromFilter() {
    // These values remain when there is no filter or no parameter block: switch off, multiplier 1,
    // so the listener's rolloff applies unscaled.
    memset(&m_GxCurrent, 0, sizeof(m_GxCurrent));
    m_GxCurrent.fRolloffMultiplier = 1.0f;
    CEffectParamBlock* block = m_pFilter != nullptr ? m_pFilter->ParamBlock() : nullptr;
    if (block != nullptr) {
        m_GxCurrent.fRolloffMultiplier = block->m_f3dSourceFactor;
        m_GxCurrent.lSwitch = block->m_a3dSourceWord[0];
        m_GxCurrent.lMirror = block->m_a3dSourceWord[1];
        m_GxCurrent.lSectorLevel = block->m_a3dSourceWord[2];
        m_GxCurrent.lSectorWidth = block->m_a3dSourceWord[3];
        m_GxCurrent.lRotation = block->m_a3dSourceWord[4];
    }
    // With both copies equal, loading by itself raises no change in the next Recompute.
    m_GxCached = m_GxCurrent;
}

void C3dListenerParams::Init(IEffectContext* filter, ULONG id) {
    m_pFilter = filter;
    m_nId = id;
    m_Requested = kDs3dListenerDefaults;
    m_Cached = kDs3dListenerDefaults;
    LoadGxFromFilter();
    // These match the default orientation: top (0,1,0) crossed with front (0,0,1) gives right
    // (1,0,0).
    m_afRight[0] = 1.0f;
    m_afRight[1] = 0.0f;
    m_afRight[2] = 0.0f;
    m_afRotatedFront[0] = 0.0f;
    m_afRotatedFront[1] = 0.0f;
    m_afRotatedFront[2] = 1.0f;
    m_nDirty = 0;
    m_bDeferred = FALSE;
    m_bPrevDeferred = FALSE;
}

void C3dListenerParams::Reset(IEffectContext* filter) {
    // The filter is stored only after Init has run with null, so the Gx values come out as the
    // built-in defaults and not from the filter's parameter block. The id becomes 0.
    Init(nullptr, 0);
    m_pFilter = filter;
}

// Forcing marks the stages as dirty even if no value differs. The masks share their layout with
// C3dBufferParams::Recompute, which merges them into its own, so the two must change together.
void C3dListenerParams::Recompute(BOOL force) {
    ULONG dirty = force ? 0x76F : 0;
    const DS3DLISTENER& r = m_Requested;
    DS3DLISTENER& c = m_Cached;
    if (!SameVector(r.vPosition, c.vPosition)) {
        dirty |= 0x76E;
        c.vPosition = r.vPosition;
    }
    if (!SameVector(r.vVelocity, c.vVelocity) || r.flDistanceFactor != c.flDistanceFactor ||
        r.flDopplerFactor != c.flDopplerFactor) {
        dirty |= 0x100;
        c.vVelocity = r.vVelocity;
        c.flDistanceFactor = r.flDistanceFactor;
        c.flDopplerFactor = r.flDopplerFactor;
    }
    if (!SameVector(r.vOrientFront, c.vOrientFront) || !SameVector(r.vOrientTop, c.vOrientTop)) {
        dirty |= 0x60D;
        c.vOrientFront = r.vOrientFront;
        c.vOrientTop = r.vOrientTop;
    }
    // This must come before the copy of the whole Gx record below, which would hide a changed
    // multiplier and lose its 0x408.
    if (r.flRolloffFactor != c.flRolloffFactor ||
        m_GxCurrent.fRolloffMultiplier != m_GxCached.fRolloffMultiplier) {
        dirty |= 0x408;
        c.flRolloffFactor = r.flRolloffFactor;
        m_GxCached.fRolloffMultiplier = m_GxCurrent.fRolloffMultiplier;
    }
    if (m_GxCurrent.lSwitch != m_GxCached.lSwitch || m_GxCurrent.lMirror != m_GxCached.lMirror ||
        m_GxCurrent.lSectorLevel != m_GxCached.lSectorLevel ||
        m_GxCurrent.lSectorWidth != m_GxCached.lSectorWidth ||
        m_GxCurrent.lRotation != m_GxCached.lRotation) {
        dirty |= 0x600;
        m_GxCached = m_GxCurrent;
    }
    // True when forced or after a position, orientation or sector change; velocity, factor and
    // rolloff changes alone (0x100, 0x408) leave both vectors as they are.
    if (dirty & 0x201) {
        const D3DVECTOR& t = c.vOrientTop;
        const D3DVECTOR& f = c.vOrientFront;
        m_afRight[0] = t.y * f.z - t.z * f.y;
        m_afRight[1] = t.z * f.x - t.x * f.z;
        m_afRight[2] = t.x * f.y - t.y * f.x;
        // Turns the front towards the right vector by lRotation degrees: 0 keeps the front, 90
        // gives the right vector.
        const double a = m_GxCached.lRotation * kDs3dPi / 180.0;
        const double cs = std::cos(a), sn = std::sin(a);
        m_afRotatedFront[0] = static_cast<FLOAT>(f.x * cs + m_afRight[0] * sn);
        m_afRotatedFront[1] = static_cast<FLOAT>(f.y * cs + m_afRight[1] * sn);
        m_afRotatedFront[2] = static_cast<FLOAT>(f.z * cs + m_afRight[2] * sn);
    }
    m_nDirty = dirty;
}

void C3dListenerParams::CommitDeferred() {
    // While deferred, changes simply gather in m_Requested; nothing is lost, because the next
    // commit compares against the older cached values.
    if (m_bDeferred) {
        return;
    }
    Recompute(FALSE);
    if (m_pFilter != nullptr) {
        m_pFilter->UpdatePositionSources(m_nId);
    }
    // Cleared only after the sources have been updated; left set, it would make later buffer
    // recomputes repeat the listener's stages.
    m_nDirty = 0;
}

// Commits only on the change from deferred to not deferred: 1 then 0 commits once, a lone 0 does
// nothing. The new state is stored first, since CommitDeferred returns at once while m_bDeferred
// is set.
void C3dListenerParams::SetBatch(ULONG deferred) {
    m_bPrevDeferred = m_bDeferred;
    m_bDeferred = deferred != 0;
    if (m_bPrevDeferred && !m_bDeferred) {
        CommitDeferred();
    }
}

// Finite3 also serves here to check the three scalar factors in one call. A rejected record
// changes nothing, and the stored dwSize survives an accepted one.
HRESULT C3dListenerParams::SetAllParameters(const DS3DLISTENER* record) {
    if (record == nullptr ||
        !Finite3(record->vPosition.x, record->vPosition.y, record->vPosition.z) ||
        !Finite3(record->vVelocity.x, record->vVelocity.y, record->vVelocity.z) ||
        !Finite3(record->vOrientFront.x, record->vOrientFront.y, record->vOrientFront.z) ||
        !Finite3(record->vOrientTop.x, record->vOrientTop.y, record->vOrientTop.z) ||
        !Finite3(record->flDistanceFactor, record->flRolloffFactor, record->flDopplerFactor)) {
        return E_INVALIDARG;
    }
    const ULONG size = m_Requested.dwSize;
    m_Requested = *record;
    m_Requested.dwSize = size;
    return S_OK;
}

HRESULT C3dListenerParams::SetPosition(FLOAT x, FLOAT y, FLOAT z) {
    if (!Finite3(x, y, z)) {
        return E_INVALIDARG;
    }
    m_Requested.vPosition = {x, y, z};
    return S_OK;
}

HRESULT C3dListenerParams::SetVelocity(FLOAT x, FLOAT y, FLOAT z) {
    if (!Finite3(x, y, z)) {
        return E_INVALIDARG;
    }
    m_Requested.vVelocity = {x, y, z};
    return S_OK;
}

HRESULT C3dListenerParams::SetOrientation(FLOAT frontX, FLOAT frontY, FLOAT frontZ, FLOAT topX,
                                          FLOAT topY, FLOAT topZ) {
    // Both vectors are checked before either is stored, so a bad top cannot leave a new front
    // paired with the old top.
    if (!Finite3(frontX, frontY, frontZ) || !Finite3(topX, topY, topZ)) {
        return E_INVALIDARG;
    }
    m_Requested.vOrientFront = {frontX, frontY, frontZ};
    m_Requested.vOrientTop = {topX, topY, topZ};
    return S_OK;
}

// Scales distances for the Doppler shift and the near-field weight blend, so Recompute marks it
// together with the velocity.
HRESULT C3dListenerParams::SetDistanceFactor(FLOAT value) {
    if (!std::isfinite(value)) {
        return E_INVALIDARG;
    }
    m_Requested.flDistanceFactor = value;
    return S_OK;
}

// Negative values are accepted; the buffer raises the resulting rolloff to 0.
HRESULT C3dListenerParams::SetRolloffFactor(FLOAT value) {
    if (!std::isfinite(value)) {
        return E_INVALIDARG;
    }
    m_Requested.flRolloffFactor = value;
    return S_OK;
}

// A factor of 0 turns the shift off, as the buffer's pitch then comes out as 1.0.
HRESULT C3dListenerParams::SetDopplerFactor(FLOAT value) {
    if (!std::isfinite(value)) {
        return E_INVALIDARG;
    }
    m_Requested.flDopplerFactor = value;
    return S_OK;
}
