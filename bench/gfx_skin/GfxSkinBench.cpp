// One frame of a skinned window (800 x 600): the background scaled with the high-quality
// filter, 30 button images through a fading colour matrix and 40 strings, drawn through GDI+
// and directly on cairo. The ratio is what the GDI+ layer costs; the frame time is also given
// as a fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <string>

#include <gdiplus.h>

using namespace Gdiplus;
using Run = benchmark::BenchmarkReporter::Run;

namespace {

constexpr int kWidth = 800, kHeight = 600, kButtons = 30, kStrings = 40;

// The skin's images, made once: a 1024 x 768 background and a 64 x 32 button.
struct Skin {
    // Both images are premultiplied 32-bit bitmaps drawn with GDI+ itself. The button face has
    // alpha 220, so drawing it has to blend even before the fade is applied.
    Skin() : background(1024, 768, PixelFormat32bppPARGB), button(64, 32, PixelFormat32bppPARGB) {
        Graphics g(&background);
        LinearGradientBrush b(Rect(0, 0, 1024, 768), Color(255, 30, 40, 60),
                              Color(255, 90, 120, 160), LinearGradientModeVertical);
        g.FillRectangle(&b, 0, 0, 1024, 768);
        Graphics gb(&button);
        SolidBrush face(Color(220, 200, 200, 210));
        gb.FillRectangle(&face, 0, 0, 64, 32);
    }
    Bitmap background, button;
};

// Built on the first call and then shared by both benchmarks, so they draw the same pixels. The
// first call must come after GdiplusStartup, because the constructor creates bitmaps and graphics
// objects.
Skin& TheSkin() {
    static Skin s;
    return s;
}

const WCHAR* Label(int i) {
    static const WCHAR* kLabels[] = {u"Volume", u"Surround", u"Equalizer", u"Microphone",
                                     u"Balance"};
    return kLabels[i % 5];
}

void GdiplusFrame(benchmark::State& state) {
    Skin& skin = TheSkin();
    Bitmap frame(kWidth, kHeight, PixelFormat32bppPARGB);
    Font font(u"Tahoma", 9, FontStyleRegular, UnitPoint);
    SolidBrush ink(Color(255, 255, 255, 255));
    StringFormat format;
    format.SetAlignment(StringAlignmentCenter);
    for (auto _ : state) {
        Graphics g(&frame);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetTextRenderingHint(TextRenderingHintAntiAlias);
        g.DrawImage(&skin.background, Rect(0, 0, kWidth, kHeight), 0, 0, 1024, 768, UnitPixel);
        for (int i = 0; i < kButtons; ++i) {
            // An identity matrix whose alpha entry alone varies: button 0 is drawn at 0.2, button
            // 15 at 0.6 and button 29 at about 0.97. Each button needs its own attributes because
            // its matrix differs.
            ColorMatrix m{};
            for (int k = 0; k < 5; ++k)
                m.m[k][k] = 1;
            m.m[3][3] = 0.2f + 0.8f * float(i) / kButtons;
            ImageAttributes attrs;
            attrs.SetColorMatrix(&m);
            // Ten buttons to a row, three rows: button 12 is column 2 of row 1, at x = 172, y =
            // 100.
            g.DrawImage(&skin.button, Rect(20 + (i % 10) * 76, 40 + (i / 10) * 60, 64, 32), 0, 0,
                        64, 32, UnitPixel, &attrs);
        }
        // Eight strings to a row, five rows: string 39 is column 7 of row 4, at x = 685, y = 460.
        // The format centres each one in a cell 90 wide.
        for (int i = 0; i < kStrings; ++i)
            g.DrawString(Label(i), -1, &font,
                         RectF(REAL(20 + (i % 8) * 95), REAL(260 + (i / 8) * 50), 90, 20), &format,
                         &ink);
        benchmark::DoNotOptimize(frame.Surface()->Data());
    }
}

void CairoFrame(benchmark::State& state) {
    Skin& skin = TheSkin();
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    // These surfaces belong to the skin's bitmaps and are only borrowed here, so the cleanup
    // destroys just the frame and the font options.
    cairo_surface_t* bg = skin.background.Surface()->Cairo();
    cairo_surface_t* button = skin.button.Surface()->Cairo();
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(frame);
        cairo_save(cr);
        // Scales by 0.78125 both ways, so the 1024 x 768 image fills the frame. The save and
        // restore around it keep the scale off the buttons and text.
        cairo_scale(cr, double(kWidth) / 1024, double(kHeight) / 768);
        cairo_set_source_surface(cr, bg, 0, 0);
        // The filter belongs to the current source pattern, so it must be set after the source
        // surface is chosen and has to be set again for each new source.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        for (int i = 0; i < kButtons; ++i) {
            // The colour matrix of a fade is an alpha scale: cairo's paint with alpha.
            cairo_set_source_surface(cr, button, 20 + (i % 10) * 76, 40 + (i / 10) * 60);
            cairo_paint_with_alpha(cr, 0.2 + 0.8 * double(i) / kButtons);
        }
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_font_options(cr, opts);
        cairo_set_source_rgb(cr, 1, 1, 1);
        for (int i = 0; i < kStrings; ++i) {
            cairo_text_extents_t e;
            // The same order of words as Label(), but as narrow strings, since cairo's text calls
            // take UTF-8.
            const char* label = i % 5 == 0   ? "Volume"
                                : i % 5 == 1 ? "Surround"
                                : i % 5 == 2 ? "Equalizer"
                                : i % 5 == 3 ? "Microphone"
                                             : "Balance";
            cairo_text_extents(cr, label, &e);
            // Centres the text by hand in the 90-wide cell: an advance of 50 moves it right by 20.
            // cairo places text by its baseline, hence the 12 added to the top of the cell.
            cairo_move_to(cr, 20 + (i % 8) * 95 + (90 - e.x_advance) / 2, 260 + (i / 8) * 50 + 12);
            cairo_show_text(cr, label);
        }
        cairo_destroy(cr);
        cairo_surface_flush(frame);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(frame));
    }
    cairo_font_options_destroy(opts);
    cairo_surface_destroy(frame);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Stores the time of each plain run under its benchmark name, leaving aggregates out, then
    // passes the runs on so the usual table still appears. The values are milliseconds only
    // because both benchmarks are registered with that unit; with repetitions the last run stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // milliseconds
};

}  // namespace

BENCHMARK(GdiplusFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(CairoFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ULONG_PTR token = 0;
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a command-line filter has no entry, and operator[] then yields 0, so
    // the check below skips the summary instead of dividing by zero.
    const double ours = reporter.times["GdiplusFrame"], cairo = reporter.times["CairoFrame"];
    if (ours > 0 && cairo > 0) {
        std::printf("\nGDI+ frame / cairo frame: %.2f\n", ours / cairo);
        // A 60 Hz frame lasts 1000 / 60 = 16.67 ms, so a frame time of 5 ms prints as 0.30.
        std::printf("GDI+ frame: %.2f ms = %.2f of a 60 Hz frame (16.7 ms)\n", ours,
                    ours / (1000.0 / 60));
        std::printf("cairo frame: %.2f ms = %.2f of a 60 Hz frame\n", cairo, cairo / (1000.0 / 60));
    }
    benchmark::Shutdown();
    GdiplusShutdown(token);
    return 0;
}
