// IRPs through a stack of three devices of one test driver: completion routines bottom-up,
// STATUS_MORE_PROCESSING_REQUIRED, pending completion, cancellation, reuse, the built device
// controls, and the verifier's stops.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wdm.h>

namespace {

using testing::ElementsAre;

// A request sent to the top device passes down through Dispatch, which logs each device and sets
// LogCompletion on the way, until the bottom completes it or keeps it in held. Completion then
// climbs back and logs each routine, so a test reads the whole route from s_.log. The driver
// callbacks find this state through g_stack, which SetUp sets and TearDown clears. A test must
// choose mode, bottomStatus and midStops before the send or completion they are meant to affect.
enum class Bottom { Complete, Pend, PendCancellable };

struct Stack {
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT top = nullptr;
    PDEVICE_OBJECT mid = nullptr;
    PDEVICE_OBJECT bottom = nullptr;
    std::vector<std::string> log;
    Bottom mode = Bottom::Complete;
    NTSTATUS bottomStatus = STATUS_SUCCESS;
    bool midStops = false;  // mid's completion routine returns STATUS_MORE_PROCESSING_REQUIRED
    // The IRP the bottom device kept last. It is not cleared on completion, so it is valid only
    // until that IRP is freed.
    PIRP held = nullptr;
    std::atomic<int> cancels{0};
};

Stack* g_stack = nullptr;

// Lives in the device extension that IoCreateDevice allocates by size. The name points at a string
// literal, so nothing has to be released with the device.
struct Ext {
    const char* name;
};

// The creator of an IRP has no device of its own, so its completion routine gets a null device,
// which is logged as "creator".
const char* NameOf(PDEVICE_OBJECT d) {
    return d ? static_cast<Ext*>(d->DeviceExtension)->name : "creator";
}

NTSTATUS LogCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    g_stack->log.push_back(std::string(static_cast<const char*>(context)) + " routine on " +
                           NameOf(device));
    // Dispatch returns the lower driver's STATUS_PENDING unchanged, so each device must pass the
    // pending mark up to its own stack location. The creator has no location, and marking there
    // would write beyond the last one, hence the null test.
    if (irp->PendingReturned && device != nullptr) {
        IoMarkIrpPending(irp);
    }
    // Stopping here leaves the IRP with mid: the walk upwards ends until someone calls
    // IoCompleteRequest again.
    if (g_stack->midStops && std::string(static_cast<const char*>(context)) == "mid") {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    return STATUS_CONTINUE_COMPLETION;
}

void CancelHeld(PDEVICE_OBJECT, PIRP irp) {
    // A cancel routine is entered with the cancel spin lock held. It is released before
    // completion, since completion runs other drivers' routines, and CancelIrql must be read while
    // the IRP still exists.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    ++g_stack->cancels;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    Stack& s = *g_stack;
    if (device == s.bottom) {
        s.log.push_back("bottom");
        if (s.mode != Bottom::Complete) {
            // The mark must be set before the IRP is published in held and before STATUS_PENDING
            // is returned, because from then on another thread may complete it.
            IoMarkIrpPending(irp);
            if (s.mode == Bottom::PendCancellable) {
                IoSetCancelRoutine(irp, CancelHeld);
            }
            s.held = irp;
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = s.bottomStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The status comes from the test's state and not from the IRP, which may already be freed
        // once it has been completed.
        return s.bottomStatus;
    }
    PDEVICE_OBJECT lower = device == s.top ? s.mid : s.bottom;
    s.log.push_back(NameOf(device));
    // The location is copied, not skipped, because each device needs one of its own to hold its
    // completion routine.
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three TRUE values ask for the routine on success, error and cancellation alike. The
    // device's name is the context, so the log can tell whose routine ran and on which device.
    IoSetCompletionRoutine(irp, LogCompletion, const_cast<char*>(NameOf(device)), TRUE, TRUE, TRUE);
    return IoCallDriver(lower, irp);
}

class Irps : public testing::Test {
protected:
    void SetUp() override {
        g_stack = &s_;
        for (auto& f : s_.driver.MajorFunction) {
            f = Dispatch;
        }
        PDEVICE_OBJECT* slots[] = {&s_.bottom, &s_.mid, &s_.top};
        const char* names[] = {"bottom", "mid", "top"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(IoCreateDevice(&s_.driver, sizeof(Ext), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                     FALSE, slots[i]),
                      STATUS_SUCCESS);
            static_cast<Ext*>((*slots[i])->DeviceExtension)->name = names[i];
        }
        EXPECT_EQ(IoAttachDeviceToDeviceStack(s_.mid, s_.bottom), s_.bottom);
        // Attaching to the bottom lands on whatever is the top at that moment, so the call returns
        // mid. Each attachment adds one to the stack size: 1, 2, then 3.
        EXPECT_EQ(IoAttachDeviceToDeviceStack(s_.top, s_.bottom), s_.mid);
        EXPECT_EQ(s_.top->StackSize, 3);
        EXPECT_EQ(IoGetAttachedDevice(s_.bottom), s_.top);
    }
    void TearDown() override {
        // IoDetachDevice takes the lower device, so this frees top from mid and the next call
        // frees mid from bottom. Both must come before the deletions.
        IoDetachDevice(s_.mid);
        IoDetachDevice(s_.bottom);
        IoDeleteDevice(s_.top);
        IoDeleteDevice(s_.mid);
        IoDeleteDevice(s_.bottom);
        EXPECT_EQ(s_.driver.DeviceObject, nullptr);
        g_stack = nullptr;
    }

    // Prepares an IRP with one location for each of the three devices. The creator's routine is
    // stored in the next location, the one top will use, so this must happen before IoCallDriver.
    // The caller frees the IRP.
    PIRP NewIrp() {
        PIRP irp = IoAllocateIrp(s_.top->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, LogCompletion, const_cast<char*>("creator"), TRUE, TRUE, TRUE);
        return irp;
    }

    Stack s_;
};

TEST_F(Irps, CompletionRoutinesRunBottomUpAndMoreProcessingStopsThem) {
    PIRP irp = NewIrp();
    EXPECT_EQ(IoCallDriver(s_.top, irp), STATUS_SUCCESS);
    EXPECT_THAT(s_.log, ElementsAre("top", "mid", "bottom", "mid routine on mid",
                                    "top routine on top", "creator routine on creator"));
    // With three locations the position ends at 4, one beyond the last, which shows that the walk
    // reached the creator.
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    IoFreeIrp(irp);

    s_.log.clear();
    s_.midStops = true;
    s_.bottomStatus = STATUS_IO_DEVICE_ERROR;  // routines asked for errors too
    irp = NewIrp();
    IoCallDriver(s_.top, irp);
    EXPECT_THAT(s_.log, ElementsAre("top", "mid", "bottom", "mid routine on mid"));
    // The IRP is mid's again; mid completes it once more and the walk goes on.
    s_.log.clear();
    s_.midStops = false;
    // Completion resumes from mid's location, so mid's routine does not run again and only the two
    // above it are logged.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_THAT(s_.log, ElementsAre("top routine on top", "creator routine on creator"));
    EXPECT_EQ(irp->IoStatus.Status, STATUS_IO_DEVICE_ERROR);
    IoFreeIrp(irp);
}

TEST_F(Irps, APendingIrpCompletedLaterWakesItsWaiter) {
    s_.mode = Bottom::Pend;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(s_.top->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    // Returning STATUS_MORE_PROCESSING_REQUIRED keeps the IRP with the test after completion, so
    // its fields can be read and it can be reused below.
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
            KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(s_.top, irp), STATUS_PENDING);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        woke = true;
    });
    // Holds whether or not the waiter has started, because done is not signalled before the
    // completion below.
    EXPECT_FALSE(woke.load());
    s_.held->IoStatus.Status = STATUS_SUCCESS;
    s_.held->IoStatus.Information = 42;
    IoCompleteRequest(s_.held, IO_NO_INCREMENT);
    waiter.join();
    EXPECT_TRUE(woke.load());
    // The mark made by the bottom has reached the creator only because mid and top each repeated
    // it in LogCompletion.
    EXPECT_TRUE(irp->PendingReturned);
    EXPECT_EQ(irp->IoStatus.Information, 42u);

