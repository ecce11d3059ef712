// Points, rectangles, affine matrices and paths of the drawing core.
#pragma once

#include <cmath>
#include <vector>

namespace hx::gfx {

struct PointD {
    double x = 0, y = 0;
};

struct RectD {
    double x = 0, y = 0, width = 0, height = 0;
    double Right() const { return x + width; }
    double Bottom() const { return y + height; }
    bool Empty() const { return !(width > 0 && height > 0); }
};

struct RectI {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool Empty() const { return width <= 0 || height <= 0; }
    bool operator==(const RectI&) const = default;
};

// x' = xx x + xy y + x0, y' = yx x + yy y + y0 (cairo's order of members).
struct Matrix {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Matrix Translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Matrix Scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Matrix Rotation(double degrees);
    static Matrix Shearing(double shx, double shy) { return {1, shy, shx, 1, 0, 0}; }

    // The matrix that applies `first`, then `second`.
    static Matrix Then(const Matrix& first, const Matrix& second);

    PointD Apply(PointD p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
    bool Invert(Matrix& out) const;
    bool IsIdentity() const {
        return xx == 1 && yx == 0 && xy == 0 && yy == 1 && x0 == 0 && y0 == 0;
    }
    bool operator==(const Matrix&) const = default;
};

enum class FillRule { EvenOdd, Winding };

// A path of figures: moves, lines, cubic curves and closes, in the coordinates it was built in.
class Path {
public:
    enum class Op : unsigned char { Move, Line, Curve, Close };
    struct Element {
        Op op;
        PointD p[3];
    };

    void MoveTo(double x, double y);
    void LineTo(double x, double y);  // starts a figure when none is open
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void Close();
    // Ends the open figure without closing it: the next line starts a new one.
    void EndFigure() { m_open = false; }
    // An elliptical arc inside the box, from startDeg sweeping sweepDeg (clockwise on screen
    // for a positive sweep, angles measured as on the ellipse's own circle): continues the open
    // figure with a line to its start, as GDI+ figures do.
    void Arc(const RectD& box, double startDeg, double sweepDeg);
    void Rectangle(const RectD& r);             // a closed figure of its own
    void Ellipse(const RectD& box);             // a closed figure of its own
    void Polygon(const PointD* pts, size_t n);  // closed
    void Append(const Path& other);
    void Reset() {
        m_elements.clear();
        m_open = false;
    }
    void Transform(const Matrix& m);

    // The box of every point (control points included); empty when there are none.
    RectD Bounds() const;
    bool Empty() const { return m_elements.empty(); }
    const std::vector<Element>& Elements() const { return m_elements; }

    FillRule Rule() const { return m_rule; }
    void SetRule(FillRule r) { m_rule = r; }

private:
    std::vector<Element> m_elements;
    bool m_open = false;
    PointD m_current{};
    FillRule m_rule = FillRule::EvenOdd;
};

}  // namespace hx::gfx
