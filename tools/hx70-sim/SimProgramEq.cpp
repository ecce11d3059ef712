#include "tools/hx70-sim/SimProgramEq.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include <hxuser.h>
#include <wdk/hxkernel.h>

#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {

namespace sim_program_eq_detail {

LPARAM At(LONG x, LONG y) {
    return MAKELPARAM(x, y);
}

}  // namespace sim_program_eq_detail

using namespace sim_program_eq_detail;
using sim_program_detail::Narrow;

bool DragSlider(CxSkinDialog* owner, CxSkinCtrl* control, int value) {
    auto* slider = dynamic_cast<CxSkinSlider*>(control);
    if (!owner || !slider || value < slider->GetMin() || value > slider->GetMax() ||
        slider->GetMax() <= slider->GetMin())
        return false;
    RECT r;
    slider->GetRectInHost(&r);
    const RECT thumb = slider->GetThumbRect();
    const RECT track = slider->GetTrackRect();
    const long range = long(slider->GetMax()) - slider->GetMin();
    const LONG fromX = r.left + (thumb.left + thumb.right) / 2;
    const LONG fromY = r.top + (thumb.top + thumb.bottom) / 2;
    // The point whose track position reads as the value: the middle of the value's step on
    // the track, less the half step the slider adds to a drag.
    LONG toX = fromX, toY = fromY;
    if (slider->GetOrientation() == 1) {
        const long span = track.right - track.left;
        toX = r.left + track.left + LONG(((value - slider->GetMin()) * span + span / 2) / range) -
              LONG(span / range / 2);
    } else {
        const long span = track.bottom - track.top;
        toY = r.top + track.top + LONG(((slider->GetMax() - value) * span + span / 2) / range) -
              LONG(span / range / 2);
    }
    const HWND w = owner->m_hWnd;
    ::PostMessageW(w, WM_MOUSEMOVE, 0, At(fromX, fromY));
    ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, At(fromX, fromY));
    // In a few steps, as a hand moves.
    for (int i = 1; i <= 4; ++i)
        ::PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON,
                       At(fromX + (toX - fromX) * i / 4, fromY + (toY - fromY) * i / 4));
    ::PostMessageW(w, WM_LBUTTONUP, 0, At(toX, toY));
    return true;
}

bool TypeText(CxSkinDialog* owner, CxSkinCtrl* control, const std::u16string& text) {
    if (!owner || !control)
        return false;
    RECT r;
    control->GetRectInHost(&r);
    const LPARAM at = At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const HWND w = owner->m_hWnd;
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
    const auto mode = [locked](bool directory) {
        using p = fs::perms;
        const p read = p::owner_read | p::group_read | p::others_read;
        const p run = directory ? p::owner_exec | p::group_exec | p::others_exec : p::none;
        return read | run | (locked ? p::none : p::owner_write);
    };
    bool ok = true;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder, ec)) {
        fs::permissions(e.path(), mode(e.is_directory()), ec);
        ok = ok && !ec;
    }
    fs::permissions(folder, mode(true), ec);
    return ok && !ec;
}

std::string ListState(CxSkinCtrl* control) {
    auto* list = dynamic_cast<IxSkinComboBox*>(control);
    if (!list)
        return {};
    const int count = list->GetCount();
    std::string out = "items " + std::to_string(count) + ":";
    for (int i = 0; i < count; ++i) {
        out += i ? "|" : " ";
        out += Narrow(list->GetItemText(i));
    }
    out += ", selected ";
    out += std::to_string(list->GetCurSel());
    return out;
}

}  // namespace hx70sim
