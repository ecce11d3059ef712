// Every control of the skin in its states on one window, written as "controls-gallery.png":
// buttons (normal, hover, disabled, checked), a radio group, a scrolled panel, statics with
// borders and wrapping, the three shapes with gradients, a slider with its value tip and a
// progress bar.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinShape.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinStatic.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Paints skin images to files, builds buttons, radio buttons, a panel, statics, shapes and sliders
// from them on one dialog, then copies the dialog's part of the composed screen into a PNG. The
// helpers feed each other: the face and dot painters go through the common image writer, whose
// returned path is what the controls take as a skin. States are set partly before a control is
// built and partly afterwards, and the hover states come last, just before the snapshot, since a
// further mouse move would change them.
class ControlsGalleryTest : public ControlTest {
protected:
    // A PNG under C:\Skin drawn by `paint` (straight ARGB per pixel).
    std::u16string Art(const std::string& name, int w, int h,
                       const std::function<uint32_t(int, int)>& paint) {
        auto s = hx::gfx::Surface::Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The colour is split into alpha, red, green and blue from the top byte down, then
                // premultiplied, as the surface stores it.
                const uint32_t c = paint(x, y);
                s->SetPixel(x, y,
                            hx::gfx::Premultiply(
                                {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
            }
        // Does nothing when the directory already exists, so each image can ask for it.
        std::filesystem::create_directories(Host("Skin"));
        s->WritePng(Host("Skin/" + name));
        return u"C:\\Skin\\" + std::u16string(name.begin(), name.end());
    }
    // A rounded button face: a vertical shade between two colours and a darker rim.
    std::u16string Face(const std::string& name, int w, int h, uint32_t top, uint32_t bottom) {
        // (cx, cy) is the nearest point of the face's inner rectangle, which lies 6 pixels in from
        // each side, and d the distance to it. At the corner (0, 0) that point is (6, 6) and d is
        // about 8.5, so the pixel is transparent; halfway down the left side d is exactly 6 and
        // the pixel is kept.
        return Art(name, w, h, [=](int x, int y) -> uint32_t {
            const int r = 6;
            const int cx = x < r ? r : x >= w - r ? w - r - 1 : x;
            const int cy = y < r ? r : y >= h - r ? h - r - 1 : y;
            const double d = std::hypot(x - cx, y - cy);
            if (d > r)
                return 0;
            // Blends one colour channel by row, t being 0 in the top row and 1 in the bottom one.
            // For the normal button, red goes from 90 to 52; in row 15 of 32, t is about 0.48 and
            // the result is cut to 71.
            auto mix = [&](int shift) {
                const double t = double(y) / (h - 1);
                return uint32_t(((top >> shift) & 0xFF) * (1 - t) + ((bottom >> shift) & 0xFF) * t);
            };
            uint32_t c = 0xFF000000 | mix(16) << 16 | mix(8) << 8 | mix(0);
            // Everything more than 4.5 from the inner rectangle is rim. On a straight left side,
            // columns 0 and 1 (d of 6 and 5) are dark and column 2 (d of 4) already shows the
            // shade.
            if (d > r - 1.5 || x == 0 || y == 0 || x == w - 1 || y == h - 1)
                c = 0xFF202830;
            return c;
        });
    }
    // The centre 9.5 lies midway between pixels 0 and 19, which keeps the disc symmetric. From
    // outside in: transparent beyond 9.5, a light ring down to 8, then the dark body, with a blue
    // core under 5 if it is filled.
    std::u16string Dot(const std::string& name, bool filled) {
        return Art(name, 20, 20, [=](int x, int y) -> uint32_t {
            const double d = std::hypot(x - 9.5, y - 9.5);
            if (d > 9.5)
                return 0;
            if (d > 8)
                return 0xFFE8E8E8;
            if (filled && d < 5)
                return 0xFF30A0FF;
            return 0xFF303840;
        });
    }
    // Text, colour and alignment are set before Build puts the static on its parent. The control
    // is returned so that a caller can still give it a border.
    CxSkinStatic* Label(IxSkinObject* parent, int x, int y, int w, int h, const WCHAR* text) {
        auto* s = new CxSkinStatic;
        static_cast<IxSkinCtrl*>(s)->SetText(text);
        static_cast<IxSkinCtrl*>(s)->SetForeground(0xFFF0F0F0);
        static_cast<IxSkinCtrl*>(s)->SetHAlign(0);
        return Build<CxSkinStatic>(parent, x, y, w, h, u"Label", s);
    }
};

TEST_F(ControlsGalleryTest, WritesTheGallery) {
    const int W = 660, H = 430;
    Open(W, H);
    // The green byte rises by one every 40 rows, up to 0x2E in the last band, too little to spill
    // into red.
    dialog.SetBackgroundImage(Art("backdrop.png", W, H, [&](int, int y) {
                                  return 0xFF1C2430 + (uint32_t(y / 40) << 8);
                              }).c_str());
    dialog.CreateSurface(W, H, nullptr, 0, 0);
    MoveWindow(dialog.hwnd, 100, 100, W, H, FALSE);

    // Buttons: normal, hover, disabled, checked.
    const std::u16string normal = Face("btn.png", 110, 32, 0xFF5A6E8C, 0xFF34445C);
    const std::u16string over = Face("btn_over.png", 110, 32, 0xFF7890B8, 0xFF46608A);
    const std::u16string on = Face("btn_on.png", 110, 32, 0xFF3CA050, 0xFF1E6A30);
    const char16_t* captions[] = {u"Normal", u"Hover", u"Disabled", u"Checked"};
    CxSkinButton* buttons[4];
    // The faces are 110 wide and the buttons 120, so a stretch mode is set. The buttons start at
    // 20, 150, 280 and 410; the mouse move and the pixel checks further down repeat this spacing
    // and must change along with it.
    for (int i = 0; i < 4; ++i) {
        auto* b = new CxSkinButton;
        IxSkinButton* ib = b;
        ib->SetNormalSkin(normal);
        ib->SetOverSkin(over);
        ib->SetPowerSkin(on, u"", u"", u"");
        ib->SetStretchMode(1);
        static_cast<IxSkinCtrl*>(b)->SetText(captions[i]);
        static_cast<IxSkinCtrl*>(b)->SetForeground(0xFFFFFFFF);
        buttons[i] = Build<CxSkinButton>(&dialog, 20 + i * 130, 20, 120, 32, captions[i], b);
    }
    // The indices follow the order of the captions: 2 is "Disabled", 3 is "Checked".
    static_cast<IxSkinCtrl*>(buttons[2])->SetEnabled(0, 0);
    static_cast<IxSkinButton*>(buttons[3])->SetCheck(1, 0);

    // A radio group with labels.
    const std::u16string dotOff = Dot("dot.png", false), dotOn = Dot("dot_on.png", true);
    const char16_t* choices[] = {u"Speakers", u"Headphones", u"Line out"};
    std::vector<CxSkinRadioButton*> radios;
    // The radio button is only the 20 pixel dot; its caption is a separate label that starts 6
    // pixels to the right of it. The shared group name ties the three together.
    for (int i = 0; i < 3; ++i) {
        auto* r = new CxSkinRadioButton;
        r->SetUncheckNormalSkin(dotOff);
        r->SetCheckNormalSkin(dotOn);
        r->SetGroupName(u"Output");
        radios.push_back(Build<CxSkinRadioButton>(&dialog, 20, 75 + i * 28, 20, 20, choices[i], r));
        Label(&dialog, 46, 75 + i * 28, 120, 20, choices[i]);
    }
    // Called once all three buttons exist, so the whole group is there when one of them is
    // checked.
    radios[1]->CheckInGroup(0);

    // A scrolled panel of eight rows.
    auto* panel = new CxSkinPanel;
    // The image has the panel's own size, so column 179 and row 119 are its last ones and form the
    // frame with column 0 and row 0.
    panel->SetBackgroundImage(LoadImageFile(Art("panel.png", 180, 120, [](int x, int y) {
                                                return (x == 0 || y == 0 || x == 179 || y == 119)
                                                           ? 0xFF8090A0u
                                                           : 0xFF2A3442u;
                                            }).c_str()));
    Build<CxSkinPanel>(&dialog, 200, 75, 180, 120, u"Rows", panel);
    // The last row starts at 8 + 7 * 24 = 176 and ends at 196, which is 76 more than the panel's
    // height of 120, so there is something to scroll.
    for (int i = 0; i < 8; ++i) {
        std::u16string text = u"Row ";
        // Adds a single digit, which works for up to nine rows.
        text += char16_t(u'1' + i);
        auto* row = Label(panel, 10, 8 + i * 24, 160, 20, text.c_str());
        row->SetBorderLineColor(0xFF5070A0);
        row->SetBorderLine(u"0,0,0,1");
    }
    static_cast<IxSkinPanel*>(panel)->SetScrollRange(100, 1);
    static_cast<IxSkinPanel*>(panel)->SetScrollPos(36, 1, 0);

    // Statics: borders, a cut single line, a wrapped text.
    auto* boxed = Label(&dialog, 400, 75, 240, 24, u"Bordered label");
    boxed->SetBorderLineColor(0xFFFFC040);
    boxed->SetBorderLine(u"1,1,1,1");
    Label(&dialog, 400, 108, 110, 20, u"A single line cut at the edge");
    // Built by hand because Label builds its static at once, and here the format flags are to be
    // set before that.
    auto* wrapped = new CxSkinStatic;
    static_cast<IxSkinStatic*>(wrapped)->SetTextFormatFlags(0);
    static_cast<IxSkinCtrl*>(wrapped)->SetText(u"A longer text wrapped inside its box");
    static_cast<IxSkinCtrl*>(wrapped)->SetForeground(0xFFF0F0F0);
    wrapped->SetBorderLineColor(0xFF60C0FF);
    wrapped->SetBorderLine(u"1,0,0,1");
    Build<CxSkinStatic>(&dialog, 520, 108, 120, 60, u"Wrapped", wrapped);

    // Shapes with gradients.
    const int types[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        auto* s = new CxSkinShape;
        IxSkinShape* is = s;
        static_cast<IxSkinCtrl*>(s)->SetWidth(110);
        static_cast<IxSkinCtrl*>(s)->SetHeight(90);
        is->SetType(types[i]);
        is->SetFill(2);
        is->SetGradientStartPoint(0, 0);
        // The gradient runs along x for the first and third shape and along y for the second, so
        // both directions are in the picture.
        is->SetGradientEndPoint(i == 1 ? 0 : 1, i == 1 ? 1 : 0);
        is->AddGradientStop(0, 0xFFFF5030);
        is->AddGradientStop(0.5, 0xFFFFE040);
        is->AddGradientStop(1, 0xFF30C0FF);
        Build<CxSkinShape>(&dialog, 20 + i * 130, 215, 110, 90, u"Shape", s);
    }

    // A slider with its value tip, and a progress bar.
    const std::u16string bar = Art("sbar.png", 240, 8, [](int, int y) {
        return y == 0 || y == 7 ? 0xFF101418u : 0xFF465466u;
    });
    // Green grows along x from 0xA0: at x 120 it is 0xD0 and at x 239 it is 0xFF (239 * 96 / 240
    // gives 95), the highest value that does not carry into red.
    const std::u16string fill = Art("sfill.png", 240, 6, [](int x, int) {
        return 0xFF20A040u + (uint32_t(x * 0x60 / 240) << 8);
    });
    const std::u16string knob = Face("knob.png", 14, 24, 0xFFF0F0F0, 0xFFA0A8B0);
    auto* slider = new CxSkinSlider;
    IxSkinSlider* is = slider;
    is->SetBarImage(bar);
    is->SetBarColorImage(fill);
    is->SetThumbImage(knob);
    is->SetMin(0);
    is->SetMax(10);
    slider->SetScale(10);
    is->SetStep(5);
    // A position with a fraction, because the tip is expected to read exactly "6.5" below; a
    // slider that rounded to whole numbers would fail there.
    slider->SetInitialPos(6.5f);
    is->SetShowValueTip(1);
    Build<CxSkinSlider>(&dialog, 400, 230, 240, 24, u"Level", slider);
    // Uses the same two images as the slider but sets no minimum or maximum, so 35 is measured
    // against the default range. The label below it repeats the number by hand.
    auto* progress = new CxSkinSlider;
    IxSkinSlider* ip = progress;
    ip->SetType(1);
    ip->SetBarImage(bar);
    ip->SetBarColorImage(fill);
    progress->SetInitialPos(35);
    Build<CxSkinSlider>(&dialog, 400, 300, 240, 8, u"Progress", progress);
    Label(&dialog, 400, 270, 240, 20, u"Progress 35 %");

    dialog.Invalidate(1);
    // Hover over the second button, then over the slider's thumb for its tip.
    Move(20 + 130 + 60, 36);
    // The move went to (210, 36), the centre of the second button, which spans 150 to 270 across
    // and 20 to 52 down.
    EXPECT_TRUE(buttons[1]->IsHover());
    // The thumb's rectangle is relative to the slider, so the slider's position of (400, 230) is
    // added for the move; 12 is half its height.
    const RECT thumb = slider->GetThumbRect();
    Move(400 + (thumb.left + thumb.right) / 2, 230 + 12);
    // Asserted rather than expected, because the next line uses the pointer.
    ASSERT_NE(slider->GetValueTip(), nullptr);
    EXPECT_EQ(slider->GetValueTip()->GetText(), u"6.5");
    // Hover over the button is gone with the move; show it again for the picture.
    buttons[1]->OnMouseMove(0, POINT{10, 10});

    // The window and the tip as they are on the screen.
    auto screen = HxComposeScreen();
    ASSERT_TRUE(screen);
    RECT r;
    GetWindowRect(dialog.hwnd, &r);
    auto gallery = hx::gfx::Surface::Create(W, H);
    // Only the dialog's rectangle is copied from the screen, so any part of the tip beyond it
    // would be left out.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            gallery->SetPixel(x, y, screen->Pixel(r.left + x, r.top + y));
    const char* dir = std::getenv("HX_SCREENSHOT_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/controls-gallery.png";
    EXPECT_TRUE(gallery->WritePng(path));

    // A few looks checked: the checked button is green, the disabled one dimmed.
    const uint32_t checked = gallery->Pixel(20 + 3 * 130 + 60, 24);
    EXPECT_GT(Green(checked), Red(checked));
    // Both points lie 8 pixels into their button and in the same row, so the shade of the face is
    // equal there and a difference comes from the disabled look.
    const uint32_t dimmed = gallery->Pixel(20 + 2 * 130 + 8, 24);
    const uint32_t plain = gallery->Pixel(20 + 8, 24);
    EXPECT_LT(Blue(dimmed), Blue(plain));
}

}  // namespace
