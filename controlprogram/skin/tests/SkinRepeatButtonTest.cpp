// The repeat button on the manual clock: the first repeat after the keyboard delay plus one
// period, then one a period, all on the window's thread; a short press clicks once; leaving
// stops it for good; a button destroyed with a tick queued is never touched.
#include <gtest/gtest.h>

#include <thread>

#include "controlprogram/skin/controls/SkinRepeatButton.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

class SkinRepeatButtonTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        HxSetKeyboardRepeat(1, 31);
        Open(300, 150);
        button = Build<CxSkinRepeatButton>(&dialog, 20, 20, 60, 30, u"Up");
    }
    // The clock in 1 ms steps with the window's queue run after each.
    void Run(int ms) {
        for (int i = 0; i < ms; ++i)
            Tick(1);
    }
    CxSkinRepeatButton* button = nullptr;
};

TEST_F(SkinRepeatButtonTest, RepeatsAtTheKeyboardRate) {
    Move(40, 30);
    Press(true);
    // Every millisecond for 1 s: when each click came.
    std::vector<int> times;
    for (int t = 1; t <= 1000; ++t) {
        Tick(1);
        while (times.size() < handler->Count("click"))
            times.push_back(t);
    }
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[0], 528);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 28);
    EXPECT_EQ(times.size(), size_t((1000 - 528) / 28 + 1));
    Press(false);
    EXPECT_EQ(handler->Count("click"), times.size());
    EXPECT_EQ(button->GetRepeatState(), 0);
    EXPECT_EQ(button->GetTimerId(), 0u);
    for (const auto& r : handler->reports)
        EXPECT_EQ(r.thread, GetCurrentThreadId());
    // The next short press clicks once, on release.
    Press(true);
    Tick(100);
    Press(false);
    EXPECT_EQ(handler->Count("click"), times.size() + 1);
}

TEST_F(SkinRepeatButtonTest, ShortPressClicksOnce) {
    HxSetKeyboardRepeat(3, 0);
    Move(40, 30);
    Press(true);
    Tick(999);
    EXPECT_EQ(handler->Count("click"), 0u);
    Press(false);
    EXPECT_EQ(handler->Count("click"), 1u);
    Tick(2000);
    EXPECT_EQ(handler->Count("click"), 1u);
}

TEST_F(SkinRepeatButtonTest, LeavingStopsAtTheNextTick) {
    Move(40, 30);
    Press(true);
    Run(600);
    const size_t before = handler->Count("click");
    ASSERT_GE(before, 2u);
    Move(200, 120);
    Run(28);
    EXPECT_EQ(button->GetRepeatState(), 0);
    const size_t after = handler->Count("click");
    EXPECT_LE(after, before + 1);
    Move(40, 30);
    Run(500);
    EXPECT_EQ(handler->Count("click"), after);
    Press(false);
    // Repeating disarmed the button: the release reports nothing.
    EXPECT_EQ(handler->Count("click"), after);
}

TEST_F(SkinRepeatButtonTest, DestroyedButtonWithAQueuedTick) {
    Move(40, 30);
    Press(true);
    // The first tick is posted but not yet handled.
    Advance(500);
    dialog.RemoveChild(button);
    delete button;
    button = nullptr;
    dialog.Pump();
    Run(1000);
    EXPECT_EQ(handler->Count("click"), 0u);
    Press(false);
}

}  // namespace
