// The drawing functions, the markup value readers, the memory device context, the offscreen
// buffer and the skin exception.
#include <gtest/gtest.h>

#include <memory>

#include "controlprogram/skin/drawing/MemDC.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace Gdiplus;
using skin_test::SkinTest;

namespace skin_draw_test {

ARGB PixelOf(Bitmap& b, int x, int y) {
    Color c;
    b.GetPixel(x, y, &c);
    return c.GetValue();
}

// Eight hex digits carry their own alpha and six get 0xFF. Names match by exact case. Whatever
// fits neither form, such as #123, an empty text or red in lower case, comes out opaque white, so
// the lower-case white row can't tell a known name from the fallback.
TEST(SkinValueTest, ParseColor) {
    const struct {
        const char16_t* text;
        ARGB value;
    } cases[] = {
        {u"#80FF0000", 0x80FF0000}, {u"#00FF00", 0xFF00FF00},   {u"#123", 0xFFFFFFFF},
        {u"white", 0xFFFFFFFF},     {u"", 0xFFFFFFFF},          {u"#ff8000", 0xFFFF8000},
        {u"White", 0xFFFFFFFF},     {u"Black", 0xFF000000},     {u"Red", 0xFFFF0000},
        {u"Green", 0xFF008000},     {u"Blue", 0xFF0000FF},      {u"Yellow", 0xFFFFFF00},
        {u"Cyan", 0xFF00FFFF},      {u"Gray", 0xFF808080},      {u"Silver", 0xFFC0C0C0},
        {u"Purple", 0xFF800080},    {u"Maroon", 0xFF800000},    {u"Fuchsia", 0xFFFF00FF},
        {u"Lime", 0xFF00FF00},      {u"Olive", 0xFF808000},     {u"Navy", 0xFF000080},
        {u"Teal", 0xFF008080},      {u"LightGray", 0xFFD3D3D3}, {u"red", 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColor(c.text), c.value) << hx::test::Narrow(c.text);
}

TEST(SkinValueTest, PointsRectsAndNumbers) {
    POINT p = ParsePoint(u"7");
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 7);
    // Leading blanks are skipped, and what follows the last number, here the x, is ignored.
    p = ParsePoint(u" -3, 12x");
    EXPECT_EQ(p.x, -3);
    EXPECT_EQ(p.y, 12);
    // With two numbers the first becomes left and the second bottom, with zeros between; they are
    // not taken as left and top.
    RECT r = ParseRect(u"1,2");
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 2);
    r = ParseRect(u"1,2,3,4");
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_DOUBLE_EQ(ParseDouble(u"2.5"), 2.5);
}

// The scale is (100 - fade) / 100, times 0.4 when the flag is set: 50 gives 0.5, or 0.5 * 0.4 =
// 0.2. A negative fade counts as none. In the colour matrix the scale lands in m[3][3], the alpha
// factor.
TEST(SkinValueTest, FadeAlphaScale) {
    EXPECT_FLOAT_EQ(FadeAlphaScale(50, false), 0.5f);
    EXPECT_FLOAT_EQ(FadeAlphaScale(50, true), 0.2f);
    EXPECT_FLOAT_EQ(FadeAlphaScale(0, true), 0.4f);
    EXPECT_FLOAT_EQ(FadeAlphaScale(-5, false), 1.0f);
    EXPECT_FLOAT_EQ(FadeColorMatrix(50, true).m[3][3], 0.2f);
    EXPECT_FLOAT_EQ(FadeColorMatrix(0, false).m[0][0], 1.0f);
}

