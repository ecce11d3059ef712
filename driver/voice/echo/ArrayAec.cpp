/*
 * Removes loudspeaker echo from two microphones and joins them into one output. Each block passes
 * through one canceller per microphone, then a beamformer over both results, then a post-filter
 * that scales the spectrum by the smaller of two gain sets. While the echo delay is being
 * searched, the beamformer alone may supply the output; a found delay is then applied to the
 * reference through a delay line ahead of both cancellers. The parts share the toolbox, and the
 * post-filter's three analyses share one pair of spectrum arrays, so their order matters.
 */
#include "driver/voice/echo/ArrayAec.h"

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagAec = HX_TAG("AEC_");
}

CArrayAec::CArrayAec(CVoiceToolbox& tools, int broadside, int type, int rate, float windowMs,
                     float frameMs, float filterMs, float spacingMm, int halfRate, float fullScale)
    : CVoiceModule(tools, rate, 3, windowMs, frameMs, halfRate, fullScale),
      m_Broadside(broadside ? 1 : 0),
      m_Type(type >= 0 && type < CTimeDomainAec::kTypes ? type : 0) {
    // The base's flag is taken and cleared, so an early return below leaves the module not ready
    // and ProcessBlock idle.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int r = GetWorkingRate();
    const int m = GetBlockLength();
    const int w = GetWindowLength();
    const int v = GetOverlap();
    const int k = GetBinCount();

    for (CTimeDomainAec*& aec : m_pAec) {
        aec = VoicePoolNew<CTimeDomainAec>(kTagAec, tools, m_Type, r, windowMs, frameMs, filterMs,
                                           GetHalfRate(), fullScale);
        if (aec && aec->IsReady()) {
            // This module's search, post-filter and levels replace the cancellers' own.
            aec->SetAutoGain(0);
            // The base has already pre-filtered all three inputs before ProcessBlock, so the parts
            // must not do it again.
            aec->SetPreFilter(0);
            aec->SetPostFilter(0);
            aec->DelayEstimator()->Reset();
        }
    }
    if (m_Broadside) {
        m_pBroadside = VoicePoolNew<CBroadsideBeamformer>(
            kTagAec, tools, r, kBeamformerFilterMs, windowMs, frameMs, GetHalfRate(), fullScale);
        // Both pointers name one object: m_pBroadside reaches the calls only that type has, while
        // m_pBeamformer owns it.
        m_pBeamformer = m_pBroadside;
    } else {
        m_pBeamformer =
            VoicePoolNew<CEndFireBeamformer>(kTagAec, tools, r, kBeamformerFilterMs, windowMs,
                                             frameMs, GetHalfRate(), spacingMm, fullScale);
    }
    if (m_pBeamformer) {
        m_pBeamformer->SetPostFilter(0);
        m_pBeamformer->SetPreFilter(0);
    }
    m_pTracker = VoicePoolNew<CEchoConfTracker>(kTagAec, windowMs, frameMs, r);
    m_pGain = VoicePoolNew<CBandRatioGain>(kTagAec, windowMs, frameMs, r);
    if (m_pGain && m_pGain->IsReady() && m_pBeamformer && m_pBeamformer->IsReady()) {
        if (m_Broadside) {
            m_pBroadside->SetCriteria(1);
            m_pBroadside->SetResidualGain(1);
            m_pGain->SetTrackerParams(1, 32.0f, 0.1f);
            m_pGain->SetParams(1.0f, 2.0f, 0.04f);
            m_pGain->SetMode(0);
        } else {
            m_pGain->SetParams(0.8f, 1.5f, 0.04f);
        }
    }
    // The post-filter overlap-adds windows of W = M + V samples; it needs 0 < V <= M.
    if (v > 0 && v <= m) {
        // Must equal the sum of the take() calls below. At 16000 Hz with a 32 ms window and a 20
        // ms frame, M = 320, V = 192, K = 257 and W = 512 give 960 + 768 + 1542 + 1536 = 4806
        // floats.
        m_WorkLength = 3 * m + 4 * v + 6 * k + 3 * w;
        m_pWork = VoicePoolFloats(SIZE_T(m_WorkLength), kTagAec);
    }
    // A canceller that is not ready would leave its output block unwritten, so it is tested
    // like the other parts.
    for (CTimeDomainAec* aec : m_pAec) {
        if (!aec || !aec->IsReady() || aec->GetBlockLength() != m) {
            return;
        }
    }
    // The parts compute their own geometry, and their blocks and spectra are exchanged without
    // further checks, so the lengths must agree here. PrepareFft also refuses a W that is not a
    // power of two from 8 to 32768.
    if (!m_pWork || !m_pBeamformer || !m_pBeamformer->IsReady() ||
        m_pBeamformer->GetBlockLength() != m || m_pBeamformer->GetBinCount() != k || !m_pTracker ||
        !m_pTracker->IsReady() || m_pTracker->GetWindowLength() != w || !m_pGain ||
        !m_pGain->IsReady() || m_pGain->GetWindowLength() != w || !tools.PrepareFft(w)) {
        return;
    }
    float* p = m_pWork;
    // Hands out consecutive pieces of the one work block; only m_pWork is ever freed. The pool
    // zeroes it, so the saved overlaps and the tail start as silence.
    auto take = [&p](int count) {
        float* q = p;
        p += count;
        return q;
    };
    m_pOut1 = take(m);
    m_pOut2 = take(m);
    m_pRefCopy = take(m);
    m_pSavedEcho = take(v);
    m_pSavedFirst = take(v);
    m_pSavedOutput = take(v);
    m_pTail = take(v);
    m_pFirstPower = take(k);
    m_pEchoPower = take(k);
    m_pOutPower = take(k);
    m_pEstimatorGains = take(k);
    m_pTrackerGains = take(k);
    m_pGains = take(k);
    m_pRe = take(w);
    m_pIm = take(w);
    m_pWindow = take(w);
    SqrtHannEdges(m_pWindow, v, w);
    m_Ready = 1;
}

