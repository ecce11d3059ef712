// The push button: its size from image and text, the click only for a release inside, the
// disabled look, the power state and its tool tip, the content image's place, the image
// setters and their failure messages.
#include <gtest/gtest.h>

#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Each test calls Open for the dialog before it builds a button or reads a pixel. Images and texts
// are mostly set on a bare button first, and Build then gives it its parent, place and name.
class SkinButtonTest : public ControlTest {};

// The message a call raises, or "" when it raises nothing.
template <class F>
std::u16string Failure(F call) {
    // MFC style: the exception is thrown as a pointer and the catcher must end it with Delete.
    // Other exception types pass through and fail the test.
    try {
        call();
    } catch (CxSkinControlsException* e) {
        // Zeroed, so a message that was never written comes back as an empty string. The text is
        // copied here before Delete, because it has to outlive the exception.
        WCHAR text[256] = {};
        e->GetErrorMessage(text, 256);
        e->Delete();
        return text;
    }
    return u"";
}

// Both dimensions follow one rule: the image's size stands unless the text alone is larger, and
// then it is the text plus its padding, 6 across and 4 down. The padding does not count in the
// comparison: beside the 20-high image a text 18 high leaves 20, not 22, while one 21 high gives
// 25.
TEST_F(SkinButtonTest, SizeFromImageAndText) {
    Open(400, 200);
    const std::u16string image = MakeImage("b40x20.png", 40, 20, 0xFF2060A0);
    // The text's measured size, as the button measures it.
    auto* probe = new CxSkinButton;
    static_cast<IxSkinCtrl*>(probe)->SetText(u"A much longer caption");
    probe->SetParent(&dialog);
    const SIZE longText = probe->MeasureText();
    static_cast<IxSkinCtrl*>(probe)->SetText(u"Hi");
    const SIZE shortText = probe->MeasureText();
    delete probe;
    // These guards keep the rows below meaningful: the long caption has to beat the 40-wide image
    // and the short one has to lose to it, whatever font the measuring used.
    ASSERT_GT(longText.cx, 40);
    ASSERT_LT(shortText.cx, 40);

    struct Case {
        const char16_t* text;
        const char16_t* image;
        SIZE expected;
    } cases[] = {
        {u"", image.c_str(), {40, 20}},
        {u"A much longer caption",
         image.c_str(),
         {longText.cx + 6, 20 < longText.cy ? longText.cy + 4 : 20}},
        {u"Hi", image.c_str(), {40, 20 < shortText.cy ? shortText.cy + 4 : 20}},
        {u"Hi", u"", {shortText.cx + 6, shortText.cy + 4}},
    };
    for (const auto& c : cases) {
        // Text and image are set before Build, which passes a size of 0 by 0, so the rectangle
        // read afterwards is the one the button worked out for itself.
        auto* b = new CxSkinButton;
        static_cast<IxSkinCtrl*>(b)->SetText(c.text);
        if (*c.image)
            static_cast<IxSkinButton*>(b)->SetNormalSkin(c.image);
        Build<CxSkinButton>(&dialog, 10, 10, 0, 0, u"Sized", b);
        RECT r;
        b->GetRect(&r);
        EXPECT_EQ(r.right - r.left, c.expected.cx) << std::string(c.text, c.text + 2);
        EXPECT_EQ(r.bottom - r.top, c.expected.cy);
    }
}

