#include "controlprogram/skin/windows/LayerDialog.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "controlprogram/skin/drawing/SkinDraw.h"

IMPLEMENT_DYNAMIC(CLayerDialog, CLayerWnd)

namespace layer_dialog_detail {

// The cursor set when the pointer leaves every layer; loaded once for the process.
HCURSOR ArrowCursor() {
    static HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    return arrow;
}

std::vector<const CRuntimeClass*>& RootClasses() {
    static std::vector<const CRuntimeClass*> classes;
    return classes;
}

}  // namespace layer_dialog_detail

using namespace layer_dialog_detail;

CLayerDialog::CLayerDialog() {
    InitLock(&m_lock);
}

CLayerDialog::~CLayerDialog() {
    delete m_pBackground;
    m_pBackground = nullptr;
    delete m_pComposed;
    m_pComposed = nullptr;
    if (m_memDC.m_hDC && m_hPrevBitmap)
        m_memDC.SelectObject(m_hPrevBitmap);
    if (m_hSurface)
        ::DeleteObject(m_hSurface);
    m_hSurface = nullptr;
    m_background.Release();
    DeleteLock(&m_lock);
    m_memDC.DeleteDC();
    m_pHoverLayer = nullptr;
}

CLayerDialog* CLayerDialog::FromLayer(CLayerWnd* layer) {
    if (!layer)
        return nullptr;
    if (layer->IsKindOf(RUNTIME_CLASS(CLayerDialog)))
        return static_cast<CLayerDialog*>(layer);
    for (const CRuntimeClass* c : RootClasses())
        if (layer->IsKindOf(c))
            return static_cast<CLayerDialog*>(layer);
    return nullptr;
}

void CLayerDialog::RegisterRootClass(const CRuntimeClass* rootClass) {
    auto& classes = RootClasses();
    if (rootClass && std::find(classes.begin(), classes.end(), rootClass) == classes.end())
        classes.push_back(rootClass);
}

UINT CLayerDialog::DeferredRepaintMessage() {
    return WM_APP + 0x3A1;
}

void CLayerDialog::AttachWindow(HWND window) {
    m_hHostWnd = window;
    if (!window)
        return;
    SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    HDC windowDC = ::GetDC(window);
    CDC target;
    target.Attach(windowDC);
    m_memDC.DeleteDC();
    m_memDC.CreateCompatibleDC(&target);
    ::ReleaseDC(window, target.Detach());
    m_memDC.SetBkMode(TRANSPARENT);
}

void CLayerDialog::SelectSurface(HBITMAP bitmap) {
    if (!m_memDC.m_hDC) {
        if (bitmap)
            ::DeleteObject(bitmap);
        return;
    }
    HGDIOBJ old = m_memDC.SelectObject(bitmap);
    if (!m_hPrevBitmap)
        m_hPrevBitmap = old;
    if (m_hSurface && m_hSurface != bitmap)
        ::DeleteObject(m_hSurface);
    m_hSurface = bitmap;
}

