// The bin of a frequency in a spectrum of `frame` points at `rate`, rounded to the nearest.
#pragma once

inline int SpectrumBinOf(int frame, double freq, int rate) {
    return int(double(frame) * freq / double(rate) + 0.5);
}
