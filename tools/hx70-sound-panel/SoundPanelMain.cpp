// hx70-sound-panel: the Windows sound control panel on the simulated computer. It plugs the
// headset in with the chosen driver build, installs the effects extension as its driver package
// would (DllRegisterServer, and the extension's class in the headset endpoints' FX stores) and
// opens an endpoint's properties sheet with the extension's pages. Headless by default; with
// DISPLAY set the sheet is shown in a window until it is closed. --partner installs and
// registers the outside components of the partner vendor, --component-set-b only the two
// processing components whose presence offers DTS Ultra PC II.
//
// With --headset NAME the legacy build is the driver itself, started on that catalogue headset
// of the USB stand-in. Otherwise the headset is the HX-70's stereo headphones (or microphone)
// as the scripted kernel-streaming pair, answering the feature sets as the chosen build does:
// the Windows 8 build's additions are not in the tree yet.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <commctrl.h>
#include <hxcoreaudio.h>
#include <hxpartnerfake.h>
#include <hxuser.h>
#include <hxwin32.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <prsht.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>
#include <windows.h>
#include <winreg.h>

#include "cplext/dialogs/FxParamStore.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/win32/tests/ScriptedFilters.h"
#include "tools/wincomputer/WinComputer.h"

namespace {

// main writes this class into the FX store of each active endpoint it can open.
constexpr const char16_t* kExtensionClsid = u"{26227700-BAA1-4EC0-82CE-CE36F04D6081}";
// Control numbers on the Enhancements page, which must match the extension's dialog. The script
// knows the page by kEffectList: a page without that control is treated as another page.
constexpr int kEffectList = 371, kSettings = 372, kStatus = 373, kDisableAll = 5000;

// What the command line asked for. -1 marks an override as not given, which works because
// ParseNumber hands out no negative number.
struct Options {
    std::string driver = "win8";
    std::string headset;  // a catalogue headset under the legacy driver itself
    std::string endpoint = "render";
    long overrideCv = -1, overrideTp = -1;
    bool partner = false;
    bool componentSetB = false;  // the processing components whose presence offers DTS Ultra PC II
    bool legacyPinRecord = false;
    // Each pair is an option's name without its dashes and its text, which is empty for options
    // that take none. Run::Script walks them in this order.
    std::vector<std::pair<std::string, std::string>> steps;  // in command-line order
    std::string screenshot;
    bool dumpStore = false;
    int unplugAfter = -1;
    bool display = false;
};

// The steps that belong to the settings dialog. Run::Script hands the run of them after a
// "settings" step to the dialog and passes over them in its own loop, so a new dialog step has to
// be named here as well as in DialogStep.
bool IsDialogInput(const std::string& what) {
    return what == "drag" || what == "key" || what == "click" || what == "text" ||
           what == "escape" || what == "ok";
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: hx70-sound-panel [--driver win8|legacy] [--headset NAME (legacy)]\n"
        "         [--endpoint render|capture]\n"
        "         [--override-cv N] [--override-tp N] [--partner] [--component-set-b]\n"
        "         [--legacy-pin-record]\n"
        "         [--tab N]... [--wheel N]... [--tick TEXT]... [--select TEXT] [--disable-all]\n"
        "         [--apply]\n"
        "         [--settings [--drag ID:POS] [--key ID:KEY] [--click ID] [--text ID:TEXT]\n"
        "                     [--escape] [--ok]...]\n"
        "         [--screenshot FILE.png] [--dump-store] [--unplug-after N] [--headless]\n");
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// For printing only: a line break becomes '|', which keeps each text on one line of output, and a
// character beyond ASCII becomes '?'.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c == u'\n' ? '|' : c < 0x80 ? char(c) : '?';
    return out;
}

// Takes the whole text or nothing, in decimal, in hexadecimal with 0x or in octal with a leading
// 0. "12x" fails because the end pointer stops at the x. "-1" wraps to the largest unsigned long,
// which the range test refuses where long has 64 bits.
bool ParseNumber(const char* text, long* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (!end || *end || v > 0xFFFFFFFFul)
        return false;
    *out = long(v);
    return true;
}

