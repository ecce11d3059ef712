// GDI+ over the drawing core: premultiplied bitmaps, images through source rectangles and colour
// matrices, transforms and their orders, clips, gradients and text measured against its ink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gdiplus.h>
#include <hxgdi.h>

#include "platform/win32/tests/Win32Fixture.h"

using namespace Gdiplus;

namespace {

// Keeps GDI+ running for the length of a test. Bitmaps, brushes and graphics are locals of the
// test body, so they are destroyed before TearDown shuts GDI+ down.
class GdiplusTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        GdiplusStartupInput in;
        ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: GDI+ ends before the base fixture does.
        GdiplusShutdown(token_);
        Win32Test::TearDown();
    }
    static void Keep(const Bitmap& b, const std::string& name) {
        b.Surface()->WritePng("gdiplus_" + name + ".png");
    }
    ULONG_PTR token_ = 0;
};

// Returns the colour as 0xAARRGGBB with straight, not premultiplied, channels. A failed GetPixel
// is recorded as a test failure, but the test carries on. The cast is there because GetPixel is
// not a const method.
ARGB PixelOf(const Bitmap& b, int x, int y) {
    Color c;
    EXPECT_EQ(const_cast<Bitmap&>(b).GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

TEST_F(GdiplusTest, StartupTakesVersionOne) {
    GdiplusStartupInput in;
    // The constructor sets version 1, so the test has to ask for 2 itself. Both refused calls
    // leave the fixture's own session running.
    in.GdiplusVersion = 2;
    ULONG_PTR t = 0;
    EXPECT_EQ(GdiplusStartup(&t, &in, nullptr), UnsupportedGdiplusVersion);
    EXPECT_EQ(GdiplusStartup(&t, nullptr, nullptr), InvalidParameter);
}

TEST_F(GdiplusTest, HalfRedIsStoredPremultiplied) {
    Bitmap b(20, 20, PixelFormat32bppPARGB);
    ASSERT_EQ(b.GetLastStatus(), Ok);
    Graphics g(&b);
    SolidBrush half(Color(128, 255, 0, 0));
    ASSERT_EQ(g.FillRectangle(&half, 0, 0, 20, 20), Ok);
    Color c;
    ASSERT_EQ(b.GetPixel(10, 10, &c), Ok);
    // GetPixel divides the alpha out again, so red reads as 255 here although memory holds about
    // 128.
    EXPECT_NEAR(c.GetA(), 128, 1);
    EXPECT_NEAR(c.GetR(), 255, 1);
    EXPECT_EQ(c.GetG(), 0);
    BitmapData d{};
    Rect all(0, 0, 20, 20);
    ASSERT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
    // Stride counts bytes, hence the division by 4: 10 * 80 / 4 + 10 = 210, the index of pixel
    // (10, 10).
    const uint32_t p = static_cast<const uint32_t*>(d.Scan0)[10 * d.Stride / 4 + 10];
    EXPECT_NEAR(int(p >> 16 & 0xFF), 128, 1);  // premultiplied red
    // A bitmap can be locked once at a time; the lock above has to be undone before the ARGB lock
    // further down.
    EXPECT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d), WrongState);
    // Reading the status also resets it to Ok, which is why the second read differs.
    EXPECT_EQ(b.GetLastStatus(), WrongState);
    EXPECT_EQ(b.GetLastStatus(), Ok);  // answered once
    ASSERT_EQ(b.UnlockBits(&d), Ok);
    // Straight pixels through an ARGB lock, written back.
    ASSERT_EQ(b.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d),
              Ok);
    auto* row = static_cast<uint32_t*>(d.Scan0);
    EXPECT_NEAR(int(row[0] >> 16 & 0xFF), 255, 1);
    // Half-transparent blue in straight form. UnlockBits converts it back to the bitmap's
    // premultiplied format, and PixelOf then reads blue as 255 again.
    row[0] = 0x800000FF;
    ASSERT_EQ(b.UnlockBits(&d), Ok);
    EXPECT_NEAR(int(PixelOf(b, 0, 0) & 0xFF), 255, 1);
    // Starts inside, but 15 + 10 = 25 passes the edge at 20; a rectangle that lies partly outside
    // is refused, not trimmed.
    Rect outside(15, 15, 10, 10);
    EXPECT_EQ(b.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
    EXPECT_EQ(b.GetPixel(20, 0, &c), InvalidParameter);
}

