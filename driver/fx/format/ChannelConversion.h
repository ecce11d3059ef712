// Channel-count conversion of planar float blocks in place, between the 1, 2, 4, 6 and 8-channel
// layouts, with fixed mix coefficients. Layouts: 2 = L R; 4 = FL FR RL RR; 6 = FL FR C LFE LS RS;
// 8 = the six followed by a second surround pair.
#pragma once

#include <wdm.h>

#include "driver/fx/format/DspFormat.h"

class CChannelConversion : public CDspPoolObject {
public:
    CChannelConversion() = default;

    // Both records must be float and have at most eight channels; only nChannels is used.
    // A refusal keeps the previous records.
    bool SetFormat(const WAVEFORMATEXTENSIBLE* inFormat, const WAVEFORMATEXTENSIBLE* outFormat);
    // Converts `frames` samples of every channel in place. All eight pointers must address at
    // least `frames` samples: channels past the input count are written. Pairs without a rule
    // leave the samples unchanged. No gain normalisation: sums may exceed full scale.
    bool Process(float* const* channels, int frames) const;

    int InputChannels() const { return m_InFormat.Format.nChannels; }
    int OutputChannels() const { return m_OutFormat.Format.nChannels; }

    WAVEFORMATEXTENSIBLE m_InFormat{};
    WAVEFORMATEXTENSIBLE m_OutFormat{};
    bool m_bInitialised = false;  // set by the chain's Init right after allocation
};
