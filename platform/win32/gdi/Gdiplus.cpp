// GDI+: matrices, paths, regions, brushes, pens, fonts, string formats and image attributes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <gdiplus.h>
#include <hxgdi.h>

#include "platform/win32/gdi/GdiInternal.h"

namespace Gdiplus {

namespace gfx = hx::gfx;

namespace {

// Counts startups not yet matched by a shutdown. It is atomic because callers may be on different
// threads.
std::atomic<int> g_gdiplusStarts{0};

// A negative length means the text ends at its terminator; otherwise exactly that many units are
// converted. Null gives an empty string.
std::string Utf8Of(const WCHAR* s, INT length) {
    if (!s)
        return {};
    size_t n = 0;
    if (length < 0) {
        while (s[n])
            ++n;
    } else {
        n = size_t(length);
    }
    return gfx::Utf8FromUtf16({s, n});
}

gfx::Color ColorOfArgb(const Color& c) {
    return gfx::Color::Argb(c.GetValue());
}

// Rejects NaN and infinity before they can enter a path, where they would spoil its bounds.
bool Finite(std::initializer_list<REAL> v) {
    for (REAL x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

}  // namespace

// The arguments and the version are checked before the count goes up, so a refused start needs no
// shutdown. The token handed out is non-zero, which lets GdiplusShutdown tell it from an unset
// one.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
    if (!token || !input)
        return InvalidParameter;
    if (input->GdiplusVersion != 1)
        return UnsupportedGdiplusVersion;
    if (output)
        *output = {};
    ++g_gdiplusStarts;
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    // A zero token, or a shutdown with no startup outstanding, is ignored.
    if (token && g_gdiplusStarts > 0)
        --g_gdiplusStarts;
}

// --- Matrix -----------------------------------------------------------------------------------
Matrix::Matrix(const RectF& rect, const PointF* dstplg) {
    // Width and height are divisors below, so zero in either is refused.
    if (!dstplg || !(rect.Width != 0) || !(rect.Height != 0)) {
        Set(InvalidParameter);
        return;
    }
    // Maps the rectangle's corners (top-left, top-right, bottom-left) onto the parallelogram.
    const double sx = (dstplg[1].X - dstplg[0].X) / rect.Width,
                 sy = (dstplg[1].Y - dstplg[0].Y) / rect.Width;
    // (sx, sy) is the step for one unit of x along the top edge, and (tx, ty) the step for one
    // unit of y down the left edge.
    const double tx = (dstplg[2].X - dstplg[0].X) / rect.Height,
                 ty = (dstplg[2].Y - dstplg[0].Y) / rect.Height;
    // The offset cancels the rectangle's own origin. Mapping (10, 20, 100, 50) onto (0, 0), (200,
    // 0), (0, 100) gives scales of 2 and offsets of -20 and -40, so the corner (10, 20) lands on
    // (0, 0).
    m_ = {sx,
          sy,
          tx,
          ty,
          dstplg[0].X - sx * rect.X - tx * rect.Y,
          dstplg[0].Y - sy * rect.X - ty * rect.Y};
}

// Writes six values in the order SetElements takes them: m11, m12, m21, m22, dx, dy. The second is
// yx, the share of x that goes into y. Values are narrowed from double to REAL.
Status Matrix::GetElements(REAL* m) const {
    if (!m)
        return Set(InvalidParameter);
    m[0] = REAL(m_.xx);
    m[1] = REAL(m_.yx);
    m[2] = REAL(m_.xy);
    m[3] = REAL(m_.yy);
    m[4] = REAL(m_.x0);
    m[5] = REAL(m_.y0);
    return Ok;
}

Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    m_ = {m11, m12, m21, m22, dx, dy};
    return Ok;
}

Status Matrix::Reset() {
    m_ = {};
    return Ok;
}

// Prepend applies the new operation first, then the matrix; append the other way round.
Status Matrix::Combine(const gfx::Matrix& op, MatrixOrder order) {
    // An unknown order is refused before the matrix is touched.
    if (order != MatrixOrderPrepend && order != MatrixOrderAppend)
        return Set(InvalidParameter);
    // With a matrix that moves x by 10 and an operation that doubles it, x = 1 becomes 1 * 2 + 10
    // = 12 when prepended and (1 + 10) * 2 = 22 when appended.
    m_ = order == MatrixOrderPrepend ? gfx::Matrix::Then(op, m_) : gfx::Matrix::Then(m_, op);
    return Ok;
}

Status Matrix::Multiply(const Matrix* matrix, MatrixOrder order) {
    if (!matrix)
        return Set(InvalidParameter);
    return Combine(matrix->m_, order);
}
Status Matrix::Translate(REAL x, REAL y, MatrixOrder order) {
    return Combine(gfx::Matrix::Translation(x, y), order);
}
Status Matrix::Scale(REAL x, REAL y, MatrixOrder order) {
    return Combine(gfx::Matrix::Scaling(x, y), order);
}
Status Matrix::Rotate(REAL angle, MatrixOrder order) {
    return Combine(gfx::Matrix::Rotation(angle), order);
}
// Moves the centre to the origin, rotates, then moves it back, so the centre stays fixed. The
// three steps are joined into one operation first, so that the order applies to them as a whole.
Status Matrix::RotateAt(REAL angle, const PointF& c, MatrixOrder order) {
    const gfx::Matrix op = gfx::Matrix::Then(
        gfx::Matrix::Then(gfx::Matrix::Translation(-c.X, -c.Y), gfx::Matrix::Rotation(angle)),
        gfx::Matrix::Translation(c.X, c.Y));
    return Combine(op, order);
}
Status Matrix::Shear(REAL x, REAL y, MatrixOrder order) {
    return Combine(gfx::Matrix::Shearing(x, y), order);
}

Status Matrix::Invert() {
    gfx::Matrix inv;
    // The inverse goes into a local, so a matrix that cannot be inverted keeps its value.
    if (!m_.Invert(inv))
        return Set(InvalidParameter);
    m_ = inv;
    return Ok;
}

// Tries the inversion and discards the result. Unlike Invert, a failure here does not set the
// error status.
BOOL Matrix::IsInvertible() const {
    gfx::Matrix inv;
    return m_.Invert(inv);
}

Status Matrix::TransformPoints(PointF* pts, INT count) const {
    if (!pts || count <= 0)
        return Set(InvalidParameter);
    for (INT i = 0; i < count; ++i) {
        const gfx::PointD p = m_.Apply({pts[i].X, pts[i].Y});
        pts[i] = {REAL(p.x), REAL(p.y)};
    }
    return Ok;
}

Status Matrix::TransformPoints(Point* pts, INT count) const {
    if (!pts || count <= 0)
        return Set(InvalidParameter);
    for (INT i = 0; i < count; ++i) {
        // Adding 0.5 and taking the floor turns 2.5 into 3 and -2.5 into -2, where std::lround
        // would give -3.
        const gfx::PointD p = m_.Apply({double(pts[i].X), double(pts[i].Y)});
        // Rounded to the nearest (halves up), as GDI+ rounds.
        pts[i] = {INT(std::floor(p.x + 0.5)), INT(std::floor(p.y + 0.5))};
    }
    return Ok;
}

Status Matrix::TransformVectors(PointF* pts, INT count) const {
    if (!pts || count <= 0)
        return Set(InvalidParameter);
    // Vectors have direction and length but no position, so the translation is cleared in a copy.
    // Under a pure move of 100, the vector (1, 0) stays (1, 0).
    gfx::Matrix linear = m_;
    linear.x0 = linear.y0 = 0;
    for (INT i = 0; i < count; ++i) {
        const gfx::PointD p = linear.Apply({pts[i].X, pts[i].Y});
        pts[i] = {REAL(p.x), REAL(p.y)};
    }
    return Ok;
}

// --- GraphicsPath -----------------------------------------------------------------------------
GraphicsPath::GraphicsPath(FillMode fillMode) : mode_(fillMode) {
    // The fill mode is held twice, in mode_ and as the rule of path_, and the two must change
    // together, as SetFillMode also does.
    path_.SetRule(fillMode == FillModeWinding ? gfx::FillRule::Winding : gfx::FillRule::EvenOdd);
}

// Clears the figures and also puts the fill mode back to alternate, whatever the constructor was
// given.
Status GraphicsPath::Reset() {
    path_.Reset();
    return SetFillMode(FillModeAlternate);
}

Status GraphicsPath::SetFillMode(FillMode m) {
    if (m != FillModeAlternate && m != FillModeWinding)
        return Set(InvalidParameter);
    mode_ = m;
    path_.SetRule(m == FillModeWinding ? gfx::FillRule::Winding : gfx::FillRule::EvenOdd);
    return Ok;
}

// Ends the current figure without joining its last point to its first, which is what CloseFigure
// does.
Status GraphicsPath::StartFigure() {
    path_.EndFigure();
    return Ok;
}

Status GraphicsPath::CloseFigure() {
    path_.Close();
    return Ok;
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
    if (!Finite({x1, y1, x2, y2}))
        return Set(InvalidParameter);
    // Both ends go in with LineTo, so in an open figure a segment also connects the previous point
    // to (x1, y1).
    path_.LineTo(x1, y1);
    path_.LineTo(x2, y2);
    return Ok;
}

// One point is enough here, since it can extend a figure that is already open.
Status GraphicsPath::AddLines(const PointF* pts, INT count) {
    if (!pts || count < 1)
        return Set(InvalidParameter);
    for (INT i = 0; i < count; ++i)
        path_.LineTo(pts[i].X, pts[i].Y);
    return Ok;
}

Status GraphicsPath::AddLines(const Point* pts, INT count) {
    if (!pts || count < 1)
        return Set(InvalidParameter);
    for (INT i = 0; i < count; ++i)
        path_.LineTo(pts[i].X, pts[i].Y);
    return Ok;
}

Status GraphicsPath::AddArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
    if (!Finite({x, y, w, h, start, sweep}) || w <= 0 || h <= 0)
        return Set(InvalidParameter);
    // GDI+ measures angles on the ellipse itself, not on its circle: convert.
    auto onCircle = [&](double deg) {
        const double r = deg * M_PI / 180.0;
        // For an ellipse 200 wide and 100 high, 45 degrees becomes atan2(200, 100), about 63.4
        // degrees. Multiples of 90 keep their direction.
        return std::atan2(std::sin(r) * w, std::cos(r) * h) * 180.0 / M_PI;
    };
    const double a0 = onCircle(start);
    double a1 = onCircle(start + sweep);
    // Keep the sweep's direction and full turns.
    double s = a1 - a0;
    const double turns = std::floor(std::abs(sweep) / 360.0);
    // atan2 answers between -180 and 180, so the difference of the two angles can have the wrong
    // sign. On a circle, start 90 and sweep 180 give a0 = 90, a1 = -90 and s = -180; adding 360
    // restores 180.
    if (sweep >= 0) {
        while (s < 0)
            s += 360;
        // A sweep of a full turn or more goes round the ellipse once: 450 degrees is drawn as 360.
        if (turns >= 1)
            s = 360;
    } else {
        while (s > 0)
            s -= 360;
        if (turns >= 1)
            s = -360;
    }
    if (sweep != 0 && s == 0)
        s = sweep > 0 ? 360 : -360;
    path_.Arc({x, y, w, h}, a0, s);
    return Ok;
}

