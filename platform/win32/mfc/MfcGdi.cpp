// MFC's GDI wrappers: objects that own their handle (deleted with the object), device contexts
// and the paint, client and window DCs of a window.
#include <afxwin.h>
#include <hxgdi.h>

#include <map>
#include <memory>

#include "platform/gfx/ImageFile.h"
#include "platform/win32/kernel32/ResourceFormat.h"
#include "platform/win32/kernel32/ResourceTable.h"
#include "platform/win32/Win32Internal.h"

namespace mfc_gdi_detail {

// Both overloads are declared ahead of the template, so that Get can choose between them by handle
// type.
std::unique_ptr<CGdiObject> Make(HGDIOBJ h);
std::unique_ptr<CDC> Make(HDC h);

// Wrappers of handles the framework does not own, one per handle and thread; they let go of
// their handle before they are deleted.
template <typename T, typename H>
class TemporaryMap {
public:
    // The wrappers' destructors delete the handle they hold, so each must be emptied before the
    // map frees it.
    ~TemporaryMap() {
        for (auto& [h, o] : objects_)
            o->Detach();
    }
    T* Get(H h) {
        // The first request makes an empty slot, which is filled below; later requests for the
        // same handle return the same wrapper.
        auto& slot = objects_[h];
        if (!slot) {
            slot = Make(h);
            slot->Attach(h);
        }
        return slot.get();
    }
    // Does nothing for a handle that has no wrapper. Otherwise the wrapper is deleted and pointers
    // to it become invalid, while the handle itself lives on.
    void Forget(H h) {
        auto it = objects_.find(h);
        if (it != objects_.end()) {
            it->second->Detach();
            objects_.erase(it);
        }
    }

private:
    // The wrappers are allocated singly, so pointers given out stay valid while the map grows.
    std::map<H, std::unique_ptr<T>> objects_;
};

// A wrapper of the class the handle's kind has, so that the typed FromHandle calls give
// objects of their own class.
std::unique_ptr<CGdiObject> Make(HGDIOBJ h) {
    // The class made here is what makes the static_casts in CDC::SelectObject and GetCurrentFont
    // correct. Kinds not listed get a plain CGdiObject.
    switch (::GetObjectType(h)) {
        case OBJ_PEN:
            return std::make_unique<CPen>();
        case OBJ_BRUSH:
            return std::make_unique<CBrush>();
        case OBJ_FONT:
            return std::make_unique<CFont>();
        case OBJ_BITMAP:
            return std::make_unique<CBitmap>();
        case OBJ_REGION:
            return std::make_unique<CRgn>();
        default:
            return std::make_unique<CGdiObject>();
    }
}
std::unique_ptr<CDC> Make(HDC) {
    return std::make_unique<CDC>();
}

// Each thread has its own wrappers, which go when the thread ends. A pointer from FromHandle
// therefore must not be kept beyond that.
thread_local TemporaryMap<CGdiObject, HGDIOBJ> t_gdiObjects;
thread_local TemporaryMap<CDC, HDC> t_dcs;

}  // namespace mfc_gdi_detail

using namespace mfc_gdi_detail;

HGDIOBJ AfxSafeHandle(const CGdiObject* object) {
    // A null object gives a null handle, so callers can pass optional pointers straight on.
    return object ? object->m_hObject : nullptr;
}
HDC AfxSafeHandle(const CDC* object) {
    return object ? object->m_hDC : nullptr;
}

// --- GDI objects --------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

CGdiObject::~CGdiObject() {
    // The object owns its handle; one that must outlive it has to be taken out with Detach first.
    DeleteObject();
}

// Only stores the handle and does not delete one already held, which is why the Create methods
// call DeleteObject first. A failed GDI creation arrives as null and comes back as FALSE.
BOOL CGdiObject::Attach(HGDIOBJ h) {
    if (!h)
        return FALSE;
    m_hObject = h;
    return TRUE;
}

// Ownership passes to the caller, and the object is empty afterwards.
HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    // Detach clears m_hObject before the deletion, so a second call finds nothing and returns
    // FALSE.
    return ::DeleteObject(Detach());
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const {
    return ::GetObjectW(m_hObject, nCount, lpObject);
}

BOOL CGdiObject::CreateStockObject(int nIndex) {
    // Stock objects are shared: the object lets go of one instead of deleting it.
    DeleteObject();
    m_hObject = ::GetStockObject(nIndex);
    return m_hObject != nullptr;
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
    // The result is a borrowed wrapper from the thread's map. It is not the CPen or CFont object
    // that created the handle, so compare handles and not pointers.
    return h ? t_gdiObjects.Get(h) : nullptr;
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
    DeleteObject();
    return Attach(::CreatePen(nPenStyle, nWidth, crColor));
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
    DeleteObject();
    return Attach(::CreateSolidBrush(crColor));
}

