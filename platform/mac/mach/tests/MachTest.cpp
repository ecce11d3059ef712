/*
 * Checks the Mach calls against real memory of the test process and against the simulated clock.
 * The memory tests obtain a page through the calls under test, then look at return codes,
 * addresses and bytes to see that a refused call left things alone. One test changes the
 * protection of a page of the test's own code and runs that code afterwards. The time test
 * switches the process-wide clock to manual and must switch it back.
 */
#include <mach/mach.h>

#include <gtest/gtest.h>

#include "mac/Clock.h"
#include <sys/mman.h>

#include <cstring>

namespace {

// Goes through host_page_size, so the tests use the size the calls themselves round to. On failure
// it returns 0 along with the failed expectation.
vm_size_t PageSize() {
    vm_size_t page = 0;
    EXPECT_EQ(host_page_size(mach_host_self(), &page), KERN_SUCCESS);
    return page;
}

// A free page: reserved then released, so nothing else is mapped there right now.
vm_address_t FreePageAddress() {
    vm_address_t address = 0;
    EXPECT_EQ(vm_allocate(mach_task_self(), &address, PageSize(), VM_FLAGS_ANYWHERE), KERN_SUCCESS);
    EXPECT_EQ(vm_deallocate(mach_task_self(), address, PageSize()), KERN_SUCCESS);
    return address;
}

// Kept out of line so that a call really runs the bytes at its address; an inlined 7 would prove
// nothing about the page.
__attribute__((noinline)) int CodeToPatch() {
    return 7;
}

}  // namespace

TEST(Mach, PortsAndPageSize) {
    EXPECT_NE(mach_task_self(), 0u);
    EXPECT_NE(mach_host_self(), 0u);
    // Holds only on a host with 4 KiB pages.
    EXPECT_EQ(PageSize(), 4096u);
    // Wrong on two counts, a task port and a null result; either alone is refused.
    EXPECT_EQ(host_page_size(mach_task_self(), nullptr), KERN_INVALID_ARGUMENT);
}

TEST(Mach, FixedAllocationTakesExactlyTheFreePageAndRefusesATakenOne) {
    const vm_size_t page = PageSize();
    const vm_address_t wanted = FreePageAddress();
    vm_address_t address = wanted;
    ASSERT_EQ(vm_allocate(mach_task_self(), &address, page, VM_FLAGS_FIXED), KERN_SUCCESS);
    EXPECT_EQ(address, wanted);
    // A fresh anonymous page reads as zeros, so this pattern shows later whether the page was
    // replaced.
    std::memset(reinterpret_cast<void*>(address), 0x5A, page);

    // The page is taken now: a second fixed allocation there fails and leaves its bytes alone.
    vm_address_t again = wanted;
    EXPECT_EQ(vm_allocate(mach_task_self(), &again, page, VM_FLAGS_FIXED), KERN_NO_SPACE);
    EXPECT_EQ(again, wanted);
    // The last byte stands for the whole page: it would read 0 if the second call had mapped over
    // it.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(wanted)[page - 1], 0x5A);

    // A mapping the program made itself is not replaced either.
    void* own = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    vm_address_t over = reinterpret_cast<vm_address_t>(own);
    EXPECT_EQ(vm_allocate(mach_task_self(), &over, page, VM_FLAGS_FIXED), KERN_NO_SPACE);
    munmap(own, page);

    EXPECT_EQ(vm_deallocate(mach_task_self(), wanted, page), KERN_SUCCESS);
}

TEST(Mach, BadArgumentsAreRefused) {
    // One byte past a page boundary, which a fixed allocation refuses instead of rounding down.
    vm_address_t address = FreePageAddress() + 1;
    EXPECT_EQ(vm_allocate(mach_task_self(), &address, PageSize(), VM_FLAGS_FIXED),
              KERN_INVALID_ADDRESS);
    address = 0;
    EXPECT_EQ(vm_allocate(mach_task_self(), &address, 0, VM_FLAGS_ANYWHERE), KERN_INVALID_ARGUMENT);
    // The host port is a valid port but not this task.
    EXPECT_EQ(vm_allocate(mach_host_self(), &address, PageSize(), VM_FLAGS_ANYWHERE),
              KERN_INVALID_ARGUMENT);
    EXPECT_EQ(vm_allocate(mach_task_self(), nullptr, PageSize(), VM_FLAGS_ANYWHERE),
              KERN_INVALID_ARGUMENT);
    // The last page of the address space: it is aligned, so the refusal comes from the two-page
    // range wrapping past the end.
    address = UINTPTR_MAX & ~vm_address_t{4095};
    EXPECT_EQ(vm_allocate(mach_task_self(), &address, 2 * PageSize(), VM_FLAGS_FIXED),
              KERN_INVALID_ADDRESS);
    // 0x100 lies outside VM_PROT_ALL | VM_PROT_COPY (0x17) and is refused before address 0 is
    // looked at.
    EXPECT_EQ(vm_protect(mach_task_self(), 0, PageSize(), false, 0x100), KERN_INVALID_ARGUMENT);
}

TEST(Mach, ProtectMakesACodePageWritableAndExecutable) {
    const vm_size_t page = PageSize();
    auto* code = reinterpret_cast<unsigned char*>(&CodeToPatch);
    // A function seldom starts on a page boundary, so its address is rounded down to the page
    // holding its first byte.
    const vm_address_t start = reinterpret_cast<vm_address_t>(code) & ~(page - 1);
    ASSERT_EQ(vm_protect(mach_task_self(), start, page, false,
                         VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE | VM_PROT_COPY),
              KERN_SUCCESS);
    // The page is writable: write its first byte back as it was, and the code still runs.
    const unsigned char first = code[0];
    code[0] = first;
    ASSERT_EQ(msync(reinterpret_cast<void*>(start), page, MS_INVALIDATE), 0);
    EXPECT_EQ(CodeToPatch(), 7);
    // Takes write access away again and leaves the page readable and executable, which the last
    // call below needs.
    EXPECT_EQ(vm_protect(mach_task_self(), start, page, false, VM_PROT_READ | VM_PROT_EXECUTE),
              KERN_SUCCESS);
    EXPECT_EQ(CodeToPatch(), 7);
}

TEST(MachTime, AbsoluteTimeIsTheMacsClockInNanoseconds) {
    // Only a manual clock stands still between calls, which the exact comparisons below depend on.
    MacSystem::ClockUseManual(100.0);
    mach_timebase_info_data_t timebase{};
    ASSERT_EQ(mach_timebase_info(&timebase), KERN_SUCCESS);
    EXPECT_EQ(timebase.numer, 1u);
    EXPECT_EQ(timebase.denom, 1u);
    EXPECT_EQ(mach_absolute_time(), 100000000000ull);
    // 0.25 has an exact binary form, so the sum is exactly 250000000 ns more.
    MacSystem::ClockAdvance(0.25);
    EXPECT_EQ(mach_absolute_time(), 100250000000ull);
    // The clock is shared by the whole process; left on manual, it would stand still for later
    // tests.
    MacSystem::ClockUseReal();
}
