// The block frame of the surround-headphone engine and the enhancement engines: callers push
// planar float audio of any length at the device rate, the engine sees whole blocks of a fixed
// length at its own internal rate, and the result comes back one block later. The channel
// routines of the wrappers (copy, the fold to stereo, vector add) live here too.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/LinearPhaseIIR.h"

class CBlockFilter;
class CIntegerRateConverter;
class CHistoryBuffer;

constexpr INT AUDIOAPP_MAX_CHANNELS = 8;

class CAudioApp {
public:
    // Stores the channel counts and the full-scale value; the rate and block arguments are the
    // derived engine's business (it sets the rates and m_nDataLen, then calls Prepare).
    CAudioApp(INT internalRate, INT blockLength, INT inputChannels, INT outputChannels,
              float fullScale);
    virtual ~CAudioApp();

    CAudioApp(const CAudioApp&) = delete;
    CAudioApp& operator=(const CAudioApp&) = delete;

    // One internal-rate block of the engine; the frame's own does nothing.
    virtual void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs,
                              INT inputCount, INT blockLength);
    // Clears the engine's own state; the frame's own does nothing.
    virtual void Reset();

    // Derives direction, factor and m_nRealDataLen and re-creates every buffer and converter.
    // E_INVALIDARG for a format the frame cannot carry (a device block above
    // EachChannelSampleCntMax, a factor without a filter row, bad channel counts),
    // E_OUTOFMEMORY when an allocation fails. Until a Prepare succeeds, Process passes its
    // input through unprocessed.
    HRESULT Prepare();
    // Streams `frames` samples per channel through the frame; outputs may be the inputs.
    // Channels beyond the prepared counts are not touched; inputs the caller does not give are
    // silence.
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT frames);
    void ClearBuffers();
    // The engine's own latency in internal-rate samples. False when a band-split delay line
    // could not be re-created (the frame then passes its input through until the next Prepare).
    bool SetEngineDelay(INT delay);

    bool IsReady() const { return m_bReady != 0; }
    INT DeviceRate() const { return m_nDeviceRate; }
    INT InternalRate() const { return m_nInternalRate; }
    INT RealDataLen() const { return m_nRealDataLen; }
    INT DataLen() const { return m_nDataLen; }
    INT Direction() const { return m_nDirection; }
    INT SrcFactor() const { return m_nSrcFactor; }
    INT CompensationDelay() const { return m_nCompDelay; }
    INT InputChannels() const { return m_nInputChannels; }
    INT OutputChannels() const { return m_nOutputChannels; }

protected:
    void FreeBuffers();

    INT m_nDeviceRate;
    INT m_nRealDataLen;
    INT m_nInternalRate;
    INT m_nDataLen;
    INT m_nInputChannels;
    INT m_nOutputChannels;
    float m_fFullScale;
    INT m_nPosition;
    float* m_pInStage[AUDIOAPP_MAX_CHANNELS];
    float* m_pOutStage[AUDIOAPP_MAX_CHANNELS];
    INT m_nFilterOption;
    INT m_nDirection;
    INT m_nSrcFactor;
    CBlockFilter* m_pHighBand[AUDIOAPP_MAX_CHANNELS];
    CIntegerRateConverter* m_pSrc[AUDIOAPP_MAX_CHANNELS];
    float* m_pHighBuf[AUDIOAPP_MAX_CHANNELS];
    float* m_pBlockIn[AUDIOAPP_MAX_CHANNELS];
    float* m_pBlockOut[AUDIOAPP_MAX_CHANNELS];
    UINT m_bBandSplit;
    INT m_nCompDelay;
    INT m_nEngineDelay;
    CHistoryBuffer* m_pCompDelay[AUDIOAPP_MAX_CHANNELS];
    INT m_bReady;

private:
    HRESULT PrepareBuffers();
    bool BandSplitActive() const { return m_bBandSplit != 0 && m_nSrcFactor > 1; }
    bool CreateDelayLines();
    void ConvertIn();
    void ConvertOut();
};

// output i = input i for i < input count (no copy when they are the same array), zeros for the
// remaining outputs.
void CopyChannels(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                  INT frames);
// The fold to two channels with g = 1 / level (channels 0 left, 1 right, 2 centre at 0.707,
// 3 LFE in full to both sides, 4/5 and 6/7 the surround pairs); the outputs may be inputs 0
// and 1. Channels the input count does not reach count as silence.
void DownmixToStereo(float* const* outputs, float* const* inputs, INT inputCount, INT frames,
                     float level);
void DownmixToPair(float* left, float* right, float* const* inputs, INT inputCount, INT frames,
                   float level);
// 1 input: output 0 only; 2 inputs: outputs 0 and 1; else the fold for 2 outputs and a copy
// for any other output count.
void DownmixChannels(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                     INT frames, float level);
void AddVectors(const float* a, const float* b, float* out, INT n);
