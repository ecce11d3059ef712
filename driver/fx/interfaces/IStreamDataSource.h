// The interface a wave stream hands to the effects filter when it creates a voice or a stereo
// input: the voice pulls the stream's raw frames through it.
#pragma once

#include <unknwn.h>

struct IStreamDataSource : IUnknown {
    // Slot 3, on the render path: writes exactly `frames` interleaved frames in the stream's
    // own format (8-bit unsigned, 16-bit, packed 24-bit or 32-bit) at `destination`.
    virtual void ReadFrames(PVOID destination, ULONG frames) = 0;
    // Slot 4: attaches the voice or stereo input's control interface to the stream (null
    // detaches); its result is the result of the creation call.
    virtual HRESULT AttachControl(IUnknown* control) = 0;
};
