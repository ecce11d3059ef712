/*
 * Draws paths, rectangles, images and text on a Surface through cairo, and keeps pixel regions as
 * lists of rectangles that cairo's region operations combine. Callers work with y growing
 * downwards; m_base, chosen in the constructor, flips that for surfaces stored bottom row first
 * and is appended to each transform that is set. Fills and strokes first build the path, then set
 * the source, then the operator and antialiasing, so m_alpha, m_operator and m_antialias count as
 * they stand at the moment of drawing. Images and text wrap their own changes to cairo's state in
 * a save and restore.
 */
#include "platform/gfx/Context.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/Text.h"

namespace hx::gfx {

namespace {

// The caller owns the returned region. An empty list gives an empty region, so the set operations
// need no special case for it.
cairo_region_t* ToCairoRegion(const std::vector<RectI>& rects) {
    std::vector<cairo_rectangle_int_t> r;
    r.reserve(rects.size());
    for (const auto& x : rects)
        r.push_back({x.x, x.y, x.width, x.height});
    return cairo_region_create_rectangles(r.data(), int(r.size()));
}

// Takes ownership of the region and destroys it once its rectangles are copied out.
std::vector<RectI> FromCairoRegion(cairo_region_t* region) {
    std::vector<RectI> out;
    const int n = cairo_region_num_rectangles(region);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        out.push_back({r.x, r.y, r.width, r.height});
    }
    cairo_region_destroy(region);
    return out;
}

// The operation changes its first region in place. That one is then handed to FromCairoRegion,
// which frees it, so only the second is destroyed here.
template <typename F>
std::vector<RectI> CombineRegions(const std::vector<RectI>& a, const std::vector<RectI>& b, F op) {
    cairo_region_t* ra = ToCairoRegion(a);
    cairo_region_t* rb = ToCairoRegion(b);
    op(ra, rb);
    cairo_region_destroy(rb);
    return FromCairoRegion(ra);
}

double Unit(uint8_t v) {
    return v / 255.0;
}

}  // namespace

void Region::Add(const RectI& r) {
    if (r.Empty())
        return;
    m_rects = CombineRegions(m_rects, {r}, [](auto* a, auto* b) { cairo_region_union(a, b); });
}
void Region::Intersect(const Region& o) {
    m_rects =
        CombineRegions(m_rects, o.m_rects, [](auto* a, auto* b) { cairo_region_intersect(a, b); });
}
void Region::Unite(const Region& o) {
    m_rects =
        CombineRegions(m_rects, o.m_rects, [](auto* a, auto* b) { cairo_region_union(a, b); });
}
void Region::Subtract(const Region& o) {
    m_rects =
        CombineRegions(m_rects, o.m_rects, [](auto* a, auto* b) { cairo_region_subtract(a, b); });
}
void Region::Xor(const Region& o) {
    m_rects = CombineRegions(m_rects, o.m_rects, [](auto* a, auto* b) { cairo_region_xor(a, b); });
}
// Moving all rectangles by the same amount cannot make them overlap or touch differently, so cairo
// is not needed to normalise the list.
void Region::Offset(int dx, int dy) {
    for (auto& r : m_rects) {
        r.x += dx;
        r.y += dy;
    }
}
RectI Region::Bounds() const {
    if (m_rects.empty())
        return {};
    int x0 = m_rects[0].x, y0 = m_rects[0].y, x1 = m_rects[0].Right(), y1 = m_rects[0].Bottom();
    for (const auto& r : m_rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.Right());
        y1 = std::max(y1, r.Bottom());
    }
    // The smallest rectangle around all parts, gaps included, so a point inside it may still fail
    // Contains.
    return {x0, y0, x1 - x0, y1 - y0};
}
bool Region::Contains(int x, int y) const {
    // Right and bottom edges are outside: a rectangle at x = 0 with width 10 holds 9 but not 10.
    for (const auto& r : m_rects)
        if (x >= r.x && x < r.Right() && y >= r.y && y < r.Bottom())
            return true;
    return false;
}

