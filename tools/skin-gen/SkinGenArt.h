// The skin's drawing kit, shared by the files that add images to the skin: its colours, the
// button faces in their states and the table entry of one image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/Context.h"

namespace skin_gen_detail {

using hx::gfx::Color;
using hx::gfx::Context;
using hx::gfx::Paint;
using hx::gfx::Path;
using hx::gfx::PointD;
using hx::gfx::RectD;
using hx::gfx::Stroke;

inline constexpr double kPi = 3.14159265358979323846;

// The skin's colours: a dark slate body with a teal accent.
inline const Color kBodyTop{255, 40, 48, 58};
inline const Color kBodyBottom{255, 22, 27, 33};
inline const Color kEdge{255, 70, 82, 96};
inline const Color kPanelTop{255, 33, 40, 49};
inline const Color kPanelBottom{255, 27, 33, 40};
inline const Color kAccent{255, 38, 178, 170};
inline const Color kAccentLight{255, 120, 226, 218};
inline const Color kGlyph{255, 214, 222, 230};
inline const Color kGlyphDim{255, 120, 128, 138};
inline const Color kWarn{255, 226, 84, 72};

// The button states an image is drawn in.
enum class State { Normal, Over, Down, Disable };

// A glyph drawn on a face: the face's size and the glyph colour of its state.
using Glyph = std::function<void(Context&, double w, double h, Color)>;

// One image of the skin: "Main\<name>.png", w by h pixels.
struct Art {
    std::string name;
    int w, h;
    std::function<void(Context&, int, int)> draw;
};

const char* Suffix(State s);
Color Mix(Color a, Color b, double t);
Path RoundRect(double x, double y, double w, double h, double r);
void Line(Context& g, double x0, double y0, double x1, double y1, double width, Color c);
void Disc(Context& g, double cx, double cy, double r, Color c);
// An arc of a circle about (cx, cy), degrees as the path's arcs count them.
void ArcLine(Context& g, double cx, double cy, double r, double start, double sweep, double width,
             Color c);
void Label(Context& g, const std::string& text, const RectD& box, double size, Color c);
void Face(Context& g, int w, int h, State s, Color base, double radius, const Glyph& glyph);
void Toggle(Context& g, int w, int h, bool on, bool over, const Glyph& glyph);
void Backdrop(Context& g, int w, int h, double radius, Color top, Color bottom);
void SliderBar(Context& g, int w, int h, Color a, Color b);
void SliderBarV(Context& g, int w, int h, Color a, Color b);
void RadioMark(Context& g, int w, int h, bool on, bool over);
void CheckMark(Context& g, int w, int h, bool on, bool over);
void Thumb(Context& g, int w, int h);

// name + "Normal"/"Over"/"Down"/"Disable", each a face with the glyph.
void AddStates(std::vector<Art>& out, const std::string& name, int w, int h, Color base,
               double radius, const Glyph& glyph);
// name + "On"/"Off" (+ "Over"): a two-state switch with the glyph.
void AddToggle(std::vector<Art>& out, const std::string& name, int w, int h, const Glyph& glyph);

// The images of the panel families, each in a file of its own; Table() calls them in order.
void AddEqualiserArt(std::vector<Art>& out);
void AddSurroundArt(std::vector<Art>& out);
void AddMicrophoneArt(std::vector<Art>& out);
void AddDialogsArt(std::vector<Art>& out);
void AddMorePanelsArt(std::vector<Art>& out);

}  // namespace skin_gen_detail
