/*
 * Enhances speech in blocks of 256 samples. Reset builds the filters and spectral processors for
 * the internal rate, SetLevel turns the user level into gains and filter designs, and ProcessBlock
 * chooses between enhancement, noise suppression, both or a plain downmix. For two or four inputs
 * Enhance takes the voice from the sum and difference of the front pair and mixes it over the
 * delayed front channels; for six or eight it boosts the centre channel. The delay buffers in
 * m_pWorking carry samples from block to block. While m_bOk is 0, blocks are just downmixed.
 */
#include "driver/fx/engines/enhance/VoiceClarity.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"
#include "driver/fx/engines/enhance/SpectralProcessor.h"

namespace {

using engine_constants::kPi;
constexpr INT kTransform = 1024;
// Window and hop give the spectral processors a lag of 512 - 256 = 256 samples. Enhance delays the
// direct channels by exactly one block to match, so a change here needs a change there.
constexpr INT kWindow = 512;
// The hop must equal the block, because ProcessBlock hands the processors one hop per call.
constexpr INT kHop = VOICECLARITY_BLOCK;
// High device rates run the engine at 48000 Hz on the band below 24 kHz; the band above goes
// around it, delayed like the extractor's path.
constexpr INT kBandSplitRate = 48000;
constexpr INT kBandSplitDelay = 256;
const float kMinus3Db = 0.70794578f;  // 10^-0.15
const float kMinus6Db = 0.50118723f;  // 10^-0.3

// Coefficients start with the undelayed one, and each denominator starts at 1. With bandLen 2 the
// band filter is first order, and the third entries lie outside the length passed to CIirFilter.
struct VoiceFilterRow {
    INT rate;
    INT bandLen;
    float bandNum[3];
    float bandDen[3];
    float highNum[2];
    float highDen[2];
};

// Emphasis band filter and voice high-pass by internal rate; the last row serves every other
// rate (a first-order high-pass for both).
const VoiceFilterRow kVoiceFilters[] = {
    {44100,
     3,
     {0.21723115f, 0.0f, -0.21723115f},
     {1.0f, -1.5144997f, 0.5655377f},
     {0.9807407f, -0.9807407f},
     {1.0f, -0.96148145f}},
    {48000,
     3,
     {0.21723115f, 0.0f, -0.21723115f},
     {1.0f, -1.5144997f, 0.5655377f},
     {0.9807407f, -0.9807407f},
     {1.0f, -0.96148145f}},
    {32000,
     3,
     {0.2812955f, 0.0f, -0.2812955f},
     {1.0f, -1.3467714f, 0.43740898f},
     {0.97138214f, -0.97138214f},
     {1.0f, -0.94276434f}},
    {16000,
     3,
     {0.48035493f, 0.0f, -0.48035493f},
     {1.0f, -0.7394947f, 0.039290108f},
     {0.9443111f, -0.9443111f},
     {1.0f, -0.8886221f}},
    {0,
     2,
     {0.8941682f, -0.8941682f, 0.0f},
     {1.0f, -0.78833646f, 0.0f},
     {0.8941682f, -0.8941682f},
     {1.0f, -0.78833646f}},
};

// The row with rate 0 matches whatever is left and must stay last, or rows after it would not be
// reached. A rate of 88200, for example, passes the first four rows and gets the first-order pair.
const VoiceFilterRow& VoiceFilterFor(INT rate) {
    for (const VoiceFilterRow& row : kVoiceFilters) {
        if (row.rate == rate || row.rate == 0) {
            return row;
        }
    }
    return kVoiceFilters[4];
}

// Returns the sum of squares, not the mean, so the result grows with n. m_fNoiseFloor is compared
// with such block sums.
float Energy(const float* x, INT n) {
    float e = 0.0f;
    for (INT i = 0; i < n; ++i) {
        e += x[i] * x[i];
    }
    return e;
}

// Amplitude gain: 20 dB is a factor of 10, and -4 dB is about 0.631.
float DbToGain(double dB) {
    return float(std::pow(10.0, dB / 20.0));
}

}  // namespace

