// The peak limiter the pipes run, as a table of operations: the limiter itself belongs to the
// audio-class model above this library, which installs its table (CCyclicControl::SetLimiterOps).
#pragma once

#include <mmreg.h>
#include <wdm.h>

struct SStreamLimiterOps {
    // A limiter from non-paged pool under the tag, initialised, allocated, all dirty, gains and
    // ceiling 1.0; null when it cannot be made.
    PVOID (*Create)(ULONG Tag);
    void (*SetFormat)(PVOID Limiter, const WAVEFORMATEXTENSIBLE* Format);
    void (*Reset)(PVOID Limiter);
    // Planar buffers, one per channel of the format (at most eight are processed).
    void (*Process)(PVOID Limiter, float* const* Buffers, ULONG Frames);
    void (*Destroy)(PVOID Limiter);
};
