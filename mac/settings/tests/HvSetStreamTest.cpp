// Settings streams and the stream bank: the heartbeat, independent streams, writes seen once on
// each stream, the shared settings file, presets, and the settings link writing while the
// audio thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/system/Sandbox.h"
#include "mac/settings/HvSetStreamBank.h"
#include "mac/settings/SettingsFile.h"
#include "mac/settings/tests/SettingsTestSupport.h"

namespace {

// Consumes every mark of one device and class; returns how many there were.
int ConsumeAll(AHalvionSettingsBaseStream& stream, EHalvionSettingDevice device,
               EHalvionSettingClass settingClass) {
    // Starts at kHvSet_Count, the id that stands for no setting, so a first call that fails
    // without filling id cannot pass for a found mark.
    int consumed = 0;
    EHalvionSetting id = kHvSet_Count;
    // An error return ends the loop just as kHvSet_Count does, so a failing stream shows up as a
    // count that is too low.
    while (stream.GetNextModified(device, settingClass, &id) == 0 && id != kHvSet_Count) {
        // Clearing the mark is what moves the scan on. GetNextModified leaves the mark in place
        // and would report the same setting again, so without this call the loop would not end.
        stream.IgnoreModification(id);
        ++consumed;
    }
    return consumed;
}

// Peeks at the first mark of one device and class and leaves it set, so asking twice gives the
// same id. The result is kHvSet_Count when nothing is marked.
EHalvionSetting NextModified(AHalvionSettingsBaseStream& stream, EHalvionSettingDevice device,
                             EHalvionSettingClass settingClass) {
    EHalvionSetting id = kHvSet_Count;
    EXPECT_EQ(stream.GetNextModified(device, settingClass, &id), 0);
    return id;
}

TEST(HvSetStream, HeartbeatGuidsAndIndependence) {
    CHvSetStream stream;
    bool alive = false;
    EXPECT_EQ(stream.IsAlive(alive), 0);
    EXPECT_TRUE(alive);
    // The query above used up the heartbeat: IsAlive hands out the flag and clears it, so a second
    // query with no Open in between reads false.
    stream.IsAlive(alive);
    EXPECT_FALSE(alive);
    stream.Open(0);
    stream.IsAlive(alive);
    EXPECT_TRUE(alive);
    // Close takes back the heartbeat that Open has just set, so the next query reads false
    // although nobody had asked in between.
    stream.Open(3);
    stream.Close();
    stream.IsAlive(alive);
    EXPECT_FALSE(alive);

    // Data1 holds 7 beforehand, so the check below shows that both GUID calls answer 0 and still
    // leave the caller's value as it was.
    Common::GUID guid{7, 0, 0, {}};
    EXPECT_EQ(stream.GetApplicationGUID(guid), 0);
    EXPECT_EQ(stream.GetProfileGUID(guid), 0);
    EXPECT_EQ(guid.Data1, 7u);
    EXPECT_EQ(stream.ExportSettings("/tmp/hx_never_written.hsx"), eResult_NotImplemented);
    // access gives a nonzero result when the path does not exist, so the refused export must not
    // have created even an empty file.
    EXPECT_NE(access("/tmp/hx_never_written.hsx", F_OK), 0);

    // Each stream keeps its own values: the 0.9 written to one must not appear in the other, which
    // still reads the default of 0.55.
    CHvSetStream other;
    float level = 0.9f;
    EXPECT_EQ(stream.WriteSetting(kHvSet_CompressorLevel, level), 0);
    float seen = 0;
    EXPECT_EQ(other.ReadSetting(kHvSet_CompressorLevel, seen), 0);
    EXPECT_EQ(seen, 0.55f);
    EXPECT_EQ(stream.ReadSetting(kHvSet_CompressorLevel, seen), 0);
    EXPECT_EQ(seen, 0.9f);
}

class StreamBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the sandbox at the scratch folder, so the shared settings file is looked up there
        // and not in a real user's folders.
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root.Path()));
        // The two parts are joined without a separator and the scratch path has no trailing slash,
        // so kSharedSettingsFile has to bring its own leading slash for the file to land inside
        // the scratch folder.
        m_shared = m_root.Path() + HalvionSettings::kSharedSettingsFile;
    }
    // TearDown runs before the members are destroyed, so the sandbox root is reset before m_root
    // removes its folder.
    void TearDown() override { MacSystem::SandboxSetRoot(""); }
    // Creates the folder of the shared file by cutting the path at its last slash. It is kept out
    // of SetUp because SharedFileAndPresets first needs an import that fails while the folder is
    // absent. A failed ASSERT here leaves only this helper, not the calling test.
    void MakeResources() {
        const std::string folder = m_shared.substr(0, m_shared.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    }

    ScratchFolder m_root;
    std::string m_shared;
};