TEST_F(GdiplusTest, DrawingOnADibSectionsDc) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, 32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    {
        // The inner block ends the Graphics before the pixels are read and before the bitmap
        // leaves the DC.
        Graphics g(dc);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        SolidBrush blue(Color(255, 0, 0, 255));
        g.FillRectangle(&blue, 0, 0, 10, 4);  // the top rows: the last in memory
    }
    const auto* px = static_cast<const uint32_t*>(bits);
    // With 32 bottom-up rows, the top row is memory row 31. Index 5 lies in the bottom row, which
    // the fill didn't reach.
    EXPECT_EQ(px[31 * 64 + 5], 0xFF0000FFu);
    EXPECT_EQ(px[5], 0u);
    // The bitmap through Bitmap(HBITMAP): its pixels, opaque.
    Bitmap copy(dib, nullptr);
    EXPECT_EQ(copy.GetPixelFormat(), PixelFormat32bppRGB);
    EXPECT_EQ(PixelOf(copy, 5, 0), 0xFF0000FFu);
    // Nothing was drawn here and the DIB holds 0, but the RGB format has no alpha, so the pixel
    // reads as opaque black.
    EXPECT_EQ(PixelOf(copy, 5, 20), 0xFF000000u);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}

TEST_F(GdiplusTest, ImagesThroughSourceRectanglesAndColourMatrices) {
    Bitmap src(200, 100, PixelFormat32bppARGB);
    {
        Graphics g(&src);
        SolidBrush red(Color(255, 255, 0, 0)), green(Color(255, 0, 255, 0));
        g.FillRectangle(&red, 0, 0, 100, 100);
        g.FillRectangle(&green, 100, 0, 100, 100);
    }
    Bitmap dst(120, 80, PixelFormat32bppPARGB);
    Graphics g(&dst);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    // The green half, scaled by 0.5, to (10, 10).
    ASSERT_EQ(g.DrawImage(&src, Rect(10, 10, 50, 50), 100, 0, 100, 100, UnitPixel), Ok);
    // The first target column must be pure green: the bicubic filter may not mix in red from the
    // source pixels just left of x = 100.
    EXPECT_EQ(PixelOf(dst, 10, 10), 0xFF00FF00u);
    EXPECT_EQ(PixelOf(dst, 59, 59), 0xFF00FF00u);
    EXPECT_EQ(PixelOf(dst, 60, 30) >> 24, 0u);
    EXPECT_EQ(PixelOf(dst, 9, 30) >> 24, 0u);
    // Alpha scaled by 0.4, then by 0.5 x 0.4.
    struct Case {
        float scale;
        int alpha;
        int x;
    };
    for (const Case k : {Case{0.4f, 102, 70}, Case{0.2f, 51, 95}}) {
        // An identity matrix leaves the colours alone; entry [3][3] scales alpha. From an opaque
        // source, 0.4 * 255 = 102 and 0.2 * 255 = 51.
        ColorMatrix m{};
        for (int i = 0; i < 5; ++i)
            m.m[i][i] = 1;
        m.m[3][3] = k.scale;
        ImageAttributes attrs;
        ASSERT_EQ(attrs.SetColorMatrix(&m), Ok);
        ASSERT_EQ(g.DrawImage(&src, Rect(k.x, 10, 20, 20), 0, 0, 20, 20, UnitPixel, &attrs), Ok);
        Color c;
        dst.GetPixel(k.x + 10, 20, &c);
        EXPECT_EQ(c.GetA(), k.alpha);
        EXPECT_NEAR(c.GetR(), 255, 2);
    }
    // A scaled transform of (3, 0, 0, 3, -3, -3) puts image pixel (1, 1) at the origin.
    Bitmap small(4, 4, PixelFormat32bppARGB);
    small.SetPixel(1, 1, Color(255, 0, 0, 255));
    Bitmap big(12, 12, PixelFormat32bppARGB);
    Graphics gb(&big);
    gb.SetInterpolationMode(InterpolationModeNearestNeighbor);
    Matrix t(3, 0, 0, 3, -3, -3);
    gb.SetTransform(&t);
    gb.DrawImage(&small, 0, 0);
    // With x' = 3x - 3, image pixel (1, 1) covers 0 to 3 in both directions, so (1, 1) is blue and
    // (3, 3) is already past it.
    EXPECT_EQ(PixelOf(big, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(big, 3, 3) >> 24, 0u);
    Keep(dst, "images");
}

TEST_F(GdiplusTest, FilesThatDoNotLoadDrawNothing) {
    // The signature is that of a PNG but the rest is not, so the file opens and then fails to
    // decode. That gives InvalidParameter, unlike the FileNotFound of an absent file.
    Write("Skin/bad.png", std::string("\x89PNG\r\n\x1a\nnot really", 19));
    Bitmap bad(u"C:\\Skin\\bad.png");
    EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(bad.GetWidth(), 0u);
    Bitmap missing(u"C:\\Skin\\none.png");
    EXPECT_EQ(missing.GetLastStatus(), FileNotFound);
    Bitmap target(10, 10, PixelFormat32bppARGB);
    Graphics g(&target);
    EXPECT_NE(g.DrawImage(&bad, 0, 0, 10, 10), Ok);
    EXPECT_EQ(PixelOf(target, 5, 5), 0u);

    // A PNG written here reads back through the sandbox.
    auto s = hx::gfx::Surface::Create(3, 2);
    // The last pixel of the 3 x 2 image. With alpha 255 premultiplying changes nothing, so 1, 2, 3
    // come back exactly.
    s->SetPixel(2, 1, hx::gfx::Premultiply({255, 1, 2, 3}));
    std::filesystem::create_directories(Host("Skin"));
    ASSERT_TRUE(s->WritePng(Host("Skin/good.png")));
    Bitmap good(u"C:\\skin\\GOOD.png");
    ASSERT_EQ(good.GetLastStatus(), Ok);
    EXPECT_EQ(good.GetWidth(), 3u);
    EXPECT_EQ(PixelOf(good, 2, 1), 0xFF010203u);
    HBITMAP h = nullptr;
    // The new bitmap belongs to the caller, hence the DeleteObject at the end. The transparent
    // background leaves empty pixels at 0.
    ASSERT_EQ(good.GetHBITMAP(Color(0, 0, 0, 0), &h), Ok);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(h, sizeof ds, &ds), int(sizeof ds));
    // The negative height means top-down rows, so pixel (2, 1) is at index 1 * 3 + 2 = 5.
    EXPECT_EQ(ds.dsBmih.biHeight, -2);
    EXPECT_EQ(static_cast<const uint32_t*>(ds.dsBm.bmBits)[5], 0xFF010203u);
    EXPECT_EQ(static_cast<const uint32_t*>(ds.dsBm.bmBits)[0], 0u);
    DeleteObject(h);
}