TEST_F(SkinButtonTest, ClickOnlyForAReleaseInside) {
    Open(300, 150);
    // The button covers x 20 to 99 and y 20 to 49 of the dialog, so (40, 30) is inside it and
    // (200, 120) is outside.
    auto* b = new CxSkinButton;
    static_cast<IxSkinButton*>(b)->SetNormalSkin(MakeImage("n.png", 80, 30, 0xFF406080));
    Build<CxSkinButton>(&dialog, 20, 20, 80, 30, u"Apply", b);
    Click(40, 30);
    ASSERT_EQ(handler->reports.size(), 1u);
    EXPECT_EQ(handler->reports[0].name, u"Apply");

    // Pressed inside, moved out, released outside.
    Move(40, 30);
    Press(true);
    EXPECT_TRUE(b->IsPressed());
    Move(200, 120);
    Press(false);
    // Still the one click from above: the release outside added none, and it also cleared the
    // pressed and hover states.
    EXPECT_EQ(handler->Count("click"), 1u);
    EXPECT_FALSE(b->IsPressed());
    EXPECT_FALSE(b->IsHover());

    // Disarmed from outside: the next release re-arms and reports nothing.
    b->SetArmed(0);
    Click(40, 30);
    // The disarmed button swallows exactly one click and arms itself in doing so; the click after
    // it counts again.
    EXPECT_EQ(handler->Count("click"), 1u);
    EXPECT_EQ(b->IsArmed(), 1);
    Click(40, 30);
    EXPECT_EQ(handler->Count("click"), 2u);

    // Right and double clicks inside, not outside.
    b->OnRButtonUp(0, POINT{5, 5});
    // The handlers called directly take points relative to the button, not the dialog. It is 80 by
    // 30, so x = 90 here and y = 40 below both lie outside.
    b->OnRButtonUp(0, POINT{90, 5});
    b->OnLButtonDblClk(0, POINT{5, 5});
    b->OnLButtonDblClk(0, POINT{5, 40});
    EXPECT_EQ(handler->Count("rclick"), 1u);
    EXPECT_EQ(handler->Count("dblclick"), 1u);

    // A disabled button reports nothing.
    static_cast<IxSkinCtrl*>(b)->SetEnabled(0, 1);
    // FireClick is called directly, so the button itself has to hold the click back when disabled,
    // with no help from the mouse routing. The counts stay at 2 and 1 from the steps before.
    b->FireClick();
    b->OnRButtonUp(0, POINT{5, 5});
    EXPECT_EQ(handler->Count("click"), 2u);
    EXPECT_EQ(handler->Count("rclick"), 1u);
}

TEST_F(SkinButtonTest, DisabledLookAndDownImage) {
    Open(300, 120);
    const std::u16string red = MakeImage("red.png", 60, 40, 0xFFFF0000);
    auto* plain = new CxSkinButton;
    static_cast<IxSkinButton*>(plain)->SetNormalSkin(red);
    Build<CxSkinButton>(&dialog, 10, 10, 60, 40, u"Plain", plain);
    auto* withDisabled = new CxSkinButton;
    static_cast<IxSkinButton*>(withDisabled)->SetNormalSkin(red);
    static_cast<IxSkinButton*>(withDisabled)
        ->SetDisableSkin(MakeImage("blue.png", 60, 40, 0xFF0000FF));
    static_cast<IxSkinButton*>(withDisabled)
        ->SetDownSkin(MakeImage("green.png", 60, 40, 0xFF00FF00));
    Build<CxSkinButton>(&dialog, 100, 10, 60, 40, u"Other", withDisabled);
    // The pixels read below are (40, 30), inside the plain button at 10 to 69, and (130, 30),
    // inside the other at 100 to 159.
    dialog.Invalidate(1);
    EXPECT_EQ(Pixel(40, 30), 0xFFFF0000u);

    // Held down inside: the down image; moved off while held: the normal one again.
    Move(130, 30);
    Press(true);
    EXPECT_EQ(Pixel(130, 30), 0xFF00FF00u);
    Move(250, 100);
    EXPECT_EQ(Pixel(130, 30), 0xFFFF0000u);
    Press(false);

    // Sharing the normal image as the disabled one still greys it; it is deleted once.
    plain->ShareNormalAsDisabledImage();
    EXPECT_EQ(plain->GetImage(CxSkinButton::kDisabled), plain->GetImage(CxSkinButton::kNormal));
    static_cast<IxSkinCtrl*>(plain)->SetEnabled(0, 1);
    static_cast<IxSkinCtrl*>(withDisabled)->SetEnabled(0, 1);
    Shot("button_disabled.png");
    // 40 % red over the window's grey (0x80).
    const uint32_t greyed = Pixel(40, 30);
    // Red: 0.4 * 255 + 0.6 * 128 = 178.8. Green has nothing from the image, so only the window's
    // share is left, 76.8. The tolerance of 3 covers rounding in the blend.
    EXPECT_NEAR(Red(greyed), 0.4 * 255 + 0.6 * 0x80, 3);
    EXPECT_NEAR(Green(greyed), 0.6 * 0x80, 3);
    // A disabled image of its own is drawn at full strength; only the shared normal image is
    // blended with the window.
    EXPECT_EQ(Pixel(130, 30), 0xFF0000FFu);
    // A new normal image ends the sharing.
    static_cast<IxSkinButton*>(plain)->SetNormalSkin(red);
    // The shared slot has to be emptied with the change, since it pointed at the normal bitmap
    // that was replaced.
    EXPECT_EQ(plain->GetImage(CxSkinButton::kDisabled), nullptr);
    // Shared once more, so that the button ends with two slots on one bitmap, the case where
    // deleting slot by slot would free it twice.
    plain->ShareNormalAsDisabledImage();
}