TEST_F(StreamBankTest, WritesReachEveryStreamOnce) {
    CHvSetStreamBank bank;
    for (unsigned s = 0; s < 3; ++s) {
        // A new stream starts with its present settings marked. For render parameters that is 136,
        // the same number PresentCountsPerSetAndFirstMarks expects of a bare bank. Consuming them
        // here means that later marks can only come from the writes below.
        EXPECT_EQ(ConsumeAll(*bank.GetStream(s), eHvDeviceRender, eHvClassParameter), 136);
    }
    float gain = 4.0f;
    ASSERT_EQ(bank.WriteSetting(kHvSet_ReverbGainDB, gain), 0);
    for (unsigned s = 0; s < 3; ++s) {
        EXPECT_EQ(NextModified(*bank.GetStream(s), eHvDeviceRender, eHvClassParameter),
                  kHvSet_ReverbGainDB)
            << s;
    }
    float value = 0;
    // A read through the bank is served by stream 0 and clears the mark there only. That is why
    // the next three checks find stream 0 empty while streams 1 and 2 still report the gain.
    ASSERT_EQ(bank.ReadSetting(kHvSet_ReverbGainDB, value), 0);
    EXPECT_EQ(value, 4.0f);
    EXPECT_EQ(NextModified(*bank.GetStream(0), eHvDeviceRender, eHvClassParameter), kHvSet_Count);
    EXPECT_EQ(NextModified(*bank.GetStream(1), eHvDeviceRender, eHvClassParameter),
              kHvSet_ReverbGainDB);
    EXPECT_EQ(NextModified(*bank.GetStream(2), eHvDeviceRender, eHvClassParameter),
              kHvSet_ReverbGainDB);
    ConsumeAll(*bank.GetStream(1), eHvDeviceRender, eHvClassParameter);
    ConsumeAll(*bank.GetStream(2), eHvDeviceRender, eHvClassParameter);
    // The same 4.0 is written again after the remaining marks are cleared. A scalar is marked only
    // when its bits change, so no stream may report it.
    ASSERT_EQ(bank.WriteSetting(kHvSet_ReverbGainDB, gain), 0);
    for (unsigned s = 0; s < 3; ++s) {
        EXPECT_EQ(NextModified(*bank.GetStream(s), eHvDeviceRender, eHvClassParameter),
                  kHvSet_Count)
            << s;
    }

    bool alive = false;
    bank.IsStreamAlive(alive);
    EXPECT_TRUE(alive);
    // The bank's heartbeat is used up by a query, as on a single stream. The writes and reads
    // above do not renew it, while StartStream does.
    bank.IsStreamAlive(alive);
    EXPECT_FALSE(alive);
    bank.StartStream();
    bank.IsStreamAlive(alive);
    EXPECT_TRUE(alive);

    // Starts with a wrong type, so a call that returned 0 without filling it in would be caught.
    EHalvionSettingType type = eHvTypeBool;
    EXPECT_EQ(bank.ReadSettingType(kHvSet_ReverbGainDB, type), 0);
    EXPECT_EQ(type, eHvTypeFloat);
    long maximum = 0;
    EXPECT_EQ(bank.ReadMaxSetting(kHvSet_ReverbFilterId, maximum), 0);
    EXPECT_EQ(maximum, 5);
}