// The pointers and settings need their values before Init runs, because Init calls Reset, which
// frees the old parts and reads the stored level and suppression setting. The engine's own block
// length is VOICECLARITY_BLOCK, whatever block is passed.
CVoiceClarity::CVoiceClarity(INT rate, INT block, INT inputChannels, INT outputChannels,
                             float fullScale)
    : CAudioApp(rate, block, inputChannels, outputChannels, fullScale),
      m_bOk(1),
      m_bFrameOutOfMemory(0),
      m_fNoiseFloor(fullScale * fullScale * 1e-5f),
      m_nBlockLength(VOICECLARITY_BLOCK),
      m_nDirectDelay(VOICECLARITY_BLOCK),
      m_pWorking(nullptr),
      m_pSuppressor{},
      m_pCentre(nullptr),
      m_pEmphasisBand(nullptr),
      m_pVoiceHighPass(nullptr),
      m_pEmphasis{},
      m_fEmphasisW{},
      m_fEmphasisGainDesign{DbToGain(3.0), DbToGain(3.0)},
      m_fEmphasisQ{2.0f, 2.0f},
      m_fEmphasisCoeffs{},
      m_fSumScale(kMinus3Db),
      m_fFoldGain(kMinus6Db),
      m_fEmphasisGain(kMinus6Db),
      m_fDirectGain(1.0f),
      m_fVoiceGain(kMinus6Db),
      m_fCentreGain(1.0f),
      m_nMaxLevel(VOICECLARITY_MAX_LEVEL),
      m_nLevel(5),
      m_bEnhance(1),
      m_fUpperLimit(DbToGain(1.0)),
      m_fLowerLimit(DbToGain(-4.0)),
      m_fCurrentGain(DbToGain(-4.0)),
      m_fStepDown(1.0f),
      m_fStepUp(1.0f),
      m_fRatioDb(-10.0f),
      m_fThresholdDb(-10.0f),
      m_fSumEnergy(0.0f),
      m_fVoiceEnergy(0.0f),
      m_nSlowTimeBase(0),
      m_nFastTimeBase(0),
      m_bLevelControl(1),
      m_bSuppress(0),
      m_nNoiseSuppression(0) {
    // One allocation holds the scratch and delay buffers at a stride of EachChannelSampleCntMax
    // floats, which must be at least the block length. It survives Reset and is freed in the
    // destructor.
    m_pWorking = FxAllocFloats(SIZE_T(kBufferCount) * EachChannelSampleCntMax);
    if (m_pWorking == nullptr) {
        m_bOk = 0;
        return;
    }
    Init(rate, inputChannels, outputChannels, block);
}

CVoiceClarity::~CVoiceClarity() {
    FreeParts();
    FxFree(m_pWorking);
}

void CVoiceClarity::FreeParts() {
    FxDelete(m_pSuppressor[0]);
    FxDelete(m_pSuppressor[1]);
    FxDelete(m_pCentre);
    FxDelete(m_pEmphasisBand);
    FxDelete(m_pVoiceHighPass);
    FxDelete(m_pEmphasis[0]);
    FxDelete(m_pEmphasis[1]);
}

// Ends the object's life in place and returns its memory through FxFree, so the object must come
// from the matching allocator and must not be touched afterwards.
void CVoiceClarity::Destroy() {
    this->~CVoiceClarity();
    FxFree(this);
}

// Takes the channel counts before the block, unlike the constructor. The result is 1 even when a
// part could not be built; IsComplete tells the difference.
INT CVoiceClarity::Init(INT rate, INT inputChannels, INT outputChannels, INT block) {
    UNREFERENCED_PARAMETER(block);
    m_nDeviceRate = rate;
    m_nInputChannels = inputChannels;
    m_nOutputChannels = outputChannels;
    if (rate == 96000 || rate == 192000) {
        m_nInternalRate = kBandSplitRate;
        m_bBandSplit = 1;
        m_nEngineDelay = kBandSplitDelay;
    } else {
        m_nInternalRate = rate;
        m_bBandSplit = 0;
        m_nEngineDelay = 0;
    }
    m_nDataLen = m_nBlockLength;
    // Kept apart from m_bOk, since Reset rewrites that flag and the record of a failed Prepare
    // would be lost.
    m_bFrameOutOfMemory = Prepare() == E_OUTOFMEMORY ? 1 : 0;
    Reset();
    return 1;
}

