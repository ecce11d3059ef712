// MFC's windowing subset (the Unicode build): geometry types, GDI wrappers, command targets
// with message maps, CWnd, CDialog, CWinThread and CWinApp.
//
// Message-map entries name their handlers as pointers to members where MFC takes a member
// (`ON_COMMAND(IDOK, &CMyDialog::OnOK)`, `ON_MESSAGE(WM_APP, &CMyDialog::OnApp)`); the
// ON_WM_* entries call the handler of the standard name and signature.
#pragma once

#include <afx.h>
#include <windows.h>

// A thread function gets a single untyped pointer and returns its exit code. Whatever that pointer
// refers to has to stay alive for as long as the thread uses it.
typedef UINT (*AFX_THREADPROC)(LPVOID);

// Declared ahead of their definitions because the device contexts, dialogs and free functions
// below name each other by pointer. CPaintDC's constructor, for instance, takes a CWnd pointer
// long before CWnd is complete.
class CWnd;
class CDC;
class CFont;
class CBitmap;
class CBrush;
class CRgn;
class CWinThread;
class CWinApp;
class CGdiObject;

// The handle of an object that may be null (MFC's GetSafeHwnd and friends).
HGDIOBJ AfxSafeHandle(const CGdiObject* object);
// These are free functions so that the null test falls on an ordinary argument. Inside a member
// function a compiler may assume that this is not null and drop the test.
HDC AfxSafeHandle(const CDC* object);
HWND AfxSafeHandle(const CWnd* object);

// --- Geometry -----------------------------------------------------------------------------------

class CSize : public tagSIZE {
public:
    CSize() : tagSIZE{0, 0} {}
    CSize(int x, int y) : tagSIZE{x, y} {}
    // Implicit, so a plain SIZE from a Win32 call can be handed over wherever a CSize is expected.
    CSize(SIZE s) : tagSIZE(s) {}
    BOOL operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    BOOL operator!=(SIZE s) const { return !(*this == s); }
    void operator+=(SIZE s) { cx += s.cx, cy += s.cy; }
    void operator-=(SIZE s) { cx -= s.cx, cy -= s.cy; }
    CSize operator+(SIZE s) const { return CSize(cx + s.cx, cy + s.cy); }
    CSize operator-(SIZE s) const { return CSize(cx - s.cx, cy - s.cy); }
    CSize operator-() const { return CSize(-cx, -cy); }
};