BOOL CBrush::CreateSysColorBrush(int nIndex) {
    DeleteObject();
    // Makes a brush of its own from the colour as it is now, which the object can delete like any
    // other. A later change of the system colour does not reach it.
    return Attach(::CreateSolidBrush(::GetSysColor(nIndex)));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont) {
    DeleteObject();
    // The old font is gone even when lpLogFont is null and the call returns FALSE.
    return lpLogFont && Attach(::CreateFontIndirectW(lpLogFont));
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                       BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                       BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily,
                       LPCTSTR lpszFacename) {
    // Zeroed first, which also supplies the terminator of the face name.
    LOGFONTW lf{};
    lf.lfHeight = nHeight;
    lf.lfWidth = nWidth;
    lf.lfEscapement = nEscapement;
    lf.lfOrientation = nOrientation;
    lf.lfWeight = nWeight;
    lf.lfItalic = bItalic;
    lf.lfUnderline = bUnderline;
    lf.lfStrikeOut = cStrikeOut;
    lf.lfCharSet = nCharSet;
    lf.lfOutPrecision = nOutPrecision;
    lf.lfClipPrecision = nClipPrecision;
    lf.lfQuality = nQuality;
    lf.lfPitchAndFamily = nPitchAndFamily;
    // Copies at most LF_FACESIZE - 1 characters, that is 31, so the last one stays zero. A null
    // name leaves the face empty.
    for (size_t i = 0; lpszFacename && lpszFacename[i] && i + 1 < LF_FACESIZE; ++i)
        lf.lfFaceName[i] = lpszFacename[i];
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC) {
    const int dpi = ::GetDeviceCaps(pDC ? pDC->m_hDC : nullptr, LOGPIXELSY);
    // nPointSize is in tenths of a point, hence 720 for the 72 points of an inch. Size 90 at 96
    // dpi gives 90 * 96 / 720 = 12. The minus sign asks for a character height instead of a cell
    // height.
    return CreateFont(-MulDiv(nPointSize, dpi, 720), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                      0, 0, 0, 0, lpszFaceName);
}

int CFont::GetLogFont(LOGFONTW* pLogFont) const {
    // Returns the number of bytes written, 0 on failure.
    return GetObject(int(sizeof(LOGFONTW)), pLogFont);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    DeleteObject();
    return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, nWidth, nHeight));
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    return LoadBitmap(MAKEINTRESOURCEW(nIDResource));
}

BOOL CBitmap::LoadBitmap(LPCTSTR lpszResourceName) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC r = FindResourceW(module, lpszResourceName, RT_BITMAP);
    if (!r)
        return FALSE;
    // A bitmap resource is a DIB without the file header, so it goes to DecodeDib as it is, with
    // its size as the bound.
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    hx::gfx::DecodedImage d =
        hx::gfx::DecodeDib(std::span<const BYTE>(bytes, SizeofResource(module, r)));
    if (d.status != hx::gfx::ImageStatus::Ok)
        return FALSE;
    // The old bitmap is dropped only once the new one is decoded, so a missing or unreadable
    // resource leaves the object as it was.
    DeleteObject();
    return Attach(HxCreateBitmapOnSurface(d.surface));
}

int CBitmap::GetBitmap(BITMAP* pBitMap) const {
    return GetObject(int(sizeof(BITMAP)), pBitMap);
}

BOOL CRgn::CreateRectRgn(int x1, int y1, int x2, int y2) {
    DeleteObject();
    return Attach(::CreateRectRgn(x1, y1, x2, y2));
}

BOOL CRgn::CreateRectRgnIndirect(LPCRECT lpRect) {
    DeleteObject();
    // The old region is deleted before the null test, so a null rectangle leaves the object empty.
    return lpRect && Attach(::CreateRectRgnIndirect(lpRect));
}

int CRgn::CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode) {
    // GDI writes the result into an existing region, so this object must already hold one, for
    // example from CreateRectRgn(0, 0, 0, 0). The return value is the kind of the resulting
    // region, or ERROR.
    return ::CombineRgn(*this, pRgn1 ? HRGN(*pRgn1) : nullptr, pRgn2 ? HRGN(*pRgn2) : nullptr,
                        nCombineMode);
}

