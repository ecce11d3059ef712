// Memory descriptor lists and their user-mode mappings.
#include <map>
#include <mutex>

#include <wdm.h>

#include <wdk/hxmachine.h>

#include "platform/wdk/KernelInternal.h"

namespace mdl_detail {

constexpr ULONG kMdlTag = HX_TAG("IoMd");

// One live user mapping. Block and Bytes repeat the MDL's StartVa and ByteCount, so the range
// checks below work without reading the MDL.
struct SMapping {
    PMDL Mdl;
    PEPROCESS Process;
    UCHAR* Block;
    ULONG Bytes;
};

// A 32-bit process sees its mappings at addresses below 4 GiB of its own, which only its code
// resolves (HxUserPointer); a 64-bit process sees the block's own address.
constexpr ULONG_PTR kLowMappingBase = 0x20000000;
// A mapping may end exactly here but not beyond it.
constexpr ULONG_PTR kLowMappingEnd = 0xF0000000;

// Lock guards both the map and NextLow. NextLow moves up and is not wound back by an unmap, so a
// low address is not handed out a second time.
struct SMappings {
    std::mutex Lock;
    std::map<ULONG_PTR, SMapping> ByAddress;  // by user address
    ULONG_PTR NextLow = kLowMappingBase;
};

// Created on first use and not destroyed, so an unmap or a pool free late in process exit still
// finds a working lock and map.
SMappings& TheMappings() {
    static SMappings* m = new SMappings;
    return *m;
}

// The rule's number becomes the first parameter of the verifier bug check, with the two pointers
// after it.
[[noreturn]] void Stop(ULONG code, const void* a, const void* b, const char* what) {
    hx::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, code, reinterpret_cast<ULONG_PTR>(a),
                         reinterpret_cast<ULONG_PTR>(b), 0, what);
}

}  // namespace mdl_detail

// StartVa takes the address unrounded, so it is the block's exact start. Zeroing leaves the flags
// clear, and the mapping routine refuses the MDL until MmBuildMdlForNonPagedPool has run.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN, BOOLEAN, PIRP) {
    if (!VirtualAddress || Length == 0)
        return nullptr;
    auto* mdl =
        static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_MDL), mdl_detail::kMdlTag));
    if (!mdl)
        return nullptr;
    RtlZeroMemory(mdl, sizeof(*mdl));
    mdl->Size = CSHORT(sizeof(_MDL));
    mdl->StartVa = VirtualAddress;
    mdl->ByteCount = Length;
    return mdl;
}

void MmBuildMdlForNonPagedPool(PMDL Mdl) {
    if (!Mdl)
        mdl_detail::Stop(0x1063, nullptr, nullptr, "MmBuildMdlForNonPagedPool without an MDL");
    Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
    Mdl->MappedSystemVa = Mdl->StartVa;
}

