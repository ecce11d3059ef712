/*
 * Turns one block of six input buffers into two ear signals per Process call: channel spectra are
 * multiplied by the responses, both ears come back through one inverse transform, RunAmbience adds
 * its tail and the optional limiter scales the sum. The previous block's spectra, the second half
 * of the overlap, the ambience lines and the limiter input carry over between calls. Init has to
 * run first to set the tables and the borrowed transform. Process adds the LFE into the front
 * buffers in place, so they need fresh samples before each call.
 */
#include "driver/fx/virtualizers/surround/VsHeadphoneCore.h"

#include <cstring>

#include "driver/fx/virtualizers/surround/VirtualSurroundTables.h"
#include "driver/fx/virtualizers/surround/VsCoefficients.h"

namespace {

// The convolved channels in table order and their input buffers.
constexpr ULONG kConvolvedInput[CVsHeadphoneCore::kConvolved] = {
    CVsHeadphoneCore::kFrontLeft, CVsHeadphoneCore::kFrontRight, CVsHeadphoneCore::kSurroundLeft,
    CVsHeadphoneCore::kSurroundRight, CVsHeadphoneCore::kCentre};
constexpr float kCross = 0.707f;
constexpr float kFeed = 0.2f;

}  // namespace

void CVsHeadphoneCore::Init(CVsTransform* transform, LONG scale24, LONG limiter) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_nStamp = kStamp;
    m_bScale24 = scale24;
    m_bLimiter = limiter;
    m_nChannels = LONG(kConvolved);
    for (ULONG j = 0; j < kConvolved; ++j) {
        m_apTable[j][0] = g_VsHeadphoneSpectra[2 * j];
        m_apTable[j][1] = g_VsHeadphoneSpectra[2 * j + 1];
    }
    m_Limiter.Init(ULONG(scale24));
    m_pTransform = transform;
}

void CVsHeadphoneCore::Process() {
    // Without the stamp the tables and state hold nothing usable, so the core starts over with
    // both modes on. Init zeroes the whole object, hence the transform pointer and the waiting
    // input are set aside.
    if (m_nStamp != kStamp) {
        CVsTransform* transform = m_pTransform;
        float saved[kInputs][kBlock];
        std::memcpy(saved, m_afInput, sizeof(saved));
        Init(transform, 1, 1);
        std::memcpy(m_afInput, saved, sizeof(saved));
    }
    float* fl = m_afInput[kFrontLeft];
    float* fr = m_afInput[kFrontRight];
    const float* lfe = m_afInput[kLfe];
    for (ULONG n = 0; n < kBlock; ++n) {
        fl[n] += lfe[n];
        fr[n] += lfe[n];
    }
    std::memset(m_afAcc, 0, sizeof(m_afAcc));
    // The second half left by the last inverse becomes the start of this block's output; the
    // cleared half will take the new tail.
    for (ULONG ear = 0; ear < 2; ++ear) {
        std::memmove(m_afOverlap[ear], m_afOverlap[ear] + kBlock, sizeof(float) * kBlock);
        std::memset(m_afOverlap[ear] + kBlock, 0, sizeof(float) * kBlock);
    }
    // The previous blocks through the second partitions.
    constexpr ULONG kSecond = 2 * kVsBins;
    // Has to come before the forward transforms, which overwrite m_afPrevious with the current
    // block.
    for (ULONG j = 0; j < kConvolved; ++j) {
        VsSpectrumMac(m_afAcc[0], m_afPrevious[j], m_apTable[j][0] + kSecond);
        VsSpectrumMac(m_afAcc[1], m_afPrevious[j], m_apTable[j][1] + kSecond);
    }
    CVsTransform* t = m_pTransform;
    const bool ready = t && t->IsReady();
    if (ready) {
        // Pairs share one transform; the centre goes alone.
        t->ForwardPair(m_afInput[kConvolvedInput[0]], m_afInput[kConvolvedInput[1]],
                       m_afPrevious[0], m_afPrevious[1]);
        t->ForwardPair(m_afInput[kConvolvedInput[2]], m_afInput[kConvolvedInput[3]],
                       m_afPrevious[2], m_afPrevious[3]);
        t->Forward(m_afInput[kConvolvedInput[4]], m_afPrevious[4]);
    }
    // m_afPrevious now holds the current block, which meets the first partitions. A 512 by 512
    // convolution spans 1023 samples, so it fits 1024 points without wrapping.
    for (ULONG j = 0; j < kConvolved; ++j) {
        VsSpectrumMac(m_afAcc[0], m_afPrevious[j], m_apTable[j][0]);
        VsSpectrumMac(m_afAcc[1], m_afPrevious[j], m_apTable[j][1]);
    }
    if (ready) {
        t->InversePairAdd(m_afAcc[0], m_afAcc[1], m_afOverlap[0], m_afOverlap[1]);
    }

    // RunAmbience low-passes m_afOverlap in place, so EarSignal needs this copy taken beforehand.
    std::memcpy(m_afEar[0], m_afOverlap[0], sizeof(m_afEar[0]));
    std::memcpy(m_afEar[1], m_afOverlap[1], sizeof(m_afEar[1]));
    float* const ears[2] = {m_afOverlap[0], m_afOverlap[1]};
    float* out[2];
    for (ULONG ear = 0; ear < 2; ++ear) {
        out[ear] = m_bLimiter ? m_afLimiterIn[ear] + CVsLimiter::kLookAhead : m_afOutput[ear];
    }
    RunAmbience(ears, out);
    if (m_bLimiter) {
        m_Limiter.Process(m_afLimiterIn[0], m_afLimiterIn[1], m_afOutput[0], m_afOutput[1]);
        for (ULONG ear = 0; ear < 2; ++ear) {
            std::memmove(m_afLimiterIn[ear], m_afLimiterIn[ear] + kBlock,
                         sizeof(float) * CVsLimiter::kLookAhead);
        }
    }
}

