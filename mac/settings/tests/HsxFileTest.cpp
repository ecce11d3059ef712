// ".hsx" files: the written document, the reader's cases, the failure table and the refusals
// of hostile files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mac/Libc.h"
#include "mac/common/SysMem.h"
#include "mac/settings/HsxFile.h"
#include "mac/settings/HvSetBase.h"
#include "mac/settings/HvSetStream.h"
#include "mac/settings/SettingsFile.h"
#include "mac/settings/tests/SettingsTestSupport.h"

using HalvionSettings::CHsxFileReader_Mac;
using HalvionSettings::CHsxFileWriter_Mac;
using HalvionSettings::CSettingsBank;
using HalvionSettings::CSettingsFileSave;

namespace {

// The whole text an export is expected to give, compared byte for byte, so callers pass elements
// indented by eight spaces and ending in a newline. It does not fit an export without settings,
// because the writer then gives a single "<Settings />".
std::string Document(const std::string& settings) {
    return "<?xml version=\"1.0\" ?>\n<GenericAPOSettings>\n    <!-- Settings for GenericAPO-->\n"
           "    <Settings>\n" +
           settings + "    </Settings>\n</GenericAPOSettings>\n";
}

// Builds input for the reader, not expected output: the root name is free, and the body goes in
// without indentation or the writer's XML comment.
std::string HsxFile(const std::string& root, const std::string& body) {
    return "<?xml version=\"1.0\" ?>\n<" + root + ">\n<Settings>\n" + body + "</Settings>\n</" +
           root + ">\n";
}

// Elements nested `depth` deep, never closed.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    return text;
}

float ReadFloat(AHalvionSettingsBase& base, EHalvionSetting id) {
    // A failed read is recorded by EXPECT_EQ but does not stop the test, so the function still
    // returns. The odd start value then keeps an untouched result from passing for a real setting.
    float value = -1234.0f;
    EXPECT_EQ(base.ReadSetting(id, value), 0);
    return value;
}

long ReadLong(AHalvionSettingsBase& base, EHalvionSetting id) {
    long value = -1234;
    EXPECT_EQ(base.ReadSetting(id, value), 0);
    return value;
}

std::vector<float> ReadFloats(AHalvionSettingsBase& base, EHalvionSetting id) {
    // nCount goes in as the room available, 8192 floats, and comes back as the number read. The
    // vector is cut to that count, so an empty array setting gives an empty vector.
    std::vector<float> values(8192);
    FloatArray array{values.data(), values.size()};
    EXPECT_EQ(base.ReadSetting(id, array), 0);
    values.resize(array.nCount);
    return values;
}

