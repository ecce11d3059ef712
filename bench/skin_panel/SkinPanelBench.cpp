// The smooth scroll of a skinned panel of 800 x 600 that holds 60 buttons (an image and a text
// each): every frame moves every child, repaints the panel with them and the layers that ask
// for it, and composes the layered window. A scroll is 20 frames and a closing repaint; the
// time of one frame is also given as a fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxuser.h>
#include <windows.h>
#include <wdk/hxkernel.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "platform/gfx/Surface.h"

using Run = benchmark::BenchmarkReporter::Run;

namespace {

constexpr int kWidth = 800, kHeight = 600, kControls = 60;
constexpr int kFramesPerScroll = 21;  // 20 steps and the closing repaint

class Root : public CLayerDialog {
public:
    void Draw(CDC* dc, const RECT* clip) override {
        DrawBackgroundCache(dc, clip);
        CLayerWnd::Draw(dc, clip);
    }
};

struct Window {
    Window() {
        Gdiplus::GdiplusStartupInput in;
        Gdiplus::GdiplusStartup(&token, &in, nullptr);
        folder = std::filesystem::temp_directory_path() / "hx-bench-skin-panel";
        std::filesystem::create_directories(folder / "Skin");
        HxSetSandboxRoot(folder.string());
        auto face = hx::gfx::Surface::Create(70, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 70; ++x)
                face->SetPixel(x, y, hx::gfx::Premultiply({255, 40, uint8_t(60 + y * 2), 160}));
        face->WritePng((folder / "Skin" / "face.png").string());
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HxSkinPanelBench";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, u"HxSkinPanelBench", u"", WS_POPUP | WS_VISIBLE, 100, 100, kWidth,
                               kHeight, nullptr, nullptr, nullptr, nullptr);
        root.AttachWindow(hwnd);
        root.CreateSurface(kWidth, kHeight, nullptr, 0, 0);
        root.SetRect(RECT{0, 0, kWidth, kHeight}, 0);
        panel = new CxSkinPanel;
        panel->Create(RECT{0, 0, kWidth, kHeight}, &root, 1);
        static_cast<IxSkinPanel*>(panel)->SetScrollRange(400, 1);
        for (int i = 0; i < kControls; ++i) {
            auto* b = new CxSkinButton;
            static_cast<IxSkinButton*>(b)->SetNormalSkin(u"C:\\Skin\\face.png");
            const int x = 10 + (i % 10) * 78, y = 10 + (i / 10) * 95;
            b->Create(RECT{x, y, x + 70, y + 40}, panel, i + 2);
            std::u16string text = u"Item ";
            text += char16_t(u'A' + i % 26);
            static_cast<IxSkinCtrl*>(b)->SetText(text.c_str());
            static_cast<IxSkinCtrl*>(b)->SetForeground(0xFFFFFFFF);
        }
        root.Invalidate(1);
    }
    ~Window() {
        root.DestroyChildren();
        DestroyWindow(hwnd);
        Gdiplus::GdiplusShutdown(token);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ULONG_PTR token = 0;
    HWND hwnd = nullptr;
    Root root;
    CxSkinPanel* panel = nullptr;
    std::filesystem::path folder;
};

// One smooth scroll there or back per iteration; the counter gives the time of one frame.
void SmoothScroll(benchmark::State& state) {
    Window w;
    int target = 0;
    for (auto _ : state) {
        target = target ? 0 : 90;
        static_cast<IxSkinPanel*>(w.panel)->SetScrollPos(target, 1, 1);
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerScroll);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                scrollMs = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double scrollMs = 0;
};

}  // namespace

BENCHMARK(SmoothScroll)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.scrollMs > 0) {
        const double frame = reporter.scrollMs / kFramesPerScroll;
        std::printf("Panel scroll frame: %.2f ms = %.2f of a 60 Hz frame (16.7 ms)\n", frame,
                    frame / (1000.0 / 60));
    }
    benchmark::Shutdown();
    return 0;
}
