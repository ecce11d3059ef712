// First stage of every format chain: converts the input to float at full scale 1.0, splits it
// into the per-channel buffers and runs the channel conversion on the new samples.
#pragma once

#include "driver/fx/format/ChannelConversion.h"
#include "driver/fx/format/DspStage.h"

class CDspFormatStage : public CDspStage {
public:
    CDspFormatStage() = default;
    ~CDspFormatStage() override;

    // The format stage keeps no filter state; the sizes only satisfy Init.
    int GetUpStateSize() const override { return 4; }
    int GetDownStateSize() const override { return 4; }

    // Allocates the owned channel conversion ("DSPS"); false when the pool is exhausted or it
    // exists already.
    bool CreateChannelConversion();
    // Stores both records and hands their float twins to the channel conversion.
    bool SetFormat(const WAVEFORMATEXTENSIBLE* inFormat, const WAVEFORMATEXTENSIBLE* outFormat);

    // Takes at most 10 ms of input less what the stage still holds, from interleaved frames in
    // the input format through `scratch` (frames x nChannels floats); returns the frames taken.
    int ProcessInterleaved(const BYTE* input, int frames, float* scratch);
    // The same from one buffer per input channel; the caller advances its pointers.
    int ProcessPlanar(const BYTE* const* inputs, int frames);

    int InputChannels() const { return m_InFormat.Format.nChannels; }
    int OutputChannels() const { return m_OutFormat.Format.nChannels; }
    const CChannelConversion* ChannelConversion() const { return m_pChannelConversion; }

private:
    int Room(int frames) const;
    void Finish(int offset, int frames);

    WAVEFORMATEXTENSIBLE m_InFormat{};
    WAVEFORMATEXTENSIBLE m_OutFormat{};
    CChannelConversion* m_pChannelConversion = nullptr;
};