// Exports from one store, compares the text and imports it into a fresh store, first for scalar
// settings and then for a float array.
TEST(HsxFile, WrittenDocumentAndItsRoundTrip) {
    ScratchFolder folder;
    CHvSetBase base;
    // The type of each variable picks the WriteSetting overload, so bands has to be a long and
    // level and gain floats.
    bool on = true;
    float level = 0.1234567f;
    float gain = -6.5f;
    long bands = 4;
    ASSERT_EQ(base.WriteSetting(kHvSet_CompressorState, on), 0);
    ASSERT_EQ(base.WriteSetting(kHvSet_CompressorLevel, level), 0);
    ASSERT_EQ(base.WriteSetting(kHvSet_GainDBCenter, gain), 0);
    ASSERT_EQ(base.WriteSetting(kHvSet_CompressorBandNbr, bands), 0);
    SettingsMask profile;
    // The mask asks for more than the file may hold. Four of these settings belong to the exported
    // source and were written above; the other four check that the source filter wins over the
    // mask.
    for (EHalvionSetting id :
         {kHvSet_CompressorState, kHvSet_CompressorLevel, kHvSet_CompressorBandNbr,
          kHvSet_GainDBCenter, kHvSet_StreamApplicationName, kHvSet_RenderMute,
          kHvSet_BassBoostType, kHvSet_BassBoostGainFactor}) {
        profile.set(id);
    }
    const std::string path = folder.File("profile.hsx");
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, profile), 0);
    // Sources 2 (RenderMute, StreamApplicationName) and 3 (BassBoost*) stay out.
    const std::string expected = Document(
        "        <kHvSet_CompressorState Value=\"1\" />\n"
        "        <kHvSet_CompressorLevel Value=\"0.123457\" />\n"
        "        <kHvSet_CompressorBandNbr Value=\"4\" />\n"
        "        <kHvSet_GainDBCenter Value=\"-6.5\" />\n");
    // Order and number format matter here. The gain was written to the store before the band
    // number but follows it in the file, and 0.1234567 is cut to six significant digits,
    // "0.123457".
    EXPECT_EQ(ReadTextFile(path), expected) << "written:\n" << ReadTextFile(path);

    CHvSetStream fresh;
    ASSERT_EQ(fresh.ImportSettings(path.c_str()), 0);
    // The round trip gives back the rounded text and not the stored number, so the comparison is
    // with 0.123457f and not with 0.1234567f.
    EXPECT_EQ(ReadFloat(fresh, kHvSet_CompressorLevel), 0.123457f);
    EXPECT_EQ(ReadFloat(fresh, kHvSet_GainDBCenter), -6.5f);
    EXPECT_EQ(ReadLong(fresh, kHvSet_CompressorBandNbr), 4);
    bool state = false;
    EXPECT_EQ(fresh.ReadSetting(kHvSet_CompressorState, state), 0);
    EXPECT_TRUE(state);
    // One for each element in the file. The four settings the export left out do not count as
    // loaded.
    EXPECT_EQ(fresh.GetSettingsBase()->GetLoadedSettings().count(), 4u);

    // A float array: Base64 of its little-endian bytes in a "Value" child.
    const float three[3] = {1.0f, -2.0f, 0.5f};
    // FloatArray holds a pointer to non-const floats, so the cast is needed even though the array
    // is just the source of a write.
    FloatArray array{const_cast<float*>(three), 3};
    ASSERT_EQ(base.WriteSetting(kHvSet_DeviceOptimizationFilterFL, array), 0);
    SettingsMask device;
    device.set(kHvSet_DeviceOptimizationFilterFL);
    device.set(kHvSet_Device3DDatabaseFilter);
    const std::string devicePath = folder.File("device.hsx");
    ASSERT_EQ(base.ExportSettings(devicePath.c_str(), eHvSourceDevice, device), 0);
    // The bytes are 00 00 80 3F for 1, 00 00 00 C0 for -2 and 00 00 00 3F for 0.5. Twelve bytes
    // make sixteen Base64 characters with no padding. The 3D database filter was in the mask too,
    // yet no element is expected for it.
    EXPECT_EQ(ReadTextFile(devicePath), Document("        <kHvSet_DeviceOptimizationFilterFL>\n"
                                                 "            <Value>AACAPwAAAMAAAAA/</Value>\n"
                                                 "        </kHvSet_DeviceOptimizationFilterFL>\n"))
        << "written:\n"
        << ReadTextFile(devicePath);
    // The import names the device source, as the export did; under another source the reader skips
    // settings that do not belong to it, as the source 2 case in ReaderCases shows.
    CHvSetBase deviceBase;
    ASSERT_EQ(deviceBase.ImportSettings(devicePath.c_str(), eHvSourceDevice), 0);
    EXPECT_EQ(ReadFloats(deviceBase, kHvSet_DeviceOptimizationFilterFL),
              (std::vector<float>{1.0f, -2.0f, 0.5f}));
}

