// Typed reads and writes of one setting: marks, bitwise compares, array storage and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/settings/HvSetBase.h"
#include "mac/settings/tests/SettingsTestSupport.h"

using HalvionSettings::CSettingsBank;

namespace {

// modified starts as false and the result code is dropped, so a failed query looks the same as an
// unmarked setting.
bool Marked(CSettingsBank& bank, EHalvionSetting id) {
    bool modified = false;
    bank.GetModifiedState(id, modified);
    return modified;
}

TEST(RWOperation, ScalarWritesMarkOnlyChangedBits) {
    // stored is put in the bank and its mark cleared, then written goes over it, and marks tells
    // whether that second write has to set the mark.
    struct Case {
        const char* what;
        float stored;
        float written;
        bool marks;
    };
    // NaN and the two zeros tell a compare of bits from a compare of values. By value, NaN differs
    // from itself and would be marked, while -0.0 equals 0.0 and would not. By bits both answers
    // turn round.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"the same float twice", 0.25f, 0.25f, false},
        {"-0.0 over 0.0", 0.0f, -0.0f, true},
        {"the same NaN bits", nan, nan, false},
        {"another value", 1.0f, 2.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bank for each case keeps the value and mark of one row from reaching the next.
        CSettingsBank bank;
        float value = c.stored;
        ASSERT_EQ(bank.RWOperation(kHvSet_CompressorLevel, value, true), 0);
        // The last argument picks the direction, true to write and false to read. Reading clears
        // the mark, whether it was there from the start or set by the write above, so the next
        // write is judged alone.
        ASSERT_EQ(bank.RWOperation(kHvSet_CompressorLevel, value, false), 0);
        EXPECT_FALSE(Marked(bank, kHvSet_CompressorLevel));
        value = c.written;
        ASSERT_EQ(bank.RWOperation(kHvSet_CompressorLevel, value, true), 0);
        EXPECT_EQ(Marked(bank, kHvSet_CompressorLevel), c.marks);
        float back = 0;
        ASSERT_EQ(bank.RWOperation(kHvSet_CompressorLevel, back, false), 0);
        // Compares bytes because EXPECT_EQ would fail on a NaN that came back correctly and would
        // not notice a lost sign on -0.0.
        EXPECT_EQ(std::memcmp(&back, &c.written, sizeof(float)), 0);
        EXPECT_FALSE(Marked(bank, kHvSet_CompressorLevel));
    }
    // Bool and long: a write of the stored value leaves an existing mark.
    CSettingsBank bank;
    long bands = 5;
    ASSERT_EQ(bank.RWOperation(kHvSet_CompressorBandNbr, bands, true), 0);
    EXPECT_TRUE(Marked(bank, kHvSet_CompressorBandNbr));
    bool state = true;
    // This read returns the stored false and clears the mark, so the equal write that follows must
    // leave the setting unmarked.
    ASSERT_EQ(bank.RWOperation(kHvSet_CompressorState, state, false), 0);
    EXPECT_FALSE(state);
    state = false;
    ASSERT_EQ(bank.RWOperation(kHvSet_CompressorState, state, true), 0);
    EXPECT_FALSE(Marked(bank, kHvSet_CompressorState));
}

TEST(RWOperation, ArraysAreMarkedOnEveryWriteAndReadByCapacity) {
    SettingsLogCapture log;
    CSettingsBank bank;
    float ten[10];
    // The added 0.5 keeps element 0 away from zero, so the later check that four[0] is still 0.0
    // proves that the refused read copied nothing.
    for (int i = 0; i < 10; ++i)
        ten[i] = float(i) + 0.5f;
    FloatArray write{ten, 10};
    ASSERT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, write, true), 0);
    // Clears the mark of the first write, so the one found below can only come from the second,
    // identical write.
    bank.IgnoreModification(kHvSet_DeviceOptimizationFilterFL);
    ASSERT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, write, true), 0);
    EXPECT_TRUE(Marked(bank, kHvSet_DeviceOptimizationFilterFL)) << "equal content is still marked";

    float four[10] = {};
    // The buffer has room for 10 floats but is announced as 4. The refused read puts the needed
    // count of 10 into nCount, and the same struct then serves for the second read, which fits.
    FloatArray read{four, 4};
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, read, false),
              eResult_OutOfBounds);
    EXPECT_EQ(read.nCount, 10u);
    EXPECT_EQ(four[0], 0.0f) << "nothing copied";
    // Even a refused read uses up the mark. A reader that waits for the setting to be reported
    // again would miss the value, so it has to retry with the returned count. The write below sets
    // the mark anew for the second read.
    EXPECT_FALSE(Marked(bank, kHvSet_DeviceOptimizationFilterFL));
    ASSERT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, write, true), 0);
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, read, false), 0);
    EXPECT_EQ(std::memcmp(four, ten, sizeof(ten)), 0);
    EXPECT_FALSE(Marked(bank, kHvSet_DeviceOptimizationFilterFL));

    // A null buffer is refused for every type that holds something, text always.
    FloatArray nullFloats{nullptr, 100};
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFL, nullFloats, false),
              eResult_OutOfBounds);
    EXPECT_EQ(nullFloats.nCount, 10u);
    ByteArray nullBytes{nullptr, 100};
    EXPECT_EQ(bank.RWOperation(kHvSet_Device3DDatabaseFilter, nullBytes, false),
              eResult_OutOfBounds);
    EXPECT_EQ(nullBytes.nCount, 1u);
    char name[] = "headset";
    // Text is counted without its terminator: "headset" has 7 characters, and 7 is also what the
    // null read below reports.
    TcharArray text{name, 7};
    ASSERT_EQ(bank.RWOperation(kHvSet_StreamApplicationName, text, true), 0);
    TcharArray nullText{nullptr, 50};
    EXPECT_EQ(bank.RWOperation(kHvSet_StreamApplicationName, nullText, false), eResult_OutOfBounds);
    EXPECT_EQ(nullText.nCount, 7u);
    // One byte more than the count and zeroed beforehand, so the 7 characters are followed by a
    // terminator when they are compared as a string.
    char back[8] = {};
    TcharArray readText{back, 7};
    EXPECT_EQ(bank.RWOperation(kHvSet_StreamApplicationName, readText, false), 0);
    EXPECT_STREQ(back, "headset");
    // The four refusals are the short float buffer and the null float, byte and text buffers.
    EXPECT_EQ(log.Count("Error 10 (argument is out of bounds) in function RWOperation"), 4u);
}

