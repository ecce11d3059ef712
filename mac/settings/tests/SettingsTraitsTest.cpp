// The traits table recomputed from its rows, and the bank built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "mac/settings/SettingsBank.h"

using HalvionSettings::CSettingsBank;

namespace {

// The index is not checked, so id must be below kHvSet_Count. The traits tests call
// BuildTraitsList before they use this, since each of them may be run alone.
const SettingTraits& Row(uint32_t id) {
    return CSettingsBank::s_traitsList[id];
}

TEST(SettingsTraits, CountsPerDeviceClassSourceTypeAndState) {
    CSettingsBank::BuildTraitsList();
    int device[7] = {}, cls[3] = {}, source[6] = {}, type[8] = {}, present = 0;
    for (uint32_t id = 0; id < kHvSet_Count; ++id) {
        // The four asserts come before the increments because the values index the counting
        // arrays. One outside its range stops the test before it can write past an array.
        ASSERT_LT(Row(id).eDevice, 7u);
        ASSERT_LT(Row(id).eClass, 3u);
        ASSERT_LT(Row(id).eSource, 6u);
        ASSERT_LT(Row(id).eType, 8u);
        ++device[Row(id).eDevice];
        ++cls[Row(id).eClass];
        ++source[Row(id).eSource];
        ++type[Row(id).eType];
        // Counts correctly as long as bState is 0 or 1.
        present += Row(id).bState;
    }
    // Both lists add up to 368, the number of settings, so each row is counted once per column:
    // 227 + 47 + 75 + 9 + 7 + 0 + 3 for the devices. A new setting changes one number in each
    // list.
    const int wantDevice[7] = {227, 47, 75, 9, 7, 0, 3};
    const int wantType[8] = {60, 36, 245, 6, 7, 6, 4, 4};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(device[i], wantDevice[i]) << "device " << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(type[i], wantType[i]) << "type " << i;
    EXPECT_EQ(cls[0], 336);
    EXPECT_EQ(cls[1], 32);
    EXPECT_EQ(cls[2], 0);
    // 220, 89, 16 and 43 already make 368, which leaves nothing for source 4 although it has no
    // check of its own.
    EXPECT_EQ(source[0], 220);
    EXPECT_EQ(source[1], 89);
    EXPECT_EQ(source[2], 16);
    EXPECT_EQ(source[3], 43);
    EXPECT_EQ(source[5], 0);
    // The same 268 comes back in PresentCountsPerSetAndFirstMarks as the number of marks in a new
    // bank, because only present settings start out marked.
    EXPECT_EQ(present, 268);
}

// Keeps the first argument of a table line and drops the rest. RenderBatchWriteState becomes the
// enumerator kHvSet_RenderBatchWriteState beside the string of the same spelling, and the trailing
// comma makes the result one initializer row.
#define HX_NAME_CHECK(name, ...) {kHvSet_##name, "kHvSet_" #name},
struct NameRow {
    EHalvionSetting id;
    const char* name;
};
// The settings table is included in the middle of the initializer with its four macros all set to
// the name check, so the rows appear in table order whatever their type.
const NameRow kNames[] = {
#define HX_SETTING_BOOL HX_NAME_CHECK
#define HX_SETTING_LONG HX_NAME_CHECK
#define HX_SETTING_FLOAT HX_NAME_CHECK
#define HX_SETTING_ARRAY HX_NAME_CHECK
#include "mac/settings/SettingsTable.h"
#undef HX_SETTING_BOOL
#undef HX_SETTING_LONG
#undef HX_SETTING_FLOAT
#undef HX_SETTING_ARRAY
};

TEST(SettingsTraits, NamesAreDistinctAndAreTheEnumerators) {
    CSettingsBank::BuildTraitsList();
    // Has to hold before the loop, which uses the setting id as an index into kNames.
    ASSERT_EQ(sizeof(kNames) / sizeof(kNames[0]), size_t{kHvSet_Count});
    std::set<std::string> names;
    for (uint32_t id = 0; id < kHvSet_Count; ++id) {
        // The position in the table has to equal the enumerator, because Row looks a setting up by
        // its number.
        EXPECT_EQ(kNames[id].id, id);
        EXPECT_STREQ(Row(id).szName, kNames[id].name);
        names.insert(Row(id).szName);
    }
    // A set keeps equal names once, so a single duplicate would make it smaller than the number of
    // settings.
    EXPECT_EQ(names.size(), size_t{kHvSet_Count});
    EXPECT_STREQ(Row(0).szName, "kHvSet_RenderBatchWriteState");
    EXPECT_STREQ(Row(367).szName, "kHvSet_CenterExtractSmoothSec");
    EXPECT_STREQ(Row(126).szName, "kHvSet_CaptureCompressorThresholddB");
    EXPECT_STREQ(HalvionSettings::GetSettingName<kHvSet_VuvazOdizorBloc1discrLvl>(),
                 "kHvSet_VuvazOdizorBloc1discrLvl");
    // EXPECT_EQ on two char pointers compares addresses, so the table and the template must share
    // one string and not merely spell it alike.
    EXPECT_EQ(Row(kHvSet_VuvazOdizorBloc1discrLvl).szName,
              HalvionSettings::GetSettingName<kHvSet_VuvazOdizorBloc1discrLvl>());
}

TEST(SettingsTraits, EdgeRows) {
    CSettingsBank::BuildTraitsList();
    const SettingTraits& discr1 = Row(kHvSet_VuvazOdizorBloc1discrLvl);
    // Minimum and maximum are both 0 for the first block, while the second and fourth go up to 6,
    // so the blocks do not share one range.
    EXPECT_EQ(discr1.uMinValue.lValue, 0);
    EXPECT_EQ(discr1.uMaxValue.lValue, 0);
    EXPECT_EQ(Row(kHvSet_VuvazOdizorBloc2discrLvl).uMaxValue.lValue, 6);
    EXPECT_EQ(Row(kHvSet_VuvazOdizorBloc4discrLvl).uMaxValue.lValue, 6);
    const SettingTraits& opacity = Row(kHvSet_VuvazOdizorOpacity);
    // The default of 0.0 lies below the minimum of 0.6, so a default cannot be assumed to fall
    // inside its own range.
    EXPECT_EQ(opacity.uDefaultValue.fValue, 0.0f);
    EXPECT_EQ(opacity.uMinValue.fValue, 0.6f);
    const float frontRightMax = Row(kHvSet_ChannelPositionFrontRight20).uMaxValue.fValue;
    EXPECT_EQ(frontRightMax, 0.0f);
    // 0.0 and -0.0 compare equal, so the check above passes for both and only signbit shows that
    // the row holds the negative zero.
    EXPECT_TRUE(std::signbit(frontRightMax));
    // This is 2^63 - 1, the largest value of a 64-bit long.
    EXPECT_EQ(Row(kHvSet_VuvazOdizorToggleVisibilityKey).uMaxValue.lValue, 9223372036854775807L);
    EXPECT_EQ(Row(kHvSet_VuvazOdizorCurrentGame).uMaxValue.lValue, 9223372036854775807L);
    EXPECT_EQ(Row(kHvSet_SwapChMaskSR).uMaxValue.lValue, 1073741824L);
    EXPECT_EQ(Row(kHvSet_SwapChMaskSR).uDefaultValue.lValue, 1024L);
    // A scalar leaves the rest of its 16 bytes zero.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&Row(19).uDefaultValue);
    // The float fills bytes 0 to 3, which leaves bytes 4 to 15 to be checked.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_FLOAT_EQ(Row(19).uDefaultValue.fValue, 0.55f);
    // Array defaults point into static storage.
    EXPECT_EQ(Row(kHvSet_StreamApplicationName).uDefaultValue.aValue.nCount, 0u);
    EXPECT_STREQ(
        static_cast<const char*>(Row(kHvSet_StreamApplicationName).uDefaultValue.aValue.pData), "");
    // Compares addresses: the row points at the storage that UnitFilter returns, not at a copy of
    // it.
    EXPECT_EQ(Row(kHvSet_DeviceOptimizationFilterFL).uDefaultValue.aValue.pData,
              HalvionSettings::UnitFilter().aValue.pData);
    EXPECT_EQ(static_cast<const float*>(HalvionSettings::UnitFilter().aValue.pData)[0], 1.0f);
    EXPECT_EQ(Row(kHvSet_ParametricEQPoints).uDefaultValue.aValue.pData,
              HalvionSettings::DefaultUserPoints().aValue.pData);
    EXPECT_EQ(static_cast<const FloatCouple*>(HalvionSettings::DefaultUserPoints().aValue.pData)[0]
                  .fFirst,
              12000.0f);
    // Unlike the text row, which has a count of 0 but a pointer that can be followed, this default
    // has no data at all. Code that uses pData has to allow for null.
    EXPECT_EQ(Row(kHvSet_OutputDeviceNames).uDefaultValue.aValue.pData, nullptr);
    EXPECT_EQ(HalvionSettings::GetMaxSettingValue<kHvSet_CompressorFreq3>().fValue, 20000.0f);
    EXPECT_EQ(HalvionSettings::GetDefaultSettingValue<kHvSet_CompressorFreq3>().fValue, 16000.0f);
}

// Sub-table rows by their formulas.
TEST(SettingsTraits, SubTablesByFormula) {
    CSettingsBank::BuildTraitsList();
    // def, min and max are compared for float rows only. In the bool and array rows their zeros go
    // unchecked.
    struct Case {
        uint32_t id;
        const char* name;
        EHalvionSettingDevice device;
        EHalvionSettingClass cls;
        EHalvionSettingType type;
        float def;
        float min;
        float max;
        bool present;
    };
    // Each id is the start of the sub-table, plus the row length times the block, plus the field.
    // Blocks count from 0 in the formula but from 1 in the names: 26 + 6 * 2 + 3 = 41 is a field
    // of Compressor3, and 344 + 4 * 4 + 3 = 363 one of CommunicationFilter5.
    const Case cases[] = {
        {26 + 6 * 0 + 0, "kHvSet_Compressor1PreGainDB", eHvDeviceRender, eHvClassParameter,
         eHvTypeFloat, 0, -60, 25, true},
        {26 + 6 * 2 + 3, "kHvSet_Compressor3ThresholdDB", eHvDeviceRender, eHvClassParameter,
         eHvTypeFloat, -30, -70, 0, true},
        {26 + 6 * 4 + 5, "kHvSet_Compressor5Rate", eHvDeviceRender, eHvClassParameter, eHvTypeFloat,
         1, 0, 1, true},
        {136 + 6 * 0 + 1, "kHvSet_CapMBComp1AttackSec", eHvDeviceCapture, eHvClassParameter,
         eHvTypeFloat, 0.375f, 0, 10, true},
        {136 + 6 * 4 + 4, "kHvSet_CapMBComp5ReferenceDB", eHvDeviceCapture, eHvClassParameter,
         eHvTypeFloat, -22, -70, 0, true},
        {249 + 11 * 0 + 1, "kHvSet_VuvazOdizorBloc1Bars", eHvDeviceRender, eHvClassStatus,
         eHvTypeFloatCoupleArray, 0, 0, 0, false},
        {249 + 11 * 2 + 9, "kHvSet_VuvazOdizorBloc3SmoothTime", eHvDeviceRender, eHvClassParameter,
         eHvTypeFloat, 1, 0.1f, 1.3f, false},
        {249 + 11 * 3 + 5, "kHvSet_VuvazOdizorBloc4MindB", eHvDeviceRender, eHvClassParameter,
         eHvTypeFloat, -70, -128, 32, false},
        {344 + 4 * 1 + 2, "kHvSet_CommunicationFilter2Q", eHvDeviceCommunication, eHvClassParameter,
         eHvTypeFloat, 1.9f, 0.5f, 10, true},
        {344 + 4 * 4 + 3, "kHvSet_CommunicationFilter5GainDb", eHvDeviceCommunication,
         eHvClassParameter, eHvTypeFloat, -6.3f, -36, 36, true},
        {344 + 4 * 3 + 0, "kHvSet_CommunicationFilter4State", eHvDeviceCommunication,
         eHvClassParameter, eHvTypeBool, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingTraits& row = Row(c.id);
        EXPECT_STREQ(row.szName, c.name);
        EXPECT_EQ(row.eDevice, c.device);
        EXPECT_EQ(row.eClass, c.cls);
        EXPECT_EQ(row.eType, c.type);
        EXPECT_EQ(row.bState != 0, c.present);
        // The values share their storage, so fValue has a meaning only when the row's type is
        // float.
        if (row.eType == eHvTypeFloat) {
            EXPECT_EQ(row.uDefaultValue.fValue, c.def);
            EXPECT_EQ(row.uMinValue.fValue, c.min);
            EXPECT_EQ(row.uMaxValue.fValue, c.max);
        }
    }
}

TEST(SettingsBank, PresentCountsPerSetAndFirstMarks) {
    CSettingsBank bank;
    struct SetCase {
        uint32_t device, cls;
        size_t count;
        uint32_t first;
    };
    // Lists only the sets that hold something. The other 14 of the 21 pairs of device and class
    // must be empty and give kHvSet_Count as their first mark.
    const SetCase cases[] = {
        {0, 0, 136, 0}, {0, 1, 10, 5},  {1, 0, 45, 317}, {1, 1, 2, 341},
        {2, 0, 67, 1},  {2, 1, 5, 230}, {6, 1, 3, 2},
    };
    size_t total = 0;
    for (uint32_t d = 0; d < 7; ++d) {
        for (uint32_t c = 0; c < 3; ++c) {
            SettingsMask set;
            ASSERT_EQ(bank.GetModified(EHalvionSettingDevice(d), EHalvionSettingClass(c), set), 0);
            size_t wantCount = 0;
            uint32_t wantFirst = kHvSet_Count;
            for (const SetCase& s : cases) {
                if (s.device == d && s.cls == c) {
                    wantCount = s.count;
                    wantFirst = s.first;
                }
            }
            EXPECT_EQ(set.count(), wantCount) << d << "/" << c;
            // kHvSet_RenderBatchWriteState is id 0, so the search covers the whole set.
            EXPECT_EQ(bank.GetNextModified(EHalvionSettingDevice(d), EHalvionSettingClass(c),
                                           kHvSet_RenderBatchWriteState),
                      wantFirst)
                << d << "/" << c;
            total += set.count();
        }
    }
    EXPECT_EQ(total, 268u);
}

TEST(SettingsBank, WalksFromStartAndConsumes) {
    CSettingsBank bank;
    EXPECT_EQ(bank.GetNextModified(eHvDeviceRender, eHvClassParameter, EHalvionSetting(7)), 7u);
    // The start id is included in the search, so 7 finds itself above, while from 8 the next
    // marked render parameter is 10.
    EXPECT_EQ(bank.GetNextModified(eHvDeviceRender, eHvClassParameter, EHalvionSetting(8)), 10u);
    EXPECT_EQ(bank.GetNextModified(eHvDeviceRender, eHvClassParameter, kHvSet_Count), kHvSet_Count);
    bank.IgnoreModification(kHvSet_RenderBatchWriteState);
    EXPECT_EQ(bank.GetNextModified(eHvDeviceRender, eHvClassParameter, EHalvionSetting(0)), 6u);
    int handled = 0;
    // Each round starts again from 0 and gets further only because the mark found is cleared. 136
    // marks less the one consumed above leave 135.
    for (EHalvionSetting id; (id = bank.GetNextModified(eHvDeviceRender, eHvClassParameter,
                                                        EHalvionSetting(0))) != kHvSet_Count;) {
        bank.IgnoreModification(id);
        ++handled;
    }
    EXPECT_EQ(handled, 135);
    bool changed = true;
    EXPECT_EQ(bank.HasChanged(eHvDeviceRender, eHvClassParameter, changed), 0);
    EXPECT_FALSE(changed);
    // Set back to true so that the false below has to come from this call. A valid device with
    // nothing marked is a success, not an error.
    changed = true;
    EXPECT_EQ(bank.HasChanged(eHvDeviceOutputList, eHvClassParameter, changed), 0);
    EXPECT_FALSE(changed);
    changed = true;
    // Class 3 is one past the last of the three classes. The call is refused and changed keeps its
    // value.
    EXPECT_EQ(bank.HasChanged(eHvDeviceCapture, EHalvionSettingClass(3), changed),
              eResult_OutOfBounds);
    EXPECT_TRUE(changed);
    EXPECT_EQ(bank.HasChanged(kHvSet_Count, changed), eResult_OutOfBounds);
    EXPECT_EQ(bank.HasChanged(kHvSet_CaptureBatchWriteState, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(bank.SetModified(EHalvionSettingDevice(7), eHvClassParameter, SettingsMask()),
              eResult_OutOfBounds);
    SettingsMask all;
    all.set();
    // Device 5 and class 2 are in range although no setting belongs to them. SetModified takes the
    // mask as given and does not compare it with the traits, so id 0, a render parameter, is then
    // reported from this set.
    EXPECT_EQ(bank.SetModified(EHalvionSettingDevice(5), EHalvionSettingClass(2), all), 0);
    EXPECT_EQ(
        bank.GetNextModified(EHalvionSettingDevice(5), EHalvionSettingClass(2), EHalvionSetting(0)),
        0u);
}

TEST(SettingsBank, NewPresentTextHoldsOneNul) {
    CSettingsBank bank;
    EXPECT_EQ(bank.StoredCount(kHvSet_StreamApplicationName), 0u);
    // Filled with x so that the terminator written by the read can be seen, although the stored
    // count is 0.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    TcharArray text{buffer, 3};
    EXPECT_EQ(bank.RWOperation(kHvSet_StreamApplicationName, text, false), 0);
    EXPECT_EQ(buffer[0], '\0');
    // An empty text leaves nCount at the 3 that was passed in, whereas the float read below
    // replaces its 2 with the stored count of 1.
    EXPECT_EQ(text.nCount, 3u);
    float filter[2] = {};
    FloatArray array{filter, 2};
    EXPECT_EQ(bank.RWOperation(kHvSet_DeviceOptimizationFilterFR, array, false), 0);
    EXPECT_EQ(array.nCount, 1u);
    EXPECT_EQ(filter[0], 1.0f);
}

}  // namespace