// Adds no data and no virtual functions to POINT, so both types have the same layout.
// CRect::TopLeft and BottomRight depend on that when they view two neighbouring fields of a
// rectangle as a CPoint; a new field or virtual function here would break them.
class CPoint : public tagPOINT {
public:
    CPoint() : tagPOINT{0, 0} {}
    CPoint(int x, int y) : tagPOINT{x, y} {}
    CPoint(POINT p) : tagPOINT(p) {}
    // Reads a size as a point: cx becomes x and cy becomes y.
    CPoint(SIZE s) : tagPOINT{s.cx, s.cy} {}
    // From a message's packed coordinates (signed 16-bit halves).
    explicit CPoint(LPARAM packed) : tagPOINT{GET_X_LPARAM(packed), GET_Y_LPARAM(packed)} {}
    void Offset(int dx, int dy) { x += dx, y += dy; }
    void Offset(POINT p) { Offset(p.x, p.y); }
    void SetPoint(int X, int Y) { x = X, y = Y; }
    BOOL operator==(POINT p) const { return x == p.x && y == p.y; }
    BOOL operator!=(POINT p) const { return !(*this == p); }
    void operator+=(SIZE s) { x += s.cx, y += s.cy; }
    void operator-=(SIZE s) { x -= s.cx, y -= s.cy; }
    void operator+=(POINT p) { x += p.x, y += p.y; }
    void operator-=(POINT p) { x -= p.x, y -= p.y; }
    // The operand's type decides the meaning: adding or subtracting a SIZE gives a moved point,
    // while point minus point gives the distance between them as a CSize.
    CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
    CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    // CPoint(10, 8) - CPoint(4, 3) gives CSize(6, 5), which can be added to the second point to
    // get the first back.
    CSize operator-(POINT p) const { return CSize(x - p.x, y - p.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
};

// A rectangle whose right and bottom edges lie just outside it: (10, 20, 50, 80) is 40 wide and 60
// high, and its last inner pixel is (49, 79). The constructors and setters store the edges as
// given, so right may be less than left, and Width is then negative.
class CRect : public tagRECT {
public:
    CRect() : tagRECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
    CRect(const RECT& r) : tagRECT(r) {}
    // Copies through the pointer without a null test, so the caller must pass a real rectangle.
    CRect(LPCRECT r) : tagRECT(*r) {}
    // Turns a corner and a size into edges: point (5, 5) with size (20, 10) gives (5, 5, 25, 15).
    CRect(POINT p, SIZE s) : tagRECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    CRect(POINT topLeft, POINT bottomRight)
        : tagRECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    // Gives a live view of left and top, not a copy. Writing through it moves that corner alone
    // and so changes the size; use OffsetRect or MoveToXY to move the whole rectangle. It relies
    // on RECT keeping left, top, right and bottom in that order.
    CPoint& TopLeft() { return *reinterpret_cast<CPoint*>(this); }
    CPoint& BottomRight() { return *reinterpret_cast<CPoint*>(&right); }
    const CPoint& TopLeft() const { return *reinterpret_cast<const CPoint*>(this); }
    const CPoint& BottomRight() const { return *reinterpret_cast<const CPoint*>(&right); }
    // Integer division drops the fraction towards zero: edges 0 and 5 give 2, and edges -5 and 0
    // give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Lets a CRect be passed straight to a function that takes a rectangle pointer. The pointer
    // leads to this object, so an output parameter fills it in place, and it is good just as long
    // as the object lives.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }

    // Also true for crossed edges, not just for zero size. (5, 5, 5, 9) is empty because its width
    // is 0, yet IsRectNull is false for it, as that test wants four zeros.
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Left and top belong to the rectangle, right and bottom do not, so two rectangles that share
    // an edge never both claim a point. With crossed edges no point can pass both comparisons, so
    // the answer is FALSE.
    BOOL PtInRect(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    void SetRect(POINT topLeft, POINT bottomRight) {
        SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void CopyRect(LPCRECT r) { *static_cast<RECT*>(this) = *r; }
    BOOL EqualRect(LPCRECT r) const {
        return left == r->left && top == r->top && right == r->right && bottom == r->bottom;
    }
    // Moves both opposite edges outwards, so the size grows by twice the amount: (10, 10, 20, 20)
    // inflated by 2 and 3 becomes (8, 7, 22, 23), which is 14 by 16. Negative amounts shrink it.
    void InflateRect(int x, int y) { left -= x, top -= y, right += x, bottom += y; }
    void InflateRect(SIZE s) { InflateRect(s.cx, s.cy); }
    void InflateRect(int l, int t, int r, int b) { left -= l, top -= t, right += r, bottom += b; }
    // The argument is not a place on the screen: its four fields are read as outward distances,
    // one for each edge.
    void InflateRect(LPCRECT r) { InflateRect(r->left, r->top, r->right, r->bottom); }
    // Shrinks by inflating with negated amounts and does not stop at zero size. Deflating (0, 0,
    // 10, 10) by 6 gives (6, 6, 4, 4), which IsRectEmpty reports as empty.
    void DeflateRect(int x, int y) { InflateRect(-x, -y); }
    void DeflateRect(SIZE s) { InflateRect(-s.cx, -s.cy); }
    void DeflateRect(int l, int t, int r, int b) { InflateRect(-l, -t, -r, -b); }
    void DeflateRect(LPCRECT r) { DeflateRect(r->left, r->top, r->right, r->bottom); }
    void OffsetRect(int x, int y) { left += x, right += x, top += y, bottom += y; }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    void OffsetRect(SIZE s) { OffsetRect(s.cx, s.cy); }
    // Keeps the size by turning the target into a shift from the present corner. Moving (10, 10,
    // 30, 20) to (0, 5) shifts by -10 and -5 and gives (0, 5, 20, 15).
    void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    void MoveToXY(POINT p) { MoveToXY(p.x, p.y); }
    // Swaps crossed edges so that left is not beyond right and top is not beyond bottom. Use it on
    // a rectangle dragged out in an arbitrary direction before PtInRect or Width is relied on.
    void NormalizeRect();
    // Writes the result into this object and answers whether the common area is non-empty. The
    // source pointers may include this very object, as the compound operators below show.
    BOOL IntersectRect(LPCRECT a, LPCRECT b);
    BOOL UnionRect(LPCRECT a, LPCRECT b);

    BOOL operator==(const RECT& r) const { return EqualRect(&r); }
    BOOL operator!=(const RECT& r) const { return !EqualRect(&r); }
    void operator+=(POINT p) { OffsetRect(p); }
    void operator-=(POINT p) { OffsetRect(-p.x, -p.y); }
    // This rectangle is both the first source and the target, so IntersectRect has to cope with
    // its input being overwritten. The same holds for UnionRect in the next operator.
    void operator&=(const RECT& r) { IntersectRect(this, &r); }
    void operator|=(const RECT& r) { UnionRect(this, &r); }
    CRect operator+(POINT p) const {
        CRect r(*this);
        r.OffsetRect(p);
        return r;
    }
    CRect operator-(POINT p) const {
        CRect r(*this);
        r.OffsetRect(-p.x, -p.y);
        return r;
    }
    // The answer of IntersectRect is dropped here, so a caller tests the returned rectangle with
    // IsRectEmpty to learn whether the two met.
    CRect operator&(const RECT& o) const {
        CRect r;
        r.IntersectRect(this, &o);
        return r;
    }
    CRect operator|(const RECT& o) const {
        CRect r;
        r.UnionRect(this, &o);
        return r;
    }
};

// --- GDI objects --------------------------------------------------------------------------------

class CGdiObject : public CObject {
    // Declares the static class record and its accessors, which need one matching
    // IMPLEMENT_DYNAMIC in a source file. IsKindOf and DYNAMIC_DOWNCAST tell classes apart through
    // that record. The macro also leaves the class in a public section.
    DECLARE_DYNAMIC(CGdiObject)
public:
    CGdiObject() = default;
    ~CGdiObject() override;
    // Null until a Create, Load or Attach call supplies a handle. It is untyped because pens,
    // brushes, fonts, bitmaps and regions share it; the derived classes cast it back in their
    // conversion operators.
    HGDIOBJ m_hObject = nullptr;
    // Null for a null object, as MFC callers expect.
    operator HGDIOBJ() const { return GetSafeHandle(); }
    HGDIOBJ GetSafeHandle() const { return AfxSafeHandle(this); }
    // Attach makes this object responsible for an existing handle, and Detach gives the handle up
    // without deleting it. After Detach the caller has to delete the GDI object, or it leaks.
    BOOL Attach(HGDIOBJ h);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int nCount, LPVOID lpObject) const;
    BOOL CreateStockObject(int nIndex);
    // A wrapper of a handle this object does not own (kept until the thread ends).
    static CGdiObject* FromHandle(HGDIOBJ h);
};

class CPen : public CGdiObject {
    DECLARE_DYNAMIC(CPen)
public:
    CPen() = default;
    // A constructor has no way to return CreatePen's answer. Code that must know whether the pen
    // was made should use the default constructor and call CreatePen itself, or test the handle
    // afterwards.
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
    operator HPEN() const { return static_cast<HPEN>(GetSafeHandle()); }
};

class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
public:
    CBrush() = default;
    // Explicit because COLORREF is a plain integer: without it, a number passed where a brush is
    // wanted would silently create one.
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    BOOL CreateSolidBrush(COLORREF crColor);
    BOOL CreateSysColorBrush(int nIndex);
    operator HBRUSH() const { return static_cast<HBRUSH>(GetSafeHandle()); }
    // The downcast is made without a run-time check; the HBRUSH parameter is what ensures that a
    // brush comes in. The other FromHandle forms of the GDI classes follow the same pattern.
    static CBrush* FromHandle(HBRUSH h) { return static_cast<CBrush*>(CGdiObject::FromHandle(h)); }
};

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
public:
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                    BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                    BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily,
                    LPCTSTR lpszFacename);
    // A size in tenths of a point, at the screen's DPI.
    BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC = nullptr);
    int GetLogFont(LOGFONTW* pLogFont) const;
    operator HFONT() const { return static_cast<HFONT>(GetSafeHandle()); }
    static CFont* FromHandle(HFONT h) { return static_cast<CFont*>(CGdiObject::FromHandle(h)); }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    // The bitmap takes its colour format from what pDC currently holds. A new memory context
    // starts with a monochrome bitmap selected, so pass the window's context to get a colour
    // bitmap.
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    // A BITMAP resource of the program's resource module.
    BOOL LoadBitmap(UINT nIDResource);
    BOOL LoadBitmap(LPCTSTR lpszResourceName);
    int GetBitmap(BITMAP* pBitMap) const;
    operator HBITMAP() const { return static_cast<HBITMAP>(GetSafeHandle()); }
    static CBitmap* FromHandle(HBITMAP h) {
        return static_cast<CBitmap*>(CGdiObject::FromHandle(h));
    }
};