// Each test also takes the option's value. A missing or unknown value makes the test fail, and the
// argument then falls through the remaining tests to the message at the end: "--driver vista" is
// reported as a bad --driver.
bool Parse(int argc, char** argv, Options* o) {
    // Only the starting value; --headless clears it wherever it stands on the line.
    o->display = std::getenv("DISPLAY") != nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not take the value for an option of its own.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--driver" && value(&o->driver) && (o->driver == "win8" || o->driver == "legacy"))
            continue;
        if (a == "--headset" && value(&o->headset))
            continue;
        if (a == "--endpoint" && value(&o->endpoint) &&
            (o->endpoint == "render" || o->endpoint == "capture"))
            continue;
        if ((a == "--override-cv" || a == "--override-tp") && value(&v) &&
            ParseNumber(v.c_str(), a == "--override-cv" ? &o->overrideCv : &o->overrideTp))
            continue;
        if (a == "--partner") {
            o->partner = true;
            continue;
        }
        if (a == "--component-set-b") {
            o->componentSetB = true;
            continue;
        }
        if (a == "--legacy-pin-record") {
            o->legacyPinRecord = true;
            continue;
        }
        if ((a == "--tick" || a == "--select") && value(&v)) {
            o->steps.push_back({a.substr(2), v});
            continue;
        }
        // The settings dialog's input, in order, after the --settings that opens it.
        if ((a == "--drag" || a == "--key" || a == "--click" || a == "--text") && value(&v)) {
            o->steps.push_back({a.substr(2), v});
            continue;
        }
        if (a == "--escape" || a == "--ok") {
            o->steps.push_back({a.substr(2), ""});
            continue;
        }
        if (a == "--wheel" && value(&v)) {
            // Read as a signed number, unlike the other options, because a negative count turns
            // the wheel the other way.
            char* end = nullptr;
            std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end) {
                std::fprintf(stderr, "hx70-sound-panel: --wheel takes a number of notches\n");
                return false;
            }
            o->steps.push_back({"wheel", v});
            continue;
        }
        if (a == "--tab" && value(&v)) {
            long n = 0;
            if (!ParseNumber(v.c_str(), &n)) {
                std::fprintf(stderr, "hx70-sound-panel: --tab takes a page number\n");
                return false;
            }
            o->steps.push_back({"tab", v});
            continue;
        }
        if (a == "--disable-all" || a == "--apply" || a == "--settings") {
            o->steps.push_back({a.substr(2), ""});
            continue;
        }
        if (a == "--screenshot" && value(&o->screenshot))
            continue;
        if (a == "--dump-store") {
            o->dumpStore = true;
            continue;
        }
        long n = 0;
        if (a == "--unplug-after" && value(&v) && ParseNumber(v.c_str(), &n)) {
            o->unplugAfter = int(n);
            continue;
        }
        if (a == "--headless") {
            o->display = false;
            continue;
        }
        std::fprintf(stderr, "hx70-sound-panel: bad argument %s\n", a.c_str());
        return false;
    }
    return true;
}

std::string KeyText(const PROPERTYKEY& key) {
    // A GUID's text with its braces is 38 characters, and the closing null makes 39.
    WCHAR guid[40] = {};
    StringFromGUID2(key.fmtid, guid, 40);
    return Narrow(guid) + "," + std::to_string(key.pid);
}

std::string ValueText(const PROPVARIANT& v) {
    char buffer[64];
    switch (v.vt) {
        case VT_UI4:
            // With the top bit set, 0xFFFFFFFE prints as "4294967294 (-2)".
            if (v.ulVal & 0x80000000u)  // a signed setting: its two's complement too
                std::snprintf(buffer, sizeof(buffer), "VT_UI4 %lu (%ld)",
                              static_cast<unsigned long>(v.ulVal), long(int32_t(v.ulVal)));
            else
                std::snprintf(buffer, sizeof(buffer), "VT_UI4 %lu",
                              static_cast<unsigned long>(v.ulVal));
            return buffer;
        case VT_I4:
            std::snprintf(buffer, sizeof(buffer), "VT_I4 %ld", static_cast<long>(v.lVal));
            return buffer;
        case VT_R4:
            std::snprintf(buffer, sizeof(buffer), "VT_R4 %g", double(v.fltVal));
            return buffer;
        case VT_BOOL:
            // VARIANT_TRUE is -1, not 1. Another nonzero value is shown as its number, so that a
            // wrongly stored flag stands out in the dump.
            if (v.boolVal == VARIANT_TRUE || v.boolVal == VARIANT_FALSE)
                return v.boolVal ? "VT_BOOL true" : "VT_BOOL false";
            std::snprintf(buffer, sizeof(buffer), "VT_BOOL %d", int(v.boolVal));
            return buffer;
        case VT_LPWSTR:
            return "VT_LPWSTR \"" + (v.pwszVal ? Narrow(v.pwszVal) : std::string()) + "\"";
        case VT_BLOB:
            std::snprintf(buffer, sizeof(buffer), "VT_BLOB %lu bytes",
                          static_cast<unsigned long>(v.blob.cbSize));
            return buffer;
        default:
            std::snprintf(buffer, sizeof(buffer), "vt %u", unsigned(v.vt));
            return buffer;
    }
}

void DumpStore(const std::u16string& endpoint) {
    IPropertyStore* store = nullptr;
    if (FAILED(HxOpenEndpointFxStore(endpoint.c_str(), STGM_READ, &store)) || !store) {
        std::printf("the FX store cannot be opened\n");
        return;
    }
    DWORD count = 0;
    store->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        if (FAILED(store->GetAt(i, &key)))
            continue;
        PROPVARIANT v;
        PropVariantInit(&v);
        // The DTS parameters are named too: their keys say nothing to a reader.
        const char* name = nullptr;
        // The name is added only for property ids 2 to 14 of a set listed in kDtsParams; other
        // keys print without one.
        for (const DtsParamInfo& info : kDtsParams)
            if (info.key == key.fmtid && key.pid >= 2 && key.pid <= 14)
                name = info.name;
        if (SUCCEEDED(store->GetValue(key, &v)))
            std::printf("%s = %s%s%s\n", KeyText(key).c_str(), ValueText(v).c_str(),
                        name ? "  " : "", name ? name : "");
        // Releases the string or blob that GetValue handed out. After a failed GetValue the
        // variant is still as PropVariantInit left it, and clearing that does nothing.
        PropVariantClear(&v);
    }
    store->Release();
}

