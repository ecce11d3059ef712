// System threads and non-paged lookaside lists.
#include <atomic>
#include <memory>
#include <thread>

#include <wdm.h>

#include "platform/wdk/HandleTable.h"
#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"

// Runs driver thread routines on detached host threads, and hands out lookaside blocks straight
// from an allocator while counting those still out. PsCreateSystemThread makes a reference-counted
// _KTHREAD held by both the handle and the running thread, so it outlives whichever ends first.
// PsTerminateSystemThread throws to the thread's base, where it meets the same cleanup as a normal
// return. A lookaside list must be initialised before use and have its blocks returned before
// deletion; breaking either rule ends in BugCheck.
struct _KTHREAD {
    std::atomic<KPRIORITY> priority{8};
    std::atomic<bool> ended{false};
    hx::kernel::HostThread* host = nullptr;  // its place in the host's order while it runs
};

namespace system_threads_detail {

// Written by ExInitializeNPagedLookasideList and cleared on deletion; CheckList compares it to
// refuse lists outside that span.
constexpr ULONG kLookasideMagic = HX_TAG("LkAs");

// Pairs with the new in PsCreateSystemThread, which hands this to InsertObject as the object's
// free routine.
void FreeThreadObject(PVOID object) {
    delete static_cast<_KTHREAD*>(object);
}

// The handle's hold on the thread object: one reference, dropped when the handle closes.
class ThreadHandleObject final : public hx::wdk::KernelObject {
public:
    // Takes no reference itself: it adopts one the caller already owns, which the destructor
    // drops.
    explicit ThreadHandleObject(PKTHREAD thread)
        : KernelObject(hx::wdk::ObjectKind::Thread), thread_(thread) {}
    ~ThreadHandleObject() override { ObfDereferenceObject(thread_); }
    // The pointer is borrowed. A caller that keeps it beyond this object's life must take its own
    // reference, as HxReferenceThreadHandle does.
    PKTHREAD Thread() const { return thread_; }

private:
    PKTHREAD thread_;
};

// Thrown through the routine's frames by PsTerminateSystemThread, caught at the thread's base.
struct TerminateThread {};
// Set only on threads started by PsCreateSystemThread, the ones with a handler for TerminateThread
// at their base.
thread_local bool t_systemThread = false;
// System threads whose routine has not returned yet, for the verifier's end-of-test check.
std::atomic<size_t> g_running{0};

}  // namespace system_threads_detail

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    using namespace system_threads_detail;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), PASSIVE_LEVEL, 0, 0,
                             "PsCreateSystemThread above PASSIVE_LEVEL");
    if (!ThreadHandle || !StartRoutine)
        return STATUS_INVALID_PARAMETER;
    auto* thread = new _KTHREAD;
    hx::io::InsertObject(thread, hx::io::ObjectType::Thread, FreeThreadObject);
    // Taken before the handle exists and the host thread starts: the handle may be closed at once,
    // dropping the other reference while the routine still needs the object.
    ObfReferenceObject(thread);  // the running thread's own
    *ThreadHandle = hx::wdk::InsertHandle(std::make_shared<ThreadHandleObject>(thread));
    // Counted by the creator, not by the new thread, so the thread is included even before the
    // host first schedules it.
    ++g_running;
    hx::kernel::ActivityBegin();
    // The captures are by value because the detached thread can outlive this call.
    std::thread([thread, StartRoutine, StartContext] {
        t_systemThread = true;
        hx::kernel::AttachSystemThread(&thread->host, thread->priority);
        {
            hx::kernel::CountedThread counted;
            // Only TerminateThread is swallowed; another exception escaping the routine would end
            // the process through std::terminate.
            try {
                StartRoutine(StartContext);
            } catch (const TerminateThread&) {
            }
            // host and ended live inside the object, so both are dealt with before the dereference
            // below, which may free it.
            hx::kernel::DetachSystemThread(&thread->host);
            thread->ended = true;
            ObfDereferenceObject(thread);
            --g_running;  // before the thread stops counting: a settled computer has it ended
        }
    }).detach();
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    using namespace system_threads_detail;
    if (!t_systemThread)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1040, 0, 0, 0,
                             "PsTerminateSystemThread outside a system thread");
    // Unwinding runs the destructors in the routine's frames. A catch-all in the routine that does
    // not rethrow would keep the thread running.
    throw TerminateThread{};
}

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    if (!Thread || Priority < 0 || Priority > 31)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1041,
                             reinterpret_cast<ULONG_PTR>(Thread), ULONG_PTR(Priority), 0,
                             "KeSetPriorityThread with a bad thread or priority");
    // Swapped in one atomic step, so of two concurrent callers the later gets the earlier one's
    // value as the old priority.
    const KPRIORITY old = Thread->priority.exchange(Priority);
    hx::kernel::SystemThreadPriorityChanged(&Thread->host, Priority);
    return old;
}

