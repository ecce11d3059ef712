/*
 * Paints a passive control in three layers: a content image or else a flat fill, then border
 * lines, then text. The setters store what is to be shown, Create makes the window and takes a
 * missing size from the image or the text, and Draw reads the result. Create also leaves the
 * measured text size in m_minTextSize, which later decides how Draw lays out unwrapped text. The
 * control owns its image and frees it on replacement and destruction.
 */
#include "controlprogram/skin/controls/SkinStatic.h"

#include <algorithm>
#include <corecrt_wide.h>
#include <memory>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"

IMPLEMENT_DYNAMIC(CxSkinStatic, CxSkinCtrl)

namespace skin_static_detail {

// One mapping serves both axes: 0 is left or top, 2 is right or bottom. Anything else,
// out-of-range values included, is centred, so a bad setting still gives a usable alignment.
Gdiplus::StringAlignment StaticAlign(int value) {
    return value == 0   ? Gdiplus::StringAlignmentNear
           : value == 2 ? Gdiplus::StringAlignmentFar
                        : Gdiplus::StringAlignmentCenter;
}

}  // namespace skin_static_detail

using namespace skin_static_detail;

CxSkinStatic::~CxSkinStatic() {
    delete m_pContentImage;
    m_pContentImage = nullptr;
}

bool CxSkinStatic::SetContentImage(std::u16string path) {
    delete m_pContentImage;
    // An empty path skips the load and ends in the same exception as a failed one. The member is
    // null by then, so Draw falls back to the background colour.
    m_pContentImage = path.empty() ? nullptr : LoadImageFile(path.c_str());
    if (!m_pContentImage)
        ThrowSkinException(u"SetSkin: failed to load content image (%s)!", path.c_str());
    return true;
}

void CxSkinStatic::SetText(const WCHAR* text) {
    const std::u16string value = text ? text : u"";
    if (value != m_strText)
        m_strText = value;
}

