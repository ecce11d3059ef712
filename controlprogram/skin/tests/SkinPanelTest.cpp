// The panel: scrolling by a delta within the range, the content moved in steps that add up
// exactly, the wheel (vertical first, reported), and a child that takes the wheel first.
#include <gtest/gtest.h>

#include <numeric>

#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Drives a scrolling panel through its interface and checks the outcome in scroll positions, child
// rectangles, handler reports and drawn pixels. Apart from the arithmetic test, each test opens
// the dialog first and then builds the panel inside it. Axis 1 is vertical and axis 0 horizontal,
// both in the calls and in the flag of a report. An injected wheel turn waits in the queue, so
// each one is followed by a pump before anything is checked.
class SkinPanelTest : public ControlTest {};

TEST_F(SkinPanelTest, StepsAddUpExactly) {
    // The bounds are the whole numbers around the average step. For -45 over 20 steps the average
    // is -2.25, so fifteen steps of -2 and five of -3 make up the total.
    struct Case {
        int delta;
        int low, high;
    } cases[] = {{7, 0, 1}, {-45, -3, -2}, {0, 0, 0}, {20, 1, 1}, {-1, -1, 0}};
    for (const auto& c : cases) {
        std::vector<int> steps;
        CxSkinPanel::StepSizes(c.delta, 20, &steps);
        ASSERT_EQ(steps.size(), 20u);
        EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), 0), c.delta);
        for (int s : steps) {
            EXPECT_GE(s, c.low) << c.delta;
            EXPECT_LE(s, c.high) << c.delta;
        }
    }
}

TEST_F(SkinPanelTest, ChildrenMoveInTwentyRepaints) {
    Open(300, 300);
    auto* panel = Build<CxSkinPanel>(&dialog, 10, 10, 200, 200, u"Page");
    auto* child = TestControl::Make(panel, 20, 30, 50, 50);
    IxSkinPanel* p = panel;
    p->SetScrollRange(100, 1);
    p->SetScrollStep(45, 1);
    std::vector<LONG> tops;
    // Records where the child stands after each repaint, which makes the positions in between
    // visible. It refers to locals of this test, so it is cleared right after the scroll.
    dialog.afterPaint = [&] {
        RECT r;
        child->GetRect(&r);
        tops.push_back(r.top);
    };
    p->ScrollForward(1);
    dialog.afterPaint = nullptr;
    RECT r;
    child->GetRect(&r);
    EXPECT_EQ(r.top, 30 - 45);
    EXPECT_EQ(p->GetScrollPos(1), 45);
    ASSERT_GE(tops.size(), 20u);
    // Twenty recorded tops give nineteen differences, each the 2 or 3 pixels that one step of the
    // 45 can take.
    for (size_t i = 1; i < 20; ++i) {
        const LONG d = tops[i] - tops[i - 1];
        EXPECT_TRUE(d == -2 || d == -3) << i << ": " << d;
    }
    // At once, and beyond the range: stored as given.
    p->SetScrollPos(250, 1, 0);
    EXPECT_EQ(p->GetScrollPos(1), 250);
    child->GetRect(&r);
    EXPECT_EQ(r.top, 30 - 250);
    p->SetScrollRange(-5, 0);
    EXPECT_EQ(p->GetScrollRange(0), 0);
    p->SetScrollStep(-5, 1);
    EXPECT_EQ(p->GetScrollStep(1), 45);
}

