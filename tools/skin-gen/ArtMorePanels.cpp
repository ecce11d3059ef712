// The images of the panels of the decoder engines: the listener in the three headphone rooms,
// the two speakers in front of the listener at their small and large spread, the small badges of
// the two renderings, and the upmix's sound field (the floor and the fan of the centre width).
#include <cmath>

#include "tools/skin-gen/SkinGenArt.h"

namespace skin_gen_detail {

namespace art_more_panels_detail {

const Color kFloor{255, 30, 36, 44};
const Color kFloorDark{255, 24, 29, 35};
const Color kHead{255, 176, 188, 200};
const Color kWall{255, 96, 110, 124};

// The listener from above wearing headphones, nose to the top.
void ListenerWithHeadphones(Context& g, double cx, double cy, double r) {
    Disc(g, cx, cy, r, kHead);
    Path nose;
    const PointD pts[] = {{cx - r * 0.3, cy - r * 0.9}, {cx, cy - r * 1.35}, {cx + r * 0.3, cy - r * 0.9}};
    nose.Polygon(pts, 3);
    g.Fill(nose, Paint::Solid(kHead));
    for (double side : {-1.0, 1.0})
        g.Fill(RoundRect(cx + side * r - 2.5, cy - r * 0.45, 5, r * 0.9, 2), Paint::Solid(kAccent));
    ArcLine(g, cx, cy, r + 1.5, 180, 180, 1.5, kAccent);
}

// A loudspeaker cabinet seen from the front, s its side.
void Cabinet(Context& g, double x, double y, double s, Color body) {
    g.Fill(RoundRect(x, y, s, s, s * 0.18), Paint::Solid(body));
    Path cone;
    cone.Ellipse({x + s * 0.24, y + s * 0.32, s * 0.52, s * 0.52});
    Stroke st;
    st.width = std::max(1.0, s * 0.08);
    g.StrokePath(cone, st, Paint::Solid(kFloorDark));
}

// Room k (0 small, 1 medium, 2 large): the walls around the listener and the sound reflected
// from them back to the listener; the larger the room, the farther the walls.
void Room(Context& g, int w, int h, int k) {
    Backdrop(g, w, h, 6, kFloor, kFloorDark);
    const double cx = w / 2.0, cy = h / 2.0 + 2;
    const double rw = 34 + k * 26, rh = 20 + k * 8;
    Path walls = RoundRect(cx - rw, cy - rh, 2 * rw, 2 * rh, 3);
    Stroke st;
    st.width = 2;
    g.StrokePath(walls, st, Paint::Solid(kWall));
    // Rays from the listener to the walls and back: one to each side, one to the front wall.
    const Color ray = Mix(kAccentLight, kFloorDark, 0.35);
    for (double side : {-1.0, 1.0}) {
        const double wx = cx + side * rw, wy = cy - rh * 0.5;
        Line(g, cx + side * 8, cy - 4, wx, wy, 1.2, ray);
        Line(g, wx, wy, cx + side * 6, cy - rh + 4, 1.2, Mix(ray, kFloorDark, 0.4));
    }
    Line(g, cx, cy - 10, cx, cy - rh, 1.2, ray);
    // Sound rings: more of them as the room grows.
    for (int i = 1; i <= k + 1; ++i)
        ArcLine(g, cx, cy, 11.0 + i * 5, 205, 130, 1, Mix(kAccentLight, kFloorDark, 0.25 * i));
    ListenerWithHeadphones(g, cx, cy, 7);
}

// Two speakers in front of the listener spread at the given angle (degrees from the front),
// and the wider sound stage they seem to make, drawn as rings behind them.
void Spread(Context& g, int w, int h, double angle) {
    Backdrop(g, w, h, 6, kFloor, kFloorDark);
    const double cx = w / 2.0, cy = h - 16.0, r = h - 30.0;
    const Color stage = Mix(kAccentLight, kFloorDark, 0.45);
    ArcLine(g, cx, cy, r + 10, 180 + 90 - angle - 30, 2 * (angle + 30), 1.2, stage);
    ArcLine(g, cx, cy, r + 16, 180 + 90 - angle - 40, 2 * (angle + 40), 1, Mix(stage, kFloorDark, 0.4));
    const double t = angle * kPi / 180, s = 16;
    for (double side : {-1.0, 1.0})
        Cabinet(g, cx + side * r * std::sin(t) - s / 2, cy - r * std::cos(t) - s / 2, s, kAccent);
    Disc(g, cx, cy, 6, kHead);
    Path nose;
    const PointD pts[] = {{cx - 2, cy - 5.4}, {cx, cy - 8.5}, {cx + 2, cy - 5.4}};
    nose.Polygon(pts, 3);
    g.Fill(nose, Paint::Solid(kHead));
}

// A small tile with a glyph, for the labels of the two renderings.
void SmallBadge(std::vector<Art>& out, const std::string& name,
                const std::function<void(Context&, double, Color)>& glyph) {
    out.push_back({name, 22, 22, [glyph](Context& g, int w, int) {
                       Backdrop(g, w, w, 5, Mix(kAccent, kBodyTop, 0.55),
                                Mix(kAccent, kBodyBottom, 0.75));
                       glyph(g, w, kAccentLight);
                   }});
}

// The floor of the upmix's sound field: the ring the speakers stand on and its cross.
void Floor(Context& g, int w, int h) {
    Backdrop(g, w, h, 6, kFloor, kFloorDark);
    const double cx = w / 2.0, cy = h / 2.0 + 2, r = 50;
    Path ring;
    ring.Ellipse({cx - r, cy - r, 2 * r, 2 * r});
    Stroke st;
    st.width = 1;
    g.StrokePath(ring, st, Paint::Solid(kEdge));
    Line(g, cx, cy - r + 6, cx, cy + r - 6, 0.6, kEdge);
    Line(g, cx - r + 6, cy, cx + r - 6, cy, 0.6, kEdge);
}

// The fan of the centre width: a half disc from the middle of the bottom edge, brightest at the
// apex; the panel shows the wedge of it that the width opens.
void Fan(Context& g, int w, int h) {
    const double cx = w / 2.0, cy = h;
    for (int i = 0; i < 5; ++i) {
        const double r = h - i * (h / 6.0);
        Path p;
        p.MoveTo(cx, cy);
        p.Arc({cx - r, cy - r, 2 * r, 2 * r}, 180, 180);
        p.Close();
        g.Fill(p, Paint::Solid(Mix(Color{60, 38, 178, 170}, Color{150, 120, 226, 218}, i / 4.0)));
    }
}

}  // namespace art_more_panels_detail

void AddMorePanelsArt(std::vector<Art>& out) {
    using namespace art_more_panels_detail;
    const char* const rooms[] = {"VirtualiserRoom1", "VirtualiserRoom2", "VirtualiserRoom3"};
    for (int k = 0; k < 3; ++k)
        out.push_back({rooms[k], 182, 78, [k](Context& g, int w, int h) { Room(g, w, h, k); }});
    out.push_back({"VirtualiserSpreadSmall", 182, 78,
                   [](Context& g, int w, int h) { Spread(g, w, h, 22); }});
    out.push_back({"VirtualiserSpreadLarge", 182, 78,
                   [](Context& g, int w, int h) { Spread(g, w, h, 48); }});
    out.push_back({"UpmixFloor", 156, 116, [](Context& g, int w, int h) { Floor(g, w, h); }});
    out.push_back({"UpmixFan", 100, 50, [](Context& g, int w, int h) { Fan(g, w, h); }});
    SmallBadge(out, "BadgeHeadphoneSmall", [](Context& g, double w, Color c) {
        ArcLine(g, w / 2, w * 0.56, w * 0.3, 180, 180, 1.8, c);
        g.Fill(RoundRect(w * 0.14, w * 0.5, 4, 7, 1.5), Paint::Solid(c));
        g.Fill(RoundRect(w * 0.86 - 4, w * 0.5, 4, 7, 1.5), Paint::Solid(c));
    });
    SmallBadge(out, "BadgeSpeakersSmall", [](Context& g, double w, Color c) {
        g.Fill(RoundRect(w * 0.14, w * 0.24, 6, 8, 1.5), Paint::Solid(c));
        g.Fill(RoundRect(w * 0.86 - 6, w * 0.24, 6, 8, 1.5), Paint::Solid(c));
        ArcLine(g, w / 2, w * 0.98, w * 0.36, 230, 80, 1.4, c);
    });
}

}  // namespace skin_gen_detail