CArrayAec::~CArrayAec() {
    VoicePoolDelete(m_pAec[0]);
    VoicePoolDelete(m_pAec[1]);
    VoicePoolFree(m_pWork);
    // Also ends the object m_pBroadside points to, which therefore has no delete of its own.
    VoicePoolDelete(m_pBeamformer);
    VoicePoolDelete(m_pTracker);
    VoicePoolDelete(m_pGain);
    VoicePoolDelete(m_pDelayLine);
    VoicePoolDelete(m_pOutsideLine);
}

// Sets the beamformer and the matching gain parameters together. Values other than 0 and 2 take
// the middle setting, whose gain parameters equal those the constructor chose.
void CArrayAec::SetCriteria(int criterion) {
    if (!m_pGain || !m_pBeamformer) {
        return;
    }
    m_pBeamformer->SetCriteria(criterion);
    if (!m_Broadside) {
        if (criterion == 0) {
            m_pGain->SetParams(0.5f, 1.2f, 0.03f);
        } else if (criterion == 2) {
            m_pGain->SetParams(1.0f, 2.0f, 0.05f);
        } else {
            m_pGain->SetParams(0.8f, 1.5f, 0.04f);
        }
        return;
    }
    m_pBroadside->SetResidualGain(criterion == 0 ? 0 : 1);
    m_pGain->SetTrackerParams(1, 32.0f, 0.1f);
    if (criterion == 0) {
        m_pGain->SetParams(0.6f, 1.8f, 0.03f);
    } else {
        m_pGain->SetParams(1.0f, 2.0f, 0.04f);
    }
    m_pGain->SetMode(criterion == 2 ? 1 : 0);
}

void CArrayAec::SetAecType(int type) {
    // An unknown type is ignored here and the current one stays, whereas the constructor falls
    // back to type 0.
    if (type < 0 || type >= CTimeDomainAec::kTypes) {
        return;
    }
    m_Type = type;
    for (CTimeDomainAec* aec : m_pAec) {
        if (aec) {
            aec->SetType(type);
        }
    }
}

void CArrayAec::SetMicCalibration(int on) {
    if (m_pBeamformer) {
        m_pBeamformer->SetMicCalibration(on);
    }
}

void CArrayAec::SetSensitivity(int value) {
    if (m_pBeamformer) {
        m_pBeamformer->SetSensitivity(value);
    }
}

float CArrayAec::GetEchoDelay() const {
    return m_pAec[0] ? m_pAec[0]->GetEchoDelay() : 0.0f;
}

int CArrayAec::GetSearchState() const {
    // Once the line exists the delay is settled, whatever state the first canceller reports.
    if (m_pDelayLine) {
        return CTimeDomainAec::kDelayRunning;
    }
    return m_pAec[0] ? m_pAec[0]->GetSearchState() : CTimeDomainAec::kSearching;
}