Status GraphicsPath::AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4,
                               REAL y4) {
    // As with AddLine, the start point is joined to an open figure by a straight segment.
    path_.LineTo(x1, y1);
    path_.CurveTo(x2, y2, x3, y3, x4, y4);
    return Ok;
}

Status GraphicsPath::AddRectangle(const RectF& r) {
    if (!Finite({r.X, r.Y, r.Width, r.Height}))
        return Set(InvalidParameter);
    path_.Rectangle({r.X, r.Y, r.Width, r.Height});
    return Ok;
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h) {
    if (!Finite({x, y, w, h}))
        return Set(InvalidParameter);
    path_.Ellipse({x, y, w, h});
    return Ok;
}

Status GraphicsPath::AddPolygon(const PointF* pts, INT count) {
    // Fewer than three points enclose no area and are refused.
    if (!pts || count < 3)
        return Set(InvalidParameter);
    std::vector<gfx::PointD> p;
    for (INT i = 0; i < count; ++i)
        p.push_back({pts[i].X, pts[i].Y});
    path_.Polygon(p.data(), p.size());
    return Ok;
}

Status GraphicsPath::AddPolygon(const Point* pts, INT count) {
    if (!pts || count < 3)
        return Set(InvalidParameter);
    std::vector<gfx::PointD> p;
    for (INT i = 0; i < count; ++i)
        p.push_back({double(pts[i].X), double(pts[i].Y)});
    path_.Polygon(p.data(), p.size());
    return Ok;
}