TEST(SkinValueTest, FittedRectangles) {
    // First letterbox row: 200 x 100 into 100 x 100 scales by 0.5 to 100 x 50, centred at y = 10 +
    // (100 - 50) / 2 = 35. Second crop row: filling 100 x 50 from an image 100 wide takes 50 of
    // its rows, starting at (200 - 50) / 2 = 75.
    const struct {
        int mode, iw, ih;
        Rect rect, dst, src;
    } cases[] = {
        // Letterbox: a wide image into a square.
        {2, 200, 100, Rect(10, 10, 100, 100), Rect(10, 35, 100, 50), Rect(0, 0, 200, 100)},
        // A tall image into a square: narrower, centred.
        {2, 50, 100, Rect(0, 0, 100, 100), Rect(25, 0, 50, 100), Rect(0, 0, 50, 100)},
        // None: at its own size, or squeezed into a smaller rectangle.
        {1, 30, 20, Rect(5, 5, 100, 100), Rect(5, 5, 30, 20), Rect(0, 0, 30, 20)},
        {1, 300, 20, Rect(5, 5, 100, 100), Rect(5, 5, 100, 20), Rect(0, 0, 300, 20)},
        // Crop: the centre of the image fills the rectangle.
        {3, 200, 100, Rect(0, 0, 100, 100), Rect(0, 0, 100, 100), Rect(50, 0, 100, 100)},
        {3, 100, 200, Rect(0, 0, 100, 50), Rect(0, 0, 100, 50), Rect(0, 75, 100, 50)},
        // Fill.
        {0, 7, 9, Rect(1, 2, 3, 4), Rect(1, 2, 3, 4), Rect(0, 0, 7, 9)},
    };
    for (const auto& c : cases) {
        Rect dst, src;
        ASSERT_TRUE(FitImageRects(c.rect, c.iw, c.ih, c.mode, &dst, &src)) << c.mode;
        EXPECT_EQ(dst.X, c.dst.X) << c.mode;
        EXPECT_EQ(dst.Y, c.dst.Y) << c.mode;
        EXPECT_EQ(dst.Width, c.dst.Width) << c.mode;
        EXPECT_EQ(dst.Height, c.dst.Height) << c.mode;
        EXPECT_EQ(src.X, c.src.X) << c.mode;
        EXPECT_EQ(src.Y, c.src.Y) << c.mode;
        EXPECT_EQ(src.Width, c.src.Width) << c.mode;
        EXPECT_EQ(src.Height, c.src.Height) << c.mode;
    }
    // Empty rectangles and images never divide: nothing is drawn.
    Rect dst, src;
    // Each mode is tried with an empty target, a target of no height and an image of no width;
    // false tells the caller that there is nothing to draw.
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_FALSE(FitImageRects(Rect(0, 0, 0, 0), 10, 10, mode, &dst, &src));
        EXPECT_FALSE(FitImageRects(Rect(0, 0, 10, 0), 10, 10, mode, &dst, &src));
        EXPECT_FALSE(FitImageRects(Rect(0, 0, 10, 10), 0, 10, mode, &dst, &src));
    }
}

class SkinDrawTest : public SkinTest {};

