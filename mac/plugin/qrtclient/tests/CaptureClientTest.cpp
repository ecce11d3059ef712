/*
 * Drives the capture client with synthetic microphone buffers and checks when it takes over
 * settings, how its modules respond and what it reports back. Settings are written to the stream,
 * Start gives the client its format, and the first buffer processed makes it reload them. Later
 * changes are taken up by a pass during processing or by a direct call to
 * UpdateSignalProcessingSettings. Notifications travel the other way, from the engine's units
 * through static callbacks of the client into the stream, where the tests read them.
 */
#include <algorithm>
#include <set>

#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/modules/CaptureModules.h"
#include "mac/plugin/qrtclient/tests/ClientTestSupport.h"

namespace {

using namespace client_test;
using namespace QRTClient;

// The static's initialiser runs once per process, so the tests can all call this from their set-up
// while the client is registered a single time, after the general registration.
void RegisterCaptureOnce() {
    RegisterOnce();
    static const bool done = [] {
        EXPECT_EQ(CQRTClientCapture::Register(), 0);
        return true;
    }();
    (void)done;
}

// A stream whose bool reads of chosen ids fail.
class CaptureStream : public TestStream {
public:
    using CHvSetStream::ReadSetting;
    // The using declaration above keeps the other ReadSetting overloads visible, which this
    // override would otherwise hide. A failing read leaves `value` untouched.
    EErrorHolder ReadSetting(EHalvionSetting id, bool& value) override {
        if (failing.count(id) != 0)
            return eResult_InvalidOperation;
        return CHvSetStream::ReadSetting(id, value);
    }
    std::set<EHalvionSetting> failing;
};

class CaptureClient : public ::testing::Test {
protected:
    // The client must be initialised before it is given the stream and the device manager. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        RegisterCaptureOnce();
        ASSERT_EQ(client.Init(), 0);
        client.SetHalvionSettings(&stream);
        client.SetHalvionSettingsDeviceManager(&devices);
    }
    void TearDown() override {
        // Uninit comes before the count, so that a device the client still held would have had its
        // chance to be released.
        client.Uninit();
        EXPECT_EQ(devices.ledger.alive, 0) << "a device was not released";
    }
    // Input and output get the same format, which running in place requires. The channel count is
    // kept because Run sizes its buffers from it.
    void Start(uint16_t channels = 2, uint32_t mask = 0x3) {
        channelCount = channels;
        const WaveFormatExtensible f = Format(channels, 48000, mask);
        ASSERT_EQ(client.SetFormat(&f, &f), 0);
    }
    // Runs `blocks` buffers in place and returns the last one.
    std::vector<float> Run(int blocks, float amplitude, bool noise,
                           size_t onlyChannel = ~size_t(0)) {
        // The default for `onlyChannel` has all bits set and stands for all channels. The returned
        // buffer holds the processed output of the last block alone, as `lastResult` holds just
        // the last result; with zero blocks the buffer is empty.
        std::vector<float> buffer;
        for (int b = 0; b < blocks; ++b) {
            buffer.assign(512 * channelCount, 0.0f);
            for (size_t f = 0; f < 512; ++f) {
                for (size_t c = 0; c < channelCount; ++c) {
                    if (onlyChannel != ~size_t(0) && c != onlyChannel)
                        continue;
                    float s;
                    if (noise) {
                        // The seed moves on for each channel and is kept between calls, so
                        // channels get different noise and a later Run does not repeat an earlier
                        // one.
                        m_seed = m_seed * 1664525u + 1013904223u;
                        // 24 bits divided by 2 to the 23rd, less 1, give a value in [-1, 1).
                        s = static_cast<float>(m_seed >> 8) / 8388608.0f - 1.0f;
                    } else {
                        // The frame count carries on between blocks and calls, so the 700 Hz tone
                        // has no phase jump. The 48000 has to match the rate set in Start.
                        s = static_cast<float>(
                            std::sin(2 * M_PI * 700.0 * double(m_frame + f) / 48000.0));
                    }
                    buffer[f * channelCount + c] = amplitude * s;
                }
            }
            m_frame += 512;
            // In place, as the wrapper runs it.
            lastResult = client.Process(buffer.data(), buffer.data(), 512);
        }
        return buffer;
    }
    // Steps through the interleaved samples of one channel; a sum of squares, not divided by the
    // length, so compare only buffers of equal size.
    static double Energy(const std::vector<float>& x, size_t channels, size_t channel) {
        double e = 0.0;
        for (size_t i = channel; i < x.size(); i += channels)
            e += double(x[i]) * x[i];
        return e;
    }
    HalvionQRT2::CSectionUnit* Unit0(const char* path) {
        // The cast is not checked, so the path has to name an existing stage section that has a
        // unit 0.
        return static_cast<HalvionQRT2::CStageSection*>(client.GetEngine()->GetStageSection(path))
            ->GetUnit(0);
    }
    // Returns the first module of the type, or null when the client has none. The client keeps
    // ownership.
    template <typename T>
    T* Module() {
        for (AModule* m : client.GetModules())
            if (auto* typed = dynamic_cast<T*>(m))
                return typed;
        return nullptr;
    }
    // Collects the capture parameters still marked as changed. kHvSet_Count serves both to begin
    // the search and to show that nothing was found. The marks are cleared on the way, so a second
    // call would not return them again.
    std::vector<EHalvionSetting> Remaining() {
        std::vector<EHalvionSetting> left;
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceCapture, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            left.push_back(id);
            stream.IgnoreModification(id);
        }
        return left;
    }

    // Stream and device manager are declared before the client, which is given their addresses.
    // Members are destroyed in reverse order, so both outlive it.
    CaptureStream stream;
    TestDeviceManager devices;
    CQRTClientCapture client;
    size_t channelCount = 2;
    EResult lastResult = eResult_NoError;
    uint32_t m_seed = 7;
    size_t m_frame = 0;
};

