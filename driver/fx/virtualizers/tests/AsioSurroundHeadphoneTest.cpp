// The ASIO-path wrapper: its owner's calling order, the family flags, the device stream's
// level operations, formats the engine refuses, and running without an engine.
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/virtualizers/headphone/AsioSurroundHeadphone.h"

namespace {

// The owner allocates the wrapper (zero-filled non-paged pool) and constructs it in place.
CAsioSurroundHeadphone* NewWrapper() {
    void* p = ExAllocatePoolWithTag(NonPagedPool, sizeof(CAsioSurroundHeadphone), HX_TAG("AURL"));
    if (p == nullptr) {
        return nullptr;
    }
    // ExAllocatePoolWithTag does not clear what it returns, so the zero fill the constructor may
    // count on has to be done here, before the placement new.
    memset(p, 0, sizeof(CAsioSurroundHeadphone));
    // The object lives in pool memory, so the tests end it with DeletingDestructor(1); a plain
    // delete expression would hand the pool block to the wrong allocator.
    return new (p) CAsioSurroundHeadphone();
}

// Builds a packed 32-bit float format. For 44100 Hz and 2 channels the block align is 2 * 4 = 8
// bytes and the byte rate 44100 * 8 = 352800.
WAVEFORMATEX Format(DWORD rate, WORD channels) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = WORD(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = 32;
    return f;
}

class AsioWrapper : public testing::Test {
protected:
    void SetUp() override {
        w = NewWrapper();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so a failed allocation arrives
        // here with w still null.
        if (w != nullptr) {
            w->DeletingDestructor(1);
        }
    }
    // The virtual headphone unit's order when it creates the wrapper.
    void UnitCallingOrder() {
        const WAVEFORMATEX f = Format(44100, 2);
        EXPECT_EQ(w->SetFormat(&f), 1);
        w->Enable();
        w->SelectHeadphoneMode();
        w->SetHeadphoneDefaultAngle();
        w->SetSpeakerDefaultAngle();
        // By now the stored CTC angle has gone from its initial 20 to 5, and the headphone
        // selector from 30 to 3.
        w->SetDefaultCtcAngle();
    }
    CAsioSurroundHeadphone* w = nullptr;
};

TEST_F(AsioWrapper, DefaultsAndTheEngineInAshpPool) {
    EXPECT_EQ(w->GetSpeakerMode(), 0);
    EXPECT_EQ(w->IsEnabled(), 0);
    EXPECT_EQ(w->GetSpeakerRoom(), 1);
    EXPECT_EQ(w->GetHeadphoneRoom(), 1);
    EXPECT_EQ(w->GetSpeakerAngleSelector(), 30);
    EXPECT_EQ(w->GetHeadphoneAngleSelector(), 30);
    EXPECT_EQ(w->GetCtcAngle(), 20);
    EXPECT_EQ(w->GetSpeakerDistance(), 0);
    EXPECT_EQ(w->GetHeadphoneDistance(), 0);
    ASSERT_NE(w->GetEngine(), nullptr);
    // A lower bound is enough to show that the engine object is charged to this tag; further
    // allocations under the same tag do not upset it.
    EXPECT_GE(HxPoolBytesByTag(HX_TAG("ASHP")), sizeof(CShpEngine));
}

TEST_F(AsioWrapper, UnitCallingOrderEndsInHeadphoneModeWithCode39) {
    UnitCallingOrder();
    EXPECT_EQ(w->IsEnabled(), 1);
    EXPECT_EQ(w->GetSpeakerMode(), 0);
    EXPECT_EQ(w->GetCtcAngle(), 5);  // stored, not applied in headphone mode
    CShpEngine* engine = w->GetEngine();
    ASSERT_NE(engine, nullptr);
    // Code 39 is what RoomPresetId gives for family flag 0 and selector 3, the selector that
    // SetHeadphoneDefaultAngle stores.
    EXPECT_EQ(engine->Fir().AngleCode(), 39);
    EXPECT_EQ(engine->Fir().RoomType(), 2);
    // The engine keeps CTC length 1 and angle 0 although the wrapper has 5 stored, which shows
    // that the stored angle did not reach it.
    EXPECT_EQ(engine->Fir().CtcLength(), 1);
    EXPECT_EQ(engine->Fir().CtcAngle(), 0);

    // Family flags: any non-zero value selects the odd codes.
    w->SetHeadphoneDistance(5);
    EXPECT_EQ(w->GetHeadphoneDistance(), 5);
    EXPECT_EQ(engine->Fir().AngleCode(), 40);
    w->SetHeadphoneDistance(0);
    EXPECT_EQ(engine->Fir().AngleCode(), 39);
    // Speaker settings are stored but wait for speaker mode.
    w->SetSpeakerDistance(1);
    w->SetSpeakerRoom(0);
    EXPECT_EQ(engine->Fir().AngleCode(), 39);
    EXPECT_EQ(engine->Fir().RoomType(), 2);
}

TEST_F(AsioWrapper, LevelsAreEachModesRoom) {
    UnitCallingOrder();
    CShpEngine* engine = w->GetEngine();
    ASSERT_NE(engine, nullptr);
    // Indexed by level: the room type is 3 - level, so level 0 gives type 3 and level 2 gives type
    // 1. The default room 1 is therefore the type 2 seen after the unit's calling order.
    const int types[3] = {3, 2, 1};
    for (int level = 0; level <= 2; ++level) {
        w->SetHeadphoneLevel(level);
        EXPECT_EQ(w->GetHeadphoneLevel(), level);
        EXPECT_EQ(w->GetHeadphoneRoom(), level);
        EXPECT_EQ(engine->Fir().RoomType(), types[level]);
        EXPECT_EQ(engine->Fir().AngleCode(), 39);
    }
    w->SetSpeakerLevel(0);  // headphone mode: stored only
    EXPECT_EQ(w->GetSpeakerLevel(), 0);
    // Type 1 is left over from level 2, the last pass of the loop; the speaker level must not
    // disturb it.
    EXPECT_EQ(engine->Fir().RoomType(), 1);
}

TEST_F(AsioWrapper, FormatsTheFrameCannotCarryAreRefused) {
    struct Case {
        DWORD rate;
        int result;
    };
    // The accepted rates come first on the same wrapper, so the refusal of 176400 has to withdraw
    // an engine that was available a moment before.
    for (const Case c : {Case{44100, 1}, Case{48000, 1}, Case{96000, 1}, Case{22050, 1},
                         Case{176400, 0}, Case{192000, 0}, Case{8000, 0}}) {
        const WAVEFORMATEX f = Format(c.rate, 8);
        EXPECT_EQ(w->SetFormat(&f), c.result) << c.rate;
        // A refused format leaves no engine to run: the owner folds to stereo instead.
        EXPECT_EQ(w->GetEngine() != nullptr, c.result == 1) << c.rate;
    }
    EXPECT_EQ(w->SetFormat(nullptr), 0);
}

TEST_F(AsioWrapper, FirstBlockAfterAFormatChangeIsSilence) {
    UnitCallingOrder();
    const WAVEFORMATEX f = Format(48000, 8);
    ASSERT_EQ(w->SetFormat(&f), 1);
    CShpEngine* engine = w->GetEngine();
    ASSERT_NE(engine, nullptr);
    std::vector<std::vector<float>> ch(8, std::vector<float>(2048));
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 2048; ++i) {
            // The remainder runs from 0 to 16, so samples lie between -0.8 and 0.8. Every channel
            // starts at -0.8, so silence at the start of the output cannot come from a quiet
            // input.
            ch[c][i] = 0.1f * float((i * (c + 3)) % 17) - 0.8f;
        }
    }
    std::vector<float*> p(8);
    for (int c = 0; c < 8; ++c) {
        p[c] = ch[c].data();
    }
    engine->Process(p.data(), 2, p.data(), 8, 2048);  // in place, as the unit calls it
    double early = 0.0;
    double late = 0.0;
    // At 48000 Hz the first 512 frames are the block still being collected. The early energy must
    // be exactly zero, which also proves that the input was overwritten in channels 0 and 1.
    for (int i = 0; i < 2048; ++i) {
        (i < 512 ? early : late) += double(ch[0][i]) * ch[0][i] + double(ch[1][i]) * ch[1][i];
    }
    EXPECT_EQ(early, 0.0);
    EXPECT_GT(late, 1.0);
}

