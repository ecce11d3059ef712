// gdi32: the handle table, device contexts on surfaces, bitmaps and DIB sections, pens and
// brushes, regions and clipping, blits and shapes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <hxgdi.h>

#include "platform/win32/gdi/GdiInternal.h"

namespace hx::win32::gdi {

namespace {

// Process-wide state: the map from handle value to shared object, the cached stock handles and the
// screen metrics. `lock` guards this table only; the fields of an object fetched from it are used
// after the lock is released.
struct GdiTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    // Insert adds 4 before using the value, so the first handle is 0x10004. That start also keeps
    // handles clear of the values 1 to 31, which BrushOf reads as system colours.
    uintptr_t next = 0x10000;
    // Indexed by stock number. A null entry means the object has not been made yet; GetStockObject
    // fills it on first request.
    HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    int dpi = 96, width = 1280, height = 800;
};

GdiTable& Table() {
    static GdiTable t;
    return t;
}

// Shares ownership of the object with the table and returns its handle. It takes the table lock
// itself, and std::mutex is not recursive, so a caller must not already hold it.
HGDIOBJ Insert(std::shared_ptr<GdiObject> o) {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    t.next += 4;
    t.objects[t.next] = std::move(o);
    return reinterpret_cast<HGDIOBJ>(t.next);
}

// Drops only the table's reference. The object lives on while a DC or a running call still holds a
// shared_ptr to it, and an unknown handle erases nothing.
void Remove(HGDIOBJ h) {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    t.objects.erase(reinterpret_cast<uintptr_t>(h));
}

// Wraps a surface without giving it a handle. Callers that need one fill in the remaining fields
// first and then call Insert; HxCreateSurfaceDC leaves its bitmap without one.
std::shared_ptr<BitmapObject> NewBitmap(std::shared_ptr<gfx::Surface> s) {
    auto b = std::make_shared<BitmapObject>();
    b->surface = std::move(s);
    return b;
}

// The 1 x 1 bitmap a new memory DC holds.
HGDIOBJ DefaultBitmap() {
    // The lambda runs once, so memory DCs share this one handle. The stock flag makes DeleteObject
    // leave it in the table.
    static HGDIOBJ h = [] {
        auto b = NewBitmap(gfx::Surface::Create(1, 1));
        b->stock = true;
        return Insert(b);
    }();
    return h;
}

// Runs `draw` on a context of the DC's surface with the viewport's shift and the clip applied.
template <typename F>
bool Draw(DcObject& dc, F draw) {
    if (!dc.bitmap || !dc.bitmap->surface)
        return false;
    gfx::Surface& s = *dc.bitmap->surface;
    s.MarkDirty();  // the program may have written a DIB section's bits
    {
        // The inner block ends the context's lifetime before Flush is called on the surface.
        gfx::Context c(s);
        // The clip goes on before the transform because dc.clip is kept in surface coordinates:
        // IntersectClipRect adds the viewport shift when storing it and GetClipBox takes it off
        // again.
        if (dc.clip)
            c.ClipRegion(*dc.clip);
        c.SetTransform(gfx::Matrix::Translation(dc.viewport.x, dc.viewport.y));
        c.SetAntialias(false);
        draw(c);
    }
    s.Flush();
    return true;
}

gfx::Paint SolidPaint(COLORREF c) {
    return gfx::Paint::Solid(ColorOf(c));
}

std::shared_ptr<BrushObject> BrushOf(HBRUSH h) {
    // (COLOR_... + 1) stands for a system colour.
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // A value of 6 gives the colour GetSysColor(5). The brush made here is temporary: it gets no
    // handle and goes away when the caller drops the pointer.
    if (v > 0 && v <= 31) {
        auto b = std::make_shared<BrushObject>();
        b->color = GetSysColor(int(v - 1));
        return b;
    }
    return LookupAs<BrushObject>(h, OBJ_BRUSH);
}

// Strokes a path given in logical coordinates, since Draw has already set the viewport shift on
// the context. With no pen, or a PS_NULL pen, the figure stays without an outline.
void StrokeFigure(DcObject& dc, gfx::Context& c, const gfx::Path& p) {
    if (!dc.pen || dc.pen->style == PS_NULL)
        return;
    gfx::Stroke st;
    st.width = std::max(1, dc.pen->width);
    c.StrokePath(p, st, SolidPaint(dc.pen->color));
}

// Puts the corners in order, so they may be given in any order: Box(10, 20, 4, 5) has its origin
// at (4, 5), width 6 and height 15.
gfx::RectD Box(int l, int t, int r, int b) {
    return {double(std::min(l, r)), double(std::min(t, b)), double(std::abs(r - l)),
            double(std::abs(b - t))};
}

// Turns the number of rectangles in a region into the GDI result code: none, exactly one, or
// several.
int RegionKind(const gfx::Region& r) {
    return r.Empty() ? NULLREGION : r.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Shared body of BitBlt and StretchBlt. Handles are checked first, then the raster operation, then
// the sizes, so a bad handle is reported even when the size is zero.
bool Blit(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
          int wSrc, int hSrc, DWORD rop) {
    auto dst = LookupDc(hdcDest);
    auto src = LookupDc(hdcSrc);
    if (!dst || !src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Only a plain copy is carried out; other raster operations fail with ERROR_INVALID_PARAMETER.
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // An empty source or destination succeeds with nothing drawn. This comes before the negative
    // test, so a width of 0 with a height of -5 still returns true.
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0)
        return true;
    if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);  // mirroring blits are not drawn
        return false;
    }
    // A copy of the source when both are one surface, so the blit reads what was there.
    std::shared_ptr<gfx::Surface> from = src->bitmap ? src->bitmap->surface : nullptr;
    if (!from)
        return false;
    // Flushed before its pixels are read, either by Copy below or by DrawImage.
    from->Flush();
    if (dst->bitmap && from == dst->bitmap->surface)
        from = from->Copy();
    // Tested a second time because Copy may have replaced the pointer.
    if (!from)
        return false;
    // Draw applies only the destination's viewport, so the source's shift is added here: xSrc 5
    // with a source viewport x of 10 reads from column 15.
    const gfx::RectD s{double(xSrc + src->viewport.x), double(ySrc + src->viewport.y), double(wSrc),
                       double(hSrc)};
    return Draw(*dst, [&](gfx::Context& c) {
        c.SetOperator(gfx::Operator::Copy);
        c.DrawImage(*from, s, {double(xDest), double(yDest), double(wDest), double(hDest)},
                    gfx::Filter::Nearest);
    });
}

}  // namespace

