// The fuller 16-bit effect stream: preset indexes outside their tables refused, the types'
// derived switches, the echo gain word, the listener record copy and the one-block delay.
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/graph/EffectStream16.h"
#include "driver/fx/graph/StreamEffectMixer.h"
#include "driver/fx/tests/FilterTestSupport.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace effect_stream16_test {

constexpr LONG Db(LONG db) {
    return LONG(ULONG(db) << 16);
}

class Stream16Test : public FilterTest {
protected:
    // The cast takes the returned IUnknown to be the one inside IEffectStream16Control. If
    // CreateEffectStream16 handed out the IUnknown of another base, the resulting pointer would be
    // wrong.
    void SetUp() override {
        FilterTest::SetUp();
        IUnknown* unk = nullptr;
        ASSERT_EQ(filter->CreateEffectStream16(&unk), S_OK);
        ASSERT_NE(unk, nullptr);
        stream = static_cast<CEffectStream16*>(static_cast<IEffectStream16Control*>(unk));
    }
    void TearDown() override {
        if (stream) {
            stream->Release();  // the filter's own reference goes with the filter
        }
        FilterTest::TearDown();
    }
    CEffectStream16* stream = nullptr;
};

TEST_F(Stream16Test, PresetIndexesOutsideTheirTablesAreRefused) {
    // Accepted values go in first, so the getters at the end can show that no refused index
    // replaced them. The limits differ: 4 is already outside for reverb, while the voice list
    // starts at 5.
    ASSERT_EQ(stream->SetType(1), S_OK);
    ASSERT_EQ(stream->SetReverbPreset(2), S_OK);
    ASSERT_EQ(stream->SetVoicePreset(3), S_OK);
    for (LONG index : {4, -1, LONG(0x80000000), 100}) {
        EXPECT_EQ(stream->SetReverbPreset(index), E_INVALIDARG) << index;
    }
    for (LONG index : {5, -1, LONG(0x80000000)}) {
        EXPECT_EQ(stream->SetVoicePreset(index), E_INVALIDARG) << index;
    }
    EXPECT_EQ(stream->ReverbPreset(), 2);
    EXPECT_EQ(stream->VoicePreset(), 3);
}

TEST_F(Stream16Test, TypesDeriveTheSwitches) {
    // A new stream is of type 3 and has its key shift without any enabling call, unlike the lite
    // stream.
    EXPECT_EQ(stream->Type(), 3u);
    EXPECT_EQ(stream->KeyShift()->OutputCount(), 1412u);
    // Type 1: preset reverb drives mixing, the voice drives key shift with its preset.
    ASSERT_EQ(stream->SetType(1), S_OK);
    stream->SetVoicePreset(2);
    stream->SetVoiceOn(1);
    EXPECT_EQ(stream->KeyShiftOn(), 1u);
    // The voice alone does not start mixing; under type 1 that waits for the preset reverb switch
    // below.
    EXPECT_EQ(stream->MixOn(), 0u);
    EXPECT_EQ(stream->KeyShift()->RequestedLevel(), 10);
    stream->SetPresetReverbOn(1);
    EXPECT_EQ(stream->MixOn(), 1u);
    EXPECT_EQ(stream->Mixer()->Level(), 0x4000u);
    // Type 3: echo only, at the echo gain word.
    stream->SetEchoGain(Db(12));
    EXPECT_EQ(stream->EchoGainWord(), 65216u);
    stream->SetEchoOn(1);
    ASSERT_EQ(stream->SetType(3), S_OK);
    // The voice and preset reverb switches are still on from type 1. Type 3 ignores them, so the
    // results come from the type together with its own switches.
    EXPECT_EQ(stream->KeyShiftOn(), 0u);
    EXPECT_EQ(stream->MixOn(), 1u);
    EXPECT_EQ(stream->Mixer()->Level(), 65216u);
    // With type 3 in force a new gain reaches the mixer without another SetType, and 13 dB
    // saturates at 0xFFFF.
    stream->SetEchoGain(Db(13));
    EXPECT_EQ(stream->Mixer()->Level(), 0xFFFFu);
    // Type 0: the environment.
    ASSERT_EQ(stream->SetType(0), S_OK);
    // Echo is still switched on, but type 0 looks at the environment switch alone. Once that is
    // on, the level returns from 0xFFFF to 0x4000, the 0 dB word.
    EXPECT_EQ(stream->MixOn(), 0u);
    stream->SetEnvironmentOn(1);
    EXPECT_EQ(stream->MixOn(), 1u);
    EXPECT_EQ(stream->Mixer()->Level(), 0x4000u);
}

TEST_F(Stream16Test, ListenerPropertiesLandInTheRecordCopy) {
    IEffectStream16* listener = nullptr;
    // The listener interface belongs to the same object, so its writes are read back through
    // Record(). The query adds a reference, which the last line gives up.
    ASSERT_EQ(stream->QueryInterface(IID_IEffectStream16, reinterpret_cast<void**>(&listener)),
              S_OK);
    listener->SetRoom(-1500);
    listener->SetDecayTime(2.5f);
    // Set last on purpose for the checks below: choosing an environment must not overwrite the
    // room and decay time already in the copy.
    listener->SetEnvironment(7);
    EXPECT_EQ(stream->Record().lRoom, -1500);
    EXPECT_FLOAT_EQ(stream->Record().flDecayTime, 2.5f);
    EXPECT_EQ(stream->Record().dwEnvironment, 7u);
    EXPECT_EQ(listener->SetAllParameters(nullptr), E_INVALIDARG);
    listener->Release();
}

TEST_F(Stream16Test, BufferedPathsDelayByOneBlockOnlyWhileAnEffectRuns) {
    std::vector<SHORT> buf(2 * 64, 9);
    EXPECT_EQ(stream->ProcessInterleaved16(buf.data(), 64, 1), S_OK);
    EXPECT_EQ(buf, std::vector<SHORT>(2 * 64, 9)) << "nothing on";
    // The float path with key shift on at level 0: the first block out is silence.
    ASSERT_EQ(stream->SetType(1), S_OK);
    stream->SetVoicePreset(0);
    stream->SetVoiceOn(1);
    // Constant input that is never 0, and exactly one block long, so the zeros expected in both
    // channels can come only from the delay.
    std::vector<float> l(128, 1000.0f), r(128, -1000.0f);
    EXPECT_EQ(stream->ProcessFloat(l.data(), r.data(), 128, 1), S_OK);
    EXPECT_EQ(l, std::vector<float>(128, 0.0f));
    EXPECT_EQ(r, std::vector<float>(128, 0.0f));
}

TEST(Stream16Create, FailedEffectsLeaveNoStream) {
    // The fixture would create a stream in SetUp; here creation itself has to fail, so the test
    // builds its own host and filter.
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
    for (ULONG nth = 1; nth <= 12; ++nth) {
        // A dummy that is not null, so the check for null proves that a failed call writes the out
        // pointer.
        IUnknown* unk = reinterpret_cast<IUnknown*>(1);
        HxPoolFailEveryNth(nth);
        const HRESULT hr = filter->CreateEffectStream16(&unk);
        HxPoolFailNone();
        if (hr == S_OK) {
            unk->Release();
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << nth;
            EXPECT_EQ(unk, nullptr);
        }
    }
    filter->Release();
    host->Release();
}

}  // namespace effect_stream16_test
