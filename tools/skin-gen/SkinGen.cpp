/*
 * Draws a program's skin into PNG files, builds an icon file byte by byte and synthesises short
 * WAV tones. Table() lists the images as names, sizes and deferred drawing closures; WriteAll()
 * renders these one at a time onto a surface of the entry's size, then adds the icon and the tones
 * and collects the paths that failed. The small helpers stack up: paths and strokes at the bottom,
 * then faces, toggles and backdrops, then closures that combine them. ImageNames() and
 * SoundNames() read the same tables as the writer, so a new entry shows up in both places.
 */
#include "tools/skin-gen/SkinGen.h"
#include "tools/skin-gen/SkinGenArt.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/gfx/Context.h"
#include "platform/gfx/Surface.h"
#include "platform/gfx/Text.h"

namespace skin_gen_detail {

// Normal takes the default branch and adds nothing, so a resting image has the bare name: "Close"
// gives Close, CloseOver, CloseDown and CloseDisable.
const char* Suffix(State s) {
    switch (s) {
        case State::Over:
            return "Over";
        case State::Down:
            return "Down";
        case State::Disable:
            return "Disable";
        default:
            return "";
    }
}

// Moves each channel, alpha included, from a at t = 0 to b at t = 1, rounding to nearest. Green
// 178 mixed 0.35 towards 27 is 178 - 52.85, so 125. The bytes promote to int, so a falling channel
// works, but t must stay within 0 to 1 or the result can wrap when cast back to a byte.
Color Mix(Color a, Color b, double t) {
    const auto m = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return Color{m(a.a, b.a), m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Walks clockwise from the top edge, joining four straight sides with quarter arcs. Angles start
// at the right and grow clockwise with y pointing down, so 270 is the top and 90 the bottom; an
// arc's box is the full circle, 2r on a side, not just the corner. r is used as given, without a
// clamp.
Path RoundRect(double x, double y, double w, double h, double r) {
    Path p;
    p.MoveTo(x + r, y);
    p.LineTo(x + w - r, y);
    p.Arc({x + w - 2 * r, y, 2 * r, 2 * r}, 270, 90);
    p.LineTo(x + w, y + h - r);
    p.Arc({x + w - 2 * r, y + h - 2 * r, 2 * r, 2 * r}, 0, 90);
    p.LineTo(x + r, y + h);
    p.Arc({x, y + h - 2 * r, 2 * r, 2 * r}, 90, 90);
    p.LineTo(x, y + r);
    p.Arc({x, y, 2 * r, 2 * r}, 180, 90);
    p.Close();
    return p;
}

void Line(Context& g, double x0, double y0, double x1, double y1, double width, Color c) {
    Path p;
    p.MoveTo(x0, y0);
    p.LineTo(x1, y1);
    Stroke s;
    s.width = width;
    // A round cap reaches half the width past either end, so a 2.2 wide line is 1.1 longer at both
    // tips than its coordinates say.
    s.cap = Stroke::Cap::Round;
    g.StrokePath(p, s, Paint::Solid(c));
}

void Disc(Context& g, double cx, double cy, double r, Color c) {
    Path p;
    p.Ellipse({cx - r, cy - r, 2 * r, 2 * r});
    g.Fill(p, Paint::Solid(c));
}

void ArcLine(Context& g, double cx, double cy, double r, double start, double sweep, double width,
             Color c) {
    Path p;
    p.Arc({cx - r, cy - r, 2 * r, 2 * r}, start, sweep);
    Stroke st;
    st.width = width;
    st.cap = Stroke::Cap::Round;
    g.StrokePath(p, st, Paint::Solid(c));
}

void Label(Context& g, const std::string& text, const RectD& box, double size, Color c) {
    auto font = hx::gfx::Font::Create("DejaVu Sans", size, hx::gfx::Font::Bold);
    // Without the font the text is dropped quietly: the rest of the image is still drawn and no
    // failure is reported.
    if (!font)
        return;
    hx::gfx::TextOptions o;
    o.wrap = false;
    o.horizontal = hx::gfx::Align::Center;
    o.vertical = hx::gfx::Align::Center;
    g.DrawText(hx::gfx::LayoutText(font, text, box, o), Paint::Solid(c));
}

// A face colour pair for a state: light on hover, dark and flat when pressed, grey when off.
void FaceColours(State s, Color base, Color* top, Color* bottom) {
    // For a blue channel of 82, Normal runs from 99 at the top to 62 at the bottom, Over from 134
    // to 85, and Down from 49 to 66. The pressed gradient is thus turned round, darker at the top,
    // which makes the face look sunken. A new State needs its own case, or the caller's two
    // colours stay as they were.
    switch (s) {
        case State::Normal:
            *top = Mix(base, Color{255, 255, 255, 255}, 0.10);
            *bottom = Mix(base, Color{255, 0, 0, 0}, 0.25);
            break;
        case State::Over:
            *top = Mix(base, Color{255, 255, 255, 255}, 0.30);
            *bottom = Mix(base, Color{255, 255, 255, 255}, 0.02);
            break;
        case State::Down:
            *top = Mix(base, Color{255, 0, 0, 0}, 0.40);
            *bottom = Mix(base, Color{255, 0, 0, 0}, 0.20);
            break;
        // The base is ignored here, so a disabled red Close button has the same grey face as its
        // neighbours.
        case State::Disable:
            *top = Color{255, 58, 62, 68};
            *bottom = Color{255, 46, 50, 55};
            break;
    }
}

// Hover and press keep the normal glyph colour; those states show in the face's gradient, its
// outline and the glyph's position.
Color GlyphColour(State s) {
    return s == State::Disable ? kGlyphDim : kGlyph;
}


// A rounded button face in a state with its glyph (pressed glyphs sit one pixel lower).
void Face(Context& g, int w, int h, State s, Color base, double radius, const Glyph& glyph) {
    Color top, bottom;
    FaceColours(s, base, &top, &bottom);
    // The half-pixel inset centres the outline on the outermost pixels: a one-pixel stroke along x
    // = 0.5 covers column 0 exactly, where x = 0 would put half of it outside the image.
    Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, radius);
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, top, bottom));
    // Outside hover the outline is derived from the top colour, 60% of the way to the edge colour,
    // so it follows the face's state and base.
    g.StrokePath(p, {}, Paint::Solid(s == State::Over ? kAccentLight : Mix(top, kEdge, 0.6)));
    // An empty function, which is what a nullptr argument becomes, tests false and leaves a plain
    // face.
    if (glyph) {
        // Save and Restore confine the pressed offset, and whatever the glyph changes on the
        // context, to the glyph itself.
        g.Save();
        if (s == State::Down)
            g.SetTransform(hx::gfx::Matrix::Translation(0, 1));
        glyph(g, w, h, GlyphColour(s));
        g.Restore();
    }
}