// Null reads as 0 here, whereas KeSetPriorityThread bug checks on it. A thread whose priority was
// not changed reads 8.
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    return Thread ? Thread->priority.load() : 0;
}

size_t HxSystemThreadsRunning() {
    return system_threads_detail::g_running.load();
}

// The caller needs its own reference to ask this, since the thread drops its hold right after
// setting ended.
BOOLEAN HxSystemThreadEnded(PKTHREAD Thread) {
    return Thread && Thread->ended ? TRUE : FALSE;
}

// Kernel handles of threads; the rest of ObReferenceObjectByHandle is the process's table.
bool HxReferenceThreadHandle(HANDLE Handle, POBJECT_TYPE ObjectType, PVOID* Object) {
    using namespace system_threads_detail;
    std::shared_ptr<ThreadHandleObject> held;
    if (hx::wdk::ReferenceHandleAs(Handle, hx::wdk::ObjectKind::Thread, &held) < 0)
        return false;
    // A null ObjectType skips the type check. On either failure *Object is left untouched.
    if (ObjectType && ObjectType != *PsThreadType)
        return false;
    // held keeps the handle's reference alive until this one is taken, even if the handle is
    // closed meanwhile. The caller must drop the new reference.
    ObfReferenceObject(held->Thread());
    *Object = held->Thread();
    return true;
}

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG, SIZE_T Size, ULONG Tag,
                                     USHORT Depth) {
    using namespace system_threads_detail;
    // Size is stored as a ULONG below; without the upper bound, 0x100000010 would be cut to 0x10
    // and blocks would come out far too small.
    if (!Lookaside || Size == 0 || Size > 0xFFFFFFFFu)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1042,
                             reinterpret_cast<ULONG_PTR>(Lookaside), Size, 0,
                             "ExInitializeNPagedLookasideList with a bad list or size");
    RtlZeroMemory(Lookaside, sizeof(*Lookaside));
    Lookaside->Allocate = Allocate;
    Lookaside->Free = Free;
    Lookaside->Size = ULONG(Size);
    Lookaside->Tag = Tag;
    Lookaside->Depth = Depth;
    Lookaside->Magic = kLookasideMagic;
}

namespace system_threads_detail {
void CheckList(PNPAGED_LOOKASIDE_LIST Lookaside, const char* what) {
    if (!Lookaside || Lookaside->Magic != kLookasideMagic)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1043,
                             reinterpret_cast<ULONG_PTR>(Lookaside), 0, 0, what);
}
}  // namespace system_threads_detail

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    system_threads_detail::CheckList(Lookaside,
                                     "a lookaside allocation from a list not initialised");
    PVOID block = Lookaside->Allocate
                      ? Lookaside->Allocate(NonPagedPool, Lookaside->Size, Lookaside->Tag)
                      : ExAllocatePoolWithTag(NonPagedPool, Lookaside->Size, Lookaside->Tag);
    // Failed allocations are not counted, or deletion would wait on a block nobody holds.
    if (block)
        InterlockedIncrement(&Lookaside->Outstanding);
    return block;
}

void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    system_threads_detail::CheckList(Lookaside, "a lookaside free to a list not initialised");
    if (!Entry)
        hx::kernel::BugCheck(BAD_POOL_CALLER, 0, 0, 0, 0, "a null block freed to a lookaside list");
    InterlockedDecrement(&Lookaside->Outstanding);
    // Allocate and Free are chosen independently, so a list given only one of them pairs that
    // routine with the pool on the other side; the two must suit each other.
    if (Lookaside->Free)
        Lookaside->Free(Entry);
    else
        ExFreePoolWithTag(Entry, Lookaside->Tag);
}

void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    system_threads_detail::CheckList(Lookaside,
                                     "ExDeleteNPagedLookasideList of a list not initialised");
    // Three allocations and two frees leave 1 and stop here; more frees than allocations leave a
    // negative count, which is caught as well.
    if (Lookaside->Outstanding != 0)
        hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1044,
                             reinterpret_cast<ULONG_PTR>(Lookaside),
                             ULONG_PTR(Lookaside->Outstanding), 0,
                             "ExDeleteNPagedLookasideList with blocks still out");
    // Later use, or a second deletion, now fails CheckList until the list is initialised again.
    Lookaside->Magic = 0;
}
