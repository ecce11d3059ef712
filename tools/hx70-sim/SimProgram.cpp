#include "tools/hx70-sim/SimProgram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <hxcoreaudio.h>
#include <hxuser.h>
#include <hxwin32.h>
#include <objbase.h>
#include <wdk/hxkernel.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/DeviceInfoSetting.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/handlers/device/DeviceHandlers.h"
#include "controlprogram/handlers/effects/EffectHandlers.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/windows/SkinToolTip.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "platform/vendor/host/VendorHost.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimProgramEq.h"
#include "tools/hx70-sim/SimProgramHands.h"
#include "tools/hx70-sim/SimProgramShell.h"
#include "tools/hx70-sim/SimRecord.h"
#include "tools/hx70-sim/SimProgramXGrab.h"
#include "tools/hx70-sim/SimProgramSteps.h"
#include "tools/hx70-sim/SimProgramChanges.h"
#include "tools/hx70-sim/SimProgramUser.h"
#include "tools/hx70-sim/SimTopology.h"
#include "tools/hx70-sim/SimVendor.h"

namespace hx70sim {

namespace sim_program_detail {

constexpr const char16_t* kImagePath = u"C:\\Program Files\\Vistaro\\Vistaro.exe";
// The simulated desktop's colour: what the X display shows around and under the windows.
constexpr COLORREF kDesktop = RGB(58, 84, 110);

// Lets the program run for `ms` of simulated time, in 10 ms steps; each returns once the
// program's threads and the driver have answered what the step brought (they are blocked in
// their waits again). With a display, each step shows the screen.
void Run(int ms) {
    for (int t = 0; t < ms; t += 10) {
        HxClockAdvance(10 * 10000);
        if (HxDisplayIsOpen())
            HxDisplayPump();
    }
}

// The program's visible skinned windows, front to back.
std::vector<CxSkinDialog*> SkinWindows(DWORD pid) {
    std::vector<CxSkinDialog*> out;
    for (HWND w : HxTopLevelWindows(pid)) {
        auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w));
        if (dialog && ::IsWindowVisible(w))
            out.push_back(dialog);
    }
    return out;
}

std::vector<HWND> ShownWindows(DWORD pid) {
    std::vector<HWND> out;
    for (CxSkinDialog* d : SkinWindows(pid))
        out.push_back(d->m_hWnd);
    return out;
}

// A click on the program's notification icon, with the left or the right button.
bool ClickTray(DWORD pid, bool right) {
    constexpr UINT kIconId = 484;
    for (HWND w : HxTopLevelWindows(pid)) {
        RECT r;
        if (!HxTrayIconRect(w, kIconId, &r))
            continue;
        const HxButton button = right ? HxButton::Right : HxButton::Left;
        return PointerTo((r.left + r.right) / 2, (r.top + r.bottom) / 2) &&
               PointerButton(button, true) && PointerButton(button, false);
    }
    return false;
}

// The keys key: names, besides a lower-case letter or a digit.
struct SKeyName {
    const char* name;
    UINT vk;
};
constexpr SKeyName kKeyNames[] = {
    {"escape", VK_ESCAPE},  {"return", VK_RETURN}, {"tab", VK_TAB},   {"space", VK_SPACE},
    {"backspace", VK_BACK}, {"delete", VK_DELETE}, {"home", VK_HOME}, {"end", VK_END},
    {"left", VK_LEFT},      {"right", VK_RIGHT},   {"up", VK_UP},     {"down", VK_DOWN},
};

// key:NAME or keys:TEXT as the keys pressed in turn, each with whether Shift is held; false for
// a name no key has or a character the keys do not type (keys: takes letters, digits and
// spaces).
bool KeyPresses(const std::string& verb, const std::string& arg,
                std::vector<std::pair<UINT, bool>>* out) {
    out->clear();
    const auto letterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (verb == "key") {
        for (const SKeyName& k : kKeyNames)
            if (arg == k.name) {
                out->push_back({k.vk, false});
                return true;
            }
        if (arg.size() == 1 && letterOrDigit(arg[0])) {
            out->push_back({UINT(arg[0] >= 'a' ? arg[0] - 'a' + 'A' : arg[0]), false});
            return true;
        }
        return false;
    }
    for (char c : arg) {
        if (letterOrDigit(c))
            out->push_back({UINT(c >= 'a' ? c - 'a' + 'A' : c), false});
        else if (c >= 'A' && c <= 'Z')
            out->push_back({UINT(c), true});
        else if (c == ' ')
            out->push_back({VK_SPACE, false});
        else
            return false;
    }
    return !arg.empty();
}

