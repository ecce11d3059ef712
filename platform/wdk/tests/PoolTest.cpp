// Pool tag accounting, leak reporting and allocation failure on demand.
#include <gtest/gtest.h>

#include <wdm.h>

namespace {

// Allocates tagged blocks and checks what the pool reports about them: bytes and blocks live per
// tag, what is outstanding since a mark, and which calls fail when failures are ordered. The
// counts and the failure settings belong to the pool and not to a test, so blocks are freed before
// a test ends; one left over would add to the per-tag totals of the next.
constexpr ULONG kTagA = HX_TAG("TstA");
constexpr ULONG kTagB = HX_TAG("TstB");

TEST(Pool, TracksLiveBlocksByTag) {
    const ULONG mark = HxPoolMark();
    void* a1 = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
    void* a2 = ExAllocatePoolWithTag(PagedPool, 28, kTagA);
    void* b = ExAllocatePoolWithTag(NonPagedPoolNx, 7, kTagB);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a1) % 16, 0u);
    // 100 + 28 bytes: the count is of the sizes asked for. Rounding each up to the 16-byte
    // alignment would give 112 + 32 = 144.
    EXPECT_EQ(HxPoolBytesByTag(kTagA), 128u);
    EXPECT_EQ(HxPoolBlocksByTag(kTagA), 2u);

    // New blocks are not zeroed: code that relies on it must show itself.
    EXPECT_NE(static_cast<unsigned char*>(a1)[0], 0);

    ExFreePoolWithTag(a2, kTagA);
    const auto live = HxPoolOutstanding(mark);
    // One entry per tag, not per block. With a2 freed, kTagA keeps a single block of 100 bytes.
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].Tag, kTagA);
    EXPECT_EQ(live[0].Blocks, 1u);
    EXPECT_EQ(live[0].Bytes, 100u);
    EXPECT_EQ(HxTagText(live[1].Tag), "TstB");
    EXPECT_EQ(live[1].Bytes, 7u);

    ExFreePool(a1);
    ExFreePool(b);
    EXPECT_TRUE(HxPoolOutstanding(mark).empty());
    EXPECT_EQ(HxPoolBlocksByTag(kTagA), 0u);
}

TEST(Pool, LeakIsSeenFromTheMarkOnly) {
    void* before = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
    const ULONG mark = HxPoolMark();
    void* leaked = ExAllocatePoolWithTag(NonPagedPool, 48, kTagB);

    const auto since = HxPoolOutstanding(mark);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].Tag, kTagB);
    EXPECT_EQ(since[0].Bytes, 48u);
    EXPECT_EQ(HxPoolBlocksByTag(kTagA), 1u);  // live, but from before the mark

    ExFreePool(leaked);
    ExFreePool(before);
}

TEST(Pool, FailsEveryNthAllocation) {
    HxPoolFailEveryNth(3);
    std::vector<bool> got;
    std::vector<void*> blocks;
    for (int i = 0; i < 7; ++i) {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
        got.push_back(p != nullptr);
        if (p != nullptr) {
            blocks.push_back(p);
        }
    }
    // Calls 3 and 6 of the seven fail, hence two injected failures.
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true, false, true}));
    EXPECT_EQ(HxPoolFailuresInjected(), 2u);
    HxPoolFailNone();
    EXPECT_EQ(HxPoolFailuresInjected(), 0u);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
    EXPECT_NE(p, nullptr);
    ExFreePool(p);
    for (void* b : blocks) {
        ExFreePool(b);
    }
}

TEST(Pool, FailsByTagAfterSkipForCount) {
    // Lets one kTagB allocation through, then fails two. The kTagA calls in between do not use up
    // either number.
    HxPoolFailTag(kTagB, 1, 2);
    std::vector<void*> blocks;
    std::string pattern;
    for (int i = 0; i < 5; ++i) {
        void* other = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);  // never affected
        ASSERT_NE(other, nullptr);
        blocks.push_back(other);
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
        pattern += p != nullptr ? 'y' : 'n';
        if (p != nullptr) {
            blocks.push_back(p);
        }
    }
    EXPECT_EQ(pattern, "ynnyy");
    EXPECT_EQ(HxPoolFailuresInjected(), 2u);

    HxPoolFailTag(kTagA);  // for ever
    // A refused allocation returns null and leaves nothing to free; the older kTagA blocks can
    // still be freed while the tag keeps failing.
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 1, kTagA), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 1, kTagA), nullptr);
    for (void* b : blocks) {
        ExFreePool(b);
    }
}

}  // namespace
