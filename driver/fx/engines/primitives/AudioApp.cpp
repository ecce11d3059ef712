/*
 * Runs a fixed-block engine at its internal rate behind calls of arbitrary length at the device
 * rate. Process fills the input stages and plays out the output stages at the same position; when
 * a stage is full, ConvertIn, ProcessBlock and ConvertOut run in that order and refill the output,
 * so sound leaves one stage length after it came in, plus the delays of converters and engine.
 * Prepare has to succeed first and sets m_bReady; without it Process copies its input through. The
 * free functions at the end copy, downmix and add channel buffers.
 */
#include "driver/fx/engines/primitives/AudioApp.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <wdm.h>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"
#include "driver/fx/engines/primitives/SRC.h"
#include "driver/fx/engines/primitives/SimpleSampleDelay.h"

namespace {

INT Min(INT a, INT b) {
    return a < b ? a : b;
}

// Block frames beyond these have no anti-alias row.
constexpr INT kMaxSrcFactor = 4;

}  // namespace

// The rate and block length arguments are not stored: those fields start at 0, and Prepare refuses
// until they are positive.
CAudioApp::CAudioApp(INT internalRate, INT blockLength, INT inputChannels, INT outputChannels,
                     float fullScale)
    : m_nDeviceRate(0),
      m_nRealDataLen(0),
      m_nInternalRate(0),
      m_nDataLen(0),
      m_nInputChannels(inputChannels),
      m_nOutputChannels(outputChannels),
      m_fFullScale(fullScale),
      m_nPosition(0),
      m_pInStage{},
      m_pOutStage{},
      m_nFilterOption(1),
      m_nDirection(0),
      m_nSrcFactor(1),
      m_pHighBand{},
      m_pSrc{},
      m_pHighBuf{},
      m_pBlockIn{},
      m_pBlockOut{},
      m_bBandSplit(0),
      m_nCompDelay(0),
      m_nEngineDelay(0),
      m_pCompDelay{},
      m_bReady(0) {
    UNREFERENCED_PARAMETER(internalRate);
    UNREFERENCED_PARAMETER(blockLength);
}

CAudioApp::~CAudioApp() {
    FreeBuffers();
}

void CAudioApp::ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                             INT inputCount, INT blockLength) {
    UNREFERENCED_PARAMETER(outputs);
    UNREFERENCED_PARAMETER(outputCount);
    UNREFERENCED_PARAMETER(inputs);
    UNREFERENCED_PARAMETER(inputCount);
    UNREFERENCED_PARAMETER(blockLength);
}

void CAudioApp::Reset() {}

// Derives the stage length in device frames from the block length in internal frames. For a device
// at 96000 Hz, an engine at 48000 Hz and blocks of 256, the factor is 2 and the stage 512; with a
// device at 24000 Hz the stage is 128. Everything from an earlier Prepare is freed first, so a
// failure leaves the object in pass-through.
HRESULT CAudioApp::Prepare() {
    m_bReady = 0;
    FreeBuffers();
    m_nPosition = 0;

    bool carried = m_nDeviceRate > 0 && m_nInternalRate > 0 && m_nDataLen > 0 &&
                   m_nDataLen <= EachChannelSampleCntMax;
    if (carried) {
        if (m_nInternalRate < m_nDeviceRate) {
            m_nDirection = 1;
            m_nSrcFactor = m_nDeviceRate / m_nInternalRate;
            m_nRealDataLen = m_nSrcFactor * m_nDataLen;
        } else if (m_nDeviceRate < m_nInternalRate) {
            m_nDirection = -1;
            m_nSrcFactor = m_nInternalRate / m_nDeviceRate;
            m_nRealDataLen = m_nDataLen / m_nSrcFactor;
            // The block must divide evenly, or the stage would not hold a whole number of device
            // frames per block.
            carried = m_nDataLen % m_nSrcFactor == 0;
        } else {
            m_nDirection = 0;
            m_nSrcFactor = 1;
            m_nRealDataLen = m_nDataLen;
        }
        // 176400 or 192000 Hz against a 512-sample block overflow the staging buffers; 8000 Hz
        // against 44100 Hz has neither a whole block nor a filter row.
        carried = carried && m_nSrcFactor <= kMaxSrcFactor && m_nRealDataLen >= 1 &&
                  m_nRealDataLen <= EachChannelSampleCntMax;
    }
    // Outputs may not outnumber inputs because ConvertOut uses converters, high bands and blocks
    // that are allocated per input channel.
    if (!carried || m_nInputChannels < 1 || m_nInputChannels > AUDIOAPP_MAX_CHANNELS ||
        m_nOutputChannels < 0 || m_nOutputChannels > m_nInputChannels) {
        DbgPrint("CAudioApp::Prepare(), rate %d (internal %d, block %d, %d/%d channels) refused\n",
                 m_nDeviceRate, m_nInternalRate, m_nDataLen, m_nInputChannels, m_nOutputChannels);
        m_nRealDataLen = 0;
        return E_INVALIDARG;
    }

    // PrepareBuffers stops at the first failure and leaves what it had allocated, so the cleanup
    // happens here.
    if (PrepareBuffers() != S_OK) {
        FreeBuffers();
        DbgPrint("CAudioApp::Prepare(), out of memory at rate %d\n", m_nDeviceRate);
        return E_OUTOFMEMORY;
    }
    m_nPosition = 0;
    m_bReady = 1;
    return S_OK;
}

