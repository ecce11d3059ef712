// The surround-headphone engine: the block frame at 44100 Hz in blocks of 512 with the
// convolver as its block operation.
#pragma once

#include "driver/fx/engines/primitives/AudioApp.h"
#include "driver/fx/virtualizers/headphone/headphonefir.h"

constexpr INT SHP_INTERNAL_RATE = 44100;

class CShpEngine : public CAudioApp {
public:
    // Device rate 44100, 6 inputs, 2 outputs, full scale 1.0.
    CShpEngine();
    ~CShpEngine() override;

    // Re-creates the frame for the device rate and channel counts (the convolver writes two
    // channels, so more outputs are not taken) and silences the convolver. 1 on success, 0
    // when the frame refuses the format or runs out of memory (it then passes the signal
    // through). The host block length has no effect.
    INT SetFormat(INT deviceRate, INT inputChannels, INT outputChannels, INT hostBlockLength);

    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    // Frame and convolver both complete.
    bool IsEngineReady() const { return IsReady() && m_Fir.IsReady(); }
    CHeadphoneFir& Fir() { return m_Fir; }
    const CHeadphoneFir& Fir() const { return m_Fir; }

private:
    CHeadphoneFir m_Fir;
};
