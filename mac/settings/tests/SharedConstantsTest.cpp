/*
 * Checks constants from the settings and wave format headers against values written out by hand.
 * One test follows the sample pointers of two impulse responses; the other compares GUIDs field by
 * field. Nothing is shared between the tests, so a failure points straight at the constant that
 * changed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mac/common/WaveFormat.h"
#include "mac/settings/SharedConstants.h"

namespace {

TEST(SharedConstants, ImpulseResponsesPointAtTheirSamples) {
    // ASSERT stops the test on a wrong count, before the indexed reads below could run past the
    // samples.
    ASSERT_EQ(HalvionSettings::gc_irUnary.nNumSamples, 2u);
    EXPECT_EQ(HalvionSettings::gc_irUnary.pSamples[0], 1.0f);
    EXPECT_EQ(HalvionSettings::gc_irUnary.pSamples[1], 0.0f);
    EXPECT_FALSE(HalvionSettings::gc_irUnary.bOwnsData);
    EXPECT_EQ(HalvionSettings::gc_irUnary.GetNumExtendedBytes(), 0u);
    ASSERT_EQ(HalvionSettings::gc_irZero.nNumSamples, 1u);
    EXPECT_EQ(HalvionSettings::gc_irZero.pSamples[0], 0.0f);
    EXPECT_FALSE(HalvionSettings::gc_irZero.bOwnsData);
}

TEST(SharedConstants, GuidValues) {
    const unsigned char zero[16] = {};
    EXPECT_EQ(std::memcmp(&GUID_ZERO, zero, 16), 0);
    // The expected fields are plain numbers instead of GUID text, so the check doesn't depend on a
    // text parser.
    struct Row {
        Common::GUID guid;
        uint32_t data1;
        uint16_t data2, data3;
        uint8_t data4[8];
    };
    // The last eight bytes shared by the subtypes below, written 8000-00AA00389B71 in text form.
    const uint8_t wave[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const Row rows[] = {
        {HalvionQRT2::OSG_STANDARD_HEADPHONES,
         0x1E3C9F22,
         0x3C56,
         0x418A,
         {0xB5, 0xA6, 0xFB, 0x69, 0x32, 0xA1, 0xB9, 0x12}},
        {HalvionQRT2::OSG_STANDARD_SPEAKERS,
         0xA07795A9,
         0x8C79,
         0x4C72,
         {0xAC, 0x7F, 0x1E, 0xC6, 0x32, 0x4E, 0xDD, 0xA2}},
        {HalvionQRT2::OSG_STANDARD_5p1_SPEAKERS,
         0x9ED6F1C2,
         0xFE0F,
         0x4E3E,
         {0x87, 0xDC, 0x8F, 0xB9, 0x72, 0x6A, 0x74, 0x5C}},
        {HalvionQRT2::OSG_STANDARD_7p1_SPEAKERS,
         0xD9E74E53,
         0xD353,
         0x46FE,
         {0x8A, 0xD3, 0xC1, 0x9D, 0xFD, 0x7A, 0x1D, 0xB9}},
        {HalvionQRT2::OSG_STANDARD_4p0_SPEAKERS,
         0x472EF61E,
         0x7E03,
         0x4A88,
         {0x90, 0x30, 0xF8, 0x2E, 0xCF, 0xF2, 0x18, 0xFF}},
        {Common::DATAFORMAT_SUBTYPE_PID,
         0xCF49A841,
         0x9319,
         0x46EE,
         {0x88, 0xA5, 0x0B, 0x6D, 0x69, 0xA4, 0xA4, 0x26}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.guid.Data1, row.data1);
        EXPECT_EQ(row.guid.Data2, row.data2);
        EXPECT_EQ(row.guid.Data3, row.data3);
        // Data1 is printed in hex to tell which row failed, as the loop has no other label.
        EXPECT_EQ(std::memcmp(row.guid.Data4, row.data4, 8), 0) << std::hex << row.data1;
    }
    const std::pair<Common::GUID, uint32_t> subtypes[] = {
        {Common::DATAFORMAT_SUBTYPE_WAVEFORMATEX, 0}, {Common::DATAFORMAT_SUBTYPE_PCM, 1},
        {Common::DATAFORMAT_SUBTYPE_IEEE_FLOAT, 3},   {Common::DATAFORMAT_SUBTYPE_DRM, 9},
        {Common::DATAFORMAT_SUBTYPE_ALAW, 6},         {Common::DATAFORMAT_SUBTYPE_MULAW, 7},
        {Common::DATAFORMAT_SUBTYPE_ADPCM, 2},        {Common::DATAFORMAT_SUBTYPE_MPEG, 0x50},
    };
    // These subtypes differ in Data1 alone, which holds the format tag: tag 0x50 gives
    // 00000050-0000-0010-8000-00AA00389B71.
    for (const auto& [guid, tag] : subtypes) {
        EXPECT_EQ(guid.Data1, tag);
        EXPECT_EQ(guid.Data2, 0x0000);
        EXPECT_EQ(guid.Data3, 0x0010);
        EXPECT_EQ(std::memcmp(guid.Data4, wave, 8), 0);
    }
    EXPECT_EQ(Common::DATAFORMAT_SUBTYPE_PCM, Common::kSubFormatPcm);
}

}  // namespace