    // Reuse: the status given, every stack location clear, not cancelled.
    irp->Cancel = TRUE;
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->IoStatus.Information, 0u);
    EXPECT_FALSE(irp->Cancel);
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    EXPECT_EQ(next->CompletionRoutine, nullptr);
    EXPECT_EQ(next->MajorFunction, 0);
    s_.mode = Bottom::Complete;
    next->MajorFunction = IRP_MJ_READ;
    // Reuse also removed the creator's routine, so this round ends without setting done.
    EXPECT_EQ(IoCallDriver(s_.top, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
}

TEST_F(Irps, CancelRunsTheCancelRoutineOnceAlsoWhenCompletionRacesIt) {
    s_.mode = Bottom::PendCancellable;
    PIRP irp = NewIrp();
    ASSERT_EQ(IoCallDriver(s_.top, irp), STATUS_PENDING);
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_FALSE(IoCancelIrp(irp));  // the routine is gone with the first cancel
    EXPECT_EQ(s_.cancels.load(), 1);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    IoFreeIrp(irp);

    // Repeated to let the two threads meet in different orders.
    for (int round = 0; round < 50; ++round) {
        s_.cancels = 0;
        s_.log.clear();
        PIRP raced = NewIrp();
        ASSERT_EQ(IoCallDriver(s_.top, raced), STATUS_PENDING);
        PIRP held = s_.held;
        std::atomic<bool> completedByDriver{false};
        // IoSetCancelRoutine and IoCancelIrp both swap the routine out atomically. Whoever
        // receives the non-null pointer owns the completion, so only one thread completes the IRP
        // and writes the log.
        std::thread completer([&] {
            // The driver's own completion: only when it takes the cancel routine back.
            if (IoSetCancelRoutine(held, nullptr) != nullptr) {
                held->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(held, IO_NO_INCREMENT);
                completedByDriver = true;
            }
        });
        const BOOLEAN cancelled = IoCancelIrp(raced);
        // The join must come before the checks and the free, since the completer may still be
        // using the IRP and sets its flag only after completing it.
        completer.join();
        EXPECT_NE(cancelled != FALSE, completedByDriver.load());
        EXPECT_EQ(s_.cancels.load(), cancelled ? 1 : 0);
        EXPECT_EQ(raced->IoStatus.Status, cancelled ? STATUS_CANCELLED : STATUS_SUCCESS);
        IoFreeIrp(raced);
    }
}

TEST_F(Irps, BuiltDeviceControlsCopyBackAndSignal) {
    // The bottom device answers with its input reversed.
    s_.driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT device, PIRP irp) {
        if (device != g_stack->bottom) {
            // Skipping hands the same stack location to the next device. That is allowed here
            // because these devices set no completion routine.
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(device == g_stack->top ? g_stack->mid : g_stack->bottom, irp);
        }
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        auto* b = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
        const ULONG n = s->Parameters.DeviceIoControl.InputBufferLength;
        // Buffered input and output share one system buffer, so the answer is made in place.
        // Information is then 4, and only 4 of the 8 output bytes are copied back; the others stay
        // 0.
        std::reverse(b, b + n);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = n;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    UCHAR in[4] = {1, 2, 3, 4};
    UCHAR out[8] = {};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    const ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // The I/O manager frees an IRP built this way when it completes, so there is no IoFreeIrp, and
    // its fields must be read before it is sent.
    PIRP irp = IoBuildDeviceIoControlRequest(code, s_.top, in, sizeof in, out, sizeof out, FALSE,
                                             &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(IoCallDriver(s_.top, irp), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Information, 4u);
    EXPECT_THAT(out, ElementsAre(4, 3, 2, 1, 0, 0, 0, 0));

    PIRP internal = IoBuildDeviceIoControlRequest(code, s_.top, nullptr, 0, nullptr, 0, TRUE,
                                                  &event, &iosb);
    EXPECT_EQ(IoGetNextIrpStackLocation(internal)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    // The internal request goes to the default dispatch of this driver, which logs and passes.
    s_.mode = Bottom::Complete;
    IoCallDriver(s_.top, internal);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
}

using IrpsDeathTest = Irps;

TEST_F(IrpsDeathTest, TheVerifierStopsMisusedIrps) {
    // Each EXPECT_DEATH block runs in a child process, so the modes set and the IRPs left behind
    // do not reach the next block.
    EXPECT_DEATH(
        {
            PIRP irp = NewIrp();
            IoCallDriver(s_.top, irp);  // completed back to its creator
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        },
        "MULTIPLE_IRP_COMPLETE_REQUESTS");
    // The bottom device still holds the pending IRP, so its creator may not free it yet.
    EXPECT_DEATH(
        {
            s_.mode = Bottom::Pend;
            PIRP irp = NewIrp();
            IoCallDriver(s_.top, irp);
            IoFreeIrp(irp);
        },
        "freed while a driver owns it");
    // An IRP with one location is used up by the first call, at location 1, and the second call
    // would need location 0.
    EXPECT_DEATH(
        {
            // The lowest driver sends its IRP on: no location is left for another device.
            s_.mode = Bottom::Pend;
            PIRP irp = IoAllocateIrp(1, FALSE);
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
            IoCallDriver(s_.bottom, irp);
            IoCallDriver(s_.bottom, s_.held);
        },
        "NO_MORE_IRP_STACK_LOCATIONS");
    // A driver must take its cancel routine back before completing, as the completer thread in the
    // race test does. Otherwise a cancel could run on a finished IRP.
    EXPECT_DEATH(
        {
            s_.mode = Bottom::PendCancellable;
            PIRP irp = NewIrp();
            IoCallDriver(s_.top, irp);
            IoCompleteRequest(s_.held, IO_NO_INCREMENT);
        },
        "cancel routine still set");
}

}  // namespace
