// Repaint and present of a skinned window: 800 x 600 with 60 controls that draw an image and a
// text each; the whole window, and one control. Frame times are also given as fractions of a
// 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxuser.h>
#include <windows.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"

using Run = benchmark::BenchmarkReporter::Run;

namespace {

// Together with the grid steps in Window, these sizes keep each of the 60 controls inside the
// window: ten columns by six rows.
constexpr int kWidth = 800, kHeight = 600, kControls = 60;

// Holds only a plain pointer to the bitmap. Window owns it and must keep it alive until the
// controls are gone.
class ImageControl : public CxSkinCtrl {
public:
    explicit ImageControl(Gdiplus::Bitmap* image) : image_(image) {}
    void Draw(CDC* dc, const RECT*) override {
        Gdiplus::Graphics g(dc->m_hDC);
        PrepareGraphics(&g);
        RECT r;
        GetDrawRect(&r);
        // Only the width and height are taken from the rectangle, so the image is placed from 0,0
        // of the given DC whatever the rectangle's origin. A control of 70 x 80 gives a box of 0,
        // 0, 70, 80.
        const Gdiplus::Rect box(0, 0, r.right - r.left, r.bottom - r.top);
        DrawImageFitted(&g, image_, box, kFitUniform, 0, FALSE);
        Gdiplus::Font font(GetFontFamily().c_str(), float(GetFontSize()), GetFontStyle());
        Gdiplus::SolidBrush ink{Gdiplus::Color(GetForeground())};
        g.DrawString(GetText().c_str(), -1, &font, Gdiplus::PointF(6, 6), &ink);
    }

private:
    Gdiplus::Bitmap* image_;
};

class Root : public CLayerDialog {
public:
    void Draw(CDC* dc, const RECT* clip) override {
        // The background goes down first. Drawn after the CLayerWnd pass, it would cover what that
        // pass painted.
        DrawBackgroundCache(dc, clip);
        CLayerWnd::Draw(dc, clip);
    }
};

struct Window {
    Window() {
        Gdiplus::GdiplusStartupInput in;
        // GDI+ must be started before the first GDI+ object is made, so this comes ahead of the
        // bitmap and the first painting.
        Gdiplus::GdiplusStartup(&token, &in, nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HxSkinBench";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, u"HxSkinBench", u"", WS_POPUP | WS_VISIBLE, 100, 100, kWidth,
                               kHeight, nullptr, nullptr, nullptr, nullptr);
        root.AttachWindow(hwnd);
        root.CreateSurface(kWidth, kHeight, nullptr, 0, 0);
        root.SetRect(RECT{0, 0, kWidth, kHeight}, 0);
        image = std::make_unique<Gdiplus::Bitmap>(64, 48, PixelFormat32bppARGB);
        {
            Gdiplus::Graphics g(image.get());
            Gdiplus::LinearGradientBrush brush(Gdiplus::Point(0, 0), Gdiplus::Point(0, 48),
                                               Gdiplus::Color(0xFF3060C0),
                                               Gdiplus::Color(0xFF90C0F0));
            g.FillRectangle(&brush, 0, 0, 64, 48);
        }
        for (int i = 0; i < kControls; ++i) {
            auto* c = new ImageControl(image.get());
            // Ten controls to a row. Index 59 is column 9, row 5: x = 10 + 9 * 78 = 712 and y = 10
            // + 5 * 95 = 485, so it ends at 782, 565, still inside 800 x 600.
            const int x = 10 + (i % 10) * 78, y = 10 + (i / 10) * 95;
            c->Create(RECT{x, y, x + 70, y + 80}, &root, i + 1);
            c->SetText((u"Item " + std::u16string(1, char16_t(u'A' + i % 26))).c_str());
            c->SetForeground(0xFFFFFFFF);
            controls.push_back(c);
        }
        root.Invalidate(1);
    }
    ~Window() {
        // The controls go first, while the window and the bitmap they point to still exist.
        root.DestroyChildren();
        DestroyWindow(hwnd);
        // Members are destroyed only after this body has run, which would be after the GDI+
        // shutdown. The bitmap is therefore freed by hand here.
        image.reset();
        Gdiplus::GdiplusShutdown(token);
    }
    ULONG_PTR token = 0;
    HWND hwnd = nullptr;
    Root root;
    std::unique_ptr<Gdiplus::Bitmap> image;
    std::vector<ImageControl*> controls;
};

// The window is built before the loop, so its creation and first paint are not in the measured
// time.
void FullRepaint(benchmark::State& state) {
    Window w;
    for (auto _ : state)
        w.root.Invalidate(1);
}

void PartialRepaint(benchmark::State& state) {
    Window w;
    // Index 27 is column 7, row 2, at x = 556 and y = 200, a control with neighbours on all sides.
    for (auto _ : state)
        w.controls[27]->Invalidate(0);
}

// Keeps the time of each measured run and then lets the console reporter print as usual. Aggregate
// rows such as mean or median are passed over, and with repetitions the last one stands.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // milliseconds
};

}  // namespace

// The reporter's times come in the unit set here. The summary divides by 1000 / 60 milliseconds,
// so another unit would make its fractions wrong.
BENCHMARK(FullRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(PartialRepaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"FullRepaint", "PartialRepaint"}) {
        // A benchmark left out by a filter has no entry; the lookup then creates one of 0 and its
        // line is not printed. The names must match exactly, and options such as UseRealTime would
        // add a suffix to them.
        const double t = reporter.times[name];
        if (t > 0)
            std::printf("%s: %.2f ms = %.2f of a 60 Hz frame (16.7 ms)\n", name, t,
                        t / (1000.0 / 60));
    }
    benchmark::Shutdown();
    return 0;
}
