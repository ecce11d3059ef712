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
    void Push(float x) {
        if (!m_pBuffer || !m_pWide) {
            return;
        }
        const float leaving = m_pRead[-1];
        m_pWide[m_pWrite - m_pBuffer] = x;
        *m_pWrite++ = x;
        m_Energy += x * x - leaving * leaving;
    }
    // Taps . window (taps[L - 1] weighs the newest sample), summed in double; kept as the last
    // output.
    float Output();
    // Taps += m . window; returns the a-posteriori output (last output + m . energy).
    float Update(float m);
    // The two halves of Update, for a filter that adapts every sample: the a-posteriori output
    // now, the taps once the window has moved on. Output after UpdatePrevious(m) and the next
    // Advance and Push is UpdatePreviousAndOutput(m), in one pass over the taps.
    float PosterioriOutput(float m) {
        if (!m_pBuffer || !m_pWide) {
            return 0.0f;
        }
        m_LastOutput += m * m_Energy;
        return m_LastOutput;
    }
    // Taps += m . the window before the last Advance.
    void UpdatePrevious(float m);
    // UpdatePrevious(m), then Output.
    float UpdatePreviousAndOutput(float m);
    // Push, Output and Advance for each of x[0..count), the outputs in y: the taps stay as they
    // are for the whole run.
    void OutputRun(const float* x, float* y, int count);
    // Slides the window by one sample, repacking the delay line when it reaches its end.
    void Advance() {
        if (m_pBuffer && m_pWide && ++m_pRead - m_pBuffer >= m_RepackAt) {
            Repack();
        }
    }
    // -1 when the older half of the taps carries more than half the absolute sum of the newer.
    int Diverged();

    float* Taps() { return m_pTaps; }
    const float* Window() const { return m_pRead; }
    int TapCount() const { return m_Taps; }
    float Energy() const { return m_Energy; }
    float LastOutput() const { return m_LastOutput; }

private:
    void Repack();

    int m_Taps = 0;
    int m_Path = 0;               // the vector kernels of the processor's enabled level
    Ipp32f* m_pBuffer = nullptr;  // 4L delay line, L product scratch, L taps
    // The delay line again in double, sample for sample: the products of the output are taken
    // in double, and each sample is widened once rather than once for every tap it meets.
    Ipp64f* m_pWide = nullptr;
    Ipp32f* m_pScratch = nullptr;
    Ipp32f* m_pTaps = nullptr;
    Ipp32f* m_pRead = nullptr;   // first (oldest) sample of the window
    Ipp32f* m_pWrite = nullptr;  // where the next sample goes: the window's last slot
    ptrdiff_t m_RepackAt = 0;    // window start at which the delay line is repacked
    float m_Energy = 0.0f;
    float m_LastOutput = 0.0f;
};
