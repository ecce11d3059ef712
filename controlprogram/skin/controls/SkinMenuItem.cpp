/*
 * Holds one menu row with its texts, fonts and images for the normal (0) and highlighted (1)
 * states, and measures, hit-tests and paints it. The owning menu first asks for width and height,
 * then assigns a rectangle and calls DrawOn, which paints the highlight, check mark, sub-menu
 * arrow, content image and text in that order. Painting also records the hover flag that the glow
 * depends on and whether the text was cut, which the menu reads for its tooltips. Fonts are built
 * on first use and dropped when a setting changes. The item owns its images, fonts and sub-menu.
 */
#include "controlprogram/skin/controls/SkinMenuItem.h"

#include <algorithm>

#include <hxgdi.h>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/controls/SkinMenu.h"

namespace skin_menu_item_detail {

// One format serves measuring and drawing, so the widths found by MeasureWidth match what is
// painted.
void ItemFormat(Gdiplus::StringFormat& format) {
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
}

}  // namespace skin_menu_item_detail

using namespace skin_menu_item_detail;

CxSkinMenuItem::CxSkinMenuItem() {
    for (State& s : m_states)
        s.family = CxSkinCtrl::DefaultFontName();
}

CxSkinMenuItem::~CxSkinMenuItem() {
    for (Gdiplus::Bitmap*& image : m_pImages) {
        delete image;
        image = nullptr;
    }
    for (State& s : m_states) {
        delete s.font;
        delete s.content;
        delete s.background;
    }
    // The window is destroyed before its C++ object, while that object can still handle the
    // closing messages.
    if (m_pSubMenu) {
        if (m_pSubMenu->m_hWnd)
            m_pSubMenu->DestroyWindow();
        delete m_pSubMenu;
    }
}

// Searches for substrings, case-sensitively, and returns the first match in this order, not a
// combination: a text with both Checked and Disabled gives kChecked alone.
int CxSkinMenuItem::ParseFlags(const std::u16string& text) {
    if (text.find(u"Separator") != std::u16string::npos)
        return kSeparator;
    if (text.find(u"Checked") != std::u16string::npos)
        return kChecked;
    if (text.find(u"Disabled") != std::u16string::npos)
        return kDisabled;
    return 0;
}

// Needs an exact match; any other text, an empty one included, gives the light effect, 3.
int CxSkinMenuItem::ParseEffect(const std::u16string& text) {
    if (text == u"Image")
        return 1;
    if (text == u"ColorMasking")
        return 2;
    return 3;
}

void CxSkinMenuItem::SetOwnerMenu(CxSkinMenu* owner) {
    // The sub-menu's parent follows the item's owner here and in SetSubMenu, so the two may be set
    // in either order.
    m_pOwnerMenu = owner;
    if (m_pSubMenu)
        m_pSubMenu->SetParentMenu(owner);
}

void CxSkinMenuItem::SetOwnerMenu(IxSkinObject* menu) {
    // Null, or an object that is not a menu, clears the owner. The cast picks the other overload,
    // so this does not call itself.
    SetOwnerMenu(menu ? dynamic_cast<CxSkinMenu*>(menu) : nullptr);
}

void CxSkinMenuItem::SetSubMenu(CxSkinMenu* menu) {
    // The item takes over the menu it is given. Passing the present one again must not free it,
    // hence the second test; null removes the sub-menu.
    if (m_pSubMenu && m_pSubMenu != menu) {
        if (m_pSubMenu->m_hWnd)
            m_pSubMenu->DestroyWindow();
        delete m_pSubMenu;
    }
    m_pSubMenu = menu;
    // The sub-menu answers to the listener of the menu holding this item.
    if (m_pSubMenu)
        m_pSubMenu->SetParentMenu(m_pOwnerMenu);
}

void CxSkinMenuItem::SetHighlightImage(Gdiplus::Bitmap* image) {
    // The bitmap becomes the item's own, so the caller must not free it, nor pass the one already
    // held.
    delete m_pImages[1];
    m_pImages[1] = image;
}

// Like the weight and size setters, this drops the cached font so that Font builds a new one on
// its next call. Pointers returned by Font earlier are invalid from then on.
void CxSkinMenuItem::SetFontName(int state, std::u16string family) {
    State& s = S(state);
    s.family = std::move(family);
    delete s.font;
    s.font = nullptr;
}

void CxSkinMenuItem::SetFontWeight(int state, int bold) {
    State& s = S(state);
    s.bold = bold;
    delete s.font;
    s.font = nullptr;
}

void CxSkinMenuItem::SetFontSize(int state, int size) {
    State& s = S(state);
    s.size = size;
    delete s.font;
    s.font = nullptr;
}

Gdiplus::Font* CxSkinMenuItem::Font(int state) {
    State& s = S(state);
    // Sizes below 1 are raised to 1 point. The font stays the item's property.
    if (!s.font)
        s.font = new Gdiplus::Font(s.family.c_str(), float(std::max(1, s.size)),
                                   s.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                                   Gdiplus::UnitPoint);
    return s.font;
}

