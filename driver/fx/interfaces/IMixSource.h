// IMixSource: the interface through which a consumer (a position node of a mix node, or the
// channel splitter) pulls a voice's signal and attaches itself to it. Pulls write planar float
// at full scale 32768.0. Unused slots keep the numbering and answer STATUS_NOT_IMPLEMENTED.
#pragma once

#include <unknwn.h>

DEFINE_GUIDSTRUCT_HX(IID_IMixSource, "53B9525F-4312-4206-898B-4D52AE0CD543");

struct IVoiceControl;

struct IMixSource : IUnknown {
    // 3: `frames` samples into each of the source's output channels (voice order).
    virtual HRESULT Pull(float* const* outputs, ULONG frames) = 0;
    // 4: the consumer attaches its control interface (null: detaches); play, stop and volume
    // calls of the source go on to it.
    virtual HRESULT Attach(IVoiceControl* consumer) = 0;
    // 5 to 7
    virtual HRESULT MixSourceUnused5() = 0;
    virtual HRESULT MixSourceUnused6() = 0;
    virtual HRESULT MixSourceUnused7() = 0;
    // 8: a stereo source: mono ((L + R) / 2), left and right.
    virtual HRESULT PullStereo(float* mono, float* left, float* right, ULONG frames) = 0;
};
