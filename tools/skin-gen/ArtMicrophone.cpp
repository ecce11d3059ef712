// The images of the capture panels: the balance lock and the listen switch of the input volume
// panels, the pictures and badges of the microphone's noise cancellation and noise reduction,
// and the badges of its singing echo and magic voice.
#include <cmath>

#include "tools/skin-gen/SkinGenArt.h"

namespace skin_gen_detail {

namespace art_microphone_detail {

const Color kNoise{255, 196, 120, 88};
const Color kVoice{255, 120, 226, 218};
const Color kFrame{255, 24, 29, 35};

// A padlock: its body and its shackle, closed when on, lifted open when off.
void Padlock(Context& g, int w, int h, bool on, Color c) {
    const double bw = w * 0.62, bh = h * 0.44;
    const double bx = (w - bw) / 2, by = h - bh - 1.5;
    Stroke s;
    s.width = 1.7;
    s.cap = Stroke::Cap::Round;
    Path shackle;
    const double sw = bw * 0.66, sx = (w - sw) / 2;
    const double lift = on ? 0 : h * 0.16;
    shackle.MoveTo(sx, by - lift + (on ? 0 : 2));
    shackle.Arc({sx, 2 - lift + 1, sw, sw}, 180, 180);
    shackle.LineTo(sx + sw, on ? by : by - lift - 1);
    g.StrokePath(shackle, s, Paint::Solid(c));
    g.Fill(RoundRect(bx, by, bw, bh, 1.5), Paint::Solid(c));
    Path hole;
    hole.Ellipse({w / 2.0 - 1.2, by + bh / 2 - 1.2, 2.4, 2.4});
    g.Fill(hole, Paint::Solid(kFrame));
}

// A pair of headphones: the band and the two cups.
void Headphones(Context& g, int w, int h, Color c) {
    Stroke s;
    s.width = 1.7;
    s.cap = Stroke::Cap::Round;
    Path band;
    band.Arc({2.5, 2.5, w - 5.0, h - 3.0}, 180, 180);
    g.StrokePath(band, s, Paint::Solid(c));
    g.Fill(RoundRect(1.5, h * 0.52, 4, h * 0.42, 1.5), Paint::Solid(c));
    g.Fill(RoundRect(w - 5.5, h * 0.52, 4, h * 0.42, 1.5), Paint::Solid(c));
}

// A microphone capsule on its stand, centred on (cx, cy), s pixels tall.
void Microphone(Context& g, double cx, double cy, double s, Color c) {
    g.Fill(RoundRect(cx - s * 0.16, cy - s * 0.5, s * 0.32, s * 0.56, s * 0.16), Paint::Solid(c));
    Stroke st;
    st.width = std::max(1.4, s * 0.07);
    st.cap = Stroke::Cap::Round;
    Path cup;
    cup.Arc({cx - s * 0.28, cy - s * 0.3, s * 0.56, s * 0.56}, 0, 180);
    g.StrokePath(cup, st, Paint::Solid(c));
    Line(g, cx, cy + s * 0.26, cx, cy + s * 0.44, st.width, c);
    Line(g, cx - s * 0.16, cy + s * 0.46, cx + s * 0.16, cy + s * 0.46, st.width, c);
}

// A wave along y from x0 to x1: a voice's swelling burst, with noise of the given size on top.
void Wave(Context& g, double x0, double x1, double y, double amplitude, double noise, Color c,
          double width = 1.4) {
    Path p;
    const int n = int(x1 - x0);
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        const double envelope = std::sin(kPi * t);
        const double jitter = noise * std::sin(i * 2.7) * std::cos(i * 1.3);
        const double v = amplitude * envelope * envelope * std::sin(t * 9 * kPi) + jitter;
        if (i == 0)
            p.MoveTo(x0 + i, y - v);
        else
            p.LineTo(x0 + i, y - v);
    }
    Stroke s;
    s.width = width;
    s.join = Stroke::Join::Round;
    g.StrokePath(p, s, Paint::Solid(c));
}

// The frame every picture sits in.
void PictureFrame(Context& g, int w, int h) {
    Backdrop(g, w, h, 6, Color{255, 30, 36, 43}, kFrame);
    g.StrokePath(RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 6), {}, Paint::Solid(kEdge));
}