TEST_F(GdiplusTest, GradientsTile) {
    Bitmap b(100, 10, PixelFormat32bppARGB);
    Graphics g(&b);
    // The gradient is 20 pixels wide and the filled area 100, so the tile repeats five times.
    LinearGradientBrush brush(Rect(0, 0, 20, 10), Color(255, 0, 0, 0), Color(255, 0, 0, 255),
                              LinearGradientModeHorizontal);
    EXPECT_EQ(brush.GetWrapMode(), WrapModeTile);
    // A linear gradient can't clamp; the refusal is reported as InvalidParameter.
    EXPECT_EQ(brush.SetWrapMode(WrapModeClamp), InvalidParameter);
    ASSERT_EQ(brush.SetWrapMode(WrapModeTile), Ok);
    g.FillRectangle(&brush, 0, 0, 100, 10);
    // Compares a point with its copies one, two and four tiles on, such as 3 with 23, 43 and 83.
    // The last, 17 + 80 = 97, is still inside the bitmap.
    for (int x : {3, 10, 17})
        for (int k : {1, 2, 4})
            EXPECT_NEAR(int(PixelOf(b, x, 5) & 0xFF), int(PixelOf(b, x + 20 * k, 5) & 0xFF), 2)
                << x << " " << k;
    // Blue must rise within a tile; a flat colour would pass the comparison above.
    EXPECT_LT(PixelOf(b, 3, 5) & 0xFF, PixelOf(b, 17, 5) & 0xFF);
    Keep(b, "gradient");
}

