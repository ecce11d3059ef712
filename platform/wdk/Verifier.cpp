// The verifier's own state: thread identities, locks held per thread, and pool allocation
// failure on demand.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

// Gives threads small ids, counts the locks each one holds, and decides which pool allocations
// fail on request. Thread data lives in thread_local variables and needs no lock, while the
// failure settings sit in one shared Injection whose mutex is taken by each function that touches
// it. A test sets rules through the HxPoolFail functions, PoolShouldFail applies them, and
// HxPoolFailNone clears both the rules and the count of injected failures.
std::atomic<ULONG_PTR> g_nextThreadId{1};
thread_local ULONG_PTR t_threadId = 0;
thread_local size_t t_locksHeld = 0;

struct TagFailure {
    ULONG skip;
    ULONG count;
};

struct Injection {
    std::mutex lock;
    ULONG everyNth = 0;
    ULONG allocations = 0;  // counted since every-Nth failure was turned on
    std::unordered_map<ULONG, TagFailure> tags;
    size_t injected = 0;
};

Injection& TheInjection() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static Injection* injection = new Injection;
    return *injection;
}

}  // namespace

namespace hx::kernel {

ULONG_PTR CurrentThreadId() {
    // 0 means no id yet, which is why the shared counter starts at 1.
    if (t_threadId == 0) {
        t_threadId = g_nextThreadId.fetch_add(1);
    }
    return t_threadId;
}

void NoteLockAcquired() {
    ++t_locksHeld;
}

void NoteLockReleased() {
    // Without this test an unmatched release would wrap the unsigned count to a huge value.
    if (t_locksHeld > 0) {
        --t_locksHeld;
    }
}

bool PoolShouldFail(ULONG tag) {
    Injection& in = TheInjection();
    std::lock_guard guard(in.lock);
    bool fail = false;
    // With everyNth 3, calls 3, 6 and 9 fail; the count moves only while this mode is on.
    if (in.everyNth != 0 && ++in.allocations % in.everyNth == 0) {
        fail = true;
    }
    auto it = in.tags.find(tag);
    if (it != in.tags.end()) {
        TagFailure& f = it->second;
        // Skip 2 and count 1 let two allocations of the tag through, fail the third and pass the
        // rest. These counters move even when the every-Nth rule has already failed the call.
        if (f.skip > 0) {
            --f.skip;
        } else if (f.count > 0) {
            // A count of ~0u is never used up, so the tag keeps failing until its rule is replaced
            // or cleared.
            if (f.count != ~0u) {
                --f.count;
            }
            fail = true;
        }
    }
    if (fail) {
        ++in.injected;
    }
    return fail;
}

}  // namespace hx::kernel

size_t HxLocksHeldByCurrentThread() {
    return t_locksHeld;
}

void HxVerifierResetCurrentThread() {
    // Only the count is cleared; no lock is released here.
    t_locksHeld = 0;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        KeLowerIrql(PASSIVE_LEVEL);
    }
}

void HxPoolFailEveryNth(ULONG N) {
    Injection& in = TheInjection();
    std::lock_guard guard(in.lock);
    in.everyNth = N;
    in.allocations = 0;
}

void HxPoolFailTag(ULONG Tag, ULONG skip, ULONG count) {
    Injection& in = TheInjection();
    std::lock_guard guard(in.lock);
    in.tags[Tag] = TagFailure{skip, count};
}

void HxPoolFailNone() {
    Injection& in = TheInjection();
    std::lock_guard guard(in.lock);
    in.everyNth = 0;
    in.allocations = 0;
    in.tags.clear();
    in.injected = 0;
}

size_t HxPoolFailuresInjected() {
    Injection& in = TheInjection();
    std::lock_guard guard(in.lock);
    return in.injected;
}
