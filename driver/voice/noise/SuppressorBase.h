// The common part of the speech-presence suppressor and its minimum-statistics trackers: per-band
// decision-directed SNR state in the warped band domain and the frame schedule (a first frame
// that takes the noise estimate, then the update stages).
#pragma once

#include <ntdef.h>

#include "driver/voice/noise/WarpedBandMap.h"

class CSuppressorBase {
public:
    static constexpr float kLevelFloor = 1073.7418f;  // 32768^2 x 1e-6
    static constexpr float kSmallFloor = 1.0e-6f;
    static constexpr float kDecisionWeight = 0.92f;
    static constexpr float kIndicatorLow = 0.8f;
    static constexpr float kIndicatorHigh = 2.4f;
    static constexpr int kFirstBand = 3;  // the bands below are never changed

    // frameMs: the analysis frame (32 ms: 512 samples at 16000 Hz, 256 at 8000 Hz).
    CSuppressorBase(float frameMs, int rate);
    virtual ~CSuppressorBase();

    CSuppressorBase(const CSuppressorBase&) = delete;
    CSuppressorBase& operator=(const CSuppressorBase&) = delete;

    // The frame's output and noise-reference power spectra: bins (K) when the band-domain switch
    // is on, else bands (M). The first frame only takes the noise estimate; later frames run the
    // first update, the second update and the gain stage.
    void Analyze(const float* py, const float* pu);

    // The six stages in their table order.
    virtual void TakeFirstFrame(const float* p);
    virtual void FirstUpdate(const float* py, const float* pu) {}
    virtual void GainStage() {}
    virtual void SecondUpdate(const float* py, const float* pu) {}
    virtual void GetGains(float* gains) {}
    virtual void Reset();

    // The decision-directed a priori SNR over bands 3..M-1 from the smoothed power x.
    void UpdateSnr(const float* x);
    // 1 below 0.8, 0 above 2.4, linear between.
    static float Indicator(float v);

    bool IsStarted() const { return m_Started != 0; }
    int GetRate() const { return m_Rate; }
    int GetFrameLength() const { return m_Frame; }
    int GetBinCount() const { return m_Bins; }
    int GetBandCount() const { return m_Bands; }
    void SetBandDomain(int on) { m_BandDomain = on; }
    const CWarpedBandMap* BandMap() const { return m_pMap; }
    const float* Noise() const { return m_pNoise; }
    const float* PrioriSnr() const { return m_pXi; }
    const float* PosterioriSnr() const { return m_pGamma; }
    const float* Gain() const { return m_pGain; }
    const float* Presence() const { return m_pPresence; }
    const float* Absence() const { return m_pAbsence; }

protected:
    int m_Rate = 0;
    int m_Frame = 0;  // N
    int m_Bins = 0;   // K
    int m_Bands = 0;  // M
    CWarpedBandMap* m_pMap = nullptr;
    float* m_pPrevGamma = nullptr;  // gamma of the previous frame
    float* m_pXi = nullptr;
    float* m_pGain = nullptr;
    float* m_pNoise = nullptr;     // lambda
    float* m_pGamma = nullptr;     // gamma
    float* m_pPresence = nullptr;  // p
    float* m_pAbsence = nullptr;   // smoothed speech absence q-bar
    float* m_pWarpY = nullptr;     // M
    float* m_pWarpU = nullptr;     // room for K
    int m_FirstFrame = 1;
    int m_BandDomain = 1;
    int m_Started = 0;

private:
    float* m_pBlock = nullptr;
};
