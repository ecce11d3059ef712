// A complex FFT of a power-of-two size on split real and imaginary arrays, over IPP.
#pragma once

#include <ipp.h>

#include "driver/voice/dsp/ProcessingBlock.h"

class CFftBlock : public CBlockProcessor {
public:
    // Prepare's results.
    static constexpr int kPrepared = 0;
    static constexpr int kUnchanged = -1;
    static constexpr int kPrepareFailed = -2;

    CFftBlock() = default;
    ~CFftBlock() override;

    // order = floor(log2(n)); n < 2 or an unchanged order changes nothing.
    void SetSize(int n);
    int GetSize() const { return m_Size; }
    int GetOrder() const { return m_Order; }

    // Rebuilds the transform when the size changed.
    int Prepare() override;
    int ProcessInPlace(float* re, float* im, int n) override;
    // Unscaled forward transform Z[k] = sum z[t] e^(-j 2 pi k t / size). Returns n, or 0 when the
    // transform could not be built or the arrays are shorter than the size (outputs untouched).
    int Transform(const float* reIn, const float* imIn, float* reOut, float* imOut, int n) override;

    // A transform of the current size exists.
    bool IsReady() const { return m_pSpec != nullptr && m_pWork != nullptr; }

private:
    void FreeTransform();

    int m_Order = 0;
    int m_Size = 1;
    IppsFFTSpec_C_32f* m_pSpec = nullptr;
    Ipp8u* m_pBuffer = nullptr;  // IPP's own work buffer, so a transform never allocates
    Ipp32f* m_pWork = nullptr;   // 2 x size: work real, then work imaginary
};
