/*
 * Computes affine matrices and builds paths as lists of elements. Whether a figure is open decides
 * how the next call continues: a line, curve or arc extends an open figure and otherwise starts a
 * new one. Arcs and ellipses are turned into cubic curves as they are added, so readers of the
 * list meet only moves, lines, curves and closes.
 */
#include "platform/gfx/Geometry.h"

#include <algorithm>
#include <limits>
#include <numbers>

namespace hx::gfx {

Matrix Matrix::Rotation(double degrees) {
    const double r = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    return {c, s, -s, c, 0, 0};
}

// Order matters: scaling by 2 and then moving by 10 takes x = 3 to 16, the other way round to 26.
Matrix Matrix::Then(const Matrix& a, const Matrix& b) {
    // b(a(p))
    return {b.xx * a.xx + b.xy * a.yx,        b.yx * a.xx + b.yy * a.yx,
            b.xx * a.xy + b.xy * a.yy,        b.yx * a.xy + b.yy * a.yy,
            b.xx * a.x0 + b.xy * a.y0 + b.x0, b.yx * a.x0 + b.yy * a.y0 + b.y0};
}

bool Matrix::Invert(Matrix& out) const {
    const double det = xx * yy - xy * yx;
    // Written as a negated comparison so that a NaN determinant fails as well. On failure out is
    // left untouched.
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det))
        return false;
    const double ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
    out = {ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
    return true;
}

void Path::MoveTo(double x, double y) {
    m_elements.push_back({Op::Move, {{x, y}}});
    m_current = {x, y};
    m_open = true;
}

void Path::LineTo(double x, double y) {
    // With no open figure the point only becomes the start, and no line is drawn to it.
    if (!m_open) {
        MoveTo(x, y);
        return;
    }
    m_elements.push_back({Op::Line, {{x, y}}});
    m_current = {x, y};
}

void Path::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    // Without a current point the curve begins at its own first control point.
    if (!m_open)
        MoveTo(x1, y1);
    m_elements.push_back({Op::Curve, {{x1, y1}, {x2, y2}, {x3, y3}}});
    m_current = {x3, y3};
}

void Path::Close() {
    if (!m_open)
        return;
    m_elements.push_back({Op::Close, {}});
    m_open = false;
}

void Path::Arc(const RectD& box, double startDeg, double sweepDeg) {
    const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const double rx = box.width / 2, ry = box.height / 2;
    sweepDeg = std::clamp(sweepDeg, -360.0, 360.0);
    // At most 90 degrees per curve, where a cubic follows an ellipse closely: a sweep of 100 gives
    // two steps of 50. A zero sweep still gives one segment, of no length.
    const int segments = std::max(1, int(std::ceil(std::abs(sweepDeg) / 90.0)));
    const double step = sweepDeg / segments * std::numbers::pi / 180.0;
    double a = startDeg * std::numbers::pi / 180.0;
    auto pt = [&](double t) { return PointD{cx + rx * std::cos(t), cy + ry * std::sin(t)}; };
    const PointD s = pt(a);
    if (m_open)
        LineTo(s.x, s.y);
    else
        MoveTo(s.x, s.y);
    // Control point distance along the tangent, as a fraction of the radius: about 0.5523 for a
    // quarter turn. A negative sweep makes it negative, which turns the tangents round.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const PointD p0 = pt(a), p3 = pt(b);
        const PointD c1{p0.x - k * rx * std::sin(a), p0.y + k * ry * std::cos(a)};
        const PointD c2{p3.x + k * rx * std::sin(b), p3.y - k * ry * std::cos(b)};
        CurveTo(c1.x, c1.y, c2.x, c2.y, p3.x, p3.y);
        a = b;
    }
}

void Path::Rectangle(const RectD& r) {
    m_elements.reserve(m_elements.size() + 5);
    MoveTo(r.x, r.y);
    LineTo(r.Right(), r.y);
    LineTo(r.Right(), r.Bottom());
    LineTo(r.x, r.Bottom());
    Close();
}

void Path::Ellipse(const RectD& box) {
    // Keeps Arc from joining the ellipse to an open figure with a line.
    m_open = false;
    Arc(box, 0, 360);
    Close();
}

void Path::Polygon(const PointD* pts, size_t n) {
    if (n == 0)
        return;
    m_elements.reserve(m_elements.size() + n + 1);
    MoveTo(pts[0].x, pts[0].y);
    for (size_t i = 1; i < n; ++i)
        LineTo(pts[i].x, pts[i].y);
    Close();
}

void Path::Append(const Path& other) {
    m_elements.insert(m_elements.end(), other.m_elements.begin(), other.m_elements.end());
    // Later lines continue the appended path's last figure if that is open. The fill rule stays
    // this path's own.
    m_open = other.m_open;
    m_current = other.m_current;
}

void Path::Transform(const Matrix& m) {
    for (auto& e : m_elements)
        for (auto& p : e.p)
            p = m.Apply(p);
    m_current = m.Apply(m_current);
}

RectD Path::Bounds() const {
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    bool any = false;
    for (const auto& e : m_elements) {
        // Only the points an element uses count, since the unused slots of p hold zeros or
        // transformed zeros. Control points can enlarge the box: a curve from (0,0) to (10,0) with
        // controls (0,10) and (10,10) gives height 10, though it reaches only 7.5.
        const int n = e.op == Op::Curve ? 3 : e.op == Op::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.p[i].x);
            y0 = std::min(y0, e.p[i].y);
            x1 = std::max(x1, e.p[i].x);
            y1 = std::max(y1, e.p[i].y);
            any = true;
        }
    }
    if (!any)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace hx::gfx
