/*
 * Turns a block from each of two microphones into one cleaned block; ProcessBlock is the path and
 * Enhance its last stage. The talker blocker m_pF2 leaves m_pNoiseRef, which then serves as the
 * input of m_pF1, in the energy gate of m_pF1 and as the second spectrum given to m_pSuppressor.
 * Filter memories, envelopes, smoothed energies and overlap tails carry over from call to call, so
 * blocks must arrive in order and without gaps. The constructor sets m_Ready only after its last
 * step, and ProcessBlock does nothing without it.
 */
#include "driver/voice/noise/EnvNoiseCanceller.h"
#include "driver/voice/dsp/SpectrumBins.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagCanceller = HX_TAG("HEA1");

// Sixth-order band-passes of about 300 to 3500 Hz for the talker gate.
const float kBandPass16kB[] = {0.08863293f, 0.0f, -0.26589879f, 0.0f,
                               0.26589879f, 0.0f, -0.08863293f};
const float kBandPass16kA[] = {1.0f,        -3.31044292f, 4.5765729f, -3.64705944f,
                               1.90881777f, -0.59362531f, 0.06794876f};
const float kBandPass8kB[] = {0.46926716f, 0.0f, -1.4078015f, 0.0f, 1.4078015f, 0.0f, -0.46926716f};
const float kBandPass8kA[] = {1.0f,        -0.40991494f, -1.47805142f, 0.31326663f,
                              0.96693778f, -0.09246815f, -0.21947336f};

// The talker's path from the first microphone to the second, lag 0 first.
const float kTalkerPreset16k[CEnvNoiseCanceller::kPresetTaps] = {
    0.0063199163f,   -0.011228225f,  0.021884415f,   -0.023060083f,  0.12240613f,    0.14099222f,
    0.028735194f,    0.0203138f,     0.016614847f,   0.0023955840f,  -0.016439363f,  0.021365631f,
    0.000088431130f, -0.0031640336f, -0.0081605613f, 0.00032724038f, 0.00028849742f, 0.00090624072f,
    0.0023939647f,   0.0047837608f,  0.0047942428f,  0.0024516459f,  0.0036220492f,  0.0019879169f};
const float kTalkerPreset8k[CEnvNoiseCanceller::kPresetTaps] = {
    0.011718403f,   -0.015599748f,  0.18441819f,    0.14480709f,   -0.010910176f,  0.017436821f,
    -0.0011087571f, -0.0059066308f, -0.0020492587f, 0.0073736133f, 0.0075129080f,  0.0065924698f,
    0.00090868870f, 0.0034322864f,  0.0026751603f,  0.0013196050f, 0.00079864537f, 0.0038799851f,
    0.0026347914f,  0.0034158914f,  0.0019460263f,  0.0030738281f, 0.0034103347f,  0.0026162174f};

}  // namespace

const float* CEnvNoiseCanceller::TalkerPreset(int rate) {
    return rate == 16000 ? kTalkerPreset16k : kTalkerPreset8k;
}

