/*
 * Keeps one row's text, place and two looks, normal and highlighted, and draws, measures and
 * hit-tests it. The list assigns the rectangle before each Draw, and hit tests and hover checks
 * then rely on it. Draw also records whether the text was cut, which the list reads straight
 * afterwards to decide on a tooltip.
 */
#include "controlprogram/skin/controls/SkinDropListItem.h"

#include <algorithm>

#include "controlprogram/skin/drawing/SkinDraw.h"

namespace skin_drop_list_item_detail {

// No wrapping, an ellipsis where the text is cut, near and vertically centred.
void RowFormat(Gdiplus::StringFormat& format) {
    // Drawing and measuring share this format, so their widths agree.
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
}

}  // namespace skin_drop_list_item_detail

using namespace skin_drop_list_item_detail;

void CxSkinDropListItem::SetStyleFont(int style, Gdiplus::Font* font) {
    // Borrowed from the list, which shares it among its rows and deletes it.
    m_styles[style ? 1 : 0].font = font;
}

void CxSkinDropListItem::SetStyleImage(int style, Gdiplus::Bitmap* image) {
    m_styles[style ? 1 : 0].image = image;
}

void CxSkinDropListItem::SetStyleBackColor(int style, Gdiplus::ARGB colour) {
    m_styles[style ? 1 : 0].back = colour;
}

void CxSkinDropListItem::SetStyleTextColor(int style, Gdiplus::ARGB colour) {
    m_styles[style ? 1 : 0].text = colour;
}

void CxSkinDropListItem::SetRect(POINT position, SIZE size) {
    m_position = position;
    m_size = size;
}

RECT CxSkinDropListItem::GetRect() const {
    return RECT{m_position.x, m_position.y, m_position.x + m_size.cx, m_position.y + m_size.cy};
}

BOOL CxSkinDropListItem::HitTest(POINT point) const {
    if (m_size.cy <= 0)
        return FALSE;
    const RECT r = GetRect();
    // Right and bottom are exclusive, so a point on the border of two rows hits just the lower
    // one.
    return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

// True only on entering the row; further moves inside it cause no repaint.
BOOL CxSkinDropListItem::UpdateHover(POINT point) {
    if (!HitTest(point)) {
        m_bHighlighted = 0;
        return FALSE;
    }
    if (m_bHighlighted)
        return FALSE;
    m_bHighlighted = 1;
    return TRUE;
}

void CxSkinDropListItem::Draw(Gdiplus::Graphics* graphics, BOOL highlighted) {
    if (!graphics)
        return;
    // Follows the list's highlight, so after a key has moved it away, the next mouse move counts
    // as entering again.
    m_bHighlighted = highlighted;
    const Style& style = m_styles[highlighted ? 1 : 0];
    const Gdiplus::Rect rect(m_position.x, m_position.y, m_size.cx, m_size.cy);
    if (style.image)
        graphics->DrawImage(style.image, rect);
    if (!style.font || m_size.cx <= 0 || m_size.cy <= 0)
        return;
    Gdiplus::SolidBrush brush{Gdiplus::Color(style.text)};
    Gdiplus::StringFormat format;
    RowFormat(format);
    DrawTextImage(graphics, m_strText.c_str(), rect, style.font, &brush, &format);
    // Measured unbounded: a bounded layout answers the trimmed width.
    Gdiplus::RectF box;
    graphics->MeasureString(m_strText.c_str(), -1, style.font,
                            Gdiplus::RectF(0, 0, 65535.0f, float(m_size.cy)), &format, &box);
    m_bTextCut = float(m_size.cx) < box.Width;
}

// Takes the wider of both looks, so highlighting does not cut the text. The added 1 covers the
// lost fraction: 120.4 gives 121.
int CxSkinDropListItem::MeasureTextWidth(Gdiplus::Graphics* graphics) const {
    if (!graphics)
        return 1;
    Gdiplus::StringFormat format;
    RowFormat(format);
    float widest = 0;
    for (const Style& style : m_styles) {
        if (!style.font)
            continue;
        Gdiplus::RectF box;
        graphics->MeasureString(m_strText.c_str(), -1, style.font,
                                Gdiplus::RectF(0, 0, 65535.0f, 65535.0f), &format, &box);
        widest = std::max(widest, box.Width);
    }
    return int(widest) + 1;
}
