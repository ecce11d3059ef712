// The layer tree in a headless skinned window: dispatch of input posted as window messages,
// hit testing, drawing into the surface, invalidation and the animation frame loop.
#include <gtest/gtest.h>

#include <thread>

#include "controlprogram/skin/windows/ItemAnimation.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

// Drives a real dialog with injected mouse input and direct layer calls, then reads what the test
// controls recorded: events, draw counts and fade values. Input goes through the message queue and
// reaches the layers only when the queue is pumped, while a repaint asked for on the window thread
// is drawn before the call returns, so draw counts can be compared at once. The dialog sits at
// (100, 100) on the screen; layer positions are relative to their parent.
class LayerTreeTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        dialog.Open(100, 100, 300, 200);
    }
    // The dialog closes before the base fixture is torn down, the reverse of SetUp.
    void TearDown() override {
        dialog.Close();
        SkinTest::TearDown();
    }
    // The button events carry no position, so the move must come first to place the pointer. All
    // three are queued and then delivered by one Pump.
    void Click(int x, int y) {
        const POINT s = dialog.Screen(x, y);
        HxInjectMouseMove(s.x, s.y);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        dialog.Pump();
    }
    void MoveTo(int x, int y) {
        const POINT s = dialog.Screen(x, y);
        HxInjectMouseMove(s.x, s.y);
        dialog.Pump();
    }
    static int Count(const TestControl* c, const std::string& kind) {
        int n = 0;
        for (const auto& e : c->events)
            n += e.kind == kind;
        return n;
    }

    TestDialog dialog;
};

TEST_F(LayerTreeTest, ChildrenAndVisibility) {
    TestControl* a = TestControl::Make(&dialog, 10, 10, 50, 40);
    TestControl* b = TestControl::Make(&dialog, 70, 10, 50, 40);
    EXPECT_EQ(dialog.GetChild(-1), nullptr);
    EXPECT_EQ(dialog.GetChild(2), nullptr);
    EXPECT_EQ(dialog.GetChild(1), b);
    EXPECT_EQ(dialog.GetNextChild(a), b);
    EXPECT_EQ(dialog.GetNextChild(b), nullptr);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_TRUE(dialog.IsDescendant(b));

    const int before = a->draws;
    a->SetVisible(1, 1);  // already visible: no repaint
    EXPECT_EQ(a->draws, before);
    // Hiding repaints the window without drawing this layer; showing it again draws it once, so
    // the pair adds exactly one draw.
    a->SetVisible(0, 1);
    a->SetVisible(1, 1);
    EXPECT_EQ(a->draws, before + 1);

    // A layer outside any tree invalidates nothing and does not fail.
    TestControl loose;
    loose.Invalidate(1);
    EXPECT_EQ(loose.draws, 0);
}

TEST_F(LayerTreeTest, DisabledParentBlocksDispatch) {
    TestPanel* panel = new TestPanel;
    TestControl::Make(&dialog, 0, 0, 200, 150, panel);
    TestControl* child = TestControl::Make(panel, 10, 10, 50, 40);
    Click(20, 20);
    EXPECT_EQ(Count(child, "down"), 1);
    EXPECT_EQ(child->events[0].point.x, 10);  // in the child's own coordinates
    EXPECT_EQ(child->events[0].point.y, 10);
    panel->SetEnabled(0, 0);
    Click(20, 20);
    EXPECT_EQ(Count(child, "down"), 1);
    // Disabling the panel leaves the child's own flag set. Asked with 1, IsEnabled also takes the
    // parents into account and answers FALSE.
    EXPECT_TRUE(child->GetEnabledFlag());
    EXPECT_FALSE(child->IsEnabled(1));
}

