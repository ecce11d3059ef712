// hx70-sim --control-program's session checks: a slider dragged and a combo box item chosen by
// posted mouse messages, text typed, the panels the driver link offers compared with a committed
// list, a committed table of changes made through the panels and each seen where it lands in
// the driver and the headset, and what reaches the headset's sink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <hxwin32.h>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

// CONTROL=FRACTION: the slider's thumb pressed, moved to FRACTION of its track (0 the minimum,
// 1 the maximum) and released: by messages to its window, or by the mouse on the screen.
bool DragSlider(DWORD pid, const std::string& spec, bool byMouse = false);
// COMBO=INDEX: the combo box's drop button clicked and the item clicked in its drop list.
bool ChooseItem(DWORD pid, const std::string& spec);
// The text typed into the window that has the keyboard focus.
bool TypeText(const std::string& text);
// What a control shows: "check N", "position N", a combo box's "item N LABEL" and (on the next
// line) its list, any other control's "text T"; false when no window holds it.
bool ControlState(DWORD pid, const std::string& name, std::string* state);

// The panels the program's driver link supports for the kinds of the headset's devices, against
// the committed list in `file` (one panel name a line; '#' starts a comment). Prints both
// differences; false when there is one.
bool CheckPanelList(DWORD pid, const std::string& file);

// Runs the change table in `file` (its format is in its own header): each row's panel shown,
// its control driven and the driver observation awaited. With `recheck`, after a restart, only
// the last row of each observation is checked again, with the panel's control showing what the
// row's last column says, and nothing is driven.
bool RunChangeTable(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model, DWORD pid,
                    const std::string& file, bool recheck);

// WHAT=VALUE: one observation of the change table's kinds, awaited as a row's; prints the last
// reading ("Observed WHAT: READING"); false when it never showed VALUE.
bool ObserveStep(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model,
                 const std::string& observation);

// What reaches the headset's OUT endpoint, by channel: the listener observes the model from its
// construction to its destruction (both while no stream runs).
class CSinkListener {
public:
    explicit CSinkListener(HxUsb::CUsbDeviceModel& model);
    ~CSinkListener();
    CSinkListener(const CSinkListener&) = delete;
    CSinkListener& operator=(const CSinkListener&) = delete;

    // Runs the simulated clock for `ms` and prints, in order, each channel that sounded alone
    // or with others ("Sink heard: 0 1"); false when nothing sounded. With `playing`, the
    // listening goes on past `ms` while it answers true (what plays is the program's), up to
    // a minute of the clock.
    bool Listen(int ms, const std::function<bool()>& playing = {});

private:
    struct SState;
    HxUsb::CUsbDeviceModel& m_Model;
    std::shared_ptr<SState> m_State;
};

}  // namespace hx70sim