TEST_F(SkinPanelTest, WheelScrollsVerticallyThenHorizontally) {
    Open(300, 300);
    auto* panel = Build<CxSkinPanel>(&dialog, 10, 10, 200, 200, u"Page");
    TestControl::Make(panel, 20, 30, 50, 50);
    IxSkinPanel* p = panel;
    p->SetScrollRange(40, 1);
    p->SetScrollStep(30, 1);
    p->SetScrollRange(10, 0);
    p->SetScrollStep(10, 0);
    Move(100, 100);
    // The wheel keeps to the range, unlike a position set directly: from 0 it goes to 30, then to
    // 40 instead of 60. The later turn back gives 40 - 30 = 10.
    HxInjectMouseWheel(-120);
    dialog.Pump();
    ASSERT_EQ(handler->Count("panel"), 1u);
    EXPECT_EQ(handler->reports.back().flag, 1);
    EXPECT_EQ(handler->reports.back().value, 30);
    HxInjectMouseWheel(-120);
    dialog.Pump();
    EXPECT_EQ(handler->reports.back().value, 40);
    // The end of the vertical range: the horizontal axis moves.
    HxInjectMouseWheel(-120);
    dialog.Pump();
    ASSERT_EQ(handler->Count("panel"), 3u);
    EXPECT_EQ(handler->reports.back().flag, 0);
    EXPECT_EQ(handler->reports.back().value, 10);
    // Both at their ends: nothing.
    HxInjectMouseWheel(-120);
    dialog.Pump();
    EXPECT_EQ(handler->Count("panel"), 3u);
    // Back up: vertical first.
    HxInjectMouseWheel(120);
    dialog.Pump();
    EXPECT_EQ(handler->reports.back().flag, 1);
    EXPECT_EQ(handler->reports.back().value, 10);
    // Outside the panel: nothing.
    Move(250, 250);
    HxInjectMouseWheel(120);
    dialog.Pump();
    EXPECT_EQ(handler->Count("panel"), 4u);
}

TEST_F(SkinPanelTest, ChildThatTakesTheWheelKeepsThePanelStill) {
    Open(300, 300);
    auto* panel = Build<CxSkinPanel>(&dialog, 10, 10, 200, 200, u"Page");
    auto* child = TestControl::Make(panel, 20, 30, 50, 50);
    child->handlesWheel = 1;
    IxSkinPanel* p = panel;
    p->SetScrollRange(40, 1);
    p->SetScrollStep(30, 1);
    // In the dialog the child covers 30 to 80 across and 40 to 90 down, so this point is over the
    // child and not just over the panel.
    Move(40, 50);
    HxInjectMouseWheel(-120);
    dialog.Pump();
    EXPECT_EQ(p->GetScrollPos(1), 0);
    EXPECT_EQ(handler->Count("panel"), 0u);
}

TEST_F(SkinPanelTest, BackgroundImageAndContainerIdentity) {
    Open(300, 300);
    auto* panel = Build<CxSkinPanel>(&dialog, 10, 10, 100, 100, u"Page");
    IxSkinPanel* p = panel;
    EXPECT_EQ(p->SetBackgroundImage(LoadImageFile(MakeImage("bg.png", 10, 10, 0xFF00FF00).c_str())),
              1);
    EXPECT_TRUE(static_cast<IxSkinCtrl*>(panel)->IsContainer());
    EXPECT_STREQ(panel->GetRuntimeClass()->m_lpszClassName, "CxSkinPanel");
    EXPECT_EQ(static_cast<IxSkinObject*>(panel)->Create(), 1);
    dialog.Invalidate(1);
    EXPECT_EQ(Pixel(50, 50), 0xFF00FF00u);
    EXPECT_EQ(Pixel(150, 150), 0xFF808080u);
}

TEST_F(SkinPanelTest, ScaledPanelDrawsItsSurfaceTransformed) {
    Open(300, 300);
    auto* panel = new CxSkinPanel;
    panel->SetBackgroundImage(LoadImageFile(MakeImage("bg.png", 10, 10, 0xFF00FF00).c_str()));
    Build<CxSkinPanel>(&dialog, 50, 50, 100, 100, u"Page", panel);
    static_cast<IxSkinCtrl*>(panel)->SetScale(0.5, 0.5, 0);
    dialog.Invalidate(1);
    Shot("panel_scaled.png");
    // Half the size about its centre: green in the middle, the window's grey at its old corner.
    EXPECT_EQ(Pixel(100, 100), 0xFF00FF00u);
    // The panel is laid out from 50 to 150, but at half size about 100 it is drawn from 75 to 125,
    // which leaves 55 uncovered.
    EXPECT_EQ(Pixel(55, 55), 0xFF808080u);
}

}  // namespace
