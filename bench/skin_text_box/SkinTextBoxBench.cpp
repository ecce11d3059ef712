// The text box keeps no glyph positions: placing the caret at the end (SetCaretPos) and a hit
// test (IndexFromX, at the middle of the text) measure prefixes again each time, so their cost
// grows with the text. Texts of 1000 and 10000 characters; times also as a ratio of a 60 Hz
// frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxuser.h>
#include <windows.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinObject.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using Run = benchmark::BenchmarkReporter::Run;

namespace {

// Serves as both the layer and the skin object at the top of the tree, and names itself as owner
// in both roles before the text box is attached to it.
class Root : public CLayerDialog, public CxSkinObject {
public:
    Root() {
        SetOwnerLayer(this);
        SetOwnerSkinObject(this);
    }
};

struct Window {
    explicit Window(int length) {
        Gdiplus::GdiplusStartupInput in;
        Gdiplus::GdiplusStartup(&token, &in, nullptr);
        // The value is INFINITE, which in Windows stands for a caret that does not blink, so
        // blinking does not add work to the timings.
        HxSetCaretBlinkTime(0xFFFFFFFF);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HxTextBoxBench";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, u"HxTextBoxBench", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 60,
                               nullptr, nullptr, nullptr, nullptr);
        root.AttachWindow(hwnd);
        root.CreateSurface(400, 60, nullptr, 0, 0);
        root.SetRect(RECT{0, 0, 400, 60}, 0);
        box = new CxSkinTextBox;
        // The same object seen through its control interface. Place, size and alignment are set
        // before Create.
        IxSkinCtrl* c = box;
        c->SetLeft(10);
        c->SetTop(10);
        c->SetWidth(300);
        c->SetHeight(26);
        c->SetHAlign(0);
        // The limit is raised before the text is set and lies well above the longest text used,
        // 10000 characters.
        box->SetMaxLength(100000);
        static_cast<IxSkinObject*>(box)->SetParent(&root);
        static_cast<IxSkinObject*>(box)->Create();
        std::u16string text;
        for (int i = 0; i < length; ++i)
            text += char16_t(u'a' + i % 26);
        box->SetText(text.c_str(), 0);
    }
    ~Window() {
        // The text box goes before the window it belongs to, and GDI+ is shut down last.
        root.DestroyChildren();
        DestroyWindow(hwnd);
        Gdiplus::GdiplusShutdown(token);
    }
    ULONG_PTR token = 0;
    HWND hwnd = nullptr;
    Root root;
    CxSkinTextBox* box = nullptr;
};

// The caret returns to 0 in each iteration so that the second call has a real move to make. The
// time covers both calls.
void CaretToEnd(benchmark::State& state) {
    Window w(int(state.range(0)));
    for (auto _ : state) {
        w.box->SetCaretPos(0);
        w.box->SetCaretPos(w.box->GetLength());
    }
}

void HitTest(benchmark::State& state) {
    Window w(int(state.range(0)));
    // The x position is worked out once, outside the loop, so only the way back from x to index is
    // timed. For 1000 characters it is the position of index 500.
    const int middle = w.box->CaretX(w.box->GetLength() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(w.box->IndexFromX(middle));
}

// The names include the text length, so each length keeps an entry of its own in the map.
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

// With the count fixed at 1 the library does not search for an iteration count, and the time shown
// is that of a single operation.
BENCHMARK(CaretToEnd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HitTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only benchmarks that ran have an entry, so filtered ones print nothing. The map sorts by
    // name, which puts 1000 ahead of 10000.
    for (const auto& [name, t] : reporter.times)
        std::printf("%s: %.2f ms = %.2f of a 60 Hz frame (16.7 ms)\n", name.c_str(), t,
                    t / (1000.0 / 60));
    benchmark::Shutdown();
    return 0;
}