CEnvNoiseCanceller::CEnvNoiseCanceller(CVoiceToolbox& tools, int rate, float frameMs, float hopMs,
                                       int halfRate, float fullScale)
    : CVoiceModule(tools, rate, 2, frameMs, hopMs, halfRate, fullScale) {
    // The base's result is kept aside and m_Ready cleared, so that an early return below leaves a
    // module whose ProcessBlock and SelectPreset do nothing.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int r = GetWorkingRate();
    const int h = GetBlockLength();
    const int n = GetWindowLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    const bool full = r == 16000;
    // The overlap-add needs 0 < O <= H.
    if (o <= 0 || o > h) {
        return;
    }
    m_pSuppressor = VoicePoolNew<CSpeechSuppressor>(kTagCanceller, frameMs, hopMs, r);
    // Spectra and gains are exchanged with the suppressor in buffers of k bins, so a different bin
    // count is refused.
    if (!m_pSuppressor || !m_pSuppressor->IsReady() || m_pSuppressor->GetBinCount() != k) {
        return;
    }
    // One allocation holds all the work arrays. The total must match the take calls below (three
    // of k, five of n, three of o), because take checks no bounds.
    m_pWork = VoicePoolFloats(3 * SIZE_T(k) + 5 * SIZE_T(n) + 3 * SIZE_T(o), kTagCanceller);
    if (!m_pWork) {
        return;
    }
    m_LevelGain = 1.0f;
    float* p = m_pWork;
    auto take = [&p](int count) {
        float* q = p;
        p += count;
        return q;
    };
    m_pPy = take(k);
    m_pPu = take(k);
    m_pGain = take(k);
    m_pWindow = take(n);
    m_pOutRe = take(n);
    m_pOutIm = take(n);
    m_pRefRe = take(n);
    m_pRefIm = take(n);
    m_pOutHist = take(o);
    m_pRefHist = take(o);
    m_pOverlap = take(o);

    SqrtHannEdges(m_pWindow, o, n);
    m_LevelFloor = fullScale * fullScale * 1.0e-6f;
    m_Bin200 = SpectrumBinOf(n, 200.0, r);
    m_Bin1500 = SpectrumBinOf(n, 1500.0, r);
    // Both band sums start from the same small value, so their ratio begins near balance and not
    // at a division by zero.
    m_SpeechOut = m_SpeechRef = m_LevelFloor;
    m_PreX1 = m_PreX2 = m_DeOut = m_DeRef = 0.0f;

    for (voice_dsp::CIirFilter*& f : m_pBandPass) {
        f = VoicePoolNew<voice_dsp::CIirFilter>(kTagCanceller);
        if (!f || !f->Init(full ? kBandPass16kB : kBandPass8kB, 7,
                           full ? kBandPass16kA : kBandPass8kA, 7)) {
            return;
        }
    }
    m_pBandOut = VoicePoolFloats(2 * SIZE_T(h), kTagCanceller);

    m_pF1 =
        VoicePoolNew<CPresetNlmsFilter>(kTagCanceller, r, full ? 12.0f : 16.0f, hopMs, fullScale);
    m_pF2 = VoicePoolNew<CPresetNlmsFilter>(kTagCanceller, r, full ? 1.5f : 3.0f, hopMs, fullScale);
    m_pNoiseRef = VoicePoolFloats(SIZE_T(h), kTagCanceller);
    // ProcessBlock writes h samples straight into the filters' own buffers, so both filters must
    // be built for exactly that block length.
    if (!m_pBandOut || !m_pF1 || !m_pF1->IsStarted() || m_pF1->GetBlockLength() != h || !m_pF2 ||
        !m_pF2->IsStarted() || m_pF2->GetBlockLength() != h || !m_pNoiseRef ||
        !tools.PrepareFft(n)) {
        return;
    }
    m_pF1->SetStep(0.001f, 10.0f, 1);
    m_pF2->SetStep(0.002f, 16.0f, 1);
    m_pF2->SetCheck(1);
    m_pF2->SetCheckMode(1);
    if (!m_pF2->LoadPreset(TalkerPreset(r), kPresetTaps)) {
        return;
    }
    m_pF2->SetPosteriori(1);
    m_Env1 = m_Env2 = 0.0f;
    // One-pole coefficients per sample: at 16000 Hz m_Slow is 1 - 1000 / 128000 = 0.9922 and
    // m_Fast is 1 - 1000 / 48000 = 0.9792.
    m_Slow = 1.0f - 1000.0f / (8.0f * float(r));
    m_Fast = 1.0f - 1000.0f / (3.0f * float(r));
    m_Ready = 1;
}

// m_pWork owns the arrays sliced from it, so they are not freed one by one. After an early return
// from the constructor some of these pointers are still null.
CEnvNoiseCanceller::~CEnvNoiseCanceller() {
    VoicePoolDelete(m_pSuppressor);
    VoicePoolFree(m_pWork);
    VoicePoolDelete(m_pF1);
    VoicePoolDelete(m_pF2);
    VoicePoolFree(m_pBandOut);
    VoicePoolFree(m_pNoiseRef);
    VoicePoolDelete(m_pBandPass[0]);
    VoicePoolDelete(m_pBandPass[1]);
}