Status GraphicsPath::AddPath(const GraphicsPath* other, BOOL connect) {
    if (!other)
        return Set(InvalidParameter);
    path_.Append(other->path_);
    return Ok;
}

// The origin becomes a box of zero width and height, and the box overload does the work.
Status GraphicsPath::AddString(const WCHAR* string, INT length, const FontFamily* family, INT style,
                               REAL emSize, const PointF& origin, const StringFormat* format) {
    return AddString(string, length, family, style, emSize, RectF(origin.X, origin.Y, 0, 0),
                     format);
}

// Adds the text as glyph outlines: a font is made, the text is laid out in the box, and the
// outline of each line is appended at that line's x and baseline.
Status GraphicsPath::AddString(const WCHAR* string, INT length, const FontFamily* family, INT style,
                               REAL emSize, const RectF& box, const StringFormat* format) {
    if (!string || !family || !(emSize > 0) ||
        !Finite({emSize, box.X, box.Y, box.Width, box.Height}))
        return Set(InvalidParameter);
    // The em size is used as it stands, in the path's own units, without the DPI scaling that
    // Font::At applies. The mask keeps the bold, italic, underline and strikeout bits.
    auto font = gfx::Font::Create(family->Requested(), emSize, unsigned(style) & 15);
    if (!font)
        return Set(OutOfMemory);
    gfx::TextOptions o;
    // Without a format, the layout keeps its default options. The casts need gfx::Align to number
    // near, centre and far as StringAlignment does.
    if (format) {
        o.wrap = !(format->GetFormatFlags() & StringFormatFlagsNoWrap);
        o.horizontal = gfx::Align(format->GetAlignment());
        o.vertical = gfx::Align(format->GetLineAlignment());
    }
    const gfx::TextLayout layout =
        gfx::LayoutText(font, Utf8Of(string, length), {box.X, box.Y, box.Width, box.Height}, o);
    gfx::Path glyphs;
    for (const auto& l : layout.lines)
        font->AppendOutline(l.text, l.x, l.baseline, glyphs);
    path_.Append(glyphs);
    return Ok;
}

