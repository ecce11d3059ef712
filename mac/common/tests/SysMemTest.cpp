/*
 * Exercises SysMem's aligned and plain allocation, its fill and copy calls, and its injected
 * allocation failures. The aligned tests install an allocator whose block starts are steered by
 * g_shift and recorded in g_blocks, so they can look up both the size SysMem asked for and the
 * place it chose. The shift is read at the moment of allocation and must be set before the SysMem
 * call it should affect. Teardown undoes the allocator and the injection for the next test, then
 * expects g_blocks to be empty, which turns a leak into a failure.
 */
#include "mac/common/SysMem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// A test allocator that places every block at a start of its choosing: each new block (and each
// resize, which always moves) starts `g_shift` bytes into a larger malloc block.
std::map<void*, std::pair<void*, size_t>> g_blocks;  // start -> (malloc block, size)
// Must not exceed the 64 spare bytes of ShiftedAlloc, or the block would run past its malloc
// block. It keeps its value between tests, so a test that installs kShifted sets it first.
size_t g_shift = 0;

void* ShiftedAlloc(size_t size) {
    char* raw = static_cast<char*>(std::malloc(size + 64));
    if (raw == nullptr) {
        return nullptr;
    }
    void* start = raw + g_shift;
    g_blocks[start] = {raw, size};
    return start;
}

void ShiftedFree(void* block) {
    auto it = g_blocks.find(block);
    // A start that was not handed out, null included, fails here and returns before anything is
    // freed.
    ASSERT_NE(it, g_blocks.end());
    std::free(it->second.first);
    g_blocks.erase(it);
}

void* ShiftedRealloc(void* block, size_t size) {
    void* moved = ShiftedAlloc(size);
    // When the new block cannot be had, the old one stays allocated and recorded, as with
    // std::realloc.
    if (moved != nullptr && block != nullptr) {
        const size_t old = g_blocks[block].second;
        // Only the smaller of the two sizes is valid in both blocks. The copy has to come before
        // ShiftedFree releases the source.
        std::memcpy(moved, block, old < size ? old : size);
        ShiftedFree(block);
    }
    return moved;
}

const SysMemTest::Allocator kShifted = {&ShiftedAlloc, &ShiftedRealloc, &ShiftedFree};

class SysMemFixture : public ::testing::Test {
protected:
    void TearDown() override {
        SysMemTest::SetAllocator(nullptr);
        SysMemTest::FailAllocation(0);
        EXPECT_TRUE(g_blocks.empty());
    }
};

// Reads the allocator's own pointer, which SysMem stores in the eight bytes just below an aligned
// block. The argument must be a live block from AlignedAlloc or AlignedRealloc.
uintptr_t StartOf(void* aligned) {
    uintptr_t start;
    std::memcpy(&start, static_cast<char*>(aligned) - 8, 8);
    return start;
}

TEST_F(SysMemFixture, AlignedBlocksLieAtLeastEightBytesIn) {
    SysMemTest::SetAllocator(&kShifted);
    // A start 24 bytes past a 32-byte boundary leaves exactly 8 bytes for the stored pointer. One
    // at 25 just misses that, and the block moves on to 64 - 25 = 39 bytes in, the largest offset.
    for (size_t shift : {0, 1, 8, 24, 25, 31}) {
        g_shift = shift;
        void* p = SysMem::AlignedAlloc(100, 32);
        ASSERT_NE(p, nullptr);
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = StartOf(p);
        EXPECT_EQ(a % 32, 0u);
        EXPECT_GE(a, start + 8);
        EXPECT_LT(a, start + 8 + 32);
        ASSERT_EQ(g_blocks.count(reinterpret_cast<void*>(start)), 1u);
        // The largest offset is 39, so 100 + 32 + 7 = 139 bytes hold the block wherever the start
        // falls.
        EXPECT_EQ(g_blocks[reinterpret_cast<void*>(start)].second, 100u + 32 + 7);
        SysMem::AlignedFree(p);
        EXPECT_TRUE(g_blocks.empty());
    }
}

