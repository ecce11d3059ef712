// Bug checks: a report on standard error and the debug output, the host's hook, then the end.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>

#include "platform/wdk/KernelInternal.h"

namespace {

// Turns a fatal code, its four parameters and a reason into one text, reports it and ends the
// process. The Ke entry points and direct callers meet in hx::kernel::BugCheck, which writes to
// standard error, then to the debug sink, then calls the hook and aborts. The hook is atomic
// because one thread may set it while another is stopping.
std::atomic<HxBugCheckHook> g_hook{nullptr};

const char* BugCheckName(ULONG code) {
    switch (code) {
        case IRQL_NOT_GREATER_OR_EQUAL:
            return "IRQL_NOT_GREATER_OR_EQUAL";
        case IRQL_NOT_LESS_OR_EQUAL:
            return "IRQL_NOT_LESS_OR_EQUAL";
        case SPIN_LOCK_ALREADY_OWNED:
            return "SPIN_LOCK_ALREADY_OWNED";
        case SPIN_LOCK_NOT_OWNED:
            return "SPIN_LOCK_NOT_OWNED";
        case THREAD_NOT_MUTEX_OWNER:
            return "THREAD_NOT_MUTEX_OWNER";
        case BAD_POOL_HEADER:
            return "BAD_POOL_HEADER";
        case ATTEMPTED_SWITCH_FROM_DPC:
            return "ATTEMPTED_SWITCH_FROM_DPC";
        case BAD_POOL_CALLER:
            return "BAD_POOL_CALLER";
        case DRIVER_VERIFIER_DETECTED_VIOLATION:
            return "DRIVER_VERIFIER_DETECTED_VIOLATION";
        case DRIVER_IRQL_NOT_LESS_OR_EQUAL:
            return "DRIVER_IRQL_NOT_LESS_OR_EQUAL";
        case NO_MORE_IRP_STACK_LOCATIONS:
            return "NO_MORE_IRP_STACK_LOCATIONS";
        case MULTIPLE_IRP_COMPLETE_REQUESTS:
            return "MULTIPLE_IRP_COMPLETE_REQUESTS";
        case DRIVER_VERIFIER_IOMANAGER_VIOLATION:
            return "DRIVER_VERIFIER_IOMANAGER_VIOLATION";
        case TIMER_OR_DPC_INVALID:
            return "TIMER_OR_DPC_INVALID";
        default:
            return "UNKNOWN_BUGCHECK";
    }
}

}  // namespace

// Holds one hook at a time: a new one replaces the last, and null removes it.
void HxSetBugCheckHook(HxBugCheckHook hook) {
    g_hook.store(hook);
}

namespace hx::kernel {

void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
              const char* reason) {
    // At most 511 characters and the terminator fit; snprintf cuts a longer reason.
    char text[512];
    std::snprintf(
        text, sizeof text, "*** STOP: 0x%08X (0x%016llX,0x%016llX,0x%016llX,0x%016llX) %s\n%s\n",
        unsigned(code), static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
        static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4),
        BugCheckName(code), reason != nullptr ? reason : "");
    // Written and flushed first, so the report is out even if the hook does not return.
    std::fputs(text, stderr);
    std::fflush(stderr);
    DebugAppend(text);
    // DebugAppend has released the sink's lock by now, so the hook may call HxDebugOutput. The
    // text is on this stack: a hook that keeps it must copy it.
    if (HxBugCheckHook hook = g_hook.load()) {
        hook(code, text);
    }
    // Callers such as CheckedObject carry on as if the check had passed, so a hook that returns
    // must still end here.
    std::abort();
}

}  // namespace hx::kernel

void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    hx::kernel::BugCheck(BugCheckCode, P1, P2, P3, P4, "KeBugCheckEx called by the driver");
}

void KeBugCheck(ULONG BugCheckCode) {
    hx::kernel::BugCheck(BugCheckCode, 0, 0, 0, 0, "KeBugCheck called by the driver");
}
