// The GPIO family's render pipe: the device learns the stream's rate and whether it is PCM
// through GPIO register 0, and naming the stream reshapes its formats by stream type (the
// speaker, headphone and S/PDIF streams drop the descriptor's AC-3 and 96000 Hz PCM formats;
// the headphone stream gets stereo PCM at 96000 Hz, the S/PDIF stream AC-3 at three rates too).
#pragma once

#include "driver/core/stream/CyclicRenderPipe.h"

class CUsbAudioFunction;

class CGpioRenderPipe : public CCyclicRenderPipe {
public:
    using CCyclicRenderPipe::CCyclicRenderPipe;

    // The family that owns the GPIO registers, kept without a reference (it owns the pipe).
    void SetFamily(CUsbAudioFunction* Family) { m_pFamily = Family; }

    NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) override;
    NTSTATUS SetName(PCWSTR Name) override;
    void DetachOwner() override;

private:
    CUsbAudioFunction* m_pFamily = nullptr;
};