Status GraphicsPath::Transform(const Matrix* matrix) {
    // A null matrix is accepted and leaves the path unchanged.
    if (matrix)
        path_.Transform(matrix->Native());
    return Ok;
}

Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* matrix, const void*) const {
    if (!bounds)
        return Set(InvalidParameter);
    // The matrix is applied to a copy, so the path itself stays as it was. Measuring after the
    // transform gives a closer box under rotation than transforming the finished box would.
    gfx::Path p = path_;
    if (matrix)
        p.Transform(matrix->Native());
    const gfx::RectD b = p.Bounds();
    *bounds = RectF(REAL(b.x), REAL(b.y), REAL(b.width), REAL(b.height));
    return Ok;
}

Status GraphicsPath::GetBounds(Rect* bounds, const Matrix* matrix, const void* pen) const {
    if (!bounds)
        return Set(InvalidParameter);
    RectF f;
    GetBounds(&f, matrix, pen);
    // Edges are rounded outwards so the whole box is covered: 1.2 to 3.5 becomes 1 to 4, a width
    // of 3.
    const INT x0 = INT(std::floor(f.X)), y0 = INT(std::floor(f.Y));
    *bounds = Rect(x0, y0, INT(std::ceil(f.GetRight())) - x0, INT(std::ceil(f.GetBottom())) - y0);
    return Ok;
}

// A curve adds its two control points and its end, a close adds none, and other elements add one.
// A move, two lines, a curve and a close count 1 + 2 + 3 + 0 = 6.
INT GraphicsPath::GetPointCount() const {
    INT n = 0;
    for (const auto& e : path_.Elements())
        n += e.op == gfx::Path::Op::Curve ? 3 : e.op == gfx::Path::Op::Close ? 0 : 1;
    return n;
}

// --- Region -----------------------------------------------------------------------------------
namespace {

gfx::Path RectPath(double x, double y, double w, double h) {
    gfx::Path p;
    p.Rectangle({x, y, w, h});
    p.SetRule(gfx::FillRule::Winding);
    return p;
}

}  // namespace

// A region is either infinite or the intersection of its terms_, each of them a path with its own
// fill rule. Intersect lengthens the list, while Union joins two single terms into one path.
Region::Region() = default;
Region::Region(const RectF& r) : infinite_(false), terms_{RectPath(r.X, r.Y, r.Width, r.Height)} {}
Region::Region(const Rect& r) : infinite_(false), terms_{RectPath(r.X, r.Y, r.Width, r.Height)} {}
// A null path leaves the region finite and without terms, with the error in its status.
Region::Region(const GraphicsPath* path) : infinite_(false) {
    if (path)
        terms_.push_back(path->Native());
    else
        Set(InvalidParameter);
}
// Copies the rectangles of the GDI region into a single path, so later changes to the HRGN do not
// reach this region. Being one term, they add up; separate terms would be intersected.
Region::Region(HRGN hRgn) : infinite_(false) {
    auto r = hx::win32::gdi::LookupAs<hx::win32::gdi::RegionObject>(hRgn, OBJ_REGION);
    if (!r) {
        Set(InvalidParameter);
        return;
    }
    gfx::Path p;
    p.SetRule(gfx::FillRule::Winding);
    for (const auto& x : r->region.Rects())
        p.Rectangle({double(x.x), double(x.y), double(x.width), double(x.height)});
    terms_.push_back(p);
}

