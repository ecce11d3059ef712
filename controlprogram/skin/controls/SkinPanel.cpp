/*
 * Scrolls a panel's child controls by moving their rectangles, and paints the panel with its
 * children through an off-screen bitmap. The scroll calls first change m_pos, then MoveContent
 * shifts the children by the gap between m_shown and m_pos and makes the two equal again. Child
 * rectangles therefore already include the scroll offset, and drawing needs no offset of its own.
 * SaveBackground can prepare the backdrop with the image in a buffer, which Draw prefers over
 * painting the image afresh.
 */
#include "controlprogram/skin/controls/SkinPanel.h"

#include <memory>
#include <vector>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/drawing/SkinDraw.h"

IMPLEMENT_DYNAMIC(CxSkinPanel, CxSkinCtrl)

CxSkinPanel::~CxSkinPanel() {
    delete m_pBackground;
    m_pBackground = nullptr;
}

// Builds the rectangle from the stored position and size and hands over to the inherited Create. A
// second call answers 1 and changes nothing.
int CxSkinPanel::Create() {
    if (m_bCreated)
        return 1;
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    return Create(r, m_pParentLayer, m_nCtrlId);
}

// Setting the bitmap already held must not delete it, hence the comparison. Null drops the current
// image.
int CxSkinPanel::SetBackgroundImage(Gdiplus::Bitmap* image) {
    if (image != m_pBackground)
        delete m_pBackground;
    m_pBackground = image;
    return 1;
}

// Lowering the range leaves the position alone; the next ScrollBy on that axis brings it back
// within bounds.
void CxSkinPanel::SetScrollRange(int range, int axis) {
    m_range[AxisIndex(axis)] = range < 0 ? 0 : range;
}

int CxSkinPanel::GetScrollRange(int axis) {
    return m_range[AxisIndex(axis)];
}

void CxSkinPanel::SetScrollPos(int position, int axis, int smooth) {
    m_pos[AxisIndex(axis)] = position;
    MoveContent(smooth ? 20 : 1);
}

int CxSkinPanel::GetScrollPos(int axis) {
    return m_pos[AxisIndex(axis)];
}

void CxSkinPanel::SetScrollStep(int step, int axis) {
    if (step >= 0)
        m_step[AxisIndex(axis)] = step;
}

int CxSkinPanel::GetScrollStep(int axis) {
    return m_step[AxisIndex(axis)];
}

// Content moves only if the position changed, so at the end of the range, or with a step of 0,
// nothing is redrawn.
void CxSkinPanel::ScrollForward(int axis) {
    if (ScrollBy(m_step[AxisIndex(axis)], axis))
        MoveContent(20);
}

void CxSkinPanel::ScrollBackward(int axis) {
    if (ScrollBy(-m_step[AxisIndex(axis)], axis))
        MoveContent(20);
}

// A range of 0 means the axis does not scroll, and its position stays as it is. Otherwise the sum
// is clamped: with range 100, position 90 and delta 30 the position becomes 100 and the answer is
// true; the same call again answers false.
bool CxSkinPanel::ScrollBy(int delta, int axis) {
    const int i = AxisIndex(axis);
    if (m_range[i] == 0)
        return false;
    const int before[2] = {m_pos[0], m_pos[1]};
    // Taken wide: a stored position may be anything SetScrollPos was given.
    long long p = (long long)m_pos[i] + delta;
    if (p > m_range[i])
        p = m_range[i];
    if (p < 0)
        p = 0;
    m_pos[i] = int(p);
    return before[0] != m_pos[0] || before[1] != m_pos[1];
}

// Integer division leaves a rest with the sign of delta, which acc spreads over the steps one
// pixel at a time. The last step takes whatever is missing, so float rounding cannot change the
// total: delta 7 in 3 steps gives 2, 2, 3, and -7 gives -2, -2, -3.
void CxSkinPanel::StepSizes(int delta, int steps, std::vector<int>* out) {
    out->clear();
    if (steps < 1)
        steps = 1;
    const int base = delta / steps, rest = delta % steps;
    float acc = 0;
    int sum = 0;
    for (int i = 0; i < steps - 1; ++i) {
        acc += float(rest) / float(steps);
        int step = base;
        if (acc > 1.0f) {
            step = base + 1;
            acc -= 1.0f;
        } else if (acc < -1.0f) {
            step = base - 1;
            acc += 1.0f;
        }
        out->push_back(step);
        sum += step;
    }
    out->push_back(delta - sum);
}

// A growing position moves children up or left: shown 0 and position 30 give a total shift of -30.
// Both axes are handled together, so a pending change on the other axis is applied too.
void CxSkinPanel::MoveContent(int steps) {
    // Children are placed for the shown offset: a child at x sits at x - shown.
    const long long dx = (long long)m_shown.x - m_pos[0];
    const long long dy = (long long)m_shown.y - m_pos[1];
    std::vector<int> sx, sy;
    StepSizes(int(dx), steps, &sx);
    StepSizes(int(dy), steps, &sy);
    CLayerWnd* host = FindHostLayer();
    // Both lists were made with the same step count, so one index serves both. Children that are
    // not CxSkinCtrl stay where they are.
    for (size_t s = 0; s < sx.size(); ++s) {
        for (CLayerWnd* child : m_children) {
            if (!DYNAMIC_DOWNCAST(CxSkinCtrl, child))
                continue;
            RECT r;
            child->GetRect(&r);
            OffsetRect(&r, sx[s], sy[s]);
            child->SetRect(r, 0);
        }
        Invalidate(0);
        if (host) {
            std::vector<CLayerWnd*> frame;
            host->CollectFrameLayers(frame);
            for (CLayerWnd* layer : frame)
                layer->Invalidate(0);
        }
    }
    // Must follow the loop: this records where the children now are, and without it the next
    // scroll would apply the same shift again.
    m_shown = POINT{m_pos[0], m_pos[1]};
    Invalidate(0);
}

