// The drawing functions of the skin and the markup value readers.
#include "controlprogram/skin/drawing/SkinDraw.h"

#include <corecrt_wide.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "controlprogram/skin/Utility.h"

using namespace Gdiplus;

namespace skin_draw_detail {

// One matrix for the whole program, as the drawing calls share it (GUI thread only).
ColorMatrix& TheFadeMatrix() {
    // Starts as the identity, which leaves colours unchanged; FadeColorMatrix then rewrites just
    // the alpha cell [3][3].
    static ColorMatrix m = [] {
        ColorMatrix id{};
        for (int i = 0; i < 5; ++i)
            id.m[i][i] = 1.0f;
        return id;
    }();
    return m;
}

// Image attributes for the fade and disabled look, or none when neither applies.
std::unique_ptr<ImageAttributes> FadeAttributes(int fade, BOOL disabled) {
    if (fade <= 0 && !disabled)
        return nullptr;
    auto attributes = std::make_unique<ImageAttributes>();
    attributes->SetColorMatrix(&FadeColorMatrix(fade, disabled != FALSE));
    return attributes;
}

// Reads the leading number and stops at the first character that does not belong to it: "12px"
// gives 12, and a text without a number gives 0.
int ReadInt(const std::u16string& text) {
    return int(wcstol(text.c_str(), nullptr, 10));
}

}  // namespace skin_draw_detail

using namespace skin_draw_detail;

// The fade is the percentage of opacity taken away: 25 gives 0.75, or 0.4 * 0.75 = 0.3 when
// disabled. Nothing is clamped here, so a fade above 100 gives a negative scale.
float FadeAlphaScale(int fade, bool disabled) {
    float scale = disabled ? 0.4f : 1.0f;
    if (fade > 0)
        scale = scale * float(100 - fade) / 100.0f;
    return scale;
}

// Returns a reference to the shared matrix, so its alpha holds only until the next call.
const ColorMatrix& FadeColorMatrix(int fade, bool disabled) {
    ColorMatrix& m = TheFadeMatrix();
    m.m[3][3] = FadeAlphaScale(fade, disabled);
    return m;
}

// Works out which part of the image (src) goes to which part of the rectangle (dst). On false
// nothing should be drawn, and the early return leaves both outputs untouched.
bool FitImageRects(const Rect& rect, int iw, int ih, int mode, Rect* dst, Rect* src) {
    const int L = rect.X, T = rect.Y, W = rect.Width, H = rect.Height;
    // An empty rectangle or image draws nothing (and would divide by zero below).
    if (W <= 0 || H <= 0 || iw <= 0 || ih <= 0)
        return false;
    // The products are taken wide so that no size overflows; the quotients are the 32-bit ones.
    const int64_t w = W, h = H, sw = iw, sh = ih;
    *dst = Rect(L, T, W, H);
    *src = Rect(0, 0, iw, ih);
    switch (mode) {
        case kFitNone:
            *dst = Rect(L, T, std::min(W, iw), std::min(H, ih));
            break;
        case kFitUniform:
            // True when the rectangle is wider in proportion than the image, so the height is the
            // limit. A 50x50 image in 200x100 compares 10000 with 5000, gets width 50 * 100 / 50 =
            // 100 and is centred 50 in from the left.
            if (sh * w > sw * h) {
                dst->Width = int(sw * h / sh);
                dst->X = L + (W - dst->Width) / 2;
            } else {
                dst->Height = int(sh * w / sw);
                dst->Y = T + (H - dst->Height) / 2;
            }
            break;
        case kFitUniformToFill:
            // The same test, but here the image is cropped and dst stays whole. A 50x50 image in
            // 200x100 keeps its full width and a height of 50 * 100 / 200 = 25, taken from row 12.
            if (sh * w > sw * h) {
                src->Height = int(sw * h / w);
                src->Y = (ih - src->Height) / 2;
            } else {
                src->Width = int(sh * w / h);
                src->X = (iw - src->Width) / 2;
            }
            break;
        // Other modes keep the rectangles set above, which stretch the whole image over the whole
        // rectangle.
        default:
            break;
    }
    // Integer division can shrink a side to nothing: a 1000x1 image fitted uniformly into 100x100
    // gets height 1 * 100 / 1000 = 0.
    return dst->Width > 0 && dst->Height > 0 && src->Width > 0 && src->Height > 0;
}

