// The render-path wrapper: defaults, the fold when disabled, speaker and headphone mode with
// their crosstalk stage, room selection, and running without an engine.
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"

namespace surround_headphone_test {

struct Channels {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Channels(int frames, float value) : data(8, std::vector<float>(frames, value)), ptrs(8) {
        for (int c = 0; c < 8; ++c) {
            ptrs[c] = data[c].data();
        }
    }
};

TEST(SurroundHeadphone, DefaultsAndTheFoldWhenDisabled) {
    CSurroundHeadphone* w = new CSurroundHeadphone();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetSpeakerMode(), 0);
    EXPECT_EQ(w->IsEnabled(), 0);
    EXPECT_EQ(w->GetSpeakerRoom(), 1);
    EXPECT_EQ(w->GetHeadphoneRoom(), 1);
    EXPECT_EQ(w->GetSpeakerRoomSize(), 30);
    EXPECT_EQ(w->GetCtcAngle(), 20);
    EXPECT_EQ(w->GetSpeakerDistance(), 0);
    EXPECT_EQ(w->GetHeadphoneDistance(), 0);
    Channels ch(300, 1.0f);
    w->Process(ch.ptrs.data(), 300);
    for (int i = 0; i < 300; ++i) {
        // With every input at 1.0 each output equals the sum of its fold weights, so this checks
        // the total and not the single weights.
        ASSERT_NEAR(ch.data[0][i], 2.3535f, 1e-6f);
        ASSERT_NEAR(ch.data[1][i], 2.3535f, 1e-6f);
    }
    delete w;
}

TEST(SurroundHeadphone, SpeakerModeCarriesTheCrosstalkAngle) {
    CSurroundHeadphone* w = new CSurroundHeadphone();
    ASSERT_NE(w, nullptr);
    CShpEngine* e = w->GetEngine();
    ASSERT_NE(e, nullptr);
    // Headphone mode: the identity whatever angle is stored.
    w->SetCtcAngle(2);
    EXPECT_EQ(w->GetCtcAngle(), 15);
    // Length 1 is the identity filter; the real canceller has 256 taps. The stored angle waits for
    // speaker mode.
    EXPECT_EQ(e->Fir().CtcLength(), 1);
    w->SetSpeakerMode(1);
    // Switching the mode applies the angle stored earlier, without another SetCtcAngle call.
    EXPECT_EQ(e->Fir().CtcAngle(), 15);
    EXPECT_EQ(e->Fir().CtcLength(), 256);
    // Index 5 is taken as 5 degrees: the 5-degree table.
    w->SetCtcAngle(5);
    EXPECT_EQ(w->GetCtcAngle(), 5);
    EXPECT_EQ(e->Fir().CtcAngle(), 5);
    EXPECT_EQ(e->Fir().CtcLength(), 256);
    w->SetSpeakerMode(0);
    EXPECT_EQ(e->Fir().CtcLength(), 1);
    delete w;
}

TEST(SurroundHeadphone, RoomsApplyInTheirOwnMode) {
    CSurroundHeadphone* w = new CSurroundHeadphone();
    ASSERT_NE(w, nullptr);
    CShpEngine* e = w->GetEngine();
    ASSERT_NE(e, nullptr);
    w->SetHeadphoneRoom(0);
    // The room index is not the room type: 0 gives type 3, and further down 2 gives type 1 and 3
    // gives type 2.
    EXPECT_EQ(e->Fir().RoomType(), 3);
    EXPECT_EQ(e->Fir().AngleCode(), 29);  // selector 30, family 0
    w->SetHeadphoneDistance(1);
    EXPECT_EQ(e->Fir().AngleCode(), 30);
    w->SetSpeakerRoom(2);  // stored only
    // Still the headphone room, since the speaker setting must not reach the engine in headphone
    // mode.
    EXPECT_EQ(e->Fir().RoomType(), 3);
    // Now the stored speaker room takes over, which is why type 1 is expected below.
    w->SetSpeakerMode(1);
    w->SetSpeakerRoomSize(29);  // even codes are no selectors: -1, then 24
    EXPECT_EQ(e->Fir().RoomType(), 1);
    EXPECT_EQ(e->Fir().AngleCode(), 24);
    w->SetSpeakerRoomSize(3);
    w->SetSpeakerDistance(1);
    // Checked after both calls, because the code depends on the room size and the distance
    // together.
    EXPECT_EQ(e->Fir().AngleCode(), 40);
    w->SetSpeakerRoom(3);  // never stored by the effects filter: room type 2
    EXPECT_EQ(e->Fir().RoomType(), 2);
    delete w;
}

TEST(SurroundHeadphone, EnabledEngineIsOneBlockLate) {
    CSurroundHeadphone* w = new CSurroundHeadphone();
    ASSERT_NE(w, nullptr);
    WAVEFORMATEX f = {};
    f.nSamplesPerSec = 48000;
    f.nChannels = 2;
    EXPECT_EQ(w->SetFormat(&f), 1);
    w->SetEnabled(1);
    Channels ch(1024, 0.25f);
    w->Process(ch.ptrs.data(), 1024);
    // The engine works in blocks of 512 frames and plays each one a block later. Of 1024 frames
    // the first half is therefore exact silence and the second carries the result of the first
    // block.
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(ch.data[0][i], 0.0f);
    }
    EXPECT_NE(ch.data[0][1023], 0.0f);
    f.nSamplesPerSec = 192000;
    EXPECT_EQ(w->SetFormat(&f), 0);  // refused: the wrapper folds
    Channels ones(64, 1.0f);
    w->Process(ones.ptrs.data(), 64);
    // The effect is still enabled, but the refused format sends the signal to the fold. The fold
    // has no delay, so even a 64-frame call comes out at full level.
    EXPECT_NEAR(ones.data[1][63], 2.3535f, 1e-6f);
    delete w;
}

TEST(SurroundHeadphone, WithoutEngineSettingsStoreAndTheSignalFolds) {
    // One allocation succeeds, which the wrapper uses for itself; creating the engine then fails.
    // The wrapper must survive this with a null engine.
    HxPoolFailTag(kFxPoolTag, 1);  // the wrapper itself, then nothing
    CSurroundHeadphone* w = new CSurroundHeadphone();
    HxPoolFailNone();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetEngine(), nullptr);
    WAVEFORMATEX f = {};
    f.nSamplesPerSec = 44100;
    f.nChannels = 2;
    // -1 means there is no engine, as opposed to 0 for a format the engine refuses.
    EXPECT_EQ(w->SetFormat(&f), -1);
    w->SetEnabled(1);
    w->SetSpeakerMode(1);
    w->SetCtcAngle(4);
    w->SetSpeakerRoomSize(2);
    // Index 4 reads back as 30 degrees, so the conversion and the stored settings do not depend on
    // an engine.
    EXPECT_EQ(w->GetCtcAngle(), 30);
    EXPECT_EQ(w->GetSpeakerRoomSize(), 2);
    // Enabled and in speaker mode, yet without an engine the output is the same fold as when
    // disabled.
    Channels ones(16, 1.0f);
    w->Process(ones.ptrs.data(), 16);
    EXPECT_NEAR(ones.data[0][0], 2.3535f, 1e-6f);
    delete w;
}

}  // namespace surround_headphone_test
