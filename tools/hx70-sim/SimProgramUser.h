// The scripted user of hx70-sim --control-program: how it finds the program's windows and
// controls and gives them input (posted messages only), and how it lets the simulated clock
// run while the program answers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <hxwin32.h>

class CxSkinCtrl;
class CxSkinDialog;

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
// The program's visible skinned windows, front to back.
std::vector<CxSkinDialog*> SkinWindows(DWORD pid);
// The named control in the frontmost window that holds one (its window in *owner).
CxSkinCtrl* FindControl(DWORD pid, const std::u16string& name, CxSkinDialog** owner);
// A click at the control's centre, by the posted messages a mouse sends.
bool Click(DWORD pid, const std::u16string& name, bool right = false);
// Runs the simulated clock until the window's thread has handled what was posted to it.
void WaitUntilHandled(HWND w);
// The main window (the window whose handler is the main handler), or null.
HWND MainWindow(DWORD pid);
// The name of the panel shown in the main window's content frame, or empty.
std::u16string ShownPanel(DWORD pid);
// Shows the named panel in the content frame, as the device list and the jack menus do, and
// reports which panel shows then; false when another one (or none) shows.
bool ShowPanel(DWORD pid, const std::u16string& name);

std::u16string Wide(const std::string& s);
std::string Narrow(const std::u16string& s);

}  // namespace sim_program_detail
}  // namespace hx70sim
