// Rate stage between 44100 and 48000 Hz: polyphase single-output FIRs over a per-channel
// history, 160 outputs per 147 inputs upwards (20 taps a phase) and 147 per 160 downwards
// (24 taps a phase).
#pragma once

#include "driver/fx/DspStage.h"

class CDspRate441To48Stage : public CDspStage {
public:
    static constexpr int kUpTaps = 20;
    static constexpr int kDownTaps = 24;
    static constexpr int kHistory = 48;  // twice the longest phase

    int GetUpStateSize() const override;
    int GetDownStateSize() const override;
    bool ProcessChannel(int channel, const float* input, int* count) override;
    bool Reset() override;

private:
    void PushWithoutOutput(int channel, float sample);

    int m_nPhase[kChannels]{};
    float m_fHistory[kChannels][kHistory]{};
    int m_nHistoryIndex[kChannels]{};
};
