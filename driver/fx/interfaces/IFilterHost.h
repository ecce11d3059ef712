// The host object through which an effects filter reaches its wave miniport. The miniport
// owns it and keeps it alive for the filter's lifetime; the filter borrows it and never
// references or releases it.
#pragma once

#include <ntstatus.h>
#include <unknwn.h>
#include <mmreg.h>

// Host request types.
constexpr ULONG kHostRequestRenderSink = 1;
constexpr ULONG kHostRequest129 = 129;

// The slots after 5 are unused by the filter; they keep the table's shape.
struct IFilterHost : IUnknown {
    // Slot 3: for output kind 1, creates the render output for `format` (its first 18 bytes
    // are the WAVEFORMATEX of the filter's output), returns its render target in `out` with a
    // reference for the caller and links it with `source` (the render chain's graph).
    virtual NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                                        const WaveFormatRecord* format, PVOID context) = 0;
    // Slot 4: the speaker-configuration word in force after a graph build.
    virtual NTSTATUS NotifySpeakerConfig(ULONG word) = 0;
    // Slot 5: renders one block of the filter (the render timer, at DISPATCH_LEVEL).
    virtual NTSTATUS ProcessBlock() { return STATUS_SUCCESS; }
    virtual NTSTATUS HostOp6() { return STATUS_NOT_IMPLEMENTED; }   // 6
    virtual NTSTATUS HostOp7() { return STATUS_NOT_IMPLEMENTED; }   // 7
    virtual void HostOp8() {}                                       // 8
    virtual void HostOp9() {}                                       // 9
    virtual NTSTATUS HostOp10() { return STATUS_NOT_IMPLEMENTED; }  // 10
    virtual void HostOp11() {}                                      // 11
    virtual void HostOp12() {}                                      // 12
    virtual void HostOp13() {}                                      // 13
    virtual NTSTATUS HostOp14() { return STATUS_SUCCESS; }          // 14
};
