/*
 * Runs client IOProcs on simulated CoreAudio devices and checks what the plug-in's wrapper does
 * between the two. A test adds a device, creates an IOProc through the hooked AudioDevice calls,
 * starts it and runs cycles. On a listed headset the client writes into a buffer the wrapper
 * supplies, and the render clients then turn that into the device's own shape in the device
 * buffer. Results are read from three places: the client's record, the wrapper's counters and
 * formats, and the mix left by the cycle. The last test compares whole mixes of two players,
 * sample by sample.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mac/coreaudiotools/AudioThruMarker.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/plugin/tests/PlugInTestSupport.h"

using namespace plugin_test_support;

namespace {

// What the client's IOProc saw on its last call, and a tone it writes into every channel pair.
struct ClientRecord {
    int calls = 0;
    uint32_t outBuffers = 0, outChannels = 0, outBytes = 0, inBuffers = 0;
    // Measured before the tone is written, so it tells what the client was handed.
    bool outZeroed = false;
    void* clientData = nullptr;
    bool writeTone = true;
};

// Measures the buffers first and writes afterwards; the other order would make the zero check see
// its own tone. Null client data is accepted and leaves nothing recorded.
OSStatus RecordingProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                       const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                       void* data) {
    auto* r = static_cast<ClientRecord*>(data);
    if (r == nullptr)
        return 0;
    ++r->calls;
    r->clientData = data;
    r->inBuffers = in ? in->mNumberBuffers : 0;
    r->outBuffers = out ? out->mNumberBuffers : 0;
    if (out && out->mNumberBuffers > 0) {
        AudioBuffer& b = out->mBuffers[0];
        r->outChannels = b.mNumberChannels;
        r->outBytes = b.mDataByteSize;
        auto* f = static_cast<float*>(b.mData);
        r->outZeroed = true;
        for (uint32_t i = 0; i < b.mDataByteSize / 4; ++i)
            r->outZeroed = r->outZeroed && f[i] == 0.0f;
        if (r->writeTone) {
            // Bytes to frames: 16384 / 4 / 8 channels = 512.
            const uint32_t frames = b.mDataByteSize / 4 / b.mNumberChannels;
            for (uint32_t n = 0; n < frames; ++n)
                for (uint32_t c = 0; c < std::min(2u, b.mNumberChannels); ++c)
                    f[n * b.mNumberChannels + c] = 0.25f * std::sin(0.05f * float(n));
        }
    }
    return 0;
}

// An object laid out as the control application's pass-through, marker included.
struct FakeAudioThru : NSObject {
    uint32_t m_uioutputId = 0;
    uint32_t m_uiinputId = 0;
    AudioDeviceIOProcID m_outIOProcID = nullptr;
    AudioDeviceIOProcID m_inIOProcID = nullptr;
    uint64_t m_ninChnlNbr = 0;
    uint64_t m_noutChnlNbr = 0;
    bool bisPlaying = false;
    CAudioBuffer* m_ringBuffer = nullptr;
    float fGain = 0.353f;
    int32_t m_iaudioThruMagic = kAudioThruMagic;
    ClientRecord record;
};

OSStatus ThruProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                  const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*) {
    return 0;
}

struct WrapperFixture : PlugInFixture {
    AudioObjectID headset = 0;
    // Room for 4096 frames of eight channels, of which a stereo cycle of 512 frames fills only the
    // first 1024 floats.
    std::vector<float> mix = std::vector<float>(8 * 4096);
    // Clears the mix first, so whatever is found in it afterwards came from this cycle. A failed
    // ASSERT in here leaves only this helper, and the calling test goes on.
    void Cycle(AudioObjectID device) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        ASSERT_NE(HxCoreAudioLocalCycle(device, nullptr, 0, mix.data(), 4096), 0u);
    }
    // Wrappers are found by IOProc id and device together. The result is null for an IOProc that
    // was registered without a wrapper or has been destroyed.
    CIOProcData* Wrapper(AudioDeviceIOProcID id, AudioObjectID device) {
        return Plugin()->m_pIOProcDataCollection->GetIOProcData(id, device);
    }
    // Sum of squares, so positive and negative samples cannot cancel out and a silent buffer gives
    // exactly 0.
    static float Energy(const std::vector<float>& v) {
        float e = 0;
        for (float x : v)
            e += x * x;
        return e;
    }
};

}  // namespace

// Follows one wrapper through its life: shapes on both sides, rendering, a repeated cycle, a rate
// change, output switched off, and removal.
TEST_F(WrapperFixture, AStereoHeadsetGivesTheClientEightZeroedChannelsAndTheEngineItsShape) {
    headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1), 0x0701);
    ASSERT_TRUE(g_TargetDevices.TestDevice(headset));
    ClientRecord record;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, RecordingProc, &record, &id), 0);
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(Plugin()->hasProcess);
    CIOProcData* w = Wrapper(id, headset);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(AudioDeviceStart(headset, id), 0);
    Cycle(headset);
    EXPECT_EQ(record.outBuffers, 1u);
    EXPECT_EQ(record.outChannels, 8u);
    // 512 frames of eight float channels: 512 * 8 * 4 = 16384 bytes.
    EXPECT_EQ(record.outBytes, 16384u);
    EXPECT_TRUE(record.outZeroed);
    EXPECT_EQ(w->m_outChannels, 8u);
    EXPECT_EQ(w->m_outFrames, 512u);
    // Each set bit is one channel: 0x63F has eight for the client's side, 0x3 has two for the
    // stereo device.
    EXPECT_EQ(w->m_pRender->GetAudioFormatIn()->dwChannelMask, 0x63Fu);
    EXPECT_EQ(w->m_pRender->GetAudioFormatOut()->dwChannelMask, 0x3u);
    EXPECT_EQ(w->m_pRender->GetAudioFormatOut()->nChannels, 2u);
    float rendered = 0;
    // The energy is summed over eight cycles, so no single cycle has to carry sound already.
    for (int i = 0; i < 8; ++i) {
        Cycle(headset);
        rendered += Energy(mix);
    }
    EXPECT_GT(rendered, 0.0f);  // the engine rendered the client's tone into the device

    // The same shape again: no new formats; a new process rate: both sides again.
    const unsigned outFormats = w->m_outFormatCount, inFormats = w->m_inFormatCount;
    Cycle(headset);
    EXPECT_EQ(w->m_outFormatCount, outFormats);
    EXPECT_EQ(w->m_inFormatCount, inFormats);
    const double rate = 44100.0;
    const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate,
                                          kAudioObjectPropertyScopeGlobal, 0};
    // The global rate changes with this call, while the wrapper's formats are expected to follow
    // in the next cycle, once on each side.
    ASSERT_EQ(AudioObjectSetPropertyData(headset, &nsrt, 0, nullptr, sizeof(rate), &rate), 0);
    EXPECT_EQ(g_fsampleRate.load(), 44100.0f);
    Cycle(headset);
    EXPECT_EQ(w->m_outFormatCount, outFormats + 1);
    EXPECT_EQ(w->m_inFormatCount, inFormats + 1);
    EXPECT_EQ(w->m_sampleRate, 44100u);

    // Output processing off: the device's buffer is left as CoreAudio gave it.
    w->m_bOutputOn = false;
    Cycle(headset);
    // Cycle cleared the mix, so zero energy means that nothing at all was written into it.
    EXPECT_EQ(Energy(mix), 0.0f);
    // The wrapper leaves the collection here, so w must not be used after this call.
    EXPECT_EQ(AudioDeviceDestroyIOProcID(headset, id), 0);
    EXPECT_EQ(Wrapper(id, headset), nullptr);
}

TEST_F(WrapperFixture, ThePassThroughGoesThroughTheStreamRenderClientOnly) {
    headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1), 0x0702);
    auto thru = NSNew<FakeAudioThru>();
    // Without this match the wrapper would not take the object for the pass-through, and the
    // checks below would say nothing about it.
    ASSERT_TRUE(AudioThruMarkerPlaceMatches(*thru));
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, ThruProc, thru.get(), &id), 0);
    CIOProcData* w = Wrapper(id, headset);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->m_bPassthrough);
    ASSERT_EQ(AudioDeviceStart(headset, id), 0);
    Cycle(headset);
    // Each cycle is counted by the path it took: the pass-through raises only m_renderPasses,
    // while the ordinary client below is counted in m_globalPasses.
    EXPECT_EQ(w->m_renderPasses, 1u);
    EXPECT_EQ(w->m_globalPasses, 0u);
    AudioDeviceDestroyIOProcID(headset, id);

    ClientRecord record;
    ASSERT_EQ(AudioDeviceCreateIOProcID(headset, RecordingProc, &record, &id), 0);
    w = Wrapper(id, headset);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->m_bPassthrough);
    AudioDeviceStart(headset, id);
    Cycle(headset);
    EXPECT_EQ(w->m_globalPasses, 1u);
    AudioDeviceDestroyIOProcID(headset, id);
}

TEST_F(WrapperFixture, AnIOProcOnAnotherDeviceIsRegisteredUnchanged) {
    // Product id 0 keeps the device out of the headset list, so no wrapper is made for it.
    const AudioObjectID builtIn = AddHeadset(HeadsetConfig("Built-in Output", 2, 0), 0);
    ClientRecord record;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(builtIn, RecordingProc, &record, &id), 0);
    EXPECT_EQ(Wrapper(id, builtIn), nullptr);
    EXPECT_TRUE(Plugin()->hasProcess);  // the link opens on the first creation, on any device
    ASSERT_EQ(AudioDeviceStart(builtIn, id), 0);
    Cycle(builtIn);
    EXPECT_EQ(record.outChannels, 2u);  // the device's own shape
    // CoreAudio holds the client's own pointer here, not a wrapper's.
    EXPECT_EQ(record.clientData, &record);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(builtIn, id), 0);
}

TEST_F(WrapperFixture, TheLegacyStopReturnsTheSecondStopsResult) {
    headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1), 0x0703);
    ClientRecord record;
    ASSERT_EQ(AudioDeviceAddIOProc(headset, RecordingProc, &record), 0);
    // The legacy call returns no id, so the wrapper is filed under the address of the client's
    // function.
    CIOProcData* w = Wrapper(reinterpret_cast<AudioDeviceIOProcID>(&RecordingProc), headset);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->m_bLegacyProc);
    ASSERT_EQ(AudioDeviceStart(headset, RecordingProc), 0);
    // What CoreAudio runs is deviceCallback2, not the client's function; the wrapper calls that in
    // turn.
    EXPECT_TRUE(HxCoreAudioIsRunning(headset, deviceCallback2));
    Cycle(headset);
    EXPECT_EQ(record.outChannels, 8u);
    // The hook stops twice, first deviceCallback2 and then the client's function, and returns the
    // second result. It is compared with a direct stop of the same function.
    const OSStatus stop = AudioDeviceStop(headset, RecordingProc);
    EXPECT_FALSE(HxCoreAudioIsRunning(headset, deviceCallback2));
    // The client's own IOProc was never registered: the second stop's answer is passed on.
    EXPECT_EQ(stop, _old_AudioDeviceStop(headset, RecordingProc));
    EXPECT_EQ(AudioDeviceRemoveIOProc(headset, RecordingProc), 0);
    EXPECT_EQ(Wrapper(reinterpret_cast<AudioDeviceIOProcID>(&RecordingProc), headset), nullptr);
}

TEST_F(WrapperFixture, TheNotificationPostsOnceAfterAStartOrStop) {
    // The server is global and may have posted earlier, so the checks count from here.
    const unsigned long before = g_NotificationServer.PostCount();
    g_NotificationServer.SendNotification(true);
    EXPECT_EQ(g_NotificationServer.PostCount(), before);
    // One preparation allows one post for a start and one for a stop. The repeated true adds
    // nothing, and false still posts without a new preparation: before, +1, +1, +2.
    g_NotificationServer.PrepareNotification();
    g_NotificationServer.SendNotification(true);
    g_NotificationServer.SendNotification(true);
    EXPECT_EQ(g_NotificationServer.PostCount(), before + 1);
    g_NotificationServer.SendNotification(false);
    EXPECT_EQ(g_NotificationServer.PostCount(), before + 2);
}

TEST_F(WrapperFixture, AnInputOnlyAndAMonoHeadsetStayInsideTheirBuffers) {
    const AudioObjectID mic = AddHeadset(HeadsetConfig("HX-70 Mic", 0, 1), 0x0706);
    const AudioObjectID mono = AddHeadset(HeadsetConfig("HX-70 Mono", 1, 1), 0x0707);
    ASSERT_TRUE(g_TargetDevices.TestDevice(mic));
    ASSERT_TRUE(g_TargetDevices.TestDevice(mono));
    ClientRecord micRecord, monoRecord;
    AudioDeviceIOProcID micId = nullptr, monoId = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(mic, RecordingProc, &micRecord, &micId), 0);
    ASSERT_EQ(AudioDeviceCreateIOProcID(mono, RecordingProc, &monoRecord, &monoId), 0);
    AudioDeviceStart(mic, micId);
    AudioDeviceStart(mono, monoId);
    Cycle(mic);
    Cycle(mono);
    EXPECT_EQ(micRecord.calls, 1);
    // Without output streams the client is still called for its input, but gets no output buffer
    // to write to.
    EXPECT_EQ(micRecord.outBuffers, 0u);
    EXPECT_EQ(micRecord.inBuffers, 1u);
    // The client of a mono device gets four channels, so even a client that writes a front pair
    // stays within its buffer.
    EXPECT_EQ(monoRecord.outChannels, 4u);
    CIOProcData* w = Wrapper(monoId, mono);
    ASSERT_NE(w, nullptr);
    // Both render clients must produce a single channel, since a second one would run past the end
    // of the mono device buffer.
    EXPECT_EQ(w->m_pRender->GetAudioFormatOut()->nChannels, 1u);
    EXPECT_EQ(w->m_pRenderGlobal->GetAudioFormatOut()->nChannels, 1u);
    AudioDeviceDestroyIOProcID(mic, micId);
    AudioDeviceDestroyIOProcID(mono, monoId);
}

TEST_F(WrapperFixture, ABufferLongerThanTheMixBufferIsRenderedInPieces) {
    ASSERT_NE(Plugin(), nullptr);
    // No IOProc is created through CoreAudio here, which would otherwise open the link, so it is
    // opened by hand before the wrapper needs it.
    Plugin()->EnsureProcess();
    ClientRecord record;
    // Built directly and never put in the collection, so the test owns it and deletes it at the
    // end.
    auto* w =
        new CIOProcData(RecordingProc, RecordingProc, 77, 0x0701, 0x2F70, &record, false, false);
    w->Init();
    const uint32_t frames = 20000;
    std::vector<float> device(size_t(frames) * 2, 0.0f);
    // Two float channels take 8 bytes a frame, 160000 bytes for the device; the client's eight
    // channels take 32, or 640000.
    AudioBufferList out{1, {{2, frames * 8, device.data()}}};
    AudioBufferList in{0, {}};
    // Called as CoreAudio would call it, with the wrapper as client data. The client sees all
    // 20000 frames at once, and only the rendering is split.
    EXPECT_EQ(deviceCallback(77, nullptr, &in, nullptr, &out, nullptr, w), 0);
    EXPECT_EQ(record.outBytes, frames * 32);
    EXPECT_EQ(w->m_renderPasses, 2u);  // 16384 + 3616 frames
    EXPECT_GT(Energy(device), 0.0f);
    delete w;
}

TEST_F(WrapperFixture, EveryBlockIOProcReachesItsOwnBlock) {
    headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1), 0x0708);
    // The context pointer leads back to this state, which must therefore stay alive until both
    // IOProcs are destroyed.
    struct BlockState {
        AudioDeviceIOBlockLiteral literal;
        int calls = 0;
    };
    auto invoke = [](const AudioDeviceIOBlockLiteral* b, const AudioTimeStamp*,
                     const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                     const AudioTimeStamp*) { ++static_cast<BlockState*>(b->context)->calls; };
    BlockState first, second;
    first.literal = {invoke, &first};
    second.literal = {invoke, &second};
    AudioDeviceIOProcID a = nullptr, b = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(&a, headset, nullptr, &first.literal), 0);
    ASSERT_EQ(AudioDeviceCreateIOProcIDWithBlock(&b, headset, nullptr, &second.literal), 0);
    AudioDeviceStart(headset, a);
    AudioDeviceStart(headset, b);
    Cycle(headset);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    // Removing the first must leave the second running: after the next cycle the counts are 1 and
    // 2.
    EXPECT_EQ(AudioDeviceDestroyIOProcID(headset, a), 0);
    Cycle(headset);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(headset, b), 0);
    // The shared block IOProc may go only with the last block that uses it.
    EXPECT_EQ(Plugin()->m_blockIOProc, nullptr);
}

TEST_F(WrapperFixture, AnIOProcCreatedBeforeTheHeadsetWasListedIsStillDestroyed) {
    const AudioObjectID device = AddHeadset(HeadsetConfig("HX-70 Late", 2, 1), 0);
    ClientRecord record;
    AudioDeviceIOProcID id = nullptr;
    // The device is not listed yet, so the IOProc goes to CoreAudio without a wrapper. The destroy
    // below then finds a listed headset with no wrapper and must still pass the id on.
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, RecordingProc, &record, &id), 0);
    ASSERT_FALSE(g_TargetDevices.TestDevice(device));
    MacIOKit::RegistryPlug(0x2F70, 0x0709, "HX-70 Late");
    Rebuild();
    ASSERT_TRUE(g_TargetDevices.TestDevice(device));
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), 0);
    // Gone from CoreAudio: it can no longer be started.
    EXPECT_NE(_old_AudioDeviceStart(device, id), 0);
    // And a second destroy is told so.
    EXPECT_NE(AudioDeviceDestroyIOProcID(device, id), 0);
}

TEST_F(WrapperFixture, AWrapperWhoseCreationFailedIsReleasedAtOnce) {
    // The first creation opens the link, which could change the counts, so it is opened before
    // they are taken.
    Plugin()->EnsureProcess();
    g_TargetDevices.AddDevice(0xBAD0, 0x0701, 0x2F70);  // listed, unknown to CoreAudio
    ASSERT_TRUE(g_TargetDevices.TestDevice(0xBAD0));
    const size_t wrappers = Plugin()->m_pIOProcDataCollection->Count();
    const size_t banks = Plugin()->SettingsClient()->BankCount();
    ClientRecord record;
    // Starts out non-null, so the null below proves that the failed creation cleared it.
    AudioDeviceIOProcID id = reinterpret_cast<AudioDeviceIOProcID>(&record);
    EXPECT_NE(AudioDeviceCreateIOProcID(0xBAD0, RecordingProc, &record, &id), 0);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(Plugin()->m_pIOProcDataCollection->Count(), wrappers);
    EXPECT_EQ(Plugin()->SettingsClient()->BankCount(), banks);
    Rebuild();
}

namespace {

// A player on the headset: a 440 Hz tone in its front pair, or silence with one bad sample at
// frame 100 of one cycle.
struct Player {
    bool tone = false;
    // Cycles count from 0, so -1 never matches and the player has no bad sample.
    int badCycle = -1;
    float bad = 0.0f;
    int cycle = 0;
    // Runs on across cycles, so the tone has no phase jump at a buffer boundary.
    uint64_t frame = 0;
};

OSStatus PlayerProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* data) {
    auto* p = static_cast<Player*>(data);
    if (out == nullptr || out->mNumberBuffers == 0)
        return 0;
    AudioBuffer& b = out->mBuffers[0];
    auto* f = static_cast<float*>(b.mData);
    const uint32_t frames = b.mDataByteSize / 4 / b.mNumberChannels;
    for (uint32_t n = 0; n < frames; ++n, ++p->frame) {
        const float v =
            p->tone ? 0.25f * float(std::sin(2.0 * M_PI * 440.0 * double(p->frame) / 48000.0))
                    : 0.0f;
        f[n * b.mNumberChannels] = v;
        // Needs at least two channels, which holds on the headset used here, where the client's
        // buffer has eight.
        f[n * b.mNumberChannels + 1] = v;
    }
    // Compares before it counts up, so badCycle 20 is the 21st call. The sample goes into the
    // first channel only and replaces what was written there.
    if (p->cycle++ == p->badCycle)
        f[100 * b.mNumberChannels] = p->bad;
    return 0;
}

}  // namespace

// A sample that is no number, or far beyond full scale, from one player: the headset's mix
// differs from the other player's tone alone only in the one cycle where the held sample comes
// out, as a click no louder than a full-scale sample's; with 3D and reverb on the room answers
// that click and dies away, and nothing is ever beyond full scale or not a number.
TEST_F(WrapperFixture, OneBadSampleOfOnePlayerStaysAClickInItsCycle) {
    headset = AddHeadset(HeadsetConfig("HX-70 Headset", 2, 1), 0x0701);
    // The bad sample comes at the middle, which leaves cycles 21 to 39 for the room's answer to
    // fade.
    constexpr int kCycles = 40, kBadCycle = 20;
    // In samples, not frames: 512 stereo frames are 1024 floats, so a run of 40 cycles returns
    // 40960.
    const size_t cycle = 512 * 2;
    // Each run creates both players and their wrappers anew, in the same order, so two runs can be
    // compared sample by sample and differ only in the one value. EXPECT is used since a fatal
    // ASSERT cannot stand in a lambda that returns a value.
    auto run = [&](float bad, bool room) {
        Player toneProc, badProc;
        toneProc.tone = true;
        badProc.badCycle = kBadCycle;
        badProc.bad = bad;
        AudioDeviceIOProcID a = nullptr, b = nullptr;
        EXPECT_EQ(AudioDeviceCreateIOProcID(headset, PlayerProc, &toneProc, &a), 0);
        EXPECT_EQ(AudioDeviceCreateIOProcID(headset, PlayerProc, &badProc, &b), 0);
        for (AudioDeviceIOProcID id : {a, b}) {
            CIOProcData* w = Wrapper(id, headset);
            EXPECT_NE(w, nullptr);
            if (w != nullptr && room) {
                // Written before the start, so the settings hold from the first cycle.
                w->GetHalvionSettings()->WriteSetting(kHvSet_HpVirtualSurroundState, true);
                w->GetHalvionSettings()->WriteSetting(kHvSet_ReverbState, true);
            }
            AudioDeviceStart(headset, id);
        }
        std::vector<float> all;
        for (int c = 0; c < kCycles; ++c) {
            Cycle(headset);
            all.insert(all.end(), mix.begin(), mix.begin() + ptrdiff_t(cycle));
        }
        AudioDeviceDestroyIOProcID(headset, a);
        AudioDeviceDestroyIOProcID(headset, b);
        return all;
    };
    // The largest difference from the tone alone in each cycle (infinite for a sample that is
    // not finite).
    auto differences = [&](const std::vector<float>& with, const std::vector<float>& alone) {
        std::vector<float> worst(kCycles, 0.0f);
        for (size_t i = 0; i < with.size(); ++i) {
            // Non-finite samples become infinity first, because std::max would drop a NaN
            // difference and hide the fault.
            const float d =
                std::isfinite(with[i]) ? std::fabs(with[i] - alone[i]) : float(INFINITY);
            // Sorts each sample into its cycle: sample 20500 belongs to 20500 / 1024 = 20.
            worst[i / cycle] = std::max(worst[i / cycle], d);
        }
        return worst;
    };
    for (const bool room : {false, true}) {
        // A bad sample of 0 in a silent player changes nothing, so this run is the tone alone with
        // both players still present.
        const std::vector<float> alone = run(0.0f, room);
        // The click of a full-scale sample: the most a held sample may give.
        const std::vector<float> click = differences(run(1.0f, room), alone);
        // The cycle is taken from the output and not assumed to be kBadCycle, since rendering may
        // delay the click.
        const auto at = std::max_element(click.begin(), click.end());
        // If the click never came out, the limits below would have nothing to be measured against.
        ASSERT_GT(*at, 0.0f);
        const size_t clickCycle = size_t(at - click.begin());
        // Covers finite values far beyond full scale, one close to the largest float that
        // overflows when scaled up, both infinities and NaN.
        for (const float bad : {1e30f, -1e30f, 3.0e38f, INFINITY, -INFINITY, NAN}) {
            const std::vector<float> with = run(bad, room);
            ASSERT_EQ(with.size(), alone.size());
            const std::vector<float> worst = differences(with, alone);
            float beyondClick = 0, outside = 0;
            for (size_t c = 0; c < worst.size(); ++c) {
                // Only an excess over the click counts; a quieter cycle gives a negative
                // difference and leaves 0.
                beyondClick = std::max(beyondClick, worst[c] - click[c]);
                if (c != clickCycle)
                    outside = std::max(outside, worst[c]);
            }
            EXPECT_LE(beyondClick, 1e-6f) << room << " " << bad;
            // Only without the room must the other cycles match the tone alone; reverb carries the
            // click into later ones.
            if (!room) {
                EXPECT_LE(outside, 1e-6f) << bad;
            }
            if (room) {
                // By the last cycle the room's answer must have sunk to within 0.001 of the tone
                // alone.
                EXPECT_LE(worst.back(), 1e-3f) << bad;
            }
            // A NaN has no level to hold and must come out as silence, so the run equals the one
            // with sample 0 exactly, with no tolerance.
            if (std::isnan(bad)) {
                EXPECT_EQ(*std::max_element(worst.begin(), worst.end()), 0.0f);
            }
        }
    }
}
