// The stream render client with its real modules over a stream whose reads can be watched or
// overridden, and the level measures the module tests check what a listener hears with.
#pragma once

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "mac/plugin/qrtclient/ModuleLists.h"
#include "mac/plugin/qrtclient/tests/ClientTestSupport.h"

namespace module_test {

// Records every float read and answers forced values for chosen ids.
class WatchedStream : public client_test::TestStream {
public:
    using CHvSetStream::ReadSetting;
    // The id is recorded first, so failed and forced reads are logged too. An id in both sets
    // fails, and a failed read leaves the value untouched.
    EErrorHolder ReadSetting(EHalvionSetting id, float& value) override {
        floatReads.push_back(id);
        if (failing.count(id) != 0)
            return eResult_InvalidOperation;
        if (const auto it = forced.find(id); it != forced.end()) {
            value = it->second;
            return eResult_NoError;
        }
        return CHvSetStream::ReadSetting(id, value);
    }
    // Long reads can be forced but are neither recorded nor made to fail; floatReads and failing
    // cover float reads alone.
    EErrorHolder ReadSetting(EHalvionSetting id, long& value) override {
        if (const auto it = forcedLong.find(id); it != forcedLong.end()) {
            value = it->second;
            return eResult_NoError;
        }
        return CHvSetStream::ReadSetting(id, value);
    }
    EErrorHolder IgnoreModification(EHalvionSetting id) override {
        // The id is noted and the call still goes on to the stream, so the change is really
        // dropped there.
        ignored.push_back(id);
        return CHvSetStream::IgnoreModification(id);
    }
    std::vector<EHalvionSetting> floatReads;
    std::vector<EHalvionSetting> ignored;
    std::map<EHalvionSetting, float> forced;
    std::set<EHalvionSetting> failing;
    std::map<EHalvionSetting, long> forcedLong;
};

// A tone of `hz` on every channel of an interleaved buffer.
inline std::vector<float> Tone(size_t frames, size_t channels, double hz, float amplitude,
                               size_t offset) {
    std::vector<float> x(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        // The offset counts frames already played, so blocks made with a running offset join
        // without a jump. The rate is fixed at 48000, the same as in Start.
        const float s =
            amplitude *
            static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(f + offset) / 48000.0));
        for (size_t c = 0; c < channels; ++c)
            x[f * channels + c] = s;
    }
    return x;
}

// Averages the squares of one channel and turns them into decibels. A sine of amplitude 0.1 gives
// about -23 dB, and the 1e-30 keeps the logarithm finite, so silence gives -300 dB. The buffer
// must hold at least one frame.
inline double RmsDb(const std::vector<float>& x, size_t channels, size_t channel) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = channel; i < x.size(); i += channels, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-30);
}

class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The graph has to be registered before Init.
        client_test::RegisterOnce();
        ASSERT_EQ(client.Init(), 0);
        client.SetHalvionSettings(&stream);
        client.SetHalvionSettingsDeviceManager(&devices);
    }
    void TearDown() override {
        // The client must let go of its devices first, as the next check expects none to be left
        // alive.
        client.Uninit();
        EXPECT_EQ(devices.ledger.alive, 0);
    }
    void Start(uint32_t inMask = 0x3, uint16_t inChannels = 2, uint32_t outMask = 0x3,
               uint16_t outChannels = 2) {
        in = inChannels;
        out = outChannels;
        const WaveFormatExtensible fin = client_test::Format(inChannels, 48000, inMask);
        const WaveFormatExtensible fout = client_test::Format(outChannels, 48000, outMask);
        // A failed assertion leaves only Start, not the calling test, so the settings are then not
        // loaded.
        ASSERT_EQ(client.SetFormat(&fin, &fout), 0) << std::hex << inMask << " to " << outMask;
        client.SetHalvionSettings(&stream);
        client.LoadSignalProcessingSettings();
    }
    // Applies every pending change now, as the sixth processing call would.
    void Apply() {
        // Eight calls go past the sixth, so whatever is waiting for it has been applied on return.
        for (int i = 0; i < 8; ++i)
            client.UpdateSignalProcessingSettings();
    }
    // Renders `blocks` blocks of a tone and returns the level of channel `channel` over the last
    // half (the filters settled).
    double Level(double hz, int blocks = 16, size_t channel = 0, float amplitude = 0.1f) {
        std::vector<float> tail;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> x = Tone(512, in, hz, amplitude, m_offset);
            m_offset += 512;
            std::vector<float> y(512 * out, 0.0f);
            client.Process(y.data(), x.data(), 512);
            // With 8 blocks the last 4 are kept, 2048 frames or about 19 periods at 440 Hz, so a
            // cut-off period hardly moves the level.
            if (b >= blocks / 2)
                tail.insert(tail.end(), y.begin(), y.end());
        }
        return RmsDb(tail, out, channel);
    }
    template <typename T>
    T* Module() {
        // Returns the first module of the type, or null if the list has none.
        for (QRTClient::AModule* m : client.GetModules()) {
            if (auto* typed = dynamic_cast<T*>(m))
                return typed;
        }
        return nullptr;
    }
    HalvionQRT2::CSectionUnit* Unit0(const char* path) {
        auto* section =
            static_cast<HalvionQRT2::CStageSection*>(client.GetEngine()->GetStageSection(path));
        return section != nullptr ? section->GetUnit(0) : nullptr;
    }
    HalvionQRT2::CStageSection* Section(const char* path) {
        return static_cast<HalvionQRT2::CStageSection*>(client.GetEngine()->GetStageSection(path));
    }
    bool Enabled(const char* path) {
        return client.GetEngine()->GetStageSection(path)->GetEnabled();
    }
    template <typename T>
    const T& Record(const char* path) {
        // The type is not checked, so T must be the settings type that the unit holds. The
        // reference points into the unit's own data and is not a copy.
        return *static_cast<const T*>(Unit0(path)->GetUserSettingsHandler().GetRWPtr());
    }
    std::vector<EHalvionSetting> Remaining() {
        std::vector<EHalvionSetting> left;
        // kHvSet_Count marks both the start of the search and its end.
        EHalvionSetting id = kHvSet_Count;
        for (;;) {
            stream.GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
            if (id == kHvSet_Count)
                break;
            left.push_back(id);
            // Collecting also clears: afterwards nothing is pending, and each id also shows up in
            // the stream's ignored list.
            stream.IgnoreModification(id);
        }
        return left;
    }

    // The stream and the devices are declared before the client that uses them, so they are
    // destroyed after it.
    WatchedStream stream;
    client_test::TestDeviceManager devices;
    CQRTClientRender client;
    size_t in = 2;
    size_t out = 2;
    size_t m_offset = 0;
};

}  // namespace module_test
