/*
 * Runs blocks of two microphones through an adaptive noise canceller. ProcessBlock has virtual
 * stages fill the primary, reference and gain blocks, passes them to the NLMS filter and may
 * post-filter the output. The blocks are slices of one allocation, and the module is ready only
 * once its parts exist and agree on the block length. Gain matching and delay estimation are
 * separate calls that ProcessBlock does not make itself.
 */
#include "driver/voice/beam/MicArrayModule.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagArray = HX_TAG("TDMA");

// Fifth-order low-passes up to about 925 Hz: the calibration measures where the two
// microphones see the same field.
const float kLowPass8kB[] = {0.107391164f, -0.076840676f, 0.09395849f,
                             0.09395849f,  -0.076840676f, 0.107391164f};
// This set and its numerator both sum to about 0.249, so the gain at 0 Hz is 1.
const float kLowPass8kA[] = {1.0f,          -2.193772554f, 2.412551641f,
                             -1.357706547f, 0.430424094f,  -0.042478841f};
const float kLowPass16kB[] = {0.065312885f, -0.150787085f, 0.091932207f,
                              0.091932207f, -0.150787085f, 0.065312885f};
const float kLowPass16kA[] = {1.0f,          -3.604100943f, 5.350622654f,
                              -4.048511028f, 1.554335952f,  -0.239430755f};
}  // namespace

CMicArrayModule::CMicArrayModule(CVoiceToolbox& tools, int rate, float filterMs, float windowMs,
                                 float frameMs, int halfRate, float fullScale)
    : CVoiceModule(tools, rate, 2, windowMs, frameMs, halfRate, fullScale) {
    // The base class's flag is saved and cleared, so each early return below leaves the module not
    // ready.
    const bool base = m_Ready != 0;
    m_Ready = 0;
    if (!base) {
        return;
    }
    const int r = GetWorkingRate();
    const int m = GetBlockLength();
    m_FilterMs = (r == 8000 && filterMs < 8.0f) ? 8.0f : filterMs;
    // Mean square per sample: a full scale of 32768 gives about 10737, 50 dB below full scale.
    m_EnergyThreshold = fullScale * fullScale * 1.0e-5f;

    m_pEstimator = VoicePoolNew<CGccDelayEstimator>(kTagArray, tools, r, fullScale);
    m_pFilter = VoicePoolNew<CNlmsFilter>(kTagArray, r, m_FilterMs, frameMs, fullScale);
    m_pBlocks = VoicePoolFloats(6 * SIZE_T(m), kTagArray);
    const bool lowRate = r == 8000;
    for (int c = 0; c < 2; ++c) {
        m_pLowPass[c] = VoicePoolNew<voice_dsp::CIirFilter>(kTagArray);
        if (m_pLowPass[c] && !m_pLowPass[c]->Init(lowRate ? kLowPass8kB : kLowPass16kB, 6,
                                                  lowRate ? kLowPass8kA : kLowPass16kA, 6)) {
            VoicePoolDelete(m_pLowPass[c]);
            m_pLowPass[c] = nullptr;
        }
    }
    if (!m_pEstimator || !m_pEstimator->IsStarted() || m_pEstimator->GetBlockLength() != m ||
        !m_pFilter || !m_pFilter->IsReady() || m_pFilter->GetGainCount() != m || !m_pBlocks ||
        !m_pLowPass[0] || !m_pLowPass[1]) {
        return;
    }
    m_pPrimary = m_pBlocks;
    m_pEstimate = m_pPrimary + m;
    m_pGains = m_pEstimate + m;
    m_pReference = m_pGains + m;
    m_pCalibration[0] = m_pReference + m;
    m_pCalibration[1] = m_pCalibration[0] + m;
    for (int i = 0; i < m; ++i) {
        m_pGains[i] = 1.0f;
    }
    m_BaseReady = 1;
    m_Ready = 1;
}

CMicArrayModule::~CMicArrayModule() {
    VoicePoolFree(m_pBlocks);
    VoicePoolDelete(m_pFilter);
    VoicePoolDelete(m_pEstimator);
    VoicePoolDelete(m_pLowPass[0]);
    VoicePoolDelete(m_pLowPass[1]);
}

void CMicArrayModule::ProcessBlock(float* output, float* mic1, float* mic2, float* unused) {
    if (!m_Ready || !output || !mic1 || !mic2) {
        return;
    }
    const int m = GetBlockLength();
    // The mask stage follows both beams so that it can read them, and its gains must reach the
    // filter before Process runs.
    DelayPrimary(mic1, mic2, m);
    FormReference(mic1, mic2, m);
    UpdateAdaptMask(mic1, mic2, m);
    m_pFilter->SetGains(m_pGains, m);
    m_pFilter->Process(m_pReference, m_pPrimary, output, m_pEstimate, m);
    if (m_PostFilter) {
        PostFilter(output, m_pEstimate, m_pReference, m);
    }
}

void CMicArrayModule::CalibrateMics(float* x1, float* x2, int n, int lowPass) {
    if (!m_CalibrationOn || !x1 || !x2 || n <= 0 || n > GetBlockLength()) {
        return;
    }
    if (m_CalibrationState == kScaleFirst) {
        VecScale(x1, m_CalibrationGain, n);
        return;
    }
    if (m_CalibrationState == kScaleSecond) {
        VecScale(x2, m_CalibrationGain, n);
        return;
    }
    const float* a = x1;
    const float* b = x2;
    // The low-passed copies serve only the measurement; x1 and x2 stay unchanged. Quiet blocks are
    // filtered too, which keeps the filter state continuous.
    if (lowPass) {
        m_pLowPass[0]->Filter(x1, n, m_pCalibration[0]);
        m_pLowPass[1]->Filter(x2, n, m_pCalibration[1]);
        a = m_pCalibration[0];
        b = m_pCalibration[1];
    }
    const float e1 = VecEnergy(a, n);
    // The first microphone alone gates the block, and both energies cover the same blocks. Only
    // samples of blocks that pass are counted: at 16000 Hz a decision needs 48000.
    if (e1 > float(n) * m_EnergyThreshold) {
        m_Energy1 += e1;
        m_Energy2 += VecEnergy(b, n);
        m_CalibrationCount += n;
    }
    if (m_CalibrationCount < int(kCalibrationSeconds * float(GetWorkingRate()))) {
        return;
    }
    const float d = m_Energy2 > 0.0f ? std::sqrt(m_Energy1 / m_Energy2) : 0.0f;
    // Energies 4 and 1 give d = 2, which is refused, as is the 0 of a silent second microphone.
    if (!(d <= kCalibrationHigh && d >= kCalibrationLow)) {
        // Too far apart to be a mismatch of the same field: measure again.
        m_Energy1 = m_Energy2 = 0.0f;
        m_CalibrationCount = 0;
        return;
    }
    // Energies 1.44 and 1 give d = 1.2 and scale the second microphone by 1.2; swapped, the first
    // gets 1 / 0.833 = 1.2. Scaling starts with the next call.
    if (m_Energy2 > m_Energy1) {
        m_CalibrationState = kScaleFirst;
        m_CalibrationGain = 1.0f / d;
    } else {
        m_CalibrationState = kScaleSecond;
        m_CalibrationGain = d;
    }
}

float CMicArrayModule::EstimateDelay(const float* x1, const float* x2) {
    const float d = m_pEstimator->EstimateDelay(x1, x2);
    // A delay of 0 can also be a real result, so failure is read from the estimator's flag.
    if (m_pEstimator->HasFailed()) {
        ReportFault(STATUS_INSUFFICIENT_RESOURCES);
    }
    return d;
}