Status Region::MakeInfinite() {
    infinite_ = true;
    // An infinite region holds no terms; the other methods test infinite_ before they use the
    // list.
    terms_.clear();
    return Ok;
}

Status Region::MakeEmpty() {
    infinite_ = false;
    // Empty is stored as one empty path and not as an empty list, because IsEmpty looks for a term
    // with an empty box.
    terms_.assign(1, gfx::Path());
    return Ok;
}

Status Region::Intersect(const RectF& r) {
    // The temporary region lives until the end of the full expression, so the pointer stays valid
    // through the call.
    return Intersect(&*std::make_unique<Region>(r));
}
Status Region::Intersect(const Rect& r) {
    return Intersect(&*std::make_unique<Region>(r));
}
Status Region::Intersect(const GraphicsPath* p) {
    if (!p)
        return Set(InvalidParameter);
    Region r(p);
    return Intersect(&r);
}
// No geometry is computed here: the terms of r are added to the list, and a point must lie in each
// term to be inside. Regions of two terms and one term give three.
Status Region::Intersect(const Region* r) {
    if (!r)
        return Set(InvalidParameter);
    // The infinite region changes nothing in an intersection, so this region stays as it is.
    if (r->infinite_)
        return Ok;
    // An infinite region gives way to the first finite one it is intersected with.
    if (infinite_) {
        infinite_ = false;
        terms_.clear();
    }
    terms_.insert(terms_.end(), r->terms_.begin(), r->terms_.end());
    return Ok;
}

Status Region::Union(const RectF& r) {
    return Union(&*std::make_unique<Region>(r));
}
Status Region::Union(const Rect& r) {
    return Union(&*std::make_unique<Region>(r));
}
Status Region::Union(const GraphicsPath* p) {
    if (!p)
        return Set(InvalidParameter);
    Region r(p);
    return Union(&r);
}
Status Region::Union(const Region* r) {
    if (!r)
        return Set(InvalidParameter);
    // Infinite absorbs whatever is joined to it, from either side.
    if (infinite_)
        return Ok;
    if (r->infinite_)
        return MakeInfinite();
    // (A and B) or C cannot be written as a plain list of intersected paths. The test comes before
    // any change, so the region keeps its value when the union is refused.
    if (terms_.size() > 1 || r->terms_.size() > 1)
        return Set(NotImplemented);  // a union of intersections is not kept
    gfx::Path joined = terms_.empty() ? gfx::Path() : terms_[0];
    if (!r->terms_.empty())
        joined.Append(r->terms_[0]);
    // Where two shapes running in the same direction overlap, the winding rule keeps the overlap
    // inside; even-odd would turn it into a hole.
    joined.SetRule(gfx::FillRule::Winding);
    terms_.assign(1, joined);
    return Ok;
}

Status Region::Exclude(const RectF&) {
    return Set(NotImplemented);
}
Status Region::Exclude(const Region*) {
    return Set(NotImplemented);
}
Status Region::Xor(const Region*) {
    return Set(NotImplemented);
}
Status Region::Complement(const Region*) {
    return Set(NotImplemented);
}

Status Region::Translate(REAL dx, REAL dy) {
    return Transform(&*std::make_unique<Matrix>(1.f, 0.f, 0.f, 1.f, dx, dy));
}

Status Region::Transform(const Matrix* m) {
    if (!m)
        return Set(InvalidParameter);
    // Moving the terms one by one moves their intersection with them. An infinite region has no
    // terms and stays infinite.
    for (auto& t : terms_)
        t.Transform(m->Native());
    return Ok;
}

BOOL Region::IsEmpty(const void*) const {
    if (infinite_)
        return FALSE;
    // One term with an empty box is enough to empty the whole intersection. The boxes are tested
    // singly, not against one another.
    for (const auto& t : terms_) {
        const gfx::RectD b = t.Bounds();
        if (b.Empty())
            return TRUE;
    }
    return FALSE;
}

