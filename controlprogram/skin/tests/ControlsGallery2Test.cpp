// The editing and choosing controls on one picture, written as "controls-gallery-2.png": a text
// box with a selection and its caret, one with its italic hint, an open combo box with its
// scroll bar, and a menu with a highlighted item, an open sub-menu and its arrow.
#include <gtest/gtest.h>

#include <functional>

#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Draws its own skin images, builds two text boxes, a combo box and a menu on one dialog, drives
// them with injected input and stores the result as a PNG. The image helpers write files and hand
// back their paths, which the controls take as skins. The picture comes from two screen snapshots:
// the first with the combo's list open, the second with the menu and sub-menu, copied over it.
// Opening the menu closes the list, so the first must be taken before the menu is tracked.
class ControlsGallery2Test : public ControlTest {
protected:
    std::u16string Art(const std::string& name, int w, int h,
                       const std::function<uint32_t(int, int)>& paint) {
        // `paint` returns straight ARGB, while the surface takes premultiplied pixels, hence the
        // conversion in the loop. The file is written through the host path, but the returned path
        // is the Windows form of the same place. The name is widened character by character, so it
        // has to be plain ASCII, and reusing a name overwrites the earlier image.
        auto s = hx::gfx::Surface::Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = paint(x, y);
                s->SetPixel(x, y,
                            hx::gfx::Premultiply(
                                {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
            }
        std::filesystem::create_directories(Host("Skin"));
        s->WritePng(Host("Skin/" + name));
        return u"C:\\Skin\\" + std::u16string(name.begin(), name.end());
    }
    // A framed field: a light body with a darker one-pixel rim.
    std::u16string Field(const std::string& name, int w, int h, uint32_t body, uint32_t rim) {
        return Art(name, w, h, [=](int x, int y) {
            return x == 0 || y == 0 || x == w - 1 || y == h - 1 ? rim : body;
        });
    }
    // A small triangle pointing down (the drop button) or right (the sub-menu arrow).
    std::u16string Arrow(const std::string& name, int w, int h, bool right, uint32_t ink,
                         uint32_t back) {
        // The half-width shrinks by one with each step towards the tip. Down, at 20 by 20: row 8
        // covers x 5 to 15 and row 13 only x 10. Right, at 12 by 12: column 3 covers y 1 to 11 and
        // column 8 only y 6.
        return Art(name, w, h, [=](int x, int y) -> uint32_t {
            const double cx = w / 2.0, cy = h / 2.0;
            const bool in = right
                                ? (x >= cx - 3 && x <= cx + 2 && std::abs(y - cy) <= (cx + 2 - x))
                                : (y >= cy - 2 && y <= cy + 3 && std::abs(x - cx) <= (cy + 3 - y));
            return in ? ink : back;
        });
    }
};

// A failed ASSERT leaves the test before the picture is written, while a failed EXPECT still lets
// the PNG come out for a look.
TEST_F(ControlsGallery2Test, WritesTheGallery) {
    const int W = 660, H = 330;
    Open(W, H);
    // Each band of 40 rows adds one to the green byte, from 0x24 at the top to 0x2C in the last
    // band (329 / 40 = 8), so nothing carries into red.
    dialog.SetBackgroundImage(Art("backdrop2.png", W, H, [&](int, int y) {
                                  return 0xFF1C2430 + (uint32_t(y / 40) << 8);
                              }).c_str());
    dialog.CreateSurface(W, H, nullptr, 0, 0);
    MoveWindow(dialog.hwnd, 100, 100, W, H, FALSE);

    // Text boxes: a selection with its caret, and the italic hint.
    const std::u16string field = Field("field.png", 200, 26, 0xFFF4F6FA, 0xFF5A6E8C);
    auto* edit = new CxSkinTextBox;
    edit->SetBackgroundImage(field.c_str());
    edit->SetForeground(0xFF101820);
    edit->SetHAlign(0);
    edit->SetFontSize(11);
    Build<CxSkinTextBox>(&dialog, 20, 20, 200, 26, u"Edit", edit);
    auto* hint = new CxSkinTextBox;
    hint->SetBackgroundImage(field.c_str());
    hint->SetForeground(0xFF707880);
    hint->SetFontSize(11);
    hint->SetInputHintText(u"Profile name");
    Build<CxSkinTextBox>(&dialog, 20, 60, 200, 26, u"Hint", hint);

    // The combo box, opened with more rows than fit.
    auto* combo = new CxSkinComboBox;
    combo->SetLabelBkImage(Field("label2.png", 60, 26, 0xFFE8ECF4, 0xFF5A6E8C));
    combo->SetLabelRect(6, 0, 150, 26);
    // The rectangle is 20 by 20, the size of the three arrow images, and sits 3 pixels inside the
    // top and bottom of the 26 pixel control.
    combo->SetDropButtonRect(RECT{176, 3, 196, 23});
    combo->SetDropButtonNormalImage(Arrow("drop2.png", 20, 20, false, 0xFF203040, 0xFFC8D0E0));
    combo->SetDropButtonSelectedImage(Arrow("drop2d.png", 20, 20, false, 0xFFFFFFFF, 0xFF4A6A9A));
    combo->SetDropButtonMouseOverImage(Arrow("drop2o.png", 20, 20, false, 0xFF203040, 0xFFE0E8F4));
    combo->SetItemHeight(22);
    // Eight rows of 22 need 176 pixels and the list has 120, so a scroll bar has to appear; the
    // test asserts that further down.
    combo->SetDropListHeight(120);
    combo->SetDropListMargins(2, 2, 2, 2);
    combo->SetItemBackColor(0, 0xFFF8FAFD);
    combo->SetItemTextColor(1, 0xFFFFFFFF);
    combo->SetItemImage(1, Art("row2.png", 10, 22, [](int, int) { return 0xFF4A78C0; }));
    combo->SetScrollImage(
        Art("scroll2.png", 12, 60, [](int x, int) { return x == 0 ? 0xFFB0B8C8 : 0xFFDCE2EC; }));
    combo->SetScrollThumbImage(Field("thumb2.png", 10, 16, 0xFF7088B0, 0xFF405070));
    // The up button: a triangle pointing up.
    combo->SetScrollButtonImage(
        Art("up2.png", 12, 12,
            [](int x, int y) -> uint32_t {
                // The mirror of the down arrow: row 3 has only x 6, and the width grows to x 1 to
                // 11 in row 8.
                return y >= 3 && y <= 8 && std::abs(x - 6) <= y - 3 ? 0xFF405070 : 0xFFDCE2EC;
            }),
        1, 0);
    // The first number after the image tells the two buttons apart: 1 went with the triangle
    // pointing up, 0 goes with this one pointing down.
    combo->SetScrollButtonImage(Arrow("dn2.png", 12, 12, false, 0xFF405070, 0xFFDCE2EC), 0, 0);
    for (const char16_t* t : {u"Living room", u"Concert hall", u"Cathedral", u"Bathroom",
                              u"Stone corridor", u"Arena", u"Forest", u"Underwater"})
        combo->AddString(t);
    combo->SetCurSel(2, 0);
    Build<CxSkinComboBox>(&dialog, 20, 110, 200, 26, u"Room", combo);

    // The box gets the focus before any key, and each message is then handed straight to its
    // PreTranslateMessage instead of going through the queue.
    edit->SetFocus();
    for (char16_t c : std::u16string(u"Headset profile")) {
        MSG m{dialog.hwnd, WM_CHAR, WPARAM(c), 0};
        edit->PreTranslateMessage(&m);
    }
    // A WM_KEYDOWN message carries no modifier, so Shift has to be down in the injected key state
    // while the arrow keys are handled. It is released afterwards so that later input is not taken
    // as shifted.
    HxInjectKey(VK_SHIFT, true);
    for (int i = 0; i < 7; ++i) {
        MSG m{dialog.hwnd, WM_KEYDOWN, VK_LEFT, 0};
        edit->PreTranslateMessage(&m);
    }
    HxInjectKey(VK_SHIFT, false);
    dialog.Pump();
    // The text has 15 characters, so the anchor stays at 15 and seven steps left bring the caret
    // to 8, which selects "profile".
    EXPECT_EQ(edit->GetAnchor() - edit->GetCaret(), 7);
    combo->OnButtonClicked(u"");
    ASSERT_TRUE(combo->IsDropped());
    // The mouse move that follows aims at the middle of the second row: 2 for the margin, 22 for
    // the first row and 11 for half of the next.
    CxSkinDropList* list = combo->GetDropList();
    ::SendMessageW(list->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(40, 2 + 22 + 11));
    ASSERT_TRUE(list->IsScrollBarCreated());
    // The list is a window apart from the dialog, so both are invalidated before the screen is
    // composed.
    dialog.Invalidate(1);
    list->CLayerWnd::Invalidate(1);
    // The open list as the screen shows it; the menu, opened next, takes the activation and
    // the list closes, so the picture is put together from both moments.
    RECT wr;
    // This rectangle turns screen coordinates into picture coordinates for both snapshots, so the
    // dialog must not move between them.
    GetWindowRect(dialog.hwnd, &wr);
    auto gallery = hx::gfx::Surface::Create(W, H);
    {
        auto screen = HxComposeScreen();
        ASSERT_TRUE(screen);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                gallery->SetPixel(x, y, screen->Pixel(wr.left + x, wr.top + y));
    }
    RECT lr;
    ::GetWindowRect(list->m_hWnd, &lr);
    // The list hangs directly below the combo, which starts at 110 and is 26 high.
    EXPECT_EQ(lr.top, wr.top + 110 + 26);
    // The caret: a dark line at the selection's left edge.
    const int caretX = edit->CaretX(edit->GetCaret()) + 20;
    // Counts the rows from 26 to 39 where either of two neighbouring columns is dark, which allows
    // the caret to be one pixel off. At least 11 of the 14 rows must qualify, so a stray glyph
    // edge is not enough.
    int dark = 0;
    for (int y = 26; y < 40; ++y)
        dark += std::min(Red(gallery->Pixel(caretX - 1, y)), Red(gallery->Pixel(caretX, y))) < 120;
    EXPECT_GT(dark, 10);

    // The menu below a point of the window, its second item highlighted with its sub-menu.
    auto item = [&](const char16_t* name, int id, int flags = 0) {
        auto* i = new CxSkinMenuItem;
        i->SetName(name);
        i->SetContent(name);
        i->SetCtrlID(id);
        i->SetFlags(flags);
        i->SetEffect(1);
        // A 4 by 4 bitmap without any drawing in it; only the item that gets highlighted has it
        // replaced by a coloured one below.
        i->SetHighlightImage(new Gdiplus::Bitmap(4, 4, PixelFormat32bppARGB));
        i->SetTextColor(1, 0xFFFFFFFF);
        i->SetFontSize(0, 10);
        i->SetFontSize(1, 10);
        i->SetSeparatorImage(
            Art("msep.png", 20, 5, [](int, int y) { return y == 2 ? 0xFFC0C8D4 : 0x00000000; }));
        // Two strokes, each three pixels thick, meet at (4, 8): a short one falling from (1, 5)
        // and a long one rising to (9, 3).
        i->SetCheckImage(Art("mcheck.png", 10, 10, [](int x, int y) -> uint32_t {
            const bool in = (x >= 1 && x <= 4 && std::abs(y - (x + 4)) <= 1) ||
                            (x >= 4 && x <= 9 && std::abs(y - (12 - x)) <= 1);
            return in ? 0xFF203040 : 0;
        }));
        i->SetSubMenuImage(Arrow("marrow.png", 12, 12, true, 0xFF405070, 0x00000000));
        return i;
    };
    auto* menu = new CxSkinMenu;
    menu->SetName(u"Gallery");
    menu->SetFallbackListener(handler);
    menu->SetTrackingAlign(2);
    menu->SetBackgroundMargins(0, 0, 0, 10);
    menu->SetItemMargins(4, 6, 4, 4);
    menu->SetMaxWidth(180);
    menu->AddItem(item(u"Cut", 1));
    // Kept in a variable because the sub-menu, the highlight image and the mouse position below
    // all need this item.
    CxSkinMenuItem* more = item(u"Environment", 2);
    menu->AddItem(more);
    menu->AddItem(item(u"", 0, CxSkinMenuItem::kSeparator));
    menu->AddItem(item(u"Show tips", 3, CxSkinMenuItem::kChecked));
    menu->AddItem(item(u"Paste", 4, CxSkinMenuItem::kDisabled));
    auto* sub = new CxSkinMenu;
    sub->SetMaxWidth(150);
    sub->SetBackgroundMargins(8, 0, 0, 0);
    sub->SetItemMargins(10, 4, 4, 4);
    sub->AddItem(item(u"Concert hall", 21));
    sub->AddItem(item(u"Cathedral", 22, CxSkinMenuItem::kChecked));
    more->SetSubMenu(sub);
    // The highlight image: the row colour of the list.
    more->SetHighlightImage(Gdiplus::Bitmap::FromFile(
        Art("mhi.png", 8, 8, [](int, int) { return 0xFF4A78C0; }).c_str()));
    // TrackPopup is given screen coordinates, so the client point is converted first. At x 330 it
    // is clear of the boxes and the list, whose column ends at 220.
    POINT at{330, 30};
    ::ClientToScreen(dialog.hwnd, &at);
    // The call returns with the menu still open, which lets the test go on and steer it with
    // messages.
    ASSERT_EQ(menu->TrackPopup(at.x, at.y), 1);
    RECT r;
    // The centre of the item's rectangle becomes the mouse position, so the test does not depend
    // on the height of the items.
    more->GetRect(&r);
    ::SendMessageW(menu->m_hWnd, WM_MOUSEMOVE, 0,
                   MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_EQ(menu->GetOpenSubMenu(), sub);
    for (int i = 0; i < 10; ++i)
        Tick(50);
    auto screen = HxComposeScreen();
    ASSERT_TRUE(screen);
    RECT mr, sr;
    ::GetWindowRect(menu->m_hWnd, &mr);
    ::GetWindowRect(sub->m_hWnd, &sr);
    // Only the two popup rectangles are copied, clipped to the dialog's area, so a part that
    // sticks out cannot write beyond the picture. Everywhere else the first snapshot stays, with
    // the open list in it.
    for (const RECT& part : {mr, sr})
        for (LONG y = std::max(part.top, wr.top); y < std::min(part.bottom, wr.top + H); ++y)
            for (LONG x = std::max(part.left, wr.left); x < std::min(part.right, wr.left + W); ++x)
                gallery->SetPixel(x - wr.left, y - wr.top, screen->Pixel(x, y));
    const char* dir = std::getenv("HX_SCREENSHOT_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/controls-gallery-2.png";
    EXPECT_TRUE(gallery->WritePng(path));
    EXPECT_GT(sr.left, mr.left);
    EXPECT_TRUE(sub->IsWindowVisible());
    combo->GetDropList()->ShowWindow(SW_HIDE);
    delete menu;
}

}  // namespace
