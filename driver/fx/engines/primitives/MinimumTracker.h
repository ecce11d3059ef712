// Noise estimate of the spectral noise suppressor by minimum statistics: a smoothed power per
// bin whose minimum over eight sub-windows (about 1.5 s in all) follows the noise floor.
#pragma once

#include <ntdef.h>

constexpr INT MINTRACK_SUBWINDOWS = 8;

class CMinimumTracker {
public:
    // Tracks bins [startBin, bins) of frames of `hop` samples at `rate`.
    CMinimumTracker(INT bins, INT startBin, INT hop, INT rate, float fullScale);
    ~CMinimumTracker();

    CMinimumTracker(const CMinimumTracker&) = delete;
    CMinimumTracker& operator=(const CMinimumTracker&) = delete;

    // One frame of power; the first call starts the tracker. Afterwards Ratio() is
    // P / max(minimum, noise floor) clamped to 0.01..100 and Minimum() the noise estimate.
    void Track(const float* power);

    bool IsOk() const { return m_bOk != 0; }
    bool IsStarted() const { return m_bStarted != 0; }
    const float* Ratio() const { return m_pRatio; }
    const float* Minimum() const { return m_pMinimum; }
    const float* Smoothed() const { return m_pSmoothed; }
    INT FramesPerSubWindow() const { return m_nFramesPerSub; }

private:
    // Smoothing and the sub-window minima of every frame after the first.
    void Update(const float* power);

    INT m_bOk;
    INT m_bStarted;
    INT m_nBins;
    INT m_nStartBin;
    float m_fFramePeriodMs;
    float* m_pSmoothed;  // P
    float* m_pRatio;     // P / minimum
    float m_fAlphaMax;
    float m_fAlphaC;
    INT m_nSubWindows;
    INT m_nFramesPerSub;
    INT m_nFrameInSub;
    INT m_nSubIndex;
    float* m_pSubMinimum[MINTRACK_SUBWINDOWS];
    float* m_pMinimum;
    UCHAR* m_pNewMinimum;
    UCHAR* m_pLocalMinimum;
    float m_fNoiseFloor;
    void* m_pBlock;  // every array above, one allocation
};
