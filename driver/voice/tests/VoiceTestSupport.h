// Shared pieces of the voice engine tests: signals, a recording module with its factory, and
// measurements.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <wdm.h>

#include "driver/voice/VoiceEngine.h"
#include "driver/voice/VoiceModuleFactory.h"

namespace voicetest {

inline std::vector<float> Tone(double freq, double rate, double amplitude, size_t count,
                               double phase = 0.0) {
    std::vector<float> s(count);
    for (size_t i = 0; i < count; ++i) {
        s[i] = float(amplitude * std::sin(2.0 * M_PI * freq * double(i) / rate + phase));
    }
    return s;
}

// Interleaved 16-bit stereo frames from two channels.
inline std::vector<SHORT> Stereo(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<SHORT> f(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        f[2 * i] = SHORT(std::lround(left[i]));
        f[2 * i + 1] = SHORT(std::lround(right[i]));
    }
    return f;
}

inline std::vector<SHORT> Noise(size_t samples, uint32_t seed, int amplitude = 12000) {
    std::vector<SHORT> s(samples);
    for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = SHORT(int((seed >> 16) % uint32_t(2 * amplitude + 1)) - amplitude);
    }
    return s;
}

// Amplitude of the component at freq (Hz) of x, by correlation with sine and cosine.
template <class T>
double ToneAmplitude(const T* x, size_t count, double freq, double rate) {
    double c = 0.0;
    double s = 0.0;
    for (size_t i = 0; i < count; ++i) {
        c += double(x[i]) * std::cos(2.0 * M_PI * freq * double(i) / rate);
        s += double(x[i]) * std::sin(2.0 * M_PI * freq * double(i) / rate);
    }
    return 2.0 * std::sqrt(c * c + s * s) / double(count);
}

inline double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

// What the recording module saw, and what the factory was asked for.
struct ModuleLog {
    int Created = 0;
    VoiceModuleParams Last = {};
    int AecType = -1;
    int Sensitivity = -1;
    int Criteria = -1;
    int Calibration = -1;
    int PostFilter = -1;
    int DelaySearch = -1;
    int AutoGain = -1;
    int LevelTracking = -1;
    int Preset = -1;
    int Blocks = 0;
    int BlockLength = 0;
    // Behaviour of the next modules made.
    float Gain = 1.0f;
    float LevelDb = 0.0f;
    int ScratchGrowth = 0;  // when set, each block asks the toolbox for a larger scratch
    float EchoDelay = 0.0f;
};
extern ModuleLog g_Module;

// A module that passes its microphone input through (times the gain) and records every setting.
class CRecordingModule : public CVoiceModule {
public:
    CRecordingModule(CVoiceToolbox& tools, const VoiceModuleParams& p, int channels, int micInput)
        : CVoiceModule(tools, p.Rate, channels, p.WindowMs, p.FrameMs, p.HalfRate, p.FullScale),
          m_MicInput(micInput) {}

    void ProcessBlock(float* output, float* in0, float* in1, float* in2) override {
        float* in[3] = {in0, in1, in2};
        ++g_Module.Blocks;
        g_Module.BlockLength = GetBlockLength();
        if (g_Module.ScratchGrowth && !Scratch(g_Module.Blocks * g_Module.ScratchGrowth)) {
            return;
        }
        for (int i = 0; i < GetBlockLength(); ++i) {
            output[i] = g_Module.Gain * in[m_MicInput][i];
        }
    }
    void SetPostFilter(int on) override { g_Module.PostFilter = on; }
    void SetMicCalibration(int on) override { g_Module.Calibration = on; }
    void SetSensitivity(int value) override { g_Module.Sensitivity = value; }
    void SetCriteria(int criterion) override { g_Module.Criteria = criterion; }
    void SetDelaySearch(int on) override { g_Module.DelaySearch = on; }
    void SetAutoGain(int on) override { g_Module.AutoGain = on; }
    void SetAecType(int type) override { g_Module.AecType = type; }
    float GetEchoDelay() const override { return g_Module.EchoDelay; }
    void SetLevelTracking(int on) override { g_Module.LevelTracking = on; }
    void SelectPreset(int preset) override { g_Module.Preset = preset; }
    float GetLevelDb() const override { return g_Module.LevelDb; }

private:
    int m_MicInput;
};

// An engine destroyed with its owner.
struct EngineDeleter {
    void operator()(CVoiceEngine* e) const {
        if (e) {
            e->Destroy();
        }
    }
};
using EnginePtr = std::unique_ptr<CVoiceEngine, EngineDeleter>;

// Makes a recording module of any kind, with the engine's input layout for that kind.
CVoiceModule* RecordingFactory(CVoiceToolbox& tools, const VoiceModuleParams& p, NTSTATUS* status);

}  // namespace voicetest