void CxSkinMenuItem::LoadInto(Gdiplus::Bitmap*& slot, const std::u16string& path) {
    if (path.empty())
        return;
    // The old image is gone before the new one loads, so a failed load leaves the slot null when
    // the exception is thrown; the destructor then has nothing to free twice.
    delete slot;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(u"LoadImage: failed to load %s", path.c_str());
}

void CxSkinMenuItem::SetItemContentImage(int state, std::u16string path) {
    if (path.empty())
        return;
    Gdiplus::Bitmap*& slot = S(state).content;
    delete slot;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(u"SetItemContentImage: failed to load %s", path.c_str());
}

void CxSkinMenuItem::SetItemBackgroundImage(int state, std::u16string path) {
    if (path.empty())
        return;
    Gdiplus::Bitmap*& slot = S(state).background;
    delete slot;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(u"SetItemContentImage: failed to load %s", path.c_str());
}

void CxSkinMenuItem::SetRect(POINT position, SIZE size) {
    m_position = position;
    m_size = size;
}

int CxSkinMenuItem::GetHeight() {
    // A separator is as high as its image, and without one it takes up no room in the menu.
    if (IsSeparator())
        return m_pImages[0] ? int(m_pImages[0]->GetHeight()) : 0;
    return m_nHeight;
}

void CxSkinMenuItem::GetRect(RECT* out) {
    if (out)
        *out = RECT{m_position.x, m_position.y, m_position.x + m_size.cx, m_position.y + m_size.cy};
}

std::u16string CxSkinMenuItem::GetText() {
    return IsSeparator() ? std::u16string() : m_strContent;
}

BOOL CxSkinMenuItem::HitTest(POINT point) {
    if (IsSeparator() || IsGreyed() || m_size.cy <= 0)
        return FALSE;
    RECT r;
    GetRect(&r);
    // PtInRect leaves out the right and bottom edges, so a point on the border of two rows belongs
    // to the lower one.
    return PtInRect(&r, point);
}

BOOL CxSkinMenuItem::HoverTest(POINT point) {
    // The stored result matters beyond the return value: DrawLightEffectOn paints nothing unless
    // it is set.
    m_bHover = HitTest(point);
    return m_bHover;
}

int CxSkinMenuItem::MeasureWidth(Gdiplus::Graphics* graphics) {
    int w = 0;
    if (!m_strContent.empty() && graphics) {
        Gdiplus::StringFormat format;
        ItemFormat(format);
        float widest = 0;
        // The wider of the two states counts, so a bolder highlight font does not outgrow the row.
        // The 10000 wide layout keeps the text from being trimmed while it is measured.
        for (int state : {1, 0}) {
            Gdiplus::RectF box;
            graphics->MeasureString(m_strContent.c_str(), -1, Font(state),
                                    Gdiplus::RectF(0, 0, 10000, 100), &format, &box);
            widest = std::max(widest, box.Width);
        }
        w = int(widest);
    }
    w += m_nTitleWidth;
    // Text of 60.7 is cut to 60; with a title column of 24 and an image 16 wide the row needs 60 +
    // 24 + 16 + 14 = 114, and without an image 60 + 24 + 10 = 94.
    w += m_states[0].content ? int(m_states[0].content->GetWidth()) + 14 : 10;
    return w;
}

int CxSkinMenuItem::GetWidth(CDC* dc) {
    HDC hdc = dc ? dc->m_hDC : ::GetDC(nullptr);
    int w;
    {
        // The Graphics must be gone before its DC is released, hence the block.
        Gdiplus::Graphics g(hdc);
        w = MeasureWidth(&g);
    }
    if (!dc)
        ::ReleaseDC(nullptr, hdc);
    return w;
}

void CxSkinMenuItem::Draw(CDC* dc, BOOL highlighted) {
    if (!dc)
        return;
    Gdiplus::Graphics g(dc->m_hDC);
    DrawOn(&g, highlighted);
}

