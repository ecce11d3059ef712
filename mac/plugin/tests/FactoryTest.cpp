/*
 * Checks the plug-in factory New_PlugIn, which patches CoreAudio's functions in place and may
 * create a plug-in object. Patches and the global plugin pointer outlast a test, so each
 * DISABLED_FactoryChild case runs in a process of its own, started by name from
 * Factory.RunsInFreshProcesses, and skips itself elsewhere. The cases call the factory, read the
 * state of each patched function through PatchReport, and then use the ordinary CoreAudio calls to
 * see that hooks and re-entry islands lead to the HAL and back.
 */
#include <cstring>

#include "mac/plugin/Source/mach_override/mach_override.h"
#include "mac/plugin/tests/PlugInTestSupport.h"

using namespace plugin_test_support;

namespace {

// Both conditions are needed: 0xE9 is the x86 near jump, and an unpatched function may itself
// start with one, so the byte alone proves nothing.
bool EntryIsPatched(const SPatchReport& row) {
    return static_cast<const uint8_t*>(row.entry)[0] == 0xE9 && row.overriden;
}

// Takes a new report on each call, so the row shows the state at that moment. The index must be
// below the count PatchReport returns, which is not checked here.
SPatchReport Row(size_t i) {
    SPatchReport rows[32];
    PatchReport(rows, 32);
    return rows[i];
}

}  // namespace

TEST(DISABLED_FactoryChild, InCoreaudiodNothingIsPatched) {
    if (!InChild())
        GTEST_SKIP();
    SPatchReport rows[32];
    const size_t n = PatchReport(rows, 32);
    uint8_t before[32][8];
    for (size_t i = 0; i < n; ++i)
        std::memcpy(before[i], rows[i].entry, 8);
    // The null return does not tell the cases apart, since the factory also returns null in the
    // next test, where it does create an object. The plugin pointer and the entry bytes decide.
    EXPECT_EQ(New_PlugIn(nullptr, HalType()), nullptr);
    EXPECT_EQ(plugin.load(), nullptr);
    // The rows are a snapshot, so they are fetched again for the flags as they stand after the
    // factory call.
    PatchReport(rows, 32);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(rows[i].overriden) << rows[i].name;
        EXPECT_EQ(std::memcmp(before[i], rows[i].entry, 8), 0) << rows[i].name;
    }
}