class CRgn : public CGdiObject {
    DECLARE_DYNAMIC(CRgn)
public:
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2);
    BOOL CreateRectRgnIndirect(LPCRECT lpRect);
    // The result replaces the region held by this object, which must already have one. Create it
    // first, for example with an empty CreateRectRgn(0, 0, 0, 0); the same goes for CopyRgn.
    int CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode);
    int CopyRgn(const CRgn* pRgnSrc);
    BOOL SetRectRgn(int x1, int y1, int x2, int y2);
    BOOL SetRectRgn(LPCRECT lpRect) {
        return SetRectRgn(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
    }
    int GetRgnBox(LPRECT lpRect) const;
    int OffsetRgn(int x, int y);
    BOOL PtInRegion(int x, int y) const;
    BOOL PtInRegion(POINT p) const { return PtInRegion(p.x, p.y); }
    operator HRGN() const { return static_cast<HRGN>(GetSafeHandle()); }
    static CRgn* FromHandle(HRGN h) { return static_cast<CRgn*>(CGdiObject::FromHandle(h)); }
};

// --- Device contexts ----------------------------------------------------------------------------

class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
public:
    CDC() = default;
    ~CDC() override;
    HDC m_hDC = nullptr;
    // MFC keeps a second handle for queries such as text metrics or colours, while m_hDC takes the
    // drawing. For ordinary contexts both hold the same value, so code that replaces one by hand
    // must think of the other.
    HDC m_hAttribDC = nullptr;
    operator HDC() const { return GetSafeHdc(); }
    HDC GetSafeHdc() const { return AfxSafeHandle(this); }
    static CDC* FromHandle(HDC hDC);
    BOOL Attach(HDC hDC);
    HDC Detach();
    // Makes a memory context to draw off screen. It needs a bitmap of suitable size selected into
    // it before drawing shows a result, which BitBlt can then copy to the window.
    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();

    CGdiObject* SelectStockObject(int nIndex);
    HGDIOBJ SelectObject(HGDIOBJ h);
    // The pointer overloads answer the object that was selected before. Keep it and select it back
    // before the new object is destroyed, because GDI does not properly delete an object that is
    // still selected in a context.
    CPen* SelectObject(CPen* pPen);
    CBrush* SelectObject(CBrush* pBrush);
    CFont* SelectObject(CFont* pFont);
    // A bitmap can be selected into memory contexts alone, and into one of them at a time.
    CBitmap* SelectObject(CBitmap* pBitmap);
    // Answers the kind of the region instead of a previous object. GDI uses a copy of the region
    // for clipping, so there is nothing to select back and the CRgn may be deleted at once.
    int SelectObject(CRgn* pRgn);
    CFont* GetCurrentFont() const;
    CBitmap* GetCurrentBitmap() const;

    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                DWORD dwRop);
    BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                    int nSrcWidth, int nSrcHeight, DWORD dwRop);
    void FillRect(LPCRECT lpRect, CBrush* pBrush);
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
    void FrameRect(LPCRECT lpRect, CBrush* pBrush);
    BOOL Rectangle(int x1, int y1, int x2, int y2);
    BOOL Rectangle(LPCRECT r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL Ellipse(int x1, int y1, int x2, int y2);
    BOOL Ellipse(LPCRECT r) { return Ellipse(r->left, r->top, r->right, r->bottom); }
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    COLORREF SetPixel(int x, int y, COLORREF c);
    COLORREF GetPixel(int x, int y) const;
    BOOL DrawIcon(int x, int y, HICON hIcon);
    BOOL DrawIcon(POINT p, HICON hIcon) { return DrawIcon(p.x, p.y, hIcon); }

    // The rectangle is not const because DrawText with DT_CALCRECT writes the measured size into
    // it instead of drawing.
    int DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat);
    BOOL TextOut(int x, int y, LPCTSTR lpszString, int nCount);
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
    BOOL GetTextMetrics(LPTEXTMETRICW lpMetrics) const;
    int SetBkMode(int nBkMode);
    int GetBkMode() const;
    COLORREF SetTextColor(COLORREF crColor);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF crColor);
    COLORREF GetBkColor() const;

    int SelectClipRgn(CRgn* pRgn);
    // Can narrow the current clip area but not widen it. To undo it, the earlier clip region or
    // the saved state of the context has to be restored.
    int IntersectClipRect(int x1, int y1, int x2, int y2);
    int IntersectClipRect(LPCRECT r) {
        return IntersectClipRect(r->left, r->top, r->right, r->bottom);
    }
    int GetClipBox(LPRECT lpRect) const;
    // Answers the previous origin, which the caller passes back to undo the shift after drawing.
    CPoint SetViewportOrg(int x, int y);
    CPoint SetViewportOrg(POINT p) { return SetViewportOrg(p.x, p.y); }
    CPoint GetViewportOrg() const;
    int GetDeviceCaps(int nIndex) const;
};

