// Drawing checks computed from geometry; every test writes its picture beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gfx/Context.h"
#include "platform/gfx/Text.h"

namespace hx::gfx {
namespace {

void Keep(const Surface& s, const std::string& name) {
    s.WritePng("gfx_" + name + ".png");
}

uint8_t Alpha(uint32_t p) {
    return uint8_t(p >> 24);
}

TEST(GfxDraw, FillsAndStrokesCoverTheirGeometry) {
    auto s = Surface::Create(120, 80);
    ASSERT_TRUE(s);
    Context c(*s);
    c.SetAntialias(false);
    c.FillRect({10, 10, 30, 20}, Paint::Solid({255, 255, 0, 0}));
    // Inside and just outside the rectangle.
    EXPECT_EQ(s->Pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(s->Pixel(39, 29), 0xFFFF0000u);
    EXPECT_EQ(s->Pixel(40, 29), 0u);
    EXPECT_EQ(s->Pixel(39, 30), 0u);
    EXPECT_EQ(s->Pixel(9, 10), 0u);

    // An ellipse stays inside its box and reaches the middles of its sides.
    Path e;
    e.Ellipse({50, 10, 60, 40});
    c.Fill(e, Paint::Solid({255, 0, 0, 255}));
    EXPECT_EQ(s->Pixel(50, 30), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(80, 10), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(51, 11), 0u);  // a corner of the box
    for (int x = 48; x < 113; ++x) {
        EXPECT_EQ(s->Pixel(x, 9), 0u);
        EXPECT_EQ(s->Pixel(x, 50), 0u);
    }

    // A 2-pixel pen on a line at y = 65 covers rows 64 and 65 exactly.
    Path l;
    l.MoveTo(10, 65);
    l.LineTo(60, 65);
    Stroke st;
    st.width = 2;
    c.StrokePath(l, st, Paint::Solid({255, 0, 128, 0}));
    EXPECT_EQ(s->Pixel(30, 64), 0xFF008000u);
    EXPECT_EQ(s->Pixel(30, 65), 0xFF008000u);
    EXPECT_EQ(s->Pixel(30, 63), 0u);
    EXPECT_EQ(s->Pixel(30, 66), 0u);

    // An anti-aliased edge half across a pixel is half covered.
    c.SetAntialias(true);
    c.FillRect({10.5, 70, 20, 5}, Paint::Solid({255, 0, 0, 0}));
    const uint8_t a = Alpha(s->Pixel(10, 72));
    EXPECT_GT(a, 100);
    EXPECT_LT(a, 155);
    EXPECT_EQ(Alpha(s->Pixel(11, 72)), 255);
    Keep(*s, "fills");
}

TEST(GfxDraw, HalfAlphaIsPremultiplied) {
    auto s = Surface::Create(10, 10);
    Context c(*s);
    c.FillRect({0, 0, 10, 10}, Paint::Solid({128, 255, 0, 0}));
    const Color got = Unpremultiply(s->Pixel(5, 5));
    EXPECT_EQ(s->Pixel(5, 5) >> 24, 128u);
    EXPECT_NEAR((s->Pixel(5, 5) >> 16) & 0xFF, 128, 1);  // premultiplied red
    EXPECT_NEAR(got.r, 255, 1);
    Keep(*s, "half_alpha");
}

TEST(GfxDraw, TiledGradientRepeats) {
    auto s = Surface::Create(100, 10);
    Context c(*s);
    c.FillRect({0, 0, 100, 10}, Paint::Linear({0, 0}, {25, 0}, {255, 0, 0, 0}, {255, 255, 255, 255},
                                              Paint::Extend::Tile));
    for (int x : {2, 10, 20})
        EXPECT_NEAR(int(s->Pixel(x, 5) & 0xFF), int(s->Pixel(x + 25, 5) & 0xFF), 2) << x;
    EXPECT_LT(s->Pixel(20, 5) & 0xFF, 235u);
    EXPECT_GT(s->Pixel(20, 5) & 0xFF, s->Pixel(5, 5) & 0xFF);
    // Padding holds the last colour instead.
    c.FillRect({0, 0, 100, 10},
               Paint::Linear({0, 0}, {25, 0}, {255, 0, 0, 0}, {255, 255, 255, 255}));
    EXPECT_EQ(s->Pixel(60, 5), 0xFFFFFFFFu);
    Keep(*s, "gradient");
}

TEST(GfxDraw, ImageSourceRectangleLandsOnItsDestination) {
    // A 200 x 100 image: left half red, right half blue.
    auto img = Surface::Create(200, 100);
    {
        Context c(*img);
        c.FillRect({0, 0, 100, 100}, Paint::Solid({255, 255, 0, 0}));
        c.FillRect({100, 0, 100, 100}, Paint::Solid({255, 0, 0, 255}));
    }
    auto s = Surface::Create(100, 100);
    Context c(*s);
    // The right half into (10, 10, 50, 25) at half scale.
    c.DrawImage(*img, {100, 0, 100, 50}, {10, 10, 50, 25}, Filter::HighQuality);
    EXPECT_EQ(s->Pixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(59, 34), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(60, 20), 0u);
    EXPECT_EQ(s->Pixel(30, 35), 0u);
    EXPECT_EQ(s->Pixel(9, 20), 0u);
    // The red half does not bleed into the edge of the source rectangle.
    EXPECT_EQ((s->Pixel(10, 20) >> 16) & 0xFF, 0u);
    Keep(*s, "draw_image");
}

TEST(GfxDraw, HighQualityFilterAveragesOnDownscaling) {
    // A one-pixel checkerboard shrunk four times: the high-quality filter averages it to grey,
    // the nearest filter picks single pixels.
    auto img = Surface::Create(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            img->SetPixel(x, y, (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    for (Filter f : {Filter::HighQuality, Filter::Nearest}) {
        auto s = Surface::Create(16, 16);
        Context c(*s);
        c.DrawImage(*img, {0, 0, 64, 64}, {0, 0, 16, 16}, f);
        const int v = int(s->Pixel(8, 8) & 0xFF);
        if (f == Filter::HighQuality)
            EXPECT_NEAR(v, 128, 20);
        else
            EXPECT_TRUE(v == 0 || v == 255) << v;
    }
}

TEST(GfxDraw, ColorMatrixScalesAlpha) {
    auto img = Surface::Create(4, 4);
    img->Clear(0xFFFFFFFF);
    struct Case {
        float scale;
        uint8_t alpha;
    };
    for (const Case k : {Case{0.4f, 102}, Case{0.5f * 0.4f, 51}}) {
        auto s = Surface::Create(4, 4);
        Context c(*s);
        ColorMatrix m = IdentityColorMatrix();
        m[3][3] = k.scale;
        c.DrawImage(*img, {0, 0, 4, 4}, {0, 0, 4, 4}, Filter::Nearest, &m);
        EXPECT_EQ(s->Pixel(2, 2) >> 24, k.alpha);
        EXPECT_EQ(s->Pixel(2, 2) & 0xFF, k.alpha);  // premultiplied white
    }
    // A full pass: red becomes blue at half alpha, over straight components.
    auto red = Surface::Create(4, 4);
    red->Clear(Premultiply({255, 255, 0, 0}));
    ColorMatrix m = IdentityColorMatrix();
    m[0][0] = 0;
    m[0][2] = 1;
    m[3][3] = 0.5f;
    auto s = Surface::Create(4, 4);
    Context c(*s);
    c.DrawImage(*red, {0, 0, 4, 4}, {0, 0, 4, 4}, Filter::Nearest, &m);
    EXPECT_EQ(s->Pixel(1, 1), Premultiply({128, 0, 0, 255}));
}

TEST(GfxDraw, PathClipLeavesOutsideUntouched) {
    auto s = Surface::Create(60, 60);
    s->Clear(0xFF00FF00);
    Context c(*s);
    Path tri;
    const PointD pts[] = {{10, 10}, {50, 10}, {10, 50}};
    tri.Polygon(pts, 3);
    c.ClipPath(tri);
    c.FillRect({0, 0, 60, 60}, Paint::Solid({255, 0, 0, 0}));
    EXPECT_EQ(s->Pixel(15, 15), 0xFF000000u);
    EXPECT_EQ(s->Pixel(45, 45), 0xFF00FF00u);
    EXPECT_EQ(s->Pixel(5, 5), 0xFF00FF00u);
    c.ResetClip();
    Region r({0, 0, 10, 10});
    r.Add({20, 20, 10, 10});
    c.ClipRegion(r);
    EXPECT_EQ(c.ClipBounds(), (RectI{0, 0, 30, 30}));
    c.FillRect({0, 0, 60, 60}, Paint::Solid({255, 0, 0, 255}));
    EXPECT_EQ(s->Pixel(25, 25), 0xFF0000FFu);
    EXPECT_EQ(s->Pixel(5, 25), 0xFF00FF00u);
    Keep(*s, "clip");
}

TEST(GfxDraw, EvenOddAndWindingDiffer) {
    auto s = Surface::Create(40, 40);
    Context c(*s);
    Path p;
    p.Rectangle({0, 0, 40, 40});
    p.Rectangle({10, 10, 20, 20});
    c.Fill(p, Paint::Solid({255, 0, 0, 0}));
    EXPECT_EQ(s->Pixel(20, 20), 0u);  // even-odd: the hole
    p.SetRule(FillRule::Winding);
    c.Fill(p, Paint::Solid({255, 0, 0, 0}));
    EXPECT_EQ(s->Pixel(20, 20), 0xFF000000u);
}

TEST(GfxDraw, TransformMovesDrawing) {
    Matrix m = Matrix::Then(Matrix::Rotation(90), Matrix::Translation(50, 0));
    const PointD p = m.Apply({10, 0});
    EXPECT_NEAR(p.x, 50, 1e-9);
    EXPECT_NEAR(p.y, 10, 1e-9);
    Matrix inv;
    ASSERT_TRUE(m.Invert(inv));
    const PointD q = inv.Apply(p);
    EXPECT_NEAR(q.x, 10, 1e-9);
    EXPECT_NEAR(q.y, 0, 1e-9);
    auto s = Surface::Create(60, 60);
    Context c(*s);
    c.SetTransform(Matrix::Translation(20, 30));
    c.FillRect({0, 0, 5, 5}, Paint::Solid({255, 0, 0, 0}));
    EXPECT_EQ(s->Pixel(22, 32), 0xFF000000u);
    EXPECT_EQ(s->Pixel(2, 2), 0u);
}

TEST(GfxDraw, BottomUpSurfaceDrawsLikeTopDown) {
    auto up = Surface::CreateBottomUp(20, 10);
    ASSERT_TRUE(up);
    {
        Context c(*up);
        c.FillRect({0, 0, 20, 2}, Paint::Solid({255, 255, 0, 0}));  // the top two rows
        c.ClipRegion(Region({0, 8, 5, 2}));
        EXPECT_EQ(c.ClipBounds(), (RectI{0, 8, 5, 2}));
        c.FillRect({0, 0, 20, 10}, Paint::Solid({255, 0, 0, 255}));
    }
    // In memory the top rows come last.
    const auto* mem = reinterpret_cast<const uint32_t*>(up->Data());
    EXPECT_EQ(mem[size_t(9) * up->Stride() / 4 + 3], 0xFFFF0000u);
    EXPECT_EQ(mem[3], 0xFF0000FFu);
    EXPECT_EQ(up->Pixel(3, 0), 0xFFFF0000u);
    EXPECT_EQ(up->Pixel(3, 9), 0xFF0000FFu);
    EXPECT_EQ(up->Pixel(6, 9), 0u);
    // Drawn into a top-down surface, whole and as a source rectangle, it keeps its orientation.
    auto down = Surface::Create(40, 10);
    Context c(*down);
    c.DrawImage(*up, {0, 0, 20, 10}, {0, 0, 20, 10}, Filter::Nearest);
    c.DrawImage(*up, {0, 8, 5, 2}, {30, 0, 5, 2}, Filter::Nearest);
    EXPECT_EQ(down->Pixel(3, 1), 0xFFFF0000u);
    EXPECT_EQ(down->Pixel(3, 9), 0xFF0000FFu);
    EXPECT_EQ(down->Pixel(32, 0), 0xFF0000FFu);
    EXPECT_EQ(down->Pixel(32, 1), 0xFF0000FFu);
    EXPECT_EQ(down->Pixel(32, 2), 0u);
    Keep(*up, "bottom_up");
}

TEST(GfxText, FamiliesResolveToDejaVu) {
    EXPECT_EQ(SubstituteFamily("Tahoma"), "DejaVu Sans");
    EXPECT_EQ(SubstituteFamily("ms shell dlg 2"), "DejaVu Sans");
    EXPECT_EQ(SubstituteFamily("Monaco"), "DejaVu Sans Mono");
    EXPECT_EQ(SubstituteFamily("No Such Family"), "DejaVu Sans");
    for (const char* name : {"Tahoma", "MS Shell Dlg 2", "No Such Family"}) {
        auto f = Font::Create(name, 12, Font::Regular);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Family(), "DejaVu Sans") << name;
    }
    auto mono = Font::Create("Monaco", 12, Font::Bold);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->Family(), "DejaVu Sans Mono");
}

TEST(GfxText, MeasureAndDrawAgree) {
    auto f = Font::Create("Tahoma", Font::PointsToPixels(10, 96), Font::Regular);
    ASSERT_TRUE(f);
    EXPECT_GT(f->Advance("W"), f->Advance("i"));
    EXPECT_GT(f->Advance("Hello world"), f->Advance("Hello"));
    TextOptions o;
    const TextLayout one = LayoutText(f, "Headset volume", {20, 10, 0, 0}, o);
    ASSERT_EQ(one.lines.size(), 1u);
    auto s = Surface::Create(200, 40);
    Context c(*s);
    c.DrawText(one, Paint::Solid({255, 0, 0, 0}));
    // Every inked pixel lies inside the measured box (one pixel of anti-aliasing allowed).
    const RectD b = one.bounds;
    int ink = 0;
    for (int y = 0; y < s->Height(); ++y)
        for (int x = 0; x < s->Width(); ++x)
            if (Alpha(s->Pixel(x, y))) {
                ++ink;
                EXPECT_GE(x, b.x - 1);
                EXPECT_LE(x, b.Right() + 1);
                EXPECT_GE(y, b.y - 1);
                EXPECT_LE(y, b.Bottom() + 1);
            }
    EXPECT_GT(ink, 50);
    Keep(*s, "text");
}

TEST(GfxText, WrapEllipsisAndAlignment) {
    auto f = Font::Create("Tahoma", 13, Font::Regular);
    const std::string text = "The quick brown fox jumps over the lazy dog";
    TextOptions wrap;
    const RectD box{0, 0, 90, 0};
    const TextLayout w = LayoutText(f, text, box, wrap);
    EXPECT_GT(w.lines.size(), 2u);
    for (const auto& l : w.lines)
        EXPECT_LE(l.width, 90.0 + 1e-6) << l.text;
    EXPECT_NEAR(w.bounds.height, f->Metrics().lineHeight * double(w.lines.size()), 1e-6);
    TextOptions nowrap;
    nowrap.wrap = false;
    EXPECT_EQ(LayoutText(f, text, box, nowrap).lines.size(), 1u);
    nowrap.ellipsis = true;
    const TextLayout e = LayoutText(f, text, box, nowrap);
    ASSERT_EQ(e.lines.size(), 1u);
    EXPECT_LE(e.lines[0].width, 90.0);
    EXPECT_EQ(e.lines[0].text.substr(e.lines[0].text.size() - 3), "...");
    // Centred and far alignment place the line in the box.
    TextOptions centre;
    centre.horizontal = Align::Center;
    centre.vertical = Align::Far;
    const TextLayout c = LayoutText(f, "ok", {0, 0, 100, 50}, centre);
    EXPECT_NEAR(c.lines[0].x * 2 + c.lines[0].width, 100, 1e-6);
    EXPECT_NEAR(c.bounds.Bottom(), 50, 1e-6);
    // Trailing blanks count only when asked.
    TextOptions blanks;
    blanks.measureTrailingBlanks = true;
    EXPECT_GT(LayoutText(f, "ab  ", {}, blanks).bounds.width,
              LayoutText(f, "ab  ", {}, wrap).bounds.width);

    auto s = Surface::Create(100, 120);
    s->Clear(0xFFFFFFFF);
    Context ctx(*s);
    ctx.DrawText(w, Paint::Solid({255, 0, 0, 0}));
    TextLayout moved = LayoutText(f, text, {0, 100, 90, 0}, nowrap);
    ctx.DrawText(moved, Paint::Solid({255, 0, 0, 160}));
    Keep(*s, "wrap");
}

// Japanese, written without blanks, wraps between its characters at every box width: a digit
// before a blank stays with the words after it, no line starts with a closing mark, a small kana
// or the prolonged-sound mark, none ends with an opening bracket, and every character is kept.
// Latin still breaks only at its blanks.
TEST(GfxText, WrapBreaksJapaneseBetweenCharactersButNotBeforeClosingMarks) {
    auto f = Font::Create("Tahoma", 12, Font::Regular);
    ASSERT_TRUE(f);
    const std::string noStart[] = {"。", "、", "」", "ー", "ッ", "ャ", "っ", ")"};
    const std::string noEnd[] = {"「", "("};
    const auto blankless = [](std::string s) {
        std::erase(s, ' ');
        return s;
    };
    for (const std::string text :
         {"2 チャンネル出力では、先にサラウンドかバーチャルスピーカーをオンにしてください。",
          "「設定」はプリセットと同じです。ヘッドセットのジャックに何も接続されていません。",
          "値は 12.00 dB から 0.00 dB の間にしてください。(ステレオ)",
          "The quick brown fox jumps over the lazy dog"}) {
        const bool latin = text[0] == 'T';
        for (double width = 70; width <= 260; width += 9) {
            SCOPED_TRACE(text + " at " + std::to_string(int(width)));
            const TextLayout w = LayoutText(f, text, {0, 0, width, 0}, TextOptions{});
            ASSERT_GT(w.lines.size(), 1u);
            std::string joined;
            for (const auto& l : w.lines) {
                EXPECT_LE(l.width, width + 1e-6) << l.text;
                EXPECT_NE(l.text, "2");
                for (const std::string& mark : noStart)
                    EXPECT_NE(l.text.rfind(mark, 0), 0u) << l.text;
                for (const std::string& mark : noEnd)
                    EXPECT_FALSE(l.text.size() >= mark.size() &&
                                 l.text.compare(l.text.size() - mark.size(), mark.size(), mark) ==
                                     0)
                        << l.text;
                if (latin) {
                    EXPECT_NE((" " + text + " ").find(" " + l.text + " "), std::string::npos)
                        << l.text;
                }
                joined += l.text;
            }
            EXPECT_EQ(blankless(joined), blankless(text));
        }
    }
}

// Latin, Chinese, Japanese kana, Hangul and Thai (with its vowel and tone marks) on one line:
// each character in a font that has it, so none draws as the missing-glyph box.
TEST(GfxText, MixedScriptsFallBackPerCharacter) {
    auto f = Font::Create("Tahoma", 16, Font::Regular);
    ASSERT_TRUE(f);
    const std::string latin = "Volume ", chinese = "音量 ", kana = "ボリューム ", hangul = "볼륨 ",
                      thai = "ระดับเสียง";
    std::string text = latin;
    text += chinese;
    text += kana;
    text += hangul;
    text += thai;
    std::vector<GlyphRun> runs;
    const double width = f->Glyphs(text, 4, 20, runs);
    EXPECT_NEAR(width, f->Advance(text), 1e-9);
    ASSERT_GE(runs.size(), 3u);
    std::vector<cairo_scaled_font_t*> fonts;
    for (const auto& r : runs) {
        for (const auto& g : r.glyphs)
            EXPECT_NE(g.index, 0u) << "a glyph drawn as the missing-glyph box";
        if (std::find(fonts.begin(), fonts.end(), r.font) == fonts.end())
            fonts.push_back(r.font);
    }
    EXPECT_EQ(runs.front().font, f->Cairo());  // the Latin run in the font asked for
    EXPECT_GE(fonts.size(), 3u);                // a CJK and a Thai font besides it
    // The pen moves on from run to run: each run starts where the one before it ends.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GT(runs[i].glyphs.front().x, runs[i - 1].glyphs.front().x);

    // Measured and drawn alike: every script's stretch holds ink, and all ink lies in the box.
    TextOptions o;
    const TextLayout line = LayoutText(f, text, {4, 4, 0, 0}, o);
    ASSERT_EQ(line.lines.size(), 1u);
    EXPECT_NEAR(line.lines[0].width, width, 1e-9);
    auto s = Surface::Create(int(std::ceil(line.bounds.Right())) + 8, 36);
    s->Clear(0xFFFFFFFF);
    Context c(*s);
    c.DrawText(line, Paint::Solid({255, 0, 0, 0}));
    const auto inkBetween = [&](double from, double to) {
        int ink = 0;
        for (int y = 0; y < s->Height(); ++y)
            for (int x = int(from); x < int(to) && x < s->Width(); ++x)
                ink += (s->Pixel(x, y) & 0xFF) < 128;
        return ink;
    };
    double x = 4;
    for (const std::string* part : {&latin, &chinese, &kana, &hangul, &thai}) {
        const double w = f->Advance(*part);
        EXPECT_GT(inkBetween(x, x + w), 20) << *part;
        x += w;
    }
    EXPECT_EQ(inkBetween(0, 3), 0);
    EXPECT_EQ(inkBetween(line.bounds.Right() + 2, s->Width()), 0);
    Keep(*s, "mixed_scripts");

    // Thai's marks are placed by the font's own rules: a tone mark over an upper vowel stands
    // above it (another glyph or a higher place) instead of over the consonant, where it would
    // strike the vowel.
    const auto lastGlyph = [&](const std::string& s) {
        f->Glyphs(s, 0, 0, runs);
        return runs.back().glyphs.back();
    };
    const cairo_glyph_t bare = lastGlyph("ท่"), stacked = lastGlyph("ที่");
    EXPECT_TRUE(bare.index != stacked.index || stacked.y < bare.y - 1);
    // A narrow box breaks a run of ideographs between characters.
    const TextLayout wrapped = LayoutText(f, "音量音量音量音量", {0, 0, 40, 0}, o);
    EXPECT_GE(wrapped.lines.size(), 3u);
    for (const auto& l : wrapped.lines)
        EXPECT_LE(l.width, 40.0 + 1e-6);
    // Malformed UTF-8 measures and draws as replacement characters, the text after it intact.
    const std::string bad = std::string("a\xE9\x80") + "音" + "\xFF";
    EXPECT_GT(f->Advance(bad), f->Advance("a音"));
    f->Glyphs(bad, 0, 0, runs);
    size_t glyphs = 0;
    for (const auto& r : runs)
        glyphs += r.glyphs.size();
    EXPECT_EQ(glyphs, 5u);  // a, two replacements, the ideograph, a replacement
}

TEST(GfxText, OutlineFillsLikeText) {
    auto f = Font::Create("DejaVu Sans", 30, Font::Bold);
    Path p;
    f->AppendOutline("HX", 5, 35, p);
    const RectD b = p.Bounds();
    EXPECT_GT(b.width, f->Advance("HX") * 0.7);
    EXPECT_LE(b.Right(), 5 + f->Advance("HX") + 1);
    auto s = Surface::Create(80, 45);
    Context c(*s);
    p.SetRule(FillRule::Winding);
    c.Fill(p, Paint::Solid({255, 0, 0, 128}));
    EXPECT_GT(Alpha(s->Pixel(int(b.x + 3), int(b.y + b.height / 2))), 128);
    Keep(*s, "outline");
}

}  // namespace
}  // namespace hx::gfx
