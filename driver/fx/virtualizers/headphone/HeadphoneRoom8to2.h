// The device stream's eight-in, two-out room virtualiser: the headphone room network with the
// stream's channel order (0 left, 1 right, 2 centre, 3 LFE, 4/5 surround pair, 6/7 side pair)
// and the LFE at full weight, at full scale 1.0 in and out.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/headphone/HeadphoneRoomNetwork.h"

class CHeadphoneRoom8to2 {
public:
    // Eight input channels, results into output channels 0 and 1 (2 to 7 are not written; the
    // input channels are not changed, so in place they keep their samples). The requested rate
    // code and channel field take effect first, restarting the network from silence.
    static void Process(HeadphoneRoomState* state, float* const* inputs, float* const* outputs,
                        INT frames);
    // The state of a new network: 48000 Hz preset, layout 0, its buffer silent.
    static void Clear(HeadphoneRoomState* state);
    // Requests the preset of a stream rate and a channel field (channel count - 1).
    static void SetRate(HeadphoneRoomState* state, INT rate, INT channelField);
    // A stream stop: the requested preset and layout become current, from silence.
    static void Reset(HeadphoneRoomState* state);
};
