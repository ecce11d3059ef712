/*
 * Cancels echo block by block: ProcessBlock picks the reference (raw, or through the delay line),
 * filters it against the microphone, then applies the post-filter and gain control when those are
 * on. The delay search is a small state machine in m_DelaySearch and m_SearchState: RunDelaySearch
 * moves it from searching to done, and FinishDelaySearch on a later block moves it to running. The
 * constructor sets m_Ready last, so an object with a failed part ignores its blocks. Filter
 * memories and overlap buffers carry over, so blocks must arrive in order.
 */
#include "driver/voice/echo/TimeDomainAec.h"

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagTimeDomainAec = HX_TAG("TD_A");
}

CTimeDomainAec::CTimeDomainAec(CVoiceToolbox& tools, int type, int rate, float windowMs,
                               float frameMs, float filterMs, int halfRate, float fullScale)
    : CVoiceModule(tools, rate, 2, windowMs, frameMs, halfRate, fullScale),
      m_Type(type >= 0 && type < kTypes ? type : 0),
      m_Detector(GetWorkingRate(), fullScale) {
    // The base class's readiness is taken back until everything here is built, so each early
    // return below leaves an object that ProcessBlock refuses to run.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int rateW = GetWorkingRate();
    const int m = GetBlockLength();
    const int w = GetWindowLength();
    const int k = GetBinCount();
    const int v = GetOverlap();

    m_pFilter = VoicePoolNew<CNlmsFilter>(kTagTimeDomainAec, rateW, filterMs, frameMs, fullScale);
    m_pAgc = VoicePoolNew<CAutoGainControl>(kVoiceTagAgc, rateW, frameMs, kAgcTargetDb, fullScale);
    m_pTracker = VoicePoolNew<CEchoConfTracker>(kTagTimeDomainAec, windowMs, frameMs, rateW);
    m_pEstimator = VoicePoolNew<CEchoDelayEstimator>(kTagTimeDomainAec, tools, rateW, fullScale);
    m_TapCheckLimit = 2 * rateW;
    m_TapCheckRestart = rateW;
    // The post-filter overlap-adds windows of W = M + V samples; it needs 0 < V <= M.
    const bool geometry = v > 0 && v <= m;
    if (geometry) {
        // The sum must match the take() calls below: three buffers of V, three of K, three of W
        // and two of M. With M = 160, V = 96, W = 256 and K = 129 that is 1763 floats.
        m_WorkLength = 3 * v + 3 * k + 3 * w + 2 * m;
        m_pWork = VoicePoolFloats(m_WorkLength, kTagTimeDomainAec);
    }
    // The parts are given times and rates, not sizes, so the lengths they arrived at must agree
    // with this module's before they share buffers.
    if (!m_pWork || !m_pFilter || !m_pFilter->IsReady() || !m_pAgc || !m_pAgc->IsReady() ||
        !m_pTracker || !m_pTracker->IsReady() || m_pTracker->GetWindowLength() != w ||
        !m_pEstimator || !m_pEstimator->IsReady() || m_pEstimator->GetBlockLength() != m ||
        m_pAgc->GetBlockLength() != m || m_pFilter->GetGainCount() != m || !tools.PrepareFft(w)) {
        return;
    }
    float* p = m_pWork;
    auto take = [&p](int n) {
        float* q = p;
        p += n;
        return q;
    };
    m_pPrevEcho = take(v);
    m_pPrevOut = take(v);
    m_pTail = take(v);
    m_pErrPower = take(k);
    m_pEchoPower = take(k);
    m_pGains = take(k);
    m_pFrameRe = take(w);
    m_pFrameIm = take(w);
    m_pWindow = take(w);
    m_pFarEnd = take(m);
    m_pEcho = take(m);
    ApplyTypeConstants();
    Reset();
    // The far-end detector is part of the canceller, so every type is ready on the objects it
    // uses, and a later change of type finds what it needs.
    m_Ready = 1;
}