TEST_F(CaptureClient, DeclarationAndModules) {
    const HalvionQRT2::DeclDataTypeU* decl = nullptr;
    unsigned long count = 0;
    CQRTClientCapture::GetQRTDescriptor(decl, count);
    EXPECT_EQ(count, 197u);
    // Besides the number of modules, their order is checked at both ends: the meter first, the
    // noise reduction last.
    ASSERT_EQ(client.GetModules().size(), 6u);
    EXPECT_NE(dynamic_cast<CVuMeterModule*>(client.GetModules()[0]), nullptr);
    EXPECT_NE(dynamic_cast<CCaptureAmbientNoiseReductionModule*>(client.GetModules()[5]), nullptr);
    EXPECT_NE(client.GetEngine()->GetStageSection("fft_rev_ambientNR_stage/fwd_rev"), nullptr);
}

TEST_F(CaptureClient, ReloadInTheFirstBufferThenEverySixth) {
    Start();
    EXPECT_TRUE(client.IsReloadPending());
    stream.WriteSetting(kHvSet_CapMBCompState, true);
    Run(1, 0.1f, false);
    EXPECT_FALSE(client.IsReloadPending());
    // The buffer that does the reload is not counted, so the count towards the next update pass
    // starts after it.
    EXPECT_EQ(client.GetProcessCallCount(), 0u);
    // The reload read the compressor's state in this very buffer.
    EXPECT_FALSE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
    stream.WriteSetting(kHvSet_CapMBCompState, false);
    // Five buffers leave the change waiting; the sixth takes it up.
    Run(5, 0.1f, false);
    EXPECT_FALSE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
    Run(1, 0.1f, false);
    EXPECT_TRUE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
}

TEST_F(CaptureClient, BatchWriteHoldsTheChanges) {
    Start();
    Run(1, 0.1f, false);
    stream.WriteSetting(kHvSet_CaptureBatchWriteState, true);
    // The first pass takes up the batch flag itself. The second finds it set and must leave the
    // noise gate's change marked, so that it is not lost when the batch ends.
    client.UpdateSignalProcessingSettings();
    EXPECT_TRUE(client.GetBatchWrite());
    stream.WriteSetting(kHvSet_NoiseGateState, false);
    client.UpdateSignalProcessingSettings();
    const std::vector<EHalvionSetting> left = Remaining();
    EXPECT_NE(std::find(left.begin(), left.end(), kHvSet_NoiseGateState), left.end());
}

TEST_F(CaptureClient, CaptureStateOffSwitchesEveryPartOff) {
    stream.WriteSetting(kHvSet_CapMBCompState, true);
    stream.WriteSetting(kHvSet_ForceMonoMixState, true);
    // Compressor and mono mix are wanted, yet the capture state has to override them. All three
    // are written before Start so that the reload in the first buffer sees them together.
    stream.WriteSetting(kHvSet_HalvionCaptureState, false);
    Start();
    Run(1, 0.1f, false);
    EXPECT_TRUE(Unit0("mbcompressor_stage/mbcompressor_section")->IsBypassed());
    EXPECT_TRUE(Unit0("noiseGate_stage/noiseGateLeft")->IsBypassed());
    EXPECT_TRUE(Unit0("volumeSupport_stage/volumeSupport")->IsBypassed());
    // Forced mono needs the capture state: both passthrough sections run.
    auto* first = static_cast<HalvionQRT2::CStageSection*>(
        client.GetEngine()->GetStageSection("first_stage/passthrough_section"));
    EXPECT_NE(first->GetEnabledChildren(), 0u);
}

