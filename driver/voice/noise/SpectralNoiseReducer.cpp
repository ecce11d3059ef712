/*
 * Cleans one channel block by block. The last O input samples and H new ones form a windowed
 * frame, which goes through the FFT, takes one gain per bin from the tracker, comes back through
 * the inverse FFT and is overlap-added. The input history and the tail of the last synthesised
 * frame carry over between calls. The tracker must take in the power spectrum before its gains are
 * read.
 */
#include "driver/voice/noise/SpectralNoiseReducer.h"

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagReducer = HX_TAG("SPXE");
}

CSpectralNoiseReducer::CSpectralNoiseReducer(CVoiceToolbox& tools, int rate, float frameMs,
                                             float hopMs, int halfRate, float fullScale)
    : CVoiceModule(tools, rate, 1, frameMs, hopMs, 0, fullScale) {
    // The base's result is kept aside and the flag cleared, so an early return leaves the module
    // not ready and ProcessBlock does nothing.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int n = GetWindowLength();
    const int h = GetBlockLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    // Overlap-add of windows of N = H + O samples with square-root Hann edges of O: 0 < O <= H.
    if (o <= 0 || o > h) {
        return;
    }
    // One allocation in the order of the pointers below: window, real and imaginary parts (N),
    // history and overlap (O), power and gain (K). A new array needs its room added here.
    m_pWork = VoicePoolFloats(3 * SIZE_T(n) + 2 * SIZE_T(o) + 2 * SIZE_T(k), kTagReducer);
    m_pTracker = VoicePoolNew<CConfTracker>(kTagReducer, 0, frameMs, hopMs, rate);
    if (!m_pWork || !m_pTracker || !m_pTracker->IsReady() || m_pTracker->GetBinCount() != k ||
        !m_pTracker->SetParams(3, 128.0f, 0.3f) || !tools.PrepareFft(n)) {
        return;
    }
    m_pWindow = m_pWork;
    m_pRe = m_pWindow + n;
    m_pIm = m_pRe + n;
    m_pHistory = m_pIm + n;
    m_pOverlap = m_pHistory + o;
    m_pPower = m_pOverlap + o;
    m_pGain = m_pPower + k;
    SqrtHannEdges(m_pWindow, o, n);
    m_pTracker->Reset();
    m_Ready = 1;
}

CSpectralNoiseReducer::~CSpectralNoiseReducer() {
    VoicePoolFree(m_pWork);
    VoicePoolDelete(m_pTracker);
}

void CSpectralNoiseReducer::ProcessBlock(float* output, float* input, float* unused1,
                                         float* unused2) {
    if (!m_Ready || !output || !input) {
        return;
    }
    const int n = GetWindowLength();
    const int h = GetBlockLength();
    const int o = GetOverlap();
    const int k = GetBinCount();

    VecCopy(m_pRe, m_pHistory, o);
    VecCopy(m_pRe + o, input, h);
    // Must come before the window and the FFT, which overwrite m_pRe: the history holds unwindowed
    // input.
    VecCopy(m_pHistory, m_pRe + n - o, o);
    VecMulInPlace(m_pWindow, m_pRe, n);
    if (!Tools().RealFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecPower(m_pRe, m_pIm, m_pPower, k);

    m_pTracker->Update(m_pPower, nullptr);
    m_pTracker->GetGains(m_pGain);

    VecMulInPlace(m_pGain, m_pRe, k);
    VecMulInPlace(m_pGain, m_pIm, k);
    // The upper bins are rebuilt as conjugates of the scaled lower ones, which keeps the inverse
    // real. With N = 512 and K = 257, bin 257 takes bin 255.
    for (int j = k; j < n; ++j) {
        m_pRe[j] = m_pRe[n - j];
        m_pIm[j] = -m_pIm[n - j];
    }
    if (!Tools().InverseFft(m_pRe, m_pIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    // The second pass of the root window makes each edge a full Hann, so overlapping edges can add
    // to one.
    VecMulInPlace(m_pWindow, m_pRe, n);
    VecAdd(m_pRe, m_pOverlap, output, o);
    // With O < H the middle samples belong to a single frame and need no addition.
    if (h > o) {
        VecCopy(output + o, m_pRe + o, h - o);
    }
    VecCopy(m_pOverlap, m_pRe + h, o);
}