TEST_F(SkinButtonTest, PowerStateAndToolTip) {
    Open(300, 120);
    auto* b = new CxSkinButton;
    IxSkinButton* button = b;
    button->SetNormalSkin(MakeImage("off.png", 60, 40, 0xFF808000));
    button->SetPowerSkin(MakeImage("on.png", 60, 40, 0xFF00C000), u"", u"", u"");
    static_cast<IxSkinCtrl*>(b)->SetToolTip(u"Switch on");
    button->SetCheckToolTip(u"Switch off");
    Build<CxSkinButton>(&dialog, 10, 10, 60, 40, u"Power", b);
    ASSERT_EQ(dialog.tip->GetToolCount(), 1u);

    int paints = 0;
    // Hooked up only after Build, so the count starts at the first SetCheck. Setting the state it
    // already has must not paint; a real change must paint exactly once.
    dialog.afterPaint = [&] { ++paints; };
    button->SetCheck(0, 1);
    EXPECT_EQ(paints, 0);
    button->SetCheck(1, 1);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(button->GetCheck(), 1);
    EXPECT_EQ(Pixel(30, 30), 0xFF00C000u);
    // The dialog's tool now shows the check tooltip; the control keeps its own text.
    Move(30, 30);
    // Six ticks of 100 carry the resting mouse past the tip's delay; with too few the tip would
    // not be up yet.
    for (int i = 0; i < 6; ++i)
        Tick(100);
    ASSERT_TRUE(dialog.tip->IsShown());
    EXPECT_NE(dialog.tip->GetShownText().find(u"Switch off"), std::u16string::npos);
    EXPECT_EQ(b->GetToolTipText(), u"Switch on");
    // The hook refers to the local paint count, so it must go before this test returns and the
    // dialog outlives that variable.
    dialog.afterPaint = nullptr;
}

TEST_F(SkinButtonTest, ContentImagePlacement) {
    Open(300, 120);
    auto* b = new CxSkinButton;
    IxSkinButton* button = b;
    button->SetContentSkin(MakeImage("icon.png", 10, 10, 0xFF0000FF));
    Build<CxSkinButton>(&dialog, 10, 10, 100, 30, u"Icon", b);
    // 4 is refused with a message and the alignment stays at its default of 2, centred; 1 is left
    // and 3 is right.
    EXPECT_EQ(Failure([&] { button->SetContentImageAlign(4); }),
              u"SetContentImageAlign: nAlign is invalid (nAlign=4)!");
    EXPECT_EQ(b->GetContentImageAlign(), 2);
    button->SetContentImageAlign(3);
    b->Redraw(1);
    // Right: x = 100 - 10 - 3 = 87 .. 96 in the button; centred rows 10 .. 19.
    EXPECT_EQ(Pixel(10 + 90, 10 + 15), 0xFF0000FFu);
    // The middle of the button, which the centred image would have covered (x 45 to 54), so the
    // image has moved and was not drawn twice.
    EXPECT_NE(Pixel(10 + 50, 10 + 15), 0xFF0000FFu);
    EXPECT_EQ(CxSkinButton::ContentImageOrigin(1, 100, 30, 10, 10).x, 3);
    EXPECT_EQ(CxSkinButton::ContentImageOrigin(2, 100, 30, 10, 10).x, 45);
    // An odd remainder rounds up: (31 - 10) / 2 = 10.5 gives 11.
    EXPECT_EQ(CxSkinButton::ContentImageOrigin(2, 100, 31, 10, 10).y, 11);
}

