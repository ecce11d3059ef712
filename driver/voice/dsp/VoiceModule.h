// The base of every voice module: frames the engine's 16000 Hz stream into blocks of one frame,
// pre-filters every input channel, optionally halves the rate, and calls the module's block
// operation. It also carries the settings the engine fans out to its modules, which each module
// overrides for the settings it has.
#pragma once

#include <ntdef.h>

#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/VoiceToolbox.h"

class CVoiceModule {
public:
    static constexpr int kMaxChannels = 3;

    // Derived modules call this first and take its ready flag into their own.
    CVoiceModule(CVoiceToolbox& tools, int inputRate, int channels, float windowMs, float frameMs,
                 int halfRate, float fullScale);
    virtual ~CVoiceModule();

    CVoiceModule(const CVoiceModule&) = delete;
    CVoiceModule& operator=(const CVoiceModule&) = delete;

    // One frame of M samples at the working rate: the output block and up to three input blocks
    // (null beyond the channel count). The base leaves the output block as it is.
    virtual void ProcessBlock(float* output, float* in0, float* in1, float* in2) {}

    // Feeds count samples of each channel and writes count output samples, one frame (N samples)
    // late. Returns the number of frames completed in this call. The output may be one of the
    // inputs.
    int Process(int count, float* output, const float* in0, const float* in1, const float* in2);

    bool IsReady() const { return m_Ready != 0; }
    // STATUS_SUCCESS, or the failure a block reported (a missing scratch or transform); the
    // engine stops using a module that reports one.
    NTSTATUS GetFault() const { return m_Fault; }

    // --- settings the engine fans out ----------------------------------------------------------
    void SetPreFilter(int on) { m_PreFilter = on; }
    int GetPreFilter() const { return m_PreFilter; }
    virtual void SetPostFilter(int on) {}
    virtual void SetMicCalibration(int on) {}
    virtual void SetSensitivity(int value) {}
    virtual void SetCriteria(int criterion) {}
    virtual void SetDelaySearch(int on) {}
    virtual void SetAutoGain(int on) {}
    virtual void SetAecType(int type) {}
    virtual float GetEchoDelay() const { return 0.0f; }
    virtual void SetLevelTracking(int on) {}
    virtual void SelectPreset(int preset) {}
    virtual float GetLevelDb() const { return 0.0f; }

    // --- geometry -----------------------------------------------------------------------------
    int GetInputRate() const { return m_InputRate; }
    int GetWorkingRate() const { return m_WorkingRate; }
    int GetChannels() const { return m_Channels; }
    int GetHalfRate() const { return m_HalfRate; }
    int GetFrameLength() const { return m_FrameLength; }    // N, at the input rate
    int GetBlockLength() const { return m_BlockLength; }    // M, at the working rate
    int GetWindowLength() const { return m_WindowLength; }  // W
    int GetBinCount() const { return m_BinCount; }          // W / 2 + 1
    int GetOverlap() const { return m_Overlap; }            // W - M
    float GetFullScale() const { return m_FullScale; }

protected:
    CVoiceToolbox& Tools() { return m_Tools; }
    // The toolbox's scratch; a missing one is reported as the module's fault.
    float* Scratch(int n);
    void ReportFault(NTSTATUS status) { m_Fault = status; }

    int m_Ready = 0;
    int m_PreFilter = 1;

private:
    void RunFrame();

    CVoiceToolbox& m_Tools;
    int m_InputRate = 0;
    int m_Channels = 0;
    float m_FullScale = 32768.0f;
    int m_HalfRate = 0;
    int m_WorkingRate = 0;
    int m_RateFactor = 1;
    int m_FrameLength = 0;         // N
    int m_BlockLength = 0;         // M = N / factor
    int m_WorkingFrameLength = 0;  // the frame computed from the working rate (= M)
    int m_WindowLength = 0;
    int m_BinCount = 0;
    int m_Overlap = 0;
    int m_FramePosition = 0;
    int m_Remainder = 0;
    int m_Allocated = 0;
    NTSTATUS m_Fault = 0;

    float* m_pFrame[kMaxChannels + 1] = {};  // channels, then the output
    voice_dsp::CIirFilter* m_pPreFilter[kMaxChannels] = {};
    // Half-rate path.
    voice_dsp::CIirFilter* m_pAntiAlias[kMaxChannels] = {};
    float* m_pHalf[kMaxChannels + 1] = {};  // channels, then the output
    voice_dsp::CIirFilter* m_pInterpolator = nullptr;
    float* m_pUpsample = nullptr;
    const float* m_pInput[kMaxChannels] = {};
};
