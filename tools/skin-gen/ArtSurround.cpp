// The images of the playback effect panels: the family badges, the virtual speaker room, the
// speaker layouts of surround max and bass management, the surround engine's diagrams and the
// warning box of the panels that need another channel count.
#include <cmath>

#include "tools/skin-gen/SkinGenArt.h"

namespace skin_gen_detail {

namespace art_surround_detail {

// Appends the playback effect panels' images to a caller's list. Each entry pairs a name and a
// pixel size with a function that draws it, and building the list draws nothing. The stored
// functions call the small helpers below, which paint from back to front: background first, then
// rings, then heads and cabinets. They work from the size they are given and keep no state between
// images, so what differs between variants is captured by value or passed as a constant.
const Color kDim{255, 86, 96, 108};
const Color kListener{255, 176, 188, 200};

// The stroke is centred on the radius, so a ring reaches r + width / 2 from its centre; allow for
// that near an image's edge.
void Ring(Context& g, double cx, double cy, double r, double width, Color c) {
    Path p;
    p.Ellipse({cx - r, cy - r, 2 * r, 2 * r});
    Stroke st;
    st.width = width;
    g.StrokePath(p, st, Paint::Solid(c));
}

// A loudspeaker cabinet seen from the front: box and cone, s the box's side.
void Cabinet(Context& g, double x, double y, double s, Color body, Color cone) {
    g.Fill(RoundRect(x, y, s, s, s * 0.18), Paint::Solid(body));
    // The cone's line scales with the box but never gets thinner than one pixel: a side of 9 would
    // give 0.72 and is raised to 1, while a side of 14 gives 1.12.
    Ring(g, x + s / 2, y + s * 0.58, s * 0.26, std::max(1.0, s * 0.08), cone);
    Disc(g, x + s / 2, y + s * 0.2, s * 0.08, cone);
}

// The listener's head from above, nose to the top.
void Head(Context& g, double cx, double cy, double r, Color c) {
    Disc(g, cx, cy, r, c);
    Path nose;
    // The nose's base corners lie about 0.95 r from the centre, just inside the disc, so no gap
    // shows between the two shapes. The tip reaches 1.35 r, so a caller has to leave more room
    // above the head than below it.
    const PointD pts[] = {{cx - r * 0.3, cy - r * 0.9}, {cx, cy - r * 1.35}, {cx + r * 0.3, cy - r * 0.9}};
    nose.Polygon(pts, 3);
    g.Fill(nose, Paint::Solid(c));
}

// A badge: a rounded tile with the family's glyph.
void Badge(std::vector<Art>& out, const std::string& name, int size,
           const std::function<void(Context&, double, Color)>& glyph) {
    // The glyph is captured by value because the drawing function is stored in the list and
    // outlives this call, while the parameter may refer to a temporary. The tile is square, so the
    // height is ignored and the width serves for both directions.
    out.push_back({name, size, size, [glyph](Context& g, int w, int) {
                       Backdrop(g, w, w, w * 0.22, Mix(kAccent, kBodyTop, 0.55),
                                Mix(kAccent, kBodyBottom, 0.75));
                       glyph(g, w, kAccentLight);
                   }});
}

// Speakers around a listener at the given angles (degrees, 0 in front, clockwise).
void Layout(Context& g, int w, int h, std::initializer_list<double> angles, bool lit) {
    Backdrop(g, w, h, 6, Color{255, 30, 36, 44}, Color{255, 24, 29, 35});
    // The radius leaves room for the cabinets centred on the ring. At 146 x 108 it is 41.04 around
    // y = 58, so a 14 pixel cabinet at 0 degrees starts at about y = 10 and one at 180 degrees
    // ends at about y = 106. A larger cabinet or offset would soon cross the bottom edge.
    const double cx = w / 2.0, cy = h / 2.0 + 4, r = std::min(w, h) * 0.38;
    Ring(g, cx, cy, r, 1, lit ? Mix(kAccent, kBodyBottom, 0.5) : kEdge);
    if (lit)
        for (double k : {0.35, 0.62})
            Ring(g, cx, cy, r * k, 1.5, Mix(kAccentLight, kBodyBottom, 0.45));
    Head(g, cx, cy, r * 0.16, kListener);
    for (double a : angles) {
        // Sine goes to x and the negated cosine to y, which puts 0 degrees at the top and positive
        // angles on the right. At 146 x 108, -30 degrees gives a cabinet centre of about (52.5,
        // 22.5), left of the listener and in front.
        const double t = a * kPi / 180;
        const double s = 14;
        Cabinet(g, cx + r * std::sin(t) - s / 2, cy - r * std::cos(t) - s / 2, s,
                lit ? kAccent : kDim, kBodyBottom);
    }
}

// A pair of headphones, for the surround engine rendered for them; arcs of sound when lit.
void Headphones(Context& g, int w, int h, bool lit) {
    Backdrop(g, w, h, 6, Color{255, 30, 36, 44}, Color{255, 24, 29, 35});
    const double cx = w / 2.0, cy = h * 0.56, r = h * 0.3;
    const Color body = lit ? kAccent : kDim;
    ArcLine(g, cx, cy, r, 180, 180, 4, body);
    // Each cup is 10 wide and starts 5 left of an end of the band, so the band runs into the
    // middle of its cup.
    for (double x : {cx - r - 5, cx + r - 5})
        g.Fill(RoundRect(x, cy - 4, 10, r * 0.9, 3), Paint::Solid(body));
    if (lit)
        for (int i = 1; i <= 3; ++i) {
            // The radii start outside the band and grow by 8: with h = 64 the band's is 19.2 and
            // the arcs' are 35.2, 43.2 and 51.2. The colour sinks further into the background with
            // each step.
            const double rr = r + 8 + i * 8;
            const Color c = Mix(kAccentLight, kBodyBottom, 0.2 * i);
            // Arc angles run clockwise from the right, with 270 pointing up. The spans 200 to 240
            // and 300 to 340 mirror each other about 270; change them together to keep both sides
            // alike.
            ArcLine(g, cx, cy + 4, rr, 200, 40, 1.5, c);
            ArcLine(g, cx, cy + 4, rr, 300, 40, 1.5, c);
        }
}

// Two speakers with the sound field between them, widened when lit.
void Field(Context& g, int w, int h, bool lit) {
    Backdrop(g, w, h, 6, Color{255, 30, 36, 44}, Color{255, 24, 29, 35});
    const double s = 18, y = h * 0.3;
    const Color body = lit ? kAccent : kDim;
    Cabinet(g, w * 0.3 - s / 2, y - s / 2, s, body, kBodyBottom);
    Cabinet(g, w * 0.7 - s / 2, y - s / 2, s, body, kBodyBottom);
    Head(g, w / 2.0, h * 0.76, 6, kListener);
    // Start and sweep change together so that each arc stays centred on 270, straight up: 200 +
    // 140 / 2, 194 + 152 / 2 and 188 + 164 / 2 all give 270. The radii are 18, 27 and 36, and the
    // first arc has the full accent colour since its mix share is 0.
    if (lit)
        for (int i = 0; i < 3; ++i)
            ArcLine(g, w / 2.0, h * 0.76, 18.0 + i * 9, 200 - i * 6, 140 + i * 12, 1.5,
                    Mix(kAccentLight, kBodyBottom, 0.25 * i));
}

}  // namespace art_surround_detail

// Only appends, so entries already in the list stay. The helpers' own namespace matters: other art
// sources define Cabinet, Headphones and Badge too.
void AddSurroundArt(std::vector<Art>& out) {
    using namespace art_surround_detail;
    // The family badges.
    Badge(out, "BadgeRoom", 36, [](Context& g, double w, Color c) {
        // A room: walls and a reflected ray.
        Path p = RoundRect(w * 0.2, w * 0.22, w * 0.6, w * 0.56, 2);
        Stroke st;
        st.width = 2;
        g.StrokePath(p, st, Paint::Solid(c));
        Line(g, w * 0.28, w * 0.7, w * 0.5, w * 0.3, 1.5, c);
        Line(g, w * 0.5, w * 0.3, w * 0.72, w * 0.7, 1.5, c);
    });
    // At 18 pixels only the reflected ray is drawn, without the walls of the larger badge.
    Badge(out, "BadgeRoomSmall", 18, [](Context& g, double w, Color c) {
        Line(g, w * 0.25, w * 0.7, w * 0.5, w * 0.3, 1.5, c);
        Line(g, w * 0.5, w * 0.3, w * 0.75, w * 0.7, 1.5, c);
    });
    Badge(out, "BadgeRing", 32, [](Context& g, double w, Color c) {
        Ring(g, w / 2, w / 2, w * 0.3, 1.5, c);
        for (int i = 0; i < 8; ++i) {
            // Eight dots in steps of 45 degrees, clockwise from the top: i = 2 lands at the far
            // right of the ring.
            const double t = i * kPi / 4;
            Disc(g, w / 2 + w * 0.3 * std::sin(t), w / 2 - w * 0.3 * std::cos(t), 2.2, c);
        }
        Disc(g, w / 2, w / 2, 3, c);
    });
    Badge(out, "BadgeSurround", 36, [](Context& g, double w, Color c) {
        Disc(g, w / 2, w / 2, 3.5, c);
        // Radii of 7.5, 11.5 and 15.5 keep the outermost ring within the tile's half width of 18;
        // a fourth at 19.5 would not fit.
        for (int i = 1; i <= 3; ++i)
            Ring(g, w / 2, w / 2, 3.5 + i * 4, 1.2, Mix(c, kBodyBottom, 0.2 * i));
    });
    Badge(out, "BadgeBass", 36, [](Context& g, double w, Color c) {
        Ring(g, w / 2, w / 2, w * 0.3, 2.5, c);
        Ring(g, w / 2, w / 2, w * 0.14, 2, c);
        Disc(g, w / 2, w / 2, 2.5, c);
    });
    Badge(out, "BadgeNote", 36, [](Context& g, double w, Color c) {
        // A pair of beamed notes.
        Disc(g, w * 0.33, w * 0.7, 4, c);
        Disc(g, w * 0.67, w * 0.62, 4, c);
        // The stems stand 3.5 right of the heads' centres, inside their radius of 4, so they join
        // without a gap. Both are 0.44 w long, which makes the beam slope just as the heads do.
        Line(g, w * 0.33 + 3.5, w * 0.7, w * 0.33 + 3.5, w * 0.26, 2, c);
        Line(g, w * 0.67 + 3.5, w * 0.62, w * 0.67 + 3.5, w * 0.18, 2, c);
        Line(g, w * 0.33 + 3.5, w * 0.26, w * 0.67 + 3.5, w * 0.18, 3, c);
    });
    Badge(out, "BadgeHeadphone", 36, [](Context& g, double w, Color c) {
        ArcLine(g, w / 2, w * 0.55, w * 0.28, 180, 180, 2.5, c);
        g.Fill(RoundRect(w * 0.17, w * 0.5, 6, 11, 2), Paint::Solid(c));
        g.Fill(RoundRect(w * 0.83 - 6, w * 0.5, 6, 11, 2), Paint::Solid(c));
    });
    Badge(out, "BadgeField", 36, [](Context& g, double w, Color c) {
        // The cones take the colour of the tile's lower end, so they look cut out of the cabinets.
        Cabinet(g, w * 0.14, w * 0.2, 9, c, Mix(kAccent, kBodyBottom, 0.75));
        Cabinet(g, w * 0.86 - 9, w * 0.2, 9, c, Mix(kAccent, kBodyBottom, 0.75));
        ArcLine(g, w / 2, w * 0.95, w * 0.42, 225, 90, 1.5, c);
        ArcLine(g, w / 2, w * 0.95, w * 0.28, 230, 80, 1.5, c);
    });
    // The virtual speaker room: the floor, the listener and the speakers placed on it.
    for (bool on : {true, false})
        out.push_back({on ? "VsRoom" : "VsRoomDisable", 110, 110, [on](Context& g, int w, int h) {
                           Path floor;
                           // The floor's radius is w / 2 - 1, the same as the ring drawn with k =
                           // 1.0 below, so that ring outlines the floor: 54 pixels at this size,
                           // with the inner rings at about 37 and 21.
                           floor.Ellipse({1, 1, w - 2.0, h - 2.0});
                           g.Fill(floor, Paint::Solid(Color{255, 26, 31, 38}));
                           const Color line = on ? Mix(kAccent, kBodyBottom, 0.55) : kEdge;
                           for (double k : {1.0, 0.69, 0.38})
                               Ring(g, w / 2.0, h / 2.0, (w / 2.0 - 1) * k, 1, line);
                           Line(g, w / 2.0, 6, w / 2.0, h - 6.0, 0.6, kEdge);
                           Line(g, 6, h / 2.0, w - 6.0, h / 2.0, 0.6, kEdge);
                       }});
    out.push_back({"VsHead", 22, 22, [](Context& g, int w, int) {
                       // The centre sits 2 pixels low to make room for the nose: with a radius of
                       // 7.04 the tip is at about y = 3.5 and the back of the head at about y =
                       // 20.
                       Head(g, w / 2.0, w / 2.0 + 2, w * 0.32, kListener);
                   }});
    for (bool on : {true, false}) {
        out.push_back({on ? "VsSpeaker" : "VsSpeakerDisable", 16, 16, [on](Context& g, int w, int) {
                           Cabinet(g, 1, 1, w - 2.0, on ? kAccent : kDim, kBodyBottom);
                       }});
        out.push_back({on ? "VsWoofer" : "VsWooferDisable", 18, 18, [on](Context& g, int w, int) {
                           g.Fill(RoundRect(1, 1, w - 2.0, w - 2.0, 3),
                                  Paint::Solid(on ? Mix(kAccent, kWarn, 0.35) : kDim));
                           Ring(g, w / 2.0, w / 2.0, w * 0.3, 2, kBodyBottom);
                       }});
    }
    out.push_back({"VsLevel", 16, 16, [](Context& g, int w, int h) {
                       // Rising level bars.
                       for (int i = 0; i < 4; ++i) {
                           // The bars are 4, 7, 10 and 13 high and share a base at h - 1. With a
                           // step of 4 and a width of 3, the last one ends exactly at the right
                           // edge, x = 16.
                           const double bh = 4 + i * 3;
                           g.FillRect({1 + i * 4.0, h - 1 - bh, 3, bh}, Paint::Solid(kAccentLight));
                       }
                       (void)w;
                   }});
    // Surround max: the output's layout with its speakers lit, and the two speakers when off.
    out.push_back({"SurroundDiagram2", 146, 108,
                   [](Context& g, int w, int h) { Layout(g, w, h, {-30, 30}, false); }});
    // The number in the name equals the count of angles listed, one cabinet for each; keep the two
    // in step when changing a layout.
    out.push_back({"SurroundDiagram4", 146, 108,
                   [](Context& g, int w, int h) { Layout(g, w, h, {-30, 30, -135, 135}, true); }});
    out.push_back({"SurroundDiagram6", 146, 108, [](Context& g, int w, int h) {
                       Layout(g, w, h, {-30, 0, 30, -110, 110, 180}, true);
                   }});
    out.push_back({"SurroundDiagram8", 146, 108, [](Context& g, int w, int h) {
                       Layout(g, w, h, {-30, 0, 30, -90, 90, -145, 145, 180}, true);
                   }});
    // Bass management: the listener's floor under the speakers, a small and a large cabinet and
    // the subwoofer.
    out.push_back({"BassRoom", 156, 80, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, Color{255, 30, 36, 44}, Color{255, 24, 29, 35});
                       Ring(g, w / 2.0, h / 2.0, h * 0.42, 1, kEdge);
                       Head(g, w / 2.0, h / 2.0 + 10, 6, kListener);
                   }});
    out.push_back({"BassSpeaker", 22, 22, [](Context& g, int w, int) {
                       // The 4 pixel margin leaves a 14 pixel cabinet, against 26 in the large
                       // variant, so the two differ in drawn size as well as in colour.
                       Cabinet(g, 4, 4, w - 8.0, kDim, kBodyBottom);
                   }});
    out.push_back({"BassSpeakerLarge", 28, 28, [](Context& g, int w, int) {
                       Cabinet(g, 1, 1, w - 2.0, kAccent, kBodyBottom);
                   }});
    out.push_back({"BassWoofer", 26, 26, [](Context& g, int w, int) {
                       g.Fill(RoundRect(1, 1, w - 2.0, w - 2.0, 4),
                              Paint::Solid(Mix(kAccent, kWarn, 0.35)));
                       Ring(g, w / 2.0, w / 2.0, w * 0.32, 3, kBodyBottom);
                       Disc(g, w / 2.0, w / 2.0, 2.5, kBodyBottom);
                   }});
    // The surround engine for headphones and for speakers, on and off.
    for (bool on : {true, false}) {
        out.push_back({on ? "HeadphoneDiagramOn" : "HeadphoneDiagramOff", 146, 64,
                       [on](Context& g, int w, int h) { Headphones(g, w, h, on); }});
        out.push_back({on ? "SpeakerFieldOn" : "SpeakerFieldOff", 146, 56,
                       [on](Context& g, int w, int h) { Field(g, w, h, on); }});
    }
    // The box of a panel's warning that its output has the wrong channel count.
    out.push_back({"WarningBox", 146, 84, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, Color{255, 58, 46, 34}, Color{255, 44, 35, 27});
                       // The half pixel inset runs the outline through the centres of the edge
                       // pixels, and the radius of 6 matches the backdrop's corners.
                       Path edge = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 6);
                       g.StrokePath(edge, {}, Paint::Solid(Color{255, 150, 110, 60}));
                   }});
}

}  // namespace skin_gen_detail