// The reader's cases, each a file and what it leaves in a fresh store.
TEST(HsxFile, ReaderCases) {
    // The capture covers the whole table, so the log counts after the loop are sums over the cases
    // and change when a case is added.
    SettingsLogCapture log;
    struct Case {
        const char* what;
        std::string file;
        EHalvionSettingSource source;
        EResult result;
        std::function<void(CHvSetBase&)> check;
    };
    const Case cases[] = {
        {"a foreign root name is read",
         HsxFile("Other", "<kHvSet_CompressorLevel Value=\"0.75\"/>"), eHvSourceGeneralAndUser,
         eResult_NoError,
         [](CHvSetBase& b) { EXPECT_EQ(ReadFloat(b, kHvSet_CompressorLevel), 0.75f); }},
        {"no Settings element",
         "<?xml version=\"1.0\" ?><GenericAPOSettings><Other/></GenericAPOSettings>",
         eHvSourceGeneralAndUser, eResult_NotFound,
         [](CHvSetBase& b) { EXPECT_EQ(b.GetLoadedSettings().count(), 0u); }},
        {"a long that is no number reads 0 and is loaded",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_CompressorBandNbr Value=\"abc\"/><kHvSet_ReverbFilterId/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // One element has text that is no number and the other has no value at all. Both read
             // 0, so the loaded mask is checked as well to tell a setting that was read from one
             // that was passed over.
             EXPECT_EQ(ReadLong(b, kHvSet_CompressorBandNbr), 0);
             EXPECT_EQ(ReadLong(b, kHvSet_ReverbFilterId), 0);
             EXPECT_TRUE(b.GetLoadedSettings().test(kHvSet_CompressorBandNbr));
             EXPECT_TRUE(b.GetLoadedSettings().test(kHvSet_ReverbFilterId));
         }},
        {"a bool of 7 reads true, a scalar in a Value child",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_CompressorState "
                 "Value=\"7\"/><kHvSet_GainDBCenter><Value>-3.25</Value></kHvSet_GainDBCenter>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // A nonzero number counts as true. The gain in the same file shows that a scalar may
             // stand in a Value child, although the writer puts scalars in an attribute.
             bool state = false;
             EXPECT_EQ(b.ReadSetting(kHvSet_CompressorState, state), 0);
             EXPECT_TRUE(state);
             EXPECT_EQ(ReadFloat(b, kHvSet_GainDBCenter), -3.25f);
         }},
        {"14 decoded bytes give 3 floats; a bad text gives an empty array",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_DeviceOptimizationFilterFL><Value>AACAPwAAAMAAAAA/AAA=</Value></"
                 "kHvSet_DeviceOptimizationFilterFL>"
                 "<kHvSet_DeviceOptimizationFilterFR Value=\"A*A=\"/>"),
         eHvSourceDevice, eResult_NoError,
         [](CHvSetBase& b) {
             // Twenty Base64 characters with one "=" decode to 14 bytes. 14 / 4 gives 3 whole
             // floats, and the 2 bytes left over are dropped.
             EXPECT_EQ(ReadFloats(b, kHvSet_DeviceOptimizationFilterFL),
                       (std::vector<float>{1.0f, -2.0f, 0.5f}));
             // "*" is not a Base64 character. The result must be an empty array and not the
             // untouched default, which is the single 1.0 that WriterLeavesOutWhatItCannotWrite
             // exports for this setting.
             EXPECT_TRUE(ReadFloats(b, kHvSet_DeviceOptimizationFilterFR).empty());
         }},
        {"source 2 is skipped under source 5",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_RenderVolumeSupportDB Value=\"-10\"/><kHvSet_BassBoostGainFactor "
                 "Value=\"3\"/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // The file says -10 and 3, but the defaults 0 and 1 stay. A setting skipped for its
             // source is not marked as loaded, unlike one whose value could not be used.
             EXPECT_EQ(ReadFloat(b, kHvSet_RenderVolumeSupportDB), 0.0f);
             EXPECT_EQ(ReadFloat(b, kHvSet_BassBoostGainFactor), 1.0f);
             EXPECT_EQ(b.GetLoadedSettings().count(), 0u);
         }},
        {"the first duplicate counts",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_CompressorLevel Value=\"0.25\"/><kHvSet_CompressorLevel Value=\"0.5\"/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) { EXPECT_EQ(ReadFloat(b, kHvSet_CompressorLevel), 0.25f); }},
        {"a string setting is not read but counts as loaded",
         HsxFile("GenericAPOSettings", "<kHvSet_HalvionRenderManualDeviceId Value=\"dev\"/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // Loaded means that the file named the setting, not that a value was stored: the mask
             // bit is set while the bank holds nothing for it.
             EXPECT_TRUE(b.GetLoadedSettings().test(kHvSet_HalvionRenderManualDeviceId));
             EXPECT_EQ(b.GetSettingsBank()->StoredCount(kHvSet_HalvionRenderManualDeviceId), 0u);
         }},
        {"non-finite floats are skipped and still loaded",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_CompressorLevel Value=\"nan\"/><kHvSet_GainDBCenter Value=\"-inf\"/>"
                 "<kHvSet_GainDBFrontLeft Value=\"1e300\"/><kHvSet_GainDBFrontRight Value=\"2\"/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // 1e300 is a finite double but beyond the float range, which ends near 3.4e38, so it
             // is refused like nan and -inf. Each refused setting keeps its default, here 0.55 and
             // 0, and the valid 2 after them is still read.
             EXPECT_EQ(ReadFloat(b, kHvSet_CompressorLevel), 0.55f);
             EXPECT_EQ(ReadFloat(b, kHvSet_GainDBCenter), 0.0f);
             EXPECT_EQ(ReadFloat(b, kHvSet_GainDBFrontLeft), 0.0f);
             EXPECT_EQ(ReadFloat(b, kHvSet_GainDBFrontRight), 2.0f);
             EXPECT_EQ(b.GetLoadedSettings().count(), 4u);
         }},
        {"an absent setting is refused and reading goes on",
         HsxFile("GenericAPOSettings",
                 "<kHvSet_DolbyPluginState Value=\"1\"/><kHvSet_UpmixState Value=\"1\"/>"),
         eHvSourceGeneralAndUser, eResult_NoError,
         [](CHvSetBase& b) {
             // Starts false so that true can come only from the element behind the refused one.
             bool upmix = false;
             EXPECT_EQ(b.ReadSetting(kHvSet_UpmixState, upmix), 0);
             EXPECT_TRUE(upmix);
         }},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file and gets a new store, so nothing loaded by one case
        // can reach the next.
        const std::string path = folder.File("case.hsx");
        WriteTextFile(path, c.file);
        CHvSetBase base;
        EXPECT_EQ(base.ImportSettings(path.c_str(), c.source), c.result);
        // Runs after a failed import too, which lets the case without a Settings element check
        // that nothing was loaded.
        c.check(base);
    }
    EXPECT_GE(log.Count("Hsx File Reader does not support such format : 5"), 1u);
    // One each for nan, -inf and 1e300, which stand in a single case.
    EXPECT_EQ(log.Count("not a finite float"), 3u);
}

