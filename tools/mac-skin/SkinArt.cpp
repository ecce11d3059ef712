/*
 * Builds a catalogue of named images, with a size and a drawing function for each, and renders
 * them to PNG files. Catalogue() collects the entries without drawing anything, taking the status
 * display's from StatusArt(). Names() and WriteAll() both build it afresh, so the names listed and
 * the files written come from one source. WriteAll() gives an entry a cleared surface of its size,
 * runs its draw function there and saves the result. The drawing helpers keep no state between
 * calls and share one set of colours.
 */
#include "tools/mac-skin/SkinArt.h"

#include <functional>

#include "platform/gfx/Context.h"
#include "platform/gfx/Surface.h"

namespace mac_skin_detail {

using hx::gfx::Color;
using hx::gfx::Context;
using hx::gfx::Paint;
using hx::gfx::Path;

// One image to make. The name has no folder or extension; Names() and WriteAll() add ".png".
struct Art {
    std::string name;
    int w, h;
    // Runs long after the function that made the entry has returned, so a drawing lambda must
    // capture by value: a reference to a loop variable or a local table would dangle.
    std::function<void(Context&, int, int)> draw;
};

const Color kTrackDark{255, 22, 26, 30};
const Color kTrackEdge{255, 70, 78, 86};
// The lit pair marks what is on or enabled, the dim pair what is off or disabled. In both, B is
// the lighter end. kLitB is also the accent of lit rings and marks, so changing it recolours far
// more than the gradients.
const Color kLitA{255, 32, 150, 210};
const Color kLitB{255, 58, 200, 233};
const Color kDimA{255, 70, 74, 80};
const Color kDimB{255, 100, 104, 110};

// A bar with fully rounded ends, its radius half the shorter side; with w equal to h the straight
// parts vanish and a circle is left. Angles are in degrees from the right-hand side and grow
// clockwise on the screen, so 180 with a sweep of 180 runs from the left over the top to the
// right. Each arc has to start where the line before it ends, or the outline gets a kink.
Path Capsule(double x, double y, double w, double h) {
    Path p;
    const double r = std::min(w, h) / 2;
    if (h >= w) {
        p.MoveTo(x, y + r);
        p.Arc({x, y, w, w}, 180, 180);
        p.LineTo(x + w, y + h - r);
        p.Arc({x, y + h - w, w, w}, 0, 180);
        p.Close();
    } else {
        p.MoveTo(x + r, y);
        p.LineTo(x + w - r, y);
        p.Arc({x + w - h, y, h, h}, 270, 180);
        p.LineTo(x + r, y + h);
        p.Arc({x, y, h, h}, 90, 180);
        p.Close();
    }
    return p;
}

// The inset of half a pixel keeps an outline one pixel wide inside the image: for a width of 12
// the capsule runs from 0.5 to 11.5.
void Track(Context& g, int w, int h) {
    Path p = Capsule(0.5, 0.5, w - 1, h - 1);
    g.Fill(p, Paint::Solid(kTrackDark));
    g.StrokePath(p, {}, Paint::Solid(kTrackEdge));
}

// The gradient runs across the thin side, so the colour stays the same along the slider's travel.
// The two directions take the colours in opposite order: a vertical fill is lighter at the right,
// a horizontal one at the top.
void Fill(Context& g, int w, int h, bool lit, bool vertical) {
    Path p = Capsule(0, 0, w, h);
    const Color a = lit ? kLitA : kDimA, b = lit ? kLitB : kDimB;
    g.Fill(p, vertical ? Paint::Linear({0, 0}, {double(w), 0}, a, b)
                       : Paint::Linear({0, 0}, {0, double(h)}, b, a));
}

// A knob in the box (x, y, w, h) of its image.
void Knob(Context& g, double x, double y, double w, double h, bool lit) {
    Path p;
    // Inset by 1 to leave room for the outline. This also lets a box start slightly outside the
    // image: the MS box starts at -0.5, but its ellipse starts at 0.5.
    p.Ellipse({x + 1, y + 1, w - 2.0, h - 2.0});
    g.Fill(p,
           Paint::Linear({0, y}, {0, y + h}, Color{255, 235, 238, 242}, Color{255, 150, 156, 164}));
    g.StrokePath(p, {}, Paint::Solid(Color{255, 40, 44, 50}));
    Path dot;
    dot.Ellipse({x + w / 2.0 - 2.5, y + h / 2.0 - 2.5, 5, 5});
    g.Fill(dot, Paint::Solid(lit ? kLitB : kDimA));
}

// The round button body with an optional mark on top. The ring is 2 wide and centred on an ellipse
// inset by 1, so its outer edge just meets the image's border: at 44 wide the ellipse runs from 1
// to 43 and the ring reaches 0 and 44.
void Face(Context& g, int w, int h, bool on,
          const std::function<void(Context&, int, int, Color)>& mark) {
    Path p;
    p.Ellipse({1, 1, w - 2.0, h - 2.0});
    g.Fill(p,
           Paint::Linear({0, 0}, {0, double(h)}, Color{255, 60, 66, 74}, Color{255, 24, 28, 32}));
    hx::gfx::Stroke s;
    s.width = 2;
    g.StrokePath(p, s, Paint::Solid(on ? kLitB : Color{255, 90, 96, 104}));
    // An empty mark leaves a plain face; calling an empty std::function would throw.
    if (mark) {
        mark(g, w, h, on ? kLitB : Color{255, 150, 156, 164});
    }
}

void PowerMark(Context& g, int w, int h, Color c) {
    hx::gfx::Stroke s;
    s.width = 2.5;
    s.cap = hx::gfx::Stroke::Cap::Round;
    Path arc;
    const double r = std::min(w, h) * 0.25;
    // The sweep ends at 240, leaving a 60 degree opening centred on the top, where the bar goes.
    // The opening is r wide. In the smallest button, 24 by 34, r is 6; the round line ends take
    // 1.25 from either side, which leaves 3.5 for the bar's 2.5.
    arc.Arc({w / 2.0 - r, h / 2.0 - r, 2 * r, 2 * r}, -60, 300);
    g.StrokePath(arc, s, Paint::Solid(c));
    Path bar;
    bar.MoveTo(w / 2.0, h / 2.0 - r - 2);
    bar.LineTo(w / 2.0, h / 2.0);
    g.StrokePath(bar, s, Paint::Solid(c));
}

// Offsets are fixed in pixels, so unlike the other marks this one doesn't scale with the button.
// At 30 by 30 the body spans 6 to 15 and the wave reaches about 23, and the shift of 3 to the left
// keeps the two together roughly centred.
void SpeakerMark(Context& g, int w, int h, Color c) {
    Path p;
    const double cx = w / 2.0 - 3, cy = h / 2.0;
    p.MoveTo(cx - 6, cy - 3);
    p.LineTo(cx - 2, cy - 3);
    p.LineTo(cx + 3, cy - 8);
    p.LineTo(cx + 3, cy + 8);
    p.LineTo(cx - 2, cy + 3);
    p.LineTo(cx - 6, cy + 3);
    p.Close();
    g.Fill(p, Paint::Solid(c));
    hx::gfx::Stroke s;
    s.width = 1.5;
    Path wave;
    wave.Arc({cx + 1, cy - 6, 10, 12}, -50, 100);
    g.StrokePath(wave, s, Paint::Solid(c));
}

void ResetMark(Context& g, int w, int h, Color c) {
    hx::gfx::Stroke s;
    s.width = 2;
    Path arc;
    const double r = std::min(w, h) * 0.25;
    // Runs from 30 to 330 degrees, which leaves the opening at the right.
    arc.Arc({w / 2.0 - r, h / 2.0 - r, 2 * r, 2 * r}, 30, 300);
    g.StrokePath(arc, s, Paint::Solid(c));
    Path head;
    // The arc's starting point: 0.87 and 0.5 are the cosine and sine of 30 degrees. They must
    // change along with the arc's start angle, or the head comes off the line.
    const double hx0 = w / 2.0 + r * 0.87, hy0 = h / 2.0 + r * 0.5;
    const hx::gfx::PointD tri[3] = {{hx0 - 4, hy0 - 1}, {hx0 + 3, hy0 - 3}, {hx0 + 1, hy0 + 4}};
    head.Polygon(tri, 3);
    g.Fill(head, Paint::Solid(c));
}

// The status display: the radar behind the meters, the skull at its centre, the flow layers
// (lit strips of the signal path) and the pass-through's microphone.
void StatusArt(std::vector<Art>& a) {
    for (bool on : {false, true}) {
        const Color ring = on ? kLitA : kDimA,
                    grid = on ? Color{255, 24, 70, 96} : Color{255, 48, 52, 58};
        // The order of drawing matters: the disc covers what lies under it, so the grid comes
        // after it, and the ring goes last. The grid's radii are fixed in pixels and fit this
        // size, where the disc's radius is 138.
        a.push_back({on ? "Radar_background_on" : "Radar_background_off", 280, 280,
                     [ring, grid](Context& g, int w, int h) {
                         Path disc;
                         disc.Ellipse({2, 2, w - 4.0, h - 4.0});
                         g.Fill(disc, Paint::Solid(Color{255, 18, 21, 26}));
                         hx::gfx::Stroke s;
                         s.width = 1;
                         for (double r : {40.0, 75.0, 105.0}) {
                             Path c;
                             c.Ellipse({w / 2.0 - r, h / 2.0 - r, 2 * r, 2 * r});
                             g.StrokePath(c, s, Paint::Solid(grid));
                         }
                         Path cross;
                         cross.MoveTo(w / 2.0, 10);
                         cross.LineTo(w / 2.0, h - 10.0);
                         // Ends the first line without closing it, so the second is a separate
                         // figure.
                         cross.EndFigure();
                         cross.MoveTo(10, h / 2.0);
                         cross.LineTo(w - 10.0, h / 2.0);
                         g.StrokePath(cross, s, Paint::Solid(grid));
                         s.width = 3;
                         g.StrokePath(disc, s, Paint::Solid(ring));
                     }});
        const Color face = on ? kLitB : kDimB;
        a.push_back({on ? "Skull_on" : "Skull_off", 40, 44, [face](Context& g, int w, int h) {
                         Path head;
                         head.Ellipse({4, 2, w - 8.0, h * 0.7});
                         g.Fill(head, Paint::Solid(face));
                         Path jaw;
                         // Starts at 26.4 of 44 while the head ends at 32.8, so the two overlap
                         // and read as one shape.
                         jaw.Rectangle({w * 0.3, h * 0.6, w * 0.4, h * 0.3});
                         g.Fill(jaw, Paint::Solid(face));
                         // The same colour as the radar's disc, so the eyes look like holes when
                         // the skull lies over it. Change both together.
                         const Color dark{255, 18, 21, 26};
                         Path eyes;
                         eyes.Ellipse({w * 0.24, h * 0.3, w * 0.18, h * 0.16});
                         eyes.Ellipse({w * 0.58, h * 0.3, w * 0.18, h * 0.16});
                         g.Fill(eyes, Paint::Solid(dark));
                     }});
    }
    // Flow layers: a lit strip with rounded ends, one size per part of the path.
    const struct {
        const char* name;
        int w, h;
    } flows[] = {{"Flow", 330, 8},      {"FlowMusic", 100, 6},  {"FlowMovie", 100, 6},
                 {"FlowCom", 100, 6},   {"FlowGaming", 100, 6}, {"FlowSpkFx", 8, 150},
                 {"FlowMicFx", 8, 110}, {"FlowReverbFx", 8, 90}};
    for (const auto& f : flows) {
        a.push_back({f.name, f.w, f.h, [](Context& g, int w, int h) {
                         // Picks the gradient's direction from the shape, so it crosses the thin
                         // side: top to bottom for 330 by 8, left to right for 8 by 150.
                         const bool across = w >= h;
                         Paint glow = Paint::Linear(
                             {0, 0},
                             across ? hx::gfx::PointD{0, double(h)} : hx::gfx::PointD{double(w), 0},
                             kLitA, kLitB);
                         g.Fill(Capsule(0, 0, w, h), glow);
                     }});
    }
    a.push_back({"AudioThru", 24, 34, [](Context& g, int w, int h) {
                     g.Fill(Capsule(w * 0.3, 2, w * 0.4, h * 0.55), Paint::Solid(kLitB));
                     hx::gfx::Stroke s;
                     s.width = 2;
                     Path cup;
                     cup.Arc({w * 0.15, h * 0.25, w * 0.7, h * 0.45}, 0, 180);
                     cup.EndFigure();
                     // The stem starts at the lowest point of the cup, whose box ends at 0.25 +
                     // 0.45 = 0.7 of the height.
                     cup.MoveTo(w / 2.0, h * 0.7);
                     cup.LineTo(w / 2.0, h - 3.0);
                     g.StrokePath(cup, s, Paint::Solid(kLitB));
                 }});
}

// The single list of images, 61 in all: 15 for the sliders, 12 for the buttons, 21 for the
// speakers and 13 for the status display. A name must be unique, because it becomes the file name
// and a second entry would go to the same path.
std::vector<Art> Catalogue() {
    std::vector<Art> a;
    // Each cell draws its knob image at its offset from the knob rectangle of the platform's
    // slider, which is 12 points long along the travel and touches the control's edge at either
    // end. The knob is drawn in the image's part that falls on that rectangle along the travel
    // and inside the control (20 points wide, as the window has them) across it, so it is whole
    // at both ends: the master slider's image starts 7 above the rectangle, the vertical one's
    // 1 below it and 4 left of the control, the horizontal one's 10 before it and 11.5 above
    // the control.
    struct Slider {
        const char* prefix;
        bool vertical;
        int trackW, trackH, fillW, fillH, knobW, knobH;
        // The knob's box in image coordinates. For HS, with the image starting 11.5 above a
        // control 20 wide, the control covers 11.5 to 31.5 of the image, and the box from 12.5 to
        // 30.5 stays 1 inside it on both sides.
        double knobX, knobY, knobBoxW, knobBoxH;
    } sliders[] = {{"MS", true, 12, 60, 6, 40, 16, 20, -0.5, 7, 16, 12},
                   {"VS", true, 10, 60, 4, 40, 28, 14, 4.5, 0, 20, 11},
                   {"HS", false, 60, 10, 40, 4, 32, 44, 10, 12.5, 12, 18}};
    for (const Slider& s : sliders) {
        const std::string p = s.prefix;
        a.push_back({p + "_Background", s.trackW, s.trackH,
                     [](Context& g, int w, int h) { Track(g, w, h); }});
        const bool v = s.vertical;
        a.push_back({p + "_Fill_enable", s.fillW, s.fillH,
                     [v](Context& g, int w, int h) { Fill(g, w, h, true, v); }});
        a.push_back({p + "_Fill_disable", s.fillW, s.fillH,
                     [v](Context& g, int w, int h) { Fill(g, w, h, false, v); }});
        for (bool lit : {true, false}) {
            // Capturing s copies the whole Slider, although s is a reference here; the table
            // itself is gone by the time the knob is drawn.
            a.push_back({p + (lit ? "_Thumb_enable" : "_Thumb_disable"), s.knobW, s.knobH,
                         [s, lit](Context& g, int, int) {
                             Knob(g, s.knobX, s.knobY, s.knobBoxW, s.knobBoxH, lit);
                         }});
        }
    }
    struct Button {
        const char* prefix;
        // Whole names instead of a prefix and a suffix, because the endings differ: off and on,
        // released and pressed, OFF and ON.
        const char *offName, *onName;
        int w, h;
        void (*mark)(Context&, int, int, Color);
    } buttons[] = {{"BB", "BB_off", "BB_on", 44, 44, PowerMark},
                   {"SVB", "SVB_off", "SVB_on", 24, 34, PowerMark},
                   {"SB", "SB_off", "SB_on", 26, 26, PowerMark},
                   {"Master", "Master_off", "Master_on", 54, 54, PowerMark},
                   {"Reset", "Reset_released", "Reset_pressed", 26, 26, ResetMark},
                   {"SPEAKER", "SPEAKER_OFF", "SPEAKER_ON", 30, 30, SpeakerMark}};
    for (const Button& b : buttons) {
        // Copies the function pointer out of the local table, so the lambdas don't depend on b.
        auto mark = b.mark;
        a.push_back({b.offName, b.w, b.h,
                     [mark](Context& g, int w, int h) { Face(g, w, h, false, mark); }});
        a.push_back(
            {b.onName, b.w, b.h, [mark](Context& g, int w, int h) { Face(g, w, h, true, mark); }});
    }
    for (const char* sp : {"FL", "FC", "FR", "SL", "SR", "RL", "RR"}) {
        const std::string p = sp;
        // Captures nothing, so each of the three states below can hold its own copy; they differ
        // just in the ring and cone colours.
        auto speaker = [](Context& g, int w, int h, Color ring, Color cone) {
            Path outer;
            outer.Ellipse({1, 1, w - 2.0, h - 2.0});
            g.Fill(outer, Paint::Solid(Color{255, 30, 34, 40}));
            hx::gfx::Stroke s;
            s.width = 2;
            g.StrokePath(outer, s, Paint::Solid(ring));
            Path inner;
            inner.Ellipse({w * 0.3, h * 0.3, w * 0.4, h * 0.4});
            g.Fill(inner, Paint::Solid(cone));
        };
        a.push_back(
            {p, 28, 28, [speaker](Context& g, int w, int h) { speaker(g, w, h, kLitB, kLitA); }});
        a.push_back({p + "_pressed", 28, 28, [speaker](Context& g, int w, int h) {
                         speaker(g, w, h, Color{255, 255, 255, 255}, kLitB);
                     }});
        a.push_back({p + "_disabled", 28, 28,
                     [speaker](Context& g, int w, int h) { speaker(g, w, h, kDimA, kDimB); }});
    }
    StatusArt(a);
    return a;
}

}  // namespace mac_skin_detail

