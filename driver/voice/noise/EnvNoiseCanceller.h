// The module of environmental noise cancellation, for a headset whose first microphone is near
// the mouth and whose second hears mostly the surroundings. Per block: both microphones are
// pre-emphasised; a short adaptive filter with a stored preset removes the talker from the second
// microphone, leaving a noise reference; a long adaptive filter removes what correlates with that
// reference from the delayed first microphone; the result is de-emphasised and the remaining
// noise suppressed in the frequency domain with the noise reference as a second cue.
// Inputs 0 and 1 are the two microphones.
#pragma once

#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/PresetNlmsFilter.h"
#include "driver/voice/noise/SpeechSuppressor.h"
#include "driver/voice/dsp/VoiceModule.h"

class CEnvNoiseCanceller : public CVoiceModule {
public:
    static constexpr float kEmphasis = 0.95f;
    static constexpr float kGateHigh = 2.828f;
    static constexpr float kGateLow = 1.414f;
    static constexpr float kEnergyGate = 4.0f;
    static constexpr float kSpeechRatio = 4.0f;
    static constexpr int kTalkerPreset = 1;
    static constexpr int kPresetTaps = 24;

    // frameMs is the analysis window, hopMs the block.
    CEnvNoiseCanceller(CVoiceToolbox& tools, int rate, float frameMs, float hopMs, int halfRate,
                       float fullScale);
    ~CEnvNoiseCanceller() override;

    void ProcessBlock(float* output, float* x1, float* x2, float* unused) override;

    // Preset 1: the talker blocker's stored response for the rate, with its periodic check.
    void SelectPreset(int preset) override;
    // 20 log10 of the output level gain (which stays 1.0).
    float GetLevelDb() const override;

    // The talker blocker's stored response (lag 0 first) for a rate: 16000, else 8000 Hz.
    static const float* TalkerPreset(int rate);

    // --- state for tools and tests ------------------------------------------------------------
    CPresetNlmsFilter* NoiseFilter() { return m_pF1; }
    CPresetNlmsFilter* TalkerBlocker() { return m_pF2; }
    const CSpeechSuppressor* Suppressor() const { return m_pSuppressor; }
    const float* NoiseReference() const { return m_pNoiseRef; }
    const float* Gains() const { return m_pGain; }
    int GetNoiseOnly() const { return m_NoiseOnly; }
    int GetBand200() const { return m_Bin200; }
    int GetBand1500() const { return m_Bin1500; }

private:
    void Enhance(float* out);
    // frame = history (O) + block (H), the frame's last O samples kept; windowed and transformed
    // into re / im, its power into `power`.
    bool Spectrum(float* history, const float* block, float* re, float* im, float* power);

    CSpeechSuppressor* m_pSuppressor = nullptr;
    CPresetNlmsFilter* m_pF1 = nullptr;  // the noise canceller
    CPresetNlmsFilter* m_pF2 = nullptr;  // the talker blocker
    voice_dsp::CIirFilter* m_pBandPass[2] = {};
    float* m_pBandOut = nullptr;   // 2 x H
    float* m_pNoiseRef = nullptr;  // u, H
    float m_LevelGain = 1.0f;

    int m_Bin200 = 0;
    int m_Bin1500 = 0;
    float m_LevelFloor = 0.0f;
    float m_SpeechOut = 0.0f;  // smoothed band sums of the speech flag
    float m_SpeechRef = 0.0f;
    int m_NoiseOnly = 1;
    float m_PreX1 = 0.0f;
    float m_PreX2 = 0.0f;
    float m_DeOut = 0.0f;
    float m_DeRef = 0.0f;
    float m_Env1 = 0.0f;
    float m_Env2 = 0.0f;
    float m_Slow = 0.0f;  // 8 ms
    float m_Fast = 0.0f;  // 3 ms
    float m_PrevPrimary = 0.0f;
    float m_PrevReference = 0.0f;
    float m_GatePrimary = 0.0f;
    float m_GateReference = 0.0f;

    float* m_pWork = nullptr;
    float* m_pPy = nullptr;       // K
    float* m_pPu = nullptr;       // K
    float* m_pGain = nullptr;     // K
    float* m_pWindow = nullptr;   // N
    float* m_pOutRe = nullptr;    // N
    float* m_pOutIm = nullptr;    // N
    float* m_pRefRe = nullptr;    // N
    float* m_pRefIm = nullptr;    // N
    float* m_pOutHist = nullptr;  // O
    float* m_pRefHist = nullptr;  // O
    float* m_pOverlap = nullptr;  // O
};
