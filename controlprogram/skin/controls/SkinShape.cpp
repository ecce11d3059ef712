/*
 * Draws a rectangle, ellipse or triangle as an outline, a solid fill or a gradient of several
 * colours. Gradient stops are kept in rising order of offset, and Draw paints each neighbouring
 * pair as a band of its own, clipped out of the whole shape. The start and end points only decide
 * whether the bands run down or across; the offsets alone place them.
 */
#include "controlprogram/skin/controls/SkinShape.h"

#include <algorithm>
#include <cstdlib>

IMPLEMENT_DYNAMIC(CxSkinShape, CxSkinCtrl)

CxSkinShape::~CxSkinShape() {
    // The shape owns its stops, which AddGradientStop allocates.
    for (CGradientStop* stop : m_stops)
        delete stop;
    m_stops.clear();
}

namespace skin_shape_detail {

// A fraction of a size in whole pixels; markup may give any number (held within +-1e6, NaN 0).
LONG PixelsOf(int size, double fraction) {
    // NaN is the only value unequal to itself. It is caught before the clamp, which would pass it
    // on to the integer conversion.
    const double v = double(size) * fraction;
    if (!(v == v))
        return 0;
    return LONG(std::clamp(v, -1e6, 1e6));
}

}  // namespace skin_shape_detail

// Fractions are turned into pixels with the size at the time of the call, so set the size first; a
// later resize does not update the point.
void CxSkinShape::SetGradientStartPoint(double rx, double ry) {
    m_start = POINT{skin_shape_detail::PixelsOf(m_nWidth, rx),
                    skin_shape_detail::PixelsOf(m_nHeight, ry)};
}

void CxSkinShape::SetGradientEndPoint(double rx, double ry) {
    m_end = POINT{skin_shape_detail::PixelsOf(m_nWidth, rx),
                  skin_shape_detail::PixelsOf(m_nHeight, ry)};
}

// Stops must arrive in strictly rising order: after 0 and 0.5, another 0.5 or a 0.3 is refused
// with 0 and nothing is added. Draw relies on this order for bands of positive size.
int CxSkinShape::AddGradientStop(double offset, Gdiplus::ARGB colour) {
    if (!(offset == offset))
        return 0;
    for (const CGradientStop* stop : m_stops)
        if (!(offset > stop->m_dOffset))
            return 0;
    m_stops.push_back(new CGradientStop(offset, colour));
    return 1;
}

// Works only with exactly three stops. The outer two sit 0.4 either side of x but stay within 0
// and 1: x 0.5 gives 0.1, 0.5, 0.9, and x 0.2 gives 0, 0.2, 0.6.
void CxSkinShape::SetGradientCenter(double x) {
    if (m_stops.size() != 3)
        return;
    m_stops[0]->m_dOffset = std::max(0.0, x - 0.4);
    m_stops[1]->m_dOffset = x;
    m_stops[2]->m_dOffset = std::min(1.0, x + 0.4);
}

// Points less than 2 pixels apart in x count as vertical, so two points left equal give a vertical
// gradient too.
bool CxSkinShape::IsVerticalGradient() const {
    return std::labs(long(m_start.x) - long(m_end.x)) < 2;
}

// Type 1 is an ellipse, 2 a triangle with its tip at the top centre, and any other value a
// rectangle; the outline code in Draw follows the same numbering.
void CxSkinShape::FillShape(Gdiplus::Graphics* g, const Gdiplus::Brush* brush,
                            const Gdiplus::RectF& r) {
    if (m_nType == 1) {
        g->FillEllipse(brush, r);
    } else if (m_nType == 2) {
        Gdiplus::GraphicsPath path;
        const Gdiplus::PointF pts[3] = {Gdiplus::PointF(r.X + r.Width / 2, r.Y),
                                        Gdiplus::PointF(r.X + r.Width, r.Y + r.Height),
                                        Gdiplus::PointF(r.X, r.Y + r.Height)};
        path.AddPolygon(pts, 3);
        Gdiplus::Region region(&path);
        g->FillRegion(brush, &region);
    } else {
        g->FillRectangle(brush, r);
    }
}

void CxSkinShape::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    RECT drawn;
    GetDrawRect(&drawn);
    // The box is 2 pixels smaller than the drawing area, leaving room for the 2-pixel pen at the
    // right and bottom: a width of 100 gives 98.
    const float W = float(drawn.right - drawn.left - 2);
    const float H = float(drawn.bottom - drawn.top - 2);
    const Gdiplus::RectF box(0, 0, W, H);
    if (m_nFill == 2) {
        // With fewer than two stops a gradient shape paints nothing.
        if (m_stops.size() >= 2 && W > 0 && H > 0) {
            Gdiplus::Region kept;
            // Saved so that each band can start from the original clip; intersecting band after
            // band without resetting would leave an empty area.
            g.GetClip(&kept);
            const bool vertical = IsVerticalGradient();
            for (size_t i = 0; i + 1 < m_stops.size(); ++i) {
                const CGradientStop* a = m_stops[i];
                const CGradientStop* b = m_stops[i + 1];
                Gdiplus::RectF band, brushBox;
                if (vertical) {
                    const float y0 = H * float(a->m_dOffset), y1 = H * float(b->m_dOffset);
                    band = Gdiplus::RectF(0, y0, W, y1 - y0);
                    // The brush reaches one pixel beyond the band at both ends, so the tiling wrap
                    // does not show the opposite colour along a seam. With H 100 and stops 0 and
                    // 0.5, the band covers 0 to 50 and the brush -1 to 51.
                    brushBox = Gdiplus::RectF(0, y0 - 1, W, y1 - y0 + 2);
                } else {
                    const float x0 = W * float(a->m_dOffset), x1 = W * float(b->m_dOffset);
                    band = Gdiplus::RectF(x0, 0, x1 - x0, H);
                    brushBox = Gdiplus::RectF(x0 - 1, 0, x1 - x0 + 2, H);
                }
                // Skips bands with no area, such as those of stops moved onto the same offset.
                if (band.Width <= 0 || band.Height <= 0)
                    continue;
                g.SetClip(&kept, Gdiplus::CombineModeReplace);
                g.SetClip(band, Gdiplus::CombineModeIntersect);
                Gdiplus::LinearGradientBrush brush(
                    brushBox, Gdiplus::Color(a->m_crColor), Gdiplus::Color(b->m_crColor),
                    vertical ? Gdiplus::LinearGradientModeVertical
                             : Gdiplus::LinearGradientModeHorizontal);
                brush.SetWrapMode(Gdiplus::WrapModeTile);
                // Fills the full shape each time and lets the clip cut out the band, so ellipses
                // and triangles keep their outline across bands. Parts before the first stop or
                // after the last stay unpainted.
                FillShape(&g, &brush, box);
            }
            g.SetClip(&kept, Gdiplus::CombineModeReplace);
        }
    } else if (m_nFill == 1) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(m_crColor)};
        FillShape(&g, &brush, box);
    } else {
        Gdiplus::Pen pen{Gdiplus::Color(m_crColor), 2.0f};
        if (m_nType == 1) {
            g.DrawEllipse(&pen, box);
        } else if (m_nType == 2) {
            const Gdiplus::Point pts[3] = {Gdiplus::Point(int(W / 2), 0),
                                           Gdiplus::Point(int(W), int(H)),
                                           Gdiplus::Point(0, int(H))};
            g.DrawPolygon(&pen, pts, 3);
        } else {
            g.DrawRectangle(&pen, box);
        }
    }
    ResetGraphicsTransform(&g);
}
