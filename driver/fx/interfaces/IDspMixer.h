// IDspMixer: the mixing node's own interface, through which the stream manager connects sources
// at their rates, runs the node once per block and drives the node downstream of it.
#pragma once

#include <unknwn.h>

#include "driver/fx/interfaces/IDspGraph.h"

DEFINE_GUIDSTRUCT_HX(IID_IDspMixer, "302EFA20-2112-11D4-AF01-0050044F07BE");

struct IDspMixer : IUnknown {
    // 3: connects `source` to the node's bus group for `rate` (11025, 22050, 44100, 48000,
    // 96000 or 192000 Hz) through a new connection with the two pass flags; the connection is
    // handed to the source's Connect and lives as long as the source holds it.
    virtual HRESULT ConnectForRate(IDspGraph* source, ULONG rate, ULONG pass1, ULONG pass2) = 0;
    // 4: runs one block of `frames` frames (at the node's block rate) with the block flags
    // (0x1 start, 0x2 mix all, 0x4 two passes, 0x8 last pass and notify downstream).
    virtual HRESULT ProcessBlock(ULONG flags, ULONG frames) = 0;
    // 5 and 6: the frames the 44100 Hz and the 48000 Hz groups need for a block of `frames`.
    virtual ULONG InputFramesFor(ULONG frames) = 0;
    virtual ULONG OutputFramesFor(ULONG frames) = 0;
    // 7 and 8: start and stop the node downstream; E_OUTOFMEMORY without one.
    virtual HRESULT ForwardOpen() = 0;
    virtual HRESULT ForwardClose() = 0;
    // 9: the downstream node's fill state in frames (0 without one).
    virtual ULONG ForwardStatus() = 0;
    // 10: passes a latency in frames to the downstream node.
    virtual HRESULT ForwardSetRate(ULONG value) = 0;
    // 11: renders `frames` through the downstream node while it holds less than the latency.
    virtual HRESULT ReadWhenFilled(ULONG frames) = 0;
    // 12: passes the filter's speaker-configuration word in force to every bus.
    virtual void UpdateStages() = 0;
};
