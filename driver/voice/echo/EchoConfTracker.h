// The echo cancellers' residual-echo tracker: the minimum-statistics noise estimate of
// CConfTracker plus a small share of the echo estimate's power.
#pragma once

#include "driver/voice/noise/ConfTracker.h"

class CEchoConfTracker : public CConfTracker {
public:
    static constexpr float kEchoWeight = 0.001f;

    CEchoConfTracker(float windowMs, float frameMs, int rate);

    // cue: the echo estimate's power spectrum (null: none this frame).
    void UpdateNoise(const float* power, const float* cue) override;
};
