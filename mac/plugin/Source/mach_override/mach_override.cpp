/*
 * Redirects a function by overwriting its entry with a 5-byte jump. mach_override_ptr finds the
 * real entry, measures whole instructions until the jump fits, then builds the islands with
 * allocateBranchIsland and setBranchIslandTarget_i386. Displaced relative jumps are corrected for
 * their new address, and makeIslandExecutable runs on each island. The entry is written last, so a
 * failure at an earlier step leaves the function's code bytes unchanged and the islands are
 * released.
 */
#include "mac/plugin/Source/mach_override/mach_override.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#if !defined(__x86_64__)
#error "function-entry patching is x86-64 code"
#endif

// The jump takes 6 bytes after the 32 displaced ones, so its target sits at 32 + 6 = 38. A zero
// displacement makes the CPU read the address right behind the jump, and no register is changed on
// the way.
const uint8_t kIslandTemplate[kIslandInstructionsSize] = {
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,  // displaced instructions
    0xFF, 0x25, 0x00, 0x00, 0x00, 0x00,                          // jmp qword [rip+0]
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // its target
};

// clang-format off
const InstructionPattern possibleInstructions[] = {
    {1, {0xFF}, {0xE9}, 0, 4},                          // jmp rel32
    {1, {0xFF}, {0x90}, 0, 0},                          // nop
    {1, {0xF8}, {0x50}, 0, 0},                          // push r64
    {3, {0xFF, 0xFF, 0xFF}, {0x48, 0x89, 0xE5}, 0, 0},  // mov rbp, rsp
    {3, {0xFF, 0xFF, 0xFF}, {0x48, 0x83, 0xEC}, 0, 1},  // sub rsp, imm8
    {2, {0xFB, 0xFF}, {0x48, 0x89}, 1, 0},              // REX.W(R) mov r/m64, r64
    {4, {0xFF, 0xFF, 0xFF, 0xFF}, {0x40, 0x0F, 0xBE, 0xCE}, 0, 0},  // movsx ecx, sil
    {2, {0xFF, 0xF8}, {0x41, 0x50}, 0, 0},              // push r8-r15
    {2, {0xFF, 0xFF}, {0x41, 0x89}, 1, 0},              // REX.B mov r/m32, r32
    {1, {0xFF}, {0x85}, 1, 0},                          // test r/m32, r32
    {1, {0xF8}, {0xB8}, 0, 4},                          // mov r32, imm32
    {2, {0xFF, 0xFF}, {0xFF, 0x77}, 0, 1},              // push qword [rdi+disp8]
    {2, {0xFF, 0xFF}, {0x31, 0xC0}, 0, 0},              // xor eax, eax
    {2, {0xFF, 0xFF}, {0x89, 0xF8}, 0, 0},              // mov eax, edi
    {0, {0}, {0}, 0, 0},
};
// clang-format on

