// The common base of the voice engine's IPP-backed blocks (the FFT object and the NLMS FIR core).
#pragma once

#include <mmreg.h>
#include <ntdef.h>

class CProcessingBlock {
public:
    CProcessingBlock();
    virtual ~CProcessingBlock() = default;

    CProcessingBlock(const CProcessingBlock&) = delete;
    CProcessingBlock& operator=(const CProcessingBlock&) = delete;

    virtual void SetBlockSize(int size);
    virtual int GetBlockSize() const { return m_BlockSize[1]; }
    virtual void SetFormat(const WAVEFORMATEX& format);
    virtual const WAVEFORMATEX& GetFormat() const { return m_Format[1]; }
    virtual void ClearPrepared() { m_PreparedFlags = 0; }

    int IsStarted() const { return m_Started; }

protected:
    // Bit 0: the derived block must rebuild its resources before its next use.
    static constexpr int kNeedsRebuild = 1;

    int m_BlockSize[2];
    WAVEFORMATEX m_Format[2];
    int m_PreparedFlags = 0;
    int m_Started = 1;
};

// A processing block with the operations its derived classes override where they need to.
class CBlockProcessor : public CProcessingBlock {
public:
    virtual int Prepare() { return 0; }
    virtual int ProcessInPlace(float* re, float* im, int n) { return 0; }
    virtual int Transform(const float* reIn, const float* imIn, float* reOut, float* imOut, int n) {
        return 0;
    }
};