// Wraps one BeginPaint and EndPaint pair, so it belongs in a WM_PAINT handler, as a local object
// whose scope covers the drawing. BeginPaint also validates the dirty area; without it Windows
// would keep sending WM_PAINT.
class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
    // Filled when painting begins. Its rcPaint field tells which part needs drawing, so a handler
    // can skip the rest.
    PAINTSTRUCT m_ps{};

protected:
    // Kept so that the destructor can end painting on the same window that began it.
    HWND m_hWnd;
};

// Borrows the client area's context for drawing outside WM_PAINT and gives it back in the
// destructor. What is drawn this way is lost at the next repaint unless the paint handler draws it
// too.
class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

// Covers the whole window with its frame and caption, so (0, 0) is the window's own corner and not
// that of the client area.
class CWindowDC : public CDC {
    DECLARE_DYNAMIC(CWindowDC)
public:
    explicit CWindowDC(CWnd* pWnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd;
};

// --- Command targets and message maps
// -------------------------------------------------------------

class CCmdTarget;

// One entry: a message (WM_COMMAND and WM_NOTIFY with a code and an id range, or a registered
// message through the variable that holds its number) and the adapter that cracks the message
// and calls the handler; the adapter answers whether it handled the message.
struct AFX_MSGMAP_ENTRY {
    // Zero in two kinds of entry: registered messages, which use pRegistered, and the terminator.
    // The number alone therefore does not mark the end of a table.
    UINT nMessage;
    // The notification code for WM_COMMAND and WM_NOTIFY entries. ON_COMMAND stores 0 here, which
    // equals BN_CLICKED and is also what menu commands carry.
    UINT nCode;
    // The id range includes both ends. An entry for a single control stores the same id twice, and
    // a range from 100 to 105 covers six ids.
    UINT nID;
    UINT nLastID;
    // Holds the variable's address, not its value, because a registered message gets its number at
    // run time. The table can thus be built before the number is known.
    const UINT* pRegistered;
    // Null in the terminating entry alone, which makes it the sign that a table has ended.
    BOOL (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
};

// One class's table and the way to its base's table, forming a chain from derived to base. The
// link is a function rather than a pointer, so no table depends on another having been initialised
// earlier.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The static function gives this class's own map, which derived maps link to; the virtual one
// gives the map of the object's real class, where a search begins. The macro leaves the class in a
// protected section, so members placed after it are protected unless a new label follows.
#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function and an array that END_MESSAGE_MAP closes, so the two must be paired with
// nothing but entries between them. ThisClass is the type the adapters cast to. Because the
// adapters are written inside a member function, they may call protected handlers. Naming a more
// distant class as baseClass makes the search skip the handlers in between.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        typedef theClass ThisClass;                     \
        typedef baseClass TheBaseClass;                 \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Adds the terminator, closes the array and links it to the base's map. Both tables are static, so
// the returned address stays good for the whole run.
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, nullptr, nullptr }                                                              \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// An entry whose adapter runs `body` with `self` (the class of the map), wParam, lParam and
// pResult in scope.
#define AFX_MSG_ADAPTER(body)                                                           \
    [](CCmdTarget* afxTarget, WPARAM wParam, LPARAM lParam, LRESULT* pResult) -> BOOL { \
        ThisClass* self = static_cast<ThisClass*>(afxTarget);                           \
        (void)self;                                                                     \
        (void)wParam;                                                                   \
        (void)lParam;                                                                   \
        (void)pResult;                                                                  \
        body;                                                                           \
        return TRUE;                                                                    \
    }
// The adapter answers TRUE after running the body, so an entry of this kind ends the search, and
// default handling happens just when the handler asks for it. Bodies for void handlers leave
// *pResult as the dispatcher set it. The trailing comma lets entries follow one another without
// separators.
#define AFX_WM_ENTRY(msg, body) {msg, 0, 0, 0, nullptr, AFX_MSG_ADAPTER(body)},
#define AFX_WND(h) CWnd::FromHandle(reinterpret_cast<HWND>(h))

// The result is passed on because it decides the fate of the window: -1 from OnCreate makes the
// creation fail, and 0 lets it go on.
#define ON_WM_CREATE() \
    AFX_WM_ENTRY(WM_CREATE, *pResult = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam)))
#define ON_WM_DESTROY() AFX_WM_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() AFX_WM_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_CLOSE() AFX_WM_ENTRY(WM_CLOSE, self->OnClose())
#define ON_WM_PAINT() AFX_WM_ENTRY(WM_PAINT, self->OnPaint())
// A nonzero answer says that the background is done. Answering TRUE without erasing is the usual
// way to avoid flicker when OnPaint covers the whole area.
#define ON_WM_ERASEBKGND()      \
    AFX_WM_ENTRY(WM_ERASEBKGND, \
                 *pResult = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))
#define ON_WM_TIMER() AFX_WM_ENTRY(WM_TIMER, self->OnTimer(UINT_PTR(wParam)))
#define ON_WM_SIZE()                                                             \
    AFX_WM_ENTRY(WM_SIZE, self->OnSize(UINT(wParam), int(short(LOWORD(lParam))), \
                                       int(short(HIWORD(lParam)))))
// The casts to short restore the sign of each 16-bit half: 0xFFF6 would read as 65526 but becomes
// -10, a normal position on a monitor left of the primary one.
#define ON_WM_MOVE() \
    AFX_WM_ENTRY(WM_MOVE, self->OnMove(int(short(LOWORD(lParam))), int(short(HIWORD(lParam)))))
#define ON_WM_SHOWWINDOW() \
    AFX_WM_ENTRY(WM_SHOWWINDOW, self->OnShowWindow(BOOL(wParam), UINT(lParam)))
// Three values come from two parameters: the low half of wParam is the activation state, the high
// half tells whether the window is minimised, and lParam is the other window.
#define ON_WM_ACTIVATE()      \
    AFX_WM_ENTRY(WM_ACTIVATE, \
                 self->OnActivate(UINT(LOWORD(wParam)), AFX_WND(lParam), BOOL(HIWORD(wParam))))
#define ON_WM_ACTIVATEAPP() \
    AFX_WM_ENTRY(WM_ACTIVATEAPP, self->OnActivateApp(BOOL(wParam), DWORD(lParam)))