void CVoiceClarity::Reset() {
    if (m_pWorking == nullptr) {
        m_bOk = 0;
        return;
    }
    // Cleared first, so that each early return below leaves the engine passing its input through.
    m_bOk = 0;
    FreeParts();
    const INT rate = m_nInternalRate;
    const float fs = m_fFullScale;
    // The reference stores each processor at once, so one that was created but reports a failure
    // can still be released by FreeParts.
    for (CSpectralProcessor*& s : m_pSuppressor) {
        s = FxNew<CSpectralProcessor>(CSpectralProcessor::kOneInput, rate, kTransform, kWindow,
                                      kHop, fs);
        if (s == nullptr || !s->IsOk()) {
            return;
        }
    }
    // The new suppressors have not been given the current setting, so it is applied again.
    SetNoiseSuppression(m_nNoiseSuppression);

    const VoiceFilterRow& row = VoiceFilterFor(rate);
    m_pEmphasisBand = FxNew<CIirFilter>(row.bandNum, row.bandLen, row.bandDen, row.bandLen);
    m_pVoiceHighPass = FxNew<CIirFilter>(row.highNum, 2, row.highDen, 2);
    if (m_pEmphasisBand == nullptr || !m_pEmphasisBand->IsOk() || m_pVoiceHighPass == nullptr ||
        !m_pVoiceHighPass->IsOk()) {
        return;
    }

    m_pCentre = FxNew<CSpectralProcessor>(CSpectralProcessor::kTwoInputs, rate, kTransform, kWindow,
                                          kHop, fs);
    if (m_pCentre == nullptr || !m_pCentre->IsOk()) {
        return;
    }

    // Centres of the two emphasis peaks in radians per sample; 1750 Hz at 48000 Hz is about 0.229.
    m_fEmphasisW[0] = float(2.0 * kPi * 1750.0 / rate);
    m_fEmphasisW[1] = float(2.0 * kPi * 3250.0 / rate);
    DesignEmphasis();
    for (INT f = 0; f < 2; ++f) {
        const float* c = m_fEmphasisCoeffs[f];
        m_pEmphasis[f] = FxNew<CIirFilter>(c, 3, c + 3, 3);
        if (m_pEmphasis[f] == nullptr || !m_pEmphasis[f]->IsOk()) {
            return;
        }
    }

    m_nSlowTimeBase = 16 * rate;
    m_nFastTimeBase = rate;
    m_bOk = 1;
    // Needs the filters built above: it redesigns the peaks for the stored level and loads them.
    SetLevel(m_nLevel);

    ClearBuffers();
    m_pSuppressor[0]->Reset();
    m_pSuppressor[1]->Reset();
    m_pCentre->Reset();
    m_pEmphasisBand->Reset();
    m_pVoiceHighPass->Reset();
    m_pEmphasis[0]->Reset();
    m_pEmphasis[1]->Reset();
    m_fSumEnergy = m_fNoiseFloor;
    m_fVoiceEnergy = m_fNoiseFloor;
    // Starting on the threshold puts the ratio in the hold zone of ControlVoiceLevel, so the gain
    // rests until a measurement leaves that zone.
    m_fRatioDb = m_fThresholdDb;
    memset(m_pWorking, 0, SIZE_T(kBufferCount) * EachChannelSampleCntMax * sizeof(float));
}

// With g = 1 the sums give c[0] = 1 and c[2] = h, so numerator and denominator are equal and the
// signal passes unchanged. At zero frequency and at half the sample rate the gain is 1 for any g.
// This fills the coefficient arrays only; the caller has to pass them to the filters.
void CVoiceClarity::DesignEmphasis() {
    // Peaking filters of gain g at w whose bandwidth is w / q.
    for (INT f = 0; f < 2; ++f) {
        const double w = m_fEmphasisW[f];
        const double g = m_fEmphasisGainDesign[f];
        const double t = std::tan(w / (2.0 * m_fEmphasisQ[f]));
        // For 1750 Hz at 48000 Hz with a Q of 2, t is about 0.0573 and h about 0.892.
        const double h = (1.0 - t) / (1.0 + t);
        float* c = m_fEmphasisCoeffs[f];
        c[0] = float(((1.0 + h) + g * (1.0 - h)) / 2.0);
        c[1] = float(-std::cos(w) * (1.0 + h));
        c[2] = float(((1.0 + h) - g * (1.0 - h)) / 2.0);
        c[3] = 1.0f;
        c[4] = float(-std::cos(w) * (1.0 + h));
        c[5] = float(h);
    }
}