// A setting that cannot be written is left out and the export still returns 0, so a caller learns
// of it from the file or the log and not from the result.
TEST(HsxFile, WriterLeavesOutWhatItCannotWrite) {
    SettingsLogCapture log;
    ScratchFolder folder;
    CHvSetBase base;
    // The store accepts 5000 floats but the writer leaves the array out. As Base64 it would be
    // 20000 bytes in 26668 characters.
    std::vector<float> many(5000, 0.5f);
    FloatArray big{many.data(), many.size()};
    ASSERT_EQ(base.WriteSetting(kHvSet_DeviceOptimizationFilterFL, big), 0);
    SettingsMask mask;
    mask.set(kHvSet_DeviceOptimizationFilterFL);
    mask.set(kHvSet_DeviceOptimizationFilterFR);
    mask.set(kHvSet_Device3DDatabaseFilter);
    mask.set(kHvSet_BassBoostType);  // absent
    const std::string path = folder.File("device.hsx");
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceDevice, mask), 0);
    // This filter was not written in the test, so its default is exported: "AACAPw==" is four
    // bytes, the float 1.0.
    EXPECT_EQ(ReadTextFile(path), Document("        <kHvSet_DeviceOptimizationFilterFR>\n"
                                           "            <Value>AACAPw==</Value>\n"
                                           "        </kHvSet_DeviceOptimizationFilterFR>\n"))
        << ReadTextFile(path);
    EXPECT_EQ(log.Count("Hsx File Writer does not support such format : 7"), 1u);
}