void CLayerDialog::ResizeSurface(int width, int height) {
    m_background.Release();
    if (!m_pComposed || width <= 0 || height <= 0)
        return;
    m_header = BITMAPINFOHEADER{};
    m_header.biSize = sizeof(BITMAPINFOHEADER);
    m_header.biWidth = width;
    m_header.biHeight = height;
    m_header.biPlanes = 1;
    m_header.biBitCount = 32;
    m_header.biCompression = BI_RGB;
    BITMAPINFO info{};
    info.bmiHeader = m_header;
    void* bits = nullptr;
    SelectSurface(CreateDIBSection(m_memDC.m_hDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (m_background.Create(&m_memDC, width, height) && m_background.GetDC()) {
        Gdiplus::Graphics g(m_background.GetDC()->m_hDC);
        g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        g.DrawImage(m_pComposed, Gdiplus::Rect(0, 0, width, height), 0, 0,
                    int(m_pComposed->GetWidth()), int(m_pComposed->GetHeight()),
                    Gdiplus::UnitPixel);
    }
}

void CLayerDialog::SetTransparency(int percent) {
    m_nTransparency = percent;
}

BYTE CLayerDialog::GetConstantAlpha() const {
    const int t = std::clamp(m_nTransparency, 0, 100);
    return BYTE((100 - t) * 255 / 100);
}

void CLayerDialog::SetBackgroundImage(const WCHAR* path) {
    if (!path || !*path)
        return;
    delete m_pBackground;
    m_pBackground = LoadImageFile(path);
}

void CLayerDialog::CreateSurface(int width, int height, const Gdiplus::GraphicsPath* clip,
                                 int borderWidth, Gdiplus::ARGB borderColour) {
    delete m_pComposed;
    m_pComposed = nullptr;
    if (m_pBackground) {
        if (width == 0)
            width = int(m_pBackground->GetWidth());
        if (height == 0)
            height = int(m_pBackground->GetHeight());
    }
    if (width <= 0 || height <= 0)
        return;
    m_nWidth = width;
    m_nHeight = height;
    m_pComposed = new Gdiplus::Bitmap(width, height, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(m_pComposed);
        if (m_pBackground) {
            g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            if (clip)
                g.SetClip(clip, Gdiplus::CombineModeReplace);
            DrawImageFitted(&g, m_pBackground, Gdiplus::Rect(0, 0, width, height), m_nStretchMode,
                            0, FALSE);
            if (borderWidth > 0 && clip) {
                g.ResetClip();
                Gdiplus::Pen pen{Gdiplus::Color(borderColour), float(borderWidth)};
                g.DrawPath(&pen, clip);
            }
        } else {
            g.Clear(Gdiplus::Color(0xFF808080));
        }
    }
    ResizeSurface(width, height);
    HBITMAP composed = nullptr;
    m_pComposed->GetHBITMAP(Gdiplus::Color(0), &composed);
    if (composed)
        SelectSurface(composed);

    int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    if (m_hHostWnd) {
        if (HWND parent = ::GetParent(m_hHostWnd)) {
            RECT pr;
            ::GetWindowRect(parent, &pr);
            cx = (pr.left + pr.right) / 2;
            cy = (pr.top + pr.bottom) / 2;
        }
    }
    const int left = cx - width / 2, top = cy - height / 2;
    m_rect = RECT{left, top, left + width, top + height};
    if (m_hHostWnd)
        ::MoveWindow(m_hHostWnd, left, top, width, height, FALSE);
}

void CLayerDialog::UpdateLayer(CLayerWnd* layer) {
    if (!layer)
        return;
    layer->PaintTo(&m_memDC);
    Present();
}

void CLayerDialog::ForgetHoverLayer(CLayerWnd* layer) {
    if (m_pHoverLayer == layer)
        m_pHoverLayer = nullptr;
}

void CLayerDialog::OnMouseMove(UINT flags, POINT point) {
    CLayerWnd* layer = LayerFromPoint(point);
    if (!layer || layer->IsContainer()) {
        if (CLayerWnd* old = m_pHoverLayer) {
            m_pHoverLayer = nullptr;
            old->OnMouseLeave(0, 0);
        }
        // The arrow once on leaving; later moves over no layer leave the cursor alone.
        if (!m_bArrowSet) {
            ::SetCursor(ArrowCursor());
            m_bArrowSet = true;
        }
        return;
    }
    RECT inHost{0, 0, 0, 0};
    layer->GetRectInHost(&inHost);
    const POINT local{point.x - inHost.left, point.y - inHost.top};
    if (layer == m_pHoverLayer) {
        layer->OnMouseMove(flags, local);
        return;
    }
    if (CLayerWnd* old = m_pHoverLayer) {
        m_pHoverLayer = nullptr;
        old->OnMouseLeave(0, 0);
    }
    if (layer->IsEnabled(1)) {
        layer->SetMouseOver(1);
        layer->OnMouseMove(flags, local);
        m_pHoverLayer = layer;
        m_bArrowSet = false;
    }
}

void CLayerDialog::InvalidateRect(const RECT* rect, BOOL full) {
    {
        std::lock_guard hold(m_deferLock);
        if (m_redrawOff) {
            if (full || !rect)
                m_deferFull = true;
            else if (!m_deferAny)
                m_deferRect = *rect;
            else
                UnionRect(&m_deferRect, &m_deferRect, rect);
            m_deferAny = true;
            return;
        }
    }
    if (m_hHostWnd && GetWindowThreadProcessId(m_hHostWnd, nullptr) != GetCurrentThreadId()) {
        // Only the window's thread draws into the surface: the repaint waits there, one
        // message per window, the rectangles joined and a full repaint winning.
        bool post = false;
        {
            std::lock_guard hold(m_deferLock);
            if (full || !rect)
                m_deferFull = true;
            else if (!m_deferAny)
                m_deferRect = *rect;
            else
                UnionRect(&m_deferRect, &m_deferRect, rect);
            m_deferAny = true;
            post = !m_deferPosted;
            m_deferPosted = true;
        }
        if (post)
            ::PostMessageW(m_hHostWnd, DeferredRepaintMessage(), 0, 0);
        return;
    }
    EnterLock(&m_lock);
    RenderAndPresent(rect, full);
    LeaveLock(&m_lock);
}

void CLayerDialog::SetRedraw(bool redraw) {
    {
        std::lock_guard hold(m_deferLock);
        m_redrawOff = !redraw;
    }
    if (redraw)
        OnDeferredRepaint();
}

void CLayerDialog::OnDeferredRepaint() {
    bool full, any;
    RECT r;
    {
        std::lock_guard hold(m_deferLock);
        if (m_redrawOff)
            return;  // drawn when redrawing is on again
        full = m_deferFull;
        any = m_deferAny;
        r = m_deferRect;
        m_deferPosted = m_deferFull = m_deferAny = false;
    }
    if (!any)
        return;
    EnterLock(&m_lock);
    RenderAndPresent(full ? nullptr : &r, full);
    LeaveLock(&m_lock);
}

void CLayerDialog::RenderAndPresent(const RECT* rect, BOOL full) {
    if (!m_memDC.m_hDC)
        return;
    if (full || !rect) {
        Draw(&m_memDC, nullptr);
    } else {
        HRGN clip = CreateRectRgnIndirect(rect);
        SelectClipRgn(m_memDC.m_hDC, clip);
        DeleteObject(clip);
        Draw(&m_memDC, rect);
        HRGN whole = CreateRectRgn(0, 0, m_nWidth, m_nHeight);
        SelectClipRgn(m_memDC.m_hDC, whole);
        DeleteObject(whole);
    }
    Present();
}

void CLayerDialog::Present() {
    if (!m_hHostWnd || m_nWidth <= 0 || m_nHeight <= 0)
        return;
    RECT window;
    ::GetWindowRect(m_hHostWnd, &window);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, GetConstantAlpha(), AC_SRC_ALPHA};
    HDC windowDC = ::GetDC(m_hHostWnd);
    POINT dst{window.left, window.top}, src{0, 0};
    SIZE size{m_nWidth, m_nHeight};
    ::UpdateLayeredWindow(m_hHostWnd, windowDC, &dst, &size, m_memDC.m_hDC, &src, 0, &blend,
                          ULW_ALPHA);
    ::ReleaseDC(m_hHostWnd, windowDC);
}

void CLayerDialog::DrawBackgroundCache(CDC* dc, const RECT* clip) {
    CDC* cache = m_background.GetDC();
    if (!dc || !cache)
        return;
    const RECT r = clip ? *clip : RECT{0, 0, m_nWidth, m_nHeight};
    ::BitBlt(dc->m_hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, cache->m_hDC, r.left,
             r.top, SRCCOPY);
}
