// The images of the information dialog, its detail window and legal page, and the settings
// dialog: their backdrops, the detail list's arrows and one badge per effect technology.
#include "tools/skin-gen/SkinGenArt.h"

namespace skin_gen_detail {

namespace art_dialogs_detail {

// A dialog's backdrop: the body, the accent rule under the title and darker insets where the
// layout puts its lists.
void DialogBack(Context& g, int w, int h, const std::vector<RectD>& insets) {
    Backdrop(g, w, h, 8, kBodyTop, kBodyBottom);
    g.FillRect({10, 32, w - 20.0, 1}, Paint::Solid(kAccent));
    for (const RectD& r : insets) {
        Path p = RoundRect(r.x + 0.5, r.y + 0.5, r.width - 1.0, r.height - 1.0, 5);
        g.Fill(p, Paint::Solid(Color{255, 24, 29, 35}));
        g.StrokePath(p, {}, Paint::Solid(Color{255, 52, 62, 74}));
    }
}

void ArrowGlyph(Context& g, double w, double h, Color c, bool up) {
    const double top = up ? 0.38 : 0.62, tip = up ? 0.62 : 0.38;
    const PointD arrow[] = {{w * 0.28, h * tip}, {w * 0.50, h * top}, {w * 0.72, h * tip}};
    Path p;
    p.Polygon(arrow, 3);
    g.Fill(p, Paint::Solid(c));
}

// One technology's badge: the family's colour, its family name small over the feature's.
struct Badge {
    const char* control;
    const char* family;
    const char* feature;
    Color colour;
};

const Color kHearth{255, 150, 92, 52};
const Color kChorale{255, 122, 70, 130};
const Color kSonic{255, 44, 110, 150};
const Color kQuellar{255, 52, 120, 86};
const Color kSurround{255, 70, 84, 150};
const Color kOther{255, 96, 100, 108};

// The information dialog's logo controls, in the order of its logo table.
const Badge kBadges[] = {
    {"LogoHearth", "HEARTH", "SOUND SUITE", kHearth},
    {"LogoHearthEM", "HEARTH", "EM", kHearth},
    {"LogoHearthEQ", "HEARTH", "EQ", kHearth},
    {"LogoHearthFBII", "HEARTH", "FB II", kHearth},
    {"LogoHearthSVN", "HEARTH", "SVN", kHearth},
    {"LogoHearthVSS", "HEARTH", "VSS", kHearth},
    {"LogoChorale", "CHORALE", "KARAOKE", kChorale},
    {"LogoPitchShifting", "CHORALE", "PITCH", kChorale},
    {"LogoVocalFading", "CHORALE", "VOCAL FADE", kChorale},
    {"LogoSingingEcho", "CHORALE", "ECHO", kChorale},
    {"LogoSonic", "SONIC", "ENHANCE", kSonic},
    {"LogoAudioBrilliant", "SONIC", "BRILLIANT", kSonic},
    {"LogoDynamicBass", "SONIC", "DYN. BASS", kSonic},
    {"LogoSmartVolume", "SONIC", "SMART VOL.", kSonic},
    {"LogoVoiceClarity", "SONIC", "CLARITY", kSonic},
    {"LogoQuellar", "QUELLAR", "VOICE", kQuellar},
    {"LogoQuellarNR", "QUELLAR", "NR", kQuellar},
    {"LogoQuellarAEC", "QUELLAR", "AEC", kQuellar},
    {"LogoQuellarBF", "QUELLAR", "BF", kQuellar},
    {"LogoQuellarENC", "QUELLAR", "ENC", kQuellar},
    {"LogoSurround", "SURROUND", "SUITE", kSurround},
    {"LogoSurroundHeadphone", "SURROUND", "HEADPHONE", kSurround},
    {"LogoSurroundSpeaker", "SURROUND", "SPEAKERS", kSurround},
    {"LogoSurroundMax", "SURROUND", "MAX", kSurround},
    {"Logo3DEX", "3D", "EX", kOther},
    {"LogoPro", "PRO", "LOW LATENCY", kOther},
    {"LogoMagicVoice", "MAGIC", "VOICE", kChorale},
};

void DrawBadge(Context& g, int w, int h, const Badge& b) {
    Path p = RoundRect(0.5, 0.5, w - 1.0, h - 1.0, 4);
    g.Fill(p, Paint::Linear({0, 0}, {0, double(h)}, Mix(b.colour, Color{255, 255, 255, 255}, 0.15),
                            Mix(b.colour, Color{255, 0, 0, 0}, 0.30)));
    g.StrokePath(p, {}, Paint::Solid(Mix(b.colour, Color{255, 255, 255, 255}, 0.45)));
    Label(g, b.family, {2, 1, w - 4.0, h * 0.42}, 6.5, Mix(kGlyph, b.colour, 0.25));
    Label(g, b.feature, {2, h * 0.38, w - 4.0, h * 0.58}, 8, Color{255, 255, 255, 255});
}

}  // namespace art_dialogs_detail

void AddDialogsArt(std::vector<Art>& out) {
    using namespace art_dialogs_detail;
    // Backdrops sized as their layouts; the insets hold the logo canvas and the module list.
    out.push_back({"DialogInfo", 400, 340, [](Context& g, int w, int h) {
                       DialogBack(g, w, h, {{28, 192, 344, 86}});
                   }});
    out.push_back({"DialogDetail", 400, 220, [](Context& g, int w, int h) {
                       DialogBack(g, w, h, {{12, 58, 352, 88}});
                   }});
    out.push_back({"DialogLegal", 400, 240, [](Context& g, int w, int h) {
                       DialogBack(g, w, h, {{12, 44, 376, 140}});
                   }});
    out.push_back(
        {"DialogSetting", 380, 314, [](Context& g, int w, int h) { DialogBack(g, w, h, {}); }});
    const Color button{255, 60, 70, 82};
    AddStates(out, "ArrowUp", 18, 18, button, 4,
              [](Context& g, double w, double h, Color c) { ArrowGlyph(g, w, h, c, true); });
    AddStates(out, "ArrowDown", 18, 18, button, 4,
              [](Context& g, double w, double h, Color c) { ArrowGlyph(g, w, h, c, false); });
    for (const Badge& b : kBadges)
        out.push_back(
            {b.control, 62, 26, [b](Context& g, int w, int h) { DrawBadge(g, w, h, b); }});
}

}  // namespace skin_gen_detail
