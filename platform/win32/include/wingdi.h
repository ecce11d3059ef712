// gdi32 of the simulated computer: memory device contexts on the drawing core's surfaces,
// bitmaps and DIB sections, pens, brushes, fonts, regions and blits; with user32's drawing
// calls (DrawTextW, FillRect, FrameRect, system colours).
#pragma once

#include <windef.h>
#include <winuser.h>

// --- Bitmaps ----------------------------------------------------------------------------------
#define BI_RGB 0L
// With a 40-byte header the three DWORD colour masks follow it, where bmiColors begins. That takes
// 40 + 12 = 52 bytes, more than sizeof(BITMAPINFO), so the caller has to allocate the extra room.
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // A negative height asks for top-down rows; take the absolute value before computing an image
    // size.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

// Blue comes first in memory, so pure red read as a little-endian DWORD is 0x00FF0000, while the
// COLORREF for it is 0x000000FF. Converting between the two means swapping red and blue.
typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagDIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION, *PDIBSECTION;

static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44);
// BITMAP has 20 bytes of numbers, 4 of padding and an 8-byte pointer, which makes 32. DIBSECTION
// pads before dshSection and again at its end to reach 104. Both sums need 8-byte pointers.
static_assert(sizeof(BITMAP) == 32 && sizeof(DIBSECTION) == 104);

// --- Objects ----------------------------------------------------------------------------------
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define PS_SOLID 0
#define PS_NULL 5

#define BS_SOLID 0
#define BS_NULL 1

typedef struct tagLOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
} LOGPEN;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0

typedef struct tagLOGFONTW {
    // Negative asks for a character height, positive for a cell height that includes internal
    // leading, 0 for a default. Nine points at 96 dpi is -MulDiv(9, 96, 72) = -12.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The size counts the terminator, so a face name has at most 31 characters.
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

typedef struct tagTEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    // Internal leading lies inside tmHeight, so the character height is tmHeight -
    // tmInternalLeading. External leading lies outside it, and the caller adds it between lines.
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;

// LOGFONTW is 5 * 4 + 8 + 32 * 2 = 92 bytes; TEXTMETRICW has 57 bytes of fields, rounded up to 60.
// Both hold only with a two-byte WCHAR and a four-byte LONG.
static_assert(sizeof(LOGFONTW) == 92 && sizeof(TEXTMETRICW) == 60);

// On Windows a new memory DC holds a 1 by 1 monochrome bitmap, so a real bitmap has to be selected
// before drawing shows anything.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// 32 bits per pixel only (BI_RGB, or BI_BITFIELDS with the masks of BI_RGB): premultiplied
// BGRA, bottom-up for a positive height. `hSection` must be null.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset);
// Answers the object that was selected before. Callers keep it and select it back before they
// delete their own object; for a region the answer is a region code instead of a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);
// With pv null, Windows answers the size needed. For a DIB section, c decides what is filled:
// sizeof(BITMAP) gives the first part, sizeof(DIBSECTION) the whole.
int GetObjectW(HANDLE h, int c, LPVOID pv);
DWORD GetObjectType(HGDIOBJ h);
HGDIOBJ GetStockObject(int i);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// Call this before touching a DIB section's pixels through ppvBits, since Windows may still hold
// batched drawing for it.
BOOL GdiFlush();

HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* lplf);

// --- Blits and the viewport ------------------------------------------------------------------
#define SRCCOPY 0x00CC0020
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop);
// The origin is added to logical coordinates: after (10, 20), a pixel drawn at (5, 5) lands on
// device (15, 25). lppt receives the old origin, for putting it back.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
// RGB leaves the top byte 0, so this value can't collide with a colour that it made.
#define CLR_INVALID 0xFFFFFFFF

// --- Regions and clipping ---------------------------------------------------------------------
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
HRGN CreateRectRgnIndirect(const RECT* lprect);
// hrgnDst must be an existing region; its old contents are replaced, and it may be one of the
// sources. RGN_COPY reads hrgnSrc1 only.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
int GetRgnBox(HRGN hrgn, LPRECT lprc);
BOOL PtInRegion(HRGN hrgn, int x, int y);
int OffsetRgn(HRGN hrgn, int x, int y);
// The region is in device units and copied; null removes the clip.
int SelectClipRgn(HDC hdc, HRGN hrgn);
int GetClipBox(HDC hdc, LPRECT lprect);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);

// --- Shapes -----------------------------------------------------------------------------------
#define ALTERNATE 1
#define WINDING 2
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL Polygon(HDC hdc, const POINT* apt, int cpt);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL LineTo(HDC hdc, int x, int y);
int SetPolyFillMode(HDC hdc, int mode);

// --- Text -------------------------------------------------------------------------------------
#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
int GetTextFaceW(HDC hdc, int c, LPWSTR lpName);

// --- Device capabilities ----------------------------------------------------------------------
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
int GetDeviceCaps(HDC hdc, int index);
// The product is kept in 64 bits and the quotient rounded to nearest: MulDiv(11, 96, 72) is 14.67,
// so 15, where integer division gives 14. A zero denominator answers -1.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// --- user32's drawing calls -------------------------------------------------------------------
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
// Bits 8 to 15 of the format then hold the tab width. DT_NOCLIP, DT_EXTERNALLEADING, DT_CALCRECT,
// DT_NOPREFIX and DT_END_ELLIPSIS lie in that range, so they can't be combined with it.
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_END_ELLIPSIS 0x00008000
#define DT_WORD_ELLIPSIS 0x00040000
// Answers the height of the text; with DT_CALCRECT the rectangle's right and bottom become the
// text's extent and nothing is drawn.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// A brush handle of (COLOR_... + 1) stands for that system colour.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);

#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
DWORD GetSysColor(int nIndex);
// The brush belongs to the system, so callers don't delete it as they do one from
// CreateSolidBrush.
HBRUSH GetSysColorBrush(int nIndex);

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL SetRectEmpty(LPRECT lprc);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
// dx and dy apply to each side: (10, 10, 20, 20) inflated by 2 becomes (8, 8, 22, 22), four units
// wider. Negative values shrink.
BOOL InflateRect(LPRECT lprc, int dx, int dy);
BOOL IsRectEmpty(const RECT* lprc);
BOOL PtInRect(const RECT* lprc, POINT pt);
BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);

// --- System parameters (user32; here for LOGFONTW) ----------------------------------------------
typedef struct tagNONCLIENTMETRICSW {
    // The caller sets this to the structure's size before SystemParametersInfoW with
    // SPI_GETNONCLIENTMETRICS, since the size tells which layout the buffer has.
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
    int iPaddedBorderWidth;
} NONCLIENTMETRICSW;
static_assert(sizeof(NONCLIENTMETRICSW) == 504);

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