// A small sound mark: three zigzag strokes, the noise around the speaker.
void NoiseMark(Context& g, double x, double y, Color c) {
    Path p;
    p.MoveTo(x, y);
    for (int i = 1; i <= 4; ++i)
        p.LineTo(x + i * 3.0, y + (i % 2 ? -3.0 : 3.0));
    Stroke s;
    s.width = 1.3;
    s.join = Stroke::Join::Round;
    g.StrokePath(p, s, Paint::Solid(c));
}

// Noise cancellation: the speaker with the microphone at the mouth, the surrounding noise, and
// what leaves the microphone: the voice alone when on, the voice with the noise when off.
void NoiseCancellationPicture(Context& g, int w, int h, bool on) {
    PictureFrame(g, w, h);
    // The head and shoulders.
    Path head;
    head.Ellipse({26, 20, 30, 34});
    g.Fill(head, Paint::Solid(kGlyph));
    g.Fill(RoundRect(16, 58, 50, 30, 12), Paint::Solid(kGlyph));
    Microphone(g, 62, 50, 18, on ? kAccentLight : kGlyphDim);
    // The noise around: dimmed and struck through when cancelled.
    const Color noise = on ? Mix(kNoise, kFrame, 0.6) : kNoise;
    const PointD marks[] = {{6, 14}, {64, 12}, {4, 44}, {70, 78}};
    for (const PointD& m : marks)
        NoiseMark(g, m.x, m.y, noise);
    if (on)
        for (const PointD& m : marks)
            Line(g, m.x - 1, m.y + 5, m.x + 13, m.y - 5, 1.4, kWarn);
    // The arrow and the signal that leaves.
    Line(g, 80, 48, 92, 48, 1.6, kGlyphDim);
    Path tip;
    const PointD t[] = {{96, 48}, {90, 44}, {90, 52}};
    tip.Polygon(t, 3);
    g.Fill(tip, Paint::Solid(kGlyphDim));
    g.Fill(RoundRect(100, 24, w - 108.0, 48, 4), Paint::Solid(Color{255, 18, 22, 27}));
    Wave(g, 104, w - 12.0, 48, 16, on ? 0 : 4.5, on ? kVoice : kNoise);
}

// Noise reduction: the microphone signal over time, a spoken burst on a floor of steady hiss that
// the reduction takes away.
void NoiseReductionPicture(Context& g, int w, int h, bool on) {
    PictureFrame(g, w, h);
    g.Fill(RoundRect(8, 10, w - 16.0, h - 20.0, 4), Paint::Solid(Color{255, 18, 22, 27}));
    // The time line and the floor.
    Line(g, 14, h / 2.0, w - 14.0, h / 2.0, 1, Color{255, 52, 60, 70});
    Path floor;
    for (int x = 14; x <= w - 14; ++x) {
        const double y = h / 2.0 + (on ? 0.0 : 3.5 * std::sin(x * 3.1) * std::cos(x * 0.7));
        if (x == 14)
            floor.MoveTo(x, y);
        else
            floor.LineTo(x, y);
    }
    Stroke s;
    s.width = 1.2;
    g.StrokePath(floor, s, Paint::Solid(on ? Color{255, 60, 70, 82} : kNoise));
    Wave(g, w * 0.30, w * 0.78, h / 2.0, h * 0.28, 0, on ? kVoice : Mix(kVoice, kNoise, 0.45), 1.6);
}

// A badge: a rounded frame holding a glyph on the left and a short mark on the right.
void Badge(Context& g, int w, int h, const std::string& mark, const Glyph& glyph) {
    g.Fill(RoundRect(0.5, 0.5, w - 1.0, h - 1.0, h / 2.0 - 1),
           Paint::Solid(Mix(kAccent, kFrame, 0.55)));
    g.StrokePath(RoundRect(0.5, 0.5, w - 1.0, h - 1.0, h / 2.0 - 1), {},
                 Paint::Solid(kAccentLight));
    glyph(g, h * 1.0, h, kGlyph);
    Label(g, mark, {h * 0.8, 0, w - h * 0.8 - 4, double(h)}, h * 0.36, Color{255, 255, 255, 255});
}