void CEnvNoiseCanceller::SelectPreset(int preset) {
    if (!m_Ready || preset != kTalkerPreset) {
        return;
    }
    m_pF2->LoadPreset(TalkerPreset(GetWorkingRate()), kPresetTaps);
    m_pF2->SetCheckMode(1);
    m_pF2->SetCheck(1);
}

float CEnvNoiseCanceller::GetLevelDb() const {
    return 20.0f * std::log10(m_LevelGain);
}

void CEnvNoiseCanceller::ProcessBlock(float* out, float* x1, float* x2, float* unused) {
    if (!m_Ready || !out || !x1 || !x2) {
        return;
    }
    const int h = GetBlockLength();
    float* d2 = m_pF2->Desired();
    float* r2 = m_pF2->Reference();
    for (int i = 0; i < h; ++i) {
        // Pre-emphasis goes straight into the blocker's buffers, the second microphone as desired
        // signal and the first as reference. The last raw samples are kept so that the difference
        // runs on across block borders. Both inputs are read to their end here, before out is
        // first written.
        d2[i] = x2[i] - kEmphasis * m_PreX2;
        m_PreX2 = x2[i];
        r2[i] = x1[i] - kEmphasis * m_PreX1;
        m_PreX1 = x1[i];
    }

    // The talker blocker learns only while the first microphone clearly dominates.
    float* b1 = m_pBandOut;
    float* b2 = m_pBandOut + h;
    m_pBandPass[0]->Filter(r2, h, b1);
    m_pBandPass[1]->Filter(d2, h, b2);
    float* g2 = m_pF2->StepGains();
    for (int i = 0; i < h; ++i) {
        const float a1 = std::fabs(b1[i]);
        // The envelopes lean in opposite directions: the first microphone's rises slowly and falls
        // fast, the second's rises fast and falls slowly. This holds the ratio down, so a brief
        // peak in the first microphone alone has little effect on the gate.
        const float c1 = a1 > m_Env1 ? m_Slow : m_Fast;
        m_Env1 = (1.0f - c1) * a1 + c1 * m_Env1;
        const float a2 = std::fabs(b2[i]);
        const float c2 = a2 > m_Env2 ? m_Fast : m_Slow;
        m_Env2 = (1.0f - c2) * a2 + c2 * m_Env2;
        const float ratio = m_Env1 / (m_Env2 > 1.0e-6f ? m_Env2 : 1.0e-6f);
        // Between the two limits the step gain grows linearly: a ratio of 2.121 gives (2.121 -
        // 1.414) / 1.414 = 0.5.
        g2[i] = ratio > kGateHigh
                    ? 1.0f
                    : (ratio < kGateLow ? 0.0f : (ratio - kGateLow) / (kGateHigh - kGateLow));
    }
    float* u = m_pNoiseRef;
    m_pF2->Filter(r2, d2, u, m_pF2->Output(), h);

    // The noise canceller adapts while the noise reference holds its share of the energy.
    float* d1 = m_pF1->Desired();
    m_pF1->Delay(r2, d1, h);
    const float a = VecEnergy(d1, h);
    const float b = VecEnergy(u, h);
    // Each energy covers this block and the one before. Steady energies a and b settle at 2a and
    // 2b, so the test compares a / b with 4: at 8 to 1 the gate is 0, at 3 to 1 it is 1. In
    // silence the floor keeps the division defined and the gate stays 1.
    m_GatePrimary = 0.25f * m_GatePrimary + 0.75f * (a + m_PrevPrimary);
    m_GateReference = 0.25f * m_GateReference + 0.75f * (b + m_PrevReference);
    m_PrevPrimary = a;
    m_PrevReference = b;
    const float floor = float(GetWindowLength()) * 1.0e-6f;
    const float gate =
        m_GatePrimary / (m_GateReference > floor ? m_GateReference : floor) > kEnergyGate ? 0.0f
                                                                                          : 1.0f;
    float* g1 = m_pF1->StepGains();
    for (int i = 0; i < h; ++i) {
        g1[i] = gate;
    }
    m_pF1->Filter(u, d1, out, m_pF1->Output(), h);

    for (int i = 0; i < h; ++i) {
        // De-emphasis inverts the first loop, with its own memory per signal. The reference gets
        // it too, so that Enhance compares two spectra of the same shaping. It is rewritten in
        // place, so this must follow the filtering by m_pF1.
        m_DeOut = out[i] + kEmphasis * m_DeOut;
        out[i] = m_DeOut;
        m_DeRef = u[i] + kEmphasis * m_DeRef;
        u[i] = m_DeRef;
    }
    Enhance(out);
}

