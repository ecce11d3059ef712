// Work items on the passive-level worker, and MDLs of non-paged pool.
#include <atomic>

#include <gtest/gtest.h>
#include <wdk/hxkernel.h>

#include <wdm.h>

namespace work_item_mdl_test {

// The initial Irql is HIGH_LEVEL so that a later PASSIVE_LEVEL can only have been written by the
// routine.
struct Seen {
    std::atomic<int> Runs{0};
    KIRQL Irql = HIGH_LEVEL;
    PDEVICE_OBJECT Device = nullptr;
    PIO_WORKITEM FreeMe = nullptr;
};

void Routine(PDEVICE_OBJECT device, PVOID context) {
    auto* seen = static_cast<Seen*>(context);
    seen->Irql = KeGetCurrentIrql();
    seen->Device = device;
    if (seen->FreeMe)
        IoFreeWorkItem(seen->FreeMe);  // an item may free itself
    // Counted last, after the other fields are written. It touches only seen, as the item may be
    // gone by now.
    ++seen->Runs;
}

// The context comes from KeInitializeDpc and the item from the first argument of KeInsertQueueDpc.
void QueueFromDpc(PKDPC, PVOID context, PVOID item, PVOID) {
    IoQueueWorkItem(static_cast<PIO_WORKITEM>(item), Routine, DelayedWorkQueue, context);
}

class WorkItems : public testing::Test {
protected:
    void SetUp() override {
        // With the manual clock, queued DPCs and work run when a test calls HxClockAdvance, so the
        // checks after it need no waiting.
        HxClockSetManual(true);
        ASSERT_EQ(IoCreateDevice(&driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        IoDeleteDevice(device_);
        HxClockSetManual(false);
    }
    DRIVER_OBJECT driver_{};
    PDEVICE_OBJECT device_ = nullptr;
};

TEST_F(WorkItems, RunAtPassiveLevelOnceQueuedEvenFromADpcAndMayFreeThemselves) {
    Seen seen;
    PIO_WORKITEM item = IoAllocateWorkItem(device_);
    ASSERT_NE(item, nullptr);
    KDPC dpc;
    KeInitializeDpc(&dpc, QueueFromDpc, &seen);
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, item, nullptr));
    HxClockAdvance(10000);  // runs the DPC, then the work it queued
    EXPECT_EQ(seen.Runs, 1);
    EXPECT_EQ(seen.Irql, PASSIVE_LEVEL);
    EXPECT_EQ(seen.Device, device_);
    // The same item again, freed by its own routine.
    seen.FreeMe = item;
    IoQueueWorkItem(item, Routine, DelayedWorkQueue, &seen);
    HxClockAdvance(10000);
    EXPECT_EQ(seen.Runs, 2);
    // An item belongs to a device object; without one nothing is allocated.
    EXPECT_EQ(IoAllocateWorkItem(nullptr), nullptr);
}

TEST(Mdls, DescribeNonPagedPoolAndMapToTheSystemAddressInKernelMode) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 100, HX_TAG("MdlT"));
    PMDL mdl = IoAllocateMdl(block, 100, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    // Non-paged pool already has a system address, so the kernel mapping is the block's own
    // address and no second one.
    EXPECT_EQ(
        MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority),
        block);
    // Outside a user-mode request there is no process to map into.
    EXPECT_EQ(
        MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority),
        nullptr);
    MmUnmapLockedPages(block, mdl);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(block, HX_TAG("MdlT"));
    EXPECT_EQ(IoAllocateMdl(nullptr, 4, FALSE, FALSE, nullptr), nullptr);
}

// The address handed to the unmap lies four bytes past the one the MDL describes. The statement
// runs in a child process, so the stop does not end the other tests.
TEST(MdlsDeathTest, UnmappingWhatIsNotMappedStops) {
    EXPECT_DEATH(
        {
            UCHAR local[16];
            PMDL mdl = IoAllocateMdl(local, sizeof local, FALSE, FALSE, nullptr);
            MmBuildMdlForNonPagedPool(mdl);
            MmUnmapLockedPages(local + 4, mdl);
        },
        "not mapped by this MDL");
}

}  // namespace work_item_mdl_test