// The texts of the list's first column, from top to bottom, so that an index here is also the row
// number in the list. A text longer than 255 characters is cut by the buffer.
std::vector<std::u16string> RowTexts(HWND list) {
    std::vector<std::u16string> rows;
    const int n = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        WCHAR text[256] = {};
        LVITEMW item{};
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
        rows.push_back(text);
    }
    return rows;
}

// A list view keeps the number of a row's state image in bits 12 to 15. For check boxes image 1 is
// the empty box and 2 the ticked one, so 0x2000 >> 12 == 2 means ticked.
bool Ticked(HWND list, int row) {
    return ((SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) &
             LVIS_STATEIMAGEMASK) >>
            12) == 2;
}

// Handles the messages already queued and returns without waiting for more. The steps call it
// after their input, so that whatever they set off has been handled before the page is read.
void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// --- The settings dialog, driven from its owner's WM_ENTERIDLE ----------------------------------
// Each time the dialog's modal loop waits, the next step of its script runs (input injected
// as a user would give it); after the last one the screenshot is written and OK closes it.
struct DialogScript {
    std::vector<std::pair<std::string, std::string>> steps;
    // The index of the step to run at the next idle message; when it equals the number of steps,
    // the script is done.
    size_t next = 0;
    std::string screenshot;
    bool closing = false;
    bool opened = false;
    bool shotTaken = false;
    std::string lastStep;  // reported at the next idle, when its input has been handled
    int failures = 0;
    // The sheet's own window procedure, which gets the messages DialogOwnerProc does not handle
    // and is put back when the dialog has closed.
    WNDPROC ownerProc = nullptr;
};
// A window procedure has no parameter for its own data, so the script is global. Run::Script
// starts it afresh for each "settings" step, and only one dialog can be driven at a time.
DialogScript g_dialog;

// Splits "1001:left" into the id 1001 and the rest "left". Without a colon the whole text must be
// the number and the rest is empty, which is the form --click uses.
bool ParseIdValue(const std::string& text, int* id, std::string* rest) {
    const size_t colon = text.find(':');
    long n = 0;
    if (!ParseNumber(text.substr(0, colon).c_str(), &n))
        return false;
    *id = int(n);
    *rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    return true;
}

// A name from the table, or else the number of a virtual key from 1 to 255; 0 means there is no
// such key. A digit is taken as such a number: "9" is virtual key 9, the tab key, not the key
// marked 9.
UINT KeyCode(const std::string& name) {
    static const std::pair<const char*, UINT> kNames[] = {
        {"left", VK_LEFT},     {"right", VK_RIGHT},   {"up", VK_UP},       {"down", VK_DOWN},
        {"pageup", VK_PRIOR},  {"pagedown", VK_NEXT}, {"home", VK_HOME},   {"end", VK_END},
        {"escape", VK_ESCAPE}, {"return", VK_RETURN}, {"space", VK_SPACE}, {"tab", VK_TAB}};
    for (const auto& [text, code] : kNames)
        if (name == text)
            return code;
    long n = 0;
    return ParseNumber(name.c_str(), &n) && n > 0 && n < 256 ? UINT(n) : 0;
}

// Clicks halfway down the control and at most 6 pixels from its left edge, where a check box has
// its square. A control only 8 pixels wide is clicked at 4, so the point stays inside.
void ClickAt(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    HxInjectMouseMove(r.left + std::min<LONG>(6, (r.right - r.left) / 2), (r.top + r.bottom) / 2);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
}

void PressKey(UINT vk) {
    HxInjectKey(vk, true);
    HxInjectKey(vk, false);
}

// Runs one step on the open dialog; false when the step cannot be done.
bool DialogStep(HWND dialog, const std::string& what, const std::string& arg) {
    int id = 0;
    std::string rest;
    // "escape" and "ok" carry no control id, so they are dealt with before the argument is parsed.
    if (what == "escape") {
        SetFocus(dialog);
        PressKey(VK_ESCAPE);
        return true;
    }
    if (what == "ok") {
        ClickAt(GetDlgItem(dialog, IDOK));
        return true;
    }
    if (!ParseIdValue(arg, &id, &rest))
        return false;
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return false;
    if (what == "drag") {
        long to = 0;
        char* end = nullptr;
        // Signed, as a slider's range may go below zero. The whole text has to be a number.
        to = std::strtol(rest.c_str(), &end, 0);
        if (rest.empty() || *end)
            return false;
        // The drag starts on the thumb, so the current position is turned into a point first, and
        // the step fails if there is none.
        const LONG from = LONG(SendMessageW(control, TBM_GETPOS, 0, 0));
        POINT p;
        if (!HxTrackbarPoint(control, from, &p))
            return false;
        const LONG low = LONG(SendMessageW(control, TBM_GETRANGEMIN, 0, 0));
        const LONG high = LONG(SendMessageW(control, TBM_GETRANGEMAX, 0, 0));
        // A target outside the slider's range stops at the nearer end. std::clamp needs its bounds
        // in order, which std::max ensures when the range is reported upside down.
        const LONG target = std::clamp<LONG>(LONG(to), low, std::max(low, high));
        HxInjectMouseMove(p.x, p.y);
        HxInjectMouseButton(HxButton::Left, true);
        // Moves one position at a time, as a hand would, so the control passes through each value
        // on the way: from 3 to 5 the mouse goes to 4 and then 5. If the slider already stands at
        // the target, the button is pressed and released without a move.
        for (LONG at = from; at != target;) {
            at += target > at ? 1 : -1;
            HxTrackbarPoint(control, at, &p);
            HxInjectMouseMove(p.x, p.y);
        }
        HxInjectMouseButton(HxButton::Left, false);
        return true;
    }
    if (what == "key") {
        const UINT vk = KeyCode(rest);
        if (!vk)
            return false;
        // A key press goes to the window with the focus, so the control gets it first.
        SetFocus(control);
        PressKey(vk);
        return true;
    }
    if (what == "click") {
        ClickAt(control);
        return true;
    }
    if (what == "text") {
        SetFocus(control);
        SetWindowTextW(control, Wide(rest).c_str());  // the edit tells the dialog of the change
        return true;
    }
    return false;
}