// A larger badge of a singing effect: the microphone with the effect's own sign beside it.
void EffectBadge(Context& g, int w, int h, bool echo) {
    Backdrop(g, w, h, 8, Mix(kAccent, kFrame, 0.5), Mix(kAccent, kFrame, 0.75));
    g.StrokePath(RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 8), {}, Paint::Solid(kAccentLight));
    Microphone(g, w * 0.32, h * 0.5, h * 0.62, kGlyph);
    Stroke s;
    s.width = 1.6;
    s.cap = Stroke::Cap::Round;
    if (echo) {
        // Three arcs spreading away from the microphone, each fainter.
        for (int i = 0; i < 3; ++i) {
            Path arc;
            const double r = 7.0 + i * 6;
            arc.Arc({w * 0.42 - r, h * 0.42 - r, 2 * r, 2 * r}, -40, 80);
            g.StrokePath(arc, s, Paint::Solid(Mix(kGlyph, kFrame, i * 0.28)));
        }
    } else {
        // A four-pointed sparkle and a small one.
        auto star = [&](double cx, double cy, double r) {
            Path p;
            const PointD pts[] = {{cx, cy - r}, {cx + r * 0.25, cy - r * 0.25},
                                  {cx + r, cy}, {cx + r * 0.25, cy + r * 0.25},
                                  {cx, cy + r}, {cx - r * 0.25, cy + r * 0.25},
                                  {cx - r, cy}, {cx - r * 0.25, cy - r * 0.25}};
            p.Polygon(pts, 8);
            g.Fill(p, Paint::Solid(Color{255, 255, 236, 150}));
        };
        star(w * 0.66, h * 0.40, h * 0.24);
        star(w * 0.84, h * 0.70, h * 0.12);
    }
}

}  // namespace art_microphone_detail

void AddMicrophoneArt(std::vector<Art>& out) {
    namespace d = art_microphone_detail;
    // The balance lock: a padlock, shut while the two channels move together.
    for (bool on : {false, true})
        for (bool over : {false, true}) {
            const Color c = on ? (over ? Color{255, 255, 255, 255} : kAccentLight)
                               : (over ? kGlyph : kGlyphDim);
            out.push_back({std::string("Lock") + (on ? "On" : "Off") + (over ? "Over" : ""), 16, 16,
                           [=](Context& g, int w, int h) { d::Padlock(g, w, h, on, c); }});
        }
    // The listen switch of an input: headphones, lit while the input is heard.
    for (bool on : {false, true})
        for (bool over : {false, true}) {
            const Color c = on ? (over ? Color{255, 255, 255, 255} : kAccentLight)
                               : (over ? kGlyph : kGlyphDim);
            out.push_back({std::string("Listen") + (on ? "On" : "Off") + (over ? "Over" : ""), 16,
                           16, [=](Context& g, int w, int h) { d::Headphones(g, w, h, c); }});
        }
    out.push_back({"LockDisable", 16, 16, [](Context& g, int w, int h) {
                       d::Padlock(g, w, h, true, Color{255, 70, 76, 84});
                   }});
    for (bool on : {false, true}) {
        const std::string state = on ? "On" : "Off";
        out.push_back({"DiagramENC" + state, 152, 96, [=](Context& g, int w, int h) {
                           d::NoiseCancellationPicture(g, w, h, on);
                       }});
        out.push_back({"DiagramNR" + state, 152, 96,
                       [=](Context& g, int w, int h) { d::NoiseReductionPicture(g, w, h, on); }});
    }
    out.push_back({"ENCLogo", 64, 28, [](Context& g, int w, int h) {
                       d::Badge(g, w, h, "ENC", [](Context& gg, double ww, double hh, Color c) {
                           d::Microphone(gg, ww * 0.55, hh * 0.5, hh * 0.62, c);
                       });
                   }});
    out.push_back({"NRLogo", 64, 28, [](Context& g, int w, int h) {
                       d::Badge(g, w, h, "NR", [](Context& gg, double ww, double hh, Color c) {
                           d::Wave(gg, ww * 0.22, ww * 0.92, hh * 0.5, hh * 0.24, 0, c, 1.4);
                       });
                   }});
    out.push_back(
        {"MicEchoLogo", 64, 40, [](Context& g, int w, int h) { d::EffectBadge(g, w, h, true); }});
    out.push_back({"MagicVoiceLogo", 64, 40,
                   [](Context& g, int w, int h) { d::EffectBadge(g, w, h, false); }});
}

}  // namespace skin_gen_detail