namespace MacSkin {

// Builds the catalogue but draws nothing. These names carry the extension, while those WriteAll()
// returns don't.
std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& a : mac_skin_detail::Catalogue()) {
        out.push_back(a.name + ".png");
    }
    return out;
}

// Writes each image to the folder and returns the names of those that failed, without extension;
// an empty result means that every write reported success. A failure doesn't stop the rest.
std::vector<std::string> WriteAll(const std::string& folder) {
    std::vector<std::string> failed;
    for (const auto& a : mac_skin_detail::Catalogue()) {
        auto s = hx::gfx::Surface::Create(a.w, a.h);
        // Without a surface the image counts as failed and nothing is drawn.
        bool ok = s != nullptr;
        if (ok) {
            // Must come before the drawing: pixels that no shape covers keep this value.
            s->Clear(0);
            {
                // The inner block ends the context's life before the surface is marked and
                // written, so drawing is over when the pixels are saved.
                hx::gfx::Context g(*s);
                a.draw(g, a.w, a.h);
            }
            s->MarkDirty();
            std::string path = folder;
            path += "/";
            path += a.name;
            path += ".png";
            ok = s->WritePng(path);
        }
        if (!ok) {
            failed.push_back(a.name);
        }
    }
    return failed;
}

}  // namespace MacSkin
