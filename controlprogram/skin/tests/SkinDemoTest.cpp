// A sample skinned window on the simulated screen: rounded and half transparent, with test
// controls, dragged by its background and clicked, a tool tip in its short and long forms and a
// layer faded in. Each step leaves a screenshot in the build tree.
#include <gtest/gtest.h>

#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

class SkinDemoTest : public SkinTest {};

TEST_F(SkinDemoTest, RoundedHalfTransparentDialog) {
    // A background with a vertical gradient.
    const int W = 360, H = 240;
    auto s = hx::gfx::Surface::Create(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            s->SetPixel(x, y,
                        hx::gfx::Premultiply(
                            {255, uint8_t(30 + y / 4), uint8_t(40 + y / 3), uint8_t(90 + y / 3)}));
    std::filesystem::create_directories(Host("Skin"));
    s->WritePng(Host("Skin/demo.png"));

    TestDialog dialog;
    dialog.SetTransparency(50);
    dialog.Open(200, 150, W, H, u"C:\\Skin\\demo.png", nullptr, 1, true);
    const char16_t* names[] = {u"Volume", u"Bass", u"Treble"};
    TestControl* controls[3];
    for (int i = 0; i < 3; ++i) {
        controls[i] = TestControl::Make(&dialog, 30 + i * 105, 40, 90, 40);
        controls[i]->SetName(names[i]);
        controls[i]->SetText(names[i]);
        controls[i]->SetForeground(0xFFFFFFFF);
        controls[i]->toggleOnClick = true;
    }
    controls[1]->SetToolTip(u"Bass\rBoosts the low frequencies");
    controls[1]->Update();
    TestControl* fading = TestControl::Make(&dialog, 30, 120, 300, 80);
    fading->SetBackground(0xFFE08020);
    fading->SetText(u"Faded in");
    fading->SetVisible(0, 0);
    dialog.Invalidate(1);

    RECT r;
    GetWindowRect(dialog.hwnd, &r);
    // The corners are transparent: the desktop shows; the border is the skin's grey.
    EXPECT_EQ(ScreenPixel(r.left, r.top), 0xFFFFFFFFu);
    EXPECT_EQ(ScreenPixel(r.right - 1, r.bottom - 1), 0xFFFFFFFFu);
    Gdiplus::Color border;
    dialog.GetComposedImage()->GetPixel(0, H / 2, &border);
    const double a = 0xE0 / 255.0;
    EXPECT_NEAR(border.GetR(), 0xDD * a + (30 + H / 2 / 4) * (1 - a), 3);
    EXPECT_EQ(dialog.GetConstantAlpha(), 127);
    HxScreenshot("skin_demo_1_start.png");

    // Dragged by its background, then a control clicked.
    POINT press = dialog.Screen(20, 140);
    HxInjectMouseMove(press.x, press.y);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseMove(press.x + 60, press.y + 30);
    HxInjectMouseMove(press.x + 120, press.y + 60);
    HxInjectMouseButton(HxButton::Left, false);
    dialog.Pump();
    RECT moved;
    GetWindowRect(dialog.hwnd, &moved);
    EXPECT_EQ(moved.left, r.left + 120);
    EXPECT_EQ(moved.top, r.top + 60);
    const POINT click = dialog.Screen(60, 60);
    HxInjectMouseMove(click.x, click.y);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    dialog.Pump();
    EXPECT_EQ(controls[0]->GetBackgroundColour(), 0xFF3060C0u ^ 0x00FFFF00u);
    HxScreenshot("skin_demo_2_dragged_and_clicked.png");

    // The tool tip over "Bass": short, then long after a click on the tip.
    const POINT over = dialog.Screen(170, 55);
    HxInjectMouseMove(over.x, over.y);
    dialog.Pump();
    for (int t = 0; t < 5; ++t) {
        Advance(100);
        dialog.Pump();
    }
    ASSERT_TRUE(dialog.tip->IsShown());
    HxScreenshot("skin_demo_3_tip_short.png");
    RECT tip;
    GetWindowRect(dialog.tip->GetSafeHwnd(), &tip);
    HxInjectMouseMove(tip.left + 4, tip.top + 4);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    dialog.Pump();
    EXPECT_TRUE(dialog.tip->IsExpanded());
    HxScreenshot("skin_demo_4_tip_long.png");
    dialog.tip->Hide();

    // A layer faded in: its first, middle and last frames.
    int frame = 0;
    dialog.afterPaint = [&] {
        ++frame;
        if (frame == 1 || frame == 10 || frame == 20)
            HxScreenshot("skin_demo_5_fade_" + std::to_string(frame) + ".png");
    };
    fading->Animate(1);
    dialog.afterPaint = nullptr;
    EXPECT_EQ(frame, 20);
    EXPECT_TRUE(fading->IsVisible());
}

}  // namespace