#define ON_WM_SETFOCUS() AFX_WM_ENTRY(WM_SETFOCUS, self->OnSetFocus(AFX_WND(wParam)))
#define ON_WM_KILLFOCUS() AFX_WM_ENTRY(WM_KILLFOCUS, self->OnKillFocus(AFX_WND(wParam)))
#define ON_WM_ENABLE() AFX_WM_ENTRY(WM_ENABLE, self->OnEnable(BOOL(wParam)))
// Shared by the client-area button and move messages. CPoint splits lParam into signed halves, so
// 0xFFFB000A gives x = 10 and y = -5; such negative values occur while the mouse is captured
// outside the window.
#define AFX_MOUSE_ENTRY(msg, fn) AFX_WM_ENTRY(msg, self->fn(UINT(wParam), CPoint(lParam)))
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_MOUSE_ENTRY(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MBUTTONUP() AFX_MOUSE_ENTRY(WM_MBUTTONUP, OnMButtonUp)
#define ON_WM_MBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_MBUTTONDBLCLK, OnMButtonDblClk)
// The high half of wParam is a signed distance: 0xFF88 becomes -120, one notch towards the user.
// Unlike in the other client mouse messages, the point is in screen coordinates and needs
// ScreenToClient before a comparison with controls.
#define ON_WM_MOUSEWHEEL()                                     \
    AFX_WM_ENTRY(WM_MOUSEWHEEL, *pResult = self->OnMouseWheel( \
                                    UINT(LOWORD(wParam)), short(HIWORD(wParam)), CPoint(lParam)))
#define ON_WM_MOUSELEAVE() AFX_WM_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
#define ON_WM_MOUSEACTIVATE()                                                            \
    AFX_WM_ENTRY(WM_MOUSEACTIVATE,                                                       \
                 *pResult = self->OnMouseActivate(AFX_WND(wParam), UINT(LOWORD(lParam)), \
                                                  UINT(HIWORD(lParam))))
// A handler that has set a cursor answers TRUE to stop further processing; otherwise the default
// handling may replace its cursor.
#define ON_WM_SETCURSOR()                                                                          \
    AFX_WM_ENTRY(WM_SETCURSOR, *pResult = self->OnSetCursor(AFX_WND(wParam), UINT(LOWORD(lParam)), \
                                                            UINT(HIWORD(lParam))))
// The low half of lParam is the repeat count and the high half holds the flags, such as scan code
// and previous state. wParam is a virtual key for the key messages and a character for the two
// char messages.
#define AFX_KEY_ENTRY(msg, fn) \
    AFX_WM_ENTRY(msg, self->fn(UINT(wParam), UINT(LOWORD(lParam)), UINT(HIWORD(lParam))))
#define ON_WM_KEYDOWN() AFX_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_SYSKEYDOWN() AFX_KEY_ENTRY(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SYSKEYUP() AFX_KEY_ENTRY(WM_SYSKEYUP, OnSysKeyUp)
#define ON_WM_CHAR() AFX_KEY_ENTRY(WM_CHAR, OnChar)
#define ON_WM_SYSCHAR() AFX_KEY_ENTRY(WM_SYSCHAR, OnSysChar)
#define ON_WM_GETDLGCODE() AFX_WM_ENTRY(WM_GETDLGCODE, *pResult = LRESULT(self->OnGetDlgCode()))
// Windows uses the low four bits of the command internally, so a handler should compare nID &
// 0xFFF0 with constants such as SC_CLOSE.
#define ON_WM_SYSCOMMAND() AFX_WM_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(UINT(wParam), lParam))
#define ON_WM_QUERYDRAGICON() \
    AFX_WM_ENTRY(WM_QUERYDRAGICON, *pResult = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
// FALSE refuses the end of the session. OnEndSession reports afterwards whether it really ends, so
// final cleanup belongs there.
#define ON_WM_QUERYENDSESSION() \
    AFX_WM_ENTRY(WM_QUERYENDSESSION, *pResult = self->OnQueryEndSession())
#define ON_WM_ENDSESSION() AFX_WM_ENTRY(WM_ENDSESSION, self->OnEndSession(BOOL(wParam)))
#define ON_WM_POWERBROADCAST()      \
    AFX_WM_ENTRY(WM_POWERBROADCAST, \
                 *pResult = LRESULT(self->OnPowerBroadcast(UINT(wParam), lParam)))
#define ON_WM_DEVICECHANGE() \
    AFX_WM_ENTRY(WM_DEVICECHANGE, *pResult = self->OnDeviceChange(UINT(wParam), DWORD_PTR(lParam)))
#define ON_WM_CAPTURECHANGED() \
    AFX_WM_ENTRY(WM_CAPTURECHANGED, self->OnCaptureChanged(AFX_WND(lParam)))
// The point is in screen coordinates. The answer tells Windows which part of the window was hit,
// and with HTCAPTION the user can drag a window by its client area.
#define ON_WM_NCHITTEST() AFX_WM_ENTRY(WM_NCHITTEST, *pResult = self->OnNcHitTest(CPoint(lParam)))
#define ON_WM_NCLBUTTONDOWN() \
    AFX_WM_ENTRY(WM_NCLBUTTONDOWN, self->OnNcLButtonDown(UINT(wParam), CPoint(lParam)))
#define ON_WM_NCLBUTTONUP() \
    AFX_WM_ENTRY(WM_NCLBUTTONUP, self->OnNcLButtonUp(UINT(wParam), CPoint(lParam)))
#define ON_WM_NCMOUSEMOVE() \
    AFX_WM_ENTRY(WM_NCMOUSEMOVE, self->OnNcMouseMove(UINT(wParam), CPoint(lParam)))
#define ON_WM_SETTEXT() \
    AFX_WM_ENTRY(WM_SETTEXT, *pResult = self->OnSetText(reinterpret_cast<LPCTSTR>(lParam)))

// Commands: ON_COMMAND takes menu, accelerator and BN_CLICKED commands of one id.
#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, UINT(id), UINT(id), nullptr, AFX_MSG_ADAPTER((self->*(memberFxn))())},
// One handler serves the whole range, so it receives the id from the low half of wParam to tell
// the sources apart.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND,   0,       UINT(id),           \
     UINT(idLast), nullptr, AFX_MSG_ADAPTER((self->*(memberFxn))(UINT(LOWORD(wParam))))},
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
    {WM_COMMAND, UINT(wNotifyCode), UINT(id),  \
     UINT(id),   nullptr,           AFX_MSG_ADAPTER((self->*(memberFxn))())},
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {                                                        \
        WM_COMMAND, UINT(wNotifyCode),                       \
        UINT(id),   UINT(idLast),                            \
        nullptr,    AFX_MSG_ADAPTER((self->*(memberFxn))(UINT(LOWORD(wParam))))},
// BN_CLICKED is 0, so this makes the same entry as ON_COMMAND for that id.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)

// Notifications (WM_NOTIFY) by code and control id.
#define ON_NOTIFY(wNotifyCode, id, memberFxn) \
    {WM_NOTIFY, UINT(wNotifyCode),            \
     UINT(id),  UINT(id),                     \
     nullptr,   AFX_MSG_ADAPTER((self->*(memberFxn))(reinterpret_cast<NMHDR*>(lParam), pResult))},
// The id comes from the header's idFrom field. The adapter reports the notification as handled in
// any case; what the sender gets back is what the handler writes to *pResult.
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                               \
    {WM_NOTIFY,                                                                           \
     UINT(wNotifyCode),                                                                   \
     UINT(id),                                                                            \
     UINT(idLast),                                                                        \
     nullptr,                                                                             \
     AFX_MSG_ADAPTER((self->*(memberFxn))(UINT(reinterpret_cast<NMHDR*>(lParam)->idFrom), \
                                          reinterpret_cast<NMHDR*>(lParam), pResult))},
// The _EX forms' handlers answer whether they handled the notification.
#define ON_NOTIFY_EX_RANGE(wNotifyCode, id, idLast, memberFxn)                             \
    {WM_NOTIFY,                                                                            \
     UINT(wNotifyCode),                                                                    \
     UINT(id),                                                                             \
     UINT(idLast),                                                                         \
     nullptr,                                                                              \
     [](CCmdTarget* afxTarget, WPARAM, LPARAM lParam, LRESULT* pResult) -> BOOL {          \
         auto* hdr = reinterpret_cast<NMHDR*>(lParam);                                     \
         return (static_cast<ThisClass*>(afxTarget)->*(memberFxn))(UINT(hdr->idFrom), hdr, \
                                                                   pResult);               \
     }},
// A range whose two ends are the same id. Since the handler's own answer is returned, FALSE leaves
// the notification open for another entry, which plain ON_NOTIFY cannot do.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn) ON_NOTIFY_EX_RANGE(wNotifyCode, id, id, memberFxn)

// Any message to LRESULT handler(WPARAM, LPARAM); a registered one through its variable.
#define ON_MESSAGE(message, memberFxn) \
    {UINT(message),                    \
     0,                                \
     0,                                \
     0,                                \
     nullptr,                          \
     AFX_MSG_ADAPTER(*pResult = (self->*(memberFxn))(wParam, lParam))},
// Takes a UINT variable and not an expression, because its address is stored and nMessage stays 0.
// The variable must outlive the static table.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
    {0,                                                    \
     0,                                                    \
     0,                                                    \
     0,                                                    \
     &(nMessageVariable),                                  \
     AFX_MSG_ADAPTER(*pResult = (self->*(memberFxn))(wParam, lParam))},

// Base of the objects that can receive messages through maps. The adapters cast from this type
// down to the class that owns the map, so a table may be applied just to objects of that class or
// of one derived from it.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;
    // A command through the maps: TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    // A class without its own DECLARE_MESSAGE_MAP inherits this answer from its nearest base that
    // has one, and so takes part with that base's handlers.
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The first entry of the maps (this class's first, then its bases') that takes the message.
    BOOL DispatchFromMaps(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                          LRESULT* pResult);
};