// Copies the shared_ptr while the lock is held, so the object outlives a Remove on another thread
// for as long as the caller keeps the result. An unknown handle gives nullptr.
std::shared_ptr<GdiObject> Lookup(HGDIOBJ h) {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

// The type tag has to be tested first, because static_pointer_cast checks nothing itself. Both
// memory DCs and surface DCs pass.
std::shared_ptr<DcObject> LookupDc(HDC hdc) {
    auto o = Lookup(hdc);
    if (!o || (o->type != OBJ_MEMDC && o->type != OBJ_DC))
        return nullptr;
    return std::static_pointer_cast<DcObject>(o);
}

// Takes the table lock, so it must not be called from code that already holds it.
int ScreenDpi() {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    return t.dpi;
}

}  // namespace hx::win32::gdi

using namespace hx::win32::gdi;
namespace gfx = hx::gfx;

// Values outside 48 to 480 are pulled to the nearer limit, so 20 becomes 48.
void HxSetScreenDpi(int dpi) {
    std::lock_guard hold(Table().lock);
    Table().dpi = std::clamp(dpi, 48, 480);
}
// Each side is at least 1, so GetDeviceCaps does not report an empty screen.
void HxSetScreenSize(int width, int height) {
    std::lock_guard hold(Table().lock);
    Table().width = std::max(1, width);
    Table().height = std::max(1, height);
}
// Restores the same values GdiTable starts with. Objects and cached stock handles are left alone.
void HxResetScreen() {
    std::lock_guard hold(Table().lock);
    Table().dpi = 96;
    Table().width = 1280;
    Table().height = 800;
}
// The count includes DCs and stock objects. Creating the first DC also adds the default bitmap,
// pen, brush and font, so a comparison for leaks needs its starting count taken after those exist.
size_t HxGdiObjectCount() {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    return t.objects.size();
}

int HxScreenDpi() {
    return ScreenDpi();
}