int CRgn::CopyRgn(const CRgn* pRgnSrc) {
    // RGN_COPY uses only the first source. As with CombineRgn, this object must already hold a
    // region.
    return ::CombineRgn(*this, pRgnSrc ? HRGN(*pRgnSrc) : nullptr, nullptr, RGN_COPY);
}

BOOL CRgn::SetRectRgn(int x1, int y1, int x2, int y2) {
    // Changes the region in place and keeps the handle, whereas CreateRectRgn replaces it.
    return ::SetRectRgn(*this, x1, y1, x2, y2);
}

int CRgn::GetRgnBox(LPRECT lpRect) const {
    return ::GetRgnBox(*this, lpRect);
}

int CRgn::OffsetRgn(int x, int y) {
    return ::OffsetRgn(*this, x, y);
}

BOOL CRgn::PtInRegion(int x, int y) const {
    return ::PtInRegion(*this, x, y);
}

// --- Device contexts ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

CDC::~CDC() {
    // DeleteDC suits only DCs that were created. The paint, client and window classes empty the
    // object in their own destructors, which run before this one.
    if (m_hDC)
        ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC hDC) {
    // A borrowed wrapper of the calling thread; CWnd::ReleaseDC ends its life through
    // ForgetTemporaryDC.
    return hDC ? t_dcs.Get(hDC) : nullptr;
}

BOOL CDC::Attach(HDC hDC) {
    if (!hDC)
        return FALSE;
    // Both handles name the same DC. Drawing and setters use m_hDC, while text measuring and
    // getters such as GetBkMode read m_hAttribDC.
    m_hDC = m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = m_hAttribDC = nullptr;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    // Call it on an empty object, since Attach does not delete a DC already held. A new memory DC
    // has only a 1 by 1 monochrome bitmap, so select a bitmap before drawing.
    return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr));
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    // Emptied before the deletion, so the destructor does not delete the DC a second time.
    return ::DeleteDC(Detach());
}