// The mask names the upmix state alone, yet the gain appears as well, because settings loaded by
// an earlier import are added to those asked for. The upmix state was not set here and goes out
// with its default, 0.
TEST(HsxFile, ExportAfterImportIncludesTheLoadedSettings) {
    ScratchFolder folder;
    const std::string in = folder.File("in.hsx");
    WriteTextFile(in, HsxFile("GenericAPOSettings", "<kHvSet_ReverbGainDB Value=\"2\"/>"));
    CHvSetBase base;
    ASSERT_EQ(base.ImportSettings(in.c_str(), eHvSourceGeneralAndUser), 0);
    SettingsMask mask;
    mask.set(kHvSet_UpmixState);
    const std::string out = folder.File("out.hsx");
    ASSERT_EQ(base.ExportSettings(out.c_str(), eHvSourceGeneralAndUser, mask), 0);
    EXPECT_EQ(ReadTextFile(out), Document("        <kHvSet_UpmixState Value=\"0\" />\n"
                                          "        <kHvSet_ReverbGainDB Value=\"2\" />\n"));
}

// Counts the direct entries of the folder, hidden ones included. The save tests use it to notice
// temporary files left beside the settings file.
size_t FilesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Until a save is committed the old file stays whole at its name; a save given up, or one whose
// document could not be written, leaves it as it was and nothing beside it.
TEST(HsxFile, SaveReplacesTheFileWhole) {
    ScratchFolder folder;
    const std::string path = folder.File("current_settings.hsx");
    WriteTextFile(path, "old settings");
    {
        // The block matters: a save not committed is given up when the object is destroyed, so the
        // checks after each block see the finished outcome.
        CSettingsFileSave save;
        std::FILE* file = save.Open(path.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_FALSE(save.TemporaryPath().empty());
        // The new file has to be in the target's own folder, because a rename replaces a file in
        // one step only within one file system.
        EXPECT_EQ(std::filesystem::path(save.TemporaryPath()).parent_path(), folder.Path());
        std::fputs("new set", file);
        // Pushes the first half out to the temporary file. Without the flush the text could still
        // sit in the stdio buffer, and the check that the old file is unchanged would prove
        // little.
        std::fflush(file);
        EXPECT_EQ(ReadTextFile(path), "old settings");
        std::fputs("tings", file);
        // The second half has not been flushed by the test, so Commit must get it to the file
        // before the rename for "new settings" to be found whole.
        ASSERT_TRUE(save.Commit());
    }
    EXPECT_EQ(ReadTextFile(path), "new settings");
    EXPECT_EQ(FilesIn(folder.Path()), 1u);
    {
        CSettingsFileSave save;
        std::FILE* file = save.Open(path.c_str());
        ASSERT_NE(file, nullptr);
        // No Commit follows, so the end of the block must drop both this text and its temporary
        // file.
        std::fputs("half", file);
    }
    EXPECT_EQ(ReadTextFile(path), "new settings");
    EXPECT_EQ(FilesIn(folder.Path()), 1u);
    // A first save creates the file.
    const std::string fresh = folder.File("fresh.hsx");
    CHsxFileWriter_Mac writer;
    CSettingsBank bank;
    // WriteSettings builds the document that WriteFile then saves. An empty mask gives a document
    // whose Settings element is empty and written as one tag.
    ASSERT_EQ(writer.WriteSettings(&bank, eHvSourceGeneralAndUser, SettingsMask()), 0);
    ASSERT_EQ(writer.WriteFile(fresh.c_str()), 0);
    EXPECT_NE(ReadTextFile(fresh).find("<Settings />"), std::string::npos) << ReadTextFile(fresh);
    EXPECT_EQ(FilesIn(folder.Path()), 2u);
}

// A save whose process ends between the write and the rename (a crash) leaves the old file whole;
// its new file is taken away by the next save or read, while a running process's is kept.
TEST(HsxFile, ACrashBeforeTheRenameKeepsTheOldFileWhole) {
    ScratchFolder folder;
    const std::string path = folder.File("current_settings.hsx");
    CHvSetBase base;
    SettingsMask all;
    // Sets each bit, so the export is limited by its source and not by the mask.
    all.set();
    float gain = -3.0f;
    ASSERT_EQ(base.WriteSetting(kHvSet_GainDBCenter, gain), 0);
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, all), 0);
    const std::string old = ReadTextFile(path);
    gain = -9.0f;
    // Changed before the fork, so the child saves -9 from its copy of the store while the parent
    // keeps the same value for its own save at the end.
    ASSERT_EQ(base.WriteSetting(kHvSet_GainDBCenter, gain), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The hook ends the child at the moment of the rename, when the new file is written but
        // has not taken the old one's name.
        MacSys_SetRenameHook([](const char*, const char*) { _exit(42); });
        base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, all);
        // Reached only if the hook did not run, and the parent's check for 42 then fails. _exit
        // skips exit handlers and stdio flushing, which would otherwise run a second time in the
        // forked copy of the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting also reaps the child, so its process id no longer belongs to a process when the
    // import below looks for leftovers.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(ReadTextFile(path), old);
    EXPECT_EQ(FilesIn(folder.Path()), 2u);  // the cut-off save's new file
    // A temporary name carries the process id of its saver. With this test's own id it stands for
    // a save still running, which cleaning up must not touch.
    const std::string running = path + ".saving-" + std::to_string(getpid()) + "-999999";
    WriteTextFile(running, "a save under way");

    CHvSetStream reader;
    ASSERT_EQ(reader.ImportSettings(path.c_str()), 0);
    // The value from before the cut-off save: the import read the old file and not the child's
    // leftover, which holds -9.
    EXPECT_EQ(ReadFloat(reader, kHvSet_GainDBCenter), -3.0f);
    EXPECT_EQ(FilesIn(folder.Path()), 2u);  // the file and the running save's
    EXPECT_EQ(ReadTextFile(running), "a save under way");
    // The store still holds -9, so this save completes what the child began. The same reader then
    // imports again and must move from -3 to -9.
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, all), 0);
    ASSERT_EQ(reader.ImportSettings(path.c_str()), 0);
    EXPECT_EQ(ReadFloat(reader, kHvSet_GainDBCenter), -9.0f);
    EXPECT_EQ(FilesIn(folder.Path()), 2u);
}