TEST(DISABLED_FactoryChild, TwoHalCallsPatchOnceAndMakeTwoObjects) {
    if (!InChild())
        GTEST_SKIP();
    // Each entry's bytes and, for a leading jump, where it goes, before the patch.
    SPatchReport before[32];
    const size_t count = PatchReport(before, 32);
    uint8_t original[32][8];
    // Null stands for an entry that did not begin with a jump, and later selects which kind of
    // re-entry island is expected.
    const uint8_t* jumpsTo[32] = {};
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(original[i], before[i].entry, 8);
        if (original[i][0] == 0xE9) {
            int32_t rel;
            std::memcpy(&rel, original[i] + 1, 4);
            // The displacement is signed and counts from the end of the five-byte jump: an entry
            // at 0x1000 with rel 0x20 goes to 0x1025.
            jumpsTo[i] = static_cast<const uint8_t*>(before[i].entry) + 5 + rel;
        }
    }
    EXPECT_EQ(New_PlugIn(nullptr, HalType()), nullptr);
    TervelAudioPlugin* first = plugin.load();
    ASSERT_NE(first, nullptr);
    SPatchReport rows[32];
    const size_t n = PatchReport(rows, 32);
    // The arrays here have room for 32 rows, so they must grow before the patch table does beyond
    // that.
    EXPECT_EQ(n, 20u);
    void* reentry[32];
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(EntryIsPatched(rows[i])) << rows[i].name;
        reentry[i] = nullptr;
    }
    // Only slot 0 is filled. It keeps the re-entry pointer from the first patch for the comparison
    // after the second factory call.
    reentry[0] = AudioDeviceCreateIOProcID_reenter;
    // Every entry jumps to an island that goes on to its replacement; every re-entry island
    // holds the displaced instructions (a jump relocated to its old destination) and goes back
    // behind them.
    for (size_t i = 0; i < n; ++i) {
        const auto* entry = static_cast<const uint8_t*>(rows[i].entry);
        int32_t rel;
        std::memcpy(&rel, entry + 1, 4);
        const uint8_t* escape = entry + 5 + rel;
        uint64_t target;
        // The island holds a full 64-bit address, because the replacement may lie beyond the reach
        // of the entry's 32-bit displacement.
        std::memcpy(&target, escape + kIslandTargetOffset, 8);
        EXPECT_EQ(target, uint64_t(uintptr_t(rows[i].replacement))) << rows[i].name;
        const auto* island = static_cast<const uint8_t*>(rows[i].reentry);
        ASSERT_NE(island, nullptr) << rows[i].name;
        size_t displaced = 0;
        // A relative jump copied byte for byte to another address would land elsewhere, so its
        // computed destination is compared and not its bytes.
        if (jumpsTo[i] != nullptr) {
            displaced = 5;
            std::memcpy(&rel, island + 1, 4);
            EXPECT_EQ(island[0], 0xE9) << rows[i].name;
            EXPECT_EQ(island + 5 + rel, jumpsTo[i]) << rows[i].name;
        } else {
            // Whole instructions must move, at least the five bytes the jump overwrites. After the
            // first four bytes comes a two-byte push (4 + 2 = 6) or a four-byte sub (4 + 4 = 8).
            displaced = original[i][4] == 0x41 ? 6 : 8;  // push r15, or sub rsp, imm8
            EXPECT_EQ(std::memcmp(island, original[i], displaced), 0) << rows[i].name;
        }
        // The way back must skip exactly what was displaced; entry + 5 would fall inside an
        // instruction in the 6 and 8 byte cases.
        std::memcpy(&target, island + kIslandTargetOffset, 8);
        EXPECT_EQ(target, uint64_t(uintptr_t(entry + displaced))) << rows[i].name;
    }
    EXPECT_EQ(New_PlugIn(nullptr, HalType()), nullptr);
    EXPECT_NE(plugin.load(), first);
    EXPECT_EQ(AudioDeviceCreateIOProcID_reenter, reentry[0]);  // not patched again
    // Every entry reaches its hook and the hook the unpatched function: the HAL answers.
    HxCoreAudioLocalReset();
    const CoreAudioServer::HalDeviceConfig config = HeadsetConfig("Built-in Output", 2, 1);
    const AudioObjectID device = HxCoreAudioLocalAddDevice(&config);
    const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                          0};
    uint32_t size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(device, &name, 0, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(CFStringRef));
    uint32_t frames = 0;
    // The size is both input and output, so it is set to the buffer's capacity again before the
    // next query.
    size = sizeof(frames);
    EXPECT_EQ(AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size,
                                     &frames),
              0);
    EXPECT_EQ(frames, 512u);
    Boolean writable = false;
    EXPECT_EQ(AudioDeviceGetPropertyInfo(device, 0, false, kAudioDevicePropertyBufferFrameSize,
                                         &size, &writable),
              0);
    uint32_t devicesSize = 0;
    EXPECT_EQ(AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &devicesSize, &writable),
              0);
    // One device is present, and its AudioObjectID takes four bytes.
    EXPECT_EQ(devicesSize, 4u);
    AudioObjectID ids[4] = {};
    EXPECT_EQ(AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &devicesSize, ids), 0);
    EXPECT_EQ(ids[0], device);
    HxCoreAudioLocalReset();
}

TEST(DISABLED_FactoryChild, AnotherTypePatchesWithoutAnObjectAndIOProcsPassThrough) {
    if (!InChild())
        GTEST_SKIP();
    g_pluginWaitSeconds = 0.05;
    EXPECT_EQ(New_PlugIn(nullptr, OtherType()), nullptr);
    EXPECT_EQ(plugin.load(), nullptr);
    // Patching does not depend on the requested type: with this one the functions are patched
    // although no object exists, so the hooks must work without it.
    EXPECT_TRUE(EntryIsPatched(Row(0)));
    HxCoreAudioLocalReset();
    const CoreAudioServer::HalDeviceConfig config = HeadsetConfig("Built-in Output", 2, 1);
    const AudioObjectID device = HxCoreAudioLocalAddDevice(&config);
    auto proc = [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                   void*) -> OSStatus { return 0; };
    AudioDeviceIOProcID id = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcID(device, proc, nullptr, &id), 0);
    EXPECT_NE(id, nullptr);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), 0);
    HxCoreAudioLocalReset();
}