// Stands in for the sheet's window procedure while the settings dialog is open. A modal dialog
// sends its owner WM_ENTERIDLE when its queue is empty, with its own handle in lp; each such
// message advances the script by one step, and the other messages go on to the sheet's procedure.
LRESULT DialogOwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ENTERIDLE && wp == MSGF_DIALOGBOX) {
        HWND dialog = reinterpret_cast<HWND>(lp);
        if (!g_dialog.opened) {
            g_dialog.opened = true;
            WCHAR caption[128] = {};
            GetWindowTextW(dialog, caption, 128);
            std::printf("settings dialog: %s\n", Narrow(caption).c_str());
        }
        // Getting here means that the dialog survived the previous step. A step that closes the
        // dialog has no later idle message and so no such line, which is how the output shows
        // which step closed it.
        if (!g_dialog.lastStep.empty()) {
            std::printf("dialog: %s: still open\n", g_dialog.lastStep.c_str());
            g_dialog.lastStep.clear();
        }
        // The screenshot shows the dialog as the user leaves it, before OK.
        const bool leaving =
            g_dialog.next >= g_dialog.steps.size() || g_dialog.steps[g_dialog.next].first == "ok";
        // shotTaken limits this to one attempt, because the condition stays true while the dialog
        // waits for OK to take effect.
        if (leaving && !g_dialog.shotTaken && !g_dialog.screenshot.empty()) {
            g_dialog.shotTaken = true;
            if (HxWindowScreenshot(dialog, g_dialog.screenshot)) {
                std::printf("dialog screenshot: %s\n", g_dialog.screenshot.c_str());
            } else {
                std::fprintf(stderr,
                             "hx70-sound-panel: the dialog's screenshot could not be written\n");
                ++g_dialog.failures;
            }
        }
        // next moves on before the step runs, so an idle message that came in during the step
        // would not repeat it. With the steps "key" and "ok", the first idle presses the key, and
        // the second reports it, takes the screenshot and clicks OK.
        if (g_dialog.next < g_dialog.steps.size()) {
            const auto& [what, arg] = g_dialog.steps[g_dialog.next++];
            if (!DialogStep(dialog, what, arg)) {
                std::fprintf(stderr, "hx70-sound-panel: --%s %s cannot be done in the dialog\n",
                             what.c_str(), arg.c_str());
                ++g_dialog.failures;
            }
            g_dialog.lastStep = "--" + what;
            if (!arg.empty())
                g_dialog.lastStep += " " + arg;
            PostMessageW(dialog, WM_NULL, 0, 0);  // the loop comes round to the next step
        } else if (!g_dialog.closing) {
            // Set before posting, so that OK is sent only once however many idle messages follow.
            g_dialog.closing = true;  // the script ends: OK
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        }
        return 0;
    }
    return CallWindowProcW(g_dialog.ownerProc, h, msg, wp, lp);
}