void CVsHeadphoneCore::RunAmbience(float* const ears[2], float* const out[2]) {
    // Each line holds its newest sample at 0 and moves 128 places on per sub-block; 2048..2067
    // keep 20 samples from before the last move. The ears feed the lines low-passed.
    for (ULONG s = 0; s < kBlock / kSubBlock; ++s) {
        const ULONG base = s * kSubBlock;
        for (ULONG side = 0; side < 2; ++side) {
            float* line = m_afLine[side];
            for (const VsAmbienceSection& section : g_VsAmbience[side]) {
                if (section.nStart >= kVsAmbienceSkip) {
                    continue;
                }
                const ULONG start = ULONG(section.nStart);
                const ULONG d = ULONG(section.nDelay);
                // The window is as wide as one move, so a sample passes place j of a section once.
                // j runs from newer to older samples: with a delay under 128, line[j + d] can be a
                // place this loop has yet to reach. The table must keep start + 127 + delay within
                // the 2068 places.
                for (ULONG j = start; j < start + kSubBlock; ++j) {
                    const float v = line[j + d] * section.fFeedback + line[j];
                    line[j] = v;
                    line[j + d] -= section.fForward * v;
                }
            }
        }
        // Both lines must be through their sections by now, since each output reads the opposite
        // one too. By position alone, own arrives 2068 samples late and other 2048.
        for (ULONG side = 0; side < 2; ++side) {
            const float* own = m_afLine[side];
            const float* other = m_afLine[side ^ 1];
            float* o = out[side] + base;
            const float* e = ears[side] + base;
            for (ULONG n = 0; n < kSubBlock; ++n) {
                o[n] = e[n] + own[kLine + kSaved - 1 - n] + kCross * other[kLine - 1 - n];
            }
        }
        for (ULONG side = 0; side < 2; ++side) {
            float* line = m_afLine[side];
            // Places 1920..1939 are saved before the move overwrites them. The next sub-block
            // reads them as 2067..2048, continuing from 1940, where this one stopped.
            std::memcpy(line + kLine, line + kLine - kSubBlock, sizeof(float) * kSaved);
            std::memmove(line + kSubBlock, line, sizeof(float) * (kLine - kSubBlock));
            float* e = ears[side] + base;
            // Filtering in place has to wait until the unfiltered ears are in the output.
            VsIir(g_VsAmbienceLowPass, 2, &m_aFeed[side], e, e, INT(kSubBlock));
        }
        for (ULONG side = 0; side < 2; ++side) {
            float* line = m_afLine[side];
            const float* e = ears[side] + base;
            for (ULONG m = 0; m < kSubBlock; ++m) {
                line[m] = kFeed * e[kSubBlock - 1 - m];
            }
        }
    }
}
