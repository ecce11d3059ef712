// Direct-form IIR filtering and the linear-phase block filter built from it: the same IIR run
// forward and then backward over each block, with a look-ahead overlap carried between blocks.
#pragma once

#include <ntdef.h>

// Largest block of the block filter and of the block frame's channels.
constexpr INT EachChannelSampleCntMax = 1024;

class CIirFilter {
public:
    // Copies each coefficient set that is given with a length of at least 2; a[0] is taken to
    // be 1. With neither set the filter passes its input through.
    CIirFilter(const float* numerator, INT nb, const float* denominator, INT na);
    ~CIirFilter();

    CIirFilter(const CIirFilter&) = delete;
    CIirFilter& operator=(const CIirFilter&) = delete;

    // Filters n samples into out, or over `in` when out is null; returns the destination.
    float* Process(float* out, float* in, INT n);
    float* Process(float* out, const float* in, INT n);
    // Two filters over two signals in one pass: the same results as two Process calls, with
    // the two recursions interleaved (a pair of channels); five-coefficient pairs run in double
    // precision within a call, which changes the results by rounding.
    static void ProcessPair(CIirFilter& f0, float* out0, const float* in0, CIirFilter& f1,
                            float* out1, const float* in1, INT n);
    // Filters in series over one signal, sample by sample: the same results as one Process
    // after the other, with their recursions overlapping. out may be in.
    static void ProcessCascade(CIirFilter* const* filters, INT count, float* out, const float* in,
                               INT n);
    void Reset();
    // New coefficients of the same lengths, histories kept; other lengths change nothing.
    void UpdateCoefficients(const float* numerator, INT nb, const float* denominator, INT na);
    void Free();

    bool IsOk() const { return m_bOk != 0; }

private:
    friend struct IirRunner;

    INT m_bOk;
    float* m_pDen;  // a[0..na-1], then na past outputs
    float* m_pNum;  // b[0..nb-1], then nb past inputs
    INT m_nA;
    INT m_nB;
    INT m_nNumPos;
    INT m_nDenPos;
    float* m_pNumHist;
    float* m_pDenHist;
};

class CBlockFilter {
public:
    // `overlap` samples are carried from block to block; they are the filter's delay.
    explicit CBlockFilter(INT overlap);
    ~CBlockFilter();

    CBlockFilter(const CBlockFilter&) = delete;
    CBlockFilter& operator=(const CBlockFilter&) = delete;

    // Replaces the forward and backward filters by two with these coefficients. False when they
    // could not be built (the filter is then not ready).
    bool SetCoefficients(const float* numerator, INT nb, const float* denominator, INT na);
    // One block of n <= capacity samples, delayed by the overlap and filtered forward and
    // backward; out and in must differ. A filter that is not ready, or a longer block, writes
    // nothing.
    void ProcessReversed(float* out, const float* in, INT n);
    // Two block filters over two signals (a pair of channels): the same results as two
    // ProcessReversed calls (to within rounding for five coefficients, as ProcessPair).
    static void ProcessReversedPair(CBlockFilter& f0, float* out0, const float* in0,
                                    CBlockFilter& f1, float* out1, const float* in1, INT n);
    // Up to four block filters of one overlap over their own signals, their recursions
    // interleaved so that they overlap: the same results as ProcessReversed on each (two of
    // five coefficients run as ProcessReversedPair runs them).
    static constexpr INT kMaxLanes = 4;
    static void ProcessReversedLanes(CBlockFilter* const* f, float* const* out,
                                     const float* const* in, INT k, INT n);
    void Reset();
    void Free();

    bool IsReady() const;
    INT Delay() const { return m_nOverlap; }

private:
    bool CanRun(const float* out, const float* in, INT n) const;

    INT m_nCapacity;
    INT m_nWorkLen;
    INT m_nOverlap;
    CIirFilter* m_pForward;
    CIirFilter* m_pBackward;
    // The forward-filtered look-ahead then the block; the backward pass reads it from its end.
    float* m_pFwd;
};