void CArrayAec::CombineGains(const float* estimator, const float* tracker, float* gains, int n) {
    // The stronger suppression wins in each bin: gains of 0.8 and 0.3 give 0.3.
    for (int i = 0; i < n; ++i) {
        gains[i] = estimator[i] < tracker[i] ? estimator[i] : tracker[i];
    }
}

// Moves from searching to running with the delay found by the first canceller. When the line
// cannot be made nothing has changed, so the caller can go on and retry with the next block.
bool CArrayAec::StartDelayLine(float* output, float* reference, float* mic1, float* mic2) {
    const int m = GetBlockLength();
    CDelayLine* line = VoicePoolNew<CDelayLine>(kTagAec, m_pAec[0]->GetDelaySamples(), m);
    if (!line || !line->IsReady()) {
        VoicePoolDelete(line);
        return false;
    }
    m_pDelayLine = line;
    m_pDelayLine->Push(reference, m);
    VoicePoolDelete(m_pOutsideLine);
    m_pOutsideLine = nullptr;
    // Both filters adapted to a reference with another timing, so they start afresh with the
    // delayed one.
    m_pAec[0]->Filter()->Reset();
    m_pAec[1]->Filter()->Reset();
    // This one block is the beamformer on the raw microphones; its post-filter is switched off
    // only afterwards, so the block keeps the setting of the block before.
    m_pBeamformer->ProcessBlock(output, mic1, mic2, nullptr);
    m_pBeamformer->SetPostFilter(0);
    return true;
}

// With the delay search on, a block takes one of four ways: through the existing line, through the
// search, through the change to a new line, or, for a found delay of 0, on to ending the search.
// The ways that do not return early meet at the cancellers below.
void CArrayAec::ProcessBlock(float* output, float* reference, float* mic1, float* mic2) {
    if (!m_Ready || !output || !reference || !mic1 || !mic2) {
        return;
    }
    const int m = GetBlockLength();
    float* ref = reference;
    if (m_DelaySearch) {
        if (m_pDelayLine) {
            m_pDelayLine->Push(reference, m);
            ref = m_pDelayLine->Output();
        } else if (m_pAec[0]->GetSearchState() == CTimeDomainAec::kSearching) {
            // The search runs on each block of this state, even when the outside path supplies the
            // reference.
            m_pAec[0]->RunDelaySearch(reference, mic1);
            if (RunOutsidePath(reference)) {
                ref = m_pOutsideLine->Output();
            } else {
                // While searching, the beamformer with its own post-filter is the output.
                m_pBeamformer->SetPostFilter(1);
                m_pBeamformer->ProcessBlock(output, mic1, mic2, nullptr);
                TakeFaults();
                return;
            }
        } else if (m_pAec[0]->GetDelaySamples() > 0) {
            if (StartDelayLine(output, reference, mic1, mic2)) {
                TakeFaults();
                return;
            }
            // No memory for the line now: this block goes on undelayed, the next one retries.
        } else {
            m_DelaySearch = 0;
            VoicePoolDelete(m_pOutsideLine);
            m_pOutsideLine = nullptr;
        }
    }
    // Past the search the beamformer's own post-filter is off: this module's replaces it.
    m_pBeamformer->SetPostFilter(0);

    // The first canceller works on its reference in place.
    VecCopy(m_pRefCopy, ref, m);
    m_pAec[0]->ProcessBlock(m_pOut1, ref, mic1, nullptr);
    // Needs the copy, since the call above has already altered ref.
    m_pAec[1]->ProcessBlock(m_pOut2, m_pRefCopy, mic2, nullptr);
    m_pBeamformer->ProcessBlock(output, m_pOut1, m_pOut2, nullptr);
    if (m_PostFilter) {
        PostFilter(output);
    }
    TakeFaults();
}

// During the search, gives the cancellers a delayed reference when the first canceller reports an
// outside delay. False means no such reference for this block, and the beamformer's output is used
// instead.
bool CArrayAec::RunOutsidePath(const float* reference) {
    const int delay = m_pAec[0]->GetDelaySamples();
    if (m_pAec[0]->GetOutsideDelay() == 0.0f || delay <= 0) {
        return false;
    }
    const int m = GetBlockLength();
    // A line serves one fixed delay, so a changed delay needs a new line, and both filters restart
    // because their echo path has moved.
    if (!m_pOutsideLine || m_pOutsideLine->GetDelay() != delay) {
        CDelayLine* line = VoicePoolNew<CDelayLine>(kTagAec, delay, m);
        if (!line || !line->IsReady()) {
            VoicePoolDelete(line);  // try again on the next block
            return false;
        }
        VoicePoolDelete(m_pOutsideLine);
        m_pOutsideLine = line;
        m_pAec[0]->Filter()->Reset();
        m_pAec[1]->Filter()->Reset();
    }
    m_pOutsideLine->Push(reference, m);
    return true;
}