void GearGlyph(Context& g, double w, double h, Color c) {
    // Teeth are spokes crossing the ring, one every 45 degrees. On a 22-pixel face r is 6.6, so
    // they run from 5.28 to 8.91 out from the centre. The eight separate segments share one path
    // and are stroked together.
    const double cx = w / 2, cy = h / 2, r = std::min(w, h) * 0.30;
    Path teeth;
    for (int i = 0; i < 8; ++i) {
        const double a = i * kPi / 4;
        teeth.MoveTo(cx + std::cos(a) * r * 0.8, cy + std::sin(a) * r * 0.8);
        teeth.LineTo(cx + std::cos(a) * r * 1.35, cy + std::sin(a) * r * 1.35);
    }
    Stroke s;
    s.width = 2.6;
    g.StrokePath(teeth, s, Paint::Solid(c));
    Path ring;
    ring.Ellipse({cx - r, cy - r, 2 * r, 2 * r});
    Stroke rs;
    rs.width = 2.2;
    g.StrokePath(ring, rs, Paint::Solid(c));
}

void InfoGlyph(Context& g, double w, double h, Color c) {
    Path dot;
    // The dot stays 3 pixels wide while its place scales. At a height of 22 it ends at 7.84 and
    // the stem's round cap starts at 9.9 - 1.3 = 8.6, so the two don't touch.
    dot.Ellipse({w / 2 - 1.5, h * 0.22, 3, 3});
    g.Fill(dot, Paint::Solid(c));
    Line(g, w / 2, h * 0.45, w / 2, h * 0.76, 2.6, c);
}

void MinimizeGlyph(Context& g, double w, double h, Color c) {
    Line(g, w * 0.30, h * 0.66, w * 0.70, h * 0.66, 2.2, c);
}

void CloseGlyph(Context& g, double w, double h, Color c) {
    Line(g, w * 0.32, h * 0.32, w * 0.68, h * 0.68, 2.2, c);
    Line(g, w * 0.68, h * 0.32, w * 0.32, h * 0.68, 2.2, c);
}

// Two opposed arrows: the strip flip.
void SwitchGlyph(Context& g, double w, double h, Color c) {
    // The triangles overlap sideways, from 0.42 to 0.58 of the width, but lie in separate bands of
    // the height, ending at 0.46 and starting at 0.54, so their fills don't meet.
    const PointD up[] = {{w * 0.22, h * 0.46}, {w * 0.40, h * 0.22}, {w * 0.58, h * 0.46}};
    const PointD down[] = {{w * 0.42, h * 0.54}, {w * 0.60, h * 0.78}, {w * 0.78, h * 0.54}};
    Path p;
    p.Polygon(up, 3);
    p.Polygon(down, 3);
    g.Fill(p, Paint::Solid(c));
}

void SpeakerGlyph(Context& g, double w, double h, Color c, bool muted) {
    const PointD body[] = {{w * 0.18, h * 0.40}, {w * 0.32, h * 0.40}, {w * 0.50, h * 0.24},
                           {w * 0.50, h * 0.76}, {w * 0.32, h * 0.60}, {w * 0.18, h * 0.60}};
    Path p;
    p.Polygon(body, 6);
    g.Fill(p, Paint::Solid(c));
    // The muted cross has its own warning colour instead of c and takes the place of the sound
    // waves, hence the early return.
    if (muted) {
        Line(g, w * 0.60, h * 0.38, w * 0.82, h * 0.62, 2.2, kWarn);
        Line(g, w * 0.82, h * 0.38, w * 0.60, h * 0.62, 2.2, kWarn);
        return;
    }
    Stroke s;
    s.width = 1.8;
    s.cap = Stroke::Cap::Round;
    // Two waves about the image's centre, which is also the middle of the speaker's mouth.
    // Starting at -45 and sweeping 90 opens them to the right; on a 30-pixel face their radii are
    // 4.8 and 8.4.
    for (double r : {0.16, 0.28}) {
        Path arc;
        arc.Arc({w * 0.50 - w * r, h * 0.5 - h * r, 2 * w * r, 2 * h * r}, -45, 90);
        g.StrokePath(arc, s, Paint::Solid(c));
    }
}