TEST_F(LayerTreeTest, TheLaterOfTwoOverlappingChildrenGetsTheClick) {
    TestControl* first = TestControl::Make(&dialog, 10, 10, 60, 60);
    TestControl* second = TestControl::Make(&dialog, 30, 30, 60, 60);
    // The point lies in both controls, 10 to 70 and 30 to 90. The later child is on top until it
    // is sent to the back.
    Click(40, 40);
    EXPECT_EQ(Count(second, "down"), 1);
    EXPECT_EQ(Count(first, "down"), 0);
    dialog.SendChildToBack(second);
    Click(40, 40);
    EXPECT_EQ(Count(first, "down"), 1);
    EXPECT_EQ(Count(second, "down"), 1);
    // Press and release inside: button-up to the captured control.
    EXPECT_EQ(Count(first, "up"), 1);
}

TEST_F(LayerTreeTest, WheelStopsAtTheFirstChildThatTakesIt) {
    TestControl* a = TestControl::Make(&dialog, 0, 0, 50, 50);
    TestControl* b = TestControl::Make(&dialog, 60, 0, 50, 50);
    TestControl* c = TestControl::Make(&dialog, 120, 0, 50, 50);
    b->handlesWheel = 1;
    // The pointer is over a, yet the wheel is not sent by position: children are offered it from
    // the last to the first, so c declines, b takes it and a never sees it.
    MoveTo(5, 5);
    HxInjectMouseWheel(-120);
    dialog.Pump();
    EXPECT_EQ(Count(c, "wheel"), 1);
    EXPECT_EQ(Count(b, "wheel"), 1);
    EXPECT_EQ(Count(a, "wheel"), 0);
}

TEST_F(LayerTreeTest, LayerFromPointAndHitTests) {
    TestPanel* panel = new TestPanel;
    TestControl::Make(&dialog, 100, 50, 150, 100, panel);
    TestControl* inner = TestControl::Make(panel, 10, 10, 30, 30);
    TestControl* plain = TestControl::Make(&dialog, 10, 10, 40, 40);
    // The panel starts at (100, 50), so inner covers (110, 60) to (140, 90) of the dialog.
    EXPECT_EQ(dialog.LayerFromPoint(POINT{115, 65}), inner);
    EXPECT_EQ(dialog.LayerFromPoint(POINT{200, 120}), nullptr);  // the panel itself: never
    EXPECT_EQ(dialog.LayerFromPoint(POINT{20, 20}), plain);
    EXPECT_EQ(dialog.LayerFromPoint(POINT{50, 20}), nullptr);  // right edge excluded
    inner->SetEnabled(0, 0);
    EXPECT_EQ(dialog.LayerFromPoint(POINT{115, 65}), inner);  // enabling is not asked
    // With 1 the bare panel area counts as a hit; with 0 only a control inside it does. The inner
    // control is disabled here and still counts.
    EXPECT_TRUE(dialog.HitTestChildren(POINT{200, 120}, 1));
    EXPECT_FALSE(dialog.HitTestChildren(POINT{200, 120}, 0));
    EXPECT_TRUE(dialog.HitTestChildren(POINT{115, 65}, 0));
}

TEST_F(LayerTreeTest, AChildDrawsInItsOwnCoordinates) {
    TestPanel* panel = new TestPanel;
    TestControl::Make(&dialog, 40, 30, 200, 120, panel);
    panel->SetBackground(0xFF00A000);
    TestControl* child = TestControl::Make(panel, 20, 10, 30, 20);
    child->SetBackground(0xFFFF0000);
    dialog.Invalidate(1);
    // The child at (40 + 20, 30 + 10) of the window, the window at (100, 100).
    EXPECT_EQ(ScreenPixel(160, 140), 0xFFFF0000u);
    // The last pixel of the 30 x 20 child: 160 + 29 and 140 + 19. One column further right the
    // panel shows again.
    EXPECT_EQ(ScreenPixel(189, 159), 0xFFFF0000u);
    EXPECT_EQ(ScreenPixel(190, 140), 0xFF00A000u);
    EXPECT_EQ(ScreenPixel(159, 140), 0xFF00A000u);
    // This is (30, 20) in the window, outside the panel that begins at (40, 30), so the dialog's
    // grey shows.
    EXPECT_EQ(ScreenPixel(130, 120), 0xFF808080u);
    HxScreenshot("skin_layer_tree.png");
}