// A kernel mapping is the block's own address and returns before the IRQL check. A user mapping is
// recorded in the map and in the MDL together, and MmUnmapLockedPages demands that the two agree.
PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE, PVOID,
                                   ULONG, ULONG) {
    using namespace mdl_detail;
    if (!Mdl || !(Mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL))
        Stop(0x1064, Mdl, nullptr, "a mapping of an MDL that describes no locked pages");
    if (AccessMode == KernelMode)
        return Mdl->MappedSystemVa;
    if (KeGetCurrentIrql() > APC_LEVEL)
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), APC_LEVEL, 0, 0,
                             "a user mapping above APC_LEVEL");
    if (Mdl->HxUserVa)
        Stop(0x1065, Mdl, Mdl->HxUserVa, "an MDL mapped into user mode twice");
    if (ExGetPreviousMode() != UserMode)
        return nullptr;  // no user process to map into
    PEPROCESS process = PsGetCurrentProcess();
    SMappings& m = TheMappings();
    std::lock_guard guard(m.Lock);
    auto* block = static_cast<UCHAR*>(Mdl->StartVa);
    // Two MDLs can describe one block, which the HxUserVa test above does not see. In a 64-bit
    // process both would also get the same map key.
    for (const auto& [address, mapping] : m.ByAddress)
        if (mapping.Block == block)
            Stop(0x1065, Mdl, block, "a block mapped into user mode twice");
    ULONG_PTR user = reinterpret_cast<ULONG_PTR>(block);
    if (HxProcessIs32Bit(reinterpret_cast<HXPROCESS>(process))) {
        // Rounds up to 64 KiB: 0x12345 bytes take a span of 0x20000. With the gap, a first mapping
        // at 0x20000000 puts the next one at 0x20030000.
        const ULONG_PTR span = (ULONG_PTR(Mdl->ByteCount) + 0xFFFF) & ~ULONG_PTR(0xFFFF);
        if (m.NextLow + span > kLowMappingEnd)
            return nullptr;  // the process's address space is full
        user = m.NextLow;
        m.NextLow += span + 0x10000;  // a gap between mappings
    }
    m.ByAddress[user] = SMapping{Mdl, process, block, Mdl->ByteCount};
    Mdl->Process = process;
    Mdl->HxUserVa = reinterpret_cast<PVOID>(user);
    return Mdl->HxUserVa;
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl) {
    using namespace mdl_detail;
    if (!Mdl)
        Stop(0x1066, BaseAddress, nullptr, "MmUnmapLockedPages without an MDL");
    // In a 64-bit process the user address equals MappedSystemVa, so HxUserVa decides which of the
    // two mappings is meant.
    if (BaseAddress == Mdl->MappedSystemVa && !Mdl->HxUserVa)
        return;  // a system address: nothing to undo
    SMappings& m = TheMappings();
    std::lock_guard guard(m.Lock);
    auto it = m.ByAddress.find(reinterpret_cast<ULONG_PTR>(BaseAddress));
    if (it == m.ByAddress.end() || it->second.Mdl != Mdl || Mdl->HxUserVa != BaseAddress)
        Stop(0x1066, BaseAddress, Mdl, "an unmap of an address that is not mapped by this MDL");
    // Just callers whose previous mode is user are held to the owning process; a kernel-mode
    // caller may undo the mapping from elsewhere.
    if (it->second.Process != PsGetCurrentProcess() && ExGetPreviousMode() == UserMode)
        Stop(0x1066, BaseAddress, Mdl, "an unmap from another user process");
    m.ByAddress.erase(it);
    Mdl->HxUserVa = nullptr;
    Mdl->Process = nullptr;
}

void IoFreeMdl(PMDL Mdl) {
    if (!Mdl)
        return;
    if (Mdl->HxUserVa)
        mdl_detail::Stop(0x1067, Mdl, Mdl->HxUserVa, "an MDL freed while it is mapped");
    ExFreePoolWithTag(Mdl, mdl_detail::kMdlTag);
}

size_t HxUserMappingCount(PEPROCESS Process) {
    mdl_detail::SMappings& m = mdl_detail::TheMappings();
    std::lock_guard guard(m.Lock);
    size_t count = 0;
    for (const auto& [address, mapping] : m.ByAddress)
        count += mapping.Process == Process ? 1 : 0;
    return count;
}

namespace hx::kernel {

// Compares half-open ranges: a block of 0x100 bytes at 0x1000 collides with memory freed from
// 0x10FF, but not with memory freed from 0x1100.
void CheckFreedMapping(const void* begin, size_t size) {
    mdl_detail::SMappings& m = mdl_detail::TheMappings();
    std::unique_lock lock(m.Lock);
    const auto* lo = static_cast<const UCHAR*>(begin);
    for (const auto& [address, mapping] : m.ByAddress) {
        if (mapping.Block + mapping.Bytes > lo && mapping.Block < lo + size) {
            lock.unlock();
            mdl_detail::Stop(0x1068, begin, mapping.Block,
                             "pool freed while mapped into user mode");
        }
    }
}

void CheckProcessEnded(PEPROCESS process) {
    if (HxUserMappingCount(process) != 0)
        mdl_detail::Stop(0x1069, process, nullptr, "a process ended with a user mapping in it");
}

}  // namespace hx::kernel

void* HxUserPointer(HXPROCESS process, ULONG_PTR userAddress, size_t bytes) {
    mdl_detail::SMappings& m = mdl_detail::TheMappings();
    std::lock_guard guard(m.Lock);
    // upper_bound finds the first mapping that starts after the address, so the one before it is
    // the sole candidate to contain it.
    auto it = m.ByAddress.upper_bound(userAddress);
    if (it == m.ByAddress.begin())
        return nullptr;
    --it;
    const mdl_detail::SMapping& mapping = it->second;
    if (mapping.Process != reinterpret_cast<PEPROCESS>(process))
        return nullptr;
    const ULONG_PTR offset = userAddress - it->first;
    // Subtracting instead of adding keeps a huge size from wrapping. With 0x100 bytes mapped and
    // offset 0xF0, a length of 0x10 passes and 0x11 does not.
    if (offset > mapping.Bytes || bytes > mapping.Bytes - offset)
        return nullptr;
    return mapping.Block + offset;
}