// Rising level bars: the smart volume.
void LevelGlyph(Context& g, double w, double h, Color c) {
    // Bars step by 0.11 of the width and are 0.07 wide, leaving gaps of 0.04. Their tops climb
    // from 0.62 to 0.32 of the height, while the height of each is measured back from a common
    // foot at 0.76.
    for (int i = 0; i < 4; ++i) {
        const double x = w * 0.30 + i * w * 0.11, top = h * (0.62 - i * 0.10);
        g.FillRect({x, top, w * 0.07, h * 0.76 - top}, Paint::Solid(c));
    }
}

void BoltGlyph(Context& g, double w, double h, Color c) {
    const PointD bolt[] = {{w * 0.54, h * 0.14}, {w * 0.36, h * 0.54}, {w * 0.50, h * 0.54},
                           {w * 0.44, h * 0.86}, {w * 0.66, h * 0.42}, {w * 0.52, h * 0.42}};
    Path p;
    p.Polygon(bolt, 6);
    g.Fill(p, Paint::Solid(c));
}

void MicGlyph(Context& g, double w, double h, Color c) {
    // A radius of half the head's width turns the rounded rectangle into a capsule.
    Path head = RoundRect(w / 2 - w * 0.07, h * 0.16, w * 0.14, h * 0.40, w * 0.07);
    g.Fill(head, Paint::Solid(c));
    Stroke s;
    s.width = 1.8;
    s.cap = Stroke::Cap::Round;
    Path cup;
    // A sweep from 0 to 180 is the lower half of the ellipse. Its lowest point is 0.22 + 0.44 =
    // 0.66 of the height, exactly where the stem below begins.
    cup.Arc({w / 2 - w * 0.13, h * 0.22, w * 0.26, h * 0.44}, 0, 180);
    g.StrokePath(cup, s, Paint::Solid(c));
    Line(g, w / 2, h * 0.66, w / 2, h * 0.82, 1.8, c);
}

// An on/off switch face: the glyph on the left, a lamp on the right.
void Toggle(Context& g, int w, int h, bool on, bool over, const Glyph& glyph) {
    const Color base = on ? Mix(kAccent, kBodyBottom, 0.35) : Color{255, 52, 60, 70};
    // On a 30-pixel switch the radius is 14 against an outline 29 high, so the ends are almost
    // half circles. The lambda captures by reference, which holds because Face calls it before
    // returning.
    Face(g, w, h, over ? State::Over : State::Normal, base, h / 2.0 - 1,
         [&](Context& gg, double ww, double hh, Color c) {
             gg.Save();
             // Shifts the glyph left by 0.14 of the width, about 9 pixels of 64, to make room for
             // the lamp. Face gets only Over or Normal here, so it has set no pressed offset of
             // its own before this.
             gg.SetTransform(hx::gfx::Matrix::Translation(-ww * 0.14, 0));
             glyph(gg, ww, hh, on ? Color{255, 255, 255, 255} : c);
             gg.Restore();
             Path lamp;
             // Drawn after the Restore, so the glyph's shift doesn't move it. At a width of 64 the
             // lamp spans 44.8 to 52.8; its 8-pixel size is fixed.
             lamp.Ellipse({ww * 0.70, hh / 2 - 4, 8, 8});
             gg.Fill(lamp, Paint::Solid(on ? kAccentLight : Color{255, 34, 38, 44}));
             gg.StrokePath(lamp, {}, Paint::Solid(on ? Color{255, 255, 255, 255} : kEdge));
         });
}

void Backdrop(Context& g, int w, int h, double radius, Color top, Color bottom) {
    // Uses the same half-pixel inset as Face. The corners outside the rounded path are left
    // unpainted.
    Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, radius);
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, top, bottom));
    g.StrokePath(p, {}, Paint::Solid(kEdge));
}

// The main window: a title band with an accent rule under it.
void MainBack(Context& g, int w, int h) {
    Backdrop(g, w, h, 10, kBodyTop, kBodyBottom);
    // The far end has the accent's own red, green and blue with zero alpha, so the rule fades out
    // without shifting in hue. The gradient's end points match the rectangle's: 12 to 548 in a
    // window 560 wide.
    g.FillRect({12, 46, w - 24.0, 1},
               Paint::Linear({12, 0}, {w - 12.0, 0}, kAccent, Color{0, 38, 178, 170}));
    // Measured from the bottom edge, unlike the upper rule: in a window 384 high it lies at 322.
    g.FillRect({12, h - 62.0, w - 24.0, 1}, Paint::Solid(Color{255, 48, 57, 68}));
}

