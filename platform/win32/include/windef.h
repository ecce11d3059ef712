// Geometry and GDI handle types shared by gdi32, user32's drawing calls and GDI+.
#pragma once

#include <winnt.h>

typedef DWORD COLORREF;
typedef DWORD* LPCOLORREF;
// Red lands in the low byte: RGB(0x12, 0x34, 0x56) is 0x00563412. The BYTE casts cut each part to
// eight bits, so 256 becomes 0.
#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))

typedef void* HGDIOBJ;
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef struct HBRUSH__* HBRUSH;
typedef struct HPEN__* HPEN;
typedef struct HFONT__* HFONT;
typedef struct HRGN__* HRGN;

// right and bottom lie just outside the rectangle, so the width is right - left with no +1.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

static_assert(sizeof(RECT) == 16 && sizeof(SIZE) == 8);
