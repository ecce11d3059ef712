// C3dListenerParams: one DirectSound3D listener (the filter keeps a list of them by instance id
// and one default listener of its own): the record the property set writes, its cached copy,
// the derived right vector and rotated front, and the filter's six GX values.
#pragma once

#include <unknwn.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/positional/Ds3dRecords.h"

class IEffectContext;

// The filter's listener-wide GX values.
struct Gx3dValues {
    FLOAT fRolloffMultiplier;
    LONG lSwitch;
    LONG lMirror;
    LONG lSectorLevel;  // millibels
    LONG lSectorWidth;  // degrees
    LONG lRotation;     // degrees
};

// The default listener record.
extern const DS3DLISTENER kDs3dListenerDefaults;

class C3dListenerParams : public CAlignedNew {
public:
    C3dListenerParams();

    // Binds the filter and the id; both records the defaults, GX values from the filter's
    // parameter block, not deferred.
    void Init(IEffectContext* filter, ULONG id);
    // The same for the filter's default listener, with the GX values cleared (rolloff
    // multiplier 1.0).
    void Reset(IEffectContext* filter);
    // Compares the requested record and GX values with the cached ones, copies what changed
    // and sets the dirty word (everything when forced).
    void Recompute(BOOL force);
    // Unless deferred: recompute, every voice bound to this listener recomputes, dirty 0.
    void CommitDeferred();
    // The batch (deferred) flag: clearing it commits what was collected.
    void SetBatch(ULONG deferred);

    // Application values: E_INVALIDARG when any component is not a finite number, and the
    // record keeps what it had.
    HRESULT SetAllParameters(const DS3DLISTENER* record);
    HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z);
    HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z);
    HRESULT SetOrientation(FLOAT frontX, FLOAT frontY, FLOAT frontZ, FLOAT topX, FLOAT topY,
                           FLOAT topZ);
    HRESULT SetDistanceFactor(FLOAT value);
    HRESULT SetRolloffFactor(FLOAT value);
    HRESULT SetDopplerFactor(FLOAT value);

    const DS3DLISTENER& Requested() const { return m_Requested; }
    const DS3DLISTENER& Cached() const { return m_Cached; }
    const FLOAT* Right() const { return m_afRight; }
    const FLOAT* RotatedFront() const { return m_afRotatedFront; }
    const Gx3dValues& Gx() const { return m_GxCached; }
    // The GX setters of the filter write here, then commit.
    Gx3dValues& CurrentGx() { return m_GxCurrent; }
    ULONG Dirty() const { return m_nDirty; }
    ULONG Id() const { return m_nId; }
    BOOL IsDeferred() const { return m_bDeferred; }

    // The filter's list.
    C3dListenerParams* m_pNext;
    C3dListenerParams* m_pPrev;

private:
    void LoadGxFromFilter();

    DS3DLISTENER m_Requested;
    DS3DLISTENER m_Cached;
    BOOL m_bDeferred;
    BOOL m_bPrevDeferred;
    FLOAT m_afRight[3];
    FLOAT m_afRotatedFront[3];
    Gx3dValues m_GxCached;
    Gx3dValues m_GxCurrent;
    ULONG m_nDirty;
    ULONG m_nId;
    IEffectContext* m_pFilter;
};