ColorMatrix IdentityColorMatrix() {
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i)
        m[i][i] = 1;
    return m;
}

// Treats each pixel as the row vector r, g, b, a, 1 and multiplies it by the matrix, so row 4
// holds constants that are added. The area is first cut to the surface, and an area wholly outside
// changes no pixel.
void ApplyColorMatrix(Surface& s, const RectI& area, const ColorMatrix& m) {
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(s.Width(), area.Right()), y1 = std::min(s.Height(), area.Bottom());
    s.Flush();
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = s.Row(y);
        for (int x = x0; x < x1; ++x) {
            // The matrix is meant for straight colours; on premultiplied values an added constant
            // would also tint transparent pixels.
            const Color c = Unpremultiply(row[x]);
            const float in[5] = {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f, 1.f};
            float out[4];
            for (int j = 0; j < 4; ++j) {
                float v = 0;
                for (int i = 0; i < 5; ++i)
                    v += in[i] * m[i][j];
                out[j] = std::clamp(v, 0.f, 1.f);
            }
            auto q = [](float v) { return uint8_t(std::lround(v * 255.f)); };
            // The results are in the order r, g, b, a, while Color starts with alpha.
            row[x] = Premultiply({q(out[3]), q(out[0]), q(out[1]), q(out[2])});
        }
    }
    s.MarkDirty();
}

Context::Context(Surface& target) : m_target(target), m_cr(cairo_create(target.Cairo())) {
    // Maps y to height - y: on a surface 100 high, y = 10 becomes 90.
    if (target.BottomUp())
        m_base = {1, 0, 0, -1, 0, double(target.Height())};
    // Puts the base matrix into cairo before anything is drawn; without this call a bottom-up
    // surface would start unflipped.
    SetTransform({});
}

