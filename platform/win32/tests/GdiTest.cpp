// gdi32 on memory DCs: DIB sections alias their pixels, blits copy exactly, the viewport shifts
// drawing, clip regions hold, shapes cover their rectangles and text measures consistently.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <hxgdi.h>
#include <windows.h>

namespace {

// A memory DC with a 32-bit DIB section selected into it. It owns dc and bitmap; bits points into
// the bitmap's memory and is valid only as long as the bitmap.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the DC started with, kept so that the destructor can put it back.
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;

    Dib(int w, int h, bool topDown = false) : width(w), height(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        // A negative height stores the top row first, a positive one the bottom row first.
        bi.bmiHeader.biHeight = topDown ? -h : h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
    }
    // A bitmap can't be deleted properly while it is selected into a DC, so the old one goes back
    // first.
    ~Dib() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A pixel by top-down coordinates, read from the bits (bottom-up rows for a positive height).
    uint32_t At(int x, int y, bool topDown = false) const {
        // In a bottom-up bitmap of height 30, y = 0 reads memory row 29. The struct doesn't
        // remember its row order, so topDown here must match the value given to the constructor.
        return bits[size_t(topDown ? y : height - 1 - y) * width + x];
    }
    void Keep(const std::string& name) const {
        HxSurfaceOfBitmap(bitmap)->WritePng("gdi_" + name + ".png");
    }
};

TEST(Gdi, DibSectionAliasesItsBitsBottomUp) {
    Dib d(40, 30);
    ASSERT_TRUE(d.bitmap && d.bits);
    EXPECT_NE(d.old, nullptr);  // the DC's first bitmap comes back
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Right and bottom are exclusive: rows 0 to 4 are filled and row 5 stays 0.
    RECT top{0, 0, 40, 5};
    EXPECT_TRUE(FillRect(d.dc, &top, red));
    // The pixel holds red in bits 16 to 23 with full alpha, whereas RGB() keeps red in the lowest
    // byte.
    EXPECT_EQ(d.At(10, 0), 0xFFFF0000u);
    EXPECT_EQ(d.bits[size_t(29) * 40 + 10], 0xFFFF0000u);  // the last row in memory
    EXPECT_EQ(d.At(10, 5), 0u);
    // Bits written by the program are what GDI reads.
    d.bits[0] = 0xFF00FF00;  // bottom-left
    // Row 29 is the bottom row, the first in memory. The COLORREF that comes back carries no
    // alpha.
    EXPECT_EQ(GetPixel(d.dc, 0, 29), RGB(0, 255, 0));
    DIBSECTION ds{};
    // The size passed in decides the answer: room for a DIBSECTION gets the whole structure, room
    // for a BITMAP gets just that part.
    ASSERT_EQ(GetObjectW(d.bitmap, sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, d.bits);
    EXPECT_EQ(ds.dsBm.bmWidth, 40);
    EXPECT_EQ(ds.dsBmih.biHeight, 30);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(d.bitmap, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 32);
    DeleteObject(red);
    d.Keep("dib");

    // What a DIB section refuses.
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Starts non-null so that the check below can show that a refused call clears the pointer.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // At four bytes a pixel this would take 40,000,000,000 bytes, more than a 32-bit size can
    // hold.
    bi.bmiHeader.biWidth = 100000;
    bi.bmiHeader.biHeight = 100000;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Gdi, BitBltCopiesExactlyAndTheViewportShifts) {
    Dib src(20, 20, true), dst(40, 40, true);
    // Red encodes x and blue encodes y, so a pixel copied from the wrong place shows up. The
    // largest value, 19 * 12 = 228, still fits in a byte.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            src.bits[y * 20 + x] = 0xFF000000u | uint32_t(x * 12) << 16 | uint32_t(y * 12);
    ASSERT_TRUE(BitBlt(dst.dc, 5, 7, 10, 8, src.dc, 3, 4, SRCCOPY));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The target covers x 5 to 14 and y 7 to 14. Its first pixel (5, 7) must equal source
            // pixel (3, 4), and pixels outside it must still be 0.
            const bool inside = x >= 5 && x < 15 && y >= 7 && y < 15;
            ASSERT_EQ(dst.At(x, y, true), inside ? src.At(x - 5 + 3, y - 7 + 4, true) : 0u)
                << x << "," << y;
        }
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 0x00EE0086));  // only SRCCOPY
    // StretchBlt doubles a 4 x 4 corner into 8 x 8 pixels at (30, 0).
    ASSERT_TRUE(StretchBlt(dst.dc, 30, 0, 8, 8, src.dc, 0, 0, 4, 4, SRCCOPY));
    // Halving the target coordinate finds the source pixel: columns 30 and 31 both come from
    // column 0, with no blending between neighbours.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(dst.At(30 + x, y, true), src.At(x / 2, y / 2, true)) << x << "," << y;
    // The viewport origin moves logical (0, 0) to (20, 20).
    POINT was{-1, -1};
    ASSERT_TRUE(SetViewportOrgEx(dst.dc, 20, 20, &was));
    EXPECT_EQ(was.x, 0);
    RECT r{0, 0, 4, 4};
    FillRect(dst.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(dst.At(20, 20, true), 0xFF000000u);
    EXPECT_EQ(dst.At(23, 23, true), 0xFF000000u);
    EXPECT_EQ(dst.At(24, 20, true), 0u);
    POINT now{};
    GetViewportOrgEx(dst.dc, &now);
    EXPECT_EQ(now.y, 20);
    dst.Keep("blit");
}

