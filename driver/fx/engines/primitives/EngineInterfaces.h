// The effect interfaces that the engine factories hand out. Each engine object is a block frame
// (CAudioApp) followed by one of these interfaces; the owner runs and destroys the engine only
// through it. Process takes planar channel arrays like CAudioApp::Process and may run in place.
#pragma once

#include <ntdef.h>

// Voroz Evovaru: voice level and noise suppression level.
class IVoiceClarity {
public:
    virtual INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) = 0;
    virtual void SetLevel(INT level) = 0;
    virtual void SetNoiseSuppression(INT level) = 0;
    virtual INT GetLevel() = 0;
    virtual INT GetNoiseSuppression() = 0;
    virtual void Process(float* const* outputs, INT outputCount, float* const* inputs,
                         INT inputCount, INT frames) = 0;
    virtual void Destroy() = 0;

protected:
    ~IVoiceClarity() = default;
};

// Vived Idazudero: one level for the shelf boost and the synthetic harmonics.
class IAudioBrilliant {
public:
    virtual INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) = 0;
    virtual void SetLevel(INT level) = 0;
    virtual INT GetLevel() = 0;
    virtual void Process(float* const* outputs, INT outputCount, float* const* inputs,
                         INT inputCount, INT frames) = 0;
    virtual void Destroy() = 0;

protected:
    ~IAudioBrilliant() = default;
};

// Adaptive Volume: target level 0..100 and the gain curve.
class IAdaptiveVolume {
public:
    virtual INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) = 0;
    virtual void SetLevel(float level) = 0;
    virtual void SetMode(INT mode) = 0;
    virtual float GetLevel() = 0;
    virtual INT GetMode() = 0;
    virtual void Process(float* const* outputs, INT outputCount, float* const* inputs,
                         INT inputCount, INT frames) = 0;
    virtual void Destroy() = 0;

protected:
    ~IAdaptiveVolume() = default;
};

// Virtual Bass: mode 0 (time-domain harmonics), 1 (spectral harmonics), any other off.
class IVirtualBass {
public:
    virtual INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) = 0;
    virtual void SetMode(INT mode) = 0;
    virtual void SetLevel(INT level) = 0;
    virtual void SetFrequency(INT cutoff) = 0;
    virtual void SetLevelF(float level) = 0;
    virtual void SetMixGain(float gain) = 0;
    virtual INT GetMode() = 0;
    virtual INT GetLevel() = 0;
    virtual INT GetFrequency() = 0;
    virtual float GetLevelF() = 0;
    virtual void Process(float* const* outputs, INT outputCount, float* const* inputs,
                         INT inputCount, INT frames) = 0;
    virtual void Destroy() = 0;

protected:
    ~IVirtualBass() = default;
};