// A process that reads the shared file while another saves it over and over always finds a whole
// document.
TEST(HsxFile, ReaderNeverSeesASaveHalfDone) {
    ScratchFolder folder;
    const std::string path = folder.File("current_settings.hsx");
    CHvSetBase base;
    float gain = -3.0f;
    ASSERT_EQ(base.WriteSetting(kHvSet_GainDBCenter, gain), 0);
    SettingsMask all;
    all.set();
    // The file has to exist before the threads start, or the first read could fail merely because
    // nothing was saved yet.
    ASSERT_EQ(base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, all), 0);
    std::atomic<bool> done{false};
    std::thread saver([&] {
        for (int i = 0; i < 300; ++i) {
            // Runs through 0 to -11, so consecutive saves differ in content and at times in
            // length.
            float value = static_cast<float>(-(i % 12));
            base.WriteSetting(kHvSet_GainDBCenter, value);
            EXPECT_EQ(base.ExportSettings(path.c_str(), eHvSourceGeneralAndUser, all), 0);
        }
        done = true;
    });
    int reads = 0;
    int failures = 0;
    // The second condition forces at least one read even if the saver finishes before this loop
    // starts; otherwise zero failures could mean zero reads.
    while (!done || reads == 0) {
        CHsxFileReader_Mac reader;
        // OpenFile parses as well as reads, so a half-written document would count as a failure
        // here just like a missing file.
        if (reader.OpenFile(path.c_str()) != 0)
            ++failures;
        ++reads;
    }
    // Joined before the files are counted, because a save under way has its temporary file in the
    // folder.
    saver.join();
    EXPECT_EQ(failures, 0) << "of " << reads << " reads";
    EXPECT_EQ(FilesIn(folder.Path()), 1u);
}

