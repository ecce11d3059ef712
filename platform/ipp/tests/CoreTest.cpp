// Start-up, the allocation hooks and the floating-point control.
#include <ipp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The hooks are bare function pointers with no context argument, so their tallies have to live at
// namespace scope. The fixture zeroes the two counters before each of its tests; g_lastSize just
// keeps the most recent request.
int g_mallocs = 0;
int g_frees = 0;
size_t g_lastSize = 0;

void* CountingMalloc(size_t n) {
    ++g_mallocs;
    g_lastSize = n;
    return std::malloc(n);
}
void CountingFree(void* p) {
    ++g_frees;
    std::free(p);
}
void* FailingMalloc(size_t) {
    return nullptr;
}

// Passing two nulls in TearDown takes the hooks out again, even after a failed assertion, so later
// tests do not allocate through a counting or failing function.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override { g_mallocs = g_frees = 0; }
    void TearDown() override { ippSetMemoryFunctions(nullptr, nullptr); }
};

TEST_F(Hooks, EveryAllocationGoesThroughTheInstalledFunctions) {
    ASSERT_EQ(ippSetMemoryFunctions(CountingMalloc, CountingFree), ippStsNoErr);
    Ipp32f* v = ippsMalloc_32f(1000);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 64, 0u);
    // 1000 floats need 4000 bytes, but the request may be larger to leave room for the 64-byte
    // alignment, hence GE.
    EXPECT_GE(g_lastSize, 4000u);
    v[999] = 1.0f;
    IppsFFTSpec_R_32f* fft;
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&fft, 10, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate),
              ippStsNoErr);
    IppsFIRState_32f* fir;
    const float taps[3] = {1, 2, 3};
    ASSERT_EQ(ippsFIRInitAlloc_32f(&fir, taps, 3, nullptr), ippStsNoErr);
    IppsIIRState_32f* iir;
    const float bq[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(ippsIIRInitAlloc_BiQuad_32f(&iir, bq, 1, nullptr), ippStsNoErr);
    IppsHilbertSpec_32f32fc* hil;
    ASSERT_EQ(ippsHilbertInitAlloc_32f32fc(&hil, 9, ippAlgHintAccurate), ippStsNoErr);
    // One call for the vector and one for each of the four objects: an extra temporary allocation
    // in an InitAlloc would show up here.
    EXPECT_EQ(g_mallocs, 5);
    ippsFree(v);
    ippsFFTFree_R_32f(fft);
    ippsFIRFree_32f(fir);
    ippsIIRFree_32f(iir);
    ippsHilbertFree_32f32fc(hil);
    EXPECT_EQ(g_frees, 5);
    // Freeing null must not reach the hook, so the count stays at 5.
    ippsFree(nullptr);
    EXPECT_EQ(g_frees, 5);
    EXPECT_EQ(ippsMalloc_32f(0), nullptr);
}

TEST_F(Hooks, ExhaustedMemoryIsReportedNotHidden) {
    ASSERT_EQ(ippSetMemoryFunctions(FailingMalloc, CountingFree), ippStsNoErr);
    EXPECT_EQ(ippsMalloc_32f(16), nullptr);
    IppsFFTSpec_C_32f* fft = nullptr;
    EXPECT_EQ(ippsFFTInitAlloc_C_32f(&fft, 9, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate),
              ippStsMemAllocErr);
    IppsFIRState_32f* fir;
    const float taps[2] = {1, 2};
    EXPECT_EQ(ippsFIRMRInitAlloc_32f(&fir, taps, 2, 2, 0, 1, 0, nullptr), ippStsMemAllocErr);
    IppsHilbertSpec_32f32fc* hil;
    EXPECT_EQ(ippsHilbertInitAlloc_32f32fc(&hil, 9, ippAlgHintAccurate), ippStsMemAllocErr);
    // No allocation succeeded, so the error paths have nothing to release and must not hand a null
    // to the free hook.
    EXPECT_EQ(g_frees, 0);
    // Only one of the pair is refused.
    EXPECT_EQ(ippSetMemoryFunctions(CountingMalloc, nullptr), ippStsNullPtrErr);
}

TEST(Start, StaticInitAndFeatures) {
    EXPECT_EQ(ippStaticInit(), ippStsNoErr);
    Ipp64u f = 0;
    ASSERT_EQ(ippGetCpuFeatures(&f, nullptr), ippStsNoErr);
#if defined(__x86_64__)
    EXPECT_TRUE(f & ippCPUID_SSE2);
#endif
    ippSetCpuFeatures(ippCPUID_SSE2);
    EXPECT_EQ(ippGetEnabledCpuFeatures() & ippCPUID_AVX2, 0u);
    // A mask of all ones enables whatever the processor has: the result equals f, so bits that
    // were not detected are dropped.
    ippSetCpuFeatures(~0ULL);
    EXPECT_EQ(ippGetEnabledCpuFeatures(), f);
    EXPECT_EQ(std::strncmp(ippGetStatusString(ippStsSizeErr), "ippStsSizeErr", 13), 0);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Start, FlushToZeroAndDenormalsAreZeroSetAndRestore) {
    unsigned saved = 0;
    ASSERT_EQ(ippSetFlushToZero(1, &saved), ippStsNoErr);
    ASSERT_EQ(ippSetDenormAreZeros(1), ippStsNoErr);
    // volatile forces the multiplication to happen at run time, under the control bits just set.
    // 1e-38 is itself below the smallest normal float, about 1.18e-38, and the product would be
    // near 1e-40.
    volatile float tiny = 1e-38f;
    volatile float r = tiny * 0.01f;  // a denormal result is flushed
    EXPECT_EQ(r, 0.0f);
    unsigned during = 0;
    // This call is made to read the control word through its second argument; both bits must be on
    // in it.
    ippSetFlushToZero(1, &during);
    EXPECT_TRUE(during & 0x8000u);
    EXPECT_TRUE(during & 0x40u);
    // Restore the two bits from the saved word.
    ippSetFlushToZero((saved & 0x8000u) != 0, nullptr);
    ippSetDenormAreZeros((saved & 0x40u) != 0);
    volatile float r2 = tiny * 0.01f;
    if (!(saved & 0x8000u)) {
        EXPECT_NE(r2, 0.0f);
    }
}
#endif

}  // namespace