Status Region::GetBounds(RectF* rect, const void*) const {
    if (!rect)
        return Set(InvalidParameter);
    // An infinite region reports a fixed square from -4194304 to 4194304 on both axes.
    if (infinite_) {
        *rect = RectF(-4194304.f, -4194304.f, 8388608.f, 8388608.f);
        return Ok;
    }
    // The intersection of the terms' boxes (a bound, not always the tightest).
    double x0 = -1e30, y0 = -1e30, x1 = 1e30, y1 = 1e30;
    // The box starts out huge and each term cuts it down: terms spanning 0 to 10 and 5 to 20 leave
    // 5 to 10.
    for (const auto& t : terms_) {
        const gfx::RectD b = t.Bounds();
        x0 = std::max(x0, b.x);
        y0 = std::max(y0, b.y);
        x1 = std::min(x1, b.Right());
        y1 = std::min(y1, b.Bottom());
    }
    // No terms, or boxes that do not overlap, give a zero rectangle at the origin instead of a
    // negative size.
    if (terms_.empty() || x1 <= x0 || y1 <= y0)
        *rect = RectF();
    else
        *rect = RectF(REAL(x0), REAL(y0), REAL(x1 - x0), REAL(y1 - y0));
    return Ok;
}

Status Region::GetBounds(Rect* rect, const void* g) const {
    if (!rect)
        return Set(InvalidParameter);
    RectF f;
    GetBounds(&f, g);
    // Rounded outwards as for a path's bounds, so no part of the region falls outside the integer
    // box.
    const INT x0 = INT(std::floor(f.X)), y0 = INT(std::floor(f.Y));
    *rect = Rect(x0, y0, INT(std::ceil(f.GetRight())) - x0, INT(std::ceil(f.GetBottom())) - y0);
    return Ok;
}

// --- Brushes and pens -------------------------------------------------------------------------
Status SolidBrush::GetColor(Color* c) const {
    if (!c)
        return Set(InvalidParameter);
    *c = color_;
    return Ok;
}

gfx::Paint SolidBrush::Paint() const {
    return gfx::Paint::Solid(ColorOfArgb(color_));
}

// The rectangle is the box spanned by the two points. Taking the minimum and the absolute
// difference keeps its size non-negative whichever way the gradient runs.
LinearGradientBrush::LinearGradientBrush(const PointF& a, const PointF& b, const Color& c0,
                                         const Color& c1)
    : p0_(a),
      p1_(b),
      rect_(std::min(a.X, b.X), std::min(a.Y, b.Y), std::abs(b.X - a.X), std::abs(b.Y - a.Y)),
      c0_(c0),
      c1_(c1) {}
LinearGradientBrush::LinearGradientBrush(const Point& a, const Point& b, const Color& c0,
                                         const Color& c1)
    : LinearGradientBrush(PointF(REAL(a.X), REAL(a.Y)), PointF(REAL(b.X), REAL(b.Y)), c0, c1) {}
LinearGradientBrush::LinearGradientBrush(const RectF& r, const Color& c0, const Color& c1,
                                         LinearGradientMode mode)
    : rect_(r), c0_(c0), c1_(c1) {
    p0_ = PointF(r.X, r.Y);
    // The mode picks the line along which the colours change. The backward diagonal moves the
    // start as well, running from top right to bottom left.
    switch (mode) {
        case LinearGradientModeHorizontal:
            p1_ = PointF(r.GetRight(), r.Y);
            break;
        case LinearGradientModeVertical:
            p1_ = PointF(r.X, r.GetBottom());
            break;
        case LinearGradientModeForwardDiagonal:
            p1_ = PointF(r.GetRight(), r.GetBottom());
            break;
        case LinearGradientModeBackwardDiagonal:
            p0_ = PointF(r.GetRight(), r.Y);
            p1_ = PointF(r.X, r.GetBottom());
            break;
        default:
            Set(InvalidParameter);
            break;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(r.Width > 0) || !(r.Height > 0))
        Set(OutOfMemory);  // as GDI+ answers an empty rectangle
}
LinearGradientBrush::LinearGradientBrush(const Rect& r, const Color& c0, const Color& c1,
                                         LinearGradientMode mode)
    : LinearGradientBrush(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)), c0, c1,
                          mode) {}

Status LinearGradientBrush::SetWrapMode(WrapMode w) {
    // The accepted modes run from WrapModeTile up to, but not including, WrapModeClamp, which GDI+
    // does not allow for linear gradients.
    if (w < WrapModeTile || w >= WrapModeClamp)
        return Set(InvalidParameter);
    wrap_ = w;
    return Ok;
}