HRESULT CAudioApp::PrepareBuffers() {
    for (INT c = 0; c < m_nInputChannels; ++c) {
        m_pInStage[c] = FxAllocFloats(SIZE_T(m_nRealDataLen));
        if (m_pInStage[c] == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    for (INT c = 0; c < m_nOutputChannels; ++c) {
        m_pOutStage[c] = FxAllocFloats(SIZE_T(m_nRealDataLen));
        if (m_pOutStage[c] == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    m_nCompDelay = 0;
    if (m_nDirection != 0) {
        const bool split = BandSplitActive();
        for (INT c = 0; c < m_nInputChannels; ++c) {
            // One converter per channel serves both directions, in ConvertIn and again in
            // ConvertOut. With the band split on, filter option 1 is used whatever m_nFilterOption
            // says.
            m_pSrc[c] = FxNew<CIntegerRateConverter>(m_nDeviceRate, m_nInternalRate,
                                                     split ? 1 : m_nFilterOption);
            if (m_pSrc[c] == nullptr || !m_pSrc[c]->IsReady()) {
                return E_OUTOFMEMORY;
            }
        }
        if (split) {
            const SrcFilterRow* row = SrcHighPass3(m_nSrcFactor);
            for (INT c = 0; c < m_nInputChannels; ++c) {
                m_pHighBand[c] = FxNew<CBlockFilter>(SRC_BLOCK_OVERLAP);
                if (m_pHighBand[c] == nullptr || row == nullptr ||
                    !m_pHighBand[c]->SetCoefficients(row->b, 4, row->a, 4)) {
                    return E_OUTOFMEMORY;
                }
                m_pHighBuf[c] = FxAllocFloats(SIZE_T(m_nRealDataLen));
                if (m_pHighBuf[c] == nullptr) {
                    return E_OUTOFMEMORY;
                }
            }
            // Comes after the converters, because the delay is computed from the first one.
            if (!CreateDelayLines()) {
                return E_OUTOFMEMORY;
            }
        }
    }
    // At the engine's own rate the block is the stage itself: the engine reads the input stage
    // and writes the output stage, which were fully consumed when the block fell due.
    for (INT c = 0; c < m_nInputChannels; ++c) {
        // Input channels without an output stage still get an output block of their own.
        // FreeBuffers has to recognise the shared pointers.
        const bool same = m_nDirection == 0;
        m_pBlockIn[c] = same ? m_pInStage[c] : FxAllocFloats(SIZE_T(m_nDataLen));
        m_pBlockOut[c] =
            same && c < m_nOutputChannels ? m_pOutStage[c] : FxAllocFloats(SIZE_T(m_nDataLen));
        if (m_pBlockIn[c] == nullptr || m_pBlockOut[c] == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// The high band bypasses the engine and must wait as long as the converted path. The engine delay
// counts internal samples, so with a factor of 2 a delay of 64 adds 128 device frames to the
// converter's own. New lines replace the old ones, so the delayed history is lost.
bool CAudioApp::CreateDelayLines() {
    m_nCompDelay = m_pSrc[0]->GetDelay() + m_nEngineDelay * m_nSrcFactor;
    for (INT c = 0; c < m_nInputChannels; ++c) {
        FxDelete(m_pCompDelay[c]);
        m_pCompDelay[c] = FxNew<CHistoryBuffer>(m_nCompDelay, m_nRealDataLen);
        if (m_pCompDelay[c] == nullptr || !m_pCompDelay[c]->IsOk()) {
            return false;
        }
    }
    return true;
}

// Goes through all AUDIOAPP_MAX_CHANNELS slots, not the current counts, so nothing is left behind
// if the counts have changed since the buffers were made.
void CAudioApp::FreeBuffers() {
    for (INT c = 0; c < AUDIOAPP_MAX_CHANNELS; ++c) {
        // At equal rates the block is the stage itself; the comparison keeps it from being freed
        // twice. It must come before the stages are freed and cleared.
        if (m_pBlockIn[c] != m_pInStage[c]) {
            FxFree(m_pBlockIn[c]);
        }
        if (m_pBlockOut[c] != m_pOutStage[c]) {
            FxFree(m_pBlockOut[c]);
        }
        FxFree(m_pInStage[c]);
        FxFree(m_pOutStage[c]);
        FxFree(m_pHighBuf[c]);
        m_pInStage[c] = m_pOutStage[c] = m_pHighBuf[c] = m_pBlockIn[c] = m_pBlockOut[c] = nullptr;
        FxDelete(m_pHighBand[c]);
        FxDelete(m_pSrc[c]);
        FxDelete(m_pCompDelay[c]);
    }
    m_bReady = 0;
}

// With a stage of 512, a position of 500 and 480 frames, the first chunk is 12 frames and
// completes a block; the second takes the other 468 from position 0, and m_nPosition ends at 468.
// Outputs beyond m_nOutputChannels are not written once the object is ready.
void CAudioApp::Process(float* const* outputs, INT outputCount, float* const* inputs,
                        INT inputCount, INT frames) {
    if (frames <= 0 || outputs == nullptr || inputs == nullptr) {
        return;
    }
    if (!m_bReady) {
        CopyChannels(outputs, outputCount, inputs, inputCount, frames);
        return;
    }
    const INT nIn = m_nInputChannels;
    const INT nOut = Min(m_nOutputChannels, outputCount < 0 ? 0 : outputCount);
    // A tiny offset, scaled to the sample range, that keeps silent input from driving recursive
    // filters into denormal numbers. Missing inputs are staged as this value too.
    const float guard = m_fFullScale * 1e-10f;
    INT pos = m_nPosition;
    INT done = 0;
    INT chunk = Min(frames, m_nRealDataLen - pos);
    while (chunk > 0) {
        // Inputs are taken before outputs are written, so in-place calls are safe.
        for (INT c = 0; c < nIn; ++c) {
            float* dst = m_pInStage[c] + pos;
            const float* src = c < inputCount && inputs[c] != nullptr ? inputs[c] + done : nullptr;
            if (src != nullptr) {
                for (INT i = 0; i < chunk; ++i) {
                    dst[i] = src[i] + guard;
                }
            } else {
                for (INT i = 0; i < chunk; ++i) {
                    dst[i] = guard;
                }
            }
        }
        // These samples come from the previous block; ConvertOut has not yet replaced them. A null
        // output is skipped, but the position still advances for the others.
        for (INT c = 0; c < nOut; ++c) {
            if (outputs[c] != nullptr) {
                memcpy(outputs[c] + done, m_pOutStage[c] + pos, SIZE_T(chunk) * sizeof(float));
            }
        }
        pos += chunk;
        done += chunk;
        if (pos == m_nRealDataLen) {
            ConvertIn();
            ProcessBlock(m_pBlockOut, m_nOutputChannels, m_pBlockIn, m_nInputChannels, m_nDataLen);
            ConvertOut();
            pos = 0;
        }
        // The full stage length is the right limit here: frames can only remain after a stage was
        // completed, and then pos is 0.
        chunk = Min(m_nRealDataLen, frames - done);
    }
    m_nPosition = pos;
}

// Fills the engine's input blocks from the full stages. At equal rates there is nothing to do, as
// block and stage are the same memory.
void CAudioApp::ConvertIn() {
    const INT n = m_nRealDataLen;
    for (INT c = 0; c < m_nInputChannels; ++c) {
        if (m_nDirection < 0) {
            m_pSrc[c]->Upsample(m_pBlockIn[c], m_pInStage[c], n);
        } else if (m_nDirection != 0) {
            m_pSrc[c]->Downsample(m_pBlockIn[c], m_pInStage[c], n);
        }
    }
    // Downsampling loses what lies above the internal band, so that part is taken from the
    // device-rate stage here and kept in m_pHighBuf until ConvertOut adds it back.
    if (m_nDirection > 0 && BandSplitActive()) {
        // The high band of each pair of channels in one pass.
        INT c = 0;
        for (; c + 1 < m_nInputChannels; c += 2) {
            CBlockFilter::ProcessReversedPair(*m_pHighBand[c], m_pHighBuf[c], m_pInStage[c],
                                              *m_pHighBand[c + 1], m_pHighBuf[c + 1],
                                              m_pInStage[c + 1], n);
        }
        // An odd channel count leaves one channel without a partner.
        if (c < m_nInputChannels) {
            m_pHighBand[c]->ProcessReversed(m_pHighBuf[c], m_pInStage[c], n);
        }
    }
}

// The reverse of ConvertIn: n counts internal frames, and the output stage receives m_nRealDataLen
// device frames.
void CAudioApp::ConvertOut() {
    const INT n = m_nDataLen;
    for (INT c = 0; c < m_nOutputChannels; ++c) {
        if (m_nDirection < 0) {
            m_pSrc[c]->Downsample(m_pOutStage[c], m_pBlockOut[c], n);
        } else if (m_nDirection != 0) {
            m_pSrc[c]->Upsample(m_pOutStage[c], m_pBlockOut[c], n);
            if (BandSplitActive()) {
                // The high band, delayed like the engine's path, goes back on top.
                m_pCompDelay[c]->Push(m_pHighBuf[c], m_nRealDataLen);
                AddVectors(m_pOutStage[c], m_pCompDelay[c]->Buffer(), m_pOutStage[c],
                           m_nRealDataLen);
            }
        }
    }
}

// Drops the audio in flight but keeps the buffers, the coefficients and m_bReady. The high-band
// buffers need no clearing, because ConvertIn rewrites them before ConvertOut reads them. The
// engine's own state is not reset here.
void CAudioApp::ClearBuffers() {
    for (INT c = 0; c < m_nInputChannels && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        if (m_pInStage[c] != nullptr) {
            memset(m_pInStage[c], 0, SIZE_T(m_nRealDataLen) * sizeof(float));
        }
        if (m_nDirection != 0) {
            if (m_pSrc[c] != nullptr) {
                m_pSrc[c]->Reset();
            }
            if (m_pHighBand[c] != nullptr) {
                m_pHighBand[c]->Reset();
            }
            if (m_pCompDelay[c] != nullptr) {
                m_pCompDelay[c]->Clear();
            }
        }
    }
    for (INT c = 0; c < m_nOutputChannels && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        if (m_pOutStage[c] != nullptr) {
            memset(m_pOutStage[c], 0, SIZE_T(m_nRealDataLen) * sizeof(float));
        }
    }
    m_nPosition = 0;
}

// The delay is in internal samples. A negative value is refused, and an unchanged one succeeds
// without rebuilding the lines. Before Prepare the value is just stored, and CreateDelayLines
// picks it up later.
bool CAudioApp::SetEngineDelay(INT delay) {
    if (delay == m_nEngineDelay || delay < 0) {
        return delay >= 0;
    }
    m_nEngineDelay = delay;
    if (m_bReady && m_nDirection != 0 && BandSplitActive()) {
        if (!CreateDelayLines()) {
            DbgPrint("CAudioApp::SetEngineDelay(%d), out of memory\n", delay);
            // With a delay line missing ConvertOut cannot run, so Process falls back to copying
            // until Prepare succeeds again.
            m_bReady = 0;
            return false;
        }
    }
    return true;
}

// Outputs without a matching input are cleared, so no stale sound remains in them. memmove allows
// buffers that partly overlap.
void CopyChannels(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                  INT frames) {
    if (outputs == nullptr || frames <= 0) {
        return;
    }
    for (INT c = 0; c < outputCount; ++c) {
        if (outputs[c] == nullptr) {
            continue;
        }
        if (inputs != nullptr && c < inputCount && inputs[c] != nullptr) {
            if (outputs[c] != inputs[c]) {
                memmove(outputs[c], inputs[c], SIZE_T(frames) * sizeof(float));
            }
        } else {
            memset(outputs[c], 0, SIZE_T(frames) * sizeof(float));
        }
    }
}

// The third input goes to both sides at 0.707 and the fourth to both in full; the fifth and
// seventh join the left, the sixth and eighth the right. With six inputs at 1.0 and level 4 each
// side gets 3.707 / 4 = 0.93. Nothing is clipped. If a needed pointer is null, the outputs keep
// what they held.
void DownmixToPair(float* left, float* right, float* const* inputs, INT inputCount, INT frames,
                   float level) {
    if (left == nullptr || right == nullptr || inputs == nullptr || inputCount < 2) {
        return;
    }
    for (INT c = 0; c < inputCount && c < AUDIOAPP_MAX_CHANNELS; ++c) {
        if (inputs[c] == nullptr) {
            return;
        }
    }
    // level is a divisor; 0 means no scaling.
    const float g = level != 0.0f ? 1.0f / level : 1.0f;
    const float* l = inputs[0];
    const float* r = inputs[1];
    const float* ce = inputCount > 2 ? inputs[2] : nullptr;
    const float* lfe = inputCount > 3 ? inputs[3] : nullptr;
    const float* sl = inputCount > 4 ? inputs[4] : nullptr;
    const float* sr = inputCount > 5 ? inputs[5] : nullptr;
    const float* bl = inputCount > 6 ? inputs[6] : nullptr;
    const float* br = inputCount > 7 ? inputs[7] : nullptr;
    for (INT i = 0; i < frames; ++i) {
        const float c = ce != nullptr ? 0.707f * ce[i] : 0.0f;
        const float f = lfe != nullptr ? lfe[i] : 0.0f;
        float outL = (c + l[i] + f + (sl != nullptr ? sl[i] : 0.0f)) * g;
        float outR = (c + r[i] + f + (sr != nullptr ? sr[i] : 0.0f)) * g;
        if (bl != nullptr) {
            outL += g * bl[i];
        }
        if (br != nullptr) {
            outR += g * br[i];
        }
        // Both sums are finished before either is stored, so left and right may be two of the
        // input buffers.
        left[i] = outL;
        right[i] = outR;
    }
}

void DownmixToStereo(float* const* outputs, float* const* inputs, INT inputCount, INT frames,
                     float level) {
    if (outputs == nullptr) {
        return;
    }
    DownmixToPair(outputs[0], outputs[1], inputs, inputCount, frames, level);
}

// One or two inputs are copied without mixing, and outputs beyond the input count are then left as
// they are. More inputs are mixed down only for exactly two outputs; otherwise channels map one to
// one, surplus inputs are dropped and surplus outputs cleared.
void DownmixChannels(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                     INT frames, float level) {
    if (outputs == nullptr || inputs == nullptr || frames <= 0) {
        return;
    }
    if (inputCount == 1 || inputCount == 2) {
        CopyChannels(outputs, Min(outputCount, inputCount), inputs, inputCount, frames);
    } else if (outputCount == 2) {
        DownmixToStereo(outputs, inputs, inputCount, frames, level);
    } else {
        CopyChannels(outputs, outputCount, inputs, inputCount, frames);
    }
}

// out may be a or b, as ConvertOut uses it: each group is loaded before it is stored. For n = 10
// the vector loop covers 8 values and the plain loop the last 2. The unaligned loads and stores
// put no alignment demand on the buffers.
void AddVectors(const float* a, const float* b, float* out, INT n) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return;
    }
    INT i = 0;
#if defined(__SSE2__)
    // In explicit vectors, as the compiler's refuse the in-place calls.
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    }
#endif
    for (; i < n; ++i) {
        out[i] = a[i] + b[i];
    }
}