TEST(DISABLED_FactoryChild, TheHeadsetListHoldsEightAndFollowsPlugging) {
    if (!InChild())
        GTEST_SKIP();
    HxCoreAudioLocalReset();
    MacIOKit::RegistryClear();
    New_PlugIn(nullptr, HalType());
    ASSERT_NE(plugin.load(), nullptr);
    EXPECT_EQ(g_TargetDevices.GetSize(), 0u);
    EXPECT_EQ(g_fsampleRate.load(), 44100.0f);
    // A headset plugged in: the 'dev#' notification adds it, the process takes its rate.
    CoreAudioServer::HalDeviceConfig first = HeadsetConfig("HX-70 Q1", 2, 1, {48000.0});
    // The registry entry bears the device's name and is in place before the device appears, so it
    // can be found when the notification is handled.
    MacIOKit::RegistryPlug(0x2F70, 0x0701, first.name);
    const AudioObjectID q1 = HxCoreAudioLocalAddDevice(&first);
    HxCoreAudioFlushNotifications();
    EXPECT_TRUE(g_TargetDevices.TestDevice(q1));
    EXPECT_EQ(g_fsampleRate.load(), 48000.0f);
    // Its output stream, not the object after the device (its input stream), is the headset's.
    const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreams,
                                             kAudioObjectPropertyScopeOutput, 0};
    AudioObjectID out = 0;
    uint32_t size = sizeof(out);
    ASSERT_EQ(AudioObjectGetPropertyData(q1, &streams, 0, nullptr, &size, &out), 0);
    EXPECT_TRUE(g_TargetDevices.TestStream(out));
    EXPECT_FALSE(g_TargetDevices.TestStream(q1 + 1));
    // An input-only headset never makes a stream the headset's.
    CoreAudioServer::HalDeviceConfig mic = HeadsetConfig("HX-70 Q2", 0, 1);
    MacIOKit::RegistryPlug(0x2F70, 0x0702, mic.name);
    const AudioObjectID q2 = HxCoreAudioLocalAddDevice(&mic);
    HxCoreAudioFlushNotifications();
    EXPECT_TRUE(g_TargetDevices.TestDevice(q2));
    EXPECT_FALSE(g_TargetDevices.TestStream(q2 + 1));
    // Nine headsets: eight are listed.
    for (int i = 2; i < 9; ++i) {
        CoreAudioServer::HalDeviceConfig c = HeadsetConfig("HX-70 Q" + std::to_string(i + 1), 2, 1);
        MacIOKit::RegistryPlug(0x2F70, uint32_t(AllowedDeviceTable[i].productId), c.name);
        HxCoreAudioLocalAddDevice(&c);
    }
    HxCoreAudioFlushNotifications();
    EXPECT_EQ(g_TargetDevices.GetSize(), 8u);
    long product = 0, vendor = 0;
    // Looking up the second headset shows that the surplus one did not push out or overwrite an
    // earlier entry.
    g_TargetDevices.GetProductAndVendorIds(q2, &product, &vendor);
    EXPECT_EQ(product, 0x0702);
    EXPECT_EQ(vendor, 0x2F70);
    HxCoreAudioLocalReset();
    MacIOKit::RegistryClear();
}

TEST(Factory, RunsInFreshProcesses) {
    // A child must not start children of its own.
    if (InChild())
        GTEST_SKIP();
    // This child asks for the same HalType() as the next one yet expects no patch; what differs
    // between the two runs is the second argument.
    EXPECT_EQ(RunChild("DISABLED_FactoryChild.InCoreaudiodNothingIsPatched", "coreaudiod"), 0);
    EXPECT_EQ(
        RunChild("DISABLED_FactoryChild.TwoHalCallsPatchOnceAndMakeTwoObjects", "Music Player"), 0);
    EXPECT_EQ(
        RunChild("DISABLED_FactoryChild.AnotherTypePatchesWithoutAnObjectAndIOProcsPassThrough"),
        0);
    EXPECT_EQ(RunChild("DISABLED_FactoryChild.TheHeadsetListHoldsEightAndFollowsPlugging"), 0);
}
