// Statics (size from image or text, the start of a long line kept, borders from four parts, a
// missing image, frozen and disabled) and shapes (gradient stops, the three-stop centre, the
// direction of the gradient, the fills).
#include <gtest/gtest.h>

#include <cmath>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/controls/SkinShape.h"
#include "controlprogram/skin/controls/SkinStatic.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Checks static and shape controls by what they report and by the pixels they leave on a test
// dialog. The drawing tests call Open first, configure the control, hand it to Build and
// invalidate the dialog before they read pixels back. Settings mostly go in before Build because
// size and look are then taken from them. The gradient stop test needs no dialog and works on
// shapes held on the stack.
class SkinStaticTest : public ControlTest {};

TEST_F(SkinStaticTest, SizeFromImageOrText) {
    Open(700, 500);
    auto* pic = new CxSkinStatic;
    static_cast<IxSkinStatic*>(pic)->SetContentImage(MakeImage("pic.png", 120, 40, 0xFF336699));
    // Width and height of 0 ask for the size of the content, so the image has to be set before
    // Build; 120 by 40 then comes from the picture.
    Build<CxSkinStatic>(&dialog, 10, 10, 0, 0, u"Pic", pic);
    RECT r;
    pic->GetRect(&r);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 40);

    auto* text = new CxSkinStatic;
    static_cast<IxSkinCtrl*>(text)->SetText(u"Level");
    Build<CxSkinStatic>(&dialog, 10, 60, 0, 0, u"Text", text);
    const SIZE measured = text->MeasureText();
    text->GetRect(&r);
    EXPECT_EQ(r.right - r.left, measured.cx);
    EXPECT_EQ(r.bottom - r.top, measured.cy);
    EXPECT_TRUE(text->IsAutoSized());

    auto* huge = new CxSkinStatic;
    std::u16string line;
    // 120 repeats of five characters at font size 40 run far past 600 pixels. The width stops at
    // 600 although the dialog is 700 wide, so the limit does not come from the dialog.
    for (int i = 0; i < 120; ++i)
        line += u"wide ";
    static_cast<IxSkinCtrl*>(huge)->SetFontSize(40);
    static_cast<IxSkinCtrl*>(huge)->SetText(line.c_str());
    Build<CxSkinStatic>(&dialog, 0, 0, 0, 0, u"Huge", huge);
    EXPECT_EQ(huge->GetMeasuredTextSize().cx, 600);
    huge->GetRect(&r);
    EXPECT_EQ(r.right - r.left, 600);
}

TEST_F(SkinStaticTest, LongLineKeepsItsStartAndWrapWraps) {
    Open(300, 200);
    const std::u16string text = u"Start of a long label";
    auto* cut = new CxSkinStatic;
    static_cast<IxSkinCtrl*>(cut)->SetText(text.c_str());
    static_cast<IxSkinCtrl*>(cut)->SetForeground(0xFFFFFFFF);
    Build<CxSkinStatic>(&dialog, 10, 10, 50, 20, u"Cut", cut);
    // Without text wider than the 50 pixel box nothing would be cut, and the pixel checks below
    // would prove nothing.
    ASSERT_GT(cut->GetMeasuredTextSize().cx, 50);
    auto* wrapped = new CxSkinStatic;
    // Flags of 0 replace the single-line default with wrapping, and the measured width then stays
    // 0.
    static_cast<IxSkinStatic*>(wrapped)->SetTextFormatFlags(0);
    static_cast<IxSkinCtrl*>(wrapped)->SetText(text.c_str());
    static_cast<IxSkinCtrl*>(wrapped)->SetForeground(0xFFFFFFFF);
    Build<CxSkinStatic>(&dialog, 10, 50, 50, 100, u"Wrapped", wrapped);
    EXPECT_EQ(wrapped->GetMeasuredTextSize().cx, 0);
    dialog.Invalidate(1);
    Shot("static_cut_and_wrapped.png");
    // The cut line has ink in its first pixels (its start is shown, not its middle).
    const Frame frame = Capture();
    // Counts the near-white pixels in a half-open rectangle. The base is grey with red 0x80, so
    // the 0xC0 threshold counts only the white text.
    auto inkIn = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += Red(frame(x, y)) > 0xC0;
        return n;
    };
    EXPECT_GT(inkIn(10, 25, 10, 30), 0);
    // The box covers x 10 to 59, so ink from 61 on would mean that the text ran out of it.
    EXPECT_EQ(inkIn(61, 80, 10, 30), 0);
    // Wrapped: several lines inside the 50 pixels.
    EXPECT_GT(inkIn(10, 60, 80, 120), 0);
    EXPECT_EQ(inkIn(61, 120, 50, 150), 0);
}

