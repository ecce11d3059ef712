// The host's scheduling of the platform's threads, as the host itself reports it: once a host
// asks, in real time a DPC runs above the host's ordinary threads, a thread at DISPATCH_LEVEL
// runs with the DPCs until it goes below again, and a system thread of the real-time class
// (priority 16 to 31) runs between them and the ordinary ones; in manual time, and for a system
// thread of an ordinary priority, every one is an ordinary thread.
#include <sched.h>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

namespace host_scheduling_test {

struct SPolicy {
    int policy = -1;
    int priority = -1;
};

// The kernel's answer (the thread library's may be one it kept from before).
SPolicy Current() {
    SPolicy p;
    sched_param param{};
    p.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (sched_getparam(0, &param) == 0)
        p.priority = param.sched_priority;
    return p;
}

struct SProbe {
    KEVENT go;
    KEVENT done;
    SPolicy seen;
};

void ProbeInDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* probe = static_cast<SProbe*>(context);
    probe->seen = Current();
    KeSetEvent(&probe->done, 0, FALSE);
}

void ProbeInThread(PVOID context) {
    auto* probe = static_cast<SProbe*>(context);
    KeWaitForSingleObject(&probe->go, Executive, KernelMode, FALSE, nullptr);
    probe->seen = Current();
    KeSetEvent(&probe->done, 0, FALSE);
}

void Init(SProbe& probe) {
    KeInitializeEvent(&probe.go, NotificationEvent, FALSE);
    KeInitializeEvent(&probe.done, NotificationEvent, FALSE);
}

struct SSeen {
    SPolicy dpc, raised, lowered, realTimeClass, ordinaryThread;
};

// A system thread's policy once its priority is set (after it started: the change reaches a
// running thread).
SPolicy InSystemThread(KPRIORITY priority) {
    SProbe probe;
    Init(probe);
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   ProbeInThread, &probe),
              STATUS_SUCCESS);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &object, nullptr),
              STATUS_SUCCESS);
    KeSetPriorityThread(static_cast<PKTHREAD>(object), priority);
    KeSetEvent(&probe.go, 0, FALSE);
    KeWaitForSingleObject(&probe.done, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);
    ZwClose(handle);
    HxWaitUntilIdle();  // the thread has ended
    return probe.seen;
}

SSeen Observe() {
    SSeen seen;
    SProbe probe;
    Init(probe);
    KDPC dpc;
    KeInitializeDpc(&dpc, ProbeInDpc, &probe);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeWaitForSingleObject(&probe.done, Executive, KernelMode, FALSE, nullptr);
    KeFlushQueuedDpcs();
    seen.dpc = probe.seen;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    seen.raised = Current();
    KeLowerIrql(old);
    seen.lowered = Current();
    seen.realTimeClass = InSystemThread(24);
    seen.ordinaryThread = InSystemThread(8);
    return seen;
}

TEST(HostScheduling, FollowsThePlatformsOrderInRealTimeOnly) {
    HxFollowPlatformPriorities(true);
    const SSeen real = Observe();
    const bool followed = HxPlatformPrioritiesFollowed();
    HxClockSetManual(true);
    const SSeen manual = Observe();
    HxClockSetManual(false);
    HxFollowPlatformPriorities(false);
    const SSeen asked = Observe();  // real time, nobody asking

    for (const SSeen* ordinary : {&manual, &asked})
        for (const SPolicy& p : {ordinary->dpc, ordinary->raised, ordinary->lowered,
                                 ordinary->realTimeClass, ordinary->ordinaryThread})
            EXPECT_EQ(p.policy, SCHED_OTHER);
    if (!followed)
        GTEST_SKIP() << "the host grants no real-time policy here";
    EXPECT_EQ(real.dpc.policy, SCHED_FIFO);
    EXPECT_EQ(real.raised.policy, SCHED_FIFO);
    EXPECT_EQ(real.raised.priority, real.dpc.priority);
    EXPECT_EQ(real.realTimeClass.policy, SCHED_FIFO);
    EXPECT_GT(real.dpc.priority, real.realTimeClass.priority);
    EXPECT_EQ(real.lowered.policy, SCHED_OTHER);
    EXPECT_EQ(real.ordinaryThread.policy, SCHED_OTHER);
}

}  // namespace host_scheduling_test