// Stores the level as given, but computes the gains from it clamped to 0..m_nMaxLevel. Without
// filters the gains are just stored, and Reset calls this again once the filters exist.
void CVoiceClarity::SetLevel(INT level) {
    m_nLevel = level;
    m_bEnhance = level > 0 ? 1 : 0;
    const double max = m_nMaxLevel;
    const double c = level < 0 ? 0.0 : (level > m_nMaxLevel ? max : double(level));
    double d;
    // With more than two inputs, level 5 of 10 gives each peak 3 dB and the centre channel 6 dB.
    if (m_nInputChannels > 2) {
        d = 6.0 * c / max;
        m_fCentreGain = DbToGain(12.0 * c / max);
    } else {
        // Up to level 3 each peak stays at 3 dB, then it rises to 6 dB at level 10. Level 5 gives
        // about 3.86 dB per peak, a voice gain of -10 dB and an emphasis gain of -17 dB.
        d = 3.0 * ((c > 3.0 ? c : 3.0) - 3.0) / (max - 3.0) + 3.0;
        m_fVoiceGain = DbToGain(20.0 * c / max - 20.0);
        m_fEmphasisGain = DbToGain(14.0 * c / max - 24.0);
    }
    m_fEmphasisGainDesign[0] = m_fEmphasisGainDesign[1] = DbToGain(d);
    if (m_pEmphasis[0] != nullptr && m_pEmphasis[1] != nullptr) {
        DesignEmphasis();
        for (INT f = 0; f < 2; ++f) {
            const float* coeffs = m_fEmphasisCoeffs[f];
            m_pEmphasis[f]->UpdateCoefficients(coeffs, 3, coeffs + 3, 3);
            m_pEmphasis[f]->Reset();
        }
    }
    // The voice gain falls from the upper to the lower limit in 16 s and climbs back in 1 s.
    m_fUpperLimit = DbToGain(c - 4.0);
    // Level 5 gives limits of +1 and -4 dB, level 10 gives +6 and 0 dB. At level 0 both are -4 dB,
    // so the ratio and both steps are 1.
    m_fLowerLimit = DbToGain(c - 10.0 > -4.0 ? c - 10.0 : -4.0);
    const double rate = m_nInternalRate > 0 ? m_nInternalRate : 48000;
    const double ratio = double(m_fLowerLimit) / double(m_fUpperLimit);
    // At 48000 Hz 16 s are 3000 blocks and 1 s is 187.5 blocks, so the 5 dB range of level 5 falls
    // by 5/3000 dB and climbs by 5/187.5 dB per block.
    m_fStepDown = float(std::pow(ratio, double(m_nBlockLength) / (16.0 * rate)));
    m_fStepUp = float(std::pow(1.0 / ratio, double(m_nBlockLength) / rate));
}

// Suppression switches the level control off, and ControlVoiceLevel then pins the voice gain to
// its upper limit. The level number itself goes to the suppressors as decibels.
void CVoiceClarity::SetNoiseSuppression(INT level) {
    m_nNoiseSuppression = level;
    m_bSuppress = level > 0 ? 1 : 0;
    m_bLevelControl = level < 1 ? 1 : 0;
    if (level > 0) {
        for (CSpectralProcessor* s : m_pSuppressor) {
            if (s != nullptr) {
                s->SetSuppression(float(level));
            }
        }
    }
}

void CVoiceClarity::Process(float* const* outputs, INT outputCount, float* const* inputs,
                            INT inputCount, INT frames) {
    // The qualified name is needed; without it this method would call itself.
    CAudioApp::Process(outputs, outputCount, inputs, inputCount, frames);
}

void CVoiceClarity::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                                 INT inputCount, INT blockLength) {
    if (!m_bOk || blockLength != m_nBlockLength) {
        // A part is missing: the block goes through as the frame would fold it.
        DownmixChannels(outputs, outputCount, inputs, inputCount, blockLength, 2.0f);
        return;
    }
    if (m_bEnhance) {
        Enhance(outputs, outputCount, inputs, inputCount);
        // Runs in place on the finished outputs, so the input count it gets is outputCount. With
        // more than two outputs it merely copies.
        if (m_bSuppress) {
            SuppressNoise(outputs, outputCount, outputs, outputCount);
        }
    } else if (m_bSuppress) {
        SuppressNoise(outputs, outputCount, inputs, inputCount);
    } else {
        DownmixChannels(outputs, outputCount, inputs, inputCount, blockLength, 2.0f);
    }
}