TEST_F(SkinDrawTest, FittedAndSlicedImagesOnPixels) {
    const std::u16string red = MakeImage("red.png", 200, 100, 0xFFFF0000);
    std::unique_ptr<Bitmap> image(LoadImageFile(red.c_str()));
    ASSERT_TRUE(image);
    EXPECT_EQ(LoadImageFile(u"C:\\Skin\\missing.png"), nullptr);
    EXPECT_EQ(LoadImageFile(u""), nullptr);

    Bitmap target(120, 120, PixelFormat32bppARGB);
    {
        // The Graphics ends with its block, before pixels are read, so no drawing is left pending
        // on the bitmap.
        Graphics g(&target);
        DrawImageFitted(&g, image.get(), Rect(10, 10, 100, 100), 2, 0, FALSE);
        DrawImageFitted(&g, image.get(), Rect(0, 0, 0, 0), 3, 0, FALSE);  // nothing, no trap
    }
    // The picture is fitted to 100 x 50 at y = 35, covering rows 35 to 84. Rows 34 and 86 lie
    // outside and are still transparent, as a new ARGB bitmap starts out.
    EXPECT_EQ(PixelOf(target, 50, 34) >> 24, 0u);
    EXPECT_EQ(PixelOf(target, 50, 36), 0xFFFF0000u);
    EXPECT_EQ(PixelOf(target, 50, 84), 0xFFFF0000u);
    EXPECT_EQ(PixelOf(target, 50, 86) >> 24, 0u);

    // A fade of 50 halves the alpha.
    Bitmap faded(10, 10, PixelFormat32bppARGB);
    {
        Graphics g(&faded);
        DrawImageFitted(&g, image.get(), Rect(0, 0, 10, 10), 0, 50, FALSE);
    }
    EXPECT_NEAR(double(PixelOf(faded, 5, 5) >> 24), 128, 2);

    // Three slices: the caps keep their width; a rectangle as wide as the image draws once.
    auto s = hx::gfx::Surface::Create(30, 10);
    // Ten columns each of red, green and blue, so that a sampled colour tells which slice it came
    // from.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            s->SetPixel(x, y,
                        hx::gfx::Premultiply({255, uint8_t(x < 10 ? 255 : 0),
                                              uint8_t(x >= 10 && x < 20 ? 255 : 0),
                                              uint8_t(x >= 20 ? 255 : 0)}));
    std::filesystem::create_directories(Host("Skin"));
    s->WritePng(Host("Skin/caps.png"));
    std::unique_ptr<Bitmap> caps(LoadImageFile(u"C:\\Skin\\caps.png"));
    ASSERT_TRUE(caps);
    Bitmap wide(100, 10, PixelFormat32bppARGB);
    {
        Graphics g(&wide);
        // The caps of 10 stay at columns 0 to 9 and 90 to 99, and the middle 10 columns stretch
        // over the 80 between. The samples at 5, 50 and 95 fall one in each.
        DrawImageThreeSlice(&g, caps.get(), Rect(0, 0, 100, 10), 0, FALSE, TRUE, 10, 10);
    }
    EXPECT_EQ(PixelOf(wide, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(PixelOf(wide, 50, 5), 0xFF00FF00u);
    EXPECT_EQ(PixelOf(wide, 95, 5), 0xFF0000FFu);
    Bitmap same(30, 10, PixelFormat32bppARGB);
    {
        Graphics g(&same);
        DrawImageThreeSlice(&g, caps.get(), Rect(0, 0, 30, 10), 0, FALSE, TRUE, 10, 10);
    }
    for (int x : {5, 15, 25})
        EXPECT_EQ(PixelOf(same, x, 5), PixelOf(*caps, x, 5)) << x;
}

TEST_F(SkinDrawTest, PathFromImage) {
    // A corner alpha of 0xFB or more: the whole rectangle.
    const std::u16string solid = MakeImage("solid.png", 8, 6, 0xFBFF0000);
    std::unique_ptr<Bitmap> opaque(LoadImageFile(solid.c_str()));
    std::unique_ptr<GraphicsPath> whole(PathFromImage(opaque.get()));
    Rect b;
    whole->GetBounds(&b);
    EXPECT_EQ(b.X, 0);
    EXPECT_EQ(b.Y, 0);
    EXPECT_EQ(b.Width, 8);
    EXPECT_EQ(b.Height, 6);

    // A shape on a transparent key: exactly its pixels.
    auto s = hx::gfx::Surface::Create(10, 10);
    // A block of 4 x 3 and a lone pixel at (8, 8), so the path has to hold separate pieces. The
    // corner pixel stays transparent, which keeps the whole-rectangle case above from applying.
    for (int y = 2; y < 5; ++y)
        for (int x = 3; x < 7; ++x)
            s->SetPixel(x, y, hx::gfx::Premultiply({255, 0, 0, 255}));
    s->SetPixel(8, 8, hx::gfx::Premultiply({255, 0, 0, 255}));
    std::filesystem::create_directories(Host("Skin"));
    s->WritePng(Host("Skin/shape.png"));
    std::unique_ptr<Bitmap> shape(LoadImageFile(u"C:\\Skin\\shape.png"));
    std::unique_ptr<GraphicsPath> path(PathFromImage(shape.get()));
    Bitmap filled(10, 10, PixelFormat32bppARGB);
    {
        Graphics g(&filled);
        SolidBrush brush{Color(0xFF00FF00)};
        g.FillPath(&brush, path.get());
    }
    // Filling the path on a blank bitmap turns it back into pixels, so all 100 can be compared: 13
    // green, the rest zero.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool in = (x >= 3 && x < 7 && y >= 2 && y < 5) || (x == 8 && y == 8);
            EXPECT_EQ(PixelOf(filled, x, y), in ? 0xFF00FF00u : 0u) << x << "," << y;
        }
}