void CxSkinPanel::OnLButtonDown(UINT flags, POINT point) {
    CLayerWnd::OnLButtonDown(flags, point);
}

void CxSkinPanel::OnRButtonDown(UINT flags, POINT point) {
    CLayerWnd::OnRButtonDown(flags, point);
}

BOOL CxSkinPanel::OnMouseWheel(UINT flags, short delta, POINT point) {
    if (!m_bVisible || !IsEnabled(1))
        return 0;
    // The base handler has first claim on the wheel; once it reports the event as handled, this
    // panel does not scroll as well.
    if (CLayerWnd::OnMouseWheel(flags, delta, point))
        return 1;
    // The wheel's point is on the screen; the panel's rectangle is in its window.
    RECT inHost{0, 0, 0, 0};
    GetRectInHost(&inHost);
    POINT client = point;
    if (HWND host = GetHostWnd())
        ::ScreenToClient(host, &client);
    if (!PtInRect(&inHost, client))
        return 0;
    // Only the sign of delta counts: -120 and -240 both scroll one step forward.
    const int step = delta < 0 ? 1 : -1;
    // Vertical goes first. The horizontal axis gets the wheel only when the vertical one cannot
    // move, because its range or step is 0 or it is already at that end.
    for (int axis : {1, 0}) {
        if (!ScrollBy(step * m_step[axis], axis))
            continue;
        MoveContent(20);
        // The listener hears of the new position after the children have moved. Scrolling through
        // SetScrollPos, ScrollForward or ScrollBackward sends no such call.
        if (IHandler* handler = FindListener())
            static_cast<IxSkinPanelListener*>(handler)->OnPanelChanged(axis, m_pos[axis]);
        return 1;
    }
    return 0;
}

// Without an image the buffer is not filled here. With one, the base class runs first and the
// image is drawn over its result, so swapping the two would cover the image.
int CxSkinPanel::SaveBackground(CDC* dc) {
    if (!m_pBackground)
        return 1;
    CxSkinCtrl::SaveBackground(dc);
    if (CDC* cache = m_backgroundBuffer.GetDC()) {
        Gdiplus::Graphics g(cache->m_hDC);
        PrepareGraphics(&g);
        RECT r;
        GetClientRect(&r);
        DrawImageFitted(&g, m_pBackground, Gdiplus::Rect(0, 0, r.right, r.bottom), GetStretchMode(),
                        m_nTransparency, FALSE);
        ResetGraphicsTransform(&g);
    }
    return 1;
}

void CxSkinPanel::Draw(CDC* dc, const RECT*) {
    if (!dc)
        return;
    // The panel's own size: a transformed panel's layer is its bounding box.
    RECT client;
    GetDrawRect(&client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (w <= 0 || h <= 0)
        return;
    CDC mem;
    mem.CreateCompatibleDC(dc);
    CBitmap bitmap;
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down, with row 0 at the top.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap.Attach(CreateDIBSection(dc->m_hDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    }
    HGDIOBJ old = mem.SelectObject(bitmap.m_hObject);
    // What the target holds under the panel is the backdrop.
    ::BitBlt(mem.m_hDC, 0, 0, w, h, dc->m_hDC, 0, 0, SRCCOPY);
    // The buffer replaces the backdrop just copied from the target; the image is painted directly
    // only when there is no buffer.
    if (CDC* cache = m_backgroundBuffer.GetDC()) {
        ::BitBlt(mem.m_hDC, 0, 0, w, h, cache->m_hDC, 0, 0, SRCCOPY);
    } else if (m_pBackground) {
        Gdiplus::Graphics g(mem.m_hDC);
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        DrawImageFitted(&g, m_pBackground, Gdiplus::Rect(0, 0, w, h), GetStretchMode(),
                        m_nTransparency, FALSE);
    }
    // The children draw in the panel's own coordinates, all of them: the surface is the panel's.
    CLayerWnd::Draw(&mem, nullptr);
    // BitBlt from the memory DC would ignore the GDI+ transform, so a transformed panel is drawn
    // as an image through the prepared graphics.
    if (IsTransformed()) {
        std::unique_ptr<Gdiplus::Bitmap> image(
            Gdiplus::Bitmap::FromHBITMAP(HBITMAP(bitmap.m_hObject), nullptr));
        Gdiplus::Graphics g(dc->m_hDC);
        PrepareGraphics(&g);
        int fade = m_nTransparency;
        // While an animation runs, its fade takes the place of the panel's transparency, but only
        // if it is above 0.
        if (m_pAnimation && m_nAnimFade > 0)
            fade = m_nAnimFade;
        DrawImageThreeSlice(&g, image.get(), Gdiplus::Rect(0, 0, w, h), fade, FALSE, FALSE, 0, 0);
        ResetGraphicsTransform(&g);
    } else {
        ::BitBlt(dc->m_hDC, 0, 0, w, h, mem.m_hDC, 0, 0, SRCCOPY);
    }
    // A bitmap cannot be deleted while selected into a DC, and the local bitmap is destroyed
    // before mem, so the old object goes back first.
    mem.SelectObject(old);
}