CTimeDomainAec::~CTimeDomainAec() {
    VoicePoolDelete(m_pFilter);
    VoicePoolDelete(m_pTracker);
    VoicePoolFree(m_pWork);
    VoicePoolDelete(m_pAgc);
    VoicePoolDelete(m_pEstimator);
    VoicePoolDelete(m_pDelayLine);
}

void CTimeDomainAec::ApplyTypeConstants() {
    if (!m_pFilter) {
        return;
    }
    if (m_Type == 1 || m_Type == 3) {
        m_pFilter->SetParams(0.7f, 0.75f, 1);
    } else {
        m_pFilter->SetParams(0.4f, 5.0f, 1);
    }
}

bool CTimeDomainAec::SetType(int type) {
    if (type < 0 || type >= kTypes) {
        return false;
    }
    m_Type = type;
    ApplyTypeConstants();
    return true;
}

void CTimeDomainAec::Reset() {
    m_PreFilter = 1;
    m_RefEmphasis = m_MicEmphasis = 0.0f;
    m_OutDeemphasis = m_EchoDeemphasis = 0.0f;
    m_AgcActive = m_AgcConfigured = 0;
    if (m_pFilter) {
        m_pFilter->Reset();
    }
    m_Detector.Reset();
    m_PostFilter = 1;
    if (m_pWork) {
        VecZero(m_pWork, m_WorkLength);
        // The window lies in the work area just zeroed, so it has to be built again here.
        SqrtHannEdges(m_pWindow, GetOverlap(), GetWindowLength());
    }
    m_DelaySearch = 0;
    m_DelayMs = 0.0f;
    m_OutsideMs = 0.0f;
    m_DelaySamples = 0;
    m_SearchState = kSearching;
}

void CTimeDomainAec::SetDelaySearch(int on) {
    m_DelaySearch = on;
    m_DelayMs = 0.0f;
    m_OutsideMs = 0.0f;
    m_SearchState = kSearching;
    if (m_pEstimator) {
        m_pEstimator->Reset();
    }
    if (!on) {
        // A search stopped before its end gives the gain control back.
        m_AgcActive = m_AgcConfigured;
    }
}

// During a search the next RunDelaySearch clears m_AgcActive again; m_AgcConfigured keeps the
// setting for the end of the search.
void CTimeDomainAec::SetAutoGain(int on) {
    m_AgcActive = on;
    m_AgcConfigured = on;
}

bool CTimeDomainAec::RunDelaySearch(const float* reference, const float* microphone) {
    if (!m_Ready || !reference || !microphone) {
        return false;
    }
    m_AgcActive = 0;
    // The median exists once nine estimates are in (0 ms is a delay like any other).
    const float median = m_pEstimator->Push(reference, microphone);
    if (m_pEstimator->GetEstimateCount() < CEchoDelayEstimator::kEstimates) {
        // No median yet. An echo measured beyond the range gets a bulk delay now, so that the
        // canceller works on its path while the search goes on.
        const float outside = m_pEstimator->GetOutsideMedian();
        // Taken once per search, as m_OutsideMs is then no longer 0. An echo at 40 ms gives a bulk
        // delay of 37 ms, 592 samples at 16000 Hz.
        if (outside > 0.0f && m_OutsideMs == 0.0f) {
            m_OutsideMs = outside;
            m_DelayMs = outside - 3.0f;
            m_DelaySamples = int(float(GetWorkingRate()) * m_DelayMs / 1000.0f + 0.5f);
            DbgPrint(
                "CTimeDomainAec: echo delay %d ms lies beyond the search's %d ms; "
                "cancelling on it meanwhile\n",
                int(outside + 0.5f), int(CEchoDelayEstimator::kMaxDelayMs));
        }
        return false;
    }
    m_SearchState = kSearchDone;
    // Ends the outside path too, so in ProcessBlock the block that completes the median passes the
    // microphone unchanged.
    m_OutsideMs = 0.0f;
    // The filter keeps a few ms before the main echo path; short delays need no bulk delay.
    if (median >= 8.0f) {
        // A median of 20 ms gives 17 ms, or 272 samples at 16000 Hz; 6 ms gives 4 ms, or 64
        // samples; 5 ms or less ends the search with no line.
        m_DelayMs = median - 3.0f;
    } else if (median > 5.0f) {
        m_DelayMs = median - 2.0f;
    } else {
        m_DelayMs = 0.0f;
        m_DelaySearch = 0;
        m_DelaySamples = 0;
        m_AgcActive = m_AgcConfigured;
        return true;
    }
    m_DelaySamples = int(float(GetWorkingRate()) * m_DelayMs / 1000.0f + 0.5f);
    return true;
}

