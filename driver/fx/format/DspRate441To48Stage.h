// Rate stage between 44100 and 48000 Hz: polyphase single-output FIRs over a per-channel
// history, 160 outputs per 147 inputs upwards (20 taps a phase) and 147 per 160 downwards
// (24 taps a phase). Each output's window is read straight from the input, the history
// bridging the first taps; its taps are summed in vector lanes.
#pragma once

#include "driver/fx/format/DspStage.h"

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
    int m_nPhase[kChannels]{};
    // The last taps - 1 inputs taken (oldest first), then room for as many new ones: the
    // windows that reach back before the call's input.
    float m_fHistory[kChannels][kHistory]{};
};