// When several parts have failed, the last in this order is the one reported. A part without a
// fault does not clear an earlier report.
void CArrayAec::TakeFaults() {
    for (CVoiceModule* part :
         {static_cast<CVoiceModule*>(m_pAec[0]), static_cast<CVoiceModule*>(m_pAec[1]),
          static_cast<CVoiceModule*>(m_pBeamformer)}) {
        if (!NT_SUCCESS(part->GetFault())) {
            ReportFault(part->GetFault());
        }
    }
}

// Windows the last V samples of the previous block followed by the M new ones, and leaves the
// spectrum in m_pRe and m_pIm, where the next call overwrites it. Each signal needs its own saved
// overlap.
bool CArrayAec::Spectrum(float* saved, const float* block, float* power) {
    const int w = GetWindowLength();
    const int m = GetBlockLength();
    const int v = GetOverlap();
    VecCopy(m_pRe, saved, v);
    VecCopy(m_pRe + v, block, m);
    // Taking V samples from the end of the block needs V <= M, which the constructor ensures. The
    // overlap is stored before the transform, so a failed transform does not leave it a block
    // behind.
    VecCopy(saved, block + m - v, v);
    VecMulInPlace(m_pWindow, m_pRe, w);
    if (!Tools().RealFft(m_pRe, m_pIm, w)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return false;
    }
    VecPower(m_pRe, m_pIm, power, GetBinCount());
    return true;
}

// Must run after the cancellers and the beamformer, whose echo estimate, first output and noise
// reference it reads for the same block. On a failed transform it returns early and the
// beamformer's output stands.
void CArrayAec::PostFilter(float* output) {
    const int w = GetWindowLength();
    const int m = GetBlockLength();
    const int v = GetOverlap();
    const int k = GetBinCount();
    if (!Spectrum(m_pSavedEcho, m_pAec[0]->EchoEstimate(), m_pEchoPower) ||
        !Spectrum(m_pSavedFirst, m_pOut1, m_pFirstPower)) {
        return;
    }
    m_pTracker->Update(m_pFirstPower, m_pEchoPower);
    m_pTracker->GetGains(m_pTrackerGains);
    // This analysis has to come last: the gains below are applied to the spectrum it leaves in
    // m_pRe and m_pIm.
    if (!Spectrum(m_pSavedOutput, output, m_pOutPower)) {
        return;
    }
    m_pGain->Update(m_pOutPower, m_pBeamformer->NoiseReferencePower());
    m_pGain->GetGains(m_pEstimatorGains);
    CombineGains(m_pEstimatorGains, m_pTrackerGains, m_pGains, k);

    VecMulInPlace(m_pGains, m_pRe, k);
    VecMulInPlace(m_pGains, m_pIm, k);
    // Rebuilds the upper half as the conjugate mirror, so that the inverse is real. With W = 512
    // and K = 257, bin 257 comes from 255 and bin 511 from 1.
    for (int j = k; j < w; ++j) {
        m_pRe[j] = m_pRe[w - j];
        m_pIm[j] = -m_pIm[w - j];
    }
    if (!Tools().InverseFft(m_pRe, m_pIm, w)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    // The second pass of the square-root window makes the overlapping edges sum to 1, which holds
    // only if the tail is added as below.
    VecMulInPlace(m_pWindow, m_pRe, w);
    // With M = 320 and V = 192, samples 0 to 191 are added to the old tail, 192 to 319 are copied,
    // and 320 to 511 become the next tail. The output is thus V samples late.
    VecAdd(m_pRe, m_pTail, output, v);
    if (m > v) {
        VecCopy(output + v, m_pRe + v, m - v);
    }
    VecCopy(m_pTail, m_pRe + m, v);
    if (m_pBroadside && m_pBroadside->GetResidualGainSwitch()) {
        // Works from the power measured before the gains were applied, since m_pOutPower is not
        // updated after them.
        m_pBroadside->ApplyResidualGain(output, m_pOutPower, m);
    }
}