TEST_F(SkinButtonTest, ImageSettersAndFailures) {
    Open(100, 100);
    const std::u16string image = MakeImage("img.png", 20, 20, 0xFF123456);
    auto* b = new CxSkinButton;
    IxSkinButton* button = b;
    button->SetNormalSkin(image);
    button->SetContentSkin(image);
    Gdiplus::Bitmap* content = b->GetContentImage(0);
    // An empty path means different things to the two setters: the content image is kept, the very
    // same bitmap, while the normal image is removed and its size drops to 0.
    button->SetContentSkin(u"");
    EXPECT_EQ(b->GetContentImage(0), content);
    button->SetNormalSkin(u"");
    EXPECT_EQ(b->GetImage(CxSkinButton::kNormal), nullptr);
    EXPECT_EQ(b->GetNormalImageSize().cx, 0);

    const std::u16string missing = u"C:\\Skin\\missing.png";
    // The rows run in order on one button. In the first four, the images before the missing one
    // load, so each message names the image that stopped the call: power, down, over, disabled.
    // The single power setters report under the same SetPowerSkin prefix.
    struct Case {
        std::function<void()> call;
        const char16_t* message;
    } cases[] = {
        {[&] { button->SetPowerSkin(missing, u"", u"", u""); },
         u"SetPowerSkin: failed to load power skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetPowerSkin(image, missing, u"", u""); },
         u"SetPowerSkin: failed to load down image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetPowerSkin(image, image, missing, u""); },
         u"SetPowerSkin: failed to load over image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetPowerSkin(image, image, image, missing); },
         u"SetPowerSkin: failed to load disabled image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetPowerNormalSkin(missing); },
         u"SetPowerSkin: failed to load power skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetPowerOverSkin(missing); },
         u"SetPowerSkin: failed to load over image (C:\\Skin\\missing.png)!"},
        {[&] { b->SetPowerDownSkin(missing); },
         u"SetPowerSkin: failed to load down image (C:\\Skin\\missing.png)!"},
        {[&] { b->SetPowerDisableSkin(missing); },
         u"SetPowerSkin: failed to load disabled image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetContentSkin(missing); },
         u"SetContentSkin: failed to load content skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetContentDownSkin(missing); },
         u"SetContentDownSkin: failed to load content down skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetContentOverSkin(missing); },
         u"SetContentOverSkin: failed to load content over skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetContentDisableSkin(missing); },
         u"SetContentDisableSkin: failed to load content disable skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetNormalSkin(missing); },
         u"SetNormalSkin: failed to load normal skin (C:\\Skin\\missing.png)!"},
        {[&] { button->SetOverSkin(missing); },
         u"SetSkin: failed to load over image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetDownSkin(missing); },
         u"SetSkin: failed to load down image (C:\\Skin\\missing.png)!"},
        {[&] { button->SetDisableSkin(missing); },
         u"SetSkin: failed to load disabled image (C:\\Skin\\missing.png)!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Failure(c.call), c.message);
    // A failed load leaves the slot empty; a failed power set stops at its image.
    EXPECT_EQ(b->GetContentImage(0), nullptr);
    // Fills slots 0 to 2 and leaves 3 empty, so the next call's effect can be read from each slot.
    button->SetPowerSkin(image, image, image, u"");
    // The empty first path keeps slot 0, the missing down image empties slot 1, and the call ends
    // there: slot 2 keeps its image and the valid disabled image never reaches slot 3.
    Failure([&] { button->SetPowerSkin(u"", missing, u"", image); });
    EXPECT_NE(b->GetPowerImage(0), nullptr);
    EXPECT_EQ(b->GetPowerImage(1), nullptr);
    EXPECT_NE(b->GetPowerImage(2), nullptr);
    EXPECT_EQ(b->GetPowerImage(3), nullptr);
    // This button was never given to the dialog, so the test deletes it.
    delete b;
}

TEST_F(SkinButtonTest, RotatedButtonDrawsAtItsOwnSize) {
    Open(300, 200);
    auto* b = new CxSkinButton;
    static_cast<IxSkinButton*>(b)->SetNormalSkin(MakeImage("red80.png", 80, 30, 0xFFFF0000));
    Build<CxSkinButton>(&dialog, 100, 80, 80, 30, u"Turned", b);
    static_cast<IxSkinCtrl*>(b)->SetRotateAngle(90, 1);
    dialog.Invalidate(1);
    Shot("button_rotated.png");
    // Centre (140, 95): 80 tall and 30 wide now.
    EXPECT_EQ(Pixel(140, 95), 0xFFFF0000u);
    // Unturned, the button spans x 100 to 179 and y 80 to 109; turned, x 125 to 154 and y 55 to
    // 134. This point, (140, 60), is covered only when turned, and (110, 95) below only when not,
    // so there the window's grey shows.
    EXPECT_EQ(Pixel(140, 95 - 35), 0xFFFF0000u);
    EXPECT_EQ(Pixel(140 - 30, 95), 0xFF808080u);
}

}  // namespace