void DrawImageFitted(Graphics* graphics, Image* image, const Rect& rect, int mode, int fade,
                     BOOL disabled) {
    if (!graphics || !image)
        return;
    Rect dst, src;
    if (!FitImageRects(rect, int(image->GetWidth()), int(image->GetHeight()), mode, &dst, &src))
        return;
    auto attributes = FadeAttributes(fade, disabled);
    graphics->DrawImage(image, dst, src.X, src.Y, src.Width, src.Height, UnitPixel,
                        attributes.get());
}

void DrawImageThreeSlice(Graphics* graphics, Image* image, const Rect& rect, int fade,
                         BOOL disabled, BOOL sliced, int leftWidth, int rightWidth) {
    if (!graphics || !image)
        return;
    const int iw = int(image->GetWidth()), ih = int(image->GetHeight());
    auto attributes = FadeAttributes(fade, disabled);
    const int L = rect.X, T = rect.Y, W = rect.Width, H = rect.Height, R = rect.GetRight();
    // The end pieces keep their widths and the middle takes up the difference. With a 30 wide
    // image, ends of 10 and a rectangle of 100, the 10 middle columns stretch to 80. The two ends
    // together must be narrower than both image and rectangle. At equal widths one plain draw does
    // the same.
    if (sliced && W != iw) {
        graphics->DrawImage(image, Rect(L, T, leftWidth, H), 0, 0, leftWidth, ih, UnitPixel,
                            attributes.get());
        graphics->DrawImage(image, Rect(L + leftWidth, T, W - leftWidth - rightWidth, H), leftWidth,
                            0, iw - leftWidth - rightWidth, ih, UnitPixel, attributes.get());
        graphics->DrawImage(image, Rect(R - rightWidth, T, rightWidth, H), iw - rightWidth, 0,
                            rightWidth, ih, UnitPixel, attributes.get());
    } else {
        graphics->DrawImage(image, rect, 0, 0, iw, ih, UnitPixel, attributes.get());
    }
}

void DrawImageAntialiased(Graphics* graphics, Image* image, const Rect& rect, int mode, int fade,
                          BOOL disabled, const GraphicsPath* clip) {
    if (!graphics || !image || rect.Width <= 0 || rect.Height <= 0)
        return;
    // The image is drawn at three times the size and then scaled down, which smooths the edges,
    // including those cut by the clip path.
    const int bw = int(rect.Width * 3.0), bh = int(rect.Height * 3.0);
    Bitmap big(bw, bh, PixelFormat32bppARGB);
    {
        Graphics g(&big);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        // The offset of -3 is in enlarged pixels, so it moves the picture up and left by one pixel
        // of the final size.
        Matrix m(3, 0, 0, 3, -3, -3);
        g.SetTransform(&m);
        // Set after the transform, so the clip path is given in unenlarged coordinates with (0, 0)
        // at the rectangle's top-left.
        if (clip)
            g.SetClip(clip, CombineModeReplace);
        DrawImageFitted(&g, image, Rect(0, 0, rect.Width, rect.Height), mode, fade, disabled);
    }
    graphics->DrawImage(&big, rect, 0, 0, bw, bh, UnitPixel);
}

void DrawTextGlow(Graphics* graphics, const Rect& rect, const WCHAR* text, const WCHAR* fontFamily,
                  float size, ARGB colour, float penWidth) {
    // The bitmap has a fifth of each side in whole pixels, so a side below 5 would make it empty.
    if (!graphics || !text || rect.Width / 5 <= 0 || rect.Height / 5 <= 0)
        return;
    Bitmap small(rect.Width / 5, rect.Height / 5, PixelFormat32bppARGB);
    {
        Graphics g(&small);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        // The text is shrunk to about a fifth, and the stretch back to full size below blurs it
        // into a glow.
        Matrix m(0.202f, 0, 0, 0.202f, -0.2f, -0.2f);
        g.SetTransform(&m);
        GraphicsPath path;
        FontFamily family(fontFamily ? fontFamily : u"");
        // The top of the text lies a fifth of the height down, before the matrix shrinks it: for a
        // height of 100 that is 20, which lands near row 4 of the 20 in the small bitmap.
        path.AddString(text, -1, &family, FontStyleBold, size + 3, PointF(0, REAL(rect.Height / 5)),
                       nullptr);
        Pen pen{Color(colour), penWidth};
        g.DrawPath(&pen, &path);
        SolidBrush brush{Color(colour)};
        g.FillPath(&brush, &path);
    }
    // These modes stay set on the caller's Graphics after the return.
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics->DrawImage(&small, rect, 0, 0, rect.Width / 5, rect.Height / 5, UnitPixel);
}

