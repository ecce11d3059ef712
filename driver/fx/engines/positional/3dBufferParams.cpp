/*
 * Turns one voice's requested 3D settings and a listener's state into gain, pitch, angles and
 * front/back weights. The setters write only m_Requested; Recompute compares it with m_Cached,
 * copies what differs and gathers a mask of the stages to redo, to which the listener adds its
 * own. The listener must therefore be recomputed before the buffers that use it. Stages left out
 * keep their earlier results in the members, where later stages read them.
 */
#include "driver/fx/engines/positional/3dBufferParams.h"
#include "driver/fx/engines/positional/Ds3dChecks.h"

#include <algorithm>
#include <cmath>

#include "driver/fx/engines/positional/3dListenerParams.h"

// With both cone angles at 360 every direction counts as inside the cone, so the cone attenuates
// nothing by default.
const DS3DBUFFER kDs3dBufferDefaults = {
    sizeof(DS3DBUFFER), {0, 0, 0}, {0, 0, 0}, 360,           360,
    {0, 0, 1},          0,         1.0f,      1000000000.0f, DS3DMODE_NORMAL};

namespace {

using ds3d::Finite3;
using ds3d::kDs3dPi;
using ds3d::SameVector;

// Piecewise-linear arc tangent of y / x in degrees (y, x not negative).
double PiecewiseAtan(double y, double x) {
    // Returning early for y = 0 also covers 0 / 0. The two halves meet at 45 when y equals x; y =
    // 1, x = 2 gives 22.5, where the true angle is about 26.6.
    if (y == 0.0) {
        return 0.0;
    }
    return y < x ? y / x * 45.0 : 90.0 - x / y * 45.0;
}

double Length(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Halves round upwards: with step 6, a value of 3 gives 6 but -3 gives 0.
double RoundToMultiple(double value, double step) {
    return std::floor(value / step + 0.5) * step;
}

}  // namespace

// Until the first Recompute the results describe an unattenuated source in front: 65536 is 1.0 in
// 16.16, so all weight is at the front and the pitch is unchanged.
C3dBufferParams::C3dBufferParams(IEffectContext* filter, C3dListenerParams* defaultListener)
    : m_nDirty(0),
      m_afDirection{0, 0, 0},
      m_fLateral(0),
      m_fZero(0),
      m_fForward(0),
      m_dDistance(0),
      m_fAzimuth(0),
      m_fElevation(0),
      m_fDistanceAttenuation(0),
      m_fConeAttenuation(0),
      m_fSectorLevel(0),
      m_fGain(1.0f),
      m_fConeAngle(0),
      m_nQuantAzimuth(0),
      m_nQuantElevation(0),
      m_nFrontWeight(65536),
      m_nBackWeight(0),
      m_nDopplerPitch(65536),
      m_nGain16(0xFFFF),
      m_Cached(kDs3dBufferDefaults),
      m_Requested(kDs3dBufferDefaults),
      m_pListener(defaultListener),
      m_pFilter(filter) {
    // The first recompute sees a mode change.
    m_Cached.dwMode = DS3DMODE_HEADRELATIVE;
}

C3dBufferParams::~C3dBufferParams() = default;

// The stages run in order of dependence: direction before angles, cone, Doppler and sector, and
// the gain last because it sums the three attenuations. With neither an argument nor a bound
// listener it returns FALSE and leaves m_nDirty as it was.
BOOL C3dBufferParams::Recompute(C3dListenerParams* listener) {
    if (listener == nullptr) {
        listener = m_pListener;
    }
    if (listener == nullptr) {
        return FALSE;
    }
    const DS3DLISTENER& L = listener->Cached();
    const DS3DLISTENER& Lr = listener->Requested();
    const Gx3dValues& gx = listener->Gx();
    DS3DBUFFER& c = m_Cached;
    const DS3DBUFFER& r = m_Requested;

    // Each literal below is the set of stages that one kind of change invalidates; the k3d masks
    // test it further down.
    ULONG dirty = 0;
    if (!SameVector(r.vPosition, c.vPosition)) {
        dirty |= 0x76E;
        c.vPosition = r.vPosition;
    }
    if (r.dwMode != c.dwMode) {
        if (r.dwMode == DS3DMODE_NORMAL) {
            dirty |= 0x76F;
        } else if (r.dwMode == DS3DMODE_HEADRELATIVE) {
            dirty |= 0x76E;
        } else if (r.dwMode == DS3DMODE_DISABLE) {
            // Taking the listener's own position and velocity makes distance and relative velocity
            // zero for one last pass, which gives no distance attenuation and a pitch of 1.0.
            // Later calls in this mode stop at the branch below.
            c.vPosition = L.vPosition;
            c.vVelocity = L.vVelocity;
            dirty |= 0x76E;
        }
        c.dwMode = r.dwMode;
    } else if (c.dwMode == DS3DMODE_DISABLE) {
        m_nDirty = 0;
        return FALSE;
    }
    // Skipped when disabled, or the requested velocity would overwrite the listener's velocity
    // just copied.
    if (c.dwMode != DS3DMODE_DISABLE && !SameVector(r.vVelocity, c.vVelocity)) {
        dirty |= 0x100;
        c.vVelocity = r.vVelocity;
    }
    if (r.dwInsideConeAngle != c.dwInsideConeAngle ||
        r.dwOutsideConeAngle != c.dwOutsideConeAngle ||
        r.lConeOutsideVolume != c.lConeOutsideVolume) {
        dirty |= 0x440;
        c.dwInsideConeAngle = r.dwInsideConeAngle;
        c.dwOutsideConeAngle = r.dwOutsideConeAngle;
        c.lConeOutsideVolume = r.lConeOutsideVolume;
    }
    if (!SameVector(r.vConeOrientation, c.vConeOrientation)) {
        dirty |= 0x460;
        c.vConeOrientation = r.vConeOrientation;
    }
    if (r.flMinDistance != c.flMinDistance || r.flMaxDistance != c.flMaxDistance) {
        dirty |= 0x408;
        c.flMinDistance = r.flMinDistance;
        c.flMaxDistance = r.flMaxDistance;
    }
    // A listener change leaves this buffer's two records equal, so it can reach the stages only
    // through this mask.
    dirty |= listener->Dirty();
    m_nDirty = dirty;
    if (dirty == 0) {
        return FALSE;
    }

    // Positions are finite floats; their difference is taken in double so it cannot overflow.
    double v[3] = {double(c.vPosition.x) - L.vPosition.x, double(c.vPosition.y) - L.vPosition.y,
                   double(c.vPosition.z) - L.vPosition.z};
    if (dirty & k3dDirection) {
        m_dDistance = Length(v[0], v[1], v[2]);
        for (int i = 0; i < 3; ++i) {
            // At zero distance the direction is the zero vector instead of a division by zero, and
            // the dot products taken from it are then 0.
            m_afDirection[i] = m_dDistance > 0 ? static_cast<FLOAT>(v[i] / m_dDistance) : 0.0f;
        }
    }
    const double dx = m_afDirection[0], dy = m_afDirection[1], dz = m_afDirection[2];

    // The direction is projected on the listener's front, right and top axes. Elevation is
    // measured from the front/right plane, azimuth within it, positive to the right.
    if (dirty & k3dAngles) {
        const D3DVECTOR& f = Lr.vOrientFront;
        const D3DVECTOR& t = Lr.vOrientTop;
        const FLOAT* right = listener->Right();
        const double forward = dx * f.x + dy * f.y + dz * f.z;
        const double lateral = dx * right[0] + dy * right[1] + dz * right[2];
        const double up = dx * t.x + dy * t.y + dz * t.z;
        m_fForward = static_cast<FLOAT>(forward);
        m_fLateral = static_cast<FLOAT>(lateral);
        double azimuth = 0.0, elevation = 0.0;
        if (m_dDistance != 0.0) {
            elevation =
                PiecewiseAtan(std::fabs(up), std::sqrt(forward * forward + lateral * lateral));
            if (up < 0) {
                elevation = -elevation;
            }
            const double af = std::fabs(forward), al = std::fabs(lateral);
            if (af > al) {
                // The first quadrant is worked out from absolute values, then mirrored by sign.
                // Forward -0.6 and lateral -0.3 give 22.5, then 157.5, then -157.5. Straight above
                // or below, both are 0 and the azimuth stays 0.
                azimuth = al / af * 45.0;
            } else if (lateral != 0.0) {
                azimuth = 90.0 - af / al * 45.0;
            }
            if (forward < 0) {
                azimuth = 180.0 - azimuth;
            }
            if (lateral < 0) {
                azimuth = -azimuth;
            }
            // A tiny negative lateral can round to exactly -180; folding it keeps one value for
            // directly behind.
            if (azimuth == -180.0) {
                azimuth = 180.0;
            }
        }
        m_fAzimuth = static_cast<FLOAT>(azimuth);
        m_fElevation = static_cast<FLOAT>(elevation);
    }

    // For unit vectors this approximates twice the angle between the cone axis and the line to the
    // listener, on the 0 to 360 scale of the cone angles. An axis pointing at the listener makes
    // sum 0 and gives 0; at right angles both lengths match and give 180; pointing away gives 360.
    if (dirty & k3dConeAngle) {
        const D3DVECTOR& o = c.vConeOrientation;
        const double sum = Length(o.x + dx, o.y + dy, o.z + dz);
        const double diff = Length(o.x - dx, o.y - dy, o.z - dz);
        if (diff > sum) {
            m_fConeAngle = static_cast<FLOAT>(sum / diff * 45.0 * 4.0);
        } else if (sum > 0.0) {
            m_fConeAngle = static_cast<FLOAT>((90.0 - diff / sum * 45.0) * 4.0);
        } else {
            m_fConeAngle = 0.0f;
        }
    }
    if (dirty & k3dConeAttenuation) {
        const double angle = m_fConeAngle;
        const double inside = c.dwInsideConeAngle, outside = c.dwOutsideConeAngle;
        // Interpolation is reached only when inside < angle < outside, so equal or reversed cone
        // angles never divide by zero. With 90, 180 and a volume of -1000, an angle of 135 gives
        // -500.
        if (angle <= inside) {
            m_fConeAttenuation = 0.0f;
        } else if (angle >= outside) {
            m_fConeAttenuation = static_cast<FLOAT>(c.lConeOutsideVolume);
        } else {
            m_fConeAttenuation =
                static_cast<FLOAT>((angle - inside) / (outside - inside) * c.lConeOutsideVolume);
        }
    }
    if (dirty & k3dDoppler) {
        // The relative velocity along the line to the source is positive when the two move apart,
        // which lowers the pitch. With both factors 1, receding at 34.2 gives 0.9, stored as
        // 58982.
        const double rel = (double(c.vVelocity.x) - L.vVelocity.x) * dx +
                           (double(c.vVelocity.y) - L.vVelocity.y) * dy +
                           (double(c.vVelocity.z) - L.vVelocity.z) * dz;
        double pitch = 1.0 - rel * L.flDopplerFactor * L.flDistanceFactor / 342.0;
        // std::clamp would let a NaN through, and lround has no meaningful result for it.
        if (std::isnan(pitch)) {
            pitch = 1.0;
        }
        pitch = std::clamp(pitch, kDopplerPitchMin, kDopplerPitchMax);
        m_nDopplerPitch = static_cast<LONG>(std::lround(pitch * 65536.0));
    }
    if (dirty & k3dSectorLevel) {
        double level = 0.0;
        // The sector adds its full level within a quarter of the width from the rotated front,
        // fades linearly to 0 at half the width, and is 0 beyond. Width 80 and level 600 give 300
        // at 30 degrees.
        if (gx.lSwitch != 0 && gx.lSectorWidth > 0) {
            const FLOAT* rf = listener->RotatedFront();
            // Rounding can push the dot product just past 1, where acos would return NaN.
            const double dot = std::clamp(rf[0] * dx + rf[1] * dy + rf[2] * dz, -1.0, 1.0);
            double d = std::acos(dot) * 180.0 / kDs3dPi;
            // Folding angles above 90 gives the sector a twin behind the listener: 170 degrees
            // counts as 10.
            if (d > 90.0 && gx.lMirror != 0) {
                d = 180.0 - d;
            }
            const double w = gx.lSectorWidth, s = gx.lSectorLevel;
            if (d > w / 2) {
                level = 0.0;
            } else if (d < w / 4) {
                level = s;
            } else {
                level = (w / 2 - d) * s / (w / 4);
            }
        }
        m_fSectorLevel = static_cast<FLOAT>(level);
    }

    // FALSE here means that none of these four groups was touched; m_nDirty still holds the mask.
    if (!(dirty & (k3dAngles | k3dDistanceAttenuation | k3dDoppler | k3dGain))) {
        return FALSE;
    }

    // Quantised angles.
    const double e = RoundToMultiple(m_fElevation, 6.0);
    m_nQuantElevation = static_cast<LONG>(e);
    // At the poles azimuth has no meaning, so one value serves them all.
    if (std::fabs(e) >= 90.0) {
        m_nQuantAzimuth = 0;
    } else {
        // The azimuth grid coarsens as elevation grows, since the circles of equal elevation
        // shrink: 3 degrees up to 30, 6 up to 60, 12 above.
        const double step = std::fabs(e) > 60.0 ? 12.0 : std::fabs(e) > 30.0 ? 6.0 : 3.0;
        LONG q = static_cast<LONG>(RoundToMultiple(m_fAzimuth, step));
        // Only -180 falls below -177 on these grids, and it becomes 180, so directly behind has a
        // single index.
        if (q < -177) {
            q += 360;
        }
        m_nQuantAzimuth = q;
    }

    // Front/back weights.
    double w =
        ((1.0 - std::fabs(m_fElevation) / 90.0) * (std::fabs(m_fAzimuth) / 90.0 - 1.0) + 1.0) * 0.5;
    // On the horizontal plane w is 0 in front, 0.5 at the side and 1 behind. The clamp makes the
    // weight fully front up to 45 degrees and fully back from 135.
    w = std::clamp(w, 0.25, 0.75);
    const double n = m_dDistance * L.flDistanceFactor;
    // Close to the listener the weights blend towards equal halves, reached at distance 0. At 0.5
    // the formula returns w unchanged, so there is no jump.
    if (n < 0.5) {
        w = (w - 0.5) * 2.0 * n + 0.5;
    }
    // The range 0.25 to 0.75 maps to 65536 down to 0; taking the back weight as the remainder
    // keeps the sum at exactly 65536.
    m_nFrontWeight = static_cast<LONG>(std::lround((0.75 - w) * 131072.0));
    m_nBackWeight = 65536 - m_nFrontWeight;

    if (dirty & k3dDistanceAttenuation) {
        // The floor of 0.01 keeps a zero or negative minimum distance out of the division below.
        const double m = std::max(double(c.flMinDistance), 0.01);
        if (m_dDistance <= m || c.flMaxDistance <= m) {
            m_fDistanceAttenuation = 0.0f;
        } else {
            double rolloff = double(gx.fRolloffMultiplier) * L.flRolloffFactor;
            // With the switch on, a listener rolloff of 0 does not turn attenuation off: the
            // multiplier is used alone.
            if (gx.lSwitch != 0 && L.flRolloffFactor == 0.0f) {
                rolloff = gx.fRolloffMultiplier;
            }
            // A negative rolloff has no meaning; it would take the logarithm below 0.
            rolloff = std::max(rolloff, 0.0);
            // Beyond the maximum distance the attenuation stops growing. The result is in
            // hundredths of a decibel: minimum 1, distance 10 and rolloff 1 give -2000, which is
            // -20 dB.
            const double d = std::min(m_dDistance, double(c.flMaxDistance));
            m_fDistanceAttenuation =
                static_cast<FLOAT>(-2000.0 * std::log10(1.0 + (d / m - 1.0) * rolloff));
        }
    }

    if (dirty & k3dGain) {
        double gain;
        // A total of -2000 gives a gain of 0.1 with the switch off and 0.01 with it on, where the
        // sum is capped at 1.0 before the scaling by 0.1.
        if (gx.lSwitch != 0) {
            // One form whatever the listener rolloff: the sector term adds to the others.
            gain = std::min(1.0, std::pow(10.0, (double(m_fConeAttenuation) +
                                                 m_fDistanceAttenuation + m_fSectorLevel) /
                                                    2000.0)) *
                   0.1;
        } else {
            gain = std::pow(10.0, (double(m_fConeAttenuation) + m_fDistanceAttenuation) / 2000.0);
        }
        m_fGain = static_cast<FLOAT>(gain);
        m_nGain16 = static_cast<ULONG>(std::min(std::lround(gain * 65535.0), 0xFFFFL));
    }
    return TRUE;
}

// The whole record is checked before anything is stored. The caller's dwSize is discarded in
// favour of the one already held; cone angles and volume are taken unchecked.
HRESULT C3dBufferParams::SetAllParameters(const DS3DBUFFER* record) {
    if (record == nullptr ||
        !Finite3(record->vPosition.x, record->vPosition.y, record->vPosition.z) ||
        !Finite3(record->vVelocity.x, record->vVelocity.y, record->vVelocity.z) ||
        !Finite3(record->vConeOrientation.x, record->vConeOrientation.y,
                 record->vConeOrientation.z) ||
        !std::isfinite(record->flMinDistance) || !std::isfinite(record->flMaxDistance) ||
        record->dwMode > DS3DMODE_DISABLE) {
        return E_INVALIDARG;
    }
    const ULONG size = m_Requested.dwSize;
    m_Requested = *record;
    m_Requested.dwSize = size;
    return S_OK;
}

HRESULT C3dBufferParams::SetPosition(FLOAT x, FLOAT y, FLOAT z) {
    if (!Finite3(x, y, z)) {
        return E_INVALIDARG;
    }
    m_Requested.vPosition = {x, y, z};
    return S_OK;
}

HRESULT C3dBufferParams::SetVelocity(FLOAT x, FLOAT y, FLOAT z) {
    if (!Finite3(x, y, z)) {
        return E_INVALIDARG;
    }
    m_Requested.vVelocity = {x, y, z};
    return S_OK;
}

// Takes any pair, even reversed; Recompute picks its branch so that no order of the two divides by
// zero.
HRESULT C3dBufferParams::SetConeAngles(ULONG inside, ULONG outside) {
    m_Requested.dwInsideConeAngle = inside;
    m_Requested.dwOutsideConeAngle = outside;
    return S_OK;
}

HRESULT C3dBufferParams::SetConeOrientation(FLOAT x, FLOAT y, FLOAT z) {
    if (!Finite3(x, y, z)) {
        return E_INVALIDARG;
    }
    m_Requested.vConeOrientation = {x, y, z};
    return S_OK;
}

HRESULT C3dBufferParams::SetConeOutsideVolume(LONG volume) {
    m_Requested.lConeOutsideVolume = volume;
    return S_OK;
}

// Zero and negative values are accepted here and raised to 0.01 when the attenuation is computed.
HRESULT C3dBufferParams::SetMinDistance(FLOAT distance) {
    if (!std::isfinite(distance)) {
        return E_INVALIDARG;
    }
    m_Requested.flMinDistance = distance;
    return S_OK;
}

// A maximum at or below the minimum is accepted and switches distance attenuation off in
// Recompute.
HRESULT C3dBufferParams::SetMaxDistance(FLOAT distance) {
    if (!std::isfinite(distance)) {
        return E_INVALIDARG;
    }
    m_Requested.flMaxDistance = distance;
    return S_OK;
}

// Takes effect at the next Recompute, which compares it with the cached mode; SetModeWord writes
// both records and so raises no change.
HRESULT C3dBufferParams::SetMode(ULONG mode) {
    if (mode > DS3DMODE_DISABLE) {
        return E_INVALIDARG;
    }
    m_Requested.dwMode = mode;
    return S_OK;
}