// --- Windows ------------------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    // The direction of the exchange: TRUE moves values from the controls into the members and
    // checks them, FALSE fills the controls from the members.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Used by pointer alone in this header, so no definition is needed here.
struct CCreateContext;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd() = default;
    ~CWnd() override;
    // The insertion places of SetWindowPos (HWND_TOP and friends).
    static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

    // Null while no window is attached. The C++ object and the window have separate lifetimes: the
    // object can exist before creation and after destruction.
    HWND m_hWnd = nullptr;
    operator HWND() const { return GetSafeHwnd(); }
    HWND GetSafeHwnd() const { return AfxSafeHandle(this); }
    // Compares handles, so two different objects that stand for the same window are equal. Two
    // objects without a window are equal as well.
    BOOL operator==(const CWnd& w) const { return m_hWnd == w.m_hWnd; }
    BOOL operator!=(const CWnd& w) const { return m_hWnd != w.m_hWnd; }

    // The window object of a handle: its own, or a wrapper kept until the thread ends.
    static CWnd* FromHandle(HWND hWnd);
    // Answers just an object that was really attached to the handle and makes no temporary
    // wrapper. Use it to ask whether a window already belongs to a C++ object.
    static CWnd* FromHandlePermanent(HWND hWnd);
    // Ties an existing window to this object without rerouting its messages; SubclassWindow is the
    // call for that. Detach breaks the tie and leaves the window alive.
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    // Routes the window's messages through this object (its old procedure stays the default).
    BOOL SubclassWindow(HWND hWnd);
    // Looks up the child by id, so the control must exist already. OnInitDialog is the usual
    // place, while a dialog's constructor is too early.
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                        const RECT& rect, CWnd* pParentWnd, UINT nID,
                        CCreateContext* pContext = nullptr);
    // The raw form: nIDorHMenu is a child's id cast to a handle for a child window, and a menu for
    // other windows. The overload below takes a rectangle, a CWnd parent and a plain id instead.
    virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName,
                          DWORD dwStyle, int x, int y, int nWidth, int nHeight, HWND hWndParent,
                          HMENU nIDorHMenu, LPVOID lpParam = nullptr);
    virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName,
                          DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                          LPVOID lpParam = nullptr);
    // Takes the structure by reference so that an override can change styles, size or class before
    // the window is made. FALSE stops the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    virtual BOOL DestroyWindow();

    // The entry point for this window's messages. It offers a message to OnWndMsg, which searches
    // the maps, and hands it to DefWindowProc when nothing took it. An override should pass on
    // what it does not handle.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Receives WM_COMMAND before the maps are searched through OnCmdMsg. TRUE means handled, so an
    // override has to call the base for the ids it does not know, or their map entries stay
    // silent.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Sees a queued message before it is translated and dispatched; TRUE means that it was
    // consumed and must go no further. Messages delivered by SendMessage do not pass through the
    // queue and are not offered here.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Called last, after the window is gone. A window object made with new usually deletes itself
    // here, because no further message will reach it; nothing may touch the object after that.
    virtual void PostNcDestroy();
    // UpdateData calls this with an exchange object that carries the direction, so one function
    // serves both reading and filling the controls.
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // The default handling of the message being handled now.
    LRESULT Default();
    static const MSG* GetCurrentMessage();
    // Offers the message to the PreTranslateMessage of its window and of each parent up to
    // hWndStop.
    static BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);

    // Styles.
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    // Clears the bits of dwRemove and then sets those of dwAdd, so a bit named in both ends up
    // set. Nonzero nFlags also triggers a SetWindowPos call, which a change of frame styles needs
    // to become visible, for example with SWP_FRAMECHANGED.
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    static BOOL ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
    static BOOL ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);

    // Geometry and state.
    BOOL ShowWindow(int nCmdShow);
    // The first argument is a const CWnd pointer so that the address of wndTopMost and its
    // siblings fits as well as a real window. With SWP_NOZORDER it is ignored.
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    // The result is in screen coordinates, while GetClientRect gives client coordinates that start
    // at (0, 0). Convert one before comparing or combining the two.
    void GetWindowRect(LPRECT lpRect) const;
    void GetClientRect(LPRECT lpRect) const;
    void ClientToScreen(LPPOINT lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const;
    void ScreenToClient(LPRECT lpRect) const;
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsIconic() const;
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    CWnd* GetTopLevelParent() const;
    CWnd* GetWindow(UINT nCmd) const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();
    BOOL SetForegroundWindow();
    static CWnd* GetForegroundWindow();
    CWnd* SetActiveWindow();
    static CWnd* GetActiveWindow();

    // Texts, children and messages.
    void SetWindowText(LPCTSTR lpszString);
    // nMaxCount includes the terminator but GetWindowTextLength does not, so a buffer for the
    // whole text needs the length plus one.
    int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
    int GetWindowTextLength() const;
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int nID);
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    int GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const;
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const;
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Returns at once, before the message is handled, so a pointer in its parameters must stay
    // valid until then. SendMessage waits for the answer, which makes pointers to local variables
    // acceptable there.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Without a callback the ticks arrive as WM_TIMER and reach OnTimer with this id. They repeat
    // until KillTimer is called, and reusing an id on the same window replaces the earlier timer.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);

    // Painting.
    CDC* GetDC();
    CDC* GetWindowDC();
    // Gives back what GetDC or GetWindowDC borrowed. A context from BeginPaint is ended with
    // EndPaint instead.
    int ReleaseDC(CDC* pDC);
    CDC* BeginPaint(LPPAINTSTRUCT lpPaint);
    void EndPaint(LPPAINTSTRUCT lpPaint);
    // Marks the client area as dirty and draws nothing itself; the paint message comes later, when
    // the queue has nothing more urgent. Call UpdateWindow afterwards to have it painted at once.
    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
    void ValidateRect(LPCRECT lpRect);
    void UpdateWindow();
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    // The window uses the font without taking it over, so the CFont has to live at least as long
    // as the window shows it. A local CFont would be gone too early.
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    CFont* GetFont() const;
    // Layered windows.
    BOOL SetLayeredWindowAttributes(COLORREF crKey, BYTE bAlpha, DWORD dwFlags);
    // Supplies the window's whole picture from pDCSrc, with per-pixel transparency if asked for.
    // It fails on a window that has used SetLayeredWindowAttributes until the layered style is
    // cleared and set again.
    BOOL UpdateLayeredWindow(CDC* pDCDst, POINT* pptDst, SIZE* psize, CDC* pDCSrc, POINT* pptSrc,
                             COLORREF crKey, BLENDFUNCTION* pblend, DWORD dwFlags);