void DrawImageGlow(Graphics* graphics, const Rect& rect, Bitmap* image, ARGB colour,
                   float penWidth) {
    if (!graphics || !image || rect.Width / 5 <= 0 || rect.Height / 5 <= 0)
        return;
    Bitmap small(rect.Width / 5, rect.Height / 5, PixelFormat32bppARGB);
    {
        Graphics g(&small);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        Matrix m(0.2f, 0, 0, 0.2f, -0.2f, -0.2f);
        g.SetTransform(&m);
        // The outline is in the image's own pixels and is not fitted to the rectangle, so an image
        // of another size glows at its own size from the top-left.
        std::unique_ptr<GraphicsPath> path(PathFromImage(image));
        Pen pen{Color(colour), penWidth};
        g.DrawPath(&pen, path.get());
        SolidBrush brush{Color(colour)};
        g.FillPath(&brush, path.get());
    }
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics->DrawImage(&small, rect, 0, 0, rect.Width / 5, rect.Height / 5, UnitPixel);
    // This also drops any transform the caller had set, so a caller that needs one must set it
    // again.
    graphics->ResetTransform();
}

void DrawTextImage(Graphics* graphics, const WCHAR* text, const Rect& rect, const Font* font,
                   const Brush* brush, const StringFormat* format, const Size* size) {
    if (!graphics || !text)
        return;
    // The size, when given, is the box the text is laid out in. The final copy still takes
    // rect.Width by rect.Height from the buffer, so a larger box is cut off rather than scaled
    // down.
    const int w = size ? size->Width : rect.Width, h = size ? size->Height : rect.Height;
    if (w <= 0 || h <= 0)
        return;
    Bitmap buffer(w, h, PixelFormat32bppARGB);
    {
        Graphics g(&buffer);
        // Plain antialiasing, because ClearType needs an opaque background and this bitmap starts
        // transparent.
        g.SetTextRenderingHint(TextRenderingHintAntiAlias);
        g.DrawString(text, -1, font, RectF(0, 0, REAL(w), REAL(h)), format, brush);
    }
    graphics->DrawImage(&buffer, rect.X, rect.Y, 0, 0, rect.Width, rect.Height, UnitPixel);
}

