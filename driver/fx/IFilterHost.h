// The host object through which an effects filter reaches its wave miniport. The miniport
// owns it and keeps it alive for the filter's lifetime; the filter borrows it and never
// references or releases it.
#pragma once

#include <unknwn.h>
#include <mmreg.h>

// Host request types.
constexpr ULONG kHostRequestRenderSink = 1;
constexpr ULONG kHostRequest129 = 129;

struct IFilterHost : IUnknown {
    // Slot 3: for type 1, creates the device render sink for `format`, returns its interface
    // in `out` and connects it to `source` (the render chain). NTSTATUS result.
    virtual NTSTATUS CreateRenderSink(ULONG type, IUnknown** out, IUnknown* source,
                                      const WaveFormatRecord* format, PVOID context) = 0;
    // Slot 4: the speaker-configuration word in force after a graph build.
    virtual NTSTATUS NotifySpeakerConfig(ULONG word) = 0;
};
