/*
 * Sorts FFT bins into bands that widen with frequency and spreads band values back over the bins.
 * The constructor fixes the layout and allocates a work buffer; Warp mirrors the spectrum into
 * that buffer, copies the low bins and smooths the rest with one kernel per level, and Expand
 * repeats each band over its bins. At 16000 Hz, 257 bins become 129 bands; at 8000 Hz, 129 bins
 * become 97. Warp writes the shared buffer, so two calls on one object must not overlap.
 */
#include "driver/voice/noise/WarpedBandMap.h"

#include "driver/voice/dsp/VoicePool.h"

namespace {
// Levels 0 to 3 at offsets 0, 3, 10, 25 with lengths 3, 7, 15, 31.
const float kKernels[56] = {
    // level 0
    0.0f, 1.0f, 0.0f,
    // level 1
    0.04122f, 0.12446f, 0.21329f, 0.25195f, 0.21329f, 0.12446f, 0.04122f,
    // level 2
    0.0067553f, 0.019974f, 0.038909f, 0.061916f, 0.085955f, 0.10716f, 0.12175f, 0.12695f, 0.12175f,
    0.10716f, 0.085955f, 0.061916f, 0.038909f, 0.019974f, 0.0067553f,
    // level 3
    0.00078877f, 0.0028576f, 0.0056907f, 0.0093171f, 0.013718f, 0.018819f, 0.024497f, 0.030572f,
    0.036825f, 0.043005f, 0.048842f, 0.054068f, 0.058432f, 0.061719f, 0.063761f, 0.064453f,
    0.063761f, 0.061719f, 0.058432f, 0.054068f, 0.048842f, 0.043005f, 0.036825f, 0.030572f,
    0.024497f, 0.018819f, 0.013718f, 0.0093171f, 0.0056907f, 0.0028576f, 0.00078877f};
const int kKernelOffset[4] = {0, 3, 10, 25};
const int kKernelLength[4] = {3, 7, 15, 31};
}  // namespace

// Points into the static table, so the caller frees nothing. Level 2, for example, starts at
// offset 10 and has 15 weights; length must not be null.
const float* CWarpedBandMap::Kernel(int level, int* length) {
    if (level < 0 || level > 3) {
        *length = 0;
        return nullptr;
    }
    *length = kKernelLength[level];
    return kKernels + kKernelOffset[level];
}

CWarpedBandMap::CWarpedBandMap(int rate, int frameLength) {
    if (!((rate == 16000 && frameLength == 512) || (rate == 8000 && frameLength == 256))) {
        return;
    }
    // For 16000 Hz: nd = 512 / 4 = 128, 65 low bins, 32 bands per level, 2 * 32 + 65 = 129 bands.
    m_Rate = rate;
    m_Frame = frameLength;
    m_Bins = frameLength / 2 + 1;
    m_Levels = rate == 16000 ? 3 : 2;
    m_TopFactor = rate == 16000 ? 4 : 2;
    const int nd = frameLength / m_TopFactor;
    m_LowBins = nd / 2 + 1;
    m_BandsPerLevel = int(nd / 4.0 + 0.5);
    m_Bands = (m_Levels - 1) * m_BandsPerLevel + m_LowBins;
    // Half the longest kernel in use, 7 bins at 16000 Hz and 3 at 8000 Hz, so a kernel centred on
    // the last bin stays inside the buffer.
    m_Margin = (kKernelLength[m_Levels - 1] - 1) / 2;
    m_pExtended = VoicePoolFloats(SIZE_T(m_Bins + 2 * m_Margin), kVoiceTagBands);
    m_Started = m_pExtended ? 1 : 0;
}

CWarpedBandMap::~CWarpedBandMap() {
    VoicePoolFree(m_pExtended);
}

// Rounds to the nearest band centre. With 512 samples at 16000 Hz, 3000 Hz gives int(16.5) + 64 =
// 80 and 8000 Hz gives 32 + 96 = 128, the last band.
int CWarpedBandMap::BandOfFrequency(float f) const {
    if (!m_Started) {
        return 0;
    }
    const float x = float(m_Frame) / float(m_Rate);
    int band;
    if (f <= 2000.0f) {
        band = int(f * x + 0.5f);
    } else if (f <= 4000.0f) {
        band = int((f - 2000.0f) * x * 0.5f + 0.5f) + 64;
    } else {
        band = int((f - 4000.0f) * x * 0.25f + 0.5f) + 96;
    }
    // Frequencies beyond the band range (above 4000 Hz at 8000 Hz, below 0) would index past the
    // caller's band arrays.
    if (band < 0) {
        return 0;
    }
    return band < m_Bands ? band : m_Bands - 1;
}

void CWarpedBandMap::Warp(float* bands, const float* bins) {
    if (!m_Started || !bands || !bins) {
        return;
    }
    const int P = m_Margin;
    const int K = m_Bins;
    float* ext = m_pExtended;
    for (int i = 0; i < P; ++i) {
        ext[i] = bins[P - i];
    }
    for (int i = 0; i < K; ++i) {
        ext[P + i] = bins[i];
    }
    // Mirrors around the last bin without repeating it: 255, 254 and so on follow bin 256.
    for (int i = 0; i < P; ++i) {
        ext[P + K + i] = bins[K - 2 - i];
    }
    for (int b = 0; b < m_LowBins - 1; ++b) {
        bands[b] = bins[b];
    }
    auto smooth = [&](int level, int centre) {
        int length = 0;
        const float* kernel = Kernel(level, &length);
        const int half = (length - 1) / 2;
        float sum = 0.0f;
        for (int m = 0; m < length; ++m) {
            sum += kernel[m] * ext[P + centre + m - half];
        }
        return sum;
    };
    // 32 at both rates, so level 1 is centred on bins 64, 66 to 126 and level 2 on 128, 132 to
    // 252.
    const int quarter = m_Frame / 4 / m_TopFactor;
    for (int level = 1; level < m_Levels; ++level) {
        const int first = (m_LowBins - 1) + (level - 1) * m_BandsPerLevel;
        const int step = 1 << level;
        for (int q = 0; q < m_BandsPerLevel; ++q) {
            bands[first + q] = smooth(level, step * quarter + q * step);
        }
    }
    // The last band stands for the last bin alone: 2 * 4 * 32 = 256 at 16000 Hz, 2 * 2 * 32 = 128
    // at 8000 Hz.
    bands[m_Bands - 1] = smooth(m_Levels - 1, 2 * ((1 << (m_Levels - 1)) * quarter));
}

void CWarpedBandMap::Expand(float* bins, const float* bands) const {
    if (!m_Started || !bins || !bands) {
        return;
    }
    // The running index fills 64 + 32 * 2 + 32 * 4 = 256 bins at 16000 Hz, which leaves just the
    // last one for the line after the loops.
    int bin = 0;
    for (int b = 0; b < m_LowBins - 1; ++b) {
        bins[bin++] = bands[b];
    }
    for (int level = 1; level < m_Levels; ++level) {
        const int first = (m_LowBins - 1) + (level - 1) * m_BandsPerLevel;
        for (int q = 0; q < m_BandsPerLevel; ++q) {
            for (int r = 0; r < (1 << level); ++r) {
                bins[bin++] = bands[first + q];
            }
        }
    }
    bins[m_Bins - 1] = bands[m_Bands - 1];
}
