// Painting on each top-level window's surface: window DCs, WM_PAINT and invalidation, and layered
// windows' pictures.
#include <algorithm>

#include <hxgdi.h>
#include <windows.h>

#include "platform/gfx/Surface.h"
#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;
namespace gfx = hx::gfx;

namespace {

// A DC on the top-level surface, its origin at the window's client (or window) top-left and
// clipped to it.
HDC WindowDc(HWND h, bool client) {
    gfx::SurfacePtr surface;
    POINT origin;
    LONG cx, cy;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        auto root = Find(RootOf(h));
        EnsureSurface(*root);
        surface = root->surface;
        const POINT ro = ScreenOrigin(*root);
        const POINT o = client ? ClientOrigin(*w) : ScreenOrigin(*w);
        origin = POINT{o.x - ro.x, o.y - ro.y};
        cx = w->rect.right - w->rect.left;
        cy = w->rect.bottom - w->rect.top - (client && HasCaption(*w) ? kCaption : 0);
    }
    HDC dc = HxCreateSurfaceDC(surface);
    if (!dc)
        return nullptr;
    HRGN clip = CreateRectRgn(origin.x, origin.y, origin.x + cx, origin.y + cy);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    return dc;
}

}  // namespace

HDC GetDC(HWND h) {
    return WindowDc(h, true);
}
HDC GetWindowDC(HWND h) {
    return WindowDc(h, false);
}

int ReleaseDC(HWND, HDC dc) {
    if (auto s = HxSurfaceOfDC(dc))
        s->Flush();
    return DeleteDC(dc) ? 1 : 0;
}

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
    if (!ps)
        return Fail<HDC>(ERROR_INVALID_PARAMETER, nullptr);
    bool erase, minimized;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        erase = w->erase;
        minimized = (w->style & WS_MINIMIZE) != 0;
        w->needsPaint = false;
        w->erase = false;
    }
    NcPaintIfDue(h);
    *ps = PAINTSTRUCT{};
    ps->hdc = GetDC(h);
    GetClientRect(h, &ps->rcPaint);
    if (erase)
        ps->fErase = Send(h, minimized ? WM_ICONERASEBKGND : WM_ERASEBKGND,
                          reinterpret_cast<WPARAM>(ps->hdc), 0)
                         ? FALSE
                         : TRUE;
    return ps->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
    if (!ps)
        return FALSE;
    ReleaseDC(h, ps->hdc);
    return TRUE;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL erase) {
    if (!h) {
        std::vector<HWND> all;
        {
            std::lock_guard hold(Lock());
            all = D().z;
        }
        for (HWND t : all)
            Invalidate(t, erase != FALSE);
        return TRUE;
    }
    if (!IsWindow(h))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    Invalidate(h, erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND h, const RECT*) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w)
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    w->needsPaint = false;
    return TRUE;
}

// Paints the window, then its children, where they need it.
BOOL UpdateWindow(HWND h) {
    bool paint, caption;
    std::vector<HWND> children;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        paint = w->needsPaint && (w->style & WS_VISIBLE);
        caption = HasCaption(*w);
        if (InHiddenChild(*w))
            return TRUE;  // nor do its children draw
        children = w->children;
    }
    if (paint && caption)
        NcPaintIfDue(h);
    if (paint)
        Send(h, WM_PAINT);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        UpdateWindow(*it);
    return TRUE;
}

// The window's picture becomes the source DC's premultiplied pixels at pptSrc, of the given size,
// shown at pptDst with the blend's constant alpha.
BOOL UpdateLayeredWindow(HWND h, HDC, POINT* dst, SIZE* size, HDC src, POINT* srcPt, COLORREF,
                         BLENDFUNCTION* blend, DWORD flags) {
    auto w = FindLocked(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    RECT r;
    GetWindowRect(h, &r);
    const int cx = size ? size->cx : r.right - r.left;
    const int cy = size ? size->cy : r.bottom - r.top;
    if (cx <= 0 || cy <= 0 || cx > gfx::kMaxSurfaceSide || cy > gfx::kMaxSurfaceSide)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    gfx::SurfacePtr picture;
    if (src) {
        auto s = HxSurfaceOfDC(src);
        if (!s)
            return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        // A window that presents every frame draws into the picture it showed before the last
        // one, once no reader (the screen, a screenshot) holds it any more: it is out of the
        // window's reach, so no one can take it again while it is drawn.
        {
            std::lock_guard hold(Lock());
            picture = std::move(w->spare);
        }
        const bool reuse = picture && picture.use_count() == 1 && picture->Width() == cx &&
                           picture->Height() == cy;
        if (!reuse)
            picture = gfx::Surface::Create(cx, cy);
        if (!picture)
            return Fail<BOOL>(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        s->Flush();
        const int sx = srcPt ? srcPt->x : 0, sy = srcPt ? srcPt->y : 0;
        const bool opaque = (flags & ULW_OPAQUE) || !blend || !(blend->AlphaFormat & AC_SRC_ALPHA);
        // Rows of the source rectangle that lie on the source; the rest stays transparent.
        const int x0 = std::max(0, -sx), x1 = std::min(cx, s->Width() - sx);
        if (reuse && (x0 != 0 || x1 != cx || sy < 0 || sy + cy > s->Height()))
            picture->Clear(0);
        else if (reuse)
            picture->Flush();
        for (int y = 0; y < cy && x1 > x0; ++y) {
            if (sy + y < 0 || sy + y >= s->Height())
                continue;
            const uint32_t* from = s->Row(sy + y) + sx;
            uint32_t* to = picture->Row(y);
            if (opaque)
                for (int x = x0; x < x1; ++x)
                    to[x] = from[x] | 0xFF000000u;
            else
                std::copy(from + x0, from + x1, to + x0);
        }
        picture->MarkDirty();
    }
    {
        std::lock_guard hold(Lock());
        if (picture) {
            w->spare = std::move(w->layered);
            w->layered = std::move(picture);
        }
        if (blend && (flags & ULW_ALPHA))
            w->alpha = blend->SourceConstantAlpha;
    }
    SetWindowPos(h, nullptr, dst ? dst->x : r.left, dst ? dst->y : r.top, cx, cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND h, COLORREF, BYTE alpha, DWORD flags) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (flags & LWA_ALPHA)
        w->alpha = alpha;
    return TRUE;
}