namespace {

cairo_matrix_t ToCairo(const Matrix& m) {
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

}  // namespace

Context::~Context() {
    cairo_destroy(m_cr);
}

// Stacks cairo's own state, such as transform, clip and source. The members m_alpha, m_operator
// and m_antialias are not part of it and keep their current values through Restore.
void Context::Save() {
    cairo_save(m_cr);
}
void Context::Restore() {
    cairo_restore(m_cr);
}

void Context::SetTransform(const Matrix& m) {
    cairo_matrix_t cm{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    // A singular matrix would put cairo into an error state for good: keep the old one.
    if (cairo_matrix_invert(&cm) != CAIRO_STATUS_SUCCESS)
        return;
    const cairo_matrix_t set = ToCairo(Matrix::Then(m, m_base));
    cairo_set_matrix(m_cr, &set);
}

// Cairo holds the caller's matrix followed by the base, so appending the inverse of the base gives
// back what SetTransform received.
Matrix Context::GetTransform() const {
    cairo_matrix_t m;
    cairo_get_matrix(m_cr, &m);
    Matrix inv;
    m_base.Invert(inv);  // its own inverse
    return Matrix::Then({m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}, inv);
}

// Replaces cairo's current path. Cairo transforms points as they are added, so the transform has
// to be set before this call.
void Context::ApplyPath(const Path& p) {
    cairo_new_path(m_cr);
    for (const auto& e : p.Elements()) {
        switch (e.op) {
            case Path::Op::Move:
                cairo_move_to(m_cr, e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Line:
                cairo_line_to(m_cr, e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Curve:
                cairo_curve_to(m_cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::Close:
                cairo_close_path(m_cr);
                break;
        }
    }
    cairo_set_fill_rule(
        m_cr, p.Rule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

void Context::ClipRect(const RectD& r) {
    cairo_new_path(m_cr);
    // A negative size counts as zero, which leaves an empty clip and hides all later drawing.
    cairo_rectangle(m_cr, r.x, r.y, std::max(0.0, r.width), std::max(0.0, r.height));
    // Cairo intersects the new clip with the old one, so clips can only shrink until Restore or
    // ResetClip.
    cairo_clip(m_cr);
}

void Context::ClipPath(const Path& p) {
    ApplyPath(p);
    cairo_set_antialias(m_cr, m_antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_clip(m_cr);
}

void Context::ClipRegion(const Region& r) {
    // Device pixels: the clip is set under the identity, then the transform goes back.
    cairo_matrix_t m;
    cairo_get_matrix(m_cr, &m);
    const cairo_matrix_t base = ToCairo(m_base);
    cairo_set_matrix(m_cr, &base);
    cairo_new_path(m_cr);
    for (const auto& x : r.Rects())
        cairo_rectangle(m_cr, x.x, x.y, x.width, x.height);
    // An empty region must clip everything away, not leave the clip as it was.
    if (r.Empty())
        cairo_rectangle(m_cr, 0, 0, 0, 0);
    // The fill rule also decides what lies inside a clip, so it is set here and not inherited from
    // the last path.
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(m_cr);
    cairo_set_matrix(m_cr, &m);
}

void Context::ResetClip() {
    cairo_reset_clip(m_cr);
}

// Reports the clip in pixels with y downwards, whatever transform is set, by measuring it under
// the base matrix alone.
RectI Context::ClipBounds() const {
    cairo_matrix_t m;
    cairo_get_matrix(m_cr, &m);
    const cairo_matrix_t base = ToCairo(m_base);
    cairo_set_matrix(m_cr, &base);
    double x0, y0, x1, y1;
    cairo_clip_extents(m_cr, &x0, &y0, &x1, &y1);
    cairo_set_matrix(m_cr, &m);
    // Rounds outwards so that partly covered pixels count: 1.2 to 5.5 becomes x = 1 with width 5.
    const int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0));
    return {ix0, iy0, int(std::ceil(x1)) - ix0, int(std::ceil(y1)) - iy0};
}

void Context::SetSource(const Paint& paint) {
    if (paint.kind == Paint::Kind::Solid) {
        const Color& c = paint.color;
        cairo_set_source_rgba(m_cr, Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a) * m_alpha);
        return;
    }
    // The end points are in the caller's coordinates; cairo fixes them with the transform in force
    // when the source is set.
    cairo_pattern_t* p =
        cairo_pattern_create_linear(paint.p0.x, paint.p0.y, paint.p1.x, paint.p1.y);
    cairo_pattern_add_color_stop_rgba(p, 0, Unit(paint.from.r), Unit(paint.from.g),
                                      Unit(paint.from.b), Unit(paint.from.a) * m_alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, Unit(paint.to.r), Unit(paint.to.g), Unit(paint.to.b),
                                      Unit(paint.to.a) * m_alpha);
    cairo_pattern_set_extend(
        p, paint.extend == Paint::Extend::Tile ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_set_source(m_cr, p);
    // Cairo keeps its own reference to the pattern, so ours is released at once.
    cairo_pattern_destroy(p);
}

// Copy replaces the target's pixels, alpha included, where the other mode blends over them.
void Context::Paint_() {
    cairo_set_operator(m_cr,
                       m_operator == Operator::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_set_antialias(m_cr, m_antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Context::Fill(const Path& p, const Paint& paint) {
    ApplyPath(p);
    SetSource(paint);
    Paint_();
    cairo_fill(m_cr);
}

void Context::FillRect(const RectD& r, const Paint& paint) {
    // The path of Path::Rectangle, without building one (a window's painting fills many).
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, r.x, r.y);
    cairo_line_to(m_cr, r.Right(), r.y);
    cairo_line_to(m_cr, r.Right(), r.Bottom());
    cairo_line_to(m_cr, r.x, r.Bottom());
    cairo_close_path(m_cr);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);  // a path's default
    SetSource(paint);
    Paint_();
    cairo_fill(m_cr);
}

void Context::StrokePath(const Path& p, const Stroke& s, const Paint& paint) {
    ApplyPath(p);
    SetSource(paint);
    Paint_();
    // A width of zero or less is drawn as 1 unit, which the current transform still scales.
    cairo_set_line_width(m_cr, s.width > 0 ? s.width : 1);
    cairo_set_line_cap(m_cr, s.cap == Stroke::Cap::Round    ? CAIRO_LINE_CAP_ROUND
                             : s.cap == Stroke::Cap::Square ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(m_cr, s.join == Stroke::Join::Round   ? CAIRO_LINE_JOIN_ROUND
                              : s.join == Stroke::Join::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                              : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(m_cr, s.miterLimit);
    cairo_stroke(m_cr);
}

void Context::DrawImage(const Surface& image, const RectD& srcIn, const RectD& dst, Filter filter,
                        const ColorMatrix* matrix) {
    // The source rectangle, limited to the image; the destination shrinks with it.
    const double sx0 = std::max(0.0, srcIn.x), sy0 = std::max(0.0, srcIn.y);
    const double sx1 = std::min(double(image.Width()), srcIn.Right());
    const double sy1 = std::min(double(image.Height()), srcIn.Bottom());
    // The empty test on srcIn also keeps the divisions below from dividing by zero.
    if (!(sx1 > sx0 && sy1 > sy0) || dst.Empty() || srcIn.Empty())
        return;
    // The scale comes from the uncut rectangles, so cutting the source does not stretch the
    // picture. With srcIn.x = -10, width 20 and a destination 40 wide, kx is 2 and drawing starts
    // 20 units further right.
    const double kx = dst.width / srcIn.width, ky = dst.height / srcIn.height;
    const RectD src{sx0, sy0, sx1 - sx0, sy1 - sy0};
    const RectD d{dst.x + (sx0 - srcIn.x) * kx, dst.y + (sy0 - srcIn.y) * ky, src.width * kx,
                  src.height * ky};

    // The pixels the source rectangle touches, copied when a colour matrix applies to them.
    // A matrix that only scales alpha is a paint with alpha: no pass over the pixels.
    double alphaScale = 1;
    if (matrix) {
        ColorMatrix m = *matrix;
        alphaScale = m[3][3];
        // With the alpha entry set to 1, one comparison with the identity shows whether anything
        // else differs. A factor outside 0 to 1 goes through the pixels, where each result is
        // clamped.
        m[3][3] = 1;
        if (m == IdentityColorMatrix() && alphaScale >= 0 && alphaScale <= 1)
            matrix = nullptr;
        else
            alphaScale = 1;
    }
    // Whole pixels that cover the source: 1.5 to 4.2 becomes columns 1 up to but not including 5.
    const int ix0 = int(std::floor(src.x)), iy0 = int(std::floor(src.y));
    const int ix1 = int(std::ceil(src.Right())), iy1 = int(std::ceil(src.Bottom()));
    cairo_surface_t* from = image.Cairo();
    SurfacePtr tmp;
    double ox = 0, oy = 0;
    if (matrix) {
        // The matrix is applied to a copy, so the caller's image stays unchanged. If the copy
        // cannot be made, nothing is drawn.
        tmp = Surface::Create(ix1 - ix0, iy1 - iy0);
        if (!tmp)
            return;
        image.Flush();
        for (int y = iy0; y < iy1; ++y)
            std::copy(image.Row(y) + ix0, image.Row(y) + ix1, tmp->Row(y - iy0));
        tmp->MarkDirty();
        ApplyColorMatrix(*tmp, {0, 0, tmp->Width(), tmp->Height()}, *matrix);
        from = tmp->Cairo();
        // Column ix0 of the image is column 0 of the copy, and the translation below has to allow
        // for that.
        ox = ix0;
        oy = iy0;
    }

    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, d.x, d.y, d.width, d.height);
    cairo_clip(m_cr);
    // The last transform added acts first on source coordinates: they are moved so that the source
    // corner is at the origin, scaled, then placed at the destination corner.
    cairo_translate(m_cr, d.x, d.y);
    cairo_scale(m_cr, kx, ky);
    cairo_translate(m_cr, -(src.x - ox), -(src.y - oy));
    // Source coordinates to the rows of a bottom-up image's memory.
    const bool flipped = !matrix && image.BottomUp();
    if (flipped) {
        // Together these map source row y to memory row height - y. The copy made for a matrix
        // needs no flip, since it was filled through Row.
        cairo_translate(m_cr, 0, image.Height());
        cairo_scale(m_cr, 1, -1);
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(from);
    // Pad so that edge pixels are not blended with transparency outside the image.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, filter == Filter::Nearest    ? CAIRO_FILTER_NEAREST
                                  : filter == Filter::Bilinear ? CAIRO_FILTER_BILINEAR
                                                               : CAIRO_FILTER_GOOD);
    // Only the source rectangle's own pixels: a sub-rectangle of a larger image is drawn from
    // a view of that rectangle so that filtering does not reach outside it.
    cairo_surface_t* sub = nullptr;
    if (!matrix && (ix0 != 0 || iy0 != 0 || ix1 != image.Width() || iy1 != image.Height())) {
        cairo_pattern_destroy(pat);
        // Memory rows count from the bottom here: in an image 100 high, source rows 10 to 30 start
        // at memory row 70.
        const int my0 = flipped ? image.Height() - iy1 : iy0;
        sub = cairo_surface_create_for_rectangle(from, ix0, my0, ix1 - ix0, iy1 - iy0);
        // The view has its own origin, so it is moved back to its place in the image. This comes
        // after the flip because my0 counts memory rows.
        cairo_translate(m_cr, ix0, my0);
        pat = cairo_pattern_create_for_surface(sub);
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pat, filter == Filter::Nearest    ? CAIRO_FILTER_NEAREST
                                      : filter == Filter::Bilinear ? CAIRO_FILTER_BILINEAR
                                                                   : CAIRO_FILTER_GOOD);
    }
    // Cairo ties the pattern to the transform at this moment, so all translations and scales must
    // come before it.
    cairo_set_source(m_cr, pat);
    Paint_();
    // Painting covers the whole clip, which was cut to the destination rectangle above.
    cairo_paint_with_alpha(m_cr, m_alpha * alphaScale);
    cairo_pattern_destroy(pat);
    if (sub)
        cairo_surface_destroy(sub);
    cairo_restore(m_cr);
}

// Draws the lines at the positions the layout already holds; a layout without a font draws
// nothing.
void Context::DrawText(const TextLayout& layout, const Paint& paint) {
    if (!layout.font)
        return;
    const Font& font = *layout.font;
    cairo_save(m_cr);
    SetSource(paint);
    Paint_();
    std::vector<GlyphRun> runs;
    for (const auto& line : layout.lines) {
        font.Glyphs(line.text, line.x, line.baseline, runs);
        // One line may need several runs, each with its own font, so the font is set again for
        // each run.
        for (const auto& run : runs) {
            cairo_set_scaled_font(m_cr, run.font);
            cairo_show_glyphs(m_cr, run.glyphs.data(), int(run.glyphs.size()));
        }
        if (font.GetStyle() & (Font::Underline | Font::Strikeout)) {
            // Line thickness grows with the font but is at least 1: a 28 pixel font gives 2, and
            // 14 or less gives 1.
            const double t = std::max(1.0, font.PixelSize() / 14.0);
            if (font.GetStyle() & Font::Underline)
                cairo_rectangle(m_cr, line.x, line.baseline + font.Metrics().descent / 2,
                                line.width, t);
            if (font.GetStyle() & Font::Strikeout)
                cairo_rectangle(m_cr, line.x, line.baseline - font.Metrics().ascent / 3, line.width,
                                t);
            // Underline and strikeout share one path and one fill, which also clears the path for
            // the next line.
            cairo_fill(m_cr);
        }
    }
    cairo_restore(m_cr);
}

}  // namespace hx::gfx