TEST_F(StreamBankTest, ARefusedWriteIsLoggedByEachStream) {
    // Declared before the bank, so the logger is in place while the bank is built and is removed
    // only after the bank is gone.
    SettingsLogCapture log;
    CHvSetStreamBank bank;
    long type = 1;
    EXPECT_EQ(bank.WriteSetting(kHvSet_BassBoostType, type), eResult_NotSupported);
    // Three lines for one call show that the write goes on to the remaining streams after the
    // first has refused it, while the caller gets a single result.
    EXPECT_EQ(log.Count("Error 15 (this feature is not supported) in function RWOperation"), 3u);
}

TEST_F(StreamBankTest, SharedFileAndPresets) {
    SettingsLogCapture log;
    CHvSetStreamBank bank;
    // The folder does not exist yet. Each of the three streams tries the file for itself and logs
    // its own failure, and the values stay at their defaults.
    EXPECT_EQ(bank.ImportSettings(), eResult_CannotRead);
    EXPECT_EQ(log.Count("Error 6 (cannot read resource) in function OpenFile"), 3u);
    float level = 0;
    EXPECT_EQ(bank.ReadSetting(kHvSet_CompressorLevel, level), 0);
    EXPECT_EQ(level, 0.55f);

    MakeResources();
    WriteTextFile(m_shared,
                  "<?xml version=\"1.0\" ?><GenericAPOSettings><Settings>"
                  "<kHvSet_CompressorLevel Value=\"0.25\"/><kHvSet_RenderMute Value=\"1\"/>"
                  "<kHvSet_BassBoostGainFactor Value=\"2\"/><kHvSet_NoiseGateAttack Value=\"0.5\"/>"
                  "</Settings></GenericAPOSettings>");
    for (unsigned s = 0; s < 3; ++s) {
        // Drops the marks that a new stream starts with, so what is found after the import was
        // marked by the import.
        ConsumeAll(*bank.GetStream(s), eHvDeviceRender, eHvClassParameter);
    }
    ASSERT_EQ(bank.ImportSettings(), 0);
    for (unsigned s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        float value = 0;
        // Has to come before the read below, which clears the mark. CompressorLevel is reported
        // ahead of NoiseGateAttack, the other setting taken from the file.
        EXPECT_EQ(NextModified(*bank.GetStream(s), eHvDeviceRender, eHvClassParameter),
                  kHvSet_CompressorLevel);
        EXPECT_EQ(bank.GetStream(s)->ReadSetting(kHvSet_CompressorLevel, value), 0);
        EXPECT_EQ(value, 0.25f);
        // Starts as true, so the false expected below must really have been read from the stream.
        bool mute = true;
        EXPECT_EQ(bank.GetStream(s)->ReadSetting(kHvSet_RenderMute, mute), 0);
        EXPECT_FALSE(mute) << "source 2 is not taken from the shared file";
        EXPECT_EQ(bank.GetStream(s)->ReadSetting(kHvSet_BassBoostGainFactor, value), 0);
        EXPECT_EQ(value, 1.0f) << "source 3 is not taken either";
    }

    SettingsMask mask;
    // The mask adds to the export and does not limit it. CompressorLevel and NoiseGateAttack are
    // written without being in the mask, since the import changed them. UpmixState was not touched
    // and appears with its value of 0 only because the mask names it.
    mask.set(kHvSet_UpmixState);
    mask.set(kHvSet_RenderMute);  // source 2: never written
    const std::string preset = m_root.File("preset.hsx");
    ASSERT_EQ(bank.ExportPreset(preset.c_str(), mask), 0);
    EXPECT_EQ(
        ReadTextFile(preset),
        "<?xml version=\"1.0\" ?>\n<GenericAPOSettings>\n    <!-- Settings for GenericAPO-->\n"
        "    <Settings>\n"
        "        <kHvSet_CompressorLevel Value=\"0.25\" />\n"
        "        <kHvSet_NoiseGateAttack Value=\"0.5\" />\n"
        "        <kHvSet_UpmixState Value=\"0\" />\n"
        "    </Settings>\n</GenericAPOSettings>\n")
        << ReadTextFile(preset);
    // The same mask gives the same bytes whether the target is a preset or the shared file, and
    // the hand-written XML from above is replaced as a whole.
    ASSERT_EQ(bank.ExportSettings(mask), 0);
    EXPECT_EQ(ReadTextFile(m_shared), ReadTextFile(preset));
    // The folder "missing" does not exist, and the export reports that it cannot open the file
    // instead of creating the folder.
    EXPECT_EQ(bank.ExportPreset(m_root.File("missing/preset.hsx").c_str(), mask),
              eResult_CannotOpen);
    MacSystem::SandboxSetRoot("");
    EXPECT_EQ(bank.ExportSettings(mask), eResult_CannotOpen) << "no sandbox root, no Mac path";
}

