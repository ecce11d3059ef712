/*
 * Keeps three kernel events in heap blocks of their own and lets callers wait on, set or clear
 * them by index. Create has to succeed before Wait can block; until then the lookup gives null and
 * Wait reports an invalid parameter.
 */
#include "driver/fx/graph/StreamEventTriple.h"

void CStreamEventTriple::Reset() {
    for (PKEVENT& e : m_apEvent) {
        e = nullptr;
    }
}

bool CStreamEventTriple::Create() {
    for (PKEVENT& e : m_apEvent) {
        e = static_cast<PKEVENT>(AlignedAlloc(sizeof(KEVENT)));
        if (!e) {
            return false;
        }
        KeInitializeEvent(e, NotificationEvent, TRUE);
    }
    return true;
}

void CStreamEventTriple::Destroy() {
    for (PKEVENT& e : m_apEvent) {
        AlignedFree(e);
        e = nullptr;
    }
}

NTSTATUS CStreamEventTriple::Wait(ULONG i) {
    PKEVENT e = Event(i);
    if (!e) {
        return STATUS_INVALID_PARAMETER;
    }
    // The wait is alertable, so it can end with STATUS_ALERTED: a return alone does not prove that
    // the event was set.
    return KeWaitForSingleObject(e, Executive, KernelMode, TRUE, nullptr);
}

LONG SetEventAt(const CStreamEventTriple* events, ULONG index) {
    PKEVENT e = events ? events->Event(index) : nullptr;
    return e ? KeSetEvent(e, IO_NO_INCREMENT, FALSE) : 0;
}

void ClearEventAt(const CStreamEventTriple* events, ULONG index) {
    PKEVENT e = events ? events->Event(index) : nullptr;
    if (e) {
        KeClearEvent(e);
    }
}