protected:
    WNDPROC m_pfnSuper = nullptr;  // the procedure the window had before this object took it
    // For wndTop and its siblings, whose handles are special values for SetWindowPos and not real
    // windows.
    explicit CWnd(HWND special) : m_hWnd(special) {}

    // Handlers of the standard messages: each calls the default handling.
    afx_msg int OnCreate(LPCREATESTRUCTW lpCreateStruct);
    // These handlers are not virtual. A derived class hides one by declaring the same name, and
    // Windows messages reach the new function just when the derived map has the matching ON_WM
    // entry, whose adapter calls it through ThisClass. Without that entry the base's version keeps
    // running.
    afx_msg void OnDestroy();
    // The last message a window receives. An override must call the base, which lets go of the
    // handle and leads on to PostNcDestroy.
    afx_msg void OnNcDestroy();
    afx_msg void OnClose();
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnMove(int x, int y);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnActivateApp(BOOL bActive, DWORD dwThreadID);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKillFocus(CWnd* pNewWnd);
    afx_msg void OnEnable(BOOL bEnable);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnRButtonDblClk(UINT nFlags, CPoint point);
    afx_msg void OnMButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnMButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnMButtonDblClk(UINT nFlags, CPoint point);
    afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
    afx_msg void OnMouseLeave();
    afx_msg int OnMouseActivate(CWnd* pDesktopWnd, UINT nHitTest, UINT message);
    afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSysKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSysKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSysChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg UINT OnGetDlgCode();
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg BOOL OnQueryEndSession();
    afx_msg void OnEndSession(BOOL bEnding);
    afx_msg UINT OnPowerBroadcast(UINT nPowerEvent, LPARAM nEventData);
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    afx_msg void OnCaptureChanged(CWnd* pWnd);
    afx_msg LRESULT OnNcHitTest(CPoint point);
    afx_msg void OnNcLButtonDown(UINT nHitTest, CPoint point);
    afx_msg void OnNcLButtonUp(UINT nHitTest, CPoint point);
    afx_msg void OnNcMouseMove(UINT nHitTest, CPoint point);
    afx_msg int OnSetText(LPCTSTR lpszText);

    // Free functions that must reach protected members such as m_pfnSuper, because Windows calls
    // with a handle and not with an object.
    friend LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    friend void AfxAttachCreatedWindow(HWND hWnd, void* context);

    DECLARE_MESSAGE_MAP()
};

