// The FIR core of the NLMS filters: a contiguous delay-line window, the taps, the running window
// energy, the output and the tap update.
#pragma once

#include <ipp.h>

#include "driver/voice/dsp/ProcessingBlock.h"

class CNlmsFir : public CBlockProcessor {
public:
    // Largest tap count; the NLMS filters stay far below it.
    static constexpr int kMaxTaps = 1 << 20;

    explicit CNlmsFir(int taps);
    ~CNlmsFir() override;

    // Empty window and taps, energy 0.
    void Reset();
    // Appends x as the newest sample of the window.
    void Push(float x);
    // Taps . window (taps[L - 1] weighs the newest sample), summed in double; kept as the last
    // output.
    float Output();
    // Taps += m . window; returns the a-posteriori output (last output + m . energy).
    float Update(float m);
    // Slides the window by one sample, repacking the delay line when it reaches its end.
    void Advance();
    // -1 when the older half of the taps carries more than half the absolute sum of the newer.
    int Diverged();

    float* Taps() { return m_pTaps; }
    const float* Window() const { return m_pRead; }
    int TapCount() const { return m_Taps; }
    float Energy() const { return m_Energy; }
    float LastOutput() const { return m_LastOutput; }

private:
    int m_Taps = 0;
    Ipp32f* m_pBuffer = nullptr;  // 4L delay line, L product scratch, L taps
    Ipp32f* m_pScratch = nullptr;
    Ipp32f* m_pTaps = nullptr;
    Ipp32f* m_pRead = nullptr;   // first (oldest) sample of the window
    Ipp32f* m_pWrite = nullptr;  // where the next sample goes: the window's last slot
    ptrdiff_t m_RepackAt = 0;    // window start at which the delay line is repacked
    float m_Energy = 0.0f;
    float m_LastOutput = 0.0f;
};
