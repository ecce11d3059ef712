// The noise-suppression gain of the environmental noise canceller, once per frame and per bin:
// a decision-directed a priori SNR with a speech-presence probability in the warped band domain,
// two minimum-statistics trackers (on the output and on the noise reference) whose excess powers
// tell speech from noise, and a pitch search that restores the harmonics of voiced speech.
#pragma once

#include "driver/voice/noise/MinStatTracker.h"

class CSpeechSuppressor : public CSuppressorBase {
public:
    static constexpr float kNoiseUpdateBase = 0.85f;
    static constexpr float kGainFloor = 0.05f;
    static constexpr int kMaxGroups = 22;
    static constexpr int kFirstGroup = 18;   // only these groups correct the bands
    static constexpr int kCandidates = 151;  // f0 = 100 .. 400 Hz in 2 Hz steps
    static constexpr int kMaxHarmonics = 15;
    static constexpr float kPitchTop = 1250.0f;
    static constexpr float kHarmonicWeight = 0.915f;
    static constexpr float kLowGain = 0.15f;

    // frameMs 32, hopMs 16; rate 16000 or 8000.
    CSpeechSuppressor(float frameMs, float hopMs, int rate);
    ~CSpeechSuppressor() override;

    void FirstUpdate(const float* py, const float* pu) override;
    // The second update of the table: EstimateGains.
    void SecondUpdate(const float* py, const float* pu) override;
    // Per band from the two trackers' excess powers: the speech absence, the gain, the speech
    // presence and the noise estimate of this frame.
    void EstimateGains();
    // The per-bin gain (K) of this frame; the power buffer must hold the frame's output power.
    void GetGains(float* gains) override;
    void Reset() override;

    // Set by the canceller each frame: 1 while the noise reference dominates the output.
    void SetNoiseOnly(int on) { m_NoiseOnly = on; }
    int GetNoiseOnly() const { return m_NoiseOnly; }
    // The frame's output power spectrum (K bins), which the canceller fills before GetGains.
    float* PowerBuffer() { return m_pPower; }
    void SetPower(const float* power);

    bool IsReady() const { return m_Started != 0; }
    int IsVoiced() const { return m_Voiced; }
    float GetPitch() const { return m_Pitch; }
    int GetLowRegions() const { return m_LowRegions; }
    int GetGroupCount() const { return m_Groups; }
    int GetBand(int which) const;  // 0: b500, 1: b2000, 2: b3400, 3: b6000
    const CMinStatTracker* OutputTracker() const { return m_pTrackA; }
    const CMinStatTracker* ReferenceTracker() const { return m_pTrackB; }
    const float* SmoothedOutput() const { return m_pSy; }
    const float* SmoothedReference() const { return m_pSn; }
    const float* HarmonicMask() const { return m_pMask; }
    const float* WorkGains() const { return m_pWork; }

    // The harmonic restoration on per-bin gains w (K), as GetGains runs it.
    void RestoreHarmonics(float* w);

private:
    // The wide 3-tap kernel over bands [from, to), the end bands kept.
    static void SmoothBands(float* v, float* scratch, int from, int to);

    CMinStatTracker* m_pTrackA = nullptr;  // output
    CMinStatTracker* m_pTrackB = nullptr;  // noise reference
    int m_NoiseOnly = 1;
    int m_Voiced = 0;
    int m_LowRegions = 0;
    float m_Pitch = 0.0f;
    int m_Groups = 0;
    int m_GroupEdge[kMaxGroups + 1] = {};
    float m_GroupThreshold[kMaxGroups] = {};
    float m_GroupPresence[kMaxGroups] = {};
    int m_Band500 = 0;
    int m_Band2000 = 0;
    int m_Band3400 = 0;
    int m_Band4000 = 0;
    int m_Band6000 = 0;
    int m_Bin100 = 0;
    int m_Bin500 = 0;
    int m_Bin2000 = 0;
    int m_Bin4000 = 0;

    float* m_pBuffers = nullptr;
    // Per band (M).
    float* m_pSy = nullptr;
    float* m_pSn = nullptr;
    float* m_pEy = nullptr;
    float* m_pEn = nullptr;
    float* m_pRatio = nullptr;
    float* m_pFloor = nullptr;
    float* m_pThreshold = nullptr;
    float* m_pLowerBound = nullptr;
    float* m_pQ = nullptr;       // speech absence of this frame
    float* m_pWiener = nullptr;  // W
    float* m_pBandScratch = nullptr;
    // Per bin (K).
    float* m_pBinFloor = nullptr;
    float* m_pWork = nullptr;
    float* m_pSmoothedGain = nullptr;
    float* m_pPower = nullptr;
    float* m_pEnhanced = nullptr;
    float* m_pMask = nullptr;
    float* m_pBinScratch = nullptr;
    // Pitch search.
    float* m_pScores = nullptr;  // kCandidates
};
