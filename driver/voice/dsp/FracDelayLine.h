// A fractional delay of a block stream by Lagrange interpolation of order a, with an optional
// whole-sample copy. The delay x splits into c = floor(x) and f = x - c; the interpolation
// reaches a / 2 samples ahead and b = (a + 1) / 2 behind, so a whole part below a / 2 is served
// as a / 2: the output is the input delayed by max(c, a / 2) + f samples, the whole-sample copy
// by max(c, a / 2).
#pragma once

#include <ntdef.h>

class CFracDelayLine {
public:
    static constexpr int kMaxOrder = 31;
    static constexpr int kMaxLength = 1 << 20;

    CFracDelayLine(float delay, int order, int blockLength);
    ~CFracDelayLine();

    CFracDelayLine(const CFracDelayLine&) = delete;
    CFracDelayLine& operator=(const CFracDelayLine&) = delete;

    // n (at most the block length) samples in; returns n, or 0 when n does not fit.
    int Process(const float* input, int n);
    const float* Output() const { return m_pOutput; }
    const float* WholeOutput() const { return m_pWhole; }
    void SetWholeCopy(int on) { m_WholeCopy = on; }

    // b + 1 when the coefficients exist, else the history length.
    int GetLength() const { return m_pCoefficients ? m_Right + 1 : m_History; }
    bool IsReady() const { return m_Ready != 0; }
    int GetWhole() const { return m_Whole; }
    float GetFraction() const { return m_Fraction; }
    int GetHistory() const { return m_History; }
    const float* Coefficients() const { return m_pCoefficients; }

private:
    int m_Order = 0;
    int m_Left = 0;   // a / 2
    int m_Right = 0;  // b = (a + 1) / 2
    int m_Whole = 0;  // c
    float m_Fraction = 0.0f;
    int m_Served = 0;   // max(c, a / 2)
    int m_History = 0;  // H = b + max(a / 2, c)
    int m_BlockLength = 0;
    int m_Previous = 0;  // length of the previous block
    int m_WholeCopy = 0;
    float* m_pCoefficients = nullptr;  // a + 1
    float* m_pBuffer = nullptr;        // H + block length
    float* m_pOutput = nullptr;
    float* m_pWhole = nullptr;
    int m_Ready = 0;
};