TEST_F(LayerTreeTest, DestroyedLayersLeaveNoHoverCaptureOrFocus) {
    TestControl* a = TestControl::Make(&dialog, 10, 10, 50, 40);
    MoveTo(20, 20);
    EXPECT_EQ(dialog.GetHoverLayer(), a);
    // Hover, focus and capture now all refer to this layer. After the delete, a reference left in
    // the dialog would dangle and the next input would use it.
    a->SetFocus();
    a->SetCapture();
    dialog.RemoveChild(a);
    delete a;
    EXPECT_EQ(dialog.GetHoverLayer(), nullptr);
    EXPECT_EQ(dialog.GetFocusLayer(), nullptr);
    EXPECT_EQ(dialog.GetCaptureLayer(), nullptr);
}

// A panel that records the rectangles its children invalidate.
class SpyPanel : public TestPanel {
public:
    // The rectangle may be null, so it is checked before it is copied. The call is passed on so
    // that the repaint still happens.
    void InvalidateRect(const RECT* rect, BOOL full) override {
        if (rect)
            seen.push_back(*rect);
        TestPanel::InvalidateRect(rect, full);
    }
    std::vector<RECT> seen;
};

TEST_F(LayerTreeTest, ZoomHideInvalidatesTheSavedRectangleAndEndsHidden) {
    SpyPanel* panel = new SpyPanel;
    TestControl::Make(&dialog, 0, 0, 300, 200, panel);
    TestControl* layer = TestControl::Make(panel, 20, 30, 70, 70);
    layer->SetAnimationStyle(1);  // zoom
    std::vector<BOOL> locked;
    layer->events.clear();
    // The hook samples the input lock after every paint, which shows that the lock holds
    // throughout the animation and not just at its start.
    dialog.afterPaint = [&] { locked.push_back(dialog.IsInputLocked()); };
    // A click queued while the animation runs is dropped at its end.
    const POINT s = dialog.Screen(40, 50);
    // The click is injected without a Pump, so it is still waiting in the queue when Animate
    // starts.
    HxInjectMouseMove(s.x, s.y);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    const int drawsBefore = layer->draws;
    layer->Animate(0);
    // The hook refers to a local of this test, while the dialog lives until TearDown, so it is
    // removed here.
    dialog.afterPaint = nullptr;
    EXPECT_EQ(layer->draws - drawsBefore, 6);  // 7 frames, the last one hidden
    ASSERT_FALSE(panel->seen.empty());
    // Each invalidation covers the full resting rectangle, (20, 30) to (90, 100), although the
    // zoom moves and shrinks the layer. With only the current smaller image, the edge of the
    // previous frame would stay on the surface.
    for (const RECT& r : panel->seen) {
        EXPECT_EQ(r.left, 20);
        EXPECT_EQ(r.top, 30);
        EXPECT_EQ(r.right, 90);
        EXPECT_EQ(r.bottom, 100);
    }
    ASSERT_FALSE(locked.empty());
    for (BOOL l : locked)
        EXPECT_TRUE(l);
    EXPECT_FALSE(dialog.IsInputLocked());
    EXPECT_FALSE(layer->IsVisible());
    EXPECT_EQ(layer->GetPosition().x, 20);  // restored for its next showing
    EXPECT_EQ(layer->GetPosition().y, 30);
    EXPECT_EQ(layer->GetAnimationTransform(), nullptr);
    EXPECT_EQ(layer->GetAnimation(), nullptr);
    MSG msg;
    // PM_NOREMOVE only looks, so the Pump below would still deliver a click that had survived.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
    dialog.Pump();
    EXPECT_EQ(Count(layer, "down"), 0);
}