// The sheet's state for the display timer.
HWND g_displaySheet = nullptr;
// Runs on the timer that Run::Script starts. When the display pump returns false the timer ends
// and Cancel is posted to the sheet, so that the sheet closes from its own message loop.
void DisplayTick(HWND, UINT, UINT_PTR id, DWORD) {
    if (!HxDisplayPump()) {
        KillTimer(nullptr, id);
        if (g_displaySheet)
            PostMessageW(g_displaySheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
}

// Carries out the command line's steps on the open sheet. main builds it, HxSoundPanelProperties
// calls Script with the sheet's window, and main reads failures once the sheet has closed. It
// holds the options by reference, so they must outlive it.
struct Run {
    const Options& options;
    HxDeviceId device;        // the scripted pair's device
    // Null with the scripted pair, which is how Unplug chooses between pulling the port and
    // removing the device.
    win_computer::CComputer* rig;  // the driver's simulated computer
    ULONG port;               // and the headset's port on it
    int failures = 0;
    bool pageShown = false;

    void Unplug() {
        std::printf("unplugging the headset\n");
        if (rig)
            rig->Unplug(port);
        else
            HxRemoveDevice(device, HxRemoval::Surprise);
        // Waits for the endpoints to follow the removal and then handles the messages this queued,
        // so that the next step meets the page in its state after the unplugging.
        HxAudioEndpointsSettle();
        Pump();
    }

    void Script(HWND sheet) {
        // Page index 1 is the sheet's second page. If it cannot be selected, page stays null and
        // is treated like a page without an effect list.
        HWND page = nullptr;
        if (SendMessageW(sheet, PSM_SETCURSEL, 1, 0))
            page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        Pump();
        WCHAR title[128] = {};
        if (page)
            GetWindowTextW(page, title, 128);
        HWND list = page ? GetDlgItem(page, kEffectList) : nullptr;
        // Not counted as a failure by itself, since some set-ups offer no such page; each later
        // step that needs the page is counted instead.
        if (!list) {
            std::printf("no Enhancements page\n");
            page = nullptr;
        } else {
            pageShown = true;
            std::printf("Enhancements page:");
            for (const std::u16string& row : RowTexts(list))
                std::printf(" [%s]", Narrow(row).c_str());
            std::printf("\n");
        }
        // Counts the steps begun, dialog input included. --unplug-after 0 unplugs before the first
        // step and 2 before the third. With three steps the loop compares only 0, 1 and 2, so an
        // unplugging after the third is left to the test behind the loop.
        int step = 0;
        bool dialogShot = false;  // the screenshot shows the settings dialog
        for (const auto& [what, text] : options.steps) {
            if (step++ == options.unplugAfter)
                Unplug();
            if (what == "tab") {
                // The sheet's tab of that page, clicked as a user clicks it.
                RECT tab{};
                if (!HxPropertySheetTabRect(sheet, std::atoi(text.c_str()), &tab)) {
                    std::fprintf(stderr, "hx70-sound-panel: the sheet has no page %s\n",
                                 text.c_str());
                    ++failures;
                    continue;
                }
                HxInjectMouseMove((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
                HxInjectMouseButton(HxButton::Left, true);
                HxInjectMouseButton(HxButton::Left, false);
                Pump();
                // The page is asked for again after the click. If the one now in front has no
                // effect list, page becomes null, and the steps for the Enhancements page are
                // refused until another tab step brings it back.
                HWND now =
                    reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
                WCHAR name[128] = {};
                GetWindowTextW(now, name, 128);
                std::printf("tab %s: %s\n", text.c_str(), Narrow(name).c_str());
                // The effects' steps need the Enhancements page in front.
                list = now ? GetDlgItem(now, kEffectList) : nullptr;
                page = list ? now : nullptr;
                continue;
            }
            if (!page) {
                std::fprintf(stderr, "hx70-sound-panel: --%s needs the Enhancements page\n",
                             what.c_str());
                ++failures;
                continue;
            }
            if (what == "wheel") {
                // The wheel turned over the effect list, a notch at a time (down for more).
                RECT r;
                GetWindowRect(list, &r);
                HxInjectMouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                // A positive count scrolls down, which Windows expresses as a negative delta: 2
                // sends -120 twice and -3 sends 120 three times.
                const int notches = std::atoi(text.c_str());
                for (int i = 0; i < std::abs(notches); ++i)
                    HxInjectMouseWheel(notches > 0 ? -WHEEL_DELTA : WHEEL_DELTA);
                Pump();
                continue;
            }
            // Read anew for each step, since an earlier step may have changed the list. If two
            // rows have the same text, the first is used.
            const std::vector<std::u16string> rows = RowTexts(list);
            int row = -1;
            for (size_t i = 0; i < rows.size() && !text.empty(); ++i)
                if (rows[i] == Wide(text) && row < 0)
                    row = int(i);
            if ((what == "tick" || what == "select") && row < 0) {
                std::fprintf(stderr, "hx70-sound-panel: no row \"%s\"\n", text.c_str());
                ++failures;
                continue;
            }
            if (what == "tick") {
                LVITEMW item{};
                item.stateMask = LVIS_STATEIMAGEMASK;
                // Turns the tick over: a ticked row gets image 1, the empty box, and any other row
                // image 2. --tick on the same row twice therefore leaves it as it was.
                item.state = INDEXTOSTATEIMAGEMASK(Ticked(list, row) ? 1 : 2);
                SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
            } else if (what == "select") {
                LVITEMW item{};
                item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                item.state = LVIS_SELECTED | LVIS_FOCUSED;
                SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
                SendMessageW(list, LVM_SETSELECTIONMARK, 0, row);
                // Setting the state by message is no mouse click, so the list sends no NM_CLICK of
                // its own. The script sends it to the page, so that the page reacts as it does to
                // a user's click.
                NMHDR click{list, UINT_PTR(kEffectList), UINT(NM_CLICK)};
                SendMessageW(page, WM_NOTIFY, kEffectList, reinterpret_cast<LPARAM>(&click));
            } else if (what == "disable-all") {
                // CheckDlgButton changes the mark without telling the page, so the BN_CLICKED that
                // a real click would cause is sent after it. As with --tick, a second use undoes
                // the first.
                CheckDlgButton(page, kDisableAll,
                               IsDlgButtonChecked(page, kDisableAll) == BST_CHECKED ? BST_UNCHECKED
                                                                                    : BST_CHECKED);
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(kDisableAll, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(page, kDisableAll)));
            } else if (what == "settings") {
                if (!IsWindowEnabled(GetDlgItem(page, kSettings)))
                    std::printf("the selected effect has no settings\n");
                // The dialog's input follows on the command line; the dialog is modal to the
                // sheet, whose idle messages drive it.
                g_dialog = DialogScript{};
                // step was already raised for this step, so it is the index of the following one.
                // With the steps settings, key, ok, apply, the dialog gets key and ok, and the
                // collecting stops at apply.
                for (size_t i = size_t(step);
                     i < options.steps.size() && IsDialogInput(options.steps[i].first); ++i)
                    g_dialog.steps.push_back(options.steps[i]);
                g_dialog.screenshot = options.screenshot;
                SetActiveWindow(sheet);
                // The procedure has to be replaced before the button is pressed, because the first
                // idle message arrives while that press is still being handled.
                g_dialog.ownerProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                    sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DialogOwnerProc)));
                // Returns only when the dialog has closed: the modal loop runs inside the page's
                // handler, and the dialog's whole script is played in that time. If the button
                // opens nothing, it returns at once with opened still false.
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(kSettings, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(page, kSettings)));
                SetWindowLongPtrW(sheet, GWLP_WNDPROC,
                                  reinterpret_cast<LONG_PTR>(g_dialog.ownerProc));
                if (g_dialog.opened) {
                    std::printf("settings dialog closed\n");
                    // Both screenshots would go to the same file, so the sheet's is skipped when
                    // the dialog's was asked for.
                    dialogShot = !g_dialog.screenshot.empty();
                } else {
                    std::printf("no settings dialog opened\n");
                }
                failures += g_dialog.failures;
            } else if (IsDialogInput(what)) {
                // Taken by the --settings before it.
            } else if (what == "apply") {
                SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
                Pump();
                HxAudioEndpointsSettle();  // the store's change notifications reach the page
                Pump();
                // A property sheet greys its Apply button once the pages have accepted the
                // changes. A button that is still enabled means that a page refused.
                const bool kept = IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW));
                std::printf("apply: %s\n", kept ? "refused, the sheet keeps the page" : "written");
            }
            Pump();
        }
        if (step == options.unplugAfter)
            Unplug();
        if (page) {
            WCHAR status[256] = {};
            GetDlgItemTextW(page, kStatus, status, 256);
            std::printf("status: %s\n", Narrow(status).c_str());
            // Whether the wrapped text stands whole in its field at the field's font.
            HWND field = GetDlgItem(page, kStatus);
            RECT box{}, need{};
            GetClientRect(field, &box);
            // DT_CALCRECT wraps at the width it is given and writes the height needed into bottom.
            // Starting from the field's width, right grows only when a single word is wider than
            // the field, so both edges are compared below.
            need.right = box.right;
            HDC dc = GetDC(field);
            // A fresh DC has the system font, so the field's own font is selected for measuring,
            // and the old one is put back before the DC is released.
            HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(field, WM_GETFONT, 0, 0)));
            DrawTextW(dc, status, -1, &need, DT_CALCRECT | DT_WORDBREAK);
            SelectObject(dc, old);
            ReleaseDC(field, dc);
            std::printf("status fits: %s (%ld of %ld px)\n",
                        need.bottom <= box.bottom && need.right <= box.right ? "yes" : "no",
                        long(need.bottom), long(box.bottom));
            const std::vector<std::u16string> rows = RowTexts(list);
            const int top = int(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
            const int shown = int(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
            // Counted from 1 for the reader. With the top index 2, room for 6 rows and 7 rows in
            // all, this prints "3 to 7 of 7".
            std::printf("rows shown: %d to %d of %zu\n", top + 1,
                        std::min(top + shown, int(rows.size())), rows.size());
            std::printf("ticked:");
            for (size_t i = 0; i < rows.size(); ++i)
                if (Ticked(list, int(i)))
                    std::printf(" [%s]", Narrow(rows[i]).c_str());
            std::printf("\n");
        }
        Pump();
        // With this variable set, the screen rectangle of each child control of the page is
        // printed and the page is saved to a picture whose name starts with the variable's value.
        // The outcome of that picture does not affect the exit code.
        if (const char* dump = std::getenv("HX_SOUND_PANEL_LAYOUT"); dump && page) {
            for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                RECT r;
                GetWindowRect(c, &r);
                std::printf("control %d: %ld,%ld-%ld,%ld visible %d\n",
                            int(GetWindowLongPtrW(c, GWLP_ID)), long(r.left), long(r.top),
                            long(r.right), long(r.bottom), int(IsWindowVisible(c)));
            }
            RECT r;
            GetWindowRect(page, &r);
            std::printf("page: %ld,%ld-%ld,%ld\n", long(r.left), long(r.top), long(r.right),
                        long(r.bottom));
            HxWindowScreenshot(page, std::string(dump) + "-page.png");
        }
        if (!options.screenshot.empty() && !dialogShot) {
            if (!HxWindowScreenshot(sheet, options.screenshot)) {
                std::fprintf(stderr, "hx70-sound-panel: the screenshot could not be written\n");
                ++failures;
            }
        }
        if (options.display && HxDisplayOpen()) {
            g_displaySheet = sheet;
            // About 60 calls a second keep the display window going while the sheet waits for its
            // user.
            SetTimer(nullptr, 0, 16, DisplayTick);
        } else {
            // Posted and not sent, so that Script returns before the sheet acts on OK and closes.
            PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        }
    }
};

