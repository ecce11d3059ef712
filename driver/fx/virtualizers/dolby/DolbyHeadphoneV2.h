// Dolby Headphone V2 of the render chain: the headphone room network on the chain's channel
// order (0 front left, 1 front right, 2/3 side, 4 centre, 5 LFE, 6/7 back) at full scale
// 32768. Legacy build only.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/virtualizers/headphone/HeadphoneRoomNetwork.h"

class CDolbyHeadphoneV2 : public CAlignedNew {
public:
    CDolbyHeadphoneV2();

    // 48000 Hz preset, layout 0, its buffer silent.
    void Init();
    // Requests the preset of an output rate and a layout code (mix channels - 1); the next
    // block takes them.
    void Set(INT rate, INT layoutCode);
    // One block in place: eight input channels, the ears into output channels 0 and 1 as
    // 16-bit values.
    void UpdateParams(float* const* inputs, float* const* outputs, INT frames);

    INT CurrentPreset() const { return m_State.nCurPreset; }
    INT CurrentLayout() const { return m_State.nCurLayout; }
    INT BufferLength() const { return m_State.nBufLen; }

private:
    HeadphoneRoomState m_State;
};