// The new line is made before the old one is deleted, so a failed allocation leaves the old one in
// place. On success the block only primes the line, and the filter restarts because its taps were
// adapted to another delay; the microphone goes out as it came.
bool CTimeDomainAec::FinishDelaySearch(const float* reference, const float* microphone,
                                       float* output) {
    const int m = GetBlockLength();
    CDelayLine* line = VoicePoolNew<CDelayLine>(kTagTimeDomainAec, m_DelaySamples, m);
    if (!line || !line->IsReady()) {
        // No memory for the line now: stay at the end of the search with the reference
        // undelayed, and try again on the next block.
        VoicePoolDelete(line);
        m_AgcActive = m_AgcConfigured;
        return false;
    }
    VoicePoolDelete(m_pDelayLine);
    m_pDelayLine = line;
    m_pDelayLine->Push(reference, m);
    m_SearchState = kDelayRunning;
    m_pFilter->Reset();
    m_AgcActive = m_AgcConfigured;
    VecCopy(output, microphone, m);
    return true;
}

bool CTimeDomainAec::RunOutsidePath(const float* reference) {
    if (m_OutsideMs == 0.0f || m_DelaySamples <= 0) {
        return false;
    }
    const int m = GetBlockLength();
    // The line is built once for a given delay and kept while the count matches, so the filter is
    // reset on that change and not on every block.
    if (!m_pDelayLine || m_pDelayLine->GetDelay() != m_DelaySamples) {
        CDelayLine* line = VoicePoolNew<CDelayLine>(kTagTimeDomainAec, m_DelaySamples, m);
        if (!line || !line->IsReady()) {
            VoicePoolDelete(line);  // try again on the next block
            return false;
        }
        VoicePoolDelete(m_pDelayLine);
        m_pDelayLine = line;
        m_pFilter->Reset();
    }
    m_pDelayLine->Push(reference, m);
    return true;
}

// Works in place: ref and microphone hold the pre-emphasised signals afterwards, and ref may be
// the delay line's own output. The lambdas carry state from sample to sample, so they rely on
// being called in rising order of i.
void CTimeDomainAec::RunGated(float* output, float* ref, float* microphone) {
    const int m = GetBlockLength();
    m_pFilter->CheckTaps(m_TapCheckLimit, m_TapCheckRestart);
    float lastRef = m_RefEmphasis, lastMic = m_MicEmphasis;
    float out = m_OutDeemphasis, echo = m_EchoDeemphasis;
    CFarEndDetector::Run detector(m_Detector);
    float* echoOut = m_pEcho;
    m_pFilter->ProcessWith(
        [&](int i) {
            // The raw sample is saved before being overwritten, as the next one needs it. A steady
            // input of 1 from rest becomes 1, 0.05, 0.05, and the de-emphasis below turns that
            // back into 1, 1, 1.
            const float r = ref[i];
            ref[i] = r - kEmphasis * lastRef;
            lastRef = r;
            const float d = microphone[i];
            microphone[i] = d - kEmphasis * lastMic;
            lastMic = d;
            return detector.Step(ref[i]) ? 1.0f : 0.0f;
        },
        [&](int i) {
            out = output[i] + kEmphasis * out;
            output[i] = out;
            echo = echoOut[i] + kEmphasis * echo;
            echoOut[i] = echo;
        },
        ref, microphone, output, echoOut, m);
    m_RefEmphasis = lastRef;
    m_MicEmphasis = lastMic;
    m_OutDeemphasis = out;
    m_EchoDeemphasis = echo;
}

