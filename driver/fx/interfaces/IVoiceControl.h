// IVoiceControl: the control interface of everything that plays into the stream manager (voices,
// stereo inputs, the channel splitter, the position nodes behind them). Slots are numbered from
// 0 with IUnknown's three first; volumes run 0..65535.
#pragma once

#include <unknwn.h>

DEFINE_GUIDSTRUCT_HX(IID_IVoiceControl, "C42F8E00-6C63-11D4-AF01-0050044F07BE");

struct IVoiceControl : IUnknown {
    // 3
    virtual HRESULT Play() = 0;
    // 4
    virtual HRESULT Stop() = 0;
    // 5: passed on to whatever plays the signal.
    virtual HRESULT Start(ULONG a, ULONG b, ULONG c) = 0;
    // 6: the source rate in Hz.
    virtual HRESULT SetFrequency(ULONG hz) = 0;
    // 7: the volume pair (left, right).
    virtual HRESULT SetVolume(ULONG left, ULONG right) = 0;
    // 8: the play position (bytes for a voice, frames for the nodes behind it).
    virtual HRESULT GetPlayPosition(ULONG* position) = 0;
    // 9 to 11
    virtual HRESULT ControlUnused9() = 0;
    virtual HRESULT ControlUnused10() = 0;
    virtual HRESULT ControlUnused11() = 0;
    // 12: whether something plays the signal.
    virtual HRESULT IsAttached() = 0;
    // 13: one channel (0..7) or -1 for all.
    virtual HRESULT SetChannelVolume(LONG channel, ULONG volume) = 0;
    // 14: re-prepare (full: also while not playing).
    virtual HRESULT Update(ULONG full) = 0;
};
