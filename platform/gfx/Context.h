// A drawing context on a surface: transform, clip, fills, strokes, images and text.
#pragma once

#include <array>
#include <vector>

#include "platform/gfx/Geometry.h"
#include "platform/gfx/Surface.h"

typedef struct _cairo cairo_t;

namespace hx::gfx {

class Font;
struct TextLayout;

struct Paint {
    enum class Kind { Solid, Linear } kind = Kind::Solid;
    enum class Extend { Pad, Tile } extend = Extend::Pad;
    Color color;     // solid
    Color from, to;  // linear, from p0 to p1
    PointD p0, p1;

    static Paint Solid(Color c) {
        Paint p;
        p.color = c;
        return p;
    }
    static Paint Linear(PointD a, PointD b, Color ca, Color cb, Extend e = Extend::Pad) {
        Paint p;
        p.kind = Kind::Linear;
        p.p0 = a;
        p.p1 = b;
        p.from = ca;
        p.to = cb;
        p.extend = e;
        return p;
    }
};

struct Stroke {
    enum class Cap { Butt, Round, Square } cap = Cap::Butt;
    enum class Join { Miter, Round, Bevel } join = Join::Miter;
    double width = 1;
    double miterLimit = 10;
};

// A region: a set of pixel-aligned rectangles (their union).
class Region {
public:
    Region() = default;
    explicit Region(const RectI& r) { Add(r); }
    void Add(const RectI& r);
    void Intersect(const Region& o);
    void Unite(const Region& o);
    void Subtract(const Region& o);
    void Xor(const Region& o);
    void Offset(int dx, int dy);
    bool Empty() const { return m_rects.empty(); }
    RectI Bounds() const;
    bool Contains(int x, int y) const;
    const std::vector<RectI>& Rects() const { return m_rects; }

private:
    std::vector<RectI> m_rects;  // disjoint
};

enum class Filter { Nearest, Bilinear, HighQuality };
enum class Operator { Over, Copy };

// A 5 x 5 colour matrix applied to row vectors (r, g, b, a, 1) of straight components in 0..1.
using ColorMatrix = std::array<std::array<float, 5>, 5>;
ColorMatrix IdentityColorMatrix();

// Applies a colour matrix to premultiplied pixels in place (unpremultiplied, transformed,
// clamped, premultiplied again).
void ApplyColorMatrix(Surface& s, const RectI& area, const ColorMatrix& m);

class Context {
public:
    explicit Context(Surface& target);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Surface& Target() { return m_target; }

    void Save();
    void Restore();

    // The user-to-device transform.
    void SetTransform(const Matrix& m);
    Matrix GetTransform() const;

    // Clips intersect the current clip; coordinates go through the current transform.
    void ClipRect(const RectD& r);
    void ClipPath(const Path& p);
    void ClipRegion(const Region& r);  // device pixels
    void ResetClip();
    // The clip's bounds in device pixels (the whole surface when unclipped).
    RectI ClipBounds() const;

    void SetAntialias(bool on) { m_antialias = on; }
    void SetOperator(Operator op) { m_operator = op; }
    void SetAlpha(double a) { m_alpha = a; }

    void Fill(const Path& p, const Paint& paint);
    void FillRect(const RectD& r, const Paint& paint);
    void StrokePath(const Path& p, const Stroke& s, const Paint& paint);

    // Draws the source rectangle of an image into the destination rectangle; with a colour
    // matrix, the pass runs over a copy of the source rectangle's pixels first.
    void DrawImage(const Surface& image, const RectD& src, const RectD& dst,
                   Filter filter = Filter::Bilinear, const ColorMatrix* matrix = nullptr);

    // Draws a laid-out text whose box starts at the layout's origin.
    void DrawText(const TextLayout& layout, const Paint& paint);

    cairo_t* Cairo() { return m_cr; }

private:
    void ApplyPath(const Path& p);
    void SetSource(const Paint& paint);
    void Paint_();

    Surface& m_target;
    cairo_t* m_cr;
    Matrix m_base;  // top-down coordinates to memory (a flip for bottom-up surfaces)
    bool m_antialias = true;
    Operator m_operator = Operator::Over;
    double m_alpha = 1;
};

}  // namespace hx::gfx
