// The layered window surface: composition of the background, centring, the window's constant
// alpha on the screen, partial repaints and hover tracking.
#include <gtest/gtest.h>

#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

class LayeredSurfaceTest : public SkinTest {};

int Channel(uint32_t px, int shift) {
    return int((px >> shift) & 0xFF);
}

TEST_F(LayeredSurfaceTest, TransparencyIsTheWindowsConstantAlpha) {
    TestDialog dialog;
    dialog.Open(100, 100, 200, 100);
    const struct {
        int transparency;
        BYTE alpha;
    } cases[] = {{0, 255}, {50, 127}, {100, 0}};
    for (const auto& c : cases) {
        dialog.SetTransparency(c.transparency);
        EXPECT_EQ(dialog.GetConstantAlpha(), c.alpha);
        dialog.Invalidate(1);
        // Grey 0x80 over the white desktop.
        const int expected = (0x80 * c.alpha + 255 * (255 - c.alpha) + 127) / 255;
        EXPECT_NEAR(Channel(ScreenPixel(150, 150), 0), expected, 2) << c.transparency;
    }
}

TEST_F(LayeredSurfaceTest, BackgroundSizesTheWindowCentredOnItsParent) {
    TestDialog parent;
    parent.Open(100, 100, 400, 400);
    const std::u16string bg = MakeImage("bg.png", 300, 200, 0xFF2040A0);
    TestDialog dialog;
    dialog.Open(0, 0, 10, 10, bg.c_str(), parent.hwnd);
    RECT r;
    GetWindowRect(dialog.hwnd, &r);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    EXPECT_EQ(ScreenPixel(160, 210), 0xFF2040A0u);

    // A background that cannot be read: a grey window of the asked size.
    TestDialog grey;
    grey.SetBackgroundImage(u"C:\\Skin\\missing.png");
    grey.Open(700, 100, 120, 80);
    GetWindowRect(grey.hwnd, &r);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 80);
    EXPECT_EQ(ScreenPixel(710, 110), 0xFF808080u);
}

TEST_F(LayeredSurfaceTest, APartialRepaintDrawsOnlyTheLayersItMeets) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* a = TestControl::Make(&dialog, 10, 10, 50, 50);
    TestControl* b = TestControl::Make(&dialog, 100, 10, 50, 50);
    TestControl* c = TestControl::Make(&dialog, 200, 10, 50, 50);
    dialog.Invalidate(1);
    const int da = a->draws, db = b->draws, dc = c->draws;
    b->Invalidate(0);
    EXPECT_EQ(a->draws, da);
    EXPECT_EQ(b->draws, db + 1);
    EXPECT_EQ(c->draws, dc);
    const RECT both{40, 20, 120, 30};
    dialog.InvalidateRect(&both, 0);
    EXPECT_EQ(a->draws, da + 1);
    EXPECT_EQ(b->draws, db + 2);
    EXPECT_EQ(c->draws, dc);
}

// WM_SETREDRAW: repaints asked for while redrawing is off are drawn once, when it is on again.
TEST_F(LayeredSurfaceTest, RepaintsWhileRedrawIsOffAreDrawnOnceWhenItIsOn) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* a = TestControl::Make(&dialog, 10, 10, 50, 50);
    TestControl* b = TestControl::Make(&dialog, 100, 10, 50, 50);
    TestControl* c = TestControl::Make(&dialog, 200, 10, 50, 50);
    dialog.Invalidate(1);
    const int da = a->draws, db = b->draws, dc = c->draws;
    dialog.SetRedraw(false);
    for (int i = 0; i < 3; ++i) {
        a->Invalidate(0);
        b->Invalidate(0);
    }
    EXPECT_EQ(a->draws, da);
    EXPECT_EQ(b->draws, db);
    dialog.SetRedraw(true);
    EXPECT_EQ(a->draws, da + 1);
    EXPECT_EQ(b->draws, db + 1);
    EXPECT_EQ(c->draws, dc);  // outside what was asked for
    dialog.SetRedraw(true);   // nothing more gathered: nothing drawn
    EXPECT_EQ(a->draws, da + 1);
}

TEST_F(LayeredSurfaceTest, HoverTracking) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* a = TestControl::Make(&dialog, 10, 10, 50, 50);
    TestControl* off = TestControl::Make(&dialog, 100, 10, 50, 50);
    off->SetEnabled(0, 0);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);

    dialog.OnMouseMove(0, POINT{20, 20});
    EXPECT_EQ(dialog.GetHoverLayer(), a);
    EXPECT_TRUE(a->IsMouseOver());
    ASSERT_FALSE(a->events.empty());
    EXPECT_EQ(a->events.back().kind, "move");
    EXPECT_EQ(a->events.back().point.x, 10);

    // Leaving every leaf: the hover layer is told and the arrow is set once.
    SetCursor(hand);
    dialog.OnMouseMove(0, POINT{80, 150});
    EXPECT_EQ(a->events.back().kind, "leave");
    EXPECT_EQ(dialog.GetHoverLayer(), nullptr);
    EXPECT_EQ(GetCursor(), arrow);
    SetCursor(hand);
    dialog.OnMouseMove(0, POINT{90, 150});
    EXPECT_EQ(GetCursor(), hand);

    // A disabled layer never becomes the hover layer.
    dialog.OnMouseMove(0, POINT{110, 20});
    EXPECT_EQ(dialog.GetHoverLayer(), nullptr);
    EXPECT_FALSE(off->IsMouseOver());
}

}  // namespace
