// The equaliser panels' images: the band sliders' narrow bars and flat thumb, the preset keys
// in their states (a column key and the wide user-defined key) and the panel's small logo.
#include <string>
#include <vector>

#include "tools/skin-gen/SkinGenArt.h"

namespace skin_gen_detail {

namespace art_equaliser_detail {

constexpr int kBandBarW = 12, kBandBarH = 72;

// A preset key: a slate face, lit with the accent while its preset is the one in use.
void PresetKey(Context& g, int w, int h, bool on, bool over, bool disabled) {
    const Color slate{255, 52, 61, 72};
    if (disabled) {
        Face(g, w, h, State::Disable, slate, 4, nullptr);
        return;
    }
    Face(g, w, h, over ? State::Over : State::Normal, on ? Mix(kAccent, kBodyBottom, 0.30) : slate,
         4, nullptr);
    if (on)
        g.FillRect({4, h - 3.0, w - 8.0, 1.5}, Paint::Solid(kAccentLight));
}

void AddPresetKeys(std::vector<Art>& out, const std::string& name, int w, int h) {
    for (bool on : {false, true})
        for (bool over : {false, true})
            out.push_back(
                {name + (on ? "On" : "Off") + (over ? "Over" : ""), w, h,
                 [=](Context& g, int ww, int hh) { PresetKey(g, ww, hh, on, over, false); }});
    out.push_back({name + "Disable", w, h,
                   [](Context& g, int ww, int hh) { PresetKey(g, ww, hh, false, false, true); }});
}

// The band slider's thumb: a flat rounded bar with an accent line across it.
void BandThumb(Context& g, int w, int h) {
    Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 2.5);
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, Color{255, 244, 247, 250},
                            Color{255, 176, 186, 196}));
    g.StrokePath(p, {}, Paint::Solid(Color{255, 30, 36, 42}));
    g.FillRect({3, h / 2.0 - 0.75, w - 6.0, 1.5}, Paint::Solid(kAccent));
}

// Five bars of rising and falling height: the panel's mark, dim while the equaliser is off.
void Logo(Context& g, int w, int h, Color c) {
    const double heights[] = {0.45, 0.75, 0.55, 0.90, 0.60};
    const double bar = w / 7.0;
    for (int i = 0; i < 5; ++i) {
        const double bh = (h - 2) * heights[i];
        Path p = RoundRect(bar * (i + 1) - bar / 2 + 0.5, h - 1 - bh, bar * 0.9, bh, 1);
        g.Fill(p, Paint::Solid(c));
    }
}

}  // namespace art_equaliser_detail

void AddEqualiserArt(std::vector<Art>& out) {
    namespace d = art_equaliser_detail;
    out.push_back({"EQBar", d::kBandBarW, d::kBandBarH, [](Context& g, int w, int h) {
                       SliderBarV(g, w, h, Color{255, 18, 22, 27}, Color{255, 36, 43, 51});
                   }});
    out.push_back({"EQBarFill", d::kBandBarW, d::kBandBarH,
                   [](Context& g, int w, int h) { SliderBarV(g, w, h, kAccentLight, kAccent); }});
    out.push_back({"EQBarDisable", d::kBandBarW, d::kBandBarH, [](Context& g, int w, int h) {
                       SliderBarV(g, w, h, Color{255, 50, 54, 58}, Color{255, 44, 47, 51});
                   }});
    out.push_back({"EQThumb", 16, 8, d::BandThumb});
    d::AddPresetKeys(out, "EQPreset", 58, 18);
    d::AddPresetKeys(out, "EQPresetWide", 118, 18);
    out.push_back(
        {"EQLogo", 20, 18, [](Context& g, int w, int h) { d::Logo(g, w, h, kAccentLight); }});
}

}  // namespace skin_gen_detail