TEST_F(SkinDrawTest, MemDCLandsAtItsRectangle) {
    HDC screen = GetDC(nullptr);
    CDC target;
    target.CreateCompatibleDC(nullptr);
    // Made from the screen's context: a new memory context holds a one-bit bitmap, and a bitmap
    // compatible with that would be monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 60, 40);
    ReleaseDC(nullptr, screen);
    // The old bitmap is kept to be put back at the end, because a bitmap can't be deleted while it
    // is selected into a context.
    HGDIOBJ old = SelectObject(target.m_hDC, bitmap);
    RECT all{0, 0, 60, 40};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(target.m_hDC, &all, white);
    DeleteObject(white);
    const size_t before = HxGdiObjectCount();
    {
        // Drawing uses coordinates from (0, 0), and by the end of the block the 40 x 20 picture is
        // on the target at (10, 10). The red brush is deleted inside the block too, so the object
        // count must return to its start.
        CMemDC mem(&target, RECT{10, 10, 50, 30});
        RECT r{0, 0, 40, 20};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(mem.m_hDC, &r, red);
        DeleteObject(red);
    }
    EXPECT_EQ(HxGdiObjectCount(), before);
    // Right and bottom are exclusive: (49, 29) is the last red pixel, while x = 50 and y = 30 are
    // already white.
    const struct {
        int x, y;
        COLORREF c;
    } probes[] = {{10, 10, RGB(255, 0, 0)},     {49, 29, RGB(255, 0, 0)},
                  {9, 10, RGB(255, 255, 255)},  {50, 29, RGB(255, 255, 255)},
                  {49, 30, RGB(255, 255, 255)}, {30, 9, RGB(255, 255, 255)}};
    for (const auto& p : probes)
        EXPECT_EQ(GetPixel(target.m_hDC, p.x, p.y), p.c) << p.x << "," << p.y;
    SelectObject(target.m_hDC, old);
    DeleteObject(bitmap);
}

TEST_F(SkinDrawTest, OffscreenBuffer) {
    COffscreenBuffer buffer;
    buffer.Init();
    EXPECT_TRUE(buffer.Release());  // empty: nothing to do
    EXPECT_EQ(buffer.GetDC(), nullptr);
    EXPECT_FALSE(buffer.Create(nullptr, 10, 10));
    CDC screen;
    screen.CreateCompatibleDC(nullptr);
    const size_t before = HxGdiObjectCount();
    ASSERT_TRUE(buffer.Create(&screen, 10, 10));
    const size_t one = HxGdiObjectCount();
    EXPECT_GT(one, before);
    // Creating again without Release() in between must not pile up objects: the count stays at
    // that of one buffer.
    ASSERT_TRUE(buffer.Create(&screen, 20, 20));  // the first one released
    EXPECT_EQ(HxGdiObjectCount(), one);
    ASSERT_NE(buffer.GetDC(), nullptr);
    EXPECT_TRUE(buffer.Release());
    EXPECT_EQ(HxGdiObjectCount(), before);
}

TEST(SkinExceptionTest, GetErrorMessage) {
    CxSkinControlsException e(u"abc");
    // The size must cover the text and its closing zero, so abc needs 4. A refusal leaves the
    // buffer as it was, which is why it is filled with xxxx first.
    const struct {
        bool buffer;
        UINT size;
        BOOL result;
        const char16_t* text;
    } cases[] = {
        {false, 10, FALSE, u"xxxx"},
        {true, 3, FALSE, u"xxxx"},  // the length itself: untouched
        {true, 4, TRUE, u"abc"},
        {true, 10, TRUE, u"abc"},
    };
    for (const auto& c : cases) {
        WCHAR buf[8] = u"xxxx";
        UINT help = 77;
        EXPECT_EQ(e.GetErrorMessage(c.buffer ? buf : nullptr, c.size, &help), c.result);
        EXPECT_EQ(std::u16string(buf), c.text);
        EXPECT_EQ(help, 77u);
    }
    // A null text acts as an empty one: the call succeeds and writes just the closing zero.
    CxSkinControlsException empty(nullptr);
    WCHAR buf[4] = u"zz";
    EXPECT_TRUE(empty.GetErrorMessage(buf, 4));
    EXPECT_EQ(buf[0], 0);
}

TEST(SkinExceptionTest, ThrownByPointerAndDeletedByTheCatcher) {
    std::u16string seen;
    try {
        ThrowSkinException(u"SetNormalSkin: failed to load normal skin (%s)!", u"a.png");
    } catch (CException* e) {
        WCHAR buf[128];
        // The text is copied out before Delete(), which ends the exception object. Framework
        // exceptions are thrown by pointer, so the catcher frees them this way rather than with a
        // plain delete.
        if (e->GetErrorMessage(buf, 128))
            seen = buf;
        e->Delete();
    }
    EXPECT_EQ(seen, u"SetNormalSkin: failed to load normal skin (a.png)!");
}

}  // namespace skin_draw_test