void Logo(Context& g, int w, int h) {
    // A headset: the band and two cups.
    Stroke s;
    s.width = 3;
    s.cap = Stroke::Cap::Round;
    Path band;
    // The upper half of an ellipse, whose ends come down at 0.18 and 0.82 of the width and 0.55 of
    // the height. Both lie inside the cups, which start at 0.48 and are drawn later, so they cover
    // the ends.
    band.Arc({w * 0.18, h * 0.10, w * 0.64, h * 0.9}, 180, 180);
    g.StrokePath(band, s, Paint::Linear({0, 0}, {double(w), 0}, kAccentLight, kAccent));
    for (double x : {w * 0.10, w * 0.72}) {
        Path cup = RoundRect(x, h * 0.48, w * 0.18, h * 0.42, 3);
        g.Fill(cup, Paint::Linear({0, h * 0.48}, {0, double(h)}, kAccentLight, kAccent));
    }
}

void SliderBar(Context& g, int w, int h, Color a, Color b) {
    // The groove is thinner than its image: 14 pixels high gives a 9-pixel bar with a 4.5 radius,
    // so the ends are full half circles. The height must stay above 5.
    Path p = RoundRect(0.5, 2.5, w - 1.0, h - 5.0, (h - 5.0) / 2);
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, a, b));
    g.StrokePath(p, {}, Paint::Solid(Mix(b, kEdge, 0.5)));
}

// A vertical slider's groove, lit from the left.
void SliderBarV(Context& g, int w, int h, Color a, Color b) {
    // SliderBar with its axes swapped: here the 2.5 inset and the radius come from the width, and
    // the gradient runs across.
    Path p = RoundRect(2.5, 0.5, w - 5.0, h - 1.0, (w - 5.0) / 2);
    g.Fill(p, Paint::Linear({0, 0}, {double(w), 0}, a, b));
    g.StrokePath(p, {}, Paint::Solid(Mix(b, kEdge, 0.5)));
}

// A round option mark, filled with the accent when chosen.
void RadioMark(Context& g, int w, int h, bool on, bool over) {
    Path ring;
    // At 16 pixels the ring is 13 across and the dot 6.4, both centred on 8. Hover touches just
    // the outline and the choice just the dot, so the four combinations stay distinct.
    ring.Ellipse({1.5, 1.5, w - 3.0, h - 3.0});
    g.Fill(ring, Paint::Solid(Color{255, 30, 36, 43}));
    g.StrokePath(ring, {}, Paint::Solid(over ? kAccentLight : kEdge));
    if (on) {
        Path dot;
        dot.Ellipse({w * 0.3, h * 0.3, w * 0.4, h * 0.4});
        g.Fill(dot, Paint::Solid(kAccentLight));
    }
}

// The drop button of a combo box: a chevron pointing down.
void DropGlyph(Context& g, double w, double h, Color c) {
    Path v;
    // The path is left open and stroked, giving a chevron rather than a filled triangle; the round
    // join softens its tip.
    v.MoveTo(w * 0.3, h * 0.4);
    v.LineTo(w * 0.5, h * 0.6);
    v.LineTo(w * 0.7, h * 0.4);
    Stroke s;
    s.width = 1.8;
    s.cap = Stroke::Cap::Round;
    s.join = Stroke::Join::Round;
    g.StrokePath(v, s, Paint::Solid(c));
}

void Thumb(Context& g, int w, int h) {
    Path p;
    p.Ellipse({1, 1, w - 2.0, h - 2.0});
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, Color{255, 244, 247, 250},
                            Color{255, 176, 186, 196}));
    g.StrokePath(p, {}, Paint::Solid(Color{255, 30, 36, 42}));
    Path dot;
    // The accent dot is 4 pixels wide at any size of thumb, centred by the offset of 2.
    dot.Ellipse({w / 2.0 - 2, h / 2.0 - 2, 4, 4});
    g.Fill(dot, Paint::Solid(kAccent));
}

void CheckMark(Context& g, int w, int h, bool on, bool over) {
    Path box = RoundRect(1.5, 1.5, w - 3.0, h - 3.0, 3);
    g.Fill(box, Paint::Solid(on ? Mix(kAccent, kBodyBottom, 0.2) : Color{255, 30, 36, 43}));
    g.StrokePath(box, {}, Paint::Solid(over ? kAccentLight : kEdge));
    if (on) {
        Path tick;
        // Both legs of the tick belong to one path, so the round join closes the corner between
        // them. On a 16-pixel box that corner is at about (7, 11).
        tick.MoveTo(w * 0.26, h * 0.52);
        tick.LineTo(w * 0.44, h * 0.70);
        tick.LineTo(w * 0.76, h * 0.32);
        Stroke s;
        s.width = 2;
        s.cap = Stroke::Cap::Round;
        s.join = Stroke::Join::Round;
        g.StrokePath(tick, s, Paint::Solid(Color{255, 255, 255, 255}));
    }
}

// Appends four entries without drawing anything. The closures run long after this call has
// returned, so they copy the state, base, radius and glyph; capturing by reference would leave
// them dangling.
void AddStates(std::vector<Art>& out, const std::string& name, int w, int h, Color base,
               double radius, const Glyph& glyph) {
    for (State s : {State::Normal, State::Over, State::Down, State::Disable})
        out.push_back({name + Suffix(s), w, h, [=](Context& g, int ww, int hh) {
                           Face(g, ww, hh, s, base, radius, glyph);
                       }});
}

