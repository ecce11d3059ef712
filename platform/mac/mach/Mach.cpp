/*
 * Answers a small set of Mach calls for one process: ports, page size, virtual memory and absolute
 * time. The memory calls first check the task port, then widen the byte range to whole pages
 * through PageRange, hand it to mmap, munmap or mprotect, and translate the failure into a KERN_
 * code. The range and protection helpers hold no state, so the kernel's own mappings are the
 * record of what is allocated. Time comes from MacSystem::ClockNow, converted to integer
 * nanoseconds.
 */
#include <mach/mach.h>

#include "mac/Clock.h"

#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The two ports must differ from each other and from 0: the calls compare for equality, so a host
// port passed as a task is refused.
constexpr mach_port_t kTaskSelfPort = 0x103;
constexpr mach_port_t kHostSelfPort = 0x203;

// The size is asked for once and kept. The masks built from it, page - 1 and its complement, work
// only because a page size is a power of two.
vm_size_t MachPageSize() {
    static const vm_size_t size = static_cast<vm_size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool IsOwnTask(vm_map_t task) {
    return task == kTaskSelfPort;
}

// Rounds [address, address + size) out to whole pages; false when the range wraps.
bool PageRange(vm_address_t address, vm_size_t size, vm_address_t* start, vm_size_t* length) {
    const vm_size_t page = MachPageSize();
    const vm_address_t first = address & ~(page - 1);
    // The first test keeps address + size from wrapping, which the second relies on; the second
    // leaves room for the page - 1 added when rounding up.
    if (size > UINTPTR_MAX - address || address + size > UINTPTR_MAX - (page - 1))
        return false;
    // With 4096-byte pages, address 0x1ffe and size 4 touch two pages: first is 0x1000, end is
    // 0x3000 and the length 0x2000.
    const vm_address_t end = (address + size + page - 1) & ~(page - 1);
    *start = first;
    *length = end - first;
    return true;
}

// Translates bit by bit. VM_PROT_COPY has no counterpart and drops out, so 0x13 becomes PROT_READ
// | PROT_WRITE.
int HostProtection(vm_prot_t prot) {
    int result = PROT_NONE;
    if (prot & VM_PROT_READ)
        result |= PROT_READ;
    if (prot & VM_PROT_WRITE)
        result |= PROT_WRITE;
    if (prot & VM_PROT_EXECUTE)
        result |= PROT_EXEC;
    return result;
}

}  // namespace

