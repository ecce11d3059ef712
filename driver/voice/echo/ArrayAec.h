// The module of echo cancellation with beam forming: the echo is cancelled separately in each
// microphone by a time-domain canceller, the two cleaned signals are combined by a two-microphone
// beamformer (end-fire or broadside), and a spectral post-filter removes what remains, taking per
// bin the smaller of a residual-echo gain and a gain from the beamformer's noise reference.
// Input 0 is the reference (what the headset plays), inputs 1 and 2 the two microphones.
#pragma once

#include "driver/voice/beam/BandRatioGain.h"
#include "driver/voice/beam/BroadsideBeamformer.h"
#include "driver/voice/dsp/DelayLine.h"
#include "driver/voice/echo/EchoConfTracker.h"
#include "driver/voice/beam/EndFireBeamformer.h"
#include "driver/voice/echo/TimeDomainAec.h"

class CArrayAec : public CVoiceModule {
public:
    static constexpr float kBeamformerFilterMs = 8.0f;

    // broadside: 1 a broadside beamformer, 0 an end-fire one (with the spacing).
    CArrayAec(CVoiceToolbox& tools, int broadside, int type, int rate, float windowMs,
              float frameMs, float filterMs, float spacingMm, int halfRate, float fullScale);
    ~CArrayAec() override;

    void ProcessBlock(float* output, float* reference, float* mic1, float* mic2) override;

    // --- engine settings ----------------------------------------------------------------------
    void SetCriteria(int criterion) override;
    // Starts or stops the bulk-delay search; a delay found once is kept, and a later search
    // reuses its delay line.
    void SetDelaySearch(int on) override { m_DelaySearch = on; }
    void SetAecType(int type) override;
    void SetMicCalibration(int on) override;
    void SetSensitivity(int value) override;
    void SetPostFilter(int on) override { m_PostFilter = on; }
    float GetEchoDelay() const override;

    // --- state for tools and tests ------------------------------------------------------------
    int IsBroadside() const { return m_Broadside; }
    int GetType() const { return m_Type; }
    int GetDelaySearch() const { return m_DelaySearch; }
    int GetPostFilter() const { return m_PostFilter; }
    // The search state as the first canceller's states name it: searching, search finished,
    // or the delay line running.
    int GetSearchState() const;
    const CDelayLine* GetDelayLine() const { return m_pDelayLine; }
    CTimeDomainAec* Canceller(int i) { return m_pAec[i]; }
    CMicArrayModule* Beamformer() { return m_pBeamformer; }
    const CBandRatioGain* GainEstimator() const { return m_pGain; }
    const CEchoConfTracker* Tracker() const { return m_pTracker; }
    // The per-bin post-filter gain of the last block (K bins) and its two candidates.
    const float* PostGains() const { return m_pGains; }
    const float* TrackerGains() const { return m_pTrackerGains; }
    const float* EstimatorGains() const { return m_pEstimatorGains; }
    // Per bin the smaller of the two candidates.
    static void CombineGains(const float* estimator, const float* tracker, float* gains, int n);

private:
    // The end of a search with a delay: the delay line takes the block and the beamformer runs
    // alone on it. False when the line could not be made: the block goes on with the reference
    // undelayed and the line is tried again on the next block.
    bool StartDelayLine(float* output, float* reference, float* mic1, float* mic2);
    // While the search goes on with an echo found beyond its range, the cancellers work on the
    // reference delayed by the first canceller's bulk delay for it (as that canceller does on
    // its own). False when there is no such delay or no line for it yet.
    bool RunOutsidePath(const float* reference);
    void PostFilter(float* output);
    // A transform that failed inside a part fails this module too.
    void TakeFaults();
    // frame = saved (V) + block (M), the last V samples of the block saved; windowed and
    // transformed into m_pRe / m_pIm, its power into `power`.
    bool Spectrum(float* saved, const float* block, float* power);

    int m_Broadside = 0;
    int m_Type = 0;
    CTimeDomainAec* m_pAec[2] = {};
    CMicArrayModule* m_pBeamformer = nullptr;
    CBroadsideBeamformer* m_pBroadside = nullptr;  // the beamformer when it is broadside
    CEchoConfTracker* m_pTracker = nullptr;
    CBandRatioGain* m_pGain = nullptr;
    CDelayLine* m_pDelayLine = nullptr;
    CDelayLine* m_pOutsideLine = nullptr;  // while searching, for an echo beyond the range
    int m_PostFilter = 1;
    int m_DelaySearch = 0;

    float* m_pWork = nullptr;
    int m_WorkLength = 0;
    float* m_pOut1 = nullptr;            // M
    float* m_pOut2 = nullptr;            // M
    float* m_pRefCopy = nullptr;         // M
    float* m_pSavedEcho = nullptr;       // V
    float* m_pSavedFirst = nullptr;      // V
    float* m_pSavedOutput = nullptr;     // V
    float* m_pTail = nullptr;            // V
    float* m_pFirstPower = nullptr;      // K
    float* m_pEchoPower = nullptr;       // K
    float* m_pOutPower = nullptr;        // K
    float* m_pEstimatorGains = nullptr;  // K
    float* m_pTrackerGains = nullptr;    // K
    float* m_pGains = nullptr;           // K
    float* m_pRe = nullptr;              // W
    float* m_pIm = nullptr;              // W
    float* m_pWindow = nullptr;          // W
};
