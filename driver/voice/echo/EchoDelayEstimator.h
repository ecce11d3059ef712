// Measures how late the echo of the played signal arrives in the microphone: both signals are
// band-passed and decimated to 4000 Hz, 256 ms of each are collected, and a level gate and a
// coarse correlation decide whether the lag of a phase-transform cross-correlation peak is
// measured. The median of nine accepted measurements is the result. The search's range is 0 to
// 32 ms; an echo that the phase transform finds later than that (up to 160 ms) is collected
// apart, and nine such measurements give the outside median, which tells the owner the echo
// lies beyond the range and where.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/VoiceToolbox.h"

class CEchoDelayEstimator {
public:
    static constexpr int kAnalysisRate = 4000;
    static constexpr int kBlockSamples = 64;  // per 16 ms block at 4000 Hz
    static constexpr int kBlocks = 16;
    static constexpr int kLength = kBlockSamples * kBlocks;  // 1024: 256 ms
    static constexpr int kFftSize = kLength;
    static constexpr int kBins = kFftSize / 2 + 1;
    static constexpr int kLags = 128;  // 32 ms
    // The coarse search pairs the microphone with the reference 0 to kLags samples earlier.
    static constexpr int kCoarseLags = kLags + 1;
    static constexpr int kGroups = 1;
    static constexpr int kEstimates = 9;
    static constexpr float kMaxDelayMs = 32.0f;
    static constexpr float kMinDelayMs = 0.0f;
    // A phase-transform peak that marks an echo outside the range (a pure delay gives 1, two
    // unrelated signals about 0.1).
    static constexpr float kOutsidePeak = 0.3f;
    static constexpr float kGroupOffsetMs = 32.0f;
    static constexpr float kCoarseThreshold = 0.7f;

    // inputRate: 4000, or a multiple of it up to 48000 (16000 and 8000 in the engine).
    CEchoDelayEstimator(CVoiceToolbox& tools, int inputRate, float fullScale);
    ~CEchoDelayEstimator();

    CEchoDelayEstimator(const CEchoDelayEstimator&) = delete;
    CEchoDelayEstimator& operator=(const CEchoDelayEstimator&) = delete;

    void Reset();
    // One block (GetBlockLength() samples of each signal). Returns the median delay in ms, 0.0
    // while fewer than nine estimates were accepted.
    float Push(const float* reference, const float* microphone);

    bool IsReady() const { return m_Ready != 0; }
    int GetBlockLength() const { return m_BlockLength; }
    int GetFactor() const { return m_Factor; }
    float GetMedian() const { return m_Median; }
    // The median of nine measurements beyond the range (ms; 0 until there are nine).
    float GetOutsideMedian() const { return m_OutsideMedian; }
    int GetOutsideCount() const { return m_OutsideCount; }
    int GetEstimateCount() const { return m_EstimateCount; }
    const float* Estimates() const { return m_Estimates; }
    // The coarse score of the last analysis that passed the level gate (0 when it did not).
    float GetCoarseScore() const { return m_CoarseScore; }
    int GetAnalyses() const { return m_Analyses; }
    // Appends one measurement as an analysis would: kept when it lies in [0, 32] ms; the ninth
    // sets the median. A measurement beyond 32 ms goes to the outside list instead. False when
    // discarded or the list is full.
    bool AcceptEstimate(float ms);

private:
    void Analyse();
    // The phase transform of the microphone against the reference section h[0..kLength): the
    // delay in ms of its peak; *peak its height.
    bool PhaseTransformDelay(float* ms, float* peak);
    bool Transform(float* re, float* im);

    CVoiceToolbox& m_Tools;
    int m_InputRate = 0;
    float m_FullScale = 32768.0f;
    int m_Factor = 1;
    int m_BlockLength = 0;
    float m_LevelThreshold = 0.0f;
    float m_Floor = 0.0f;
    float m_Threshold = kCoarseThreshold;

    float m_Estimates[kEstimates] = {};
    int m_EstimateCount = 0;
    float m_Median = 0.0f;
    float m_Outside[kEstimates] = {};
    int m_OutsideCount = 0;
    float m_OutsideMedian = 0.0f;
    float m_CoarseScore = 0.0f;
    int m_Analyses = 0;

    voice_dsp::CIirFilter* m_pRefFilter = nullptr;
    voice_dsp::CIirFilter* m_pMicFilter = nullptr;
    float* m_pBlock = nullptr;  // everything below, in one allocation
    float* m_pRefBlock = nullptr;
    float* m_pMicBlock = nullptr;
    float* m_pRef = nullptr;  // analysis buffers at 4000 Hz
    float* m_pMic = nullptr;
    float* m_pHistory = nullptr;  // kLags + kLength
    float* m_pCoarse = nullptr;   // kCoarseLags
    float* m_pRefRe = nullptr;
    float* m_pRefIm = nullptr;
    float* m_pMicRe = nullptr;
    float* m_pMicIm = nullptr;
    float* m_pCrossRe = nullptr;
    float* m_pCrossIm = nullptr;
    float* m_pRefPower = nullptr;  // kBins
    float* m_pMicPower = nullptr;
    float* m_pWindow = nullptr;
    int m_BlockCounter = 0;
    int m_WritePos = 0;
    int m_Ready = 0;
};