TEST(AsioWrapperWithoutEngine, SettersStoreAndFormatFails) {
    HxPoolFailTag(HX_TAG("ASHP"));
    CAsioSurroundHeadphone* w = NewWrapper();
    // The failure is lifted as soon as the wrapper is built. It covers the engine's tag alone, so
    // the wrapper's own allocation under its other tag still succeeds.
    HxPoolFailNone();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetEngine(), nullptr);
    const WAVEFORMATEX f = Format(44100, 2);
    // -1 means that there is no engine object at all, while 0 stands for a format that was refused
    // or could not be set up.
    EXPECT_EQ(w->SetFormat(&f), -1);
    w->Enable();
    w->SetHeadphoneDefaultAngle();
    w->SetDefaultCtcAngle();
    w->SetHeadphoneLevel(2);
    w->SetHeadphoneDistance(1);
    EXPECT_EQ(w->IsEnabled(), 1);
    EXPECT_EQ(w->GetHeadphoneAngleSelector(), 3);
    EXPECT_EQ(w->GetCtcAngle(), 5);
    EXPECT_EQ(w->GetHeadphoneLevel(), 2);
    EXPECT_EQ(w->GetHeadphoneDistance(), 1);
    w->DeletingDestructor(1);
}

TEST(AsioWrapperWithoutEngine, EngineBuffersThatFailLeaveNoEngineToRun) {
    CAsioSurroundHeadphone* w = NewWrapper();
    ASSERT_NE(w, nullptr);
    // Set after construction, so the engine object already exists and the failure hits the buffers
    // requested by SetFormat. That is why the result is 0 and not -1.
    HxPoolFailTag(kFxMemoryTag);
    const WAVEFORMATEX f = Format(96000, 8);
    EXPECT_EQ(w->SetFormat(&f), 0);
    HxPoolFailNone();
    EXPECT_EQ(w->GetEngine(), nullptr);
    EXPECT_EQ(w->SetFormat(&f), 1);  // the next format change recovers
    EXPECT_NE(w->GetEngine(), nullptr);
    w->DeletingDestructor(1);
}

TEST(RoomPresetId, TableOfFamiliesAndSelectors) {
    // A selector may be a small index or a code: 0 and 25 both lead to 24 or 25, with the flag
    // choosing between them. Selector 31 ignores the flag, and selectors outside the families,
    // such as 29 or 4, give -1.
    struct Case {
        int flag;
        int selector;
        int code;
    };
    const Case cases[] = {
        {0, 0, 24},  {1, 0, 25},  {0, 25, 24}, {7, 25, 25}, {0, 1, 29},  {1, 1, 30},
        {0, 30, 29}, {1, 30, 30}, {0, 2, 34},  {1, 35, 35}, {0, 3, 39},  {-1, 3, 40},
        {0, 40, 39}, {0, 31, 31}, {1, 31, 31}, {0, 29, -1}, {1, 24, -1}, {0, 4, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CShpSettings::RoomPresetId(c.flag, c.selector), c.code)
            << c.flag << "/" << c.selector;
    }
}

}  // namespace
