// C3dBufferParams: one voice's DirectSound3D buffer record and its cached copy, and the numbers
// the rest of the chain takes from voice and listener: distance and direction, azimuth and
// elevation, distance, cone and sector attenuation, the 16-bit gain, the Doppler pitch and the
// front/back weights.
#pragma once

#include <unknwn.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/positional/Ds3dRecords.h"

class IEffectContext;
class C3dListenerParams;

// The default buffer record.
extern const DS3DBUFFER kDs3dBufferDefaults;

// Doppler pitch bounds: a source receding at the speed of sound or faster would give a pitch
// of 0 or below.
constexpr double kDopplerPitchMin = 0.01;
constexpr double kDopplerPitchMax = 10.0;

class C3dBufferParams {
public:
    // Defaults; the listener is `defaultListener` (the filter's own) until one is bound.
    C3dBufferParams(IEffectContext* filter, C3dListenerParams* defaultListener);
    virtual ~C3dBufferParams();

    // Recomputes against `listener` (null: the one in use); true when any result changed.
    virtual BOOL Recompute(C3dListenerParams* listener);

    // Application values: E_INVALIDARG when a component is not a finite number (or the mode
    // is unknown), and the record keeps what it had.
    HRESULT SetAllParameters(const DS3DBUFFER* record);
    HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z);
    HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z);
    HRESULT SetConeAngles(ULONG inside, ULONG outside);
    HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z);
    HRESULT SetConeOutsideVolume(LONG volume);
    HRESULT SetMinDistance(FLOAT distance);
    HRESULT SetMaxDistance(FLOAT distance);
    HRESULT SetMode(ULONG mode);

    void BindListener(C3dListenerParams* listener) { m_pListener = listener; }
    C3dListenerParams* Listener() const { return m_pListener; }
    const DS3DBUFFER& Requested() const { return m_Requested; }
    const DS3DBUFFER& Cached() const { return m_Cached; }
    // The voice writes the mode word of both records.
    void SetModeWord(ULONG mode) { m_Requested.dwMode = m_Cached.dwMode = mode; }

    // Results.
    ULONG m_nDirty;
    FLOAT m_afDirection[3];  // unit vector from listener to source
    FLOAT m_fLateral;
    FLOAT m_fZero;
    FLOAT m_fForward;
    double m_dDistance;
    FLOAT m_fAzimuth;    // degrees, -180..180
    FLOAT m_fElevation;  // degrees, -90..90
    FLOAT m_fDistanceAttenuation;
    FLOAT m_fConeAttenuation;
    FLOAT m_fSectorLevel;
    FLOAT m_fGain;
    FLOAT m_fConeAngle;
    LONG m_nQuantAzimuth;
    LONG m_nQuantElevation;
    LONG m_nFrontWeight;   // 16.16
    LONG m_nBackWeight;    // 16.16
    LONG m_nDopplerPitch;  // 16.16
    ULONG m_nGain16;

private:
    DS3DBUFFER m_Cached;
    DS3DBUFFER m_Requested;
    C3dListenerParams* m_pListener;
    IEffectContext* m_pFilter;
};
