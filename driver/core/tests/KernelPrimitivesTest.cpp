// The pool helpers, the signal primitives' memory hooks and the mutex object.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/core/kernel/KMutex.h"
#include "driver/core/kernel/KernelPool.h"

namespace {

// An empty range counts as zero.
bool AllZero(const void* p, size_t n) {
    auto b = static_cast<const UCHAR*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i])
            return false;
    }
    return true;
}

TEST(KernelPool, ZeroedBlocksAndNullSafeFree) {
    void* p = AllocateZeroedPool(100, PagedPool, HX_TAG("Test"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 100));
    // The tagged total is exactly the requested size, so the helper adds no header of its own.
    EXPECT_EQ(HxPoolBytesByTag(HX_TAG("Test")), 100u);
    SafeFreePool(p);
    SafeFreePool(nullptr);
    // From here to HxPoolFailNone, allocations under this tag fail, which shows that the helper
    // passes the null on instead of clearing memory through it.
    HxPoolFailTag(HX_TAG("Test"));
    EXPECT_EQ(AllocateZeroedPool(8, NonPagedPool, HX_TAG("Test")), nullptr);
    HxPoolFailNone();
}

TEST(IppMemory, HooksUseNonPagedPoolUnderItsTag) {
    void* p = IppKernelMalloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HxPoolBytesByTag(kIppPoolTag), 64u);
    EXPECT_EQ(HxTagText(kIppPoolTag), "IPP ");
    IppKernelFree(p);
    IppKernelFree(nullptr);

    // The stand-in's fresh blocks are not zero, so only a real fill passes.
    auto q = static_cast<float*>(IppKernelCalloc(33, sizeof(float)));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllZero(q, 33 * sizeof(float)));
    EXPECT_EQ(HxPoolBytesByTag(kIppPoolTag), 33 * sizeof(float));
    IppKernelFree(q);

    const size_t before = HxPoolBlocksByTag(kIppPoolTag);
    EXPECT_EQ(IppKernelCalloc(SIZE_MAX / 2, 3), nullptr);  // count x size wraps
    // 2^33 times 2^31 is 2^64, which wraps to exactly 0 in 64 bits. Without an overflow check this
    // would look like a harmless request for no bytes.
    EXPECT_EQ(IppKernelCalloc(size_t(1) << 33, size_t(1) << 31), nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(kIppPoolTag), before);
}

TEST(KMutex, LockTryLockAndTheUnsupportedForms) {
    CKMutex mutex;
    EXPECT_FALSE(mutex.LockAlternate());
    EXPECT_FALSE(mutex.UnlockAlternate());
    EXPECT_TRUE(mutex.Lock());

    // The -1 means that no thread has reported yet, so it cannot be mistaken for a refused lock.
    std::atomic<int> tried{-1};
    // The attempt comes from a second thread because the question is whether another thread is
    // kept out while this one holds the mutex.
    std::thread other([&] { tried = mutex.TryLock() ? 1 : 0; });
    other.join();
    EXPECT_EQ(tried, 0) << "the mutex is held by this thread";
    EXPECT_TRUE(mutex.Unlock());

    std::thread taker([&] {
        tried = mutex.TryLock() ? 1 : 0;
        // Released by the thread that took it, so that the TryLock below can succeed.
        if (tried)
            mutex.UnlockAfterTryLock();
    });
    taker.join();
    EXPECT_EQ(tried, 1);

    // A second thread blocks in Lock until the holder unlocks.
    ASSERT_TRUE(mutex.TryLock());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
    // Holds whether or not the waiter has reached Lock yet, since the flag is set only after
    // acquiring, so no delay is needed. The join below returns only if the unlock really wakes the
    // waiter.
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mutex.UnlockAfterTryLock());
    waiter.join();
    EXPECT_TRUE(acquired);
}

}  // namespace