// Starts from a memory DC to get the default pen, brush and font, then turns it into a DC bound to
// the surface. A null surface leaves it a plain memory DC on the 1 x 1 bitmap.
HDC HxCreateSurfaceDC(std::shared_ptr<gfx::Surface> surface) {
    HDC dc = CreateCompatibleDC(nullptr);
    auto d = LookupDc(dc);
    if (!d || !surface)
        return dc;
    // The type OBJ_DC is what makes SelectObject refuse to swap the bitmap.
    d->type = OBJ_DC;
    d->bitmap = NewBitmap(std::move(surface));
    // The new bitmap is not in the table, so there is no handle to report and GetCurrentObject
    // returns null for OBJ_BITMAP.
    d->bitmapHandle = nullptr;
    return dc;
}

// Returns the live surface with shared ownership, not a copy, so it stays valid after the DC is
// deleted.
std::shared_ptr<gfx::Surface> HxSurfaceOfDC(HDC hdc) {
    auto d = LookupDc(hdc);
    return d && d->bitmap ? d->bitmap->surface : nullptr;
}

std::shared_ptr<gfx::Surface> HxSurfaceOfBitmap(HBITMAP bitmap) {
    auto b = LookupAs<BitmapObject>(bitmap, OBJ_BITMAP);
    return b ? b->surface : nullptr;
}

// The bitmap shares the caller's surface, so drawing through either one shows in both. A null
// surface gives no bitmap and sets no error.
HBITMAP HxCreateBitmapOnSurface(std::shared_ptr<gfx::Surface> surface) {
    if (!surface)
        return nullptr;
    // A DIB section of the surface's own rows (top-down, or bottom-up as the surface keeps them).
    auto b = NewBitmap(surface);
    b->dibSection = true;
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biWidth = surface->Width();
    // The sign of biHeight carries the row order: a 100-row surface gives 100 when bottom-up and
    // -100 when top-down.
    b->header.biHeight = surface->BottomUp() ? surface->Height() : -surface->Height();
    b->header.biPlanes = 1;
    b->header.biBitCount = 32;
    b->header.biCompression = BI_RGB;
    b->header.biSizeImage = DWORD(surface->Stride()) * DWORD(surface->Height());
    return static_cast<HBITMAP>(Insert(b));
}

// An empty result means either an unclipped DC or a handle that is not a DC. The region is in
// surface coordinates.
std::optional<gfx::Region> HxClipOfDC(HDC hdc) {
    auto d = LookupDc(hdc);
    return d ? d->clip : std::nullopt;
}

POINT HxViewportOfDC(HDC hdc) {
    auto d = LookupDc(hdc);
    return d ? d->viewport : POINT{0, 0};
}

// Builds a stock object on first request and caches its handle. The lock is released while the
// object is built because Insert takes it too, so the cache has to be checked again before it is
// filled.
HGDIOBJ GetStockObject(int i) {
    if (i < 0 || i > DEFAULT_GUI_FONT)
        return nullptr;
    auto& t = Table();
    {
        std::lock_guard hold(t.lock);
        if (t.stock[i])
            return t.stock[i];
    }
    std::shared_ptr<GdiObject> o;
    auto brush = [](bool null, COLORREF c) {
        auto b = std::make_shared<BrushObject>();
        b->null = null;
        b->color = c;
        return b;
    };
    auto pen = [](int style, COLORREF c) {
        auto p = std::make_shared<PenObject>();
        p->style = style;
        p->color = c;
        return p;
    };
    switch (i) {
        case WHITE_BRUSH:
            o = brush(false, RGB(255, 255, 255));
            break;
        case LTGRAY_BRUSH:
            o = brush(false, RGB(192, 192, 192));
            break;
        case GRAY_BRUSH:
            o = brush(false, RGB(128, 128, 128));
            break;
        case DKGRAY_BRUSH:
            o = brush(false, RGB(64, 64, 64));
            break;
        case BLACK_BRUSH:
            o = brush(false, RGB(0, 0, 0));
            break;
        case NULL_BRUSH:
            o = brush(true, 0);
            break;
        case WHITE_PEN:
            o = pen(PS_SOLID, RGB(255, 255, 255));
            break;
        case BLACK_PEN:
            o = pen(PS_SOLID, RGB(0, 0, 0));
            break;
        case NULL_PEN:
            o = pen(PS_NULL, 0);
            break;
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT: {
            auto f = std::make_shared<FontObject>();
            // 8 * 96 / 72 is 10.67, rounded to 11. The minus sign marks it as a character height
            // rather than a cell height.
            f->logFont.lfHeight = -11;  // 8 points at 96 DPI
            f->logFont.lfWeight = i == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
            f->logFont.lfCharSet = DEFAULT_CHARSET;
            const char16_t name[] = u"MS Shell Dlg";
            // sizeof counts the terminator: 13 units of 2 bytes, 26 bytes in all, which fits in
            // lfFaceName.
            std::memcpy(f->logFont.lfFaceName, name, sizeof name);
            f->font = FontFromLogFont(f->logFont);
            o = f;
            break;
        }
        default:
            // Numbers inside the range that have no case above also give null.
            return nullptr;
    }
    // Set before Insert makes the object reachable, so DeleteObject cannot find it without the
    // flag.
    o->stock = true;
    HGDIOBJ h = Insert(o);
    std::lock_guard hold(t.lock);
    if (t.stock[i]) {  // another thread made it first
        // Erases the duplicate directly: Remove would try to take the lock already held here.
        t.objects.erase(reinterpret_cast<uintptr_t>(h));
        return t.stock[i];
    }
    t.stock[i] = h;
    return h;
}