extern "C" {

mach_port_t mach_task_self(void) {
    return kTaskSelfPort;
}

mach_port_t mach_host_self(void) {
    return kHostSelfPort;
}

kern_return_t host_page_size(host_t host, vm_size_t* pageSize) {
    if (host != kHostSelfPort || pageSize == nullptr)
        return KERN_INVALID_ARGUMENT;
    *pageSize = MachPageSize();
    return KERN_SUCCESS;
}

kern_return_t vm_allocate(vm_map_t task, vm_address_t* address, vm_size_t size, int flags) {
    if (!IsOwnTask(task) || address == nullptr || size == 0)
        return KERN_INVALID_ARGUMENT;
    // VM_FLAGS_FIXED is 0, so a fixed request is simply one without the ANYWHERE bit; other bits
    // are refused.
    if ((flags & ~VM_FLAGS_ANYWHERE) != 0)
        return KERN_INVALID_ARGUMENT;
    vm_address_t start = 0;
    vm_size_t length = 0;
    const bool anywhere = (flags & VM_FLAGS_ANYWHERE) != 0;
    if (!PageRange(anywhere ? 0 : *address, size, &start, &length))
        return KERN_INVALID_ADDRESS;
    // PageRange would quietly round an unaligned address down, and the caller would get memory at
    // another address than it asked for. A fixed request must therefore start on a page boundary.
    if (!anywhere && (*address & (MachPageSize() - 1)) != 0)
        return KERN_INVALID_ADDRESS;
    int mapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* hint = nullptr;
    if (!anywhere) {
        // MAP_FIXED_NOREPLACE fails with EEXIST over any existing mapping; older kernels
        // treat the flag as a hint, which the address check below catches.
        mapFlags |= MAP_FIXED_NOREPLACE;
        hint = reinterpret_cast<void*>(start);
    }
    void* mapped = mmap(hint, length, PROT_READ | PROT_WRITE, mapFlags, -1, 0);
    if (mapped == MAP_FAILED) {
        if (errno == EEXIST)
            return KERN_NO_SPACE;
        // The same errno has two answers: with a free choice of address memory itself is short,
        // while at a fixed address that spot cannot be had.
        if (errno == ENOMEM)
            return anywhere ? KERN_RESOURCE_SHORTAGE : KERN_NO_SPACE;
        return KERN_INVALID_ADDRESS;
    }
    if (!anywhere && reinterpret_cast<vm_address_t>(mapped) != start) {
        // The kernel placed the pages elsewhere. They belong to this call and would leak if not
        // released; *address keeps the caller's value.
        munmap(mapped, length);
        return KERN_NO_SPACE;
    }
    *address = reinterpret_cast<vm_address_t>(mapped);
    return KERN_SUCCESS;
}

kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size) {
    if (!IsOwnTask(task))
        return KERN_INVALID_ARGUMENT;
    if (size == 0)
        return KERN_SUCCESS;
    vm_address_t start = 0;
    vm_size_t length = 0;
    if (!PageRange(address, size, &start, &length))
        return KERN_INVALID_ADDRESS;
    // munmap also succeeds where nothing is mapped, so releasing a free range reports success.
    if (munmap(reinterpret_cast<void*>(start), length) != 0)
        return KERN_INVALID_ADDRESS;
    return KERN_SUCCESS;
}

kern_return_t vm_protect(vm_map_t task, vm_address_t address, vm_size_t size, boolean_t setMaximum,
                         vm_prot_t newProtection) {
    if (!IsOwnTask(task))
        return KERN_INVALID_ARGUMENT;
    // Checked ahead of the setMaximum and zero-size shortcuts, so unknown bits are refused even
    // when the call would change nothing.
    if ((newProtection & ~(VM_PROT_ALL | VM_PROT_COPY)) != 0)
        return KERN_INVALID_ARGUMENT;
    // There is no separate maximum protection here: setting it changes nothing.
    if (setMaximum)
        return KERN_SUCCESS;
    if (size == 0)
        return KERN_SUCCESS;
    vm_address_t start = 0;
    vm_size_t length = 0;
    if (!PageRange(address, size, &start, &length))
        return KERN_INVALID_ADDRESS;
    // VM_PROT_COPY asks for a private copy of the pages: the process's private mappings (its
    // code among them) already copy on write, so the protection alone is applied.
    if (mprotect(reinterpret_cast<void*>(start), length, HostProtection(newProtection)) != 0) {
        // mprotect gives ENOMEM when part of the range is not mapped, which is an address error to
        // the caller; other failures count as a refused protection.
        return errno == ENOMEM ? KERN_INVALID_ADDRESS : KERN_PROTECTION_FAILURE;
    }
    return KERN_SUCCESS;
}

}  // extern "C"

extern "C" {

uint64_t mach_absolute_time(void) {
    const double seconds = MacSystem::ClockNow();
    // Rounds to the nearest nanosecond, so 100.25 s gives 100250000000. A negative time would wrap
    // to a huge unsigned value, hence the 0.
    return seconds > 0 ? uint64_t(std::llround(seconds * 1e9)) : 0;
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (info == nullptr)
        return KERN_INVALID_ARGUMENT;
    // mach_absolute_time already counts nanoseconds, so ticks * numer / denom must leave the value
    // as it is.
    info->numer = 1;
    info->denom = 1;
    return KERN_SUCCESS;
}

}  // extern "C"