TEST(HsxFile, FailureTable) {
    SettingsLogCapture log;
    ScratchFolder folder;
    CSettingsBank bank;
    struct OpenCase {
        const char* what;
        std::string text;  // empty: no file at all
        EResult result;
    };
    // Each entry must fail in OpenFile with the same result. The large one is 1048576 spaces and 7
    // characters of tags, just over 1 MiB. The NUL case passes its length, 8, because a string
    // built from the literal alone would end at the NUL.
    const OpenCase opens[] = {
        {"no file", "", eResult_CannotRead},
        {"not XML", "this is not a settings file", eResult_CannotRead},
        {"no element", "<?xml version=\"1.0\" ?><!-- nothing -->", eResult_CannotRead},
        {"too deep", Nested(300), eResult_CannotRead},
        {"a name ending in a UTF-8 lead byte",
         std::string("<?xmAAAMAHvSet\xff\xff\xff\xff\xff\xff\xff\x1b"
                     "0o\x01"
                     "De<?xviceOptimizationFql>\n<Generi>\xdfilt\xdf"),
         eResult_CannotRead},
        {"too large", "<a>" + std::string(1024 * 1024, ' ') + "</a>", eResult_CannotRead},
        {"a text ending in a UTF-8 lead byte", "<a>\xee", eResult_CannotRead},
        {"a NUL inside", std::string("<a>\0</a>", 8), eResult_CannotRead},
    };
    for (const OpenCase& c : opens) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.File(std::string(c.what) + ".hsx");
        if (!c.text.empty())
            WriteTextFile(path, c.text);
        CHsxFileReader_Mac reader;
        EXPECT_EQ(reader.OpenFile(path.c_str()), c.result);
        SettingsMask loaded;
        // After a failed open there is no document to read from, so the reader refuses the call
        // and does not report an empty set of settings.
        EXPECT_EQ(reader.ReadSettings(&bank, eHvSourceGeneralAndUser, &loaded),
                  eResult_InvalidOperation);
    }
    // One line for each of the eight entries above; a new entry changes this count and the next.
    EXPECT_EQ(log.Count("Error 6 (cannot read resource) in function OpenFile"), 8u);
    EXPECT_EQ(log.Count("Error 12 (invalid operation in this context) in function GetXmlElement"),
              8u);

    // A sysfs file claims a page and delivers a few bytes: a short read.
    const char* shortFile = "/sys/devices/system/cpu/online";
    // Skipped where sysfs does not offer the file. The short read gives "cannot open", unlike the
    // "cannot read" of the table above.
    if (access(shortFile, R_OK) == 0) {
        CHsxFileReader_Mac shortReader;
        EXPECT_EQ(shortReader.OpenFile(shortFile), eResult_CannotOpen);
        EXPECT_EQ(log.Count("Error 5 (cannot open resource) in function OpenFile"), 1u);
    }

    const std::string good = folder.File("good.hsx");
    WriteTextFile(good, HsxFile("GenericAPOSettings", "<kHvSet_UpmixState/>"));
    CHsxFileReader_Mac reader;
    ASSERT_EQ(reader.OpenFile(good.c_str()), 0);
    // A document is open by now, so the refusal comes from the missing bank and not from the
    // reader's state.
    EXPECT_EQ(reader.ReadSettings(nullptr, eHvSourceGeneralAndUser, nullptr),
              eResult_InvalidParameter);
    TiXmlHandle handle(nullptr);
    EXPECT_EQ(reader.GetXmlElement("Missing", &handle), eResult_NotFound);
    ASSERT_EQ(reader.GetXmlElement("Settings", &handle), 0);
    // A pointer that is not null and is not followed, so the null check below proves that GetValue
    // clears its output even when it finds no value.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(reader.GetValue(handle.FirstChild("kHvSet_UpmixState").ToElement(), &text),
              eResult_NotFound);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(log.Count("Error 14 (resource or object not found) in function GetValue"), 1u);

    CHsxFileWriter_Mac writer;
    EXPECT_EQ(writer.WriteSettings(nullptr, eHvSourceGeneralAndUser, SettingsMask()),
              eResult_InvalidParameter);
    EXPECT_EQ(log.Count("Error 11 (invalid parameter) in function WriteSettings"), 1u);
    // Gives the writer a document first, so that the two failures below come from the file and not
    // from having nothing to write.
    ASSERT_EQ(writer.WriteSettings(&bank, eHvSourceGeneralAndUser, SettingsMask().set()), 0);
    EXPECT_EQ(writer.WriteFile(folder.File("no/such/folder.hsx").c_str()), eResult_CannotOpen);
    // On Linux this device opens normally and refuses the data with "no space left", so the
    // failure shows while writing or flushing. The missing folder above fails at the open and
    // gives the other result.
    EXPECT_EQ(writer.WriteFile("/dev/full"), eResult_CannotWrite);
    EXPECT_EQ(log.Count("in function WriteFile"), 2u);
}

}  // namespace