TEST_F(GdiplusTest, MatrixOrdersAndRotatedCorners) {
    // The corners of a 100 x 40 box turned by 30 degrees about its centre, then rounded.
    Matrix m;
    // Calls prepend by default, so the last one acts on a point first: the centre moves to the
    // origin, the box turns, and the centre moves back.
    m.Translate(50, 20);
    m.Rotate(30);
    m.Translate(-50, -20);
    Point corners[4] = {{0, 0}, {100, 0}, {100, 40}, {0, 40}};
    ASSERT_EQ(m.TransformPoints(corners, 4), Ok);
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    int minX = 1 << 20, maxX = -(1 << 20), minY = 1 << 20, maxY = -(1 << 20);
    const int in[4][2] = {{0, 0}, {100, 0}, {100, 40}, {0, 40}};
    for (int i = 0; i < 4; ++i) {
        const double dx = in[i][0] - 50, dy = in[i][1] - 20;
        // Integer points are rounded to the nearest whole number, halves upwards. Corner (0, 0)
        // goes to (16.70, -22.32) and becomes (17, -22).
        EXPECT_EQ(corners[i].X, int(std::floor(50 + c * dx - s * dy + 0.5)));
        EXPECT_EQ(corners[i].Y, int(std::floor(20 + s * dx + c * dy + 0.5)));
        minX = std::min(minX, corners[i].X);
        maxX = std::max(maxX, corners[i].X);
        minY = std::min(minY, corners[i].Y);
        maxY = std::max(maxY, corners[i].Y);
    }
    // The turned box is about 106.6 wide and 84.6 high. Each of the two corners that set an extent
    // can be off by half a pixel, hence the tolerance of 1.
    EXPECT_NEAR(maxX - minX, 100 * c + 40 * s, 1.0);  // corners rounded one by one
    EXPECT_NEAR(maxY - minY, 100 * s + 40 * c, 1.0);

    // Shear then scale: prepended, the shear acts on the scaled points' source; appended, after.
    Matrix pre, app;
    pre.Scale(2, 3);
    pre.Shear(0.5f, 0);
    app.Scale(2, 3);
    app.Shear(0.5f, 0, MatrixOrderAppend);
    PointF a(0, 10), b(0, 10);
    pre.TransformPoints(&a);
    app.TransformPoints(&b);
    EXPECT_FLOAT_EQ(a.X, 10);  // shear first: x = 0.5 * 10, then scaled by 2
    EXPECT_FLOAT_EQ(a.Y, 30);
    EXPECT_FLOAT_EQ(b.X, 15);  // scale first: y = 30, then sheared: x = 0.5 * 30
    EXPECT_FLOAT_EQ(b.Y, 30);
    REAL e[6];
    pre.GetElements(e);
    EXPECT_FLOAT_EQ(e[2], 1.0f);  // m21: the shear of x by y, scaled by 2
    // A matrix of zeros has determinant 0 and so no inverse.
    Matrix bad(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(bad.Invert(), InvalidParameter);
}

TEST_F(GdiplusTest, PathClipAndFigures) {
    Bitmap b(80, 60, PixelFormat32bppARGB);
    Graphics g(&b);
    g.Clear(Color(255, 255, 255, 255));
    GraphicsPath clip;
    clip.AddEllipse(10, 10, 40, 40);
    g.SetClip(&clip);
    SolidBrush black(Color(255, 0, 0, 0));
    g.FillRectangle(&black, 0, 0, 80, 60);
    EXPECT_EQ(PixelOf(b, 30, 30), 0xFF000000u);
    // Inside the ellipse's bounding box, but about 26 from the centre (30, 30) while the radius is
    // 20.
    EXPECT_EQ(PixelOf(b, 11, 11), 0xFFFFFFFFu);  // outside the ellipse
    EXPECT_EQ(PixelOf(b, 60, 30), 0xFFFFFFFFu);
    // The frame and the text lie mostly outside the ellipse and would be cut away by the clip.
    g.ResetClip();
    // A rounded frame of arcs and lines, and bold text outlines.
    GraphicsPath p;
    // Angles run clockwise from the x axis, so this arc goes from (55, 10) up to (60, 5). The
    // parts follow in drawing order, and CloseFigure joins (75, 25) to the start.
    p.AddArc(55, 5, 10, 10, 180, 90);
    p.AddLine(60, 5, 70, 5);
    p.AddArc(65, 5, 10, 10, 270, 90);
    p.AddLine(75, 10, 75, 25);
    p.CloseFigure();
    RectF bounds;
    p.GetBounds(&bounds);
    EXPECT_NEAR(bounds.X, 55, 0.01);
    EXPECT_NEAR(bounds.GetRight(), 75, 0.01);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    SolidBrush red(Color(255, 255, 0, 0));
    g.FillPath(&red, &p);
    GraphicsPath text;
    FontFamily family(u"Tahoma");
    // The point is the top left of the text's layout box, not its baseline, so the outlines have
    // to lie below y = 34.
    ASSERT_EQ(text.AddString(u"HX", -1, &family, FontStyleBold, 16, PointF(52, 34), nullptr), Ok);
    text.GetBounds(&bounds);
    EXPECT_GT(bounds.Width, 10);
    EXPECT_GE(bounds.Y, 34);
    EXPECT_LE(bounds.GetBottom(), 34 + 20);
    g.FillPath(&black, &text);
    WCHAR name[32];
    family.GetFamilyName(name);
    // Tahoma is served by another font, and the family reports the name of the font in use.
    EXPECT_EQ(std::u16string(name), u"DejaVu Sans");
    Keep(b, "clip");
}

TEST_F(GdiplusTest, TextMeasuresItsInk) {
    Bitmap b(240, 120, PixelFormat32bppPARGB);
    Graphics g(&b);
    g.SetTextRenderingHint(TextRenderingHintAntiAlias);
    Font font(u"Tahoma", 9, FontStyleRegular, UnitPoint);
    ASSERT_TRUE(font.IsAvailable());
    RectF w, i;
    g.MeasureString(u"W", -1, &font, PointF(0, 0), &w);
    g.MeasureString(u"i", -1, &font, PointF(0, 0), &i);
    EXPECT_GT(w.Width, i.Width);

    const WCHAR* text = u"The headset's microphone is muted";
    StringFormat wrap;
    // NoWrap keeps the text on one line although the box is only 90 wide.
    StringFormat nowrap(StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
    const RectF box(10, 10, 90, 200);
    INT wrapLines = 0, oneLines = 0;
    RectF measured;
    g.MeasureString(text, -1, &font, box, &wrap, &measured, nullptr, &wrapLines);
    RectF oneBox;
    g.MeasureString(text, -1, &font, box, &nowrap, &oneBox, nullptr, &oneLines);
    EXPECT_GT(wrapLines, 1);
    EXPECT_EQ(oneLines, 1);
    // GetHeight(96) gives the line spacing of the 9-point font in pixels at 96 dpi.
    EXPECT_NEAR(measured.Height, wrapLines * font.GetHeight(96.0f), 0.5);

    SolidBrush ink(Color(255, 0, 0, 0));
    ASSERT_EQ(g.DrawString(text, -1, &font, box, &wrap, &ink), Ok);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 240; ++x) {
            // The bitmap starts fully transparent, so a pixel with some alpha is ink. One pixel of
            // margin is allowed around the measured box.
            if (PixelOf(b, x, y) >> 24) {
                ASSERT_TRUE(x >= measured.X - 1 && x <= measured.GetRight() + 1 &&
                            y >= measured.Y - 1 && y <= measured.GetBottom() + 1)
                    << x << "," << y;
            }
        }

    // Ellipsis trimming in a narrow box of one line, centred; the typographic clone has no padding.
    StringFormat trimmed(StringFormat::GenericTypographic());
    trimmed.SetTrimming(StringTrimmingEllipsisCharacter);
    // The flag is added to those the typographic format already has, instead of replacing them.
    trimmed.SetFormatFlags(trimmed.GetFormatFlags() | StringFormatFlagsNoWrap);
    trimmed.SetAlignment(StringAlignmentCenter);
    const RectF narrow(120, 90, 80, 20);
    RectF t;
    g.MeasureString(text, -1, &font, narrow, &trimmed, &t);
    EXPECT_LE(t.Width, 80.5);
    EXPECT_GE(t.X, 120);
    g.DrawString(text, -1, &font, narrow, &trimmed, &ink);
    RectF full;
    g.MeasureString(text, -1, &font, PointF(0, 0), StringFormat::GenericTypographic(), &full);
    // Shows that the untrimmed text is wider than the box of 80, so the width measured above
    // really comes from trimming.
    EXPECT_GT(full.Width, 80);
    Keep(b, "text");
}

}  // namespace

