/*
 * Collects eight input channels until a block is full, runs it through the side stages and the
 * derived class's core, and hands the stereo result out in pieces of the caller's size. The
 * extracted centre is mixed in before the core, the bass harmonics after it. A derived class
 * supplies the core's buffers, its run and the parameters, and calls InitStages before processing
 * starts. The fill position serves both the collecting and the output buffers.
 */
#include "driver/fx/virtualizers/surround/VsEngine.h"

#include <cstring>

#include "driver/fx/virtualizers/surround/VsCoefficients.h"

namespace {

constexpr float kCentreIntoSides = 0.707f;
constexpr float kDenormalGuard = 1e-12f;

}  // namespace

CVsEngine::CVsEngine(IEffectContext* filter, CEffectParamBlock* params, bool speakers)
    : m_pFilter(filter), m_pParams(params), m_nFill(0) {
    std::memset(static_cast<void*>(&m_Centre), 0, sizeof(m_Centre));
    std::memset(static_cast<void*>(&m_Bass), 0, sizeof(m_Bass));
    std::memset(m_afCollect, 0, sizeof(m_afCollect));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    VsInputGains(speakers, 0, &m_fMainGain, &m_fLfeGain);
}

void CVsEngine::InitStages() {
    // The centre stage runs without its limiter, since its output is still to be mixed into the
    // core's input; the bass stage limits.
    m_Centre.Init(1, 0, 0.0f);
    m_Bass.Init(1, 1, 0.0f, 0.0f);
    std::memset(m_afCollect, 0, sizeof(m_afCollect));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    m_nFill = 0;
}

void CVsEngine::Process(float* const* inputs, float* const* outputs, ULONG frames) {
    if (!inputs || !outputs || frames == 0) {
        return;
    }
    const ULONG end = m_nFill + frames;
    // Calls must add up to exactly one block. The second test also refuses a size whose next call
    // would overrun, such as three quarters of a block, and keeps the output read below in range.
    // A refused call leaves the outputs untouched.
    if (end > kBlock || (end < kBlock && end + frames > kBlock)) {
        return;
    }
    for (ULONG c = 0; c < kChannels; ++c) {
        if (!inputs[c]) {
            return;
        }
    }
    if (!outputs[0] || !outputs[1]) {
        return;
    }
    LONG centreOn;
    float centreLevel;
    LONG bassOn;
    float bassLevel;
    ReadParams(&centreOn, &centreLevel, &bassOn, &bassLevel);
    m_Centre.SetLevel(centreLevel);
    m_Bass.SetGains(bassLevel, bassLevel);

    // All inputs are copied before any output is written, so the outputs may be the same buffers
    // as the inputs.
    for (ULONG c = 0; c < kChannels; ++c) {
        std::memcpy(m_afCollect[c] + m_nFill, inputs[c], sizeof(float) * frames);
    }
    m_nFill = end;
    if (m_nFill == kBlock) {
        ProcessBlock(centreOn, centreLevel, bassOn, bassLevel);
        m_nFill = 0;
    }
    // The position already counts this call, so the delay is one block less one call: with quarter
    // blocks, the fourth call returns the first quarter of the new result. Whole-block calls have
    // no such delay.
    std::memcpy(outputs[0], m_afOutput[0] + m_nFill, sizeof(float) * frames);
    std::memcpy(outputs[1], m_afOutput[1] + m_nFill, sizeof(float) * frames);
}

void CVsEngine::ProcessBlock(LONG centreOn, float centreLevel, LONG bassOn, float bassLevel) {
    float(*x)[kBlock] = m_afCollect;
    for (ULONG c = 0; c < 5; ++c) {
        for (ULONG n = 0; n < kBlock; ++n) {
            x[c][n] *= m_fMainGain;
        }
    }
    for (ULONG n = 0; n < kBlock; ++n) {
        x[5][n] *= m_fLfeGain;
    }
    if (centreOn && centreLevel > 0.0f) {
        float* l = m_Centre.InputLeft();
        float* r = m_Centre.InputRight();
        for (ULONG n = 0; n < kBlock; ++n) {
            l[n] = x[0][n] + kCentreIntoSides * x[4][n];
            r[n] = x[1][n] + kCentreIntoSides * x[4][n];
        }
        m_Centre.Process();
        const float* extracted = m_Centre.Output();
        for (ULONG n = 0; n < kBlock; ++n) {
            x[4][n] += extracted[n];
        }
    }
    // Chain channels 0 front left, 1 front right, 2/3 surround, 4 centre, 5 LFE, 6/7 back;
    // the core's buffers are front left, front right, centre, LFE, surround left, right.
    std::memcpy(CoreInput(0), x[0], sizeof(x[0]));
    std::memcpy(CoreInput(1), x[1], sizeof(x[1]));
    std::memcpy(CoreInput(2), x[4], sizeof(x[4]));
    std::memcpy(CoreInput(3), x[5], sizeof(x[5]));
    float* sl = CoreInput(4);
    float* sr = CoreInput(5);
    for (ULONG n = 0; n < kBlock; ++n) {
        sl[n] = x[2][n] + x[6][n];
        sr[n] = x[3][n] + x[7][n];
    }
    // A tiny offset in the first sample keeps silent input from being exactly zero, against
    // denormal values in the core's arithmetic.
    for (ULONG i = 0; i < 6; ++i) {
        CoreInput(i)[0] += kDenormalGuard;
    }
    RunCore();
    const float* left = CoreOutput(0);
    const float* right = CoreOutput(1);
    // A negative level still enters the stage, which then adds no harmonics but applies its DC
    // blocker and limiter. At 0 the core's output is used directly.
    if (bassOn && bassLevel != 0.0f) {
        std::memcpy(m_Bass.Input(0), left, sizeof(float) * kBlock);
        std::memcpy(m_Bass.Input(1), right, sizeof(float) * kBlock);
        m_Bass.Process();
        left = m_Bass.Output(0);
        right = m_Bass.Output(1);
    }
    std::memcpy(m_afOutput[0], left, sizeof(float) * kBlock);
    std::memcpy(m_afOutput[1], right, sizeof(float) * kBlock);
}
