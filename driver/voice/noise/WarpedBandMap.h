// Maps a spectrum of N/2 + 1 FFT bins onto bands whose width grows with frequency (one bin per
// band below 2000 Hz, two up to 4000 Hz, four above), and back.
#pragma once

class CWarpedBandMap {
public:
    // 16000 Hz with 512-sample frames or 8000 Hz with 256-sample frames; anything else does not
    // start.
    CWarpedBandMap(int rate, int frameLength);
    ~CWarpedBandMap();

    CWarpedBandMap(const CWarpedBandMap&) = delete;
    CWarpedBandMap& operator=(const CWarpedBandMap&) = delete;

    bool IsStarted() const { return m_Started != 0; }
    int GetBinCount() const { return m_Bins; }    // K
    int GetBandCount() const { return m_Bands; }  // M

    // The band holding frequency f (Hz), limited to the bands that exist.
    int BandOfFrequency(float f) const;
    // bands[M] from bins[K]: bins below 2000 Hz as they are, above that smoothed band averages.
    void Warp(float* bands, const float* bins);
    // bins[K] from bands[M]: each band copied to the bins it covers.
    void Expand(float* bins, const float* bands) const;

    // The smoothing kernel of a level and its length.
    static const float* Kernel(int level, int* length);

private:
    int m_Rate = 0;
    int m_Frame = 0;               // N
    int m_Bins = 0;                // K = N / 2 + 1
    int m_Levels = 0;              // L
    int m_TopFactor = 0;           // T
    int m_LowBins = 0;             // KD = N / T / 2 + 1
    int m_BandsPerLevel = 0;       // Q
    int m_Bands = 0;               // M
    int m_Margin = 0;              // P
    float* m_pExtended = nullptr;  // K + 2P mirrored bins
    int m_Started = 0;
};
