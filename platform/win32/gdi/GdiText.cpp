// gdi32's fonts and text, user32's DrawTextW, system colours and rectangle helpers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <hxgdi.h>

#include "platform/win32/gdi/GdiInternal.h"

namespace hx::win32::gdi {

// The em size comes from lfHeight in one of two ways. A negative height is used directly, while
// zero or a positive one goes through a probe font that relates cell height to em size. A weight
// of 600 or more counts as bold, so semibold faces become bold too.
gfx::FontPtr FontFromLogFont(const LOGFONTW& lf) {
    // The scan stops at LF_FACESIZE, so a face name that fills its array without a terminator is
    // not read past its end.
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    const std::string family = gfx::Utf8FromUtf16({lf.lfFaceName, n});
    unsigned style = 0;
    if (lf.lfWeight >= 600)
        style |= gfx::Font::Bold;
    if (lf.lfItalic)
        style |= gfx::Font::Italic;
    if (lf.lfUnderline)
        style |= gfx::Font::Underline;
    if (lf.lfStrikeOut)
        style |= gfx::Font::Strikeout;
    // The height becomes a double before its sign is dropped, so even the lowest LONG has a
    // magnitude. The cap then applies: -5000 gives 2048.
    const double height = std::min(std::abs(double(lf.lfHeight)), 2048.0);
    if (lf.lfHeight >= 0) {
        // A cell height: the em size that gives it.
        const double cell = lf.lfHeight == 0 ? 15 : height;
        // The probe takes the cell height as its em size, and its line height then gives the
        // correction. With a cell of 20 and a probe line height of 25, the em size is 20 * 20 / 25
        // = 16. A height of zero uses a cell of 15.
        auto probe = gfx::Font::Create(family, cell, style);
        // The line height is the divisor below, so a missing probe or one without a usable height
        // is returned as it is.
        if (!probe || probe->Metrics().lineHeight <= 0)
            return probe;
        return gfx::Font::Create(family, cell * cell / probe->Metrics().lineHeight, style);
    }
    return gfx::Font::Create(family, height, style);
}

}  // namespace hx::win32::gdi

using namespace hx::win32::gdi;
namespace gfx = hx::gfx;

namespace {

// A negative count means the text runs to its terminator; otherwise the count is taken as given,
// zeros included. The view borrows the caller's memory, so it must not outlive the string.
std::u16string_view TextOf(LPCWSTR s, int c) {
    if (!s)
        return {};
    if (c < 0) {
        size_t n = 0;
        while (s[n])
            ++n;
        return {s, n};
    }
    return {s, size_t(c)};
}

// Takes out '&' prefixes ("&&" stays one '&').
std::u16string StripPrefixes(std::u16string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "&Save && E&xit" becomes "Save & Exit". A single '&' at the very end is dropped as well.
        if (s[i] == u'&') {
            if (i + 1 < s.size() && s[i + 1] == u'&')
                ++i;
            else
                continue;
        }
        out += s[i];
    }
    return out;
}

// A DC without a usable font falls back to a default face at 11 pixels. The result can still be
// null when that font cannot be made.
gfx::FontPtr DcFont(const DcObject& dc) {
    if (dc.font && dc.font->font)
        return dc.font->font;
    return gfx::Font::Create("MS Shell Dlg", 11, 0);
}

// Runs draw on a context set up for the DC's bitmap, and returns false without calling it when no
// surface is selected. The surface is marked dirty before drawing and flushed after it.
template <typename F>
bool DrawOn(DcObject& dc, F draw) {
    if (!dc.bitmap || !dc.bitmap->surface)
        return false;
    gfx::Surface& s = *dc.bitmap->surface;
    s.MarkDirty();
    {
        // The inner block ends the context's life before the surface is flushed, so the order of
        // the two must stay.
        gfx::Context c(s);
        // The clip is in device pixels, so it goes in before the viewport translation.
        if (dc.clip)
            c.ClipRegion(*dc.clip);
        // From here draw works in logical coordinates: with a viewport of (10, 5), logical (0, 0)
        // lands on pixel (10, 5).
        c.SetTransform(gfx::Matrix::Translation(dc.viewport.x, dc.viewport.y));
        draw(c);
    }
    s.Flush();
    return true;
}

