// Removes the echo of the played signal from one microphone. Per block it can first search the
// bulk echo delay and delay its reference by it, then runs a normalised LMS filter between the
// (pre-emphasised) reference and microphone with adaptation gated by a far-end detector,
// restores the spectrum, removes residual echo with a spectral post-filter and levels the result.
// Input 0 is the reference, input 1 the microphone.
#pragma once

#include "driver/voice/echo/AutoGainControl.h"
#include "driver/voice/dsp/DelayLine.h"
#include "driver/voice/echo/EchoConfTracker.h"
#include "driver/voice/echo/EchoDelayEstimator.h"
#include "driver/voice/echo/FarEndDetector.h"
#include "driver/voice/dsp/NlmsFilter.h"
#include "driver/voice/dsp/VoiceModule.h"

class CTimeDomainAec : public CVoiceModule {
public:
    // Search states.
    static constexpr int kSearching = 0;
    static constexpr int kSearchDone = -1;
    static constexpr int kDelayRunning = 1;
    static constexpr int kTypes = 4;
    static constexpr float kEmphasis = 0.95f;
    static constexpr float kAgcTargetDb = -20.0f;

    CTimeDomainAec(CVoiceToolbox& tools, int type, int rate, float windowMs, float frameMs,
                   float filterMs, int halfRate, float fullScale);
    ~CTimeDomainAec() override;

    void ProcessBlock(float* output, float* reference, float* microphone, float* unused) override;

    void Reset();
    // 0..3: types 0 and 1 gate adaptation with the far-end detector and work on pre-emphasised
    // signals; types 1 and 3 adapt with (0.7, 0.75, 1), types 0 and 2 with (0.4, 5, 1). False,
    // changing nothing, for any other value.
    bool SetType(int type);
    int GetType() const { return m_Type; }

    // --- engine settings ----------------------------------------------------------------------
    void SetAecType(int type) override { SetType(type); }
    // Starts (1) or stops (0) a delay search: the delay and the search state are cleared and the
    // estimator starts over. While searching the microphone passes unchanged, unless the
    // estimator has found the echo beyond its range: then the canceller runs on that path (a
    // bulk delay of the measured delay less 3 ms) while the search goes on.
    void SetDelaySearch(int on) override;
    void SetAutoGain(int on) override;
    void SetPostFilter(int on) override { m_PostFilter = on; }
    // The bulk delay applied to the reference, in ms.
    float GetEchoDelay() const override { return m_DelayMs; }
    // The echo delay the last search measured within its range (the estimator's median, ms; 0
    // until there is one). The bulk delay is this less the filter's lead.
    float GetMeasuredDelay() const { return m_pEstimator ? m_pEstimator->GetMedian() : 0.0f; }
    // The echo delay the search measured beyond its 0 to 32 ms (ms; 0 when none).
    float GetOutsideDelay() const { return m_OutsideMs; }

    // --- state for the array echo canceller, tools and tests -------------------------------
    int GetDelaySearch() const { return m_DelaySearch; }
    int GetSearchState() const { return m_SearchState; }
    int GetDelaySamples() const { return m_DelaySamples; }
    int GetPostFilter() const { return m_PostFilter; }
    int GetAutoGainActive() const { return m_AgcActive; }
    int GetAutoGainConfigured() const { return m_AgcConfigured; }
    const CDelayLine* GetDelayLine() const { return m_pDelayLine; }
    // One block pair of the search (state 0): feeds the estimator and, once it has a median,
    // applies the median rule and moves to state -1. True when the search state changed.
    bool RunDelaySearch(const float* reference, const float* microphone);
    // The echo estimate of the last block (block length samples).
    const float* EchoEstimate() const { return m_pEcho; }
    CNlmsFilter* Filter() { return m_pFilter; }
    CEchoDelayEstimator* DelayEstimator() { return m_pEstimator; }
    const CFarEndDetector& Detector() const { return m_Detector; }
    const CEchoConfTracker* Tracker() const { return m_pTracker; }
    const CAutoGainControl* GainControl() const { return m_pAgc; }

private:
    // The gated filter over one block: the emphasis of both inputs and the far-end gate made
    // sample by sample as the filter takes them, the de-emphasis of its outputs as it gives them.
    void RunGated(float* output, float* ref, float* microphone);
    // State -1: makes the delay line of the found delay. True when the block is done (the new
    // line took the block); false when the reference goes on undelayed.
    bool FinishDelaySearch(const float* reference, const float* microphone, float* output);
    void PostFilter(float* output);
    // While searching: the reference through the delay line of an echo found beyond the range.
    // False when there is none (the microphone passes unchanged).
    bool RunOutsidePath(const float* reference);
    void ApplyTypeConstants();

    int m_Type = 0;
    float m_OutsideMs = 0.0f;
    CFarEndDetector m_Detector;
    CNlmsFilter* m_pFilter = nullptr;
    int m_TapCheckLimit = 0;
    int m_TapCheckRestart = 0;
    CAutoGainControl* m_pAgc = nullptr;
    CEchoConfTracker* m_pTracker = nullptr;
    CEchoDelayEstimator* m_pEstimator = nullptr;
    CDelayLine* m_pDelayLine = nullptr;

    int m_DelaySearch = 0;
    int m_SearchState = kSearching;
    float m_DelayMs = 0.0f;
    int m_DelaySamples = 0;
    int m_AgcActive = 0;
    int m_AgcConfigured = 0;
    int m_PostFilter = 1;
    float m_RefEmphasis = 0.0f;
    float m_MicEmphasis = 0.0f;
    float m_OutDeemphasis = 0.0f;
    float m_EchoDeemphasis = 0.0f;

    // Work area, one allocation.
    float* m_pWork = nullptr;
    float* m_pPrevEcho = nullptr;   // V
    float* m_pPrevOut = nullptr;    // V
    float* m_pTail = nullptr;       // V
    float* m_pErrPower = nullptr;   // K
    float* m_pEchoPower = nullptr;  // K
    float* m_pGains = nullptr;      // K
    float* m_pFrameRe = nullptr;    // W
    float* m_pFrameIm = nullptr;    // W
    float* m_pWindow = nullptr;     // W
    float* m_pFarEnd = nullptr;     // M
    float* m_pEcho = nullptr;       // M
    int m_WorkLength = 0;
};