// UTF-8 of a text the program shows, for the lines a step prints.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The named control in the frontmost window that holds one.
CxSkinCtrl* FindControl(DWORD pid, const std::u16string& name, CxSkinDialog** owner) {
    for (CxSkinDialog* d : SkinWindows(pid))
        if (CxSkinCtrl* c = CBaseHandler::FindControlIn(d, name.c_str())) {
            *owner = d;
            return c;
        }
    return nullptr;
}

// A click at the control's centre, by the posted messages a mouse sends.
bool Click(DWORD pid, const std::u16string& name, bool right) {
    CxSkinDialog* owner = nullptr;
    CxSkinCtrl* c = FindControl(pid, name, &owner);
    if (!c)
        return false;
    RECT r;
    c->GetRectInHost(&r);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::PostMessageW(owner->m_hWnd, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(owner->m_hWnd, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN,
                   right ? MK_RBUTTON : MK_LBUTTON, at);
    ::PostMessageW(owner->m_hWnd, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
    return true;
}

// A tool tip shown over a window belongs to the screen's pictures (screen:), not to a shot of
// the window.
bool IsTip(HWND w) {
    CWnd* wnd = CWnd::FromHandlePermanent(w);
    return dynamic_cast<CxSkinToolTip*>(wnd) || dynamic_cast<CIntelliTip*>(wnd);
}

// The centre of the named control on the screen, in the frontmost window that holds it.
bool ControlOnScreen(DWORD pid, const std::string& name, POINT* at) {
    CxSkinDialog* owner = nullptr;
    CxSkinCtrl* c = FindControl(pid, Wide(name), &owner);
    if (!c)
        return false;
    RECT r{};
    c->GetRectInHost(&r);
    *at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(owner->m_hWnd, at);
    return true;
}

// hover:CONTROL: the pointer moved onto the control's centre and left there; a control with a
// tool tip text waits until its window's tool tip shows (the tip's own delay on the clock).
bool Hover(DWORD pid, const std::string& name) {
    CxSkinDialog* owner = nullptr;
    CxSkinCtrl* c = FindControl(pid, Wide(name), &owner);
    POINT at{};
    if (!c || !ControlOnScreen(pid, name, &at))
        return false;
    const HWND w = owner->m_hWnd;
    const std::u16string tip = c->GetToolTipText();
    PointerTo(at.x, at.y);
    WaitUntilHandled(w);
    if (tip.empty()) {
        printf("Hovered %s: no tool tip\n", name.c_str());
        return true;
    }
    const auto shown = [&] {
        return ::IsWindow(w) && owner->GetSkinToolTip() && owner->GetSkinToolTip()->IsShown();
    };
    const auto limit = ClockLimit(10);
    while (!shown() && !ClockPassed(limit))
        Run(10);
    if (!shown()) {
        printf("Hovered %s: tool tip not shown\n", name.c_str());
        return false;
    }
    WaitUntilHandled(owner->GetSkinToolTip()->m_hWnd);
    printf("Hovered %s: tool tip \"%s\"\n", name.c_str(),
           Utf8(owner->GetSkinToolTip()->GetShownText()).c_str());
    return true;
}

// Set on the window's thread once the messages posted before it have been handled.
std::atomic<bool> g_handled{false};

void CALLBACK MarkHandled(HWND, UINT, UINT_PTR, DWORD) {
    g_handled = true;
}

// Runs the simulated clock until the window's thread has handled what was posted to `w` so far
// (a click's handler may read the driver or animate on the clock); a window that went meanwhile
// ends the wait early.
void WaitUntilHandled(HWND w) {
    g_handled = false;
    if (!::IsWindow(w) || !::PostMessageW(w, WM_TIMER, 0, reinterpret_cast<LPARAM>(&MarkHandled)))
        return;
    const auto limit = sim_program_detail::ClockLimit(30);
    while (!g_handled && ::IsWindow(w) && !sim_program_detail::ClockPassed(limit))
        Run(10);
}

// The panel a panel: step shows, read by the call that runs on the program's window thread.
std::u16string g_panelToShow;

// Runs on the main window's thread (a posted WM_TIMER with a procedure is dispatched there):
// the main handler shows the panel in its content frame, as the device list and the jack menus
// have it do.
void CALLBACK ShowPanelOnWindowThread(HWND w, UINT, UINT_PTR, DWORD) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w));
    if (auto* main = dialog ? dynamic_cast<CMainHandler*>(dialog->GetListener()) : nullptr)
        main->ShowPanel(g_panelToShow, 0);
}