void DrawLayout(DcObject& dc, const gfx::TextLayout& layout) {
    DrawOn(dc, [&](gfx::Context& c) {
        if (dc.bkMode == OPAQUE) {
            // Background boxes are filled without antialiasing to keep hard edges; it is switched
            // back on before the glyphs are drawn.
            c.SetAntialias(false);
            const double lh = layout.font->Metrics().lineHeight;
            // A box starts one ascent above its baseline: a baseline of 30.4 and an ascent of 12
            // put the top at floor(18.4) = 18.
            for (const auto& l : layout.lines)
                c.FillRect({std::floor(l.x), std::floor(l.baseline - layout.font->Metrics().ascent),
                            std::ceil(l.width), std::ceil(lh)},
                           gfx::Paint::Solid(ColorOf(dc.bkColor)));
            c.SetAntialias(true);
        }
        c.DrawText(layout, gfx::Paint::Solid(ColorOf(dc.textColor)));
    });
}

}  // namespace

// Returns the previous mode. Zero marks failure, which cannot be confused with a mode because
// TRANSPARENT and OPAQUE are both non-zero.
int SetBkMode(HDC hdc, int mode) {
    auto dc = LookupDc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    const int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}
int GetBkMode(HDC hdc) {
    auto dc = LookupDc(hdc);
    return dc ? dc->bkMode : 0;
}
COLORREF SetTextColor(HDC hdc, COLORREF color) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return CLR_INVALID;
    const COLORREF old = dc->textColor;
    // Dropping the top byte keeps a stored colour from equalling CLR_INVALID, which the getter
    // returns for a bad DC.
    dc->textColor = color & 0xFFFFFF;
    return old;
}
COLORREF GetTextColor(HDC hdc) {
    auto dc = LookupDc(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return CLR_INVALID;
    const COLORREF old = dc->bkColor;
    dc->bkColor = color & 0xFFFFFF;
    return old;
}
COLORREF GetBkColor(HDC hdc) {
    auto dc = LookupDc(hdc);
    return dc ? dc->bkColor : CLR_INVALID;
}

// The count must be explicit here: a negative one is refused, although TextOf would read it as
// terminated text. A null string is accepted with a count of zero.
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
    auto dc = LookupDc(hdc);
    if (!dc || (c > 0 && !lpString) || c < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gfx::TextOptions o;
    o.wrap = false;
    o.expandTabs = false;
    // Trailing blanks count towards the line width, so the opaque background covers them too.
    o.measureTrailingBlanks = true;
    const std::string text = gfx::Utf8FromUtf16(TextOf(lpString, c));
    DrawLayout(*dc, gfx::LayoutText(DcFont(*dc), text, {double(x), double(y), 0, 0}, o));
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    auto dc = LookupDc(hdc);
    if (!dc || !psizl || c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto font = DcFont(*dc);
    if (!font)
        return FALSE;
    psizl->cx = LONG(std::lround(font->Advance(gfx::Utf8FromUtf16(TextOf(lpString, c)))));
    // Ascent and descent are rounded separately so the height agrees with tmHeight: 11.4 and 3.4
    // give 11 + 3 = 14, while rounding their sum would give 15.
    psizl->cy = LONG(std::lround(font->Metrics().ascent) + std::lround(font->Metrics().descent));
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    auto dc = LookupDc(hdc);
    if (!dc || !tm)
        return FALSE;
    const auto font = DcFont(*dc);
    if (!font)
        return FALSE;
    const gfx::FontMetrics& m = font->Metrics();
    // Fields not set below read as zero.
    std::memset(tm, 0, sizeof *tm);
    tm->tmAscent = LONG(std::lround(m.ascent));
    tm->tmDescent = LONG(std::lround(m.descent));
    tm->tmHeight = tm->tmAscent + tm->tmDescent;
    // Internal leading is what the cell has beyond the em size, so a height of 15 with a 12 pixel
    // em gives 3. It is held at zero when the em is the larger.
    tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - LONG(std::lround(font->PixelSize())));
    tm->tmExternalLeading = LONG(std::lround(m.externalLeading));
    tm->tmAveCharWidth = LONG(std::lround(m.averageWidth));
    tm->tmMaxCharWidth = LONG(std::lround(m.maxWidth));
    // The weight is rebuilt from the bold style bit, so a font asked for at 600 reports FW_BOLD.
    tm->tmWeight = (font->GetStyle() & gfx::Font::Bold) ? FW_BOLD : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = HxScreenDpi();
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = (font->GetStyle() & gfx::Font::Italic) ? 1 : 0;
    tm->tmUnderlined = (font->GetStyle() & gfx::Font::Underline) ? 1 : 0;
    tm->tmStruckOut = (font->GetStyle() & gfx::Font::Strikeout) ? 1 : 0;
    tm->tmPitchAndFamily = font->Family() == "DejaVu Sans Mono" ? 0x30 : 0x26;
    tm->tmCharSet = DEFAULT_CHARSET;
    return TRUE;
}

// Reports the name held in the LOGFONTW, not that of the font made from it. A null buffer asks for
// the size needed, terminator included.
int GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
    auto dc = LookupDc(hdc);
    if (!dc || !dc->font)
        return 0;
    const WCHAR* name = dc->font->logFont.lfFaceName;
    int n = 0;
    while (n < LF_FACESIZE && name[n])
        ++n;
    if (!lpName)
        return n + 1;
    if (c <= 0)
        return 0;
    // One place is kept for the terminator: with c = 4, "Arial" is stored as "Ari" and the result
    // is 4.
    const int copy = std::min(n, c - 1);
    std::memcpy(lpName, name, size_t(copy) * sizeof(WCHAR));
    lpName[copy] = 0;
    return copy + 1;
}