namespace {

TEST_F(GdiplusTest, ShapesCoverTheirGeometry) {
    Bitmap b(100, 60, PixelFormat32bppARGB);
    Graphics g(&b);
    SolidBrush blue(Color(255, 0, 0, 255));
    // Without smoothing, exact pixels: an ellipse inside its box, a polygon, a region of two
    // rectangles and a 2-pixel pen centred on its line.
    g.FillEllipse(&blue, 0, 0, 40, 20);
    EXPECT_EQ(PixelOf(b, 20, 10), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(b, 1, 1) >> 24, 0u);
    EXPECT_EQ(PixelOf(b, 41, 10) >> 24, 0u);
    const Point tri[] = {Point(50, 0), Point(90, 0), Point(50, 20)};
    g.FillPolygon(&blue, tri, 3);
    // The slanted edge lies at x = 90 - 2y: at y = 5 it is at 80, at y = 15 at 60. So (55, 5) is
    // inside and (85, 15) outside.
    EXPECT_EQ(PixelOf(b, 55, 5), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(b, 85, 15) >> 24, 0u);
    Region r(Rect(0, 30, 10, 10));
    r.Union(Rect(20, 30, 10, 10));
    SolidBrush red(Color(255, 255, 0, 0));
    g.FillRegion(&red, &r);
    EXPECT_EQ(PixelOf(b, 5, 35), 0xFFFF0000u);
    EXPECT_EQ(PixelOf(b, 25, 35), 0xFFFF0000u);
    // The gap between the two rectangles stays empty: the union keeps both shapes and not their
    // bounding box.
    EXPECT_EQ(PixelOf(b, 15, 35) >> 24, 0u);
    Pen pen(Color(255, 0, 128, 0), 2);
    // Two pixels centred on y = 50 reach from 49 to 51, which fills rows 49 and 50.
    g.DrawLine(&pen, 40, 50, 90, 50);
    EXPECT_EQ(PixelOf(b, 60, 49), 0xFF008000u);
    EXPECT_EQ(PixelOf(b, 60, 50), 0xFF008000u);
    EXPECT_EQ(PixelOf(b, 60, 48) >> 24, 0u);
    EXPECT_EQ(PixelOf(b, 60, 51) >> 24, 0u);
    // Anti-aliased, an edge half across a pixel is partly covered.
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.FillRectangle(&red, 40.5f, 30.0f, 20.0f, 10.0f);
    // The left edge at 40.5 covers half of pixel 40, so alpha should be near 128; the limits allow
    // for the way coverage is sampled.
    const int a = PixelOf(b, 40, 35) >> 24;
    EXPECT_GT(a, 90);
    EXPECT_LT(a, 165);
    Keep(b, "shapes");
}

}  // namespace