TEST(Gdi, ClipRegionsAndShapes) {
    Dib d(60, 40, true);
    HRGN a = CreateRectRgn(0, 0, 30, 40), b = CreateRectRgn(10, 10, 60, 20);
    // CombineRgn writes into a region that already exists, so an empty one is made first.
    HRGN both = CreateRectRgn(0, 0, 0, 0);
    // The overlap is the single rectangle (10, 10) to (30, 20). Joined with RGN_OR, the two form
    // an outline that one rectangle can't describe.
    EXPECT_EQ(CombineRgn(both, a, b, RGN_AND), SIMPLEREGION);
    RECT box{};
    EXPECT_EQ(GetRgnBox(both, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.right, 30);
    EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
    // The DC takes a copy of the region, so a still belongs to the test and is deleted at the end.
    EXPECT_EQ(SelectClipRgn(d.dc, a), SIMPLEREGION);
    GetClipBox(d.dc, &box);
    EXPECT_EQ(box.right, 30);
    SelectObject(d.dc, GetStockObject(BLACK_BRUSH));
    // Without a pen Rectangle only fills, so the pixels checked next come from the brush and the
    // clip.
    SelectObject(d.dc, GetStockObject(NULL_PEN));
    Rectangle(d.dc, 0, 0, 60, 40);
    EXPECT_EQ(d.At(29, 5, true), 0xFF000000u);
    EXPECT_EQ(d.At(30, 5, true), 0u);  // clipped
    // Null removes the clip; otherwise the shapes below, which lie right of x = 30, would not
    // appear.
    SelectClipRgn(d.dc, nullptr);
    // A rectangle with a red 1-pixel pen and no fill: the frame is inside right and bottom.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(d.dc, pen);
    EXPECT_EQ(oldPen, GetStockObject(NULL_PEN));
    SelectObject(d.dc, GetStockObject(NULL_BRUSH));
    Rectangle(d.dc, 35, 5, 45, 15);
    EXPECT_EQ(d.At(35, 5, true), 0xFFFF0000u);
    EXPECT_EQ(d.At(44, 14, true), 0xFFFF0000u);
    EXPECT_EQ(d.At(45, 14, true), 0u);
    EXPECT_EQ(d.At(40, 10, true), 0u);
    // A filled triangle covers its inside.
    SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
    // The slanted edge runs where x + y = 79: (44, 24) sums to 68 and is inside, (57, 37) sums to
    // 94 and is outside.
    const POINT tri[] = {{40, 20}, {59, 20}, {40, 39}};
    EXPECT_TRUE(Polygon(d.dc, tri, 3));
    EXPECT_EQ(d.At(44, 24, true), 0xFFFFFFFFu);
    EXPECT_EQ(d.At(57, 37, true), 0u);
    // Takes the red pen out of the DC, so that it can be deleted in the loop below.
    SelectObject(d.dc, oldPen);
    for (HGDIOBJ o : {HGDIOBJ(a), HGDIOBJ(b), HGDIOBJ(both), HGDIOBJ(pen)})
        EXPECT_TRUE(DeleteObject(o));
    EXPECT_FALSE(DeleteObject(a));                           // gone
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), DWORD(OBJ_BRUSH));
    d.Keep("shapes");
}