bool CEnvNoiseCanceller::Spectrum(float* history, const float* block, float* re, float* im,
                                  float* power) {
    const int n = GetWindowLength();
    const int o = GetOverlap();
    const int h = GetBlockLength();
    VecCopy(re, history, o);
    VecCopy(re + o, block, h);
    // The history is saved before the window is applied, because the next frame needs the
    // unwindowed samples. As o <= h, they all come from the current block.
    VecCopy(history, re + n - o, o);
    VecMulInPlace(m_pWindow, re, n);
    if (!Tools().RealFft(re, im, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return false;
    }
    VecPower(re, im, power, GetBinCount());
    return true;
}

void CEnvNoiseCanceller::Enhance(float* out) {
    const int n = GetWindowLength();
    const int h = GetBlockLength();
    const int o = GetOverlap();
    const int k = GetBinCount();
    // When a transform fails, here or at the inverse below, out keeps the de-emphasised block from
    // ProcessBlock, without suppression.
    if (!Spectrum(m_pOutHist, out, m_pOutRe, m_pOutIm, m_pPy) ||
        !Spectrum(m_pRefHist, m_pNoiseRef, m_pRefRe, m_pRefIm, m_pPu)) {
        return;
    }
    float sy = 0.0f;
    float sn = 0.0f;
    for (int i = m_Bin200; i < m_Bin1500; ++i) {
        sy += m_pPy[i];
        sn += m_pPu[i];
    }
    // The newest frame weighs 0.75, so the flag follows within a few blocks. Steady sums of 50 and
    // 10 give a ratio of 5 and clear m_NoiseOnly; 30 and 10 give 3 and set it.
    m_SpeechOut = 0.25f * m_SpeechOut + 0.75f * sy;
    m_SpeechRef = 0.25f * m_SpeechRef + 0.75f * sn;
    const float floor = float(m_Bin1500 - m_Bin200) * 1.0e-6f;
    m_NoiseOnly = m_SpeechOut / (m_SpeechRef > floor ? m_SpeechRef : floor) > kSpeechRatio ? 0 : 1;
    m_pSuppressor->SetNoiseOnly(m_NoiseOnly);
    m_pSuppressor->Analyze(m_pPy, m_pPu);
    m_pSuppressor->SetPower(m_pPy);
    m_pSuppressor->GetGains(m_pGain);

    VecMulInPlace(m_pGain, m_pOutRe, k);
    VecMulInPlace(m_pGain, m_pOutIm, k);
    // Only the first k bins carry gains; the others are rebuilt as mirrored conjugates so that the
    // inverse is real. With n = 8 and k = 5, bin 5 is the conjugate of bin 3.
    for (int j = k; j < n; ++j) {
        m_pOutRe[j] = m_pOutRe[n - j];
        m_pOutIm[j] = -m_pOutIm[n - j];
    }
    if (!Tools().InverseFft(m_pOutRe, m_pOutIm, n)) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    VecMulInPlace(m_pWindow, m_pOutRe, n);
    // The head of this frame is added to the tail saved from the last one. With h = 160 and o =
    // 96, samples 0 to 95 are sums, 96 to 159 are copied and 160 to 255 are saved for the next
    // block. The output therefore lags the input block by o samples.
    VecAdd(m_pOutRe, m_pOverlap, out, o);
    if (h > o) {
        VecCopy(out + o, m_pOutRe + o, h - o);
    }
    VecCopy(m_pOverlap, m_pOutRe + h, o);
}
