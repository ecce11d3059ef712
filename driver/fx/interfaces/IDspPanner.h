// IDspPanner: the pan operation of a position node, fed by the voice's 3D computation.
#pragma once

#include <unknwn.h>

DEFINE_GUIDSTRUCT_HX(IID_IDspPanner, "B9FF62A3-C1BC-11D2-8E38-00A0C99CFEB4");

struct IDspPanner : IUnknown {
    // 3: azimuth in degrees (-180..180, 0 ahead, positive to the right), elevation in degrees,
    // per-ear delays in samples, and the four levels in 16.16 (65536 = 1.0).
    virtual HRESULT SetAzimuth(LONG azimuth, LONG elevation, ULONG leftDelay, ULONG rightDelay,
                               ULONG leftLevel, ULONG rightLevel, ULONG frontLevel,
                               ULONG rearLevel) = 0;
};
