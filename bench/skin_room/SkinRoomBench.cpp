// The virtual speaker room's two periodic jobs against their periods: one frame of the side
// panels' Direct3D flip at the main window's side-panel size (render, read-back, the per-pixel
// copy and the layered-window update) against a 60 Hz frame, and one automatic rotation step of
// the room handler (eight angle writes through the real driver link over the scripted library,
// the reports posted to the window) against its 150 ms period.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxuser.h>
#include <hxwin32.h>
#include <windows.h>
#include <wdk/hxkernel.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/handlers/effects/VirtualHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectTestSupport.h"
#include "controlprogram/skin/windows/D3DLogoRenderer.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "platform/vendor/fake/FakeVendor.h"

using Run = benchmark::BenchmarkReporter::Run;
namespace vf = hx::vendorfake;

namespace {

constexpr int kPanelW = 296, kPanelH = 60;
// The one number under which the scripted endpoint, its answers and its angle values are all
// entered; they have to agree.
constexpr ULONG kSpeaker = 3;

class Root : public CLayerDialog {};

// A colour-filled panel, as the flip draws it into its textures.
class FilledPanel : public CxSkinPanel {
public:
    explicit FilledPanel(Gdiplus::ARGB c) : colour(c) {}
    void Draw(CDC* dc, const RECT*) override {
        Gdiplus::Graphics g(dc->m_hDC);
        Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
        g.FillRectangle(&brush, 0, 0, kPanelW, kPanelH);
    }
    Gdiplus::ARGB colour;
};

// Process-wide state for one benchmark call: the sandbox folder, the registry, the built-in
// exports and GDI+. It is declared first in each benchmark so that it outlives the windows and
// panels that draw with GDI+.
struct Sandbox {
    Sandbox() {
        root = std::filesystem::temp_directory_path() / "hx-bench-skin-room";
        std::filesystem::create_directories(root);
        HxSetSandboxRoot(root.string());
        HxRegistryOpen(":memory:");
        HxResetBuiltinExports();
        Gdiplus::GdiplusStartupInput in;
        Gdiplus::GdiplusStartup(&token, &in, nullptr);
    }
    ~Sandbox() {
        Gdiplus::GdiplusShutdown(token);
        HxSetSandboxRoot("");
        // With an error code the removal does not throw for a file system error, which would end
        // the program if it came out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Copies a module to its place below the sandbox root, making the folders on the way. The root
    // has a fixed name, so a file may remain from a run that was cut short; overwriting keeps that
    // from being an error. Other copy failures throw.
    void Install(const std::string& relative, const char* module) {
        const std::filesystem::path p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(module, p, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::path root;
    ULONG_PTR token = 0;
};

// A window with the status and profile panels at the main window's place and size.
struct FlipWindow {
    FlipWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HxSkinRoomBench";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, u"HxSkinRoomBench", u"", WS_POPUP | WS_VISIBLE, 100, 100, 640,
                               480, nullptr, nullptr, nullptr, nullptr);
        root.AttachWindow(hwnd);
        root.CreateSurface(640, 480, nullptr, 0, 0);
        root.SetRect(RECT{0, 0, 640, 480}, 0);
        // Both panels get the same rectangle, 168, 52 to 464, 112, as the two faces of one flip.
        const RECT r{168, 52, 168 + kPanelW, 52 + kPanelH};
        status = new FilledPanel(0xFF20C020);
        status->Create(r, &root, 1);
        profile = new FilledPanel(0xFFC02020);
        profile->Create(r, &root, 2);
        root.Invalidate(1);
    }
    ~FlipWindow() {
        // The panels are destroyed while their window still exists. The two pointers below are not
        // to be used after this.
        root.DestroyChildren();
        DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
    Root root;
    FilledPanel* status = nullptr;
    FilledPanel* profile = nullptr;
};

// The inner scope ends the renderer and the window before the sandbox shuts GDI+ down. Within it
// the renderer is declared last and so is destroyed first, ahead of the panels it was given.
void FlipFrame(benchmark::State& state) {
    Sandbox sandbox;
    {
        FlipWindow w;
        CD3DLogoRenderer renderer;
        // The renderer is given its two panels before Init, and a failed Init leaves before the
        // timed loop is entered.
        renderer.SetImages(w.status, w.profile);
        if (!renderer.Init()) {
            state.SkipWithError("the flip renderer did not initialise");
            return;
        }
        float angle = 0;
        for (auto _ : state) {
            renderer.RenderFrame(angle);
            // The angle runs 0, 3, 6 up to 90 and then starts again at 0, so 31 different angles
            // are averaged rather than one position.
            angle = angle >= 90 ? 0 : angle + 3;
        }
        renderer.Release();
    }
}

// Prepares the scripted library here, then runs the timed loop inside a simulated program, on that
// program's thread. The benchmark library may call this function several times to find an
// iteration count, so each call builds everything anew, starting with vf::Reset.
void RotationStep(benchmark::State& state) {
    Sandbox sandbox;
    vf::Reset();
    sandbox.Install("Program Files/Vistaro/Driver/x64/vista/Cfglink.dll", HX_FAKE_CFGLINK);
    sandbox.Install("Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll", HX_FAKE_QVHID);
    effect_test::ScriptedDevices devices;
    devices.Install();
    // The endpoint and its answers are entered before the program starts, because the program
    // refreshes its device list and selects the speaker by name before the loop.
    vf::AddEndpoint(0, kSpeaker, 1, 1, 0);
    vf::AddGet(kSpeaker, u"GetDeviceID", u"usb\\vid_1234&pid_abcd");
    vf::AddGet(kSpeaker, u"GetSupportFeature", u"129,0,0,0,0,0,0");
    vf::AddGet(kSpeaker, u"DefaultDeviceControl", u"1");
    for (const char16_t* name : virtual_room::kAngleNames)
        devices.Set(kSpeaker, name, 0);
    // Set by the program only once its loop has completed. The lambda captures it, the state and
    // the rest by reference, which holds because this function waits for the program to end before
    // it returns.
    bool ran = false;
    HANDLE process =
        HxStartProgram(u"C:\\Program Files\\Vistaro\\Vistaro.exe", u"", [&]() -> DWORD {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            // The list is refreshed before the selection by name, so that there is a list to
            // select from.
            link->RefreshDeviceList();
            link->SelectDeviceByName(u"SpeakerVirtual");
            {
                FlipWindow w;
                auto* room = new CPanelVirtualSpeaker;
                // The handler is later given the root window and not this panel, so the panel gets
                // its name before it is created and before the handler is attached.
                static_cast<IxSkinCtrl*>(room)->SetName(u"PanelVSRoom");
                room->Create(RECT{0, 0, 280, 280}, &w.root, 3);
                auto* handler = new CSpeakerVirtualHandler;
                handler->SetPanel(&w.root);
                // Two halves of eight: the angles at 0 to 7, each with its companion value at 8 to
                // 15, which stays 1.0 throughout.
                float positions[16];
                for (int i = 0; i < 8; ++i) {
                    positions[i] = virtual_room::DefaultAngle(i);
                    positions[8 + i] = 1.0f;
                }
                for (auto _ : state) {
                    // Seven angles move by 0.035 in each step and the eighth keeps its default.
                    // The steps add up without wrapping: after 100 iterations each of the seven is
                    // 3.5 above its start.
                    for (int i = 0; i < 7; ++i)
                        positions[i] += 0.035f;
                    handler->OnSpeakersRotated(positions, 0);
                    handler->OnRotationFinished();
                    // The messages are removed but not dispatched, so handling them is not part of
                    // the step while taking them off is. Left in place they would pile up over the
                    // iterations.
                    MSG msg;
                    // The posted repaint and reports are taken off the queue.
                    while (PeekMessageW(&msg, w.hwnd, UWM_REDRAW_OWN_LAYER, UWM_RUN_HANDLER_WORK,
                                        PM_REMOVE)) {
                    }
                }
                // The handler lets go of the root before it is released and before the window is
                // destroyed at the end of this scope. The driver link is released after both.
                handler->SetPanel(nullptr);
                handler->Release();
                ran = true;
            }
            ReleaseDriverInstance(link);
            return 0;
        });
    // If the program could not be started there is nothing to wait for, and ran is still false, so
    // the benchmark reports an error below.
    if (process) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    if (!ran)
        state.SkipWithError("the program did not run");
}

// Picks the two times by a part of the name, because UseRealTime adds a suffix to the second one.
// Failed runs are passed over, so their time stays 0 and main prints no line for them.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            if (r.benchmark_name().find("FlipFrame") != std::string::npos)
                flipMs = r.GetAdjustedRealTime();
            else if (r.benchmark_name().find("RotationStep") != std::string::npos)
                stepMs = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double flipMs = 0, stepMs = 0;
};

}  // namespace

BENCHMARK(FlipFrame)->Unit(benchmark::kMillisecond);
// The step runs on the program's thread: timed by the wall clock.
BENCHMARK(RotationStep)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // For example, a frame of 0.5 ms is printed as 0.030 of a frame at 60 Hz, and a step of 3 ms
    // as 0.0200 of its period.
    if (reporter.flipMs > 0)
        std::printf("Flip frame (%d x %d): %.3f ms = %.3f of a 60 Hz frame (16.7 ms)\n", kPanelW,
                    kPanelH, reporter.flipMs, reporter.flipMs / (1000.0 / 60));
    if (reporter.stepMs > 0)
        std::printf("Room rotation step: %.3f ms = %.4f of its 150 ms period\n", reporter.stepMs,
                    reporter.stepMs / 150.0);
    benchmark::Shutdown();
    return 0;
}