namespace mach_override_detail {

// x86 instructions are at most 15 bytes long.
constexpr size_t kMaxInstruction = 15;

// Bytes of a ModRM operand (the ModRM byte, a SIB byte, a displacement); 0 for a RIP-relative
// operand, which would address something else once moved.
size_t OperandLength(const uint8_t* operand, size_t available) {
    if (available < 1)
        return 0;
    const uint8_t modrm = operand[0];
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    if (mod == 3)
        return 1;
    size_t length = 1;
    // rm 4 announces a SIB byte. The operand 44 24 08 has mod 1 and rm 4: ModRM, SIB and disp8
    // make 3 bytes.
    if (rm == 4) {
        if (available < 2)
            return 0;
        const uint8_t base = operand[1] & 7;
        ++length;
        if (mod == 0 && base == 5)
            length += 4;  // no base register: disp32
    } else if (mod == 0 && rm == 5) {
        return 0;  // [rip + disp32]
    }
    if (mod == 1)
        length += 1;
    else if (mod == 2)
        length += 4;
    return length <= available ? length : 0;
}

bool RowMatches(const InstructionPattern& row, const uint8_t* code, size_t available) {
    if (row.length > available)
        return false;
    for (uint32_t i = 0; i < row.length; ++i) {
        // The mask drops the bits that may vary: mask F8 with constraint 50 accepts 50 to 57, a
        // push of any of eight registers.
        if ((code[i] & row.mask[i]) != row.constraint[i])
            return false;
    }
    return true;
}

void ReportError(mach_error_t error, int line) {
    std::fprintf(stderr, "err = %x %s:%d\n", unsigned(error), __FILE__, line);
}

int32_t ReadI32(const uint8_t* p) {
    // Displacements inside code have no alignment, so the value is copied out and not read through
    // a cast pointer.
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

bool FitsRel32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// One store of eight bytes: a thread entering the function sees the old bytes or the new ones.
void StoreEightBytes(void* target, uint64_t word) {
    // Volatile assembly keeps this a single store, and the memory clobber stops the compiler from
    // moving earlier island writes behind it.
    asm volatile("movq %1, (%0)" : : "r"(target), "r"(word) : "memory");
}

}  // namespace mach_override_detail

using namespace mach_override_detail;

size_t MeasureInstruction(const uint8_t* code, size_t available) {
    if (available > kMaxInstruction)
        available = kMaxInstruction;
    // The first matching row decides; if its operand cannot be measured, later rows are not tried.
    // For 48 89 45 F8 the mov row gives 2 fixed bytes and the operand 2 more, so 4.
    for (const InstructionPattern* row = possibleInstructions; row->length != 0; ++row) {
        if (!RowMatches(*row, code, available))
            continue;
        size_t length = row->length;
        if (row->modrmLength) {
            const size_t operand = OperandLength(code + length, available - length);
            if (operand == 0)
                return 0;
            length += operand;
        }
        length += row->immediate;
        return length <= available ? length : 0;
    }
    return 0;
}

// Returns 0 once the entry is patched. The pointer stored through originalFunctionReentryIsland is
// usable only in that case, because the failure path frees the island; passing null skips the
// re-entry island.
mach_error_t mach_override_ptr(void* originalFunctionAddress, const void* overrideFunctionAddress,
                               void** originalFunctionReentryIsland) {
    assert(originalFunctionAddress != nullptr && overrideFunctionAddress != nullptr);
    // Repeats the assert because asserts disappear in NDEBUG builds.
    if (originalFunctionAddress == nullptr || overrideFunctionAddress == nullptr)
        return KERN_INVALID_ARGUMENT;

    // Follow import stubs (jmp qword [rip+disp32]) to the function itself.
    auto* target = static_cast<uint8_t*>(originalFunctionAddress);
    // The address slot is relative to the end of the 6-byte stub. The limit of 16 hops ends a
    // circular chain; a stub still left then matches no table row and is refused below.
    for (int hops = 0; target[0] == 0xFF && target[1] == 0x25 && hops < 16; ++hops) {
        const int32_t displacement = ReadI32(target + 2);
        void* next = nullptr;
        std::memcpy(&next, target + 6 + displacement, sizeof(next));
        target = static_cast<uint8_t*>(next);
        if (target == nullptr)
            return kPatchNotPossible;
    }

    // Measure the instructions to displace.
    size_t covered = 0;
    size_t lengths[kIslandDisplacedMax + 1] = {};
    size_t count = 0;
    bool possible = true;
    // Only whole instructions can move. 55, 48 89 E5 and 48 83 EC 20 measure 1 + 3 + 4: after two,
    // 4 bytes are too few for the jump, so covered becomes 8.
    while (covered < 5) {
        const size_t length = MeasureInstruction(target + covered, kMaxInstruction);
        if (length == 0) {
            std::fprintf(stderr,
                         "mach_override: some instructions unknown! Need to update "
                         "mach_override.c\n");
            possible = false;
            break;
        }
        lengths[count++] = length;
        covered += length;
    }
    if (covered > kIslandDisplacedMax) {
        ReportError(kPatchNotPossible, __LINE__);
        return kPatchNotPossible;
    }
    uint8_t displaced[32];
    // NOPs fill the space behind the displaced code, so execution slides through to the island's
    // jump: 8 displaced bytes leave 24 NOPs.
    std::memset(displaced, 0x90, sizeof(displaced));
    std::memcpy(displaced, target, covered);
    if (!possible) {
        ReportError(kPatchNotPossible, __LINE__);
        return kPatchNotPossible;
    }

    uint64_t original = 0;
    std::memcpy(&original, target, sizeof(original));
    // VM_PROT_COPY gives this task its own copy of the code page, so the write does not reach the
    // mapped file or other processes.
    mach_error_t err =
        vm_protect(mach_task_self(), vm_address_t(target), 8, false, VM_PROT_ALL | VM_PROT_COPY);
    if (err != 0)
        err = vm_protect(mach_task_self(), vm_address_t(target), 8, false,
                         VM_PROT_READ | VM_PROT_WRITE | VM_PROT_COPY);
    if (err != 0) {
        ReportError(err, __LINE__);
        return err;
    }

    BranchIsland* escape = nullptr;
    BranchIsland* reentry = nullptr;
    err = allocateBranchIsland(&escape, 1, target);
    if (err != 0)
        ReportError(err, __LINE__);
    if (err == 0)
        err = setBranchIslandTarget_i386(escape, overrideFunctionAddress, nullptr);

    // rel32 counts from the end of the 5-byte jump. With target 0x100001000 and escape 0x180000000
    // it is 0x7FFFEFFB, just inside the signed 32-bit range. If no island was allocated the value
    // goes unused.
    const int64_t jump =
        int64_t(reinterpret_cast<uintptr_t>(escape)) - int64_t(uintptr_t(target) + 5);
    if (err == 0 && !FitsRel32(jump)) {
        err = kPatchNotPossible;  // the 5-byte jump cannot reach the island
        ReportError(err, __LINE__);
    }

    if (err == 0 && originalFunctionReentryIsland != nullptr) {
        err = allocateBranchIsland(&reentry, 1, escape);
        if (err != 0)
            ReportError(err, __LINE__);
        else
            *originalFunctionReentryIsland = reentry;
    }

    // Relocate the displaced relative jumps for their place in the re-entry island.
    if (err == 0 && reentry != nullptr) {
        size_t offset = 0;
        for (size_t i = 0; i < count && err == 0; ++i) {
            // offset always stands on an instruction start, so an E9 inside an immediate is not
            // mistaken for a jump. An entry patched earlier begins with E9 too and takes this
            // path.
            if (displaced[offset] == 0xE9) {
                // The instruction keeps its offset but its base moves from target to reentry, so
                // the difference is added. With target 0x1000, reentry 0x3000 and displacement
                // 0x5000 the new value is 0x3000; both jumps reach 0x6005.
                const int64_t moved = int64_t(ReadI32(displaced + offset + 1)) +
                                      (int64_t(uintptr_t(target)) - int64_t(uintptr_t(reentry)));
                if (!FitsRel32(moved)) {
                    err = kPatchNotPossible;
                    ReportError(err, __LINE__);
                    break;
                }
                const int32_t value = int32_t(moved);
                std::memcpy(displaced + offset + 1, &value, sizeof(value));
            }
            offset += lengths[i];
        }
        // Returns to target + covered, not target + 5, which may lie inside a displaced
        // instruction.
        if (err == 0)
            err = setBranchIslandTarget_i386(reentry, target + covered, displaced);
    }

    if (err == 0) {
        // Must come before the entry is patched, since another thread may run into the island
        // right after that store.
        err = makeIslandExecutable(escape);
        if (err == 0 && reentry != nullptr)
            err = makeIslandExecutable(reentry);
        if (err != 0)
            ReportError(err, __LINE__);
    }

    if (err == 0) {
        uint64_t patch = original;
        const uint32_t rel32 = uint32_t(int32_t(jump));
        // Bytes 0 to 4 become E9 and the little-endian displacement, and bytes 5 to 7 keep their
        // old content. A jump of 0x7FFFEFFB is written as E9 FB EF FF 7F.
        patch = (patch & 0xFFFFFF0000000000ull) | 0xE9ull | (uint64_t(rel32) << 8);
        StoreEightBytes(target, patch);
        return 0;
    }
    if (escape != nullptr)
        freeBranchIsland(escape);
    if (reentry != nullptr)
        freeBranchIsland(reentry);
    return err;
}

mach_error_t allocateBranchIsland(BranchIsland** island, int allocateHigh, void* nearAddress) {
    assert(island != nullptr);
    vm_size_t pageSize = 0;
    mach_error_t err = host_page_size(mach_host_self(), &pageSize);
    if (err != 0)
        return err;
    assert(sizeof(BranchIsland) <= pageSize);
    // Starts in the middle of the 4 GB block holding nearAddress, which suits the reach of a rel32
    // jump: 0x100001000 gives 0x180000000. The search then steps down one page at a time, and
    // callers must still check the distance.
    vm_address_t candidate = (vm_address_t(nearAddress) & ~vm_address_t(0xFFFFFFFFu)) + 0x80000000u;
    while (candidate != 0) {
        vm_address_t page = candidate;
        // VM_FLAGS_FIXED asks for exactly this page and fails with KERN_NO_SPACE if it is taken.
        // Only that error continues the search.
        err = vm_allocate(mach_task_self(), &page, pageSize, VM_FLAGS_FIXED);
        if (err == KERN_SUCCESS) {
            auto* result = reinterpret_cast<BranchIsland*>(page);
            result->allocatedHigh = allocateHigh ? 1 : 1;
            *island = result;
            return 0;
        }
        if (err != KERN_NO_SPACE)
            return err;
        candidate -= pageSize;
    }
    return KERN_NO_SPACE;
}

mach_error_t freeBranchIsland(BranchIsland* island) {
    assert(island != nullptr);
    vm_size_t pageSize = 0;
    const mach_error_t err = host_page_size(mach_host_self(), &pageSize);
    if (err != 0)
        return err;
    // Each island owns a whole page, so the page goes with it.
    return vm_deallocate(mach_task_self(), vm_address_t(island), pageSize);
}

mach_error_t setBranchIslandTarget_i386(BranchIsland* island, const void* branchTo,
                                        const void* instructions) {
    std::memcpy(island->instructions, kIslandTemplate, sizeof(kIslandTemplate));
    // instructions must offer 32 readable bytes, padded with NOPs. Null keeps the template's NOPs,
    // as the escape island needs.
    if (instructions != nullptr)
        std::memcpy(island->instructions, instructions, 32);
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(branchTo));
    std::memcpy(island->instructions + kIslandTargetOffset, &address, sizeof(address));
    msync(island->instructions, sizeof(island->instructions), MS_INVALIDATE);
    return 0;
}

mach_error_t makeIslandExecutable(void* address) {
    vm_size_t pageSize = 0;
    if (host_page_size(mach_host_self(), &pageSize) != 0)
        return kPatchNotPossible;
    // mprotect needs a page-aligned start: with 4096-byte pages, 0x17FFFF010 is rounded down to
    // 0x17FFFF000.
    void* page = reinterpret_cast<void*>(uintptr_t(address) & ~uintptr_t(pageSize - 1));
    if (mprotect(page, pageSize, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return kPatchNotPossible;
    if (msync(page, pageSize, MS_INVALIDATE) != 0)
        return kPatchNotPossible;
    return 0;
}
