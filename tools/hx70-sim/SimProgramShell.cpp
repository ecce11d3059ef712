/*
 * Acts on the running program as its user, its shell or its headset would, then lets the simulated
 * clock go on through the caller's `run`, so that the program has time to answer before its state
 * is read. Waits poll a condition in 10 ms steps until it holds or the clock limit has passed,
 * because the clock stands in this thread's hands. The printed launches, the pool mark and the
 * handle count are kept in globals, so one step picks up where an earlier one left off.
 */
#include "tools/hx70-sim/SimProgramShell.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <hxuser.h>
#include <hxwin32.h>
#include <wdk/hxkernel.h>

#include "tools/hx70-sim/SimProgramHands.h"
#include "tools/hx70-sim/SimProgramUser.h"
#include "tools/wincomputer/WinProgram.h"

namespace hx70sim {

namespace sim_program_shell_detail {

// Runs the simulated computer until `done` holds or `seconds` of its clock pass.
bool RunUntil(const std::function<bool()>& done, int seconds, const RunFor& run) {
    const auto limit = sim_program_detail::ClockLimit(seconds);
    while (!done() && !sim_program_detail::ClockPassed(limit))
        run(10);
    // The answer is what `done` says last, not whether the limit passed. It is asked at least
    // twice even when it holds at once, so it must bear repeating.
    return done();
}

// The program's visible main window.
HWND VisibleMainWindow(DWORD pid) {
    return sim_program_detail::MainWindow(pid);
}

// A "check" with no "mark" before it compares against zero handles, so a single open handle fails
// it.
ULONG g_poolMark = 0;
size_t g_handleMark = 0;
// Index of the first launch not yet printed.
size_t g_launchesSeen = 0;

}  // namespace sim_program_shell_detail

using namespace sim_program_shell_detail;
using sim_program_detail::Narrow;

namespace sim_program_shell_detail {

// One try: the item of a shown skin menu clicked; false when no shown menu holds it yet.
bool ClickShownMenuItem(DWORD pid, const std::u16string& item, const RunFor& run) {
    RECT r{};
    if (!sim_program_detail::ShownMenuItem(pid, item, &r))
        return false;
    const POINT at = sim_program_detail::Centre(r);
    PointerTo(at.x, at.y);
    // The move is given time of its own, so that the menu can follow the pointer before the button
    // goes down.
    run(100);
    PointerButton(HxButton::Left, true);
    PointerButton(HxButton::Left, false);
    run(300);
    return true;
}

}  // namespace sim_program_shell_detail

bool ChooseMenuItem(DWORD pid, const std::u16string& item, const RunFor& run) {
    // The menu a click just asked for may not show at once.
    const auto limit = sim_program_detail::ClockLimit(60);
    while (!ClickShownMenuItem(pid, item, run)) {
        // The limit is looked at after a failed try, so the item is tried at least once.
        if (sim_program_detail::ClockPassed(limit))
            return false;
        run(10);
    }
    return true;
}

void ClickDesktop(int x, int y, const RunFor& run, HxButton button) {
    PointerTo(x, y);
    PointerButton(button, true);
    PointerButton(button, false);
    run(300);
}

void PrintLaunches() {
    const std::vector<HxShellExecuteRecord> all = HxShellExecuted();
    for (size_t i = g_launchesSeen; i < all.size(); ++i)
        printf("Launched: %s%s%s\n", Narrow(all[i].file).c_str(),
               all[i].parameters.empty() ? "" : " ", Narrow(all[i].parameters).c_str());
    // With 2 launches seen and 5 recorded, the loop prints entries 2 to 4 and the next call starts
    // at 5.
    g_launchesSeen = all.size();
}

bool SecondStart(const std::u16string& imagePath, const std::u16string& arguments, DWORD firstPid,
                 const RunFor& run) {
    HANDLE second = win_computer::StartProgram(imagePath, arguments);
    if (!second)
        return false;
    // A timeout of zero just asks; a blocking wait would stop this thread from running the clock
    // that the second program needs to end.
    const bool ended =
        RunUntil([&] { return WaitForSingleObject(second, 0) == WAIT_OBJECT_0; }, 120, run);
    DWORD code = 0;
    GetExitCodeProcess(second, &code);
    CloseHandle(second);
    printf("Second start %s (exit code %u)\n", ended ? "ended" : "did not end", unsigned(code));
    // The first one hears of it through its instance message and comes forward.
    RunUntil([&] { return VisibleMainWindow(firstPid) != nullptr; }, 30, run);
    run(300);
    HWND main = VisibleMainWindow(firstPid);
    printf("First instance: main window shown %d, foreground %d\n", main ? 1 : 0,
           main && ::GetForegroundWindow() == main ? 1 : 0);
    // The first instance's window is printed but does not decide the result.
    return ended;
}

bool PressHeadsetButton(HxUsb::CUsbDeviceModel& model, int code, const RunFor& run) {
    if (!model.buttons || code < 0 || code > 255)
        return false;
    const uint8_t button = uint8_t(code);
    // Read before the press, since the wait below looks for a change from this value. An indicator
    // that stays the same uses up the wait and is still reported with true.
    const uint8_t before = model.Indicator(button);
    model.PressButton(button, true);
    run(50);
    model.PressButton(button, false);
    // The program switches the bound effect and lights the indicator from its new state.
    RunUntil([&] { return model.Indicator(button) != before; }, 5, run);
    run(200);
    printf("Headset button %d: indicator %d\n", code, int(model.Indicator(button)));
    return true;
}

bool KernelStep(const std::string& what) {
    if (what == "mark") {
        g_poolMark = HxPoolMark();
        g_handleMark = HxOpenHandles();
        printf("Kernel mark: %zu handle(s) open\n", g_handleMark);
        return true;
    }
    if (what != "check")
        return false;
    size_t blocks = 0, bytes = 0;
    for (const HxPoolTagUsage& u : HxPoolOutstanding(g_poolMark)) {
        blocks += u.Blocks;
        bytes += u.Bytes;
        printf("Kernel pool since the mark: tag \"%s\", %zu block(s), %zu bytes\n",
               HxTagText(u.Tag).c_str(), u.Blocks, u.Bytes);
    }
    const size_t handles = HxOpenHandles();
    printf(
        "Kernel since the mark: %zu pool block(s) (%zu bytes) live, %zu handle(s) open (%zu at "
        "the mark)\n",
        blocks, bytes, handles, g_handleMark);
    // Fewer handles than at the mark pass: with 12 marked, 11 or 12 are accepted and 13 fails. One
    // live pool block is enough to fail.
    return blocks == 0 && handles <= g_handleMark;
}

}  // namespace hx70sim