// The caller's array must have room for two colours, start then end.
Status LinearGradientBrush::GetLinearColors(Color* colors) const {
    if (!colors)
        return Set(InvalidParameter);
    colors[0] = c0_;
    colors[1] = c1_;
    return Ok;
}

Status LinearGradientBrush::SetLinearColors(const Color& c0, const Color& c1) {
    c0_ = c0;
    c1_ = c1;
    return Ok;
}

Status LinearGradientBrush::GetRectangle(RectF* r) const {
    if (!r)
        return Set(InvalidParameter);
    *r = rect_;
    return Ok;
}

gfx::Paint LinearGradientBrush::Paint() const {
    // The flip modes repeat mirrored copies; drawn here as plain tiles.
    return gfx::Paint::Linear({p0_.X, p0_.Y}, {p1_.X, p1_.Y}, ColorOfArgb(c0_), ColorOfArgb(c1_),
                              gfx::Paint::Extend::Tile);
}

Pen::Pen(const Color& color, REAL width) : color_(color), width_(width) {
    // Zero is a valid width; negative values and NaN are refused.
    if (!(width >= 0))
        Set(InvalidParameter);
}
// The pen keeps its own clone, so the caller may change or delete the brush afterwards.
Pen::Pen(const Brush* brush, REAL width) : width_(width) {
    if (!brush)
        Set(InvalidParameter);
    else
        brush_.reset(brush->Clone());
}
// The brush has a single owner, so copying a pen clones it and the two pens share nothing.
Pen::Pen(const Pen& o)
    : GdiplusBase(o),
      color_(o.color_),
      brush_(o.brush_ ? o.brush_->Clone() : nullptr),
      width_(o.width_) {}

Status Pen::SetWidth(REAL w) {
    if (!(w >= 0))
        return Set(InvalidParameter);
    width_ = w;
    return Ok;
}
Status Pen::SetColor(const Color& c) {
    color_ = c;
    // Paint prefers the brush over the colour, so a brush left in place would hide the new colour.
    brush_.reset();
    return Ok;
}
Status Pen::GetColor(Color* c) const {
    if (!c)
        return Set(InvalidParameter);
    *c = color_;
    return Ok;
}
gfx::Paint Pen::Paint() const {
    return brush_ ? brush_->Paint() : gfx::Paint::Solid(ColorOfArgb(color_));
}

// --- Fonts ------------------------------------------------------------------------------------
FontFamily::FontFamily() = default;
// Stores the name without looking the family up, so an empty or null name is the one error
// reported here.
FontFamily::FontFamily(const WCHAR* name, const void*) {
    name_ = Utf8Of(name, -1);
    if (name_.empty())
        Set(InvalidParameter);
}

Status FontFamily::GetFamilyName(WCHAR name[32], WCHAR) const {
    if (!name)
        return Set(InvalidParameter);
    // The name given back is that of the substitute family, which may differ from the one asked
    // for. It is cut at 31 characters to leave room for the terminator in the array of 32.
    const std::string family = gfx::SubstituteFamily(name_);
    size_t i = 0;
    for (; i < family.size() && i < 31; ++i)
        name[i] = WCHAR(family[i]);
    name[i] = 0;
    return Ok;
}

const FontFamily* FontFamily::GenericSansSerif() {
    // Made on the first call and shared from then on, so callers must not delete it.
    static const FontFamily f(u"Microsoft Sans Serif");
    return &f;
}
const FontFamily* FontFamily::GenericMonospace() {
    static const FontFamily f(u"Courier New");
    return &f;
}

namespace {

// Pixels per unit of a font size at a DPI.
double UnitScale(Unit unit, double dpi) {
    // Points are 72 to the inch, so a 12 point font at 96 DPI is 12 * 96 / 72 = 16 pixels.
    switch (unit) {
        case UnitPoint:
            return dpi / 72.0;
        case UnitInch:
            return dpi;
        case UnitDocument:
            return dpi / 300.0;
        case UnitMillimeter:
            return dpi / 25.4;
        default:
            return 1;  // world, display and pixel
    }
}

}  // namespace

