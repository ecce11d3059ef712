// The device configuration table against the simulated headsets of the catalogue.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/core/config/DeviceConfiguration.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

// Checks the lookups by vendor id, product id, release and model text, using catalogue headsets
// for realistic ids and literal values for the edges of the rules. The lookup takes a text with an
// explicit length, so this helper measures a terminated string and must not be given null. Tests
// of the length rule or of a null text call FindModelString directly.
EModelString ModelOf(const char* text) {
    return FindModelString(text, static_cast<ULONG>(std::strlen(text)));
}

TEST(DeviceConfiguration, CatalogueHeadsetsFindTheirRowsAndModels) {
    struct Case {
        const char* Headset;
        EDeviceQuirk Quirk;
        EModelString Model;  // of string descriptor 0x50; ModelNone when it has none
        const char* ModelText;
    } cases[] = {
        {"uac1-generic", QuirkNone, Model0a, "HXA1 Generic"},
        {"uac1-model-0b", QuirkNone, Model0b, "HXB1 Generic"},
        {"uac1-model-0c", QuirkNone, Model0c, "HXC100 Generic"},
        {"gpio-headset", QuirkNone, ModelGroup2, "HXG Surround"},
        {"vendor-set1", QuirkNone, ModelGroup1, "HXV1 Vendor"},
        {"vendor-set2", QuirkNone, ModelGroup3, "HXV2 Vendor"},
        {"headphone-v1", QuirkNone, ModelGroup4, "HXPHON Processor"},
        {"quirk-q1", QuirkQ1, ModelNone, ""},
        {"quirk-q2", QuirkQ2, ModelNone, ""},
        {"quirk-q3", QuirkQ3, Model0b, "HXB1 Generic"},
        {"quirk-q7", QuirkQ7, ModelGroup4, "HXPHON Processor"},
        {"quirk-q9", QuirkQ9, ModelNone, ""},
        {"quirk-q13", QuirkQ13, ModelGroup2, "HXG Surround"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Headset);
        auto model = HxUsb::MakeHeadset(c.Headset);
        ASSERT_TRUE(model);
        const auto& dd = model->DeviceDescriptor();
        ASSERT_GE(dd.size(), 18u);
        // Device descriptor fields are little-endian: idVendor is in bytes 8 and 9, idProduct in
        // 10 and 11. The size check above keeps these reads in range.
        const USHORT vid = USHORT(dd[8] | dd[9] << 8), pid = USHORT(dd[10] | dd[11] << 8);
        EXPECT_EQ(FindDeviceQuirk(vid, pid), c.Quirk);
        EXPECT_EQ(ModelOf(c.ModelText), c.Model);
    }
}

// Products 0x0704 and 0x0705 share one quirk, while 0x0700 and 0x0710 on either side have none.
// The last line changes the vendor id, so a match on the product id alone would be noticed.
TEST(DeviceConfiguration, QuirkRowsCoverTheirRangesOnly) {
    EXPECT_EQ(FindDeviceQuirk(0x2F70, 0x0704), QuirkQ3);
    EXPECT_EQ(FindDeviceQuirk(0x2F70, 0x0705), QuirkQ3);
    EXPECT_EQ(FindDeviceQuirk(0x2F70, 0x0700), QuirkNone);
    EXPECT_EQ(FindDeviceQuirk(0x2F70, 0x0710), QuirkNone);
    EXPECT_EQ(FindDeviceQuirk(0x2F71, 0x0701), QuirkNone);
}

TEST(DeviceConfiguration, ModelStringsCompareTheStartOfTheText) {
    EXPECT_EQ(ModelOf("HXGV1 Vendor"), ModelGroup2) << "the GPIO group wins";
    EXPECT_EQ(ModelOf("HXC1"), ModelNone) << "a text shorter than the model string";
    // The text holds a full model string, but with a length of 3 its last character must not be
    // read.
    EXPECT_EQ(FindModelString("HXB1", 3), ModelNone) << "only Length characters count";
    EXPECT_EQ(ModelOf("hxb1 Generic"), ModelNone) << "case-sensitive";
    EXPECT_EQ(ModelOf("HXD100 Other"), Model0d);
    EXPECT_EQ(ModelOf(""), ModelNone);
    EXPECT_EQ(FindModelString(nullptr, 4), ModelNone);
}

TEST(DeviceConfiguration, HeadphoneVersionsComeFromTheRelease) {
    for (const auto& [headset, version] :
         {std::pair{"headphone-v1", 1u}, {"headphone-v2", 2u}, {"quirk-q7", 1u}}) {
        auto model = HxUsb::MakeHeadset(headset);
        ASSERT_TRUE(model);
        const auto& dd = model->DeviceDescriptor();
        // Bytes 12 and 13 are bcdDevice, the release number. The version comes from it alone, so
        // the quirk headset can share version 1 with the first headphone.
        EXPECT_EQ(FindHeadphoneVersion(USHORT(dd[12] | dd[13] << 8)), version) << headset;
    }
}

TEST(DeviceConfiguration, PartnerAndVendorExceptionTables) {
    int with17 = 0, with27 = 0;
    for (const SPartnerDeviceRow& row : g_PartnerDevices) {
        with17 += row.DefaultSampleType == 17;
        with27 += row.DefaultSampleType == 27;
        // Compares addresses, so each row has to be the one found for its own ids. Two rows with
        // the same pair would fail here, because one would hide the other.
        EXPECT_EQ(FindPartnerDevice(row.VendorId, row.ProductId), &row);
    }
    EXPECT_EQ(with17, 1);
    EXPECT_EQ(with27, 4);
    EXPECT_EQ(FindPartnerDevice(0x2F70, 0x0101), nullptr);

    const USHORT chip = g_VendorExceptions.ChipVendorId;
    EXPECT_NE(chip, HxUsb::kCatalogueVendorId);
    // For an ordinary vendor the third argument decides. For the chip vendor the product decides
    // instead: an unlisted product gives false even with 1, and a listed one gives true even with
    // 0.
    EXPECT_TRUE(ReadsManufacturerString(0x2F70, 0x0101, 1));
    EXPECT_FALSE(ReadsManufacturerString(0x2F70, 0x0101, 0));
    EXPECT_FALSE(ReadsManufacturerString(chip, 0x0001, 1));
    EXPECT_TRUE(ReadsManufacturerString(chip, g_VendorExceptions.ProductIds[0], 0));
    EXPECT_TRUE(ReadsManufacturerString(chip, g_VendorExceptions.ProductIds[1], 1));
}

}  // namespace