TEST_F(CaptureClient, NoiseLevelNotificationDrivesTheGateThreshold) {
    stream.WriteSetting(kHvSet_NoiseGateAutoThreshold, true);
    stream.WriteSetting(kHvSet_NoiseGateOffsetThreshold, 3.0f);
    Start();
    Run(1, 0.1f, false);
    const HalvionQRT2::SBP::AmbientNR::NotificationData data{-90.0f};
    CQRTClientCapture::ANRNotificationFL(&client, &data);
    float level = 0.0f;
    stream.ReadSetting(kHvSet_CaptureNoiseLevelFL, level);
    // The reported -90 dB reads back as -60. The gate then adds its offset of 3 to the stored
    // level, giving a threshold of -57.
    EXPECT_EQ(level, -60.0f);
    auto* gate = Module<CCaptureNoiseGateCompressorModule>();
    client.UpdateSignalProcessingSettings();
    EXPECT_FLOAT_EQ(gate->GetLeft().noiseGate.fThresholddB, -57.0f);
    // A null client is ignored.
    CQRTClientCapture::ANRNotificationFL(nullptr, &data);
    // These calls pass if they return: the callbacks must not touch a null client or null data.
    CQRTClientCapture::VUMeterNotification(nullptr, nullptr, nullptr);
}

TEST_F(CaptureClient, VUEnergiesNeverBelowTheFloor) {
    stream.WriteSetting(kHvSet_CaptureVUMeterState, true);
    Start();
    // Silence would give a level of minus infinity in dB, hence the floor of -80.
    Run(20, 0.0f, false);
    for (EHalvionSetting id : {kHvSet_CaptureVUMeterEnergyFL, kHvSet_CaptureVUMeterEnergyFR,
                               kHvSet_CaptureVUMeterEnergyFC}) {
        float energy = 0.0f;
        stream.ReadSetting(id, energy);
        EXPECT_GE(energy, -80.0f) << id;
    }
    Run(20, 0.5f, false);
    float energy = -80.0f;
    stream.ReadSetting(kHvSet_CaptureVUMeterEnergyFL, energy);
    // A sine of amplitude 0.5 has an RMS of about 0.354, or -9 dB, so -40 leaves wide room for the
    // meter's smoothing. `energy` starts at -80 so that a read without effect would fail.
    EXPECT_GT(energy, -40.0f);
}

TEST_F(CaptureClient, MonoMixCopiesFrontLeftToThreeChannels) {
    stream.WriteSetting(kHvSet_ForceMonoMixState, true);
    Start(3, 0x7);
    // The tone is on channel 0 alone, so whatever the other two channels carry must come from the
    // mix.
    const std::vector<float> out = Run(12, 0.2f, false, 0);
    EXPECT_EQ(lastResult, 0);
    const double left = Energy(out, 3, 0);
    // Rules out silence, for which the two comparisons below would hold trivially.
    EXPECT_GT(left, 0.0);
    EXPECT_NEAR(Energy(out, 3, 1), left, left * 1e-4);
    EXPECT_NEAR(Energy(out, 3, 2), left, left * 1e-4);
}

TEST_F(CaptureClient, AmbientNoiseReductionLowersSteadyNoise) {
    // With the gate and the compressor off, a drop in level can be put down to the noise
    // reduction.
    stream.WriteSetting(kHvSet_NoiseGateState, false);
    stream.WriteSetting(kHvSet_CaptureCompressorState, false);
    stream.WriteSetting(kHvSet_AmbientNRState, false);
    Start();
    // Run returns the last of the 150 buffers, so the energy is taken once the units have settled.
    // Half the energy, the limit below, is a drop of about 3 dB.
    const double plain = Energy(Run(150, 0.05f, true), 2, 0);
    stream.WriteSetting(kHvSet_AmbientNRState, true);
    stream.WriteSetting(kHvSet_AmbientNRLevel, 1.0f);
    client.UpdateSignalProcessingSettings();
    const double reduced = Energy(Run(150, 0.05f, true), 2, 0);
    EXPECT_LT(reduced, plain * 0.5);
    // The units' notifications reached the settings through the client.
    float level = -60.0f;
    stream.ReadSetting(kHvSet_CaptureNoiseLevelFL, level);
    EXPECT_GT(level, -60.0f);
}

