// IVoiceFormat: changes the source format of a voice.
#pragma once

#include <unknwn.h>
#include <mmreg.h>

DEFINE_GUIDSTRUCT_HX(IID_IVoiceFormat, "F289CF21-C5D5-11D3-AF00-0050044F07BE");

struct IVoiceFormat : IUnknown {
    // 3: a new source format (refused while the voice is playing).
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
};