void CTimeDomainAec::ProcessBlock(float* output, float* reference, float* microphone,
                                  float* unused) {
    const int m = GetBlockLength();
    if (!m_Ready || !output || !reference || !microphone) {
        return;
    }
    float* ref = reference;
    if (m_DelaySearch) {
        if (m_SearchState == kDelayRunning && m_pDelayLine) {
            m_pDelayLine->Push(reference, m);
            ref = m_pDelayLine->Output();
        } else if (m_SearchState == kSearching) {
            RunDelaySearch(reference, microphone);
            if (!RunOutsidePath(reference)) {
                VecCopy(output, microphone, m);
                return;
            }
            ref = m_pDelayLine->Output();
        } else if (m_SearchState == kSearchDone) {
            if (m_DelaySamples > 0) {
                if (FinishDelaySearch(reference, microphone, output)) {
                    return;
                }
            } else {
                m_DelaySearch = 0;
            }
        }
    }

    if (m_Type == 0 || m_Type == 1) {
        RunGated(output, ref, microphone);
    } else {
        m_pFilter->Process(ref, microphone, output, m_pEcho, m);
    }

    if (m_PostFilter) {
        PostFilter(output);
    }
    if (m_AgcActive) {
        m_pAgc->Process(output, output);
    }
}

// The output lags the input by V samples, since each frame begins with the last V of the block
// before. Nothing is written to output until the overlap-add, so a failed transform leaves the
// canceller's result in it.
void CTimeDomainAec::PostFilter(float* output) {
    CVoiceToolbox& tools = Tools();
    const int m = GetBlockLength();
    const int w = GetWindowLength();
    const int k = GetBinCount();
    const int v = GetOverlap();

    // Analysis frames: the last V samples of the previous block, then this block.
    VecCopy(m_pFrameRe, m_pPrevEcho, v);
    VecCopy(m_pFrameRe + v, m_pEcho, m);
    VecCopy(m_pPrevEcho, m_pEcho + m - v, v);
    VecMulInPlace(m_pWindow, m_pFrameRe, w);
    if (!tools.RealFft(m_pFrameRe, m_pFrameIm, w)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecPower(m_pFrameRe, m_pFrameIm, m_pEchoPower, k);

    VecCopy(m_pFrameRe, m_pPrevOut, v);
    VecCopy(m_pFrameRe + v, output, m);
    VecCopy(m_pPrevOut, output + m - v, v);
    VecMulInPlace(m_pWindow, m_pFrameRe, w);
    if (!tools.RealFft(m_pFrameRe, m_pFrameIm, w)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecPower(m_pFrameRe, m_pFrameIm, m_pErrPower, k);

    m_pTracker->Update(m_pErrPower, m_pEchoPower);
    m_pTracker->GetGains(m_pGains);

    VecMulInPlace(m_pGains, m_pFrameRe, k);
    VecMulInPlace(m_pGains, m_pFrameIm, k);
    // A real signal needs a spectrum with conjugate symmetry: with W = 256 and K = 129, bin 129
    // comes from bin 127 and bin 255 from bin 1.
    for (int j = k; j < w; ++j) {
        m_pFrameRe[j] = m_pFrameRe[w - j];
        m_pFrameIm[j] = -m_pFrameIm[w - j];
    }
    if (!tools.InverseFft(m_pFrameRe, m_pFrameIm, w)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    // The second pass of the window, so the overlapped edges carry its square.
    VecMulInPlace(m_pWindow, m_pFrameRe, w);
    VecAdd(m_pFrameRe, m_pTail, output, v);
    if (m > v) {
        VecCopy(output + v, m_pFrameRe + v, m - v);
    }
    // The last V samples are only one side of an overlap and wait here for the next frame's first
    // V.
    VecCopy(m_pTail, m_pFrameRe + m, v);
}
