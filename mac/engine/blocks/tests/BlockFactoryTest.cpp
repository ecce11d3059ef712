// The kind table. This file's tests are registered first, so the two threads below make the
// table's first call.
#include <gtest/gtest.h>

#include <thread>

#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace {

// Both threads ask for the same kind at once and must get the same object, as must a later call:
// processors are shared, not created per request.
TEST(SBPFactory, IdsAndFirstCallFromTwoThreads) {
    const ASignalBlockProcessor* a = nullptr;
    const ASignalBlockProcessor* b = nullptr;
    std::thread t1([&] { ASignalBlockProcessor::GetSBP(eSBP_PassThrough, a); });
    std::thread t2([&] { ASignalBlockProcessor::GetSBP(eSBP_PassThrough, b); });
    // a and b may be read only after both joins, since the threads write them.
    t1.join();
    t2.join();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    const ASignalBlockProcessor* c = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(eSBP_PassThrough, c), eResult_NoError);
    EXPECT_EQ(c, a);

    CLogCatcher log;
    const ASignalBlockProcessor* none = nullptr;
    // Ids outside the table, 38 and -1, are out of bounds. Ids within it that have no processor,
    // 17 and 37, give an invalid parameter instead.
    EXPECT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(38), none), eResult_OutOfBounds);
    EXPECT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(-1), none), eResult_OutOfBounds);
    EXPECT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(17), none),
              eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Processing block #17 is not available in this QRT implementation"));
    EXPECT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(37), none),
              eResult_InvalidParameter);
    // None of the four failed calls may have written to the output pointer.
    EXPECT_EQ(none, nullptr);
    // Every kind this library holds, and its properties.
    for (int id : {0, 1, 2, 3, 4, 9, 10, 15, 33}) {
        const ASignalBlockProcessor* p = nullptr;
        EXPECT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(id), p), eResult_NoError)
            << id;
        ASSERT_NE(p, nullptr);
        // A property number that is not known answers -1 instead of failing.
        EXPECT_EQ(p->GetProperty(ESBPProperty(7)), -1) << id;
        EXPECT_EQ(p->IsMonitor(), false);
    }
    // Kind 11 turns spectra into a waveform; its input and output types differ, so it cannot be
    // bypassed, unlike the pass-through.
    const ASignalBlockProcessor* fft = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(11), fft), eResult_NoError);
    EXPECT_EQ(fft->GetSigTypeIn(), kSig_FreqComplex);
    EXPECT_EQ(fft->GetSigTypeOut(), kSig_Wave);
    EXPECT_FALSE(fft->Bypassable());
    EXPECT_TRUE(c->Bypassable());
    EXPECT_EQ(c->GetSigTypeIn(), kSig_AnyType);
}

}  // namespace
