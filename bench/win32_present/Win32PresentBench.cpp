// A frame of a layered window: UpdateLayeredWindow of an 800 x 600 premultiplied picture with a
// constant alpha, then the composition of the 1280 x 800 screen with it. The frame time is
// also given as a fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <hxgdi.h>
#include <hxuser.h>
#include <windows.h>

#include "platform/gfx/Context.h"

using Run = benchmark::BenchmarkReporter::Run;

namespace {

constexpr int kWidth = 800, kHeight = 600;

LRESULT PresentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

// Each iteration is one frame: the layered window takes the picture, then the whole screen is
// composed. Window, picture and DC are made before the loop, so their cost stays out of the
// timing.
void PresentFrame(benchmark::State& state) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PresentProc;
    wc.lpszClassName = u"HxPresentBench";
    // The library may enter this function several times while it settles the iteration count. The
    // class outlives the window, so later entries find it already registered.
    RegisterClassExW(&wc);
    HWND h = CreateWindowExW(WS_EX_LAYERED, u"HxPresentBench", u"", WS_POPUP | WS_VISIBLE, 100, 100,
                             kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
    auto picture = hx::gfx::Surface::Create(kWidth, kHeight);
    {
        // The block ends the drawing context before a DC is opened on the same picture.
        hx::gfx::Context cx(*picture);
        cx.FillRect(
            {0, 0, kWidth, kHeight},
            hx::gfx::Paint::Linear({0, 0}, {0, kHeight}, {200, 30, 40, 60}, {255, 90, 120, 160}));
    }
    HDC src = HxCreateSurfaceDC(picture);
    POINT dst{100, 100}, at{0, 0};
    SIZE size{kWidth, kHeight};
    // The constant 230 scales the per-pixel alpha by 230/255, about 0.90; AC_SRC_ALPHA expects
    // premultiplied colours.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 230, AC_SRC_ALPHA};
    for (auto _ : state) {
        UpdateLayeredWindow(h, nullptr, &dst, &size, src, &at, 0, &blend, ULW_ALPHA);
        auto screen = HxComposeScreen();
        // Screen point (500, 400) is picture point (400, 300), the window's centre. Using it keeps
        // the composition from being optimised away.
        benchmark::DoNotOptimize(screen->Pixel(500, 400));
    }
    DeleteDC(src);
    DestroyWindow(h);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Aggregates are skipped, and a repeated run overwrites the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // milliseconds
};

}  // namespace

BENCHMARK(PresentFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that was filtered out yields 0 here, and the summary is skipped.
    const double t = reporter.times["PresentFrame"];
    if (t > 0)
        std::printf("\nlayered update and composition: %.2f ms = %.2f of a 60 Hz frame (16.7 ms)\n",
                    t, t / (1000.0 / 60));
    benchmark::Shutdown();
    return 0;
}