void CxSkinStatic::SetBorderLine(std::u16string spec) {
    // Split at every comma: empty parts count.
    std::vector<std::u16string> parts(1);
    for (char16_t c : spec) {
        if (c == u',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 4)
        return;
    // A part without digits converts to 0: "1,,2,0" gives left 1, top 0, right 2 and bottom 0.
    int values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = int(wcstol(parts[size_t(i)].c_str(), nullptr, 10));
    // The text is kept beside the numbers because CloneInto hands it to the target's
    // SetBorderLine, which parses it again.
    m_strBorderSpec = std::move(spec);
    m_nBorderLeft = values[0];
    m_nBorderTop = values[1];
    m_nBorderRight = values[2];
    m_nBorderBottom = values[3];
}

int CxSkinStatic::DrawCapturedBackground(CDC* dc) {
    CDC* cache = m_backgroundBuffer.GetDC();
    if (!dc || !cache)
        return 0;
    RECT r;
    GetClientRect(&r);
    ::BitBlt(dc->m_hDC, 0, 0, r.right, r.bottom, cache->m_hDC, 0, 0, SRCCOPY);
    return 1;
}

CxSkinCtrl* CxSkinStatic::Clone() {
    auto* copy = new CxSkinStatic;
    CloneInto(copy);
    return copy;
}

// The base part is copied whatever the target is; the rest needs a CxSkinStatic. An empty border
// spec splits into one part, so it leaves the target's borders as they were.
void CxSkinStatic::CloneInto(CxSkinCtrl* target) {
    CxSkinCtrl::CloneInto(target);
    auto* other = dynamic_cast<CxSkinStatic*>(target);
    if (!other)
        return;
    static_cast<IxSkinStatic*>(other)->SetTextFormatFlags(m_nFormatFlags);
    other->SetBorderLineColor(m_crBorder);
    other->SetBorderLine(m_strBorderSpec);
}

int CxSkinStatic::Create() {
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    // The window is created with the size as set, which may still be zero. The steps below work
    // out what is missing, and SetRect applies it.
    const BOOL ok = Create(r, m_pParentLayer, m_nCtrlId);
    if (!ok)
        return ok;
    bool measured = false;
    auto measure = [&] {
        const SIZE s = MeasureText();
        // The cap keeps long text from producing a huge control: a measured 900 by 20 is stored as
        // 600 by 20.
        m_minTextSize = SIZE{std::min<LONG>(s.cx, 600), std::min<LONG>(s.cy, 400)};
        measured = true;
    };
    // Unwrapped text is measured even when both sizes are given, because Draw compares
    // m_minTextSize with the box.
    if (m_nFormatFlags == kNoWrap && !m_strText.empty())
        measure();
    if (m_nWidth == 0 || m_nHeight == 0) {
        if (m_pContentImage) {
            // Only the missing side is filled in: a 0 by 30 control with a 64 by 48 image becomes
            // 64 by 30.
            if (m_nWidth == 0)
                m_nWidth = int(m_pContentImage->GetWidth());
            if (m_nHeight == 0)
                m_nHeight = int(m_pContentImage->GetHeight());
        } else if (!m_strText.empty()) {
            if (!measured)
                measure();
            if (m_nWidth == 0) {
                m_nWidth = m_minTextSize.cx;
                m_bAutoSize = 1;
            }
            if (m_nHeight == 0) {
                m_nHeight = m_minTextSize.cy;
                m_bAutoSize = 1;
            }
        }
        SetRect(RECT{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight}, 0);
    }
    Update();
    return ok;
}

void CxSkinStatic::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    // The control's own size: a transformed control's layer is its bounding box.
    RECT client;
    GetDrawRect(&client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    const BOOL disabled = !IsEnabled(1);
    if (m_pContentImage) {
        const Gdiplus::Rect box(0, 0, w, h);
        if (m_pSectorPath)
            DrawImageAntialiased(&g, m_pContentImage, box, GetStretchMode(), m_nTransparency,
                                 disabled, m_pSectorPath);
        else
            DrawImageFitted(&g, m_pContentImage, box, GetStretchMode(), m_nTransparency, disabled);
    } else if (m_bHasBackground) {
        Gdiplus::SolidBrush fill{Gdiplus::Color(m_crBackground)};
        g.FillRectangle(&fill, 0, 0, w, h);
    }
    // A border number only switches its side on. The pen stays one unit wide, so 5 draws the same
    // line as 1.
    if (m_nBorderLeft || m_nBorderTop || m_nBorderRight || m_nBorderBottom) {
        Gdiplus::Pen pen{Gdiplus::Color(m_crBorder), 1.0f};
        const float W = float(w), H = float(h);
        if (m_nBorderLeft)
            g.DrawLine(&pen, 0.0f, H, 0.0f, -1.0f);
        if (m_nBorderTop)
            g.DrawLine(&pen, 0.0f, -1.0f, W, -1.0f);
        if (m_nBorderRight)
            g.DrawLine(&pen, W, -1.0f, W, H);
        if (m_nBorderBottom)
            g.DrawLine(&pen, W, H, 0.0f, H);
    }
    if (!m_strText.empty()) {
        Gdiplus::Font font(m_strFontFamily.c_str(), float(m_dFontSize), m_nFontStyle,
                           Gdiplus::UnitPoint);
        Gdiplus::SolidBrush brush{
            Gdiplus::Color(disabled ? m_crDisabledForeground : m_crForeground)};
        Gdiplus::StringFormat format(0, 0);
        format.SetFormatFlags(m_nFormatFlags);
        format.SetAlignment(StaticAlign(m_nHAlign));
        format.SetLineAlignment(StaticAlign(m_nVAlign));
        // The layout stays 0 by 0 while the text fits, which selects plain DrawString. With a 100
        // by 20 box and 150 by 18 text it becomes 150 by 20, and unwrapped text then goes through
        // DrawTextImage.
        Gdiplus::Size layout(0, 0);
        if (w < m_minTextSize.cx || h < m_minTextSize.cy)
            layout = Gdiplus::Size(std::max<int>(w, m_minTextSize.cx),
                                   std::max<int>(h, m_minTextSize.cy));
        if (m_nFormatFlags == kNoWrap && layout.Width > 0 && layout.Height > 0)
            DrawTextImage(&g, m_strText.c_str(), Gdiplus::Rect(0, 0, w, h), &font, &brush, &format,
                          &layout);
        else
            g.DrawString(m_strText.c_str(), -1, &font,
                         Gdiplus::RectF(0, 0, Gdiplus::REAL(w), Gdiplus::REAL(h)), &format, &brush);
    }
    ResetGraphicsTransform(&g);
}