TEST_F(LayerTreeTest, FadeShowAndFadeHide) {
    TestControl* layer = TestControl::Make(&dialog, 20, 30, 70, 70);
    layer->SetVisible(0, 1);
    layer->fades.clear();
    layer->Animate(1);
    EXPECT_TRUE(layer->IsVisible());
    EXPECT_EQ(layer->GetAnimationStyle(), 2);  // a show stores the fade
    // The values run from 95 down to 0 in steps of 5, one draw for each of the 20 frames.
    ASSERT_EQ(layer->fades.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(layer->fades[i], 95 - 5 * int(i)) << i;
    EXPECT_EQ(layer->GetAnimationFade(), 0);

    // The stored style now is the fade: a hide runs 20 frames and ends hidden.
    layer->fades.clear();
    layer->Animate(0);
    // The twentieth frame hides the layer and draws nothing, so 19 values are recorded, the first
    // being 5.
    EXPECT_EQ(layer->fades.size(), 19u);
    EXPECT_EQ(layer->fades.front(), 5);
    EXPECT_FALSE(layer->IsVisible());
    EXPECT_FALSE(dialog.IsInputLocked());
}

TEST_F(LayerTreeTest, FrameLayersRepaintInEveryFrame) {
    TestControl* animated = TestControl::Make(&dialog, 10, 10, 40, 40);
    TestControl* ticking = TestControl::Make(&dialog, 100, 10, 40, 40);
    // Only a layer that asks for frame updates is collected. It lies apart from the animated one,
    // so its 20 extra draws come from that request and not from an overlapping repaint.
    ticking->frameUpdate = 1;
    std::vector<CLayerWnd*> frames;
    dialog.CollectFrameLayers(frames);
    ASSERT_EQ(frames.size(), 1u);
    const int before = ticking->draws;
    animated->Animate(1);
    EXPECT_EQ(ticking->draws - before, 20);
}

TEST_F(LayerTreeTest, RepaintsFromOtherThreadsRunOnTheWindowThread) {
    TestControl* a = TestControl::Make(&dialog, 10, 10, 40, 40);
    TestControl* b = TestControl::Make(&dialog, 100, 10, 40, 40);
    const int drawsA = a->draws, drawsB = b->draws;
    std::thread worker([&] {
        a->Invalidate(0);
        b->Invalidate(0);
        a->Invalidate(0);
    });
    // Joining first makes the draw counts readable without a race and ensures that whatever the
    // worker posted is already in the queue.
    worker.join();
    EXPECT_EQ(a->draws, drawsA);  // nothing drawn on the worker
    MSG msg;
    int posted = 0;
    // The filter takes out just the deferred repaint message, so the messages can be counted.
    // Dispatching each one performs the repaint on this thread.
    while (PeekMessageW(&msg, dialog.hwnd, CLayerDialog::DeferredRepaintMessage(),
                        CLayerDialog::DeferredRepaintMessage(), PM_REMOVE)) {
        ++posted;
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(posted, 1);  // one message for the three
    // Layer a was invalidated twice but is drawn once: the requests are merged, not replayed.
    EXPECT_EQ(a->draws, drawsA + 1);
    EXPECT_EQ(b->draws, drawsB + 1);
    EXPECT_EQ(a->drawThread, GetCurrentThreadId());
}

TEST_F(LayerTreeTest, LayerMessagesReachOnlyLiveLayers) {
    TestControl* a = TestControl::Make(&dialog, 10, 10, 40, 40);
    // The first parameter names the target layer by its pointer, and the second, 7, is what the
    // control records as point.y. The message with a null target below reaches no layer.
    a->PostMessageToHost(2025, reinterpret_cast<WPARAM>(a), 7);
    PostMessageW(dialog.hwnd, 2025, 0, 8);
    dialog.Pump();
    ASSERT_EQ(Count(a, "layer"), 1);
    EXPECT_EQ(a->events.back().point.y, 7);
    // A layer deleted between the post and the delivery is never touched.
    TestControl* b = TestControl::Make(&dialog, 60, 10, 40, 40);
    // The queued message still holds b's old pointer. The host must find it among its live layers
    // before using it, as the pointer alone cannot show that the layer is gone.
    b->PostMessageToHost(2030, reinterpret_cast<WPARAM>(b), 1);
    dialog.RemoveChild(b);
    delete b;
    dialog.Pump();
    EXPECT_EQ(Count(a, "layer"), 1);
}

}  // namespace