// Spells out both positions, unlike the bare Normal name of AddStates: "SmartVol" gives
// SmartVolOff, SmartVolOffOver, SmartVolOn and SmartVolOnOver. There is no pressed or disabled
// image. Values are copied for the same reason as in AddStates.
void AddToggle(std::vector<Art>& out, const std::string& name, int w, int h, const Glyph& glyph) {
    for (bool on : {false, true})
        for (bool over : {false, true})
            out.push_back(
                {name + (on ? "On" : "Off") + (over ? "Over" : ""), w, h,
                 [=](Context& g, int ww, int hh) { Toggle(g, ww, hh, on, over, glyph); }});
}

// Builds a fresh list on every call, in the order in which ImageNames() reports it. An entry's
// name becomes its file name, so it must be unique across the table, the panel families' entries
// included, or two images would go to one file.
std::vector<Art> Table() {
    std::vector<Art> out;
    // The shared slate base. Closures below copy it, since this local is gone by the time they
    // draw.
    const Color button{255, 60, 70, 82};
    out.push_back({"Back", 560, 384, MainBack});
    out.push_back({"Logo", 40, 32, Logo});
    // The message box's kinds: an error's white cross on red, a warning's mark on an amber
    // triangle, a question's mark on blue.
    out.push_back({"IconError", 32, 32, [](Context& g, int w, int h) {
                       Disc(g, w / 2.0, h / 2.0, w / 2.0 - 1, Color{255, 200, 56, 52});
                       Line(g, w * 0.34, h * 0.34, w * 0.66, h * 0.66, 3.2, Color{255, 255, 255, 255});
                       Line(g, w * 0.66, h * 0.34, w * 0.34, h * 0.66, 3.2, Color{255, 255, 255, 255});
                   }});
    out.push_back({"IconWarning", 32, 32, [](Context& g, int w, int h) {
                       const PointD corners[] = {{w / 2.0, 2.0}, {w - 1.5, h - 3.0}, {1.5, h - 3.0}};
                       Path p;
                       p.Polygon(corners, 3);
                       g.Fill(p, Paint::Solid(Color{255, 232, 168, 40}));
                       Line(g, w / 2.0, h * 0.36, w / 2.0, h * 0.62, 3.0, Color{255, 40, 32, 16});
                       Disc(g, w / 2.0, h * 0.76, 1.8, Color{255, 40, 32, 16});
                   }});
    out.push_back({"IconQuestion", 32, 32, [](Context& g, int w, int h) {
                       Disc(g, w / 2.0, h / 2.0, w / 2.0 - 1, Color{255, 52, 120, 200});
                       // The hook sweeps from 200 to 450 degrees, which is 90, the bottom of its
                       // circle. At 32 pixels that point is 12.16 + 4.48 = 16.64, just where the
                       // stem starts at 0.52 of the height; changing the radius or centre means
                       // moving the stem too.
                       ArcLine(g, w / 2.0, h * 0.38, w * 0.14, 200, 250, 3.0,
                               Color{255, 255, 255, 255});
                       Line(g, w / 2.0, h * 0.52, w / 2.0, h * 0.60, 3.0, Color{255, 255, 255, 255});
                       Disc(g, w / 2.0, h * 0.74, 1.8, Color{255, 255, 255, 255});
                   }});
    AddStates(out, "Setting", 22, 22, button, 5, GearGlyph);
    AddStates(out, "Info", 22, 22, button, 5, InfoGlyph);
    AddStates(out, "Minimize", 22, 22, button, 5, MinimizeGlyph);
    AddStates(out, "Close", 22, 22, Color{255, 150, 60, 56}, 5, CloseGlyph);
    AddStates(out, "Switch", 20, 20, button, 10, SwitchGlyph);
    for (bool muted : {false, true})
        for (bool over : {false, true})
            out.push_back({std::string(muted ? "Muted" : "Unmuted") + (over ? "Over" : ""), 30, 30,
                           [=](Context& g, int w, int h) {
                               // Both closures copy what they use. The outer one picks the face by
                               // hover, and the inner one adapts SpeakerGlyph, with its extra
                               // muted argument, to the Glyph signature.
                               Face(g, w, h, over ? State::Over : State::Normal, button, 15,
                                    [=](Context& gg, double ww, double hh, Color c) {
                                        SpeakerGlyph(gg, ww, hh, c, muted);
                                    });
                           }});
    AddToggle(out, "SmartVol", 64, 30, LevelGlyph);
    AddToggle(out, "GX", 64, 30, BoltGlyph);
    AddToggle(out, "ENC", 64, 30, MicGlyph);
    // A text label serves as the glyph here: its box is the whole face, so centring in the box
    // centres it on the button, and it takes the state's colour and pressed offset like a drawn
    // one.
    AddStates(out, "ASIO", 56, 30, Color{255, 78, 64, 110}, 6,
              [](Context& g, double w, double h, Color c) {
                  Label(g, "ASIO", {0, 0, w, h}, 11, c);
              });
    // The empty, filled and disabled bars share one size and one shape, so they line up exactly
    // when laid over each other. The empty one is darker at the top, as a recess would be.
    out.push_back({"Bar", 170, 14, [](Context& g, int w, int h) {
                       SliderBar(g, w, h, Color{255, 18, 22, 27}, Color{255, 36, 43, 51});
                   }});
    out.push_back({"BarFill", 170, 14,
                   [](Context& g, int w, int h) { SliderBar(g, w, h, kAccentLight, kAccent); }});
    out.push_back({"BarDisable", 170, 14, [](Context& g, int w, int h) {
                       SliderBar(g, w, h, Color{255, 50, 54, 58}, Color{255, 44, 47, 51});
                   }});
    out.push_back({"Thumb", 14, 14, Thumb});
    out.push_back({"BarV", 14, 100, [](Context& g, int w, int h) {
                       SliderBarV(g, w, h, Color{255, 18, 22, 27}, Color{255, 36, 43, 51});
                   }});
    out.push_back({"BarVFill", 14, 100,
                   [](Context& g, int w, int h) { SliderBarV(g, w, h, kAccentLight, kAccent); }});
    out.push_back({"BarVDisable", 14, 100, [](Context& g, int w, int h) {
                       SliderBarV(g, w, h, Color{255, 50, 54, 58}, Color{255, 44, 47, 51});
                   }});
    for (bool on : {false, true})
        for (bool over : {false, true})
            out.push_back({std::string("Radio") + (on ? "On" : "Off") + (over ? "Over" : ""), 16,
                           16, [=](Context& g, int w, int h) { RadioMark(g, w, h, on, over); }});
    // The combo box: its field, the drop button in its states, the list and a chosen row.
    out.push_back({"Combo", 150, 22, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 4, Color{255, 30, 36, 43}, Color{255, 24, 29, 35});
                   }});
    for (State st : {State::Normal, State::Over, State::Down, State::Disable})
        out.push_back({std::string("ComboDrop") + Suffix(st), 18, 18,
                       [=](Context& g, int w, int h) { Face(g, w, h, st, button, 4, DropGlyph); }});
    out.push_back({"DropList", 150, 110, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 4, Color{255, 36, 43, 51}, Color{255, 30, 36, 43});
                   }});
    out.push_back(
        {"DropItem", 150, 20, [](Context& g, int w, int h) {
             // The margins, 2 pixels at the sides and 1 above and below, are left unpainted. The
             // row is as wide as DropList, so they keep the highlight off the list's outline when
             // the two are aligned.
             g.FillRect({2, 1, w - 4.0, h - 2.0}, Paint::Solid(Mix(kAccent, kBodyBottom, 0.35)));
         }});
    out.push_back({"PanelDevices", 150, 256, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, kPanelTop, kPanelBottom);
                   }});
    out.push_back({"PanelStatus", 370, 98, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, kPanelTop, kPanelBottom);
                   }});
    out.push_back({"PanelProfile", 370, 98, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, Color{255, 38, 38, 54}, Color{255, 30, 30, 44});
                   }});
    out.push_back({"PanelContent", 370, 154, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 6, kPanelBottom, Color{255, 24, 29, 35});
                   }});
    out.push_back({"Dialog", 320, 150, [](Context& g, int w, int h) {
                       Backdrop(g, w, h, 8, kBodyTop, kBodyBottom);
                       g.FillRect({10, 32, w - 20.0, 1}, Paint::Solid(kAccent));
                   }});
    out.push_back({"Popup", 200, 100,
                   [](Context& g, int w, int h) { Backdrop(g, w, h, 8, kBodyTop, kBodyBottom); }});
    // With no glyph given, Face leaves these buttons blank.
    AddStates(out, "Button", 84, 26, Mix(kAccent, kBodyBottom, 0.45), 5, nullptr);
    AddStates(out, "ButtonSmall", 60, 20, Mix(kAccent, kBodyBottom, 0.45), 4, nullptr);
    // A device row's selector: a slate face, lit with the accent while its device is the one
    // shown.
    for (bool on : {false, true})
        for (bool over : {false, true})
            out.push_back({std::string("Device") + (on ? "On" : "") + (over ? "Over" : ""), 110,
                           26, [=](Context& g, int w, int h) {
                               // A row that isn't selected has no "Off" in its name: the four are
                               // Device, DeviceOver, DeviceOn and DeviceOnOver, whereas the Radio
                               // and Check images spell it out.
                               Face(g, w, h, over ? State::Over : State::Normal,
                                    on ? Mix(kAccent, kBodyBottom, 0.35) : button, 5, nullptr);
                           }});
    out.push_back({"DeviceDisable", 110, 26, [=](Context& g, int w, int h) {
                       Face(g, w, h, State::Disable, button, 5, nullptr);
                   }});
    // The status strip's marks of the effects in use: lit, and dim when off.
    out.push_back({"StatusOn", 28, 14, [](Context& g, int w, int h) {
                       Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 3);
                       g.Fill(p, Paint::Solid(Mix(kAccent, kBodyBottom, 0.25)));
                       g.StrokePath(p, {}, Paint::Solid(kAccentLight));
                   }});
    out.push_back({"StatusOff", 28, 14, [](Context& g, int w, int h) {
                       Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 3);
                       g.Fill(p, Paint::Solid(Color{255, 36, 42, 50}));
                       g.StrokePath(p, {}, Paint::Solid(kEdge));
                   }});
    for (bool on : {false, true})
        for (bool over : {false, true})
            out.push_back({std::string("Check") + (on ? "On" : "Off") + (over ? "Over" : ""), 16,
                           16, [=](Context& g, int w, int h) { CheckMark(g, w, h, on, over); }});
    AddEqualiserArt(out);
    AddSurroundArt(out);
    AddMicrophoneArt(out);
    AddDialogsArt(out);
    AddMorePanelsArt(out);
    return out;
}