TEST(RWOperation, RefusalsChangeNothing) {
    SettingsLogCapture log;
    CSettingsBank bank;
    bool flag = true;
    // A bool is asked of a float setting. The mismatch logs two lines, and the mark that a new
    // bank starts with survives, unlike after a read refused for lack of room.
    EXPECT_EQ(bank.RWOperation(kHvSet_CompressorLevel, flag, false), eResult_NotSupported);
    EXPECT_TRUE(flag) << "the caller's value stays";
    EXPECT_EQ(log.Count("Forbiden function call!"), 1u);
    EXPECT_EQ(log.Count("Error 15 (this feature is not supported) in function RWOperation"), 1u);
    EXPECT_TRUE(Marked(bank, kHvSet_CompressorLevel));

    float level = 3.0f;
    // kHvSet_Count is one past the last valid id, so this is the smallest id that has to be
    // refused.
    EHalvionSetting beyond = kHvSet_Count;
    EXPECT_EQ(bank.RWOperation(beyond, level, true), eResult_NotSupported);
    long type = 9;
    EXPECT_EQ(bank.RWOperation(kHvSet_BassBoostType, type, true), eResult_NotSupported);
    EXPECT_FALSE(Marked(bank, kHvSet_BassBoostType));
    EXPECT_EQ(bank.RWOperation(kHvSet_BassBoostType, type, false), eResult_NotSupported);
    EXPECT_EQ(type, 9);
    // Four refusals: the wrong type, the id past the end, and the write and read of BassBoostType.
    // Only the first also logs the "Forbiden" line, so that count stays at 1.
    EXPECT_EQ(log.Count("Error 15"), 4u);
    EXPECT_EQ(log.Count("Forbiden"), 1u);
}

TEST(RWOperation, FailedAllocationKeepsTheOldValue) {
    SettingsLogCapture log;
    CSettingsBank bank;
    float two[2] = {7.0f, 8.0f};
    FloatArray write{two, 2};
    ASSERT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFR, write, true), 0);
    // Clears the mark of the good write, so a mark found after the failed one would have to come
    // from the failure.
    bank.IgnoreModification(kHvSet_DeviceOptimizationFilterFR);
    float three[3] = {1, 2, 3};
    // Three elements do not match the two already stored, so this write has to allocate, which is
    // the step made to fail.
    FloatArray bigger{three, 3};
    SysMemTest::FailAllocation(1);
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFR, bigger, true),
              eResult_OutOfMemory);
    // Switched off at once so that the checks and reads that follow run with working allocation.
    SysMemTest::FailAllocation(0);
    EXPECT_EQ(log.Count("Error 1 (out of memory) in function RWOperation"), 1u);
    EXPECT_FALSE(Marked(bank, kHvSet_DeviceOptimizationFilterFR));
    float back[4] = {};
    FloatArray read{back, 4};
    ASSERT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFR, read, false), 0);
    // A count of 2 and not 3 shows that the length is kept together with the old contents when the
    // allocation fails.
    EXPECT_EQ(read.nCount, 2u);
    EXPECT_EQ(back[0], 7.0f);
    EXPECT_EQ(back[1], 8.0f);
    // A same-count write needs no allocation.
    SysMemTest::FailAllocation(1, true);
    // Works because the failed write left the stored count at 2, so the two floats go into the
    // storage that is already there.
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFR, write, true), 0);
    SysMemTest::FailAllocation(0);
}