TEST_F(CaptureClient, FailedReloadPassesTheMicrophoneThrough) {
    Start();
    stream.failing.insert(kHvSet_HalvionCaptureState);
    // The output starts at 0.25 and is separate from the input. In place, an untouched buffer
    // would look the same as one passed through.
    std::vector<float> in(512 * 2), out(512 * 2, 0.25f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.001f * static_cast<float>(i % 100);
    EXPECT_NE(client.Process(out.data(), in.data(), 512), 0);
    EXPECT_EQ(out, in);
    // The reload stays pending after the failure, so the next buffer tries it again; it succeeds
    // once the read works.
    EXPECT_TRUE(client.IsReloadPending());
    stream.failing.clear();
    EXPECT_EQ(client.Process(out.data(), in.data(), 512), 0);
    EXPECT_FALSE(client.IsReloadPending());
}

TEST_F(CaptureClient, DeviceLookupReleasesTheDevice) {
    Start();
    EXPECT_EQ(client.UpdateHalvionDevice(), 0);
    // One device was made and it is gone as soon as the lookup returns, without waiting for
    // Uninit.
    EXPECT_EQ(devices.ledger.made, 1);
    EXPECT_EQ(devices.ledger.alive, 0);
}

}  // namespace

namespace {

TEST_F(CaptureClient, VUStateSwitchesTheMeterAndTheNotifications) {
    stream.WriteSetting(kHvSet_CaptureVUMeterState, false);
    Start();
    Run(1, 0.0f, false);
    auto* section = static_cast<HalvionQRT2::CStageSection*>(
        client.GetEngine()->GetStageSection("vumeter_stage/vumeter_section"));
    EXPECT_FALSE(section->GetEnabled());
    // -77 serves as a marker: if it is still there after 20 loud buffers, no notification has
    // overwritten it.
    stream.WriteSetting(kHvSet_CaptureVUMeterEnergyFL, -77.0f);
    Run(20, 0.5f, false);
    float energy = 0.0f;
    stream.ReadSetting(kHvSet_CaptureVUMeterEnergyFL, energy);
    EXPECT_EQ(energy, -77.0f);
    // The capture state's change applies the meter's state again.
    stream.WriteSetting(kHvSet_CaptureVUMeterState, true);
    // Hides the meter's own change from the update pass, so that the change of the capture state
    // is what makes the module read the meter's state again.
    stream.IgnoreModification(kHvSet_CaptureVUMeterState);
    // The capture state goes off here and the section is still expected on: this setting triggers
    // the reading, while the meter's own state decides.
    stream.WriteSetting(kHvSet_HalvionCaptureState, false);
    client.UpdateSignalProcessingSettings();
    EXPECT_TRUE(section->GetEnabled());
    // Noise levels are status settings: the update pass never offers them.
    stream.WriteSetting(kHvSet_CaptureNoiseLevelFL, -30.0f);
    EHalvionSetting id = kHvSet_Count;
    stream.GetNextModified(eHvDeviceCapture, eHvClassParameter, &id);
    EXPECT_NE(id, kHvSet_CaptureNoiseLevelFL);
}

// The modules are built without an engine or a client, since just the two setting ids chosen from
// the type are asked for. A type outside the enumerated ones, here 7, gives kHvSet_Count for both,
// the value that names no setting.
TEST(VuMeterModuleTypes, StateAndTriggerByType) {
    struct Row {
        EModuleType type;
        EHalvionSetting state, trigger;
    } rows[] = {
        {eModuleType_Render, kHvSet_VUMeterState, kHvSet_HalvionRenderState},
        {eModuleType_Communication, kHvSet_VUMeterState, kHvSet_HalvionRenderCommunicationsState},
        {eModuleType_Capture, kHvSet_CaptureVUMeterState, kHvSet_HalvionCaptureState},
        {static_cast<EModuleType>(7), kHvSet_Count, kHvSet_Count}};
    for (const Row& row : rows) {
        auto* m = new CVuMeterModule(nullptr, nullptr, row.type);
        EXPECT_EQ(m->GetStateSetting(), row.state);
        EXPECT_EQ(m->GetTriggerSetting(), row.trigger);
        AModule::Free(m);
    }
    // Checks the ends of the capture compressor's table: key 0 is the capture state, key 1 the
    // compressor's own state, and key 38 the rate of the fifth band.
    const auto& map = CCaptureCompressorModule::SETTING_CONVERTER;
    EXPECT_EQ(map.at(0), kHvSet_HalvionCaptureState);
    EXPECT_EQ(map.at(1), kHvSet_CapMBCompState);
    EXPECT_EQ(map.at(38), kHvSet_CapMBComp5Rate);
}

}  // namespace