// The tray icon's entries: 16 and 32 pixels, 32-bit DIBs with their AND masks.
bool WriteIcon(const std::string& path) {
    // Each size is drawn afresh rather than scaled and encoded as a complete DIB. The directory
    // comes after that, because its entries need the finished lengths.
    std::vector<std::vector<uint8_t>> images;
    const int sizes[] = {16, 32};
    for (int size : sizes) {
        auto s = hx::gfx::Surface::Create(size, size);
        {
            // The context has a block of its own so that it is destroyed before the surface is
            // flushed and its pixels are read.
            Context g(*s);
            Path disc;
            disc.Ellipse({0.5, 0.5, size - 1.0, size - 1.0});
            g.Fill(disc, Paint::Solid(kBodyTop));
            g.Save();
            // The headset fills 80% of the disc's width, with a tenth free on either side. At 32
            // pixels, inner is 25.6 and the drawing starts at (3.2, 3.84).
            g.SetTransform(hx::gfx::Matrix::Translation(size * 0.1, size * 0.12));
            const double inner = size * 0.8;
            Stroke st;
            // Scales with the icon, 1.6 pixels at 16 and 3.2 at 32, so both sizes look equally
            // heavy.
            st.width = size / 10.0;
            st.cap = Stroke::Cap::Round;
            Path band;
            band.Arc({inner * 0.16, inner * 0.08, inner * 0.68, inner * 0.8}, 180, 180);
            g.StrokePath(band, st, Paint::Solid(kAccentLight));
            for (double x : {inner * 0.08, inner * 0.72}) {
                Path cup = RoundRect(x, inner * 0.44, inner * 0.2, inner * 0.36, size / 16.0);
                g.Fill(cup, Paint::Solid(kAccent));
            }
            g.Restore();
        }
        s->Flush();
        std::vector<uint8_t> dib;
        // Writes the low byte first, as the format demands, whatever the byte order of the machine
        // running this.
        const auto put32 = [&dib](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                dib.push_back(uint8_t(v >> (8 * i)));
        };
        const auto put16 = [&dib](uint16_t v) {
            dib.push_back(uint8_t(v));
            dib.push_back(uint8_t(v >> 8));
        };
        // The 40-byte bitmap header, field by field; the order is fixed by the format.
        put32(40);
        put32(uint32_t(size));
        // An icon's DIB states twice the real height, since it counts the colour rows and the mask
        // rows together.
        put32(uint32_t(size * 2));
        put16(1);
        put16(32);
        put32(0);
        // Mask rows hold one bit per pixel and are padded to whole 32-bit words: 16 pixels need 2
        // bytes but take 4, and 32 pixels fill the 4 exactly.
        const int maskStride = ((size + 31) / 32) * 4;
        // Colour plus mask: 1024 + 64 = 1088 bytes at 16 pixels, 4096 + 128 = 4224 at 32.
        put32(uint32_t(size * size * 4 + maskStride * size));
        put32(0);
        put32(0);
        put32(0);
        put32(0);
        // DIB rows run from the bottom up, so y counts down here and again for the mask.
        for (int y = size - 1; y >= 0; --y)
            for (int x = 0; x < size; ++x) {
                // The surface keeps colour multiplied by alpha, while the icon stores it straight;
                // skipping this step would darken the soft edges.
                const Color c = hx::gfx::Unpremultiply(s->Pixel(x, y));
                dib.push_back(c.b);
                dib.push_back(c.g);
                dib.push_back(c.r);
                dib.push_back(c.a);
            }
        for (int y = size - 1; y >= 0; --y) {
            std::vector<uint8_t> row(size_t(maskStride), 0);
            // A set bit marks a pixel as transparent, and only pixels with zero alpha get one;
            // partly covered edge pixels rely on their alpha. The leftmost pixel is the highest
            // bit: x = 9 sets 0x40 in byte 1.
            for (int x = 0; x < size; ++x)
                if ((s->Pixel(x, y) >> 24) == 0)
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            dib.insert(dib.end(), row.begin(), row.end());
        }
        images.push_back(std::move(dib));
    }
    // Three 16-bit fields, low byte first: reserved, type 1 for an icon, and the number of images.
    std::vector<uint8_t> file = {0, 0, 1, 0, uint8_t(images.size()), 0};
    // Image data starts after the 6-byte header and one 16-byte entry per image, so at 38 for two.
    // The first DIB is 40 + 1088 = 1128 bytes long, which puts the second at 1166.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // The first half of an entry: width, height, no palette, reserved, one plane, 32 bits.
        // sizes and images must keep the same order, as i indexes both. Width and height get one
        // byte apiece, in which the format reads 0 as 256.
        const uint8_t entry[8] = {uint8_t(sizes[i]), uint8_t(sizes[i]), 0, 0, 1, 0, 32, 0};
        file.insert(file.end(), entry, entry + 8);
        const uint32_t n = uint32_t(images[i].size());
        for (uint32_t v : {n, offset})
            for (int b = 0; b < 4; ++b)
                file.push_back(uint8_t(v >> (8 * b)));
        offset += n;
    }
    // The images must follow in directory order, without gaps, or the offsets above would point at
    // the wrong bytes.
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());
    // Binary mode matters on Windows, where text mode would expand each byte of value 10 into two.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered data may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