// The settings link writes floats, bools and arrays of changing counts while the audio thread
// scans and consumes marks and reads into fixed buffers. Every value read must be one that was
// written whole: an array's elements all carry the value of its count.
TEST(StreamBankConcurrency, ReadsSeeWholeWrites) {
    constexpr unsigned kWrites = 20000;
    CHvSetStreamBank bank;
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::atomic<long> reads{0};
    std::thread writer([&] {
        std::vector<float> values(4096);
        for (unsigned step = 0; step < kWrites; ++step) {
            // 997 is odd and 4096 is a power of two, so the counts pass through every value from 1
            // to 4096 before one repeats: step 0 gives 1, step 1 gives 998, step 5 gives 4985 %
            // 4096 + 1 = 890. Neighbouring writes therefore differ in length.
            const size_t count = 1 + (step * 997u) % 4096u;
            for (size_t i = 0; i < count; ++i)
                values[i] = float(count);
            bank.WriteSetting(kHvSet_DeviceOptimizationFilterFL, FloatArray{values.data(), count});
            // Only the whole numbers 0 to 12 are written, which is the range the reader checks.
            // Neighbouring steps differ, so the bits change from one write to the next and the
            // mark is set again.
            bank.WriteSetting(kHvSet_ReverbGainDB, float(step % 13));
            bank.WriteSetting(kHvSet_UpmixState, (step & 1) != 0);
        }
        stop.store(true);
    });
    std::thread reader([&] {
        std::vector<float> buffer(4096);
        // Two streams are used at once: stream 0 has its marks scanned and consumed, while stream
        // 2 only has one bool read. The bank writes to both in the meantime.
        CHvSetStream& stream = *bank.GetStream(0);
        CHvSetStream& other = *bank.GetStream(2);
        // The body runs before stop is looked at, so even a reader that starts after the last
        // write finds marks to handle and reads ends above zero.
        do {
            EHalvionSetting id = kHvSet_Count;
            // The limit of 16 lets each pass reach the bool read and the stop check even if the
            // writer sets marks as fast as they are consumed.
            for (int handled = 0; handled < 16; ++handled) {
                stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
                if (id == kHvSet_Count)
                    break;
                if (id == kHvSet_DeviceOptimizationFilterFL) {
                    // nCount goes in as the room in the buffer and comes back as the stored count,
                    // so the struct is built afresh for each read. 4096 is also the longest array
                    // written, so the read fits.
                    FloatArray array{buffer.data(), buffer.size()};
                    if (stream.ReadSetting(id, array) == 0) {
                        for (size_t i = 0; i < array.nCount; ++i) {
                            // Elements that differ from the count would mean a mix of two writes.
                            // The filter a new bank holds is a single 1.0, so it passes the same
                            // test as a write of count 1.
                            if (buffer[i] != float(array.nCount) &&
                                !(array.nCount == 1 && buffer[i] == 1.0f)) {
                                ++bad;
                                break;
                            }
                        }
                    }
                } else if (id == kHvSet_ReverbGainDB) {
                    // Starting at -1 makes a read that leaves the value untouched count as bad.
                    float gain = -1;
                    stream.ReadSetting(id, gain);
                    if (gain < 0 || gain > 12 || gain != float(int(gain)))
                        ++bad;
                } else {
                    // The two branches above need no such call because a read clears the mark.
                    // UpmixState and the marks a new stream starts with end up here.
                    stream.IgnoreModification(id);
                }
                ++reads;
            }
            bool upmix = false;
            other.ReadSetting(kHvSet_UpmixState, upmix);
        } while (!stop.load());
    });
    writer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
