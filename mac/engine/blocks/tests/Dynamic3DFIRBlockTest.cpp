/*
 * Runs a Dynamic3DFIR unit that has been given no filter base, to see how silence reaches its
 * outputs, and then checks which layouts and settings it refuses. Both tests fill a TestUnitSetup
 * by hand and go through Create and Start; a refused layout shows at Start, refused settings at
 * SetUserSettings.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"
#include "mac/engine/blocks/tests/TestUnit.h"

namespace {

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

// Without a frequency-window base every window combination is empty: outputs get silence under
// the buffer-state rule (zeros when overwriting, nothing added otherwise), and an output marked
// null is not touched at all.
TEST(Dynamic3DFIRBlock, SilenceWithoutBaseAndNullOutputsUntouched) {
    TestUnitSetup s;
    s.kind = eSBP_Dynamic3DFIR;
    s.audio = {32, 5, 48000};
    s.inMask = ChanMask(0b11);
    s.outMask = ChanMask(0b111);
    // Width 2 means each input holds two samples per frame, which is why the loop below fills 64
    // values for 32 frames.
    s.nInWidth = 2;
    s.nOutWidth = 1;
    CTestUnit unit;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    unit.OutNullMask().set(1);
    for (int block = 0; block < 3; ++block) {
        for (size_t k = 0; k < 2; ++k)
            for (size_t i = 0; i < 64; ++i)
                unit.Input(k)[i] = 0.5f;
        // Refilled for each block, so that the values read after Run come from that block alone: 0
        // where output 0 is overwritten, 7 where nothing was added or touched.
        for (size_t o = 0; o < 3; ++o) {
            for (size_t i = 0; i < 32; ++i)
                unit.Output(o)[i] = 7.0f;
        }
        unit.State(0) = CBufferState{1, 1};  // overwrite
        unit.State(2) = CBufferState{0, 0};  // add
        unit.Run();
        for (size_t i = 0; i < 32; ++i) {
            ASSERT_EQ(unit.Output(0)[i], 0.0f);
            ASSERT_EQ(unit.Output(1)[i], 7.0f);
            ASSERT_EQ(unit.Output(2)[i], 7.0f);
        }
    }
}

TEST(Dynamic3DFIRBlock, LayoutAndSettingsRefusals) {
    CLogCatcher log;
    TestUnitSetup s;
    s.kind = eSBP_Dynamic3DFIR;
    s.audio = {32, 5, 48000};
    s.nInWidth = 1;  // a wave input
    s.nOutWidth = 1;
    CTestUnit unit;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    EXPECT_EQ(unit.Start(), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Signal layout incompatible with Dynamic3DFIR block processor"));

    s.nInWidth = 2;
    CTestUnit good;
    ASSERT_EQ(good.Create(s), eResult_NoError);
    ASSERT_EQ(good.Start(), eResult_NoError);
    // One byte less than the 768 the record takes: 64 entries of three 4-byte floats.
    std::vector<uint8_t> shortSettings(767, 0);
    EXPECT_EQ(good.SetUserSettings(shortSettings.data(), shortSettings.size()),
              eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Invalid size of block processor user settings"));
    // The refused call must leave the handler's settings at their defaults, up to the last entry.
    const auto* defaults =
        static_cast<const SBP::Dynamic3DFIR::UserSettings*>(good.Handler().GetRWPtr());
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->aStreamCoordinates[63].fRadius, 1.0f);
    EXPECT_EQ(RunTimeTypeProperties::DescriptionOf<SBP::Dynamic3DFIR::UserSettings>()->GetSize(),
              768u);
}

}  // namespace
