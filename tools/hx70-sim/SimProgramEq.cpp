/*
 * Plays a user's hand on the program's sliders, edit fields and combo boxes, and switches write
 * access to its data folder. Input goes out as posted mouse and character messages or through a
 * control's default action, and the result is read by finding the control again, since an SControl
 * holds only what was read when it was found. Slider drags and combo picks wait for the window to
 * handle its messages before going on; typing returns once its messages are posted. ComboRows
 * gives the row numbering that PickRow and ListState share.
 */
#include "tools/hx70-sim/SimProgramEq.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <hxuser.h>
#include <oleacc.h>
#include <wdk/hxkernel.h>

#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {

namespace sim_program_eq_detail {

LPARAM At(LONG x, LONG y) {
    return MAKELPARAM(x, y);
}

}  // namespace sim_program_eq_detail

using namespace sim_program_eq_detail;
using sim_program_detail::Narrow;

using sim_program_detail::SControl;
using sim_program_detail::SElement;

// Any part that is not the indicator counts as the track, and the last one wins. The outputs may
// be partly written even when the result is false.
bool SliderParts(const SControl& slider, RECT* track, RECT* thumb) {
    if (slider.Role != ROLE_SYSTEM_SLIDER)
        return false;
    bool haveTrack = false, haveThumb = false;
    for (const SElement& part : slider.Parts) {
        const bool isThumb = part.Role == ROLE_SYSTEM_INDICATOR;
        (isThumb ? *thumb : *track) = part.Screen;
        (isThumb ? haveThumb : haveTrack) = true;
    }
    return haveTrack && haveThumb && track->right > track->left && track->bottom > track->top;
}

bool DragSliderTo(DWORD pid, const SControl& slider, int value) {
    RECT track{}, thumb{};
    if (!SliderParts(slider, &track, &thumb))
        return false;
    const HWND w = slider.Window;
    // The longer side gives the direction; a square track counts as horizontal.
    const bool across = track.right - track.left >= track.bottom - track.top;
    const POINT from = sim_program_detail::InClient(w, sim_program_detail::Centre(thumb));
    // The client point at `share` of the track: a horizontal slider grows to the right, a
    // vertical one upwards.
    const auto along = [&](double share) {
        // Starting from the thumb's centre keeps the other coordinate on the thumb. With a track
        // from 100 to 300, share 0.25 gives x 150 across, or y 250 upright.
        POINT p = sim_program_detail::Centre(thumb);
        if (across)
            p.x = track.left + LONG(std::lround(share * (track.right - track.left)));
        else
            p.y = track.bottom - LONG(std::lround(share * (track.bottom - track.top)));
        return sim_program_detail::InClient(w, p);
    };
    ::PostMessageW(w, WM_MOUSEMOVE, 0, At(from.x, from.y));
    ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, At(from.x, from.y));
    // The hand halves the way to the value while it watches the slider.
    double low = 0, high = 1;
    POINT at = from;
    bool reached = false;
    // Bisection needs a value that grows with the share. For 25 on an even 0 to 100 scale, share
    // 0.5 shows 50 and lowers high, then 0.25 shows 25 and ends the loop. Sixteen halvings come
    // close enough to 0 or 1 for rounding to reach the track's ends.
    for (int i = 0; i < 16 && !reached; ++i) {
        const double share = (low + high) / 2;
        at = along(share);
        ::PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, At(at.x, at.y));
        sim_program_detail::WaitUntilHandled(w);
        SControl now;
        // A lost control ends the search, but the button is still released below, at the last
        // point.
        if (!sim_program_detail::FindControl(pid, slider.Name, &now))
            break;
        const int shown = atoi(sim_program_detail::Narrow(now.Value).c_str());
        reached = shown == value;
        (shown < value ? low : high) = share;
    }
    ::PostMessageW(w, WM_LBUTTONUP, 0, At(at.x, at.y));
    return reached;
}

bool TypeText(const SControl& control, const std::u16string& text) {
    if (!control.Window)
        return false;
    const POINT p =
        sim_program_detail::InClient(control.Window, sim_program_detail::Centre(control.Screen));
    const LPARAM at = At(p.x, p.y);
    const HWND w = control.Window;
    ::PostMessageW(w, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(w, WM_LBUTTONUP, 0, at);
    for (char16_t c : text)
        ::PostMessageW(w, WM_CHAR, WPARAM(c), 1);
    return true;
}

bool SetDataFolderReadOnly(bool locked) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(HxSandboxRoot()) / "ProgramData" / "Vistaro";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return false;
    // Locked gives 0555 for folders and 0444 for files; unlocked gives 0755 and 0644. Folders keep
    // their execute bits, without which their entries could not be reached.
    const auto mode = [locked](bool directory) {
        using p = fs::perms;
        const p read = p::owner_read | p::group_read | p::others_read;
        const p run = directory ? p::owner_exec | p::group_exec | p::others_exec : p::none;
        return read | run | (locked ? p::none : p::owner_write);
    };
    bool ok = true;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder, ec)) {
        fs::permissions(e.path(), mode(e.is_directory()), ec);
        // Each permissions call overwrites ec, so an earlier failure has to be kept in ok.
        ok = ok && !ec;
    }
    fs::permissions(folder, mode(true), ec);
    return ok && !ec;
}

// The index counts rows, not parts: for a drop button, A and a selected B, it is 1. The first
// selected row wins.
std::vector<SElement> ComboRows(const SControl& combo, int* selected) {
    std::vector<SElement> rows;
    *selected = -1;
    for (const SElement& part : combo.Parts) {
        if (part.Role == ROLE_SYSTEM_PUSHBUTTON)
            continue;  // the drop button
        if (*selected < 0 && (part.State & STATE_SYSTEM_SELECTED))
            *selected = int(rows.size());
        rows.push_back(part);
    }
    return rows;
}

bool PickRow(DWORD pid, const std::string& combo, int index) {
    namespace d = sim_program_detail;
    const std::u16string name = d::Wide(combo);
    // Opened from its drop button, as a click there opens it.
    HWND w = nullptr;
    if (!d::DoDefaultAction(pid, name, CHILDID_SELF, &w))
        return false;
    d::WaitUntilHandled(w);
    const auto open = [&] {
        SControl now;
        int selected = -1;
        return d::FindControl(pid, name, &now) && (now.State & STATE_SYSTEM_EXPANDED) &&
               index >= 0 && size_t(index) < ComboRows(now, &selected).size();
    };
    const auto limit = d::ClockLimit(30);
    while (!open() && !d::ClockPassed(limit))
        d::Run(10);
    // The row wheeled into the list's sight and clicked there.
    if (!open() || !d::DoDefaultAction(pid, name, LONG(index) + 1, &w))
        return false;
    for (HWND shown : d::SkinWindows(pid))
        d::WaitUntilHandled(shown);
    d::WaitUntilHandled(w);
    return true;
}

// An empty list gives "items 0:, selected -1".
std::string ListState(const SControl& combo) {
    int selected = -1;
    const std::vector<SElement> rows = ComboRows(combo, &selected);
    std::string out = "items " + std::to_string(rows.size()) + ":";
    for (size_t i = 0; i < rows.size(); ++i) {
        out += i ? "|" : " ";
        out += Narrow(rows[i].Value);
    }
    out += ", selected ";
    out += std::to_string(selected);
    return out;
}

}  // namespace hx70sim