void CVoiceClarity::Enhance(float* const* outputs, INT outputCount, float* const* inputs,
                            INT inputCount) {
    const INT n = m_nBlockLength;
    // One channel has no difference signal to find a centre with, so it gets just the two peaks in
    // series, without delay.
    if (inputCount == 1) {
        CIirFilter::ProcessCascade(m_pEmphasis, 2, outputs[0], inputs[0], n);
        return;
    }
    if (inputCount == 2 || inputCount == 4) {
        float* sum = Buf(kSum);
        float* diff = Buf(kDifference);
        float* emphasis = Buf(kEmphasis);
        float* voice = Buf(kVoice);
        const float* left = inputs[0];
        const float* right = inputs[1];
        // Material equal in both channels ends up in the sum alone: 0.5 and 0.5 give about 0.708
        // in sum and 0 in diff.
        MixVectors(left, right, m_fSumScale, m_fSumScale, sum, n);
        MixVectors(left, right, m_fSumScale, -m_fSumScale, diff, n);

        CIirFilter* const emphasisChain[3] = {m_pEmphasisBand, m_pEmphasis[0], m_pEmphasis[1]};
        CIirFilter::ProcessCascade(emphasisChain, 3, emphasis, sum, n);
        ScaleVector(emphasis, m_fEmphasisGain, emphasis, n);
        AddVectors(left, emphasis, Buf(kLeftMix), n);
        AddVectors(right, emphasis, Buf(kRightMix), n);

        m_pCentre->Process(voice, sum, diff);
        m_pVoiceHighPass->Process(nullptr, voice, n);
        // Measured before the gain is applied, so that the controller does not react to its own
        // output.
        ControlVoiceLevel(sum, voice);
        ScaleVector(voice, m_fCurrentGain, voice, n);

        // The mixes wait one block for the extractor's latency.
        MixVectors(Buf(kDelayLeft), voice, m_fDirectGain, m_fVoiceGain, Buf(kLeftOut), n);
        MixVectors(Buf(kDelayRight), voice, m_fDirectGain, m_fVoiceGain, Buf(kRightOut), n);
        // Has to follow the two output mixes, which still read the previous block from these
        // buffers.
        memcpy(Buf(kDelayLeft), Buf(kLeftMix), SIZE_T(n) * sizeof(float));
        memcpy(Buf(kDelayRight), Buf(kRightMix), SIZE_T(n) * sizeof(float));
        if (inputCount == 4 && outputCount > 2) {
            // The rear pair waits with them so all four stay aligned.
            for (INT c = 2; c < outputCount && c < 4; ++c) {
                float* delay = Buf(c == 2 ? kDelayRear0 : kDelayRear1);
                // kLeftMix is free again, since its samples are already in kDelayLeft. The copy
                // keeps the input block in case outputs[c] is the same buffer as inputs[c].
                float* tmp = Buf(kLeftMix);
                memcpy(tmp, inputs[c], SIZE_T(n) * sizeof(float));
                memcpy(outputs[c], delay, SIZE_T(n) * sizeof(float));
                memcpy(delay, tmp, SIZE_T(n) * sizeof(float));
            }
        }
        // Written after the last read of the inputs, so that outputs and inputs may share buffers.
        memcpy(outputs[0], Buf(kLeftOut), SIZE_T(n) * sizeof(float));
        if (outputCount > 1) {
            memcpy(outputs[1], Buf(kRightOut), SIZE_T(n) * sizeof(float));
        }
        return;
    }
    if (inputCount == 6 || inputCount == 8) {
        float* centre = Buf(kEmphasis);
        ScaleVector(inputs[2], m_fCentreGain, centre, n);
        CIirFilter::ProcessCascade(m_pEmphasis, 2, centre, centre, n);
        if (outputCount == 2) {
            const float g = m_fFoldGain;
            for (INT i = 0; i < n; ++i) {
                const float c = m_fSumScale * centre[i];
                // Input 3 goes to both sides. With 0.2 on inputs 0, 3 and 4 and in centre, the
                // left output is (0.6 + 0.142) * 0.501, about 0.372. Both sides are summed before
                // either output is written.
                float l = inputs[0][i] + inputs[3][i] + inputs[4][i] + c;
                float r = inputs[1][i] + inputs[3][i] + inputs[5][i] + c;
                if (inputCount == 8) {
                    l += inputs[6][i];
                    r += inputs[7][i];
                }
                outputs[0][i] = l * g;
                outputs[1][i] = r * g;
            }
        } else {
            CopyChannels(outputs, outputCount, inputs, inputCount, n);
            if (outputCount > 2) {
                // Must follow CopyChannels, which would otherwise put the plain centre channel
                // back.
                memcpy(outputs[2], centre, SIZE_T(n) * sizeof(float));
            }
        }
        return;
    }
    // Layouts the engine has no path for pass unchanged.
    DownmixChannels(outputs, outputCount, inputs, inputCount, n, 2.0f);
}