Bitmap* LoadImageFile(const WCHAR* path) {
    if (!path || !*path)
        return nullptr;
    // The caller owns the returned bitmap. GDI+ keeps the file open for as long as the bitmap
    // lives.
    auto* bitmap = new Bitmap(path);
    if (bitmap->GetLastStatus() != Ok) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

SIZE MeasureTextSize(Graphics* graphics, const WCHAR* text, const Font* font, float padding) {
    RectF box;
    if (graphics && text)
        graphics->MeasureString(text, -1, font, PointF(0, 0), &box);
    // The padding widens the width only, and fractions are cut off: padding 2 with a measured 40.7
    // gives 42. Without a graphics or text the box stays empty and the width is just the padding.
    return SIZE{LONG(padding + box.Width), LONG(box.Height)};
}

// Builds the outline of the pixels that differ from the top-left one, as one-pixel-high
// rectangles, one for each run in a row. The caller owns the path, which is empty but not null for
// a null bitmap.
GraphicsPath* PathFromImage(Bitmap* bitmap) {
    auto* path = new GraphicsPath(FillModeAlternate);
    if (!bitmap)
        return path;
    Color key(0xFF000000);
    if (bitmap->GetPixel(0, 0, &key) != Ok)
        key = Color(0xFF000000);
    const int w = int(bitmap->GetWidth()), h = int(bitmap->GetHeight());
    // A nearly opaque corner means there is no transparent background to cut away, so the whole
    // image is the shape.
    if (key.GetA() >= 0xFB) {
        path->AddRectangle(Rect(0, 0, w, h));
        return path;
    }
    for (int y = 0; y < h; ++y) {
        int start = -1;
        // Runs one step past the last column so that a run touching the right edge is closed too:
        // in a row 5 wide with shape pixels 3 and 4, x = 5 adds a rectangle at 3 of width 2.
        for (int x = 0; x <= w; ++x) {
            Color c(key);
            // An unreadable pixel becomes opaque black, which differs from the key, whose alpha is
            // below 0xFB here, so it counts as part of the shape.
            if (x < w && bitmap->GetPixel(x, y, &c) != Ok)
                c = Color(0xFF000000);
            const bool inShape = x < w && !IsSameColor(c.GetValue(), key.GetValue());
            if (inShape && start < 0)
                start = x;
            else if (!inShape && start >= 0) {
                path->AddRectangle(Rect(start, y, x - start, 1));
                start = -1;
            }
        }
    }
    return path;
}

bool IsSameColor(ARGB a, ARGB b) {
    return a == b;
}

// The points may be any two opposite corners. d is the diameter of the corner arcs, not the
// radius, and should not exceed the shorter side. The caller owns the path.
GraphicsPath* RoundRectPath(const POINT& a, const POINT& b, int d) {
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    auto* path = new GraphicsPath();
    // The arcs run clockwise from the top right. GDI+ joins the end of one to the start of the
    // next with a straight line, which forms the right, bottom and left sides.
    path->AddArc(right - d, top, d, d, 270, 90);
    path->AddArc(right - d, bottom - d, d, d, 0, 90);
    path->AddArc(left, bottom - d, d, d, 90, 90);
    path->AddArc(left, top, d, d, 180, 90);
    path->AddLine(left + d, top, right - d / 2, top);
    path->CloseFigure();
    return path;
}

// Takes "#RRGGBB", "#AARRGGBB" or a name from the table, matched with its exact case. Empty or
// unknown text gives opaque white, and a character that is no hex digit counts as 0.
ARGB ParseColor(const std::u16string& text) {
    if (text.empty())
        return 0xFFFFFFFF;
    if (text[0] == u'#' && (text.size() == 7 || text.size() == 9)) {
        auto hex = [&](size_t from, size_t count) {
            ARGB v = 0;
            for (size_t i = from; i < from + count; ++i) {
                const char16_t c = text[i];
                int d = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : 0;
                v = v * 16 + ARGB(d);
            }
            return v;
        };
        // Six digits mean opaque: "#FF0000" gives 0xFFFF0000, while "#80FF0000" takes alpha 0x80
        // from the first two digits and gives 0x80FF0000.
        const ARGB alpha = text.size() == 9 ? hex(1, 2) : 0xFF;
        const ARGB rgb = hex(text.size() == 9 ? 3 : 1, 6) & 0xFFFFFF;
        return alpha << 24 | rgb;
    }
    static const struct {
        const char16_t* name;
        ARGB value;
    } kNames[] = {
        {u"White", 0xFFFFFFFF},  {u"Black", 0xFF000000},     {u"Red", 0xFFFF0000},
        {u"Green", 0xFF008000},  {u"Blue", 0xFF0000FF},      {u"Yellow", 0xFFFFFF00},
        {u"Cyan", 0xFF00FFFF},   {u"Gray", 0xFF808080},      {u"Silver", 0xFFC0C0C0},
        {u"Purple", 0xFF800080}, {u"Maroon", 0xFF800000},    {u"Fuchsia", 0xFFFF00FF},
        {u"Lime", 0xFF00FF00},   {u"Olive", 0xFF808000},     {u"Navy", 0xFF000080},
        {u"Teal", 0xFF008080},   {u"LightGray", 0xFFD3D3D3},
    };
    for (const auto& n : kNames)
        if (text == n.name)
            return n.value;
    return 0xFFFFFFFF;
}

POINT ParsePoint(const std::u16string& text) {
    POINT p{0, 0};
    const size_t comma = text.find(u',');
    if (comma == std::u16string::npos) {
        // A single number is the y value: "7" gives (0, 7).
        p.y = ReadInt(text);
    } else {
        p.x = ReadInt(text.substr(0, comma));
        p.y = ReadInt(text.substr(comma + 1));
    }
    return p;
}

RECT ParseRect(const std::u16string& text) {
    LONG v[4] = {0, 0, 0, 0};
    std::u16string rest = text;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = rest.find(u',');
        if (comma == std::u16string::npos)
            break;
        v[i] = ReadInt(rest.substr(0, comma));
        rest = rest.substr(comma + 1);
    }
    // The last piece goes to the bottom value however many came before: "5" gives {0, 0, 0, 5} and
    // "1,2" gives {1, 0, 0, 2}. Text after a fourth number is ignored.
    v[3] = ReadInt(rest);
    return RECT{v[0], v[1], v[2], v[3]};
}

double ParseDouble(const std::u16string& text) {
    std::unique_ptr<char[]> ansi(WideToAnsi(text.c_str()));
    // strtod takes the leading number, or 0 if there is none, and expects the decimal mark of the
    // current C locale.
    return ansi ? std::strtod(ansi.get(), nullptr) : 0.0;
}