// The main window: the program's window whose handler is the main handler.
HWND MainWindow(DWORD pid) {
    for (CxSkinDialog* d : SkinWindows(pid))
        if (dynamic_cast<CMainHandler*>(d->GetListener()))
            return d->m_hWnd;
    return nullptr;
}

std::u16string g_shownPanel;
std::atomic<bool> g_shownPanelRead{false};

// Runs on the main window's thread, which changes the panel: the name of the one shown.
void CALLBACK ReadShownPanelOnWindowThread(HWND w, UINT, UINT_PTR, DWORD) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w));
    auto* main = dialog ? dynamic_cast<CMainHandler*>(dialog->GetListener()) : nullptr;
    g_shownPanel = main && main->GetCurrentPanel() ? main->GetCurrentPanelName() : std::u16string();
    g_shownPanelRead = true;
}

// The name of the panel shown in the main window, or empty.
std::u16string ShownPanel(DWORD pid) {
    HWND w = MainWindow(pid);
    g_shownPanelRead = false;
    if (!w ||
        !::PostMessageW(w, WM_TIMER, 0, reinterpret_cast<LPARAM>(&ReadShownPanelOnWindowThread)))
        return std::u16string();
    const auto limit = sim_program_detail::ClockLimit(60);
    while (!g_shownPanelRead && ::IsWindow(w) && !sim_program_detail::ClockPassed(limit))
        Run(10);
    return g_shownPanelRead ? g_shownPanel : std::u16string();
}

bool ShowPanel(DWORD pid, const std::u16string& name) {
    HWND main = MainWindow(pid);
    g_panelToShow = name;
    bool ok = main &&
              ::PostMessageW(main, WM_TIMER, 0, reinterpret_cast<LPARAM>(&ShowPanelOnWindowThread));
    // A panel's handler reads the driver as it loads.
    const auto limit = sim_program_detail::ClockLimit(60);
    while (ok && ShownPanel(pid) != name && !sim_program_detail::ClockPassed(limit))
        Run(10);
    Run(200);
    const std::u16string shown = ShownPanel(pid);
    ok = ok && shown == name;
    printf("Panel shown: %s\n", shown.empty() ? "none" : Narrow(shown).c_str());
    return ok;
}