TEST(SettingsBase, AnswersOfTheStoreAndTheTraitReads) {
    SettingsLogCapture log;
    CHvSetBase base;
    Common::GUID guid{1, 2, 3, {4}};
    // The plain store refuses both GUID queries, where CHvSetStream answers 0. In both cases the
    // caller's GUID is left alone.
    EXPECT_EQ(base.GetApplicationGUID(guid), eResult_InvalidOperation);
    EXPECT_EQ(base.GetDeviceGUID(guid), eResult_InvalidOperation);
    EXPECT_EQ(guid.Data1, 1u);
    unsigned long count = 0;
    EXPECT_EQ(base.GetSettingsList(nullptr, count), eResult_InvalidOperation);
    EXPECT_EQ(log.Count("Error 12 (invalid operation in this context) in function GetSettingsList"),
              1u);

    EHalvionSettingType type = eHvTypeBool;
    EXPECT_EQ(base.ReadSettingType(kHvSet_Count, type), eResult_InvalidParameter);
    EXPECT_EQ(log.Count("function ReadSettingType"), 1u);
    EHalvionSettingDevice device = eHvDeviceRender;
    // The ids run from 0 to 367, so 400 lies well past the end, while kHvSet_Count above tests the
    // first id outside.
    EXPECT_EQ(base.ReadSettingDevice(EHalvionSetting(400), device), eResult_InvalidParameter);
    EXPECT_EQ(log.Count("Error 11 (invalid parameter) in function ReadSettingDevice"), 1u);
    EXPECT_EQ(base.ReadSettingType(kHvSet_ParametricEQPoints, type), 0);
    EXPECT_EQ(type, eHvTypeFloatCoupleArray);
    const char* name = nullptr;
    EXPECT_EQ(base.ReadSettingName(kHvSet_CaptureCompressorThresholddB, name), 0);
    EXPECT_STREQ(name, "kHvSet_CaptureCompressorThresholddB");
    float minimum = 0, maximum = 0;
    EXPECT_EQ(base.ReadMinSetting(kHvSet_VuvazOdizorOpacity, minimum), 0);
    EXPECT_EQ(base.ReadMaxSetting(kHvSet_VuvazOdizorOpacity, maximum), 0);
    EXPECT_EQ(minimum, 0.6f);
    EXPECT_EQ(maximum, 1.0f);
    // Starts as true, so the false below has to come from the call.
    bool state = true;
    EXPECT_EQ(base.ReadSettingState(kHvSet_DolbyPluginState, state), 0);
    EXPECT_FALSE(state);
    EXPECT_EQ(base.ExportSettings("/tmp/never_written.hsx"), eResult_NotImplemented);
    EXPECT_EQ(base.ImportSettings("/tmp/never_read.hsx"), eResult_NotImplemented);
    EXPECT_EQ(
        log.Count(
            "Error 20 (this feature has not been implemented yet) in function ExportSettings"),
        1u);

    EHalvionSetting next = kHvSet_Count;
    EXPECT_EQ(base.GetNextModified(eHvDeviceCapture, eHvClassStatus, &next), 0);
    EXPECT_EQ(next, kHvSet_CaptureVUMeterEnergyFL);
    // With the first mark cleared, the same query moves on to the next status setting. Without
    // this call it would report the FL meter again.
    EXPECT_EQ(base.IgnoreModification(next), 0);
    EXPECT_EQ(base.GetNextModified(eHvDeviceCapture, eHvClassStatus, &next), 0);
    EXPECT_EQ(next, kHvSet_CaptureVUMeterEnergyFR);
    // An unknown device is not an error here: the call returns 0 and says that nothing is marked.
    // next still held the FR meter, so it must have been overwritten.
    EXPECT_EQ(base.GetNextModified(EHalvionSettingDevice(9), eHvClassStatus, &next), 0);
    EXPECT_EQ(next, kHvSet_Count);
    // The static default bank holds the defaults.
    float level = 0;
    EXPECT_EQ(AHalvionSettingsBase::s_defaultBank.StoredCount(kHvSet_DeviceOptimizationFilterFL),
              1u);
    EXPECT_EQ(base.ReadSetting(kHvSet_CompressorLevel, level), 0);
    EXPECT_EQ(level, 0.55f);
}

}  // namespace
