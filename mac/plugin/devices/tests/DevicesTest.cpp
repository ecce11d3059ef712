/*
 * Tests the device list, the device export, the packed acoustic data and the shipped tuning files.
 * The list tests write small property lists and model files into a scratch folder, where the
 * master output gain serves as a mark that tells which file was loaded. The packed data tests
 * unpack the real streams and check sizes, contents and the handling of bad ids and bad bytes. The
 * last test copies the device files under a sandbox root and looks up each allowed headset through
 * the default path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <cmath>

#include "mac/engine/core/QRTMemory.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/plugin/devices/HvSetDevice.h"
#include "mac/coreaudiotools/AllowedDeviceTable.h"
#include "mac/plugin/devices/HvSetDeviceManager.h"
#include "mac/plugin/devices/PackedData.h"
#include "mac/settings/tests/SettingsTestSupport.h"

#include "platform/mac/system/Sandbox.h"

namespace {

using HalvionSettings::CHvSetDeviceManager;

// Builds the GUID the way FindHsxPath reads it, product in Data1 and vendor in Data2; the
// remaining fields stay zero.
Common::GUID ModelId(uint32_t product, uint16_t vendor) {
    Common::GUID id{};
    id.Data1 = product;
    id.Data2 = vendor;
    return id;
}

// Vendor, product and path arrive as complete XML elements, tags included, so that a test can give
// an entry a value of the wrong kind.
std::string Entry(const std::string& key, const std::string& vendor, const std::string& product,
                  const std::string& path) {
    return "<key>" + key + "</key><dict><key>Vendor</key>" + vendor + "<key>Product</key>" +
           product + "<key>HsxPath</key>" + path + "</dict>\n";
}

std::string PropertyList(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n" + entries +
           "</dict></plist>\n";
}

// A model file with its own master output gain.
void WriteModel(const std::string& path, float gain) {
    // The mask has a single bit set, so the gain is the one setting chosen for export. A failed
    // ASSERT here leaves this helper, not the test that called it.
    CHvSetBase base;
    ASSERT_EQ(base.WriteSetting(kHvSet_MasterOutputGainDB, gain), 0);
    SettingsMask mask;
    mask.set(kHvSet_MasterOutputGainDB);
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceDevice, mask), 0);
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns a float.
float GainOf(AHalvionSettingsBaseDevice* device) {
    float gain = 0;
    EXPECT_EQ(device->ReadSetting(kHvSet_MasterOutputGainDB, gain), 0);
    return gain;
}

// Each model file gets a gain of its own: -3 and -7 for two entries of the same model, and -9 for
// entries that must not be picked.
TEST(DeviceList, LookupByVendorAndProduct) {
    SettingsLogCapture log;
    ScratchFolder folder;
    WriteModel(folder.File("a.hsx"), -3.0f);
    WriteModel(folder.File("b.hsx"), -7.0f);
    WriteModel(folder.File("c.hsx"), -9.0f);
    const std::string str = "<string>";
    const std::string end = "</string>";
    WriteTextFile(folder.File("list.plist"),
                  PropertyList(Entry("first", "<integer>12144</integer>", "<integer>1793</integer>",
                                     str + folder.File("a.hsx") + end) +
                               // The same model again: the entry walked last wins.
                               Entry("second", "<integer>12144</integer>",
                                     "<integer>1793</integer>", str + folder.File("b.hsx") + end) +
                               // The vendor matches, the product does not.
                               Entry("third", "<integer>12144</integer>", "<integer>1794</integer>",
                                     str + folder.File("c.hsx") + end) +
                               // Entries of the wrong kinds are skipped.
                               Entry("text-vendor", "<string>12144</string>",
                                     "<integer>1795</integer>", str + folder.File("c.hsx") + end) +
                               Entry("real-product", "<integer>12144</integer>",
                                     "<real>1795</real>", str + folder.File("c.hsx") + end) +
                               Entry("number-path", "<integer>12144</integer>",
                                     "<integer>1795</integer>", "<integer>3</integer>") +
                               "<key>not-a-dict</key><string>x</string>\n"));
    CHvSetDeviceManager manager(folder.File("list.plist").c_str());
    ASSERT_TRUE(manager.HasList());

    AHalvionSettingsBaseDevice* device = nullptr;
    // The first two entries both match 1793 and 12144. The later one replaces the path of the
    // first, so the gain read below is -7 and not -3.
    ASSERT_EQ(manager.FindDevice(ModelId(1793, 12144), &device), 0);
    // FindDevice hands over ownership, and this frees the device at the end of the test.
    std::unique_ptr<AHalvionSettingsBaseDevice> owned(device);
    EXPECT_FLOAT_EQ(GainOf(device), -7.0f);
    // One trace line for each matching entry, including the one that was overridden.
    EXPECT_EQ(log.Count("find device with hsx"), 2u);
    // Starts at a value other than the expected 0, to show that the call writes it.
    long formFactor = 5;
    EXPECT_EQ(device->GetFormFactor(formFactor), 0);
    EXPECT_EQ(formFactor, 0);

    AHalvionSettingsBaseDevice* other = device;
    // Three entries mention 1795, but each has one value of the wrong kind: a text vendor, a real
    // product or a numeric path. None may match. The pointer starts at a known device to show that
    // a failed lookup does not touch it.
    EXPECT_EQ(manager.FindDevice(ModelId(1795, 12144), &other), eResult_InvalidParameter);
    EXPECT_EQ(other, device);  // left as it was
    EXPECT_EQ(log.Count("can't find .hsx file for this device"), 1u);
    // The product is in the list but the vendor is off by one, so a match on the product alone is
    // not enough.
    EXPECT_EQ(manager.FindDevice(ModelId(1793, 12145), &other), eResult_InvalidParameter);

    size_t count = 0;
    EXPECT_EQ(manager.GetDeviceCount(&count), 0);
    EXPECT_EQ(count, 1u);
    // Unlike a failed lookup by GUID, the calls that are not implemented do clear the pointer.
    EXPECT_EQ(manager.GetDevice(0, &other), eResult_NotImplemented);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(manager.FindDevice(eHvFormFactorNone, nullptr, &other), eResult_NotImplemented);
    EXPECT_EQ(log.Count("FindDevice based on form factor function is not implemented"), 1u);
}

TEST(DeviceList, MissingOrBrokenListFindsNothing) {
    ScratchFolder folder;
    WriteTextFile(folder.File("broken.plist"), "<plist><dict><key>a</key>");
    // The first file is never created and the second breaks off before its closing tags. Both must
    // end in an empty list, and a lookup must then fail with an error and no device.
    for (const std::string& path : {folder.File("none.plist"), folder.File("broken.plist")}) {
        CHvSetDeviceManager manager(path.c_str());
        EXPECT_FALSE(manager.HasList());
        AHalvionSettingsBaseDevice* device = nullptr;
        EXPECT_EQ(manager.FindDevice(ModelId(1793, 12144), &device), eResult_InvalidParameter);
        EXPECT_EQ(device, nullptr);
    }
}

// Exports a fresh device with its default values and compares the text with what a plain settings
// store says about each setting: its source, name, type and state.
TEST(DeviceList, ExportWritesEverySourceThreeSetting) {
    ScratchFolder folder;
    CHvSetDevice device;
    const std::string path = folder.File("export.hsx");
    ASSERT_EQ(device.ExportSettings(path.c_str()), 0);
    const std::string text = ReadTextFile(path);
    CHvSetBase reader;
    size_t sourceThree = 0;
    for (uint32_t id = 0; id < kHvSet_Count; ++id) {
        EHalvionSettingSource source;
        ASSERT_EQ(reader.ReadSettingSource(static_cast<EHalvionSetting>(id), source), 0);
        const char* name = nullptr;
        ASSERT_EQ(reader.ReadSettingName(static_cast<EHalvionSetting>(id), name), 0);
        EHalvionSettingType type;
        ASSERT_EQ(reader.ReadSettingType(static_cast<EHalvionSetting>(id), type), 0);
        bool state = false;
        ASSERT_EQ(reader.ReadSettingState(static_cast<EHalvionSetting>(id), state), 0);
        // The name is searched with its opening bracket and with the space or bracket that ends
        // it. A setting whose name merely begins with the same letters therefore does not count as
        // present.
        const bool present = text.find(std::string("<") + name + " ") != std::string::npos ||
                             text.find(std::string("<") + name + ">") != std::string::npos;
        // Arrays without data and switched-off settings have nothing to write.
        if (source == eHvSourceDevice && type <= eHvTypeFloat && state) {
            ++sourceThree;
            EXPECT_TRUE(present) << name;
        } else if (source != eHvSourceDevice) {
            // The export mask has all bits set, so it is the source that must keep these settings
            // out.
            EXPECT_FALSE(present) << name;
        }
    }
    // Guards against a loop that passes because no setting met the condition; at least six must
    // have been checked.
    EXPECT_GT(sourceThree, 5u);
}

// Holds a reference to the record, which is a function-local static and so outlives the table.
struct PackedRow {
    const HalvionSettings::CodedDataRecord& record;
    size_t compressed;
    size_t uncompressed;
};

// The sizes are written out a second time here, so a change to a stream or to its definition has
// to be made in both places.
TEST(PackedData, RecordSizesAndTheirData) {
    namespace C = HalvionSettings::CodedBinaryData;
    const PackedRow rows[] = {
        {C::StudioLeft::GetSingleton(), 11436, 28768},
        {C::StudioRight::GetSingleton(), 11570, 28768},
        {C::TheaterLeft::GetSingleton(), 18044, 80316},
        {C::TheaterRight::GetSingleton(), 18182, 80316},
        {C::LiveLeft::GetSingleton(), 33520, 223840},
        {C::LiveRight::GetSingleton(), 33603, 223840},
        {C::CaveLeft::GetSingleton(), 60106, 191396},
        {C::CaveRight::GetSingleton(), 60323, 191396},
        {C::ChurchLeft::GetSingleton(), 182112, 384000},
        {C::ChurchRight::GetSingleton(), 183792, 384000},
        {C::StadiumLeft::GetSingleton(), 67281, 380372},
        {C::StadiumRight::GetSingleton(), 66752, 380372},
        {C::Binaural::GetSingleton(), 122813, 151888},
        {C::Transaural20d::GetSingleton(), 126027, 151840},
        {C::Transaural30d::GetSingleton(), 137675, 151876},
    };
    for (const PackedRow& row : rows) {
        EXPECT_EQ(row.record.compressedSize, row.compressed);
        EXPECT_EQ(row.record.uncompressedSize, row.uncompressed);
        size_t size = 0;
        unsigned char* data = HalvionSettings::PackedData::Decompress(row.record, size);
        // Decompress returns a block only if the stream gives exactly the stated length, so this
        // also proves that each size fits its data.
        ASSERT_NE(data, nullptr) << row.compressed;
        EXPECT_EQ(size, row.uncompressed);
        // A direct caller of Decompress owns the block and must return it to the engine's
        // allocator.
        HalvionQRT2::QRTFree(data);
    }
    // Repeated calls must give the same record, not a new copy.
    EXPECT_EQ(&C::Binaural::GetSingleton(), &C::Binaural::GetSingleton());
    EXPECT_EQ(C::Binaural::GetSingleton().pData, C::Binaural::CODED_DATA_ARRAY);
}

TEST(PackedData, RoomResponses) {
    using namespace HalvionSettings::ReverbFilterDatabase;
    ReverbFilterSet church(eChurch);
    EXPECT_EQ(church.m_sampleRateHz, 48000u);
    // 384000 bytes at 4 bytes a float are 96000 samples, two seconds at 48000 Hz.
    ASSERT_EQ(church.m_left.nNumSamples, 96000u);
    ASSERT_EQ(church.m_right.nNumSamples, 96000u);
    EXPECT_TRUE(church.m_left.bOwnsData);
    // The two channels must differ, which would catch one stream being used for both sides.
    EXPECT_NE(std::memcmp(church.m_left.pSamples, church.m_right.pSamples, 384000), 0);
    // A decaying response that ends in exact zeros, with its energy at the start.
    double head = 0, tail = 0;
    // Sums the squares of the first 24000 samples, half a second, apart from those of the other
    // 72000. A head of more than four times the tail means that over 80 percent of the energy lies
    // in the first quarter.
    for (size_t n = 0; n < 96000; ++n) {
        ASSERT_TRUE(std::isfinite(church.m_left.pSamples[n]));
        (n < 24000 ? head : tail) += church.m_left.pSamples[n] * church.m_left.pSamples[n];
    }
    EXPECT_GT(head, 4 * tail);
    EXPECT_EQ(church.m_left.pSamples[95999], 0.0f);

    SettingsLogCapture log;
    // Values just past each end of the range fall back to eStudio, while 3 passes through
    // unchanged.
    EXPECT_EQ(Long2EReverbFilterId(6), eStudio);
    EXPECT_EQ(Long2EReverbFilterId(-1), eStudio);
    EXPECT_EQ(Long2EReverbFilterId(3), eCave);
    EXPECT_EQ(
        log.Count("Error 10 in function Long2EReverbFilterId: Reverb filter Id: 6 not in [0,5]"),
        1u);
    // The lookup itself does not fall back: an id forced past the range by a cast gives null.
    EXPECT_EQ(
        ReverbFilterSet::GetReverbBinary(static_cast<EReverbFilterId>(6), ReverbFilterSet::eLeft),
        nullptr);
}

TEST(PackedData, ThreeDBasesParse) {
    using namespace HalvionSettings::Bin3DBaseDatabase;
    SettingsLogCapture log;
    EXPECT_EQ(Long2EBin3DBaseId(3), eBinaural);
    EXPECT_EQ(log.Count("Bin3DBase Id: 3 not in [0,2]"), 1u);
    EXPECT_EQ(Bin3DBaseSet::GetBin3DBaseBinary(static_cast<EBin3DBaseId>(3)), nullptr);
    const std::pair<EBin3DBaseId, size_t> bases[] = {
        {eBinaural, 151888}, {eTransaural20d, 151840}, {eTransaural30d, 151876}};
    // Checks the unpacked length first and then has the engine parse the bytes, which shows that
    // the contents are usable as a 3D base and not merely of the right size.
    for (const auto& [id, bytes] : bases) {
        Bin3DBaseSet set(id);
        ASSERT_EQ(set.m_size, bytes);
        HalvionQRT2::CIRSphericalBase* base = nullptr;
        ASSERT_EQ(HalvionQRT2::CIRSphericalBase::CreateFromBinBuffer(set.m_pData, set.m_size, base),
                  0)
            << id;
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->GetOutputChannels(), 0x3u);
        // Released while set is still alive, so the buffer it was made from outlasts it.
        HalvionQRT2::CIRSphericalBase::Release(base);
    }
}

TEST(PackedData, BadStreamGivesAnEmptySet) {
    const unsigned char garbage[16] = {0x78, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // The record promises 64 bytes from 16 that do not form a valid stream.
    const HalvionSettings::CodedDataRecord record{garbage, sizeof(garbage), 64};
    SettingsLogCapture log;
    // Starts at 7 so that the 0 expected below must come from the failed call.
    size_t size = 7;
    EXPECT_EQ(HalvionSettings::PackedData::Decompress(record, size), nullptr);
    EXPECT_EQ(size, 0u);
}

}  // namespace

namespace {

// The committed device files, installed under a sandbox root as the plug-in bundle holds them.
TEST(DeviceFiles, EveryModelHasItsTuning) {
    ScratchFolder root;
    const std::string resources =
        root.Path() + "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources";
    // HX_PLUGIN_DEVICES_DIR has to be a string literal, because it is joined to its neighbours at
    // compile time. The single quotes keep folder names with spaces in one piece for the shell.
    const std::string command = "mkdir -p '" + resources +
                                "' && cp -r '" HX_PLUGIN_DEVICES_DIR "' '" + resources +
                                "/Devices'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Must come before the manager is built, since the constructor reads the list at once from the
    // absolute kDeviceListPath.
    ASSERT_TRUE(MacSystem::SandboxSetRoot(root.Path()));
    {
        // The default constructor is used on purpose, so the installed path is tested along with
        // the files. The inner block ends the manager's life before the root is changed again.
        HalvionSettings::CHvSetDeviceManager manager;
        ASSERT_TRUE(manager.HasList());
        // Every headset the plug-in accepts has its tuning.
        for (const SAllowedDevice& allowed : AllowedDeviceTable) {
            const uint32_t product = uint32_t(allowed.productId);
            AHalvionSettingsBaseDevice* device = nullptr;
            // Proves only that the list names a file for this model. An unreadable file would
            // still give a device, so the settings themselves are read below.
            ASSERT_EQ(manager.FindDevice(ModelId(product, uint16_t(allowed.vendorId)), &device), 0)
                << product;
            std::unique_ptr<AHalvionSettingsBaseDevice> owned(device);
            // Room for 4096 values is offered, and the read reports in nCount how many it filled
            // in: 32 for each model.
            std::vector<float> taps(4096);
            FloatArray filter{taps.data(), taps.size()};
            ASSERT_EQ(device->ReadSetting(kHvSet_DeviceOptimizationFilterFR, filter), 0);
            EXPECT_EQ(filter.nCount, 32u);
            EXPECT_EQ(taps[0], 1.0f);
            bool use = false;
            EXPECT_EQ(device->ReadSetting(kHvSet_UseDeviceOptimizationFilter, use), 0);
            EXPECT_TRUE(use);
            // Starts outside the accepted range, so a read that wrote nothing would fail the
            // check. The range 0 to 2 is the one Long2EBin3DBaseId accepts without falling back.
            long db = -1;
            EXPECT_EQ(device->ReadSetting(kHvSet_Device3DDatabaseId, db), 0);
            EXPECT_GE(db, 0);
            EXPECT_LE(db, 2);
            EXPECT_GT(GainOf(device), 0.0f);
        }
    }
    MacSystem::SandboxSetRoot("");
}

}  // namespace
