/*
 * Builds small x86-64 functions byte by byte in executable memory, hooks them with
 * mach_override_ptr, and checks the outcome both by calling the code and by reading the bytes
 * written. A successful hook puts a 5-byte relative jump at the entry, which leads to an escape
 * island that jumps on to Replacement. When the caller asks for a re-entry pointer, a second
 * island holds the displaced instructions and then jumps back behind them. Other tests check that
 * a refused entry keeps its bytes, and try the length decoder MeasureInstruction on its own.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mac/plugin/Source/mach_override/mach_override.h"

namespace {

// A page of executable memory to build functions in.
struct CodePage {
    uint8_t* base = nullptr;
    size_t size = 0;
    // A failed mapping leaves base null, so a test asserts on base before its first Put.
    CodePage() {
        size = size_t(sysconf(_SC_PAGESIZE)) * 2;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~CodePage() {
        if (base)
            munmap(base, size);
    }
    // Copies without a bounds check: offset plus the number of bytes must stay within size.
    uint8_t* Put(size_t offset, std::vector<uint8_t> bytes) {
        std::memcpy(base + offset, bytes.data(), bytes.size());
        return base + offset;
    }
};

int Replacement() {
    return 7;
}

using IntFn = int (*)();

// push rbp; mov rbp, rsp; push r15; mov eax, value; pop r15; pop rbp; ret
std::vector<uint8_t> FrameReturning(uint32_t value) {
    // The value goes into the mov little-endian, so 42 becomes 2A 00 00 00. The first three
    // instructions take 1 + 3 + 2 bytes; a 5-byte jump would end inside push r15, so a hook has to
    // displace 6 bytes.
    return {0x55,
            0x48,
            0x89,
            0xE5,
            0x41,
            0x57,
            0xB8,
            uint8_t(value),
            uint8_t(value >> 8),
            uint8_t(value >> 16),
            uint8_t(value >> 24),
            0x41,
            0x5F,
            0x5D,
            0xC3};
}

int32_t Rel32At(const uint8_t* p) {
    int32_t v;
    // The offset follows a one-byte opcode and may be unaligned, so it is copied rather than read
    // through a cast pointer.
    std::memcpy(&v, p, 4);
    return v;
}

// A relative jump counts from its own end, which is one opcode byte plus four offset bytes. At
// address 0x1000 with offset 0x100 it leads to 0x1105.
const uint8_t* JumpDestination(const uint8_t* jump) {
    return jump + 5 + Rel32At(jump + 1);
}

// An island jumps through an absolute 8-byte address stored inside it, so its destination is read
// as data and needs no arithmetic.
uint64_t IslandTarget(const void* island) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(island) + kIslandTargetOffset, 8);
    return v;
}

}  // namespace

TEST(MachOverride, AFrameEntryIsDisplacedWithTheNextInstructionAndReentered) {
    CodePage page;
    ASSERT_NE(page.base, nullptr);
    uint8_t* target = page.Put(0, FrameReturning(42));
    void* reentry = nullptr;
    ASSERT_EQ(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), &reentry), 0);
    ASSERT_NE(reentry, nullptr);
    EXPECT_EQ(target[0], 0xE9);
    EXPECT_EQ(reinterpret_cast<IntFn>(target)(), 7);
    // The island runs the copied prologue and then continues at target + 6, so the untouched rest
    // of the function still returns 42.
    EXPECT_EQ(reinterpret_cast<IntFn>(reentry)(), 42);
    // 6 bytes displaced, 26 NOPs, then the jump back to target + 6.
    const auto* island = static_cast<const uint8_t*>(reentry);
    const uint8_t frame[6] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
    EXPECT_EQ(std::memcmp(island, frame, 6), 0);
    for (int i = 6; i < 32; ++i)
        EXPECT_EQ(island[i], 0x90) << i;
    EXPECT_EQ(island[32], 0xFF);
    EXPECT_EQ(island[33], 0x25);
    // Re-entry skips all 6 displaced bytes; going back to target + 5 would start in the middle of
    // push r15.
    EXPECT_EQ(IslandTarget(reentry), uint64_t(uintptr_t(target + 6)));
    // The escape island jumps on to the replacement.
    EXPECT_EQ(IslandTarget(JumpDestination(target)), uint64_t(uintptr_t(&Replacement)));
    // The target's own bytes behind the 5-byte jump stay as they were.
    EXPECT_EQ(target[5], 0x57);
}

TEST(MachOverride, ALeadingJumpIsRelocatedToTheSameDestination) {
    CodePage page;
    ASSERT_NE(page.base, nullptr);
    const uint8_t* body = page.Put(256, FrameReturning(99));
    // jmp body
    const int32_t rel = int32_t(body - (page.base + 5));
    // The body is at 256 and the jump ends at 5, so rel is 251, stored as FB 00 00 00.
    uint8_t* target = page.Put(
        0, {0xE9, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)});
    void* reentry = nullptr;
    ASSERT_EQ(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), &reentry), 0);
    // The copied jump sits at another address, so its offset has to be recomputed; the same four
    // bytes would lead somewhere else.
    EXPECT_EQ(JumpDestination(static_cast<uint8_t*>(reentry)), body);
    EXPECT_EQ(reinterpret_cast<IntFn>(reentry)(), 99);
    EXPECT_EQ(reinterpret_cast<IntFn>(target)(), 7);
}

TEST(MachOverride, ImportStubsAreFollowedToTheFunction) {
    CodePage page;
    ASSERT_NE(page.base, nullptr);
    uint8_t* function = page.Put(512, FrameReturning(5));
    // stub A: jmp [rip+0] -> pointer at 6 -> stub B at 64: jmp [rip+0] -> function
    uint8_t* stubA = page.Put(0, {0xFF, 0x25, 0, 0, 0, 0});
    uint8_t* stubB = page.Put(64, {0xFF, 0x25, 0, 0, 0, 0});
    const uint64_t toB = uintptr_t(stubB), toFunction = uintptr_t(function);
    // With a zero displacement the stub reads its pointer from directly behind its own 6 bytes.
    std::memcpy(stubA + 6, &toB, 8);
    std::memcpy(stubB + 6, &toFunction, 8);
    void* reentry = nullptr;
    ASSERT_EQ(mach_override_ptr(stubA, reinterpret_cast<void*>(&Replacement), &reentry), 0);
    // Both stubs keep their opcode because the hook is placed in the function they end at, so a
    // call through either one is redirected there.
    EXPECT_EQ(stubA[0], 0xFF);
    EXPECT_EQ(stubB[0], 0xFF);
    EXPECT_EQ(function[0], 0xE9);
    EXPECT_EQ(reinterpret_cast<IntFn>(stubA)(), 7);
    EXPECT_EQ(reinterpret_cast<IntFn>(reentry)(), 5);
}

TEST(MachOverride, NoReentryPointerAllocatesNoReentryIsland) {
    CodePage page;
    ASSERT_NE(page.base, nullptr);
    uint8_t* target = page.Put(0, FrameReturning(3));
    ASSERT_EQ(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), nullptr), 0);
    EXPECT_EQ(reinterpret_cast<IntFn>(target)(), 7);
    // Only the escape island's page was taken below the window's middle: the page under it
    // is still free for the next allocation.
    const uint8_t* escape = JumpDestination(target);
    BranchIsland* next = nullptr;
    ASSERT_EQ(allocateBranchIsland(&next, 1, target), 0);
    // A re-entry island would have occupied this page and pushed the probe further down.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(next), escape - sysconf(_SC_PAGESIZE));
    freeBranchIsland(next);
}

TEST(MachOverride, EntriesThatCannotBeMovedAreRefusedAndLeftUntouched) {
    struct Case {
        const char* what;
        std::vector<uint8_t> entry;
    };
    // The first three entries address memory relative to RIP, so a copy run from an island would
    // touch a different address. In the last, push rbp covers only one of the 5 bytes needed, so
    // the decoder has to go on to ud2, which it does not accept.
    const Case cases[] = {
        {"lea rax, [rip+0x10]", {0x48, 0x8D, 0x05, 0x10, 0, 0, 0, 0xC3}},
        {"mov [rip+disp32], rax", {0x48, 0x89, 0x05, 0x10, 0, 0, 0, 0xC3}},
        {"test [rip+disp32], eax", {0x85, 0x05, 0x10, 0, 0, 0, 0xC3, 0x90}},
        {"push rbp; ud2", {0x55, 0x0F, 0x0B, 0x90, 0x90, 0x90}},
    };
    for (const Case& c : cases) {
        CodePage page;
        ASSERT_NE(page.base, nullptr);
        uint8_t* target = page.Put(0, c.entry);
        testing::internal::CaptureStderr();
        void* reentry = nullptr;
        // The status is compared as unsigned because f8000001 has its top bit set and would be
        // negative as a signed 32-bit value.
        EXPECT_EQ(
            uint32_t(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), &reentry)),
            0xf8000001u)
            << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("mach_override: some instructions unknown! Need to update "
                           "mach_override.c\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(std::memcmp(target, c.entry.data(), c.entry.size()), 0) << c.what;
    }
}

TEST(MachOverride, InstructionsAreMeasuredFromTheirOperands) {
    struct Case {
        std::vector<uint8_t> code;
        size_t length;
    };
    // A length of 0 means the instruction cannot be moved: unknown, RIP-relative or cut short. For
    // 48 89 44 24 08 the sum is prefix, opcode, ModRM, SIB and one displacement byte, which makes
    // 5; without the last two bytes the answer is 0.
    const Case cases[] = {
        {{0x48, 0x89, 0xC3}, 3},                    // mov rbx, rax
        {{0x48, 0x89, 0x45, 0xF8}, 4},              // mov [rbp-8], rax
        {{0x48, 0x89, 0x44, 0x24, 0x08}, 5},        // mov [rsp+8], rax
        {{0x48, 0x89, 0x85, 0, 1, 0, 0}, 7},        // mov [rbp+0x100], rax
        {{0x4C, 0x89, 0x04, 0x25, 0, 0, 0, 0}, 8},  // mov [disp32], r8 (SIB, no base)
        {{0x48, 0x89, 0x05, 0, 0, 0, 0}, 0},        // RIP-relative
        {{0x41, 0x57}, 2},                          // push r15
        {{0x41, 0x89, 0xC0}, 3},                    // mov r8d, eax
        {{0x41, 0x89, 0x45, 0x08}, 4},              // mov [r13+8], eax
        {{0x41, 0x8B, 0xC0}, 0},                    // not in the table
        {{0x85, 0xC0}, 2},                          // test eax, eax
        {{0x85, 0x45, 0x08}, 3},                    // test [rbp+8], eax
        {{0x85, 0x84, 0x24, 0, 1, 0, 0}, 7},        // test [rsp+0x100], eax
        {{0x48, 0x83, 0xEC, 0x10}, 4},
        {{0xB8, 1, 2, 3, 4}, 5},
        {{0xFF, 0x77, 0x08}, 3},
        {{0x48, 0x89, 0xE5}, 3},
        {{0x48, 0x89, 0x44}, 0},  // cut short
    };
    for (const Case& c : cases) {
        // The failure message prints two bytes, so a case needs at least two.
        EXPECT_EQ(MeasureInstruction(c.code.data(), c.code.size()), c.length)
            << std::hex << int(c.code[0]) << " " << int(c.code[1]);
    }
}

TEST(MachOverride, MeasuredEntriesAreDisplacedWhole) {
    // mov rax, rbx (3); test eax, eax (2): a torn copy would crash the re-entry island.
    CodePage page;
    ASSERT_NE(page.base, nullptr);
    uint8_t* target = page.Put(0, {0x48, 0x89, 0xD8, 0x85, 0xC0, 0xB8, 11, 0, 0, 0, 0xC3});
    void* reentry = nullptr;
    ASSERT_EQ(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), &reentry), 0);
    // The two measured instructions add up to 3 + 2 = 5 bytes, exactly the size of the jump, so
    // mov eax, 11 stays in place and re-entry starts there.
    EXPECT_EQ(IslandTarget(reentry), uint64_t(uintptr_t(target + 5)));
    EXPECT_EQ(reinterpret_cast<IntFn>(reentry)(), 11);
}

TEST(MachOverride, AnIslandOutOfTheJumpsReachIsRefused) {
    // A target at the top of a 4 GB window whose middle page is taken: the island lands just
    // below the middle, more than 2 GB under the target.
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    // Clears the low 32 bits and adds 4 GB, giving the next window above this program:
    // 0x555512345678 becomes 0x555600000000.
    const uintptr_t base = (uintptr_t(&Replacement) & ~uintptr_t(0xFFFFFFFFu)) + 0x100000000ull;
    // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping. A kernel that does not
    // know the flag treats the address as a hint, so a page placed elsewhere is given back and
    // counted as a failure.
    auto mapAt = [&](uintptr_t address) -> uint8_t* {
        void* p =
            mmap(reinterpret_cast<void*>(address), pageSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        if (p != reinterpret_cast<void*>(address)) {
            munmap(p, pageSize);
            return nullptr;
        }
        return static_cast<uint8_t*>(p);
    };
    uint8_t* middle = mapAt(base + 0x80000000u);
    uint8_t* top = mapAt(base + 0x100000000ull - pageSize);
    // An occupied window says nothing about the hook, so the test is skipped after releasing
    // whichever page was mapped.
    if (middle == nullptr || top == nullptr) {
        if (middle)
            munmap(middle, pageSize);
        if (top)
            munmap(top, pageSize);
        GTEST_SKIP() << "the window is not free";
    }
    // With 4096-byte pages the island would start at base + 0x7FFFF000 and the target at base +
    // 0xFFFFFFC0. They are 0x80000FC0 apart, beyond the 0x80000000 a signed 32-bit offset can
    // reach backwards.
    uint8_t* target = top + pageSize - 64;
    const std::vector<uint8_t> code = FrameReturning(1);
    std::memcpy(target, code.data(), code.size());
    testing::internal::CaptureStderr();
    void* reentry = nullptr;
    EXPECT_EQ(uint32_t(mach_override_ptr(target, reinterpret_cast<void*>(&Replacement), &reentry)),
              0xf8000001u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("err = f8000001"), std::string::npos);
    EXPECT_EQ(std::memcmp(target, code.data(), code.size()), 0);
    // The island's page was given back.
    uint8_t* below = mapAt(base + 0x80000000u - pageSize);
    // The mapping succeeds only if nothing occupies the page, which shows that the refused hook
    // released its island.
    EXPECT_NE(below, nullptr);
    if (below)
        munmap(below, pageSize);
    munmap(middle, pageSize);
    munmap(top, pageSize);
}