bool InstallModule(const char* hostPath, const std::string& root, const char* folder,
                   const char16_t* name, HMODULE* module) {
    // The module is copied to where the simulated drive has C:\Program Files\<folder> and is then
    // loaded by that Windows path, so the sandbox root must already be set to the same root.
    const std::filesystem::path dir = std::filesystem::path(root) / "Program Files" / folder;
    std::filesystem::create_directories(dir);
    std::error_code e;
    std::filesystem::copy_file(hostPath, dir / std::filesystem::path(hostPath).filename(),
                               std::filesystem::copy_options::overwrite_existing, e);
    if (e)
        return false;
    std::u16string windowsPath = u"C:\\Program Files\\" + Wide(folder) + u"\\" +
                                 Wide(std::filesystem::path(hostPath).filename().string());
    (void)name;
    *module = LoadLibraryW(windowsPath.c_str());
    return *module != nullptr;
}

void SetOverride(const char16_t* name, DWORD value) {
    // Writes a REG_DWORD, hence the length 4, to the 64-bit view of the registry. If the key
    // cannot be created, the override is left out without a message.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Corvane\\APOLog", 0, nullptr, 0,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options)) {
        Usage();
        return 2;
    }
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hx70-sound-panel-XXXXXX").string();
    const std::string root = mkdtemp(pattern.data());
    HxSetSandboxRoot(root);
    const bool realDriver = !options.headset.empty();
    // The driver has to be chosen explicitly, as win8 is the default: --headset needs --driver
    // legacy beside it.
    if (realDriver && options.driver != "legacy") {
        std::fprintf(stderr,
                     "hx70-sound-panel: --headset runs the legacy build, the one in the tree\n");
        return 2;
    }
    win_computer::CComputer rig;
    if (realDriver) {
        // Called only to check the name; the headset it makes is dropped. A misspelt name
        // therefore ends with the usage code 2 before the computer is started.
        if (!HxUsb::MakeHeadset(options.headset)) {
            std::fprintf(stderr, "hx70-sound-panel: no simulated headset named %s\n",
                         options.headset.c_str());
            return 2;
        }
        const NTSTATUS started = rig.Start(win_computer::EBuild::Legacy, ":memory:", false);
        if (!NT_SUCCESS(started)) {
            std::fprintf(stderr,
                         "hx70-sound-panel: the simulated computer did not start (0x%08X)\n",
                         unsigned(started));
            return 1;
        }
    } else {
        HxRegistryOpen(":memory:");
    }
    CoInitialize(nullptr);
    int result = 0;

    // The headset and the chosen build of its driver.
    scripted::Reset();
    // Filled in before the device is enumerated, so that the scripted driver finds its build and
    // record when it starts. With --headset the script is filled in too, but no scripted device is
    // registered.
    scripted::Script& script = scripted::State();
    script.build =
        options.driver == "win8" ? scripted::FeatureBuild::Win8 : scripted::FeatureBuild::Legacy;
    script.legacyPinHoldsRecord = options.legacyPinRecord;
    // The scripted pair is one endpoint: the headphones, or the microphone for --endpoint capture.
    script.capture = options.endpoint == "capture";
    {
        // The headset's feature record: for the headphones the equaliser, environment, speaker
        // shifter, key shifting, vocal fading, the Aurel voice clarity and surround effects,
        // Dolby Headphone V2 with the partner page, and DTS Ultra PC II (offered where its
        // processing components are installed); for the microphone echo, magic voice and noise
        // cancellation.
        const ULONG cv = script.capture ? 0x29000 : 0x460A7, tp = script.capture ? 0 : 0x4A0;
        // The lock covers both writes, so a reader that takes it sees the two words together. They
        // stand at offsets 0 and 16 of the record.
        std::lock_guard hold(script.lock);
        std::memcpy(script.record, &cv, 4);
        std::memcpy(script.record + 16, &tp, 4);
    }
    // Both overrides are in the registry before the headset is plugged in and the extension is
    // loaded. 0 is a valid override, as only a negative number means "not given".
    if (options.overrideCv >= 0)
        SetOverride(u"Feature_CorvaneDSP0", DWORD(options.overrideCv));
    if (options.overrideTp >= 0)
        SetOverride(u"Feature_ThirdPartyDSP0", DWORD(options.overrideTp));
    HxDeviceId device = 0;
    ULONG port = 0;
    if (realDriver) {
        port = rig.Plug(options.headset.c_str());
        if (!port || !win_computer::CComputer::DriverStarted(port)) {
            std::fprintf(stderr, "hx70-sound-panel: the driver did not start on %s\n",
                         options.headset.c_str());
            return 1;
        }
    } else {
        HxRegisterDriver(u"HX_70", {scripted::kHardwareId}, scripted::DriverEntry);
        HxRootDevice headset;
        headset.HardwareIds = {scripted::kHardwareId};
        headset.DeviceDescription = u"HX-70 Gaming Headset";
        if (HxRootEnumerateDevice(headset, &device) != STATUS_SUCCESS) {
            std::fprintf(stderr, "hx70-sound-panel: the headset did not start\n");
            return 1;
        }
    }
    // The endpoints must exist before their FX stores are opened further down.
    HxAudioEndpointsSettle();
    std::printf("headset plugged in, driver build %s\n", options.driver.c_str());

    // The extension's driver package: its module registered, its class in the FX stores.
    HMODULE extension = nullptr, partner = nullptr;
    if (!InstallModule(HX_QVCPLEXT_MODULE, root, "Corvane", u"QVCplExt.dll", &extension)) {
        std::fprintf(stderr, "hx70-sound-panel: QVCplExt could not be loaded\n");
        return 1;
    }
    typedef HRESULT (*EntryFn)();
    // The code is only printed; a failed registration does not end the run here.
    const HRESULT registered =
        reinterpret_cast<EntryFn>(GetProcAddress(extension, "DllRegisterServer"))();
    std::printf("DllRegisterServer: 0x%08X\n", unsigned(registered));
    if (options.partner || options.componentSetB) {
        if (!InstallModule(HX_PARTNER_FAKES_MODULE, root, "Partner", u"PartnerFakes.dll",
                           &partner)) {
            std::fprintf(stderr, "hx70-sound-panel: the partner components could not be loaded\n");
            return 1;
        }
        // --partner takes precedence when both options are given.
        const DWORD classes =
            options.partner ? kHxFakeAll : kHxFakeComponentB1 | kHxFakeComponentB2;
        reinterpret_cast<HxPartnerFakeRegisterFn>(GetProcAddress(partner, "HxPartnerFakeRegister"))(
            classes);
    }
    std::u16string chosen;
    {
        IMMDeviceEnumerator* e = nullptr;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(&e));
        // Both directions are walked, so the extension's class reaches every active endpoint whose
        // store opens, and not only the one whose sheet is shown. Without an enumerator both
        // rounds are skipped, and the run ends with the missing-endpoint message.
        for (EDataFlow flow : {eRender, eCapture}) {
            IMMDeviceCollection* c = nullptr;
            if (!e || FAILED(e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &c)))
                continue;
            UINT n = 0;
            c->GetCount(&n);
            for (UINT i = 0; i < n; ++i) {
                IMMDevice* d = nullptr;
                LPWSTR id = nullptr;
                if (FAILED(c->Item(i, &d)) || FAILED(d->GetId(&id))) {
                    if (d)
                        d->Release();
                    continue;
                }
                IPropertyStore* fx = nullptr;
                if (SUCCEEDED(HxOpenEndpointFxStore(id, STGM_READWRITE, &fx))) {
                    PROPVARIANT v{};
                    v.vt = VT_LPWSTR;
                    // The variant borrows a constant string, so PropVariantClear must not be
                    // called on it: that would free memory COM did not allocate.
                    v.pwszVal = const_cast<LPWSTR>(kExtensionClsid);
                    fx->SetValue(PKEY_FX_UserInterfaceClsid, v);
                    fx->Release();
                }
                // Keeps the first endpoint of the requested direction. The id is copied into
                // chosen here, before its memory is freed.
                if (chosen.empty() && (flow == eRender) == (options.endpoint == "render"))
                    chosen = id;
                CoTaskMemFree(id);
                d->Release();
            }
            c->Release();
        }
        if (e)
            e->Release();
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "hx70-sound-panel: the headset has no %s endpoint\n",
                     options.endpoint.c_str());
        return 1;
    }
    std::printf("endpoint %s\n", Narrow(chosen).c_str());

    Run run{options, device, realDriver ? &rig : nullptr, port};
    // The call returns when the sheet has closed, so the callback may refer to run on this stack
    // frame. A negative result means failure and, like any failed step, makes the exit code 1.
    const INT_PTR sheet =
        HxSoundPanelProperties(nullptr, chosen.c_str(), [&](HWND h) { run.Script(h); });
    if (HxDisplayIsOpen())
        HxDisplayClose();
    std::printf("sheet closed: %d\n", int(sheet));
    if (sheet < 0)
        result = 1;
    if (run.failures)
        result = 1;
    // Read after the sheet has closed, so the dump shows what the steps and the closing button
    // left in the store.
    if (options.dumpStore)
        DumpStore(chosen);

    // COM first lets go of the libraries it no longer uses; then this function's own module
    // handles are released, and COM is closed last.
    CoFreeUnusedLibraries();
    if (partner)
        FreeLibrary(partner);
    FreeLibrary(extension);
    CoUninitialize();
    // The computer is taken down the way it was set up: the rig stops the one it started, and
    // otherwise the machine and its scripted device are reset here.
    if (realDriver)
        rig.Stop();
    else
        HxMachineReset();
    // The sandbox root is reset before its folder is deleted, so that it does not point at a
    // missing folder. A file that cannot be deleted does not change the result.
    HxSetSandboxRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
