// Spin locks: the lock word holds the owner's thread identity while held, so a release by a
// thread that does not hold it and a second acquire by its holder are caught.
#include <chrono>
#include <thread>

#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

using hx::kernel::BugCheck;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

ULONG_PTR LoadWord(PKSPIN_LOCK lock) {
    return __atomic_load_n(lock, __ATOMIC_ACQUIRE);
}

bool TryTake(PKSPIN_LOCK lock, ULONG_PTR self) {
    ULONG_PTR expected = 0;
    return __atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

void CheckAtDpcLevel(const char* what) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL, 0, 0, what);
    }
}

// Takes the lock at the current IRQL (DISPATCH_LEVEL or above).
void Take(PKSPIN_LOCK lock) {
    const ULONG_PTR self = hx::kernel::CurrentThreadId();
    if (LoadWord(lock) == self) {
        BugCheck(SPIN_LOCK_ALREADY_OWNED, reinterpret_cast<ULONG_PTR>(lock), self, 0, 0,
                 "spin lock acquired again by the thread that holds it");
    }
    for (unsigned spins = 0; !TryTake(lock, self);) {
        // Spin on a plain read. The holder may share this core or have been preempted (a host
        // thread at DISPATCH_LEVEL still can be): yield before long, and then sleep, since a
        // waiter the host runs above ordinary threads (the DPC thread in real time) keeps a
        // holder that is not off its core for as long as it spins or yields.
        while (LoadWord(lock) != 0) {
            if (++spins < 64) {
                CpuRelax();
            } else if (spins < 128) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
    hx::kernel::NoteLockAcquired();
}

void Give(PKSPIN_LOCK lock) {
    const ULONG_PTR self = hx::kernel::CurrentThreadId();
    ULONG_PTR expected = self;
    if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE,
                                     __ATOMIC_RELAXED)) {
        BugCheck(SPIN_LOCK_NOT_OWNED, reinterpret_cast<ULONG_PTR>(lock), expected, self, 0,
                 expected == 0 ? "spin lock released while not held"
                               : "spin lock released by a thread that does not hold it");
    }
    hx::kernel::NoteLockReleased();
}

KIRQL RaiseForAcquire(const char* what) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL, 0, 0, what);
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void CheckReleaseLevel(KIRQL newIrql) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL, newIrql, 0,
                 "spin lock released below DISPATCH_LEVEL");
    }
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    const KIRQL old = RaiseForAcquire("spin lock acquired above DISPATCH_LEVEL");
    Take(SpinLock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    CheckReleaseLevel(NewIrql);
    Give(SpinLock);
    KeLowerIrql(NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    CheckAtDpcLevel("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    Take(SpinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    CheckAtDpcLevel("KeReleaseSpinLockFromDpcLevel below DISPATCH_LEVEL");
    Give(SpinLock);
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    CheckAtDpcLevel("KeTryToAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    const ULONG_PTR self = hx::kernel::CurrentThreadId();
    if (LoadWord(SpinLock) == self) {
        BugCheck(SPIN_LOCK_ALREADY_OWNED, reinterpret_cast<ULONG_PTR>(SpinLock), self, 0, 0,
                 "spin lock acquired again by the thread that holds it");
    }
    if (!TryTake(SpinLock, self)) {
        return FALSE;
    }
    hx::kernel::NoteLockAcquired();
    return TRUE;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->Lock = SpinLock;
    LockHandle->OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    KeReleaseSpinLock(LockHandle->Lock, LockHandle->OldIrql);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock,
                                              PKLOCK_QUEUE_HANDLE LockHandle) {
    KeAcquireSpinLockAtDpcLevel(SpinLock);
    LockHandle->Lock = SpinLock;
    LockHandle->OldIrql = DISPATCH_LEVEL;
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    KeReleaseSpinLockFromDpcLevel(LockHandle->Lock);
}
