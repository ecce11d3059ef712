// The three notification events that pace the filter's render path: event 0 gates the stream
// manager's render pass, event 1 marks the render chain's key-shift stage, event 2 the 16-bit
// effect streams. Each event is its own AlignedAlloc block.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"

class CStreamEventTriple : public CAlignedNew {
public:
    static constexpr ULONG kCount = 3;
    static constexpr ULONG kRenderGate = 0;
    static constexpr ULONG kKeyShift = 1;
    static constexpr ULONG kEffectStreams = 2;

    CStreamEventTriple() { Reset(); }
    ~CStreamEventTriple() { Destroy(); }

    CStreamEventTriple(const CStreamEventTriple&) = delete;
    CStreamEventTriple& operator=(const CStreamEventTriple&) = delete;

    // Forgets the events (three null pointers).
    void Reset();
    // Allocates each event as a signalled notification event; false as soon as one allocation
    // fails, the earlier ones staying allocated until Destroy.
    bool Create();
    // Frees every event that exists.
    void Destroy();
    // Waits for event i (executive, kernel mode, alertable, no time-out).
    NTSTATUS Wait(ULONG i);

    // Event i, or null before Create.
    PKEVENT Event(ULONG i) const { return i < kCount ? m_apEvent[i] : nullptr; }

private:
    PKEVENT m_apEvent[kCount];
};

// Sets event `index` of the set (no priority increment, no wait) and returns its previous
// state; nothing, and 0, when the set or the event does not exist.
LONG SetEventAt(const CStreamEventTriple* events, ULONG index);
// Clears event `index` of the set when it exists.
void ClearEventAt(const CStreamEventTriple* events, ULONG index);