// Lays the text out in the rectangle, then either measures (DT_CALCRECT) or draws it, and returns
// the text height. A count of -1 means terminated text; anything lower is refused.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    auto dc = LookupDc(hdc);
    if (!dc || !lprc || (cchText != 0 && !lpchText) || cchText < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text(TextOf(lpchText, cchText));
    // Prefixes go before layout, so widths and line breaks are worked out on the text as it is
    // shown.
    if (!(format & DT_NOPREFIX))
        text = StripPrefixes(text);
    const auto font = DcFont(*dc);
    if (!font)
        return 0;
    gfx::TextOptions o;
    const bool single = format & DT_SINGLELINE;
    // DT_SINGLELINE wins over DT_WORDBREAK.
    o.wrap = (format & DT_WORDBREAK) && !single;
    o.expandTabs = format & DT_EXPANDTABS;
    o.externalLeading = format & DT_EXTERNALLEADING;
    o.ellipsis = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
    o.horizontal = (format & DT_CENTER)  ? gfx::Align::Center
                   : (format & DT_RIGHT) ? gfx::Align::Far
                                         : gfx::Align::Near;
    // Vertical placement applies to single lines only, as in GDI.
    o.vertical = !single                 ? gfx::Align::Near
                 : (format & DT_VCENTER) ? gfx::Align::Center
                 : (format & DT_BOTTOM)  ? gfx::Align::Far
                                         : gfx::Align::Near;
    // Whole-pixel lines, as GetTextMetricsW reports them.
    const gfx::FontMetrics& fm = font->Metrics();
    // An ascent of 11.6 and a descent of 3.2 give a line of 12 + 3 = 15 pixels; external leading
    // is added on request.
    const double lineHeight = double(std::lround(fm.ascent) + std::lround(fm.descent) +
                                     (o.externalLeading ? std::lround(fm.externalLeading) : 0));
    o.lineHeight = lineHeight;
    std::string utf8 = gfx::Utf8FromUtf16(text);
    // Replacing bytes is correct in UTF-8, since '\n' cannot occur inside a multibyte character.
    if (single)
        std::replace(utf8.begin(), utf8.end(), '\n', ' ');
    // An inverted rectangle counts as having no size.
    const double width = std::max<LONG>(0, lprc->right - lprc->left);
    const double height = std::max<LONG>(0, lprc->bottom - lprc->top);
    // A zero width still wraps at every word when asked to (GDI breaks each word to a line).
    const gfx::RectD box{double(lprc->left), double(lprc->top),
                         o.wrap ? std::max(width, 1e-3) : width, height};
    gfx::TextLayout layout = gfx::LayoutText(font, utf8, box, o);
    const int textHeight = int(std::lround(lineHeight * double(layout.lines.size())));
    // Measuring keeps left and top, moves right and bottom to fit the text, and returns without
    // drawing.
    if (format & DT_CALCRECT) {
        double widest = 0;
        for (const auto& l : layout.lines)
            widest = std::max(widest, l.width);
        // The small allowance absorbs floating-point noise: a width of 40.0000001 stays 40 instead
        // of becoming 41.
        lprc->right = lprc->left + LONG(std::ceil(widest - 1e-6));
        lprc->bottom = lprc->top + textHeight;
        return textHeight;
    }
    auto& d = *dc;
    DrawOn(d, [&](gfx::Context& c) {
        // The clip is given in logical coordinates, because DrawOn has already applied the
        // viewport translation.
        if (!(format & DT_NOCLIP))
            c.ClipRect({double(lprc->left), double(lprc->top), width, height});
        if (d.bkMode == OPAQUE) {
            c.SetAntialias(false);
            for (const auto& l : layout.lines)
                c.FillRect({std::floor(l.x), std::floor(l.baseline - font->Metrics().ascent),
                            std::ceil(l.width), std::ceil(lineHeight)},
                           gfx::Paint::Solid(ColorOf(d.bkColor)));
            c.SetAntialias(true);
        }
        c.DrawText(layout, gfx::Paint::Solid(ColorOf(d.textColor)));
    });
    return textHeight;
}