struct Tone {
    const char* name;
    double hz;
};

// One tone per speaker, in the order of the speaker test's channels; the low one for the
// subwoofer.
const Tone kTones[] = {{"L-Front.wav", 440},        {"R-Front.wav", 494},
                       {"L-BackSurround.wav", 587}, {"R-BackSurround.wav", 659},
                       {"Center.wav", 523},         {"Subwoofer.wav", 80},
                       {"L-Surround.wav", 698},     {"R-Surround.wav", 784}};

// A 0.6-second mono 16-bit tone at 48 kHz with 20 ms fades, -12 dBFS.
bool WriteTone(const std::string& path, double hz) {
    // Whole-number arithmetic gives 28800 frames and fades of 960 frames.
    constexpr uint32_t kRate = 48000, kFrames = kRate * 6 / 10, kFade = kRate / 50;
    std::vector<uint8_t> file;
    const auto put32 = [&file](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    const auto put16 = [&file](uint16_t v) {
        file.push_back(uint8_t(v));
        file.push_back(uint8_t(v >> 8));
    };
    // Copies the four letters without the terminating zero; chunk names are exactly four bytes.
    const auto tag = [&file](const char* t) { file.insert(file.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own 8 bytes: 36 of remaining header plus 57600 of samples is
    // 57636, for a file of 57644.
    put32(36 + kFrames * 2);
    tag("WAVE");
    tag("fmt ");
    // The format chunk: 16 bytes long, plain PCM, one channel, the sample rate, bytes per second,
    // bytes per frame and bits per sample. Changing the channels or the sample width means
    // updating the last three to match, along with both sizes that use kFrames * 2.
    put32(16);
    put16(1);
    put16(1);
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    tag("data");
    put32(kFrames * 2);
    for (uint32_t i = 0; i < kFrames; ++i) {
        double gain = 0.25;
        // Both ends reach zero, which avoids a click: frame 0 has gain 0, frame 27840 starts the
        // fade-out at 959/960 and frame 28799 ends on 0.
        if (i < kFade)
            gain *= double(i) / kFade;
        else if (i >= kFrames - kFade)
            gain *= double(kFrames - 1 - i) / kFade;
        // The phase comes from the frame number instead of a running sum, so rounding errors don't
        // build up over the tone.
        const double v = gain * std::sin(2 * kPi * hz * i / kRate);
        // The peak is 0.25 * 32767, about 8192, well inside 16 bits. Going through int16_t keeps
        // the sign, so -1 is stored as FF FF.
        put16(uint16_t(int16_t(std::lround(v * 32767))));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace skin_gen_detail

namespace SkinGen {

// Carries on after a failed file, so one bad path doesn't stop the others, and returns the
// failures in the order they were tried: images, icon, tones.
std::vector<std::string> WriteAll(const std::string& skinFolder, const std::string& soundFolder) {
    using namespace skin_gen_detail;
    namespace fs = std::filesystem;
    std::vector<std::string> failed;
    // Using an error code keeps create_directories from throwing on a file system error. The code
    // isn't looked at: a folder that couldn't be made shows up as failed writes of the files in
    // it.
    std::error_code ec;
    fs::create_directories(fs::path(skinFolder) / "Main", ec);
    fs::create_directories(soundFolder, ec);
    for (const Art& art : Table()) {
        auto s = hx::gfx::Surface::Create(art.w, art.h);
        {
            // As in WriteIcon, the block ends the context before the surface is saved.
            Context g(*s);
            art.draw(g, art.w, art.h);
        }
        const std::string path = (fs::path(skinFolder) / "Main" / (art.name + ".png")).string();
        if (!s->WritePng(path))
            failed.push_back(path);
    }
    const std::string icon = (fs::path(skinFolder) / "Main" / "SystemTray.ico").string();
    if (!WriteIcon(icon))
        failed.push_back(icon);
    for (const Tone& t : kTones) {
        const std::string path = (fs::path(soundFolder) / t.name).string();
        if (!WriteTone(path, t.hz))
            failed.push_back(path);
    }
    return failed;
}

// Builds the table for its names alone and runs none of the drawing closures. SystemTray.ico isn't
// a table entry, so it doesn't appear here although WriteAll() writes it.
std::vector<std::string> ImageNames() {
    std::vector<std::string> names;
    for (const auto& art : skin_gen_detail::Table())
        names.push_back("Main/" + art.name + ".png");
    return names;
}

// Bare file names without a folder, in the order of kTones, so an index here is also the index of
// the tone.
std::vector<std::string> SoundNames() {
    std::vector<std::string> names;
    for (const auto& t : skin_gen_detail::kTones)
        names.push_back(t.name);
    return names;
}

}  // namespace SkinGen