CGdiObject* CDC::SelectStockObject(int nIndex) {
    // Returns the object that was selected before, or null on failure.
    return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(nIndex)));
}
HGDIOBJ CDC::SelectObject(HGDIOBJ h) {
    return ::SelectObject(m_hDC, h);
}
CPen* CDC::SelectObject(CPen* pPen) {
    // GDI returns the previous object of the same kind, so the cast matches the class that Make
    // chose. Select the returned pen back before the new one is deleted, because a selected object
    // must not be deleted.
    return static_cast<CPen*>(CGdiObject::FromHandle(::SelectObject(m_hDC, AfxSafeHandle(pPen))));
}
CBrush* CDC::SelectObject(CBrush* pBrush) {
    return static_cast<CBrush*>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, AfxSafeHandle(pBrush))));
}
CFont* CDC::SelectObject(CFont* pFont) {
    return static_cast<CFont*>(CGdiObject::FromHandle(::SelectObject(m_hDC, AfxSafeHandle(pFont))));
}
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    return static_cast<CBitmap*>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, AfxSafeHandle(pBitmap))));
}
int CDC::SelectObject(CRgn* pRgn) {
    // A region has no previous object to return: the int is the kind of the clip region. GDI
    // copies the region, so pRgn may be deleted afterwards, and null removes the clipping.
    return ::SelectClipRgn(m_hDC, pRgn ? HRGN(*pRgn) : nullptr);
}
CFont* CDC::GetCurrentFont() const {
    // The font stays selected in the DC; the wrapper only borrows it.
    return static_cast<CFont*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)));
}
CBitmap* CDC::GetCurrentBitmap() const {
    return static_cast<CBitmap*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                 DWORD dwRop) {
    // The source may be null for raster operations that read none, such as PATCOPY.
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                    dwRop);
}
BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                     int nSrcWidth, int nSrcHeight, DWORD dwRop) {
    return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                        nSrcWidth, nSrcHeight, dwRop);
}
void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    ::FillRect(m_hDC, lpRect, pBrush ? HBRUSH(*pBrush) : nullptr);
}
void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    // The brush lives for this call only and is not selected, so the DC's own brush and background
    // colour stay as they were.
    HBRUSH b = ::CreateSolidBrush(clr);
    ::FillRect(m_hDC, lpRect, b);
    ::DeleteObject(b);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    // The right and bottom edges are exclusive: x = 10 and cx = 5 give right = 15 and fill columns
    // 10 to 14.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, clr);
}
void CDC::FrameRect(LPCRECT lpRect, CBrush* pBrush) {
    ::FrameRect(m_hDC, lpRect, pBrush ? HBRUSH(*pBrush) : nullptr);
}
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
    return ::Rectangle(m_hDC, x1, y1, x2, y2);
}
BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
    return ::Ellipse(m_hDC, x1, y1, x2, y2);
}
CPoint CDC::MoveTo(int x, int y) {
    // Zeroed so that a failed call returns (0, 0) and not stray values.
    POINT old{};
    ::MoveToEx(m_hDC, x, y, &old);
    return CPoint(old);
}
BOOL CDC::LineTo(int x, int y) {
    // The end point itself is not drawn, but it becomes the current position for the next LineTo.
    return ::LineTo(m_hDC, x, y);
}
COLORREF CDC::SetPixel(int x, int y, COLORREF c) {
    return ::SetPixel(m_hDC, x, y, c);
}
COLORREF CDC::GetPixel(int x, int y) const {
    return ::GetPixel(m_hDC, x, y);
}
BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    return ::DrawIcon(m_hDC, x, y, hIcon);
}
int CDC::DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
    return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
}
BOOL CDC::TextOut(int x, int y, LPCTSTR lpszString, int nCount) {
    return ::TextOutW(m_hDC, x, y, lpszString, nCount);
}
CSize CDC::GetTextExtent(LPCTSTR lpszString, int nCount) const {
    // Stays 0 by 0 if the measuring fails.
    SIZE s{};
    ::GetTextExtentPoint32W(m_hAttribDC, lpszString, nCount, &s);
    return CSize(s);
}
BOOL CDC::GetTextMetrics(LPTEXTMETRICW lpMetrics) const {
    return ::GetTextMetricsW(m_hAttribDC, lpMetrics);
}
int CDC::SetBkMode(int nBkMode) {
    return ::SetBkMode(m_hDC, nBkMode);
}
int CDC::GetBkMode() const {
    return ::GetBkMode(m_hAttribDC);
}
COLORREF CDC::SetTextColor(COLORREF crColor) {
    return ::SetTextColor(m_hDC, crColor);
}
COLORREF CDC::GetTextColor() const {
    return ::GetTextColor(m_hAttribDC);
}
COLORREF CDC::SetBkColor(COLORREF crColor) {
    return ::SetBkColor(m_hDC, crColor);
}
COLORREF CDC::GetBkColor() const {
    return ::GetBkColor(m_hAttribDC);
}
int CDC::SelectClipRgn(CRgn* pRgn) {
    return ::SelectClipRgn(m_hDC, pRgn ? HRGN(*pRgn) : nullptr);
}
int CDC::IntersectClipRect(int x1, int y1, int x2, int y2) {
    // Can only shrink the clip region; SelectClipRgn(nullptr) opens it up again.
    return ::IntersectClipRect(m_hDC, x1, y1, x2, y2);
}
int CDC::GetClipBox(LPRECT lpRect) const {
    return ::GetClipBox(m_hDC, lpRect);
}
CPoint CDC::SetViewportOrg(int x, int y) {
    // The old origin is returned so that the caller can put it back after drawing with a shifted
    // one.
    POINT old{};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}
CPoint CDC::GetViewportOrg() const {
    POINT p{};
    ::GetViewportOrgEx(m_hAttribDC, &p);
    return CPoint(p);
}
int CDC::GetDeviceCaps(int nIndex) const {
    return ::GetDeviceCaps(m_hAttribDC, nIndex);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(AfxSafeHandle(pWnd)) {
    // BeginPaint also validates the update region, so this class belongs in a WM_PAINT handler;
    // elsewhere use CClientDC.
    Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
    // EndPaint releases the DC through m_ps. The handle is taken out first, or ~CDC would call
    // DeleteDC on it.
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? AfxSafeHandle(pWnd) : nullptr) {
    // A null pWnd gives a null window, for which GetDC returns the DC of the whole screen.
    Attach(::GetDC(m_hWnd));
}
// Detach both supplies the handle and empties the object, so ~CDC has nothing left to delete.
CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd ? AfxSafeHandle(pWnd) : nullptr) {
    // Covers the whole window with its caption and borders, and the origin is the window's corner,
    // not the client area's.
    Attach(::GetWindowDC(m_hWnd));
}
CWindowDC::~CWindowDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

namespace mfc_gdi_detail {
// CWnd::ReleaseDC lets go of the wrapper GetDC gave out.
void ForgetTemporaryDC(HDC dc) {
    // Looks only in the calling thread's map, so it must run on the thread that got the wrapper.
    // It does not release the DC itself.
    t_dcs.Forget(dc);
}
}  // namespace mfc_gdi_detail