TEST_F(SkinStaticTest, BordersFromFourParts) {
    Open(200, 200);
    auto* s = new CxSkinStatic;
    s->SetBorderLineColor(0xFFFF0000);
    // The parts stand for left, top, right and bottom, so this asks for the left and bottom lines
    // only.
    s->SetBorderLine(u"1,0,0,1");
    Build<CxSkinStatic>(&dialog, 20, 20, 100, 50, u"Framed", s);
    // Three parts are not a valid setting. It is ignored as a whole and the earlier 1,0,0,1 stays
    // in force.
    s->SetBorderLine(u"1,1,1");
    int b[4];
    s->GetBorders(b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(s->GetBorderSpec(), u"1,0,0,1");
    dialog.Invalidate(1);
    Shot("static_borders.png");
    // Left and bottom lines red; top and right none.
    EXPECT_GT(Red(Pixel(20, 45)), 0xA0);
    // The bottom line is looked for at 20 + 50 = 70. The threshold 0xA0 lies between the grey 0x80
    // and full red, so a line blended with the base still counts.
    EXPECT_GT(Red(Pixel(60, 70)), 0xA0);
    EXPECT_EQ(Pixel(60, 19), 0xFF808080u);
    EXPECT_EQ(Pixel(121, 45), 0xFF808080u);

    // The copy keeps text, flags and borders, not the image.
    static_cast<IxSkinCtrl*>(s)->SetText(u"Copied");
    auto* copy = static_cast<CxSkinStatic*>(s->Clone());
    copy->GetBorders(b);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(copy->GetText(), u"Copied");
    EXPECT_EQ(copy->GetBorderLineColor(), 0xFFFF0000u);
}

TEST_F(SkinStaticTest, MissingSourceFrozenAndDisabled) {
    Open(200, 200);
    auto* s = new CxSkinStatic;
    IxSkinStatic* st = s;
    st->SetContentImage(MakeImage("green.png", 40, 40, 0xFF00FF00));
    std::u16string message;
    // The exception is thrown as a pointer and Delete disposes of it, so the message has to be
    // copied before that call.
    try {
        st->SetContentImage(u"C:\\Skin\\none.png");
    } catch (CxSkinControlsException* e) {
        message = e->Message();
        e->Delete();
    }
    EXPECT_EQ(message, u"SetSkin: failed to load content image (C:\\Skin\\none.png)!");
    // A failed load also drops the image set before it, which is why the green one is set again.
    EXPECT_EQ(s->GetContentImage(), nullptr);
    st->SetContentImage(MakeImage("green.png", 40, 40, 0xFF00FF00));
    Build<CxSkinStatic>(&dialog, 20, 20, 40, 40, u"Pic", s);
    auto* behind = TestControl::Make(&dialog, 0, 0, 200, 200);
    dialog.SendChildToBack(behind);
    // A frozen static lets the mouse through: the click at (30, 30) lies inside it, yet the layer
    // behind gets the move and the down.
    static_cast<IxSkinCtrl*>(s)->SetFreeze(1);
    Click(30, 30);
    EXPECT_EQ(behind->Kinds().front(), "move");
    EXPECT_NE(std::find(behind->Kinds().begin(), behind->Kinds().end(), "down"),
              behind->Kinds().end());
    // What lay under the static, captured and given back.
    EXPECT_EQ(s->DrawCapturedBackground(dialog.GetMemDC()), 0);
    dialog.Invalidate(1);
    {
        CDC* surface = dialog.GetMemDC();
        // This is the dialog's own memory surface. Its origin is put back afterwards so that a
        // shift made by these calls cannot displace later drawing.
        const POINT saved = surface->GetViewportOrg();
        static_cast<IxSkinCtrl*>(s)->SaveBackground(surface);
        EXPECT_EQ(s->DrawCapturedBackground(surface), 1);
        surface->SetViewportOrg(saved.x, saved.y);
    }
    static_cast<IxSkinCtrl*>(s)->SetEnabled(0, 1);
    // Greyed: 40 % green over the blue of the layer behind.
    const uint32_t c = Pixel(40, 40);
    // 0.4 * 255 + 0.6 * 96 = 159.6, where 96 (0x60) is the green part of the layer behind; 4
    // levels either way allow for rounding.
    EXPECT_NEAR(Green(c), 0.4 * 255 + 0.6 * 0x60, 4);
}

class SkinShapeTest : public ControlTest {};

TEST_F(SkinShapeTest, GradientStopsAndCentre) {
    CxSkinShape shape;
    IxSkinShape* s = &shape;
    EXPECT_EQ(s->AddGradientStop(0, 0xFF000000), 1);
    EXPECT_EQ(s->AddGradientStop(0.5, 0xFF808080), 1);
    // Offsets must rise strictly: a second stop at 0.5 is refused whatever its colour, and the
    // count stays at 2.
    EXPECT_EQ(s->AddGradientStop(0.5, 0xFFFFFFFF), 0);
    EXPECT_EQ(shape.GetStops().size(), 2u);
    CxSkinShape other;
    EXPECT_EQ(static_cast<IxSkinShape*>(&other)->AddGradientStop(0.5, 0), 1);
    // The first stop may lie anywhere, here at 0.5, but a later one may not go back to 0.2.
    EXPECT_EQ(static_cast<IxSkinShape*>(&other)->AddGradientStop(0.2, 0), 0);

    // Two stops: the centre changes nothing.
    shape.SetGradientCenter(0.3);
    EXPECT_EQ(shape.GetStops()[1]->m_dOffset, 0.5);
    s->AddGradientStop(0.9, 0xFFFFFFFF);
    struct Case {
        double centre, a, b, c;
    } cases[] = {{0.1, 0, 0.1, 0.5}, {0.9, 0.5, 0.9, 1}, {0.5, 0.1, 0.5, 0.9}};
    // Each row places the outer stops 0.4 to either side of the centre, held within 0 to 1. For
    // 0.9 that gives 0.5 and, instead of 1.3, 1. The rows share one shape, so the result must not
    // depend on the centre set before.
    for (const auto& c : cases) {
        shape.SetGradientCenter(c.centre);
        EXPECT_NEAR(shape.GetStops()[0]->m_dOffset, c.a, 1e-9);
        EXPECT_NEAR(shape.GetStops()[1]->m_dOffset, c.b, 1e-9);
        EXPECT_NEAR(shape.GetStops()[2]->m_dOffset, c.c, 1e-9);
    }
    // With a fourth stop the centre no longer applies, and the middle stop keeps the 0.5 from the
    // last row.
    s->AddGradientStop(0.95, 0);
    shape.SetGradientCenter(0.2);
    EXPECT_NEAR(shape.GetStops()[1]->m_dOffset, 0.5, 1e-9);

    // Markup numbers of any size: no stop that is no number, points held in range.
    CxSkinShape odd;
    // NaN compares false with every number, so a test of order alone need not catch it.
    EXPECT_EQ(static_cast<IxSkinShape*>(&odd)->AddGradientStop(std::nan(""), 0), 0);
    static_cast<IxSkinCtrl*>(&odd)->SetWidth(100);
    static_cast<IxSkinShape*>(&odd)->SetGradientStartPoint(1e300, std::nan(""));
    // 1e300 is held at 1000000 and NaN becomes 0, since neither could be turned into a usable
    // pixel coordinate.
    EXPECT_EQ(odd.GetGradientStart().x, 1000000);
    EXPECT_EQ(odd.GetGradientStart().y, 0);
}

TEST_F(SkinShapeTest, VerticalAndHorizontalGradients) {
    Open(300, 200);
    // Builds a black to white shape of 102 by 102. The gradient points are fractions of that size,
    // so an end of (0, 1) runs downwards and (1, 0) to the right.
    auto make = [&](int x, double ex, double ey) {
        auto* shape = new CxSkinShape;
        IxSkinShape* s = shape;
        static_cast<IxSkinCtrl*>(shape)->SetWidth(102);
        static_cast<IxSkinCtrl*>(shape)->SetHeight(102);
        s->SetFill(2);
        s->SetGradientStartPoint(0, 0);
        s->SetGradientEndPoint(ex, ey);
        s->AddGradientStop(0, 0xFF000000);
        s->AddGradientStop(1, 0xFFFFFFFF);
        return Build<CxSkinShape>(&dialog, x, 10, 102, 102, u"Shape", shape);
    };
    CxSkinShape* vertical = make(10, 0, 1);
    CxSkinShape* horizontal = make(150, 1, 0);
    EXPECT_TRUE(vertical->IsVerticalGradient());
    EXPECT_FALSE(horizontal->IsVerticalGradient());
    dialog.Invalidate(1);
    Shot("shape_gradients.png");
    // Vertical: dark at the top, light at the bottom, one colour along a row.
    EXPECT_LT(Red(Pixel(60, 15)), 40);
    EXPECT_GT(Red(Pixel(60, 105)), 215);
    EXPECT_NEAR(Red(Pixel(20, 60)), Red(Pixel(100, 60)), 3);
    // Horizontal: dark at the left, light at the right.
    EXPECT_LT(Red(Pixel(155, 60)), 40);
    EXPECT_GT(Red(Pixel(245, 60)), 215);
    EXPECT_NEAR(Red(Pixel(200, 20)), Red(Pixel(200, 100)), 3);
}

TEST_F(SkinShapeTest, SolidOutlineAndDefault) {
    Open(400, 150);
    auto* plain = Build<CxSkinShape>(&dialog, 10, 10, 100, 100, u"Default");
    (void)plain;
    auto* ellipse = new CxSkinShape;
    static_cast<IxSkinShape*>(ellipse)->SetType(1);
    static_cast<IxSkinShape*>(ellipse)->SetColor(0xFFFF0000);
    Build<CxSkinShape>(&dialog, 130, 10, 102, 102, u"Ellipse", ellipse);
    auto* triangle = new CxSkinShape;
    static_cast<IxSkinShape*>(triangle)->SetType(2);
    static_cast<IxSkinShape*>(triangle)->SetFill(0);
    static_cast<IxSkinShape*>(triangle)->SetColor(0xFF0000FF);
    Build<CxSkinShape>(&dialog, 260, 10, 102, 102, u"Triangle", triangle);
    dialog.Invalidate(1);
    Shot("shape_fills.png");
    // A shape built with no colour or fill set leaves the base untouched at its centre.
    EXPECT_EQ(Pixel(60, 60), 0xFF808080u);
    EXPECT_EQ(Pixel(180, 60), 0xFFFF0000u);
    // Two pixels inside the corner of the bounding box the base still shows, so this is an ellipse
    // and not a rectangle.
    EXPECT_EQ(Pixel(132, 12), 0xFF808080u);
    // The outline: ink on the base, none inside.
    EXPECT_GT(Blue(Pixel(310, 110)), 0xC0);
    EXPECT_EQ(Pixel(310, 80), 0xFF808080u);
}

}  // namespace