// The palette is fixed. An index without an entry here gives 0, which is black.
DWORD GetSysColor(int nIndex) {
    switch (nIndex) {
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
        case COLOR_INFOTEXT:
            return RGB(0, 0, 0);
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_INFOBK:
            return RGB(255, 255, 225);
        // The flat frame: a blue bar with white text on the active window, slate grey on others.
        case COLOR_ACTIVECAPTION:
        case COLOR_GRADIENTACTIVECAPTION:
            return RGB(0, 84, 153);
        case COLOR_INACTIVECAPTION:
        case COLOR_GRADIENTINACTIVECAPTION:
            return RGB(96, 112, 128);
        case COLOR_CAPTIONTEXT:
            return RGB(255, 255, 255);
        case COLOR_INACTIVECAPTIONTEXT:
            return RGB(222, 226, 230);
        case COLOR_ACTIVEBORDER:
            return RGB(0, 60, 112);
        case COLOR_INACTIVEBORDER:
            return RGB(72, 84, 96);
        case COLOR_WINDOWFRAME:
            return RGB(100, 100, 100);
        default:
            return 0;
    }
}

// Brushes are made on first use and kept, so repeated calls for an index share one handle. The
// lock keeps two threads from creating the same brush twice.
HBRUSH GetSysColorBrush(int nIndex) {
    static std::mutex lock;
    static HBRUSH brushes[31] = {};
    if (nIndex < 0 || nIndex > 30)
        return nullptr;
    std::lock_guard hold(lock);
    if (!brushes[nIndex]) {
        brushes[nIndex] = CreateSolidBrush(GetSysColor(nIndex));
        if (auto b = LookupAs<BrushObject>(brushes[nIndex], OBJ_BRUSH))
            b->stock = true;  // DeleteObject leaves it
    }
    return brushes[nIndex];
}

BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
    if (!r)
        return FALSE;
    *r = {l, t, rr, b};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT r) {
    return SetRect(r, 0, 0, 0, 0);
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
// Both sides move, so the width changes by twice dx: 10 to 20 inflated by 2 becomes 8 to 22.
// Negative amounts shrink the rectangle.
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL IsRectEmpty(const RECT* r) {
    // A null, zero-sized or inverted rectangle counts as empty.
    return !r || r->right <= r->left || r->bottom <= r->top;
}
BOOL PtInRect(const RECT* r, POINT pt) {
    // Right and bottom lie outside: a rectangle from 0 to 10 contains 9 but not 10.
    return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}
BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // The result is built in a local first, so d may be the same rectangle as a or b.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that merely touch do not intersect: 0 to 10 and 10 to 20 give an empty result,
    // and d is zeroed.
    if (IsRectEmpty(&r)) {
        *d = {0, 0, 0, 0};
        return FALSE;
    }
    *d = r;
    return TRUE;
}
BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // An empty rectangle adds nothing, so its coordinates must not stretch the union. When both
    // are empty the result is FALSE.
    if (IsRectEmpty(a)) {
        *d = *b;
    } else if (IsRectEmpty(b)) {
        *d = *a;
    } else {
        *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(d);
}
