// The scripted user of hx70-sim --control-program: how it finds the program's windows and
// controls and gives them input (posted messages only), and how it lets the simulated clock
// run while the program answers. The program is a process of its own: its windows and their
// controls are read and driven through their accessible objects (oleacc), as any outside
// program reads a window whose controls it draws itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <hxwin32.h>
#include <oleacc.h>

namespace hx70sim {
namespace sim_program_detail {

// Lets the program run for `ms` of simulated time; each 10 ms step returns once the program's
// threads and the driver have answered it.
void Run(int ms);
// When a step that runs the clock until the program answers gives up: once `seconds` of
// simulated time and as many of real time have passed. The simulated clock alone can run
// through its share while the program waits on host work (its threads are idle to the clock
// then), which a loaded machine makes slow; only a hang passes both.
struct SClockLimit {
    ULONGLONG Tick;
    std::chrono::steady_clock::time_point Real;
};
inline SClockLimit ClockLimit(int seconds) {
    return {GetTickCount64() + ULONGLONG(seconds) * 1000,
            std::chrono::steady_clock::now() + std::chrono::seconds(seconds)};
}
inline bool ClockPassed(const SClockLimit& limit) {
    return GetTickCount64() >= limit.Tick && std::chrono::steady_clock::now() >= limit.Real;
}

// Runs `call` on a thread of hx70-sim's own while this thread runs the clock: a window's
// object answers on the window's thread, which may be held in a wait on the clock meanwhile.
// The clock moves only while the call cannot go on without it. A call that gets no answer
// within a minute of both clocks ends hx70-sim (the program hangs).
void Ask(const std::function<void()>& call);

// One element of a window's accessible object: a control, a combo box's row, a slider's track
// or thumb, a menu's item.
struct SElement {
    std::u16string Name, Value, Description;
    LONG Role = 0;
    LONG State = 0;
    RECT Screen{};  // its rectangle on the screen
};
// A named control and the window that holds it.
struct SControl : SElement {
    HWND Window = nullptr;
    std::vector<SElement> Parts;  // a combo box's rows (and its drop button), a slider's parts
};
// The centre of a rectangle, and a screen point in a window's client area.
POINT Centre(const RECT& r);
POINT InClient(HWND w, POINT screen);

// The program's visible skinned windows, front to back (tool tips are not among them).
std::vector<HWND> SkinWindows(DWORD pid);
// The named control in the frontmost window that holds one; false when none does.
bool FindControl(DWORD pid, const std::u16string& name, SControl* control);
// The named control's default action (a click where it takes one: a combo box's drop button),
// or that of its part `part` (1..N: a combo box's row, brought into the open list's sight and
// clicked); *window is the window holding it. False when no window holds it or it refused.
bool DoDefaultAction(DWORD pid, const std::u16string& name, LONG part, HWND* window);
// A click at the control's centre, by the posted messages a mouse sends.
bool Click(DWORD pid, const std::u16string& name, bool right = false);
// Runs the simulated clock until the window's thread has handled what was posted to it (it
// waits for input again); a window that went meanwhile ends the wait early.
void WaitUntilHandled(HWND w);
// The main window (marked so by its object), or null.
HWND MainWindow(DWORD pid);
// The name of the panel shown in the main window's content frame, or empty.
std::u16string ShownPanel(DWORD pid);
// Asks the main window to show the named panel, as the device list and the jack menus do;
// false when it has no main window or no panel of that name can show.
bool PutPanel(DWORD pid, const std::u16string& name);
// Shows the named panel in the content frame and reports which panel shows then; false when
// another one (or none) shows.
bool ShowPanel(DWORD pid, const std::u16string& name);
// A skinned tool tip window (told by its class), and the text of the program's tip shown now.
bool IsTip(HWND w);
bool ShownTip(DWORD pid, HWND* tip, std::u16string* text);
// The controls a skinned window lists, in its order (hidden ones with STATE_SYSTEM_INVISIBLE).
std::vector<SElement> ControlsOf(HWND w);
// The items of the program's shown skinned menu (none while no menu shows).
std::vector<SElement> ShownMenuItems(DWORD pid);
// The item of that name in a shown skinned menu of the program: its rectangle on the screen.
bool ShownMenuItem(DWORD pid, const std::u16string& item, RECT* screen);

std::u16string Wide(const std::string& s);
std::string Narrow(const std::u16string& s);

}  // namespace sim_program_detail
}  // namespace hx70sim