TEST_F(SysMemFixture, AlignedReallocKeepsTheContentWhenTheOffsetChanges) {
    SysMemTest::SetAllocator(&kShifted);
    g_shift = 0;
    unsigned char* p = static_cast<unsigned char*>(SysMem::AlignedAlloc(64, 32));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) {
        p[i] = static_cast<unsigned char>(i + 1);
    }
    // The allocator copies bytes at their old distance from the start. If the aligned offset
    // differs after the move, SysMem has to shift the content to the new offset, which the loop
    // below checks.
    const uintptr_t oldOffset = reinterpret_cast<uintptr_t>(p) - StartOf(p);
    g_shift = 13;  // the moved block's start has another remainder modulo 32
    unsigned char* q = static_cast<unsigned char*>(SysMem::AlignedRealloc(p, 200, 32));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 32, 0u);
    EXPECT_NE(reinterpret_cast<uintptr_t>(q) - StartOf(q), oldOffset);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(q[i], i + 1) << i;
    }
    // Shrinking keeps what still fits.
    g_shift = 5;
    unsigned char* r = static_cast<unsigned char*>(SysMem::AlignedRealloc(q, 16, 32));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(r[i], i + 1) << i;
    }
    // A failed resize keeps the old block.
    SysMemTest::FailAllocation(1);
    // The injected failure is spent on this call, so the later allocation of fresh succeeds
    // without a reset.
    EXPECT_EQ(SysMem::AlignedRealloc(r, 1000, 32), nullptr);
    EXPECT_EQ(r[3], 4);
    SysMem::AlignedFree(r);
    // A null block behaves as an allocation.
    void* fresh = SysMem::AlignedRealloc(nullptr, 10, 32);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 32, 0u);
    SysMem::AlignedFree(fresh);
}

TEST_F(SysMemFixture, NullAndOverflowingRequests) {
    SysMem::Free(nullptr);
    SysMem::AlignedFree(nullptr);
    // With the 39 bytes of overhead this size wraps round to 18, so an unchecked sum would ask for
    // a tiny block and succeed. The large alignment below wraps in the same way, to 14.
    EXPECT_EQ(SysMem::AlignedAlloc(UINT64_MAX - 20, 32), nullptr);
    EXPECT_EQ(SysMem::AlignedAlloc(UINT64_MAX, 32), nullptr);
    EXPECT_EQ(SysMem::AlignedAlloc(16, UINT64_MAX - 8), nullptr);
    void* p = SysMem::AlignedAlloc(16, 32);
    ASSERT_NE(p, nullptr);
    // This wraps to 8. The refusal must leave p valid, as it is freed next.
    EXPECT_EQ(SysMem::AlignedRealloc(p, UINT64_MAX - 30, 32), nullptr);
    SysMem::AlignedFree(p);
}

TEST_F(SysMemFixture, FillAndCopyReturnTheirFirstArgument) {
    char a[16] = "abcdefghijklmno";
    char b[16];
    EXPECT_EQ(SysMem::Zero(b, sizeof(b)), b);
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(SysMem::Set(b, 'z', 4), b);
    EXPECT_EQ(std::memcmp(b, "zzzz", 4), 0);
    EXPECT_EQ(SysMem::Copy(b, a, sizeof(a)), b);
    EXPECT_STREQ(b, a);
    // Source and target overlap: "abcd" lands one place to the right, giving "aabcdf". A plain
    // forward byte copy would smear the first letter over the range.
    EXPECT_EQ(SysMem::Move(a + 1, a, 4), a + 1);
    EXPECT_EQ(std::memcmp(a, "aabcdf", 6), 0);
}

TEST_F(SysMemFixture, FailureInjectionHitsTheNthAllocation) {
    SysMemTest::FailAllocation(2);
    void* first = SysMem::Alloc(8);
    void* second = SysMem::Alloc(8);
    void* third = SysMem::Alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The refused request counts as well, hence three.
    EXPECT_EQ(SysMemTest::AllocationCount(), 3u);
    // A failed resize leaves the block as it was.
    SysMemTest::FailAllocation(1, true);
    EXPECT_EQ(SysMem::Realloc(first, 100), nullptr);
    EXPECT_EQ(SysMem::Alloc(1), nullptr);
    EXPECT_EQ(SysMem::AlignedAlloc(1, 32), nullptr);
    SysMemTest::FailAllocation(0);
    void* grown = SysMem::Realloc(first, 100);
    EXPECT_NE(grown, nullptr);
    SysMem::Free(grown);
    SysMem::Free(third);
}

TEST(Benchmark, MeasuresNothing) {
    Common::CBenchmark b;
    b.Reset();
    b.Start();
    // Stop yields zero even after Start, so no caller can draw a time from this class here.
    EXPECT_EQ(b.Stop(), 0u);
}

}  // namespace