// The window procedure of the framework's windows.
LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// A window class of the framework with these traits ("AfxWnd" and friends).
LPCTSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr,
                            HBRUSH hbrBackground = nullptr, HICON hIcon = nullptr);

// --- Dialogs ------------------------------------------------------------------------------------

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    // Remembers the template and parent without creating a window. Controls do not exist until
    // DoModal or Create has run, so they cannot be filled from a constructor.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Runs the dialog modally: the owner is disabled until EndDialog, messages go through the
    // PreTranslateMessage chain. Answers the EndDialog value, -1 when it could not be made.
    virtual INT_PTR DoModal();
    // A modeless dialog from the resource module's template.
    virtual BOOL Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    virtual BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
    // Stores a template held in memory for a later DoModal, so that memory must stay valid until
    // the dialog has been made.
    BOOL InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
    // Ends a modal loop and supplies DoModal's answer. A modeless dialog has no such loop and is
    // closed with DestroyWindow.
    void EndDialog(int nResult);

    // Runs once the controls exist and before the dialog is shown. Answer TRUE to let the system
    // place the focus, or FALSE after setting it to a chosen control.
    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // Fills controls from the template's DLGINIT data.
    BOOL ExecuteDlgInit(LPCTSTR lpszResourceName);

    void MapDialogRect(LPRECT lpRect) const;
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* pWndCtrl);
    void SetDefID(UINT nID);
    DWORD GetDefID() const;

    UINT m_nIDHelp = 0;
    // May carry a numeric resource id in pointer form instead of text, so it must not be read as a
    // string without checking. It and m_lpDialogTemplate are alternative sources of the template.
    LPCTSTR m_lpszTemplateName = nullptr;
    LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;

protected:
    // The defaults end the dialog through EndDialog. A modeless dialog should override both and
    // call DestroyWindow, as EndDialog would just hide it.
    virtual void OnOK();
    virtual void OnCancel();
    // A running modal loop; ended by EndDialog.
    BOOL m_bContinueModal = FALSE;
    // Starts at the same value that DoModal answers for a failed creation.
    INT_PTR m_nModalResult = -1;

    BOOL CreateFrom(LPCDLGTEMPLATE lpTemplate, HWND hWndParent);

    DECLARE_MESSAGE_MAP()
};

// --- Threads and the application ----------------------------------------------------------------

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;
    ~CWinThread() override;

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    // With m_bAutoDelete set, the object and this handle vanish when the thread ends. To wait on
    // the thread, start it with CREATE_SUSPENDED, set m_bAutoDelete to FALSE, call ResumeThread,
    // and delete the object after the wait.
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // The object deletes itself when its thread ends.
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur{};

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The message loop: each message through PreTranslateMessage, until WM_QUIT.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Handles one message and answers FALSE once WM_QUIT arrives, which is how Run learns to stop.
    virtual BOOL PumpMessage();
    // Called while the queue is empty, with a count that rises during one idle period. TRUE asks
    // for another call and FALSE lets the loop wait for the next message, so long work here delays
    // input.
    virtual BOOL OnIdle(LONG lCount);
    virtual CWnd* GetMainWnd();
    // The leading :: selects the Win32 function; without it the name would find this member
    // itself. The thread must already have been created for the handle to be of use.
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
    // Answers the earlier suspend count: 1 means that the thread runs now, and a higher value
    // means that it is still suspended.
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    operator HANDLE() const { return m_hThread; }
};

// A worker thread running `pfnThreadProc(pParam)`; null when the thread cannot be made.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// The program's main thread with its start-up data. A program has one such object, normally
// global, so it is constructed before AfxWinMain runs and must not expect the instance handle or
// command line in its constructor.
class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    HINSTANCE m_hInstance = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    LPCTSTR m_pszAppName = nullptr;

    // TRUE goes on to Run, and FALSE leads straight to ExitInstance. A program whose main window
    // is a modal dialog therefore runs it here and answers FALSE.
    BOOL InitInstance() override;
    int ExitInstance() override;
    int Run() override;

    HICON LoadIcon(UINT nIDResource) const;
    HICON LoadIcon(LPCTSTR lpszResourceName) const;
    // Loads one of the system's own icons, such as IDI_WARNING, and not a resource of the program.
    HICON LoadStandardIcon(LPCTSTR lpszIconName) const;
    HCURSOR LoadCursor(UINT nIDResource) const;
    HCURSOR LoadCursor(LPCTSTR lpszResourceName) const;
    HCURSOR LoadStandardCursor(LPCTSTR lpszCursorName) const;
    virtual int DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT nIDPrompt);
};

CWinApp* AfxGetApp();
LPCTSTR AfxGetAppName();
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module that resources are loaded from. It can differ from the instance handle when texts and
// dialogs live in a separate library.
HINSTANCE AfxGetResourceHandle();
// Affects the loads that follow, so it should be set before the first dialog, bitmap or string is
// needed.
void AfxSetResourceHandle(HINSTANCE hInstResource);
// Accepted: the simulated computer hosts no ActiveX controls in dialogs.
void AfxEnableControlContainer();
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// Takes its text from the string table. The default help id of -1 stands for using the prompt's
// own id.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = UINT(-1));
// Posts WM_QUIT and returns at once. The code after it still runs, and the loop ends when it
// reaches that message.
void AfxPostQuitMessage(int nExitCode);
// Offers a message to the PreTranslateMessage chain of the current thread (its main window,
// else the window and its parents).
BOOL AfxPreTranslateMessage(MSG* pMsg);
// The program's start: the application object's InitInstance, then Run or, when InitInstance
// answers FALSE, ExitInstance. Answers the exit code.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