// Moves m_fCurrentGain by one step per block within the limits from SetLevel: up while the voice
// is weak against the rest of the mix, down while it is strong.
void CVoiceClarity::ControlVoiceLevel(const float* sum, const float* voice) {
    if (!m_bLevelControl) {
        m_fCurrentGain = m_fUpperLimit;
        return;
    }
    const INT n = m_nBlockLength;
    m_fSumEnergy = 0.25f * m_fSumEnergy + 0.75f * Energy(sum, n);
    m_fVoiceEnergy = 0.75f * Energy(voice, n) + 0.25f * m_fVoiceEnergy;
    // This can come out at or below zero; the noise floor then replaces it and keeps the logarithm
    // defined.
    const float rest = m_fSumEnergy - m_fVoiceEnergy;
    // A voice of exactly nothing is simply very far below the threshold.
    const float v = m_fVoiceEnergy > 1e-20f ? m_fVoiceEnergy : 1e-20f;
    const float ratio = 10.0f * std::log10(v / (rest > m_fNoiseFloor ? rest : m_fNoiseFloor));
    // A rise is followed at once, a fall by 2 % per block. After a drop from 0 dB to a steady -20
    // dB the held ratio passes -11 dB after 40 blocks, about 0.21 s at 48000 Hz.
    m_fRatioDb = ratio > m_fRatioDb ? ratio : 0.02f * ratio + 0.98f * m_fRatioDb;
    // Between -11 and -9 dB the gain holds. A sum energy of 11 with a voice energy of 1 leaves a
    // rest of 10, a ratio of -10 dB.
    if (m_fRatioDb < m_fThresholdDb - 1.0f) {
        const float g = m_fCurrentGain * m_fStepUp;
        m_fCurrentGain = g < m_fUpperLimit ? g : m_fUpperLimit;
    } else if (m_fRatioDb > m_fThresholdDb + 1.0f) {
        const float g = m_fCurrentGain * m_fStepDown;
        m_fCurrentGain = g > m_fLowerLimit ? g : m_fLowerLimit;
    }
}

void CVoiceClarity::SuppressNoise(float* const* outputs, INT outputCount, float* const* inputs,
                                  INT inputCount) {
    const INT n = m_nBlockLength;
    if (inputCount == 1) {
        m_pSuppressor[0]->Process(outputs[0], inputs[0], nullptr);
        if (outputCount >= 2) {
            memcpy(outputs[1], outputs[0], SIZE_T(n) * sizeof(float));
        }
    } else if (inputCount == 2) {
        m_pSuppressor[0]->Process(outputs[0], inputs[0], nullptr);
        if (outputCount >= 2) {
            m_pSuppressor[1]->Process(outputs[1], inputs[1], nullptr);
        }
    } else if (outputCount == 2) {
        // Folding to a pair first lets the two processors serve more than two inputs.
        DownmixToPair(outputs[0], outputs[1], inputs, inputCount, n, 2.0f);
        m_pSuppressor[0]->Process(outputs[0], outputs[0], nullptr);
        m_pSuppressor[1]->Process(outputs[1], outputs[1], nullptr);
    } else {
        // Here more than two channels pass without suppression.
        CopyChannels(outputs, outputCount, inputs, inputCount, n);
    }
}
