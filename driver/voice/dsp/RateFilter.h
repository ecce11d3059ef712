// The 48000 <-> 16000 Hz rate conversion of the voice engine: a 71-tap windowed-sinc low-pass
// (cut-off at a third of the 24 kHz band, Kaiser window with beta 5) used as a decimator and as a
// three-phase interpolator. Every third tap but the centre is zero; both skip those, and each
// output sums its taps in tap order.
#pragma once

#include <cstdint>

constexpr int kRateFilterTaps = 71;
extern const float kRateFilter71[kRateFilterTaps];

// One filter's history: the last kRateFilterTaps - 1 input samples, the newest last.
struct RateFilterHistory {
    float Last[kRateFilterTaps - 1];

    void Reset();
};

// count input samples, three per output sample (a partial last group still makes one).
// Returns the number of output samples.
int Decimate3(RateFilterHistory& history, const float* input, float* output, int count);
// What Decimate3 leaves in the history for the same input, without the outputs.
void Decimate3History(RateFilterHistory& history, const float* input, int count);
// count input samples, three output samples each. Returns the number of output samples.
int Interpolate3(RateFilterHistory& history, const float* input, float* output, int count);