TEST(Gdi, TextMeasuresAndWraps) {
    Dib d(220, 140, true);
    RECT all{0, 0, 220, 140};
    FillRect(d.dc, &all, GetSysColorBrush(COLOR_INFOBK));
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading: 8 * 96 / 72 =
    // 10.67, rounded to 11.
    lf.lfHeight = -MulDiv(8, GetDeviceCaps(d.dc, LOGPIXELSY), 72);
    EXPECT_EQ(lf.lfHeight, -11);
    std::memcpy(lf.lfFaceName, u"Tahoma", sizeof u"Tahoma");
    HFONT font = CreateFontIndirectW(&lf);
    ASSERT_TRUE(font);
    HGDIOBJ oldFont = SelectObject(d.dc, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(d.dc, &tm));
    EXPECT_GT(tm.tmHeight, 11);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    SIZE s1{}, s2{};
    GetTextExtentPoint32W(d.dc, u"Volume", 6, &s1);
    GetTextExtentPoint32W(d.dc, u"Volume level", 12, &s2);
    EXPECT_GT(s1.cx, 0);
    EXPECT_GT(s2.cx, s1.cx);
    EXPECT_EQ(s1.cy, tm.tmHeight);

    const char16_t* text = u"Surround sound is on for every headset that supports it";
    const UINT flags = 0xA50;  // word break, tabs, external leading, no prefix
    // Bottom equals top, so the height starts at zero. DT_CALCRECT draws nothing; it wraps within
    // the width of 100 and moves bottom down to fit the lines.
    RECT calc{10, 10, 110, 10};
    const int h = DrawTextW(d.dc, text, -1, &calc, flags | DT_CALCRECT);
    const int lines = h / (tm.tmHeight + tm.tmExternalLeading);
    EXPECT_GT(lines, 2);
    // The division above drops a remainder, so multiplying back proves that the height is a whole
    // number of lines.
    EXPECT_EQ(h, lines * (tm.tmHeight + tm.tmExternalLeading));
    EXPECT_EQ(calc.bottom, 10 + h);
    EXPECT_LE(calc.right, 110);
    RECT one{10, 10, 110, 10};
    // A single line doesn't wrap: the height is one line and right grows past 110.
    EXPECT_EQ(DrawTextW(d.dc, text, -1, &one, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX),
              tm.tmHeight);
    EXPECT_GT(one.right, 110);

    SetBkMode(d.dc, TRANSPARENT);
    SetTextColor(d.dc, GetSysColor(COLOR_INFOTEXT));
    RECT draw{10, 10, 110, 10 + h};
    EXPECT_EQ(DrawTextW(d.dc, text, -1, &draw, flags), h);
    RECT centred{0, 100, 220, 130};
    DrawTextW(d.dc, u"&Centred", -1, &centred, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    TextOutW(d.dc, 120, 10, u"TextOut", 7);
    // Ink only inside the wrapped text's rectangle, the centred line's and TextOut's.
    const uint32_t paper = 0xFFFFFFE1u;
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 220; ++x) {
            if (d.At(x, y, true) == paper)
                continue;
            // The wrapped text gets one pixel of margin on each side. The centred line is checked
            // by its rows alone.
            const bool inWrapped = x >= 9 && x <= 111 && y >= 9 && y <= 10 + h;
            const bool inCentred = y >= 100 && y < 130;
            const bool inTextOut = x >= 119 && y >= 9 && y <= 10 + tm.tmHeight;
            ASSERT_TRUE(inWrapped || inCentred || inTextOut) << x << "," << y;
        }
    SelectObject(d.dc, oldFont);
    DeleteObject(font);
    d.Keep("text");
}

TEST(Gdi, DeviceCapsAndSystemColours) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    // The DC made beforehand must answer with the new value. The reset below matters because the
    // font heights expected in this group of tests assume 96.
    HxSetScreenDpi(120);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 120);
    HxResetScreen();
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_INFOBK), RGB(255, 255, 225));
    // Repeated calls return the same brush, which belongs to the system and is not deleted by the
    // tests.
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_BTNFACE));
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), int(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_PEN)), nullptr);
    // MulDiv rounds to the nearest whole number: 13.33 gives 13 and -10.67 gives -11. A zero
    // divisor gives -1.
    EXPECT_EQ(MulDiv(10, 96, 72), 13);
    EXPECT_EQ(MulDiv(-8, 96, 72), -11);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    DeleteDC(dc);
}

}  // namespace