// Shared by the constructors, which must set size_, style_ and unit_ first, because At reads them.
// The family is stored before the call to At for the same reason.
void Font::Make(const std::string& family) {
    family_ = family;
    if (!(size_ > 0) || !std::isfinite(size_)) {
        Set(InvalidParameter);
        return;
    }
    // font_ is still empty here, so At goes on to create the font; later calls at the screen's DPI
    // get this one back.
    font_ = At(HxScreenDpi());
    if (!font_)
        Set(OutOfMemory);
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const void*)
    : size_(emSize), style_(style), unit_(unit) {
    Make(Utf8Of(familyName, -1));
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : size_(emSize), style_(style), unit_(unit) {
    if (!family) {
        Set(InvalidParameter);
        return;
    }
    Make(family->Requested());
}

Font::Font(HDC hdc, HFONT hfont) {
    auto f = hx::win32::gdi::LookupAs<hx::win32::gdi::FontObject>(hfont, OBJ_FONT);
    if (!f || !f->font) {
        Set(InvalidParameter);
        return;
    }
    const LOGFONTW& lf = f->logFont;
    // The size is that of the font already made, not lfHeight, which may be a cell height. Giving
    // it in pixels keeps Make from scaling it by the DPI again.
    size_ = REAL(f->font->PixelSize());
    unit_ = UnitPixel;
    // The limit of 600 for bold matches FontFromLogFont, so both sides agree on the style.
    style_ = (lf.lfWeight >= 600 ? FontStyleBold : 0) | (lf.lfItalic ? FontStyleItalic : 0) |
             (lf.lfUnderline ? FontStyleUnderline : 0) | (lf.lfStrikeOut ? FontStyleStrikeout : 0);
    Make(Utf8Of(lf.lfFaceName, -1));
}

// The screen's DPI is answered from font_. Another DPI makes a new font on each call and does not
// store it: 10 points at 300 DPI gives 10 * 300 / 72, about 41.7 pixels. An unusable size gives
// null.
gfx::FontPtr Font::At(double dpi) const {
    if (!(size_ > 0))
        return nullptr;
    if (font_ && dpi == HxScreenDpi())
        return font_;
    return gfx::Font::Create(family_, size_ * UnitScale(unit_, dpi), unsigned(style_) & 15);
}

Status Font::GetFamily(FontFamily* family) const {
    if (!family)
        return Set(InvalidParameter);
    std::u16string name(family_.begin(), family_.end());
    *family = FontFamily(name.c_str());
    return Ok;
}

// The line height in pixels at the given DPI, or 0 when no font can be made.
REAL Font::GetHeight(REAL dpi) const {
    auto f = At(dpi);
    return f ? REAL(f->Metrics().lineHeight) : 0;
}

REAL Font::GetHeight(const void*) const {
    return GetHeight(REAL(HxScreenDpi()));
}

// --- String formats and image attributes ------------------------------------------------------
StringFormat::StringFormat(const StringFormat* f) {
    // Copies the settings, so the new format can be changed without affecting its source.
    if (f)
        *this = *f;
    else
        Set(InvalidParameter);
}

const StringFormat* StringFormat::GenericDefault() {
    static const StringFormat f;
    return &f;
}

const StringFormat* StringFormat::GenericTypographic() {
    // The settings are made inside the initialiser because the shared object is const afterwards.
    // It is built once, on the first call.
    static const StringFormat f = [] {
        StringFormat s(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit |
                       StringFormatFlagsNoClip);
        s.trimming_ = StringTrimmingNone;
        s.typographic_ = true;
        return s;
    }();
    return &f;
}

Status StringFormat::SetAlignment(StringAlignment a) {
    // The range test catches integers cast to the enum, and a refused value leaves the old
    // alignment in place.
    if (a < StringAlignmentNear || a > StringAlignmentFar)
        return Set(InvalidParameter);
    align_ = a;
    return Ok;
}

Status StringFormat::SetLineAlignment(StringAlignment a) {
    if (a < StringAlignmentNear || a > StringAlignmentFar)
        return Set(InvalidParameter);
    lineAlign_ = a;
    return Ok;
}

Status StringFormat::SetTrimming(StringTrimming t) {
    if (t < StringTrimmingNone || t > StringTrimmingEllipsisPath)
        return Set(InvalidParameter);
    trimming_ = t;
    return Ok;
}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* m, ColorMatrixFlags, ColorAdjustType) {
    if (!m)
        return Set(InvalidParameter);
    // The values are copied, so the caller's matrix need not outlive this call.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            matrix_[i][j] = m->m[i][j];
    has_ = true;
    return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
    // Clearing just drops the flag and leaves the old numbers in matrix_, so has_ must be tested
    // before the matrix is used.
    has_ = false;
    return Ok;
}

}  // namespace Gdiplus