void CxSkinMenuItem::DrawOn(Gdiplus::Graphics* g, BOOL highlighted) {
    const int x = m_position.x, y = m_position.y, w = m_size.cx, h = m_size.cy;
    const int right = x + w;
    if (IsSeparator()) {
        // The line starts after the title column and is stretched to the row's right end.
        if (m_pImages[0] && w > m_nTitleWidth && h > 0)
            g->DrawImage(m_pImages[0], Gdiplus::Rect(x + m_nTitleWidth, y, w - m_nTitleWidth, h));
        return;
    }
    // Both fonts are made now because the text code below reads s.font directly, without going
    // through Font.
    Font(0);
    Font(1);
    // Has to be set before the light effect is drawn, which tests it.
    m_bHover = highlighted;
    if (highlighted) {
        const int left = m_bSkipTitle ? x + m_nTitleWidth : x;
        if (m_nEffect == 1 && m_pImages[1]) {
            g->DrawImage(m_pImages[1], Gdiplus::Rect(left, y, right - left, h));
        } else if (m_nEffect == 2) {
            Gdiplus::Pen pen{Gdiplus::Color(m_states[1].back), 1.0f};
            // On the pixel centres: a crisp one-pixel frame.
            g->DrawRectangle(&pen, float(left) + 0.5f, float(y) + 0.5f, float(right - left - 1),
                             float(h - 1));
        } else if (m_nEffect == 3) {
            // One layer of glow, put down before the image and the text so that they stay on top.
            // The menu's animation adds more.
            DrawLightEffectOn(g);
        }
    }
    if ((m_nFlags & kChecked) && m_pImages[3]) {
        // Centred in the title column: a 16 pixel mark in a column of 24 starts 4 pixels in.
        const int iw = int(m_pImages[3]->GetWidth()), ih = int(m_pImages[3]->GetHeight());
        g->DrawImage(m_pImages[3], x + (m_nTitleWidth - iw) / 2, y + (h - ih) / 2, iw, ih);
    }
    if (m_pSubMenu && m_pImages[4]) {
        const int iw = int(m_pImages[4]->GetWidth()), ih = int(m_pImages[4]->GetHeight());
        g->DrawImage(m_pImages[4], right - iw, y + (h - ih) / 2, iw, ih);
    }
    int textLeft = x + m_nTitleWidth;
    // A highlighted row without an image of its own shows the normal one.
    Gdiplus::Bitmap* content =
        highlighted && m_states[1].content ? m_states[1].content : m_states[0].content;
    if (content) {
        const int iw = int(content->GetWidth()), ih = int(content->GetHeight());
        if (IsGreyed()) {
            // Each output channel gets the same weighted sum of red, green and blue, and alpha is
            // halved: pure red, 255, becomes a half-transparent grey of about 76.
            Gdiplus::ColorMatrix m{};
            const float grey[3] = {0.299f, 0.587f, 0.114f};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m.m[r][c] = grey[r];
            m.m[3][3] = 0.5f;
            m.m[4][4] = 1.0f;
            Gdiplus::ImageAttributes attributes;
            attributes.SetColorMatrix(&m);
            g->DrawImage(content, Gdiplus::Rect(textLeft, y, iw, ih), 0, 0, iw, ih,
                         Gdiplus::UnitPixel, &attributes);
        } else {
            g->DrawImage(content, textLeft, y, iw, ih);
        }
        textLeft += iw;
    }
    if (!m_strContent.empty() && m_bDrawText && right > textLeft && h > 0) {
        const State& s = m_states[highlighted ? 1 : 0];
        // Highlighting takes precedence over the grey of a disabled item.
        const Gdiplus::ARGB colour = highlighted ? s.text : IsGreyed() ? 0xFF808080 : s.text;
        Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
        Gdiplus::StringFormat format;
        ItemFormat(format);
        g->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        const Gdiplus::Rect box(textLeft, y, right - textLeft, h);
        DrawTextImage(g, m_strContent.c_str(), box, s.font, &brush, &format);
        // Unbounded: a bounded layout answers the trimmed width.
        Gdiplus::RectF measured;
        g->MeasureString(m_strContent.c_str(), -1, s.font, Gdiplus::RectF(0, 0, 65535.0f, float(h)),
                         &format, &measured);
        // A box 80 wide for text that measures 95 counts as cut, and DrawItems then adds a tooltip
        // with the full text.
        m_bTextCut = float(box.Width) < measured.Width;
    }
}

void CxSkinMenuItem::DrawLightEffect(CDC* dc) {
    if (!dc)
        return;
    Gdiplus::Graphics g(dc->m_hDC);
    DrawLightEffectOn(&g);
}

void CxSkinMenuItem::DrawLightEffectOn(Gdiplus::Graphics* g) {
    // Does nothing for the other effects, or when the item was last tested or drawn without the
    // highlight.
    if (m_nEffect != 3 || !m_bHover)
        return;
    const int y = m_position.y, h = m_size.cy, right = m_position.x + m_size.cx;
    int c = m_position.x + m_nTitleWidth;
    // The same choice of image as DrawOn makes for a highlighted row, so the glow takes the shape
    // of what is painted over it.
    Gdiplus::Bitmap* content = m_states[1].content ? m_states[1].content : m_states[0].content;
    if (content) {
        DrawImageGlow(g, Gdiplus::Rect(c - 2, y, right - c, h - 4), content, m_crLight, 4.0f);
        // Moves past the image, as DrawOn does, so that the text glow starts where the text does.
        c += int(content->GetWidth());
    }
    if (!m_strContent.empty() && m_bDrawText && right > c) {
        HDC screen = ::GetDC(nullptr);
        const float dpi = float(GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
        DrawTextGlow(g, Gdiplus::Rect(c, y, right - c, h), m_strContent.c_str(),
                     m_states[1].family.c_str(), float(m_states[1].size) * dpi / 96.0f, m_crLight,
                     6.0f);
    }
}
