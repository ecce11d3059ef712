// Kernel executive: IRQL per thread, spin locks, dispatcher objects, interlocked operations,
// system time and bug checks.
#pragma once

#include <ntdef.h>

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef LONG KPRIORITY;
typedef CHAR KPROCESSOR_MODE;
typedef LONG_PTR KSPIN_LOCK_STATE;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define CLOCK_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

#define KernelMode 0
#define UserMode 1

#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

// IRQL of the calling thread; every thread starts at PASSIVE_LEVEL.
KIRQL KeGetCurrentIrql();
// Bug check IRQL_NOT_GREATER_OR_EQUAL when NewIrql is below the current level.
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// Bug check IRQL_NOT_LESS_OR_EQUAL when NewIrql is above the current level.
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();
// The simulated computer has one processor as far as drivers can tell.
inline ULONG KeGetCurrentProcessorNumber() { return 0; }
inline ULONG KeQueryActiveProcessorCount(PVOID ActiveProcessors) { return 1; }

// Spin locks: the word holds the owner's identity while held, so that a release by a thread
// that does not hold the lock, or a second acquire by its holder, is a bug check.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);  // raises to DISPATCH_LEVEL
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);  // caller is at DISPATCH_LEVEL
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);

typedef struct _KLOCK_QUEUE_HANDLE {
    PKSPIN_LOCK Lock;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock,
                                              PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle);

// Dispatcher objects. Their state lives in the object itself (drivers embed them and never
// destroy them); waits are served by one dispatcher lock of the stand-in.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 } KWAIT_REASON;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;  // 1/2 event, 3 mutex, 4 semaphore, 8/9 timer (notification/synchronization)
    UCHAR Reserved[3];
    LONG SignalState;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KMUTEX {
    DISPATCHER_HEADER Header;  // SignalState 1 when free
    ULONG_PTR OwnerThread;     // identity of the owning thread, 0 when free
    LONG RecursionCount;
    ULONG Level;
} KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);  // previous state
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);  // previous state
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
// Bug check THREAD_NOT_MUTEX_OWNER when the caller does not own the mutex.
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);

// Timeout: null waits for ever; negative is relative in 100 ns units; positive is an absolute
// system time; zero tests and returns. Returns STATUS_SUCCESS (or STATUS_WAIT_0 + index) or
// STATUS_TIMEOUT. Waiting with a non-zero timeout at DISPATCH_LEVEL or above is a bug check.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout, PVOID WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject

// Blocks the calling thread (PASSIVE_LEVEL or APC_LEVEL only); Interval as for waits.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
void KeStallExecutionProcessor(ULONG MicroSeconds);

// Time, all from the stand-in's one clock (see hxkernel.h).
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);  // 100 ns units since 1601-01-01
ULONGLONG KeQueryInterruptTime();                    // 100 ns units since start
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();  // 100 ns units per tick
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

typedef struct _KSYSTEM_TIME {
    ULONG LowPart;
    LONG High1Time;
    LONG High2Time;
} KSYSTEM_TIME;

// The part of the shared user data page that drivers read.
typedef struct _KUSER_SHARED_DATA {
    ULONG TickCountLowDeprecated;
    ULONG TickCountMultiplier;
    volatile KSYSTEM_TIME InterruptTime;
    volatile KSYSTEM_TIME SystemTime;
    volatile KSYSTEM_TIME TimeZoneBias;
} KUSER_SHARED_DATA;
// The page, brought up to the clock's current time on every use.
const volatile KUSER_SHARED_DATA* HxSharedUserData();
#define SharedUserData (HxSharedUserData())

// Interlocked operations.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// Bug checks: the stand-in prints "*** STOP: 0x%08X (p1, p2, p3, p4) NAME" with the reason to
// standard error and to the debug output, then ends the process (tests use death tests).
#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000A
#define SPIN_LOCK_ALREADY_OWNED 0x0000000F
#define SPIN_LOCK_NOT_OWNED 0x00000010
#define THREAD_NOT_MUTEX_OWNER 0x00000011
#define BAD_POOL_HEADER 0x00000019  // a block's guard bytes overwritten
#define ATTEMPTED_SWITCH_FROM_DPC 0x000000B8
#define BAD_POOL_CALLER 0x000000C2
#define DRIVER_VERIFIER_DETECTED_VIOLATION 0x000000C4
#define DRIVER_IRQL_NOT_LESS_OR_EQUAL 0x000000D1
#define NO_MORE_IRP_STACK_LOCATIONS 0x00000035      // an IRP sent with no stack location left
#define MULTIPLE_IRP_COMPLETE_REQUESTS 0x00000044   // an IRP completed twice
#define DRIVER_VERIFIER_IOMANAGER_VIOLATION 0x000000C9  // other misuse of IRPs and devices
#define TIMER_OR_DPC_INVALID 0x000000C7             // a set timer or queued DPC in freed memory
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                               ULONG_PTR P4);
[[noreturn]] void KeBugCheck(ULONG BugCheckCode);

// --- Deferred procedure calls and timers ------------------------------------------------------
// DPCs run one at a time on the stand-in's DPC thread at DISPATCH_LEVEL, in the order queued.
// Timers are dispatcher objects (waits take them like events of their kind); a set timer with
// a DPC queues it when it expires. In manual time, HxClockAdvance runs every timer due up to
// the new time in time order, with the clock standing at each one's due time, and returns when
// the DPC queue is drained; in real time a clock thread fires them.
struct _KDPC;
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC* Dpc, PVOID DeferredContext,
                                   PVOID SystemArgument1, PVOID SystemArgument2);

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

typedef struct _KDPC {
    UCHAR Type;  // 19 once initialised
    UCHAR Importance;
    USHORT Number;
    ULONG Reserved;
    PVOID DpcListEntry[2];
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID volatile DpcData;  // non-null while queued
} KDPC, *PKDPC, *PRKDPC;

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE when the DPC was already queued (the arguments then stay those of the first insert).
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// TRUE when the DPC was queued and is now taken out (a running DPC is not stopped).
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
// Returns when every DPC queued before the call has run and none is running. PASSIVE_LEVEL.
void KeFlushQueuedDpcs();

typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;  // Type 8 (notification) or 9 (synchronization)
    ULARGE_INTEGER DueTime;    // interrupt time of the next expiry while set
    PVOID TimerListEntry[2];
    PKDPC Dpc;
    LONG Period;  // milliseconds, 0 for a one-shot timer
    ULONG Reserved;
} KTIMER, *PKTIMER, *PRKTIMER;

void KeInitializeTimer(PKTIMER Timer);  // a notification timer
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime negative: relative, in 100 ns units; positive: an absolute system time; zero (or a
// time already past) expires at the next tick of the clock. Clears the timer's signal state.
// Returns TRUE when the timer was already set (it is set again).
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// TRUE when the timer was set. A DPC the timer already queued still runs.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);
