// One row of the drop list: its text and data, its place in the list window and the two styles
// (normal and highlighted) it takes from the list. Fonts and images stay the list's.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/SkinAfx.h"

class CxSkinDropListItem {
public:
    struct Style {
        std::u16string name;
        Gdiplus::ARGB back = 0;
        Gdiplus::ARGB text = 0xFF000000;
        Gdiplus::Font* font = nullptr;     // the list's
        Gdiplus::Bitmap* image = nullptr;  // the list's
    };

    CxSkinDropListItem() = default;
    ~CxSkinDropListItem() = default;

    void SetText(const std::u16string& text) { m_strText = text; }
    std::u16string GetText() const { return m_strText; }
    void SetItemString(const std::u16string& text) { m_strItemString = text; }
    std::u16string GetItemString() const { return m_strItemString; }
    // The name the layout gives the item (empty for items added by code).
    void SetName(const std::u16string& name) { m_strName = name; }
    std::u16string GetName() const { return m_strName; }
    void SetData(ULONGLONG data) { m_nData = data; }
    ULONGLONG GetData() const { return m_nData; }
    void SetStyleFont(int style, Gdiplus::Font* font);
    void SetStyleImage(int style, Gdiplus::Bitmap* image);
    void SetStyleBackColor(int style, Gdiplus::ARGB colour);
    void SetStyleTextColor(int style, Gdiplus::ARGB colour);
    const Style& GetStyle(int style) const { return m_styles[style ? 1 : 0]; }
    void SetRect(POINT position, SIZE size);
    RECT GetRect() const;
    // Inside a row of some height; right and bottom edges excluded.
    BOOL HitTest(POINT point) const;
    // True only when the point has just entered the row.
    BOOL UpdateHover(POINT point);
    void SetHighlighted(BOOL on) { m_bHighlighted = on; }
    BOOL IsHighlighted() const { return m_bHighlighted; }
    BOOL IsTextCut() const { return m_bTextCut; }
    void Draw(Gdiplus::Graphics* graphics, BOOL highlighted);
    // The wider of the two styles' text widths, plus 1.
    int MeasureTextWidth(Gdiplus::Graphics* graphics) const;

private:
    POINT m_position{0, 0};
    SIZE m_size{0, 0};
    std::u16string m_strText;
    std::u16string m_strItemString;
    std::u16string m_strName;
    ULONGLONG m_nData = 0;
    BOOL m_bHighlighted = 0;
    BOOL m_bTextCut = 0;
    Style m_styles[2];
};