// The DC passed in is only checked for validity; nothing is taken from it, and null is accepted.
HDC CreateCompatibleDC(HDC hdc) {
    if (hdc && !LookupDc(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto d = std::make_shared<DcObject>();
    // Each selected object is kept twice: the handle is what SelectObject and GetCurrentObject
    // return, and the pointer is what drawing uses and what keeps the object alive. The two must
    // change together.
    d->bitmapHandle = DefaultBitmap();
    d->bitmap = LookupAs<BitmapObject>(d->bitmapHandle, OBJ_BITMAP);
    d->penHandle = GetStockObject(BLACK_PEN);
    d->pen = LookupAs<PenObject>(d->penHandle, OBJ_PEN);
    d->brushHandle = GetStockObject(WHITE_BRUSH);
    d->brush = LookupAs<BrushObject>(d->brushHandle, OBJ_BRUSH);
    d->fontHandle = GetStockObject(SYSTEM_FONT);
    d->font = LookupAs<FontObject>(d->fontHandle, OBJ_FONT);
    return static_cast<HDC>(Insert(d));
}

// Releases the DC and its references to the selected objects. Those objects keep their own table
// entries, so their handles stay valid.
BOOL DeleteDC(HDC hdc) {
    if (!LookupDc(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Remove(hdc);
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    if (cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero sizes are raised to one pixel, so a request for 0 x 5 makes a 1 x 5 bitmap.
    auto s = gfx::Surface::Create(std::max(cx, 1), std::max(cy, 1));
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HBITMAP>(Insert(NewBitmap(std::move(s))));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset) {
    // Cleared first, so the caller sees null after any of the failures below.
    if (ppvBits)
        *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    bool masksOk = h.biCompression == BI_RGB;
    if (h.biCompression == BI_BITFIELDS) {
        // The three masks follow the header in red, green, blue order. Only this one layout is
        // accepted; it is the one GetPixel decodes, with red in bits 16 to 23.
        const auto* m = reinterpret_cast<const DWORD*>(pbmi->bmiColors);
        masksOk = m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
    }
    // A larger biSize is accepted, but only the BITMAPINFOHEADER part is kept. INT32_MIN is
    // refused because negating it below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || !masksOk ||
        h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // A positive height means bottom-up rows, a negative one top-down.
    auto s = h.biHeight > 0 ? gfx::Surface::CreateBottomUp(h.biWidth, height)
                            : gfx::Surface::Create(h.biWidth, height);
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = NewBitmap(s);
    b->dibSection = true;
    b->header = h;
    // The copied header is adjusted to what is really stored: the plain header size and the
    // surface's own byte count. biHeight keeps its sign, so GetObjectW still reports the row
    // order.
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biSizeImage = DWORD(s->Stride()) * DWORD(height);
    s->Flush();
    // Points into the surface's own memory, which the bitmap owns, so the program may use it only
    // while that surface lives.
    if (ppvBits)
        *ppvBits = s->Data();
    return static_cast<HBITMAP>(Insert(b));
}

// Swaps the handle and the pointer for the object's type and returns the handle that was selected
// before, which the program normally selects back later. The previous object is not deleted.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = LookupDc(hdc);
    auto o = Lookup(h);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (o->type) {
        case OBJ_BITMAP:
            if (dc->type == OBJ_DC)
                return nullptr;  // a window's DC keeps its surface
            previous = dc->bitmapHandle;
            dc->bitmapHandle = h;
            dc->bitmap = std::static_pointer_cast<BitmapObject>(o);
            break;
        case OBJ_PEN:
            previous = dc->penHandle;
            dc->penHandle = h;
            dc->pen = std::static_pointer_cast<PenObject>(o);
            break;
        case OBJ_BRUSH:
            previous = dc->brushHandle;
            dc->brushHandle = h;
            dc->brush = std::static_pointer_cast<BrushObject>(o);
            break;
        case OBJ_FONT:
            previous = dc->fontHandle;
            dc->fontHandle = h;
            dc->font = std::static_pointer_cast<FontObject>(o);
            break;
        case OBJ_REGION:
            // For a region the result is not a handle but the region code, cast to one.
            // SelectClipRgn copies the region, so the DC does not hold on to this handle.
            return reinterpret_cast<HGDIOBJ>(intptr_t(SelectClipRgn(hdc, static_cast<HRGN>(h))));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    return previous;
}

// Reports the handle last selected, which may since have been removed from the table by
// DeleteObject.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
        case OBJ_BITMAP:
            return dc->bitmapHandle;
        case OBJ_PEN:
            return dc->penHandle;
        case OBJ_BRUSH:
            return dc->brushHandle;
        case OBJ_FONT:
            return dc->fontHandle;
        default:
            return nullptr;
    }
}

// DCs are refused here and go through DeleteDC instead. A stock object reports success but stays
// in the table.
BOOL DeleteObject(HGDIOBJ ho) {
    auto o = Lookup(ho);
    if (!o || o->type == OBJ_MEMDC || o->type == OBJ_DC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!o->stock)
        Remove(ho);  // a DC it is selected into keeps drawing with it until it selects another
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h) {
    auto o = Lookup(h);
    return o ? o->type : 0;
}

int GetObjectW(HANDLE h, int c, LPVOID pv) {
    auto o = Lookup(h);
    if (!o || c < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer it returns the size needed. Otherwise it copies at most c bytes and returns
    // that number, so a 16-byte struct with c = 8 copies 8 and returns 8.
    auto give = [&](const void* data, int size) {
        if (!pv)
            return size;
        const int n = std::min(c, size);
        std::memcpy(pv, data, size_t(n));
        return n;
    };
    switch (o->type) {
        case OBJ_BITMAP: {
            const auto& b = static_cast<const BitmapObject&>(*o);
            DIBSECTION ds{};
            ds.dsBm.bmWidth = b.surface->Width();
            ds.dsBm.bmHeight = b.surface->Height();
            ds.dsBm.bmWidthBytes = b.surface->Stride();
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = 32;
            // Other bitmaps report a null bmBits, because ds starts zeroed.
            if (b.dibSection) {
                ds.dsBm.bmBits = const_cast<uint8_t*>(b.surface->Data());
                ds.dsBmih = b.header;
                // The full DIBSECTION is given only to a buffer large enough for it. A smaller
                // buffer, or a size query with no buffer, gets the plain BITMAP part.
                if (pv && c >= int(sizeof(DIBSECTION)))
                    return give(&ds, sizeof ds);
            }
            return give(&ds.dsBm, sizeof ds.dsBm);
        }
        case OBJ_PEN: {
            const auto& p = static_cast<const PenObject&>(*o);
            // A LOGPEN keeps its width in the x of a POINT; y is left at 0.
            LOGPEN lp{UINT(p.style), {p.width, 0}, p.color};
            return give(&lp, sizeof lp);
        }
        case OBJ_BRUSH: {
            const auto& b = static_cast<const BrushObject&>(*o);
            LOGBRUSH lb{b.null ? UINT(BS_NULL) : UINT(BS_SOLID), b.color, 0};
            return give(&lb, sizeof lb);
        }
        case OBJ_FONT:
            return give(&static_cast<const FontObject&>(*o).logFont, sizeof(LOGFONTW));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

// There is no queue to empty here: Draw flushes the surface itself before it returns.
BOOL GdiFlush() {
    return TRUE;
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
    if (iStyle < PS_SOLID || iStyle > PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PenObject>();
    p->style = iStyle;
    p->width = std::clamp(cWidth, 1, 4096);  // 0 is the one-pixel pen
    // Keeps the three colour bytes and drops the top one: 0x02112233 becomes 0x00112233.
    p->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Insert(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<BrushObject>();
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Insert(b));
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<FontObject>();
    f->logFont = *lplf;
    // Forces a terminator, since the caller's array may be filled to its last character.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    f->font = FontFromLogFont(f->logFont);
    if (!f->font) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HFONT>(Insert(f));
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // The same size is passed for source and destination, so the copy is not scaled.
    return Blit(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop) {
    return Blit(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop);
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    // The old origin is handed out before it is overwritten. The stored clip is in surface
    // coordinates and does not move with the new origin.
    if (lppt)
        *lppt = dc->viewport;
    dc->viewport = {x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
    auto dc = LookupDc(hdc);
    if (!dc || !lppt)
        return FALSE;
    *lppt = dc->viewport;
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    auto dc = LookupDc(hdc);
    if (!dc || !dc->bitmap)
        return CLR_INVALID;
    const gfx::Surface& s = *dc->bitmap->surface;
    // From logical to surface coordinates, so the bounds test below is against the real pixels.
    x += dc->viewport.x;
    y += dc->viewport.y;
    if (x < 0 || y < 0 || x >= s.Width() || y >= s.Height())
        return CLR_INVALID;
    // The stored (premultiplied) components, as GDI reads a 32-bit DIB.
    const uint32_t p = s.Pixel(x, y);
    // The pixel has red in bits 16 to 23, while a COLORREF has it in the lowest byte: 0xFF102030
    // becomes 0x00302010.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Writes the pixel directly rather than through Draw, so it has to apply the viewport, the bounds
// and the clip itself. The clip test comes after the shift because the clip is in surface
// coordinates.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = LookupDc(hdc);
    if (!dc || !dc->bitmap)
        return CLR_INVALID;
    gfx::Surface& s = *dc->bitmap->surface;
    x += dc->viewport.x;
    y += dc->viewport.y;
    if (x < 0 || y < 0 || x >= s.Width() || y >= s.Height() ||
        (dc->clip && !dc->clip->Contains(x, y)))
        return CLR_INVALID;
    s.SetPixel(x, y, gfx::Premultiply(ColorOf(color)));
    return color & 0xFFFFFF;
}

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
    auto r = std::make_shared<RegionObject>();
    // The corners may come in any order: (10, 10, 4, 2) gives origin (4, 2), width 6 and height 8.
    r->region =
        gfx::Region({std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)});
    return static_cast<HRGN>(Insert(r));
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
    if (!lprect)
        return nullptr;
    return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    auto dst = LookupAs<RegionObject>(hrgnDst, OBJ_REGION);
    auto a = LookupAs<RegionObject>(hrgnSrc1, OBJ_REGION);
    auto b = LookupAs<RegionObject>(hrgnSrc2, OBJ_REGION);
    // RGN_COPY uses only the first source, so the second may be missing in that mode alone.
    if (!dst || !a || (iMode != RGN_COPY && !b) || iMode < RGN_AND || iMode > RGN_COPY)
        return ERROR;
    // Works on a copy, so the destination may be the same region as either source.
    gfx::Region r = a->region;
    switch (iMode) {
        case RGN_AND:
            r.Intersect(b->region);
            break;
        case RGN_OR:
            r.Unite(b->region);
            break;
        case RGN_XOR:
            r.Xor(b->region);
            break;
        case RGN_DIFF:
            r.Subtract(b->region);
            break;
        // RGN_COPY arrives here and keeps the copy as it is.
        default:
            break;
    }
    dst->region = std::move(r);
    return RegionKind(dst->region);
}

// Replaces the contents behind an existing handle. A DC that selected this region earlier keeps
// its own copy and is not affected.
BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
    auto r = LookupAs<RegionObject>(hrgn, OBJ_REGION);
    if (!r)
        return FALSE;
    r->region = gfx::Region({std::min(left, right), std::min(top, bottom), std::abs(right - left),
                             std::abs(bottom - top)});
    return TRUE;
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
    auto r = LookupAs<RegionObject>(hrgn, OBJ_REGION);
    if (!r || !lprc)
        return ERROR;
    const gfx::RectI b = r->region.Bounds();
    *lprc = {b.x, b.y, b.Right(), b.Bottom()};
    return RegionKind(r->region);
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
    auto r = LookupAs<RegionObject>(hrgn, OBJ_REGION);
    return r && r->region.Contains(x, y);
}

int OffsetRgn(HRGN hrgn, int x, int y) {
    auto r = LookupAs<RegionObject>(hrgn, OBJ_REGION);
    if (!r)
        return ERROR;
    r->region.Offset(x, y);
    return RegionKind(r->region);
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return ERROR;
    // No region means no clipping at all; the DC then draws on its whole surface.
    if (!hrgn) {
        dc->clip.reset();
        return SIMPLEREGION;
    }
    auto r = LookupAs<RegionObject>(hrgn, OBJ_REGION);
    if (!r)
        return ERROR;
    // A copy, so later changes to the region do not reach the DC. It is taken as surface
    // coordinates, with no viewport shift added.
    dc->clip = r->region;
    return RegionKind(r->region);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = LookupDc(hdc);
    if (!dc || !dc->bitmap)
        return ERROR;
    // The rectangle is logical and the clip is not, so the shift is added: a left of 5 with
    // viewport x 10 clips from column 15.
    gfx::Region r({left + dc->viewport.x, top + dc->viewport.y, right - left, bottom - top});
    if (dc->clip)
        dc->clip->Intersect(r);
    else
        dc->clip = r;
    return RegionKind(*dc->clip);
}

int GetClipBox(HDC hdc, LPRECT lprect) {
    auto dc = LookupDc(hdc);
    if (!dc || !lprect || !dc->bitmap)
        return ERROR;
    // Starts from the whole surface, so an unclipped DC reports its full extent. For a
    // 100-pixel-wide surface and viewport x 10, the box runs from -10 to 90.
    gfx::Region area({0, 0, dc->bitmap->surface->Width(), dc->bitmap->surface->Height()});
    if (dc->clip)
        area.Intersect(*dc->clip);
    const gfx::RectI b = area.Bounds();
    // In logical units: the viewport's shift taken off.
    *lprect = {b.x - dc->viewport.x, b.y - dc->viewport.y, b.Right() - dc->viewport.x,
               b.Bottom() - dc->viewport.y};
    return RegionKind(area);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    const gfx::RectD box = Box(left, top, right, bottom);
    return Draw(*dc, [&](gfx::Context& c) {
        // The fill comes first so that the outline is drawn over its edge.
        if (dc->brush && !dc->brush->null)
            c.FillRect(box, SolidPaint(dc->brush->color));
        if (dc->pen && dc->pen->style != PS_NULL) {
            // The pen lies inside the rectangle's right and bottom edges, as GDI draws it.
            const double w = std::max(1, dc->pen->width);
            gfx::Path p;
            // A stroke is centred on its path, so the path is moved in by half the pen. For a box
            // from 0 to 10 and a pen of 2, it runs from 1 to 9 and the ink covers 0 to 10.
            p.Rectangle({box.x + w / 2, box.y + w / 2, box.width - w, box.height - w});
            StrokeFigure(*dc, c, p);
        }
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    const gfx::RectD box = Box(left, top, right, bottom);
    return Draw(*dc, [&](gfx::Context& c) {
        gfx::Path p;
        // Pulled in by half a pixel on each side, so the path runs through pixel centres: a box
        // from 0 to 10 gives 0.5 to 9.5.
        p.Ellipse({box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1});
        if (dc->brush && !dc->brush->null)
            c.Fill(p, SolidPaint(dc->brush->color));
        StrokeFigure(*dc, c, p);
    });
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    auto dc = LookupDc(hdc);
    if (!dc || !apt || cpt < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Two paths from the same points: the fill follows the pixel corners, while the outline is
    // shifted by half a pixel to run through centres, so (3, 4) becomes (3.5, 4.5).
    gfx::Path fill, outline;
    for (int i = 0; i < cpt; ++i) {
        if (i == 0) {
            fill.MoveTo(apt[i].x, apt[i].y);
            outline.MoveTo(apt[i].x + 0.5, apt[i].y + 0.5);
        } else {
            fill.LineTo(apt[i].x, apt[i].y);
            outline.LineTo(apt[i].x + 0.5, apt[i].y + 0.5);
        }
    }
    // Joins the last point to the first, so the caller need not repeat it.
    fill.Close();
    outline.Close();
    // The rule matters only where the polygon overlaps itself.
    fill.SetRule(dc->polyFillMode == WINDING ? gfx::FillRule::Winding : gfx::FillRule::EvenOdd);
    return Draw(*dc, [&](gfx::Context& c) {
        if (dc->brush && !dc->brush->null)
            c.Fill(fill, SolidPaint(dc->brush->color));
        StrokeFigure(*dc, c, outline);
    });
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->position;
    dc->position = {x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    gfx::Path p;
    p.MoveTo(dc->position.x + 0.5, dc->position.y + 0.5);
    p.LineTo(x + 0.5, y + 0.5);
    // The path already holds the old start, so the position can move on here. It advances even
    // when Draw finds no surface, and the next LineTo continues from this point.
    dc->position = {x, y};
    return Draw(*dc, [&](gfx::Context& c) { StrokeFigure(*dc, c, p); });
}

// Returns the previous mode, or 0 for a bad handle or mode; both valid modes are nonzero.
int SetPolyFillMode(HDC hdc, int mode) {
    auto dc = LookupDc(hdc);
    if (!dc || (mode != ALTERNATE && mode != WINDING))
        return 0;
    const int old = dc->polyFillMode;
    dc->polyFillMode = mode;
    return old;
}

// Answers from the screen settings in the table whatever the DC is, so a memory DC reports the
// same values as a surface DC.
int GetDeviceCaps(HDC hdc, int index) {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY:
            return t.dpi;
        case HORZRES:
            return t.width;
        case VERTRES:
            return t.height;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        default:
            return 0;
    }
}

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0)
        return -1;
    // The product of two 32-bit values fits in 64 bits, so only the final quotient needs a range
    // test.
    const int64_t p = int64_t(nNumber) * nNumerator;
    // Rounded half away from zero.
    const int64_t d = nDenominator;
    // Divides magnitudes after adding half the divisor, then restores the sign: 7 * 1 / 2 gives (7
    // + 1) / 2 = 4, and -7 * 1 / 2 gives -4.
    int64_t q = (p >= 0) == (d > 0) ? (std::abs(p) + std::abs(d) / 2) / std::abs(d)
                                    : -((std::abs(p) + std::abs(d) / 2) / std::abs(d));
    // -1 is also a possible true result, so a caller cannot tell failure from it by the value
    // alone.
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return int(q);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    auto dc = LookupDc(hDC);
    auto brush = BrushOf(hbr);
    if (!dc || !lprc || !brush)
        return 0;
    // A null brush counts as success with nothing painted.
    if (brush->null)
        return 1;
    Draw(*dc, [&](gfx::Context& c) {
        c.FillRect({double(lprc->left), double(lprc->top), double(lprc->right - lprc->left),
                    double(lprc->bottom - lprc->top)},
                   SolidPaint(brush->color));
    });
    return 1;
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    auto dc = LookupDc(hDC);
    auto brush = BrushOf(hbr);
    if (!dc || !lprc || !brush)
        return 0;
    // An empty or reversed rectangle succeeds with nothing drawn.
    if (brush->null || lprc->right <= lprc->left || lprc->bottom <= lprc->top)
        return 1;
    const double l = lprc->left, t = lprc->top, w = lprc->right - lprc->left,
                 h = lprc->bottom - lprc->top;
    Draw(*dc, [&](gfx::Context& c) {
        const gfx::Paint p = SolidPaint(brush->color);
        // Four one-pixel strips inside the rectangle, painted with the brush and not the DC's pen.
        // With l = 0 and w = 10 the right strip is column 9.
        c.FillRect({l, t, w, 1}, p);
        c.FillRect({l, t + h - 1, w, 1}, p);
        c.FillRect({l, t, 1, h}, p);
        c.FillRect({l + w - 1, t, 1, h}, p);
    });
    return 1;
}