std::u16string Wide(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(char16_t(c));
    return out;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

std::string Title(HWND w) {
    WCHAR text[128] = {};
    ::GetWindowTextW(w, text, 128);
    std::string out;
    for (const WCHAR* p = text; *p; ++p)
        out.push_back(*p < 128 ? char(*p) : '?');
    return out;
}

bool CopyData(const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    std::filesystem::copy(HX_CONTROL_PROGRAM_DATA, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    return !ec;
}

}  // namespace sim_program_detail

bool CheckProgramSteps(const std::vector<std::string>& steps) {
    using namespace sim_program_detail;
    static const std::set<std::string> kVerbs = {
        "alpha",  "button",   "changed",  "changes", "choose",  "click",  "control", "desktop",
        "dialog", "drag",     "effect",   "exit",    "gone",    "hover",  "kernel",  "key",
        "keys",   "launches", "listen",   "menu",    "observe", "panel",  "panels",  "plug",
        "press",  "rclick",   "readonly", "recheck", "record",  "rpress", "screen",  "second",
        "select", "setting",  "shot",     "slide",   "start",   "state",  "tray",    "type",
        "unplug", "until",    "voice",    "wait",    "waitfor", "xgrab"};
    // The steps whose word is one of a few.
    static const std::map<std::string, std::set<std::string>> kWords = {
        {"tray", {"left", "right"}},
        {"waitfor", {"tray", "window", "none"}},
        {"readonly", {"on", "off"}},
        {"kernel", {"mark", "check"}}};
    bool ok = true;
    for (const std::string& step : steps) {
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        std::vector<std::pair<UINT, bool>> presses;
        if (!kVerbs.count(verb)) {
            fprintf(stderr, "hx70-sim: unknown step %s\n", step.c_str());
            ok = false;
        } else if ((verb == "key" || verb == "keys") && !KeyPresses(verb, arg, &presses)) {
            fprintf(stderr,
                    verb == "key" ? "hx70-sim: step %s: no such key (a letter, a digit, escape, "
                                    "return, tab, space, backspace, delete, home, end, left, "
                                    "right, up or down)\n"
                                  : "hx70-sim: step %s: keys: types letters, digits and spaces\n",
                    step.c_str());
            ok = false;
        } else if (auto words = kWords.find(verb);
                   words != kWords.end() && !words->second.count(arg)) {
            std::string list;
            for (const std::string& w : words->second)
                list += (list.empty() ? "" : "|") + w;
            fprintf(stderr, "hx70-sim: step %s: %s:%s\n", step.c_str(), verb.c_str(), list.c_str());
            ok = false;
        }
    }
    return ok;
}

int RunControlProgram(win_computer::CComputer& rig, std::shared_ptr<HxUsb::CUsbDeviceModel> model,
                      ULONG* port, const SProgramActions& actions) {
    using namespace sim_program_detail;
    namespace fs = std::filesystem;
    std::string root = actions.Sandbox;
    const bool fresh = root.empty();
    if (fresh) {
        root = MakeTemporaryFolder("hx70-sim");
        if (root.empty()) {
            fprintf(stderr, "hx70-sim: no folder for the simulated drive\n");
            return 1;
        }
    }
    HxSetSandboxRoot(root);
    const fs::path program = fs::path(root) / kProgramFolder;
    if (!HxInstallVendorLibraries(kProgramFolder) || !CopyData(program)) {
        fprintf(stderr, "hx70-sim: the control program could not be installed\n");
        HxSetSandboxRoot("");
        if (fresh) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            DropTemporary(root);
        }
        return 1;
    }
    printf("Installed the control program in C:/%s\n", kProgramFolder);
    // The driver package's installation records its version for the headset it drives (the
    // rig's service), where the information dialog reads it.
    printf("Driver version recorded in %d driver key(s)\n",
           RecordDriverVersion(u"HX_70", u"6.1.7600.1"));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HxAudioEndpointsSettle();
    HxSetDesktopColor(kDesktop);
    HxShellStart();
    if (getenv("DISPLAY") && HxDisplayOpen())
        printf("Showing the simulated screen\n");
    const bool noXInput = actions.XInput && !UseXInput();
    if (noXInput)
        fprintf(stderr,
                "hx70-sim: --x-input needs a display whose X server has the test "
                "extension\n");
    else if (actions.XInput)
        printf("Mouse and keys through the X server's test extension\n");

    SetProgramHandlerRegistrations({RegisterEffectHandlers, RegisterDeviceHandlers});
    std::u16string line = u"\"";
    line += kImagePath;
    line += u"\"";
    if (!actions.Arguments.empty()) {
        line += u" ";
        line += Wide(actions.Arguments);
    }
    HANDLE process = nullptr;
    DWORD pid = 0;
    int result = 0;
    // Starts the program (with `extra` after its command line) and waits until a skinned window
    // of it shows.
    const auto start = [&](const std::string& extra) -> bool {
        std::u16string command = line;
        // Each start is a new process of the program: its own settings (balance locks,
        // rotation modes) begin at their built-in defaults and come back from "Profile.xml"
        // alone.
        CDeviceInfoSetting::ResetTables();
        if (!extra.empty()) {
            command += u" ";
            command += Wide(extra);
        }
        process = HxStartProgram(kImagePath, command, [] { return DWORD(VistaroProgramMain()); });
        if (!process) {
            fprintf(stderr, "hx70-sim: the control program did not start\n");
            return false;
        }
        pid = HxProcessIdOf(process);
        // The wait ends when a window shows or the program ends; only a hang reaches the limit.
        const auto limit = sim_program_detail::ClockLimit(120);
        while (SkinWindows(pid).empty() && WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
               !sim_program_detail::ClockPassed(limit))
            Run(10);
        // The window's first messages (the content panel among them) before it is looked at.
        Run(200);
        const std::u16string panel = ShownPanel(pid);
        printf("Control program started: %zu window(s), panel %s\n", SkinWindows(pid).size(),
               panel.empty() ? "none" : Narrow(panel).c_str());
        return true;
    };
    // Asks the program to exit (the tray menu's command) and waits for its end.
    bool quit = false;       // the last end needed WM_QUIT
    bool stillRuns = false;  // the last end did not end it
    const auto end = [&]() -> bool {
        // A program still starting may make its windows after the first request, so the
        // request goes again every second of the clock until a minute has passed. A program
        // whose windows do not take the command (a message box open before its main window,
        // whose own loop holds the program) is ended after ten seconds as the system ends a
        // session's programs: WM_QUIT to the threads of its windows ends every message loop.
        bool ended = false;
        quit = false;
        const auto limit = sim_program_detail::ClockLimit(60);
        for (int i = 0; !ended && !sim_program_detail::ClockPassed(limit); ++i) {
            if (i % 100 == 0 && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                for (HWND w : HxTopLevelWindows(pid)) {
                    ::PostMessageW(w, WM_COMMAND, 32888, 0);
                    if (i >= 1000) {
                        ::PostThreadMessageW(::GetWindowThreadProcessId(w, nullptr), WM_QUIT, 0, 0);
                        quit = true;
                    }
                }
            }
            ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            if (!ended)
                Run(10);
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        printf("Control program %s (exit code %u)%s\n", ended ? "ended" : "did not end",
               unsigned(code),
               ended && quit
                   ? ": its windows did not take the exit command, WM_QUIT ended its loops"
                   : "");
        CloseHandle(process);
        process = nullptr;
        stillRuns = !ended;
        return ended;
    };
    // What reaches the headset, for the listen: step; watched while the program runs.
    CSinkListener sink(*model);
    if (noXInput || !start(""))
        result = 1;
    const fs::path shots =
        actions.ScreenshotDir.empty() ? fs::path(".") : fs::path(actions.ScreenshotDir);
    for (const std::string& step : actions.Steps) {
        if (result)
            break;
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        bool ok = true;
        if (verb == "wait") {
            Run(atoi(arg.c_str()));
        } else if (verb == "click" || verb == "rclick") {
            // A left click, or a right click (a device row's menu).
            CxSkinDialog* owner = nullptr;
            FindControl(pid, Wide(arg), &owner);
            const HWND target = owner ? owner->m_hWnd : nullptr;
            ok = Click(pid, Wide(arg), verb == "rclick");
            if (ok)
                WaitUntilHandled(target);
            Run(200);
        } else if (verb == "press" || verb == "rpress") {
            // A click of the mouse at the control's centre on the screen (rpress: of its right
            // button): unlike click:, it moves the activation as a user's click does (a menu
            // open elsewhere closes).
            POINT at{};
            ok = ControlOnScreen(pid, arg, &at);
            if (ok) {
                ClickDesktop(at.x, at.y, Run, verb == "rpress" ? HxButton::Right : HxButton::Left);
                for (CxSkinDialog* d : SkinWindows(pid))
                    WaitUntilHandled(d->m_hWnd);
            }
        } else if (verb == "changed") {
            // The frontmost window's picture against the shot NAME taken before.
            HWND front = nullptr;
            for (HWND w : HxTopLevelWindows(pid))
                if (!front && ::IsWindowVisible(w) && !IsTip(w))
                    front = w;
            if (front)
                WaitUntilHandled(front);
            ok = front && PictureChanged(front, arg, (shots / (arg + ".png")).string());
        } else if (verb == "hover") {
            // The pointer rested on the control: its hover image, and its tool tip once shown.
            ok = Hover(pid, arg);
        } else if (verb == "slide") {
            // SLIDER=FRACTION: the thumb taken by the mouse and moved along that share of its
            // track on the screen.
            ok = DragSlider(pid, arg, true);
        } else if (verb == "shot") {
            std::error_code ec;
            fs::create_directories(shots, ec);
            const std::string path = (shots / (arg + ".png")).string();
            // The frontmost visible window that has a picture yet.
            HWND front = nullptr;
            for (int attempt = 0; attempt < 300 && !front; ++attempt) {
                for (HWND w : HxTopLevelWindows(pid))
                    if (::IsWindowVisible(w) && !IsTip(w) && HxWindowScreenshot(w, path)) {
                        front = w;
                        break;
                    }
                if (!front)
                    Run(10);
            }
            // Its thread done with what is queued for it (a paint or a resize still due), the
            // picture is taken again.
            if (front) {
                WaitUntilHandled(front);
                if (!::IsWindowVisible(front) || !HxWindowScreenshot(front, path))
                    front = nullptr;
            }
            ok = front != nullptr;
            RECT r{};
            if (ok && ::GetWindowRect(front, &r))
                printf("Screenshot %s: %s (%ldx%ld)\n", arg.c_str(), Title(front).c_str(),
                       long(r.right - r.left), long(r.bottom - r.top));
        } else if (verb == "tray") {
            // The icon's message is handled on the program's thread, and a single left click acts
            // only past the double-click wait: the step ends once a window of the program has shown
            // or gone (a pop-up or the menu), and that window has handled what it was sent.
            const std::vector<HWND> before = ShownWindows(pid);
            ok = (arg == "left" || arg == "right") && ClickTray(pid, arg == "right");
            const auto limit = sim_program_detail::ClockLimit(30);
            while (ok && ShownWindows(pid) == before && !sim_program_detail::ClockPassed(limit))
                Run(10);
            for (HWND w : ShownWindows(pid))
                if (std::find(before.begin(), before.end(), w) == before.end())
                    WaitUntilHandled(w);
            Run(500);
        } else if (verb == "key" || verb == "keys") {
            // key:NAME presses and releases one key; keys:TEXT types the text key by key (a
            // capital with Shift held), into the focused window.
            std::vector<std::pair<UINT, bool>> presses;
            ok = KeyPresses(verb, arg, &presses);
            for (const auto& [vk, shift] : presses) {
                if (shift)
                    Key(VK_SHIFT, true);
                Key(vk, true);
                Key(vk, false);
                // The key's character is made while Shift is still down.
                for (CxSkinDialog* d : SkinWindows(pid))
                    WaitUntilHandled(d->m_hWnd);
                if (shift)
                    Key(VK_SHIFT, false);
            }
            Run(200);
        } else if (verb == "screen") {
            std::error_code ec;
            fs::create_directories(shots, ec);
            ok = HxScreenshot((shots / (arg + ".png")).string());
        } else if (verb == "unplug") {
            if (*port)
                rig.Unplug(*port);
            *port = 0;
            Run(500);
        } else if (verb == "plug") {
            if (!*port)
                *port = rig.Plug(model);
            ok = *port != 0;
            Run(500);
        } else if (verb == "exit") {
            // Ended, but not by the tray's command: the step did not do what it says.
            ok = process && end() && !quit;
        } else if (verb == "control") {
            STopologyActions read;
            read.Controls.push_back(arg);
            ok = RunTopologyActions(rig, *model, read) == 0;
        } else if (verb == "setting") {
            // KEY=VALUE into the program's own settings while it is not running.
            const size_t equals = arg.find('=');
            ok = !process && equals != std::string::npos &&
                 WritePrivateProfileStringW(u"Setting", Wide(arg.substr(0, equals)).c_str(),
                                            Wide(arg.substr(equals + 1)).c_str(),
                                            u"C:\\ProgramData\\Vistaro\\setting.ini");
        } else if (verb == "state") {
            // What the named control shows: a button's check state, a slider's position, a
            // combo box's item and list, any other control's text.
            // CONTROL=SHOWN waits until it shows that: what the program does on its own after
            // a plug (the current device marked again) reaches its windows in its own time.
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            std::string shown;
            ok = ControlState(pid, name, &shown);
            if (ok && equals != std::string::npos) {
                const std::string wanted = arg.substr(equals + 1);
                const auto limit = sim_program_detail::ClockLimit(60);
                while (ok && shown != wanted && !sim_program_detail::ClockPassed(limit)) {
                    Run(10);
                    ok = ControlState(pid, name, &shown);
                }
                ok = ok && shown == wanted;
            }
            if (!shown.empty() || ok)
                printf("Control %s: %s\n", name.c_str(), shown.c_str());
        } else if (verb == "effect") {
            // A read of the driver's effect setting ID[:ITEM[:SUB]], as --get does.
            SEffectActions read;
            read.Gets.push_back(arg);
            ok = RunEffectActions(rig, read) == 0;
        } else if (verb == "waitfor") {
            // Until the program shows its tray icon or a window again: a device arrival runs the
            // program's start-up settings once more. "none": until it shows neither (the headset's
            // removal reaches the program as a broadcast).
            const auto shown = [&] {
                if (arg == "none")
                    return HxTrayTips().empty() && SkinWindows(pid).empty();
                return arg == "tray" ? !HxTrayTips().empty() : !SkinWindows(pid).empty();
            };
            const auto limit = sim_program_detail::ClockLimit(60);
            ok = arg == "tray" || arg == "window" || arg == "none";
            while (ok && !shown() && !sim_program_detail::ClockPassed(limit))
                Run(10);
            ok = ok && shown();
        } else if (verb == "panel") {
            // The named panel in the main window's content frame.
            ok = ShowPanel(pid, Wide(arg));
        } else if (verb == "drag" && arg.find('=') != std::string::npos) {
            // CONTROL=FRACTION: the slider's thumb dragged along that share of its track.
            ok = DragSlider(pid, arg);
        } else if (verb == "drag" || verb == "type") {
            // drag:SLIDER:VALUE moves the slider's thumb there; type:BOX:TEXT types into the box.
            const size_t at = arg.find(':');
            CxSkinDialog* owner = nullptr;
            CxSkinCtrl* c = at == std::string::npos
                                ? nullptr
                                : FindControl(pid, Wide(arg.substr(0, at)), &owner);
            const std::string rest = at == std::string::npos ? "" : arg.substr(at + 1);
            ok = c && (verb == "drag" ? DragSlider(owner, c, atoi(rest.c_str()))
                                      : TypeText(owner, c, Wide(rest)));
            if (ok)
                WaitUntilHandled(owner->m_hWnd);
            Run(200);
        } else if (verb == "readonly") {
            // The data folder write-protected (on) or writable again (off).
            ok = (arg == "on" || arg == "off") && SetDataFolderReadOnly(arg == "on");
        } else if (verb == "record") {
            // SECONDS of the first capture filter's stream, into capture.wav of the picture
            // folder: the capture path (and its voice engine) running under the program.
            std::error_code ec;
            fs::create_directories(shots, ec);
            SRecordOptions record;
            record.Out = (shots / "capture.wav").string();
            record.Seconds = atof(arg.c_str());
            ok = record.Seconds > 0 && RecordCapture(rig, *model, record) == 0;
        } else if (verb == "until") {
            // Until a window of the program holds the named control (a dialog the start-up
            // or a click opens).
            ok = WaitForControl(pid, Wide(arg));
        } else if (verb == "voice") {
            // The capture filter's voice switches.
            ok = PrintVoiceState(rig) == 0;
        } else if (verb == "xgrab") {
            // The main window as the X server shows it against its own picture.
            std::error_code ec;
            fs::create_directories(shots, ec);
            HWND main = MainWindow(pid);
            if (main)
                WaitUntilHandled(main);
            ok = main && CompareXGrab(main, kDesktop, arg, (shots / (arg + ".png")).string());
        } else if (verb == "select") {
            // An item of a combo box, as a user picks it from its list.
            const size_t equals = arg.find('=');
            ok = equals != std::string::npos &&
                 SelectComboItem(pid, Wide(arg.substr(0, equals)), Wide(arg.substr(equals + 1)));
        } else if (verb == "dialog") {
            ok = OpenSkinDialog(pid, Wide(arg));
        } else if (verb == "alpha") {
            ok = PrintMainWindowAlpha(pid);
        } else if (verb == "menu") {
            ok = process && ChooseMenuItem(pid, Wide(arg), Run);
        } else if (verb == "desktop") {
            // The screen's top right corner: the program's windows keep off it.
            ClickDesktop(GetSystemMetrics(SM_CXSCREEN) - 2, 2, Run);
            // The windows that lost the activation have handled it (a menu hides then).
            for (CxSkinDialog* d : SkinWindows(pid))
                WaitUntilHandled(d->m_hWnd);
            Run(100);
        } else if (verb == "launches") {
            PrintLaunches();
        } else if (verb == "second") {
            std::u16string again = u"\"";
            again += kImagePath;
            again += u"\"";
            if (!arg.empty()) {
                again += u" ";
                again += Wide(arg);
            }
            ok = process && SecondStart(kImagePath, again, pid, Run);
        } else if (verb == "button") {
            ok = *port && PressHeadsetButton(*model, atoi(arg.c_str()), Run);
        } else if (verb == "kernel") {
            ok = KernelStep(arg);
        } else if (verb == "choose") {
            // COMBO=INDEX: the item picked from the combo box's drop list.
            ok = ChooseItem(pid, arg);
        } else if (verb == "panels") {
            ok = CheckPanelList(pid, arg);
        } else if (verb == "observe") {
            ok = ObserveStep(rig, *model, arg);
        } else if (verb == "changes" || verb == "recheck") {
            ok = RunChangeTable(rig, *model, pid, arg, verb == "recheck");
        } else if (verb == "listen") {
            // listen:MS[:CONTROL]: and on while the program's CONTROL stays checked (its
            // speaker test still runs).
            const size_t at = arg.find(':');
            const std::string control = at == std::string::npos ? "" : arg.substr(at + 1);
            ok = sink.Listen(atoi(arg.c_str()), [&]() {
                std::string shown;
                return !control.empty() && ControlState(pid, control, &shown) && shown == "check 1";
            });
        } else if (verb == "gone") {
            // No window of the program holds the named control (a deleted profile's entry).
            CxSkinDialog* owner = nullptr;
            ok = FindControl(pid, Wide(arg), &owner) == nullptr;
        } else if (verb == "start") {
            // start:ARGS adds ARGS to this start's command line.
            ok = !process && start(arg);
        } else {
            fprintf(stderr, "hx70-sim: unknown step %s\n", step.c_str());
            ok = false;
        }
        if (HandsFailed())
            ok = false;
        if (verb == "unplug" || verb == "plug" || verb == "screen" || verb == "waitfor" ||
            verb == "desktop")
            printf("Tray icons: %zu, program windows shown: %zu\n", HxTrayTips().size(),
                   SkinWindows(pid).size());
        printf("Step %s: %s\n", step.c_str(), ok ? "done" : "failed");
        if (!ok)
            result = 1;
    }
    // On a display the program runs until it or the display ends, in real time; a script that
    // failed ends instead.
    while (!result && process && HxDisplayIsOpen() &&
           WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        if (!HxDisplayPump())
            break;
        // The clock keeps the wall clock's pace, in the system timer's ticks: an idle program
        // costs what it costs a user.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        HxClockAdvance(16 * 10000);
    }
    if (process && !end())
        result = 1;
    if (stillRuns) {
        // A program that did not end still runs its threads on the simulated computer: taking
        // the computer down under them would wait for them for ever.
        fprintf(stderr,
                "hx70-sim: the control program did not end; the simulated computer "
                "stops with it\n");
        if (fresh) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            DropTemporary(root);
        }
        fflush(nullptr);
        std::_Exit(1);
    }
    SetProgramHandlerRegistrations({});
    HxDisplayClose();
    HxShellStop();
    CoUninitialize();
    HxSetSandboxRoot("");
    if (fresh) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        DropTemporary(root);
    }
    return result;
}

}  // namespace hx70sim
