// hx70-sim --control-program's session checks.
#include "tools/hx70-sim/SimProgramChanges.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <hxuser.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <wdk/hxkernel.h>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/DriverText.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "tools/audiofile/ToolFile.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinDropListItem.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "platform/contract/DriverKsNames.h"
#include "tools/wincomputer/TopologyListing.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimEffectFields.h"
#include "tools/hx70-sim/SimProgramEq.h"
#include "tools/hx70-sim/SimProgramHands.h"
#include "tools/hx70-sim/SimProgramSteps.h"
#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {

namespace sim_program_changes_detail {

using namespace sim_program_detail;

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// KEY=VALUE split at the last '='; false without one.
bool SplitValue(const std::string& spec, std::string* key, std::string* value) {
    const size_t eq = spec.rfind('=');
    if (eq == std::string::npos)
        return false;
    *key = spec.substr(0, eq);
    *value = spec.substr(eq + 1);
    return true;
}

void PostMouse(HWND w, UINT message, WPARAM keys, POINT at) {
    ::PostMessageW(w, message, keys, MAKELPARAM(at.x, at.y));
}

// Runs `work` on the window's own thread (a posted WM_TIMER with a procedure is dispatched
// there) and waits until it has run.
std::function<void()> g_work;
std::atomic<bool> g_workDone{false};

void CALLBACK RunWork(HWND, UINT, UINT_PTR, DWORD) {
    if (g_work)
        g_work();
    g_workDone = true;
}

bool RunOnWindowThread(HWND w, std::function<void()> work) {
    g_work = std::move(work);
    g_workDone = false;
    if (!w || !::PostMessageW(w, WM_TIMER, 0, reinterpret_cast<LPARAM>(&RunWork)))
        return false;
    const auto limit = sim_program_detail::ClockLimit(60);
    while (!g_workDone && ::IsWindow(w) && !sim_program_detail::ClockPassed(limit))
        Run(10);
    g_work = nullptr;
    return g_workDone;
}

// The frontmost program window that holds the named control, or null.
HWND WindowHolding(DWORD pid, const std::string& name) {
    CxSkinDialog* owner = nullptr;
    FindControl(pid, Wide(name), &owner);
    return owner ? owner->m_hWnd : nullptr;
}

// The named control of a window; only on the window's own thread.
CxSkinCtrl* ControlIn(HWND w, const std::string& name) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w));
    return dialog ? CBaseHandler::FindControlIn(dialog, Wide(name).c_str()) : nullptr;
}

// The panel names of the factory table with the kind prefix taken off: the features a kind's
// panel can have.
std::vector<std::u16string> PanelFeatures() {
    std::vector<std::u16string> out;
    int count = 0;
    const handler_factory::FactoryRow* rows = handler_factory::GetFactoryRows(&count);
    for (int r = 0; r < count; ++r)
        for (int n = 0; n < rows[r].nameCount; ++n) {
            const std::u16string name = rows[r].names[n];
            std::u16string feature;
            if (rows[r].contains) {
                feature = name;
            } else {
                // The longer kind names come first in the table ("SpeakerQuarter" before
                // "Speaker").
                for (const DriverKindNameRow& kind : kDriverKindNames) {
                    const std::u16string_view prefix(kind.name);
                    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
                        feature = name.substr(prefix.size());
                        break;
                    }
                }
            }
            if (!feature.empty() && std::find(out.begin(), out.end(), feature) == out.end())
                out.push_back(feature);
        }
    return out;
}

// The tables and lists a run is given are a few kilobytes.
constexpr size_t kMaxTableBytes = size_t(1) << 20;

std::vector<std::string> ReadLines(const std::string& file, bool* read) {
    std::vector<std::string> lines;
    std::string bytes, error;
    *read = ReadToolFile(file, kMaxTableBytes, &bytes, &error);
    if (!*read)
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        line = Trim(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// One row of a change table.
struct SChange {
    int line = 0;
    std::string panel, control, action, property, observation, shown;
};

bool ParseTable(const std::string& file, std::vector<SChange>* rows) {
    std::string bytes, error;
    if (!ReadToolFile(file, kMaxTableBytes, &bytes, &error)) {
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
        printf("Change table %s: cannot be read\n", file.c_str());
        return false;
    }
    std::istringstream in(bytes);
    std::string text;
    int number = 0;
    bool ok = true;
    while (std::getline(in, text)) {
        ++number;
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        if (Trim(text).empty())
            continue;
        std::vector<std::string> cells;
        size_t start = 0;
        while (true) {
            const size_t bar = text.find('|', start);
            cells.push_back(Trim(text.substr(start, bar == std::string::npos ? bar : bar - start)));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        if (cells.size() < 5 || cells.size() > 6 || cells[0].empty() || cells[1].empty() ||
            cells[2].empty() || cells[4].empty()) {
            printf("Change table %s line %d: not PANEL | CONTROL | ACTION | PROPERTY | "
                   "OBSERVATION [| SHOWN]\n",
                   file.c_str(), number);
            ok = false;
            continue;
        }
        SChange row;
        row.line = number;
        row.panel = cells[0];
        row.control = cells[1];
        row.action = cells[2];
        row.property = cells[3];
        row.observation = cells[4];
        row.shown = cells.size() > 5 ? cells[5] : std::string();
        rows->push_back(row);
    }
    return ok;
}

// The wave filter whose subdevice name ends with `suffix`; null when none.
const win_computer::SWaveFilter* FilterBySuffix(const std::vector<win_computer::SWaveFilter>& all,
                                                const std::string& suffix) {
    const std::u16string wanted(suffix.begin(), suffix.end());
    return win_computer::FindFilter(all, wanted);
}

// The text of attribute `name` in the element that starts at `tag`; false without one.
bool AttributeOf(const std::string& tag, const std::string& name, std::string* value) {
    std::string key = " ";
    key += name;
    key += "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos)
        return false;
    const size_t from = at + key.size();
    const size_t to = tag.find('"', from);
    if (to == std::string::npos)
        return false;
    *value = tag.substr(from, to - from);
    return true;
}

// The "Value" that the program's "Profile.xml" (in its data folder) holds for the property
// with the UI name `uiName` of the effect `effect`; false when the file or the entry is missing.
bool SavedDeviceInfo(const std::string& effect, const std::string& uiName, std::string* got) {
    const std::filesystem::path file =
        std::filesystem::path(HxSandboxRoot()) / "ProgramData" / "Vistaro" / "Profile.xml";
    std::string text, error;
    if (!ReadToolFile(file.string(), size_t(16) << 20, &text, &error))
        return false;
    size_t at = 0;
    while ((at = text.find("<ApoEffect ", at)) != std::string::npos) {
        const size_t end = text.find('>', at);
        std::string name;
        if (end == std::string::npos)
            return false;
        const size_t next = text.find("</ApoEffect>", end);
        if (AttributeOf(text.substr(at, end - at), "Name", &name) && name == effect) {
            const std::string body = text.substr(end, next == std::string::npos ? next : next - end);
            size_t p = 0;
            while ((p = body.find("<Property ", p)) != std::string::npos) {
                const size_t close = body.find('>', p);
                const std::string tag = body.substr(p, close == std::string::npos ? close : close - p);
                std::string ui;
                if (AttributeOf(tag, "UIName", &ui) && ui == uiName)
                    return AttributeOf(tag, "Value", got);
                p += 10;
            }
        }
        at = end;
    }
    return false;
}

// A 32-bit value the configuration library keeps for an endpoint of the headset (in the
// machine's registry, one key per endpoint): the first endpoint's that holds `name`, of the
// capture endpoints only for "capture:NAME" and of the render endpoints for "render:NAME".
bool KeptValue(std::string name, std::string* got) {
    std::u16string flow;
    for (const auto& [prefix, id] : {std::pair{"capture:", u"{0.0.1."}, {"render:", u"{0.0.0."}})
        if (name.compare(0, strlen(prefix), prefix) == 0) {
            name.erase(0, strlen(prefix));
            flow = id;
        }
    HKEY endpoints = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HX70\\Cfglink\\Endpoints", 0, KEY_READ,
                      &endpoints) != ERROR_SUCCESS)
        return false;
    bool found = false;
    WCHAR id[256];
    for (DWORD i = 0; !found; ++i) {
        DWORD chars = DWORD(std::size(id));
        if (RegEnumKeyExW(endpoints, i, id, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (std::u16string_view(id).compare(0, flow.size(), flow) != 0)
            continue;
        LONG value = 0;
        DWORD bytes = sizeof value;
        if (RegGetValueW(endpoints, id, Wide(name).c_str(), RRF_RT_REG_BINARY, nullptr, &value,
                         &bytes) == ERROR_SUCCESS &&
            bytes == sizeof value) {
            *got = std::to_string(value);
            found = true;
        }
    }
    RegCloseKey(endpoints);
    return found;
}

// Reads what an observation names; its reading in *got. False when it cannot be read at all.
//   fx:[FILTER:]FIELD        an effect setting by the effects filter's field name, read as a
//                            GET of the wave filter's effect settings (EffectFieldNames)
//   unit:ID:SELECTOR[:CH]    the headset's control CUR
//   node:NODE:PROPERTY[:CH]  the topology filter's node property (as --control reads it)
//   format:FILTER            the wave filter's device format: RATE/BITS/CHANNELS
//   terminal:type            the output terminal type the topology switches to
//   saved:EFFECT:UINAME      the program's own setting as "Profile.xml" holds it
//   kept:[render:|capture:]NAME[@f]  a value the configuration library keeps for an endpoint
//                            (f: a float)
//   effect:[FILTER:]ID[:ITEM[:SUB]]@[f|b]N  word N (f: a float word, b: byte N) of the wave
//                            filter's effect setting as --get reads it; without FILTER (a
//                            subdevice name's end) the first render filter's, or the first
//                            capture filter's for the microphone ids
bool ReadObservation(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model,
                     const std::string& what, std::string* got) {
    const size_t colon = what.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = what.substr(0, colon);
    const std::string rest = what.substr(colon + 1);
    char text[64];
    if (kind == "fx") {
        const size_t split = rest.rfind(':');
        const std::string filter = split == std::string::npos ? std::string() : rest.substr(0, split);
        const std::string field = split == std::string::npos ? rest : rest.substr(split + 1);
        double value = 0;
        if (!ReadEffectField(rig, filter, field, &value))
            return false;
        snprintf(text, sizeof text, "%g", value);
        *got = text;
        return true;
    }
    if (kind == "unit") {
        unsigned id = 0, selector = 0, channel = 0;
        if (std::sscanf(rest.c_str(), "%u:%u:%u", &id, &selector, &channel) < 2 || id > 255 ||
            selector > 255 || channel > 255)
            return false;
        HxUsb::SControlKey key;
        key.endpoint = false;
        key.id = uint8_t(id);
        key.selector = uint8_t(selector);
        key.channel = uint8_t(channel);
        const auto it = model.controls.find(key);
        if (it == model.controls.end())
            return false;
        snprintf(text, sizeof text, "%lld", static_cast<long long>(it->second.cur));
        *got = text;
        return true;
    }
    if (kind == "node") {
        const std::u16string link = win_computer::TopologyFilterLink();
        HANDLE h = nullptr;
        if (link.empty() || !NT_SUCCESS(rig.Open(link, &h)))
            return false;
        std::string out;
        const NTSTATUS status = win_computer::RunControl(rig.Process(), h, rest, &out);
        rig.Close(h);
        const size_t eq = out.rfind("= ");
        if (!NT_SUCCESS(status) || eq == std::string::npos)
            return false;
        *got = out.substr(eq + 2);
        return true;
    }
    if (kind == "terminal") {
        // The output terminal type the topology's terminal-type list node holds now.
        const std::u16string link = win_computer::TopologyFilterLink();
        HANDLE h = nullptr;
        if (link.empty() || !NT_SUCCESS(rig.Open(link, &h)))
            return false;
        win_computer::STopologyView view;
        bool found = false;
        if (NT_SUCCESS(win_computer::ReadTopology(rig.Process(), h, &view)))
            for (ULONG node = 0; node < view.Nodes.size() && !found; ++node) {
                LONG type = 0;
                ULONG returned = 0;
                found = NT_SUCCESS(win_computer::NodeProperty(
                            rig.Process(), h, node, KSPROPSETID_DevSpecificList, 2,
                            KSPROPERTY_TYPE_GET, -1, &type, sizeof type, &returned)) &&
                        returned == sizeof type;
                if (found) {
                    snprintf(text, sizeof text, "%ld", long(type));
                    *got = text;
                }
            }
        rig.Close(h);
        return found;
    }
    if (kind == "saved") {
        const size_t split = rest.find(':');
        return split != std::string::npos &&
               SavedDeviceInfo(rest.substr(0, split), rest.substr(split + 1), got);
    }
    if (kind == "kept") {
        // NAME@f: the value is a float.
        const bool asFloat = rest.size() > 2 && rest.compare(rest.size() - 2, 2, "@f") == 0;
        if (!KeptValue(asFloat ? rest.substr(0, rest.size() - 2) : rest, got))
            return false;
        if (asFloat) {
            const LONG bits = LONG(std::strtol(got->c_str(), nullptr, 10));
            float v = 0;
            memcpy(&v, &bits, 4);
            snprintf(text, sizeof text, "%g", double(v));
            *got = text;
        }
        return true;
    }
    if (kind == "effect") {
        const size_t at = rest.find('@');
        if (at == std::string::npos || at + 1 >= rest.size())
            return false;
        std::vector<ULONG> parts;
        std::string filter;
        std::istringstream ids(rest.substr(0, at));
        for (std::string part; std::getline(ids, part, ':');) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(part.c_str(), &end, 0);
            if (parts.empty() && filter.empty() && !part.empty() && end == part.c_str()) {
                filter = part;  // a subdevice name's end before the id
                continue;
            }
            if (part.empty() || *end)
                return false;
            parts.push_back(ULONG(v));
        }
        // @N a 32-bit integer word, @fN a float word, @bN a byte.
        const char form = rest[at + 1] == 'f' || rest[at + 1] == 'b' ? rest[at + 1] : 'i';
        char* end = nullptr;
        const char* index = rest.c_str() + at + 1 + (form == 'i' ? 0 : 1);
        const unsigned long n = std::strtoul(index, &end, 10);
        const size_t width = form == 'b' ? 1 : 4;
        if (*end || end == index || n >= 64 || parts.empty() || parts.size() > 3)
            return false;
        const auto filters = win_computer::WaveFilters();
        const win_computer::SWaveFilter* f = nullptr;
        if (!filter.empty()) {
            f = FilterBySuffix(filters, filter);
        } else {
            const GUID& category =
                IsCaptureEffect(parts[0]) ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER;
            for (const win_computer::SWaveFilter& one : filters)
                for (const GUID& g : one.Categories)
                    if (!f && IsEqualGUID(g, category))
                        f = &one;
        }
        HANDLE h = nullptr;
        if (!f || !NT_SUCCESS(rig.Open(f->Link, &h)))
            return false;
        CHxKsControl ks(rig.Process(), h);
        std::vector<UCHAR> bytes;
        const NTSTATUS status = GetEffect(ks, parts, &bytes);
        rig.Close(h);
        if (!NT_SUCCESS(status) || bytes.size() < width * (n + 1))
            return false;
        if (form == 'f') {
            float v = 0;
            memcpy(&v, bytes.data() + 4 * n, 4);
            snprintf(text, sizeof text, "%g", double(v));
        } else if (form == 'b') {
            snprintf(text, sizeof text, "%u", unsigned(bytes[n]));
        } else {
            int32_t v = 0;
            memcpy(&v, bytes.data() + 4 * n, 4);
            snprintf(text, sizeof text, "%ld", long(v));
        }
        *got = text;
        return true;
    }
    if (kind == "format") {
        const auto filters = win_computer::WaveFilters();
        const win_computer::SWaveFilter* f = FilterBySuffix(filters, rest);
        HANDLE h = nullptr;
        if (!f || !NT_SUCCESS(rig.Open(f->Link, &h)))
            return false;
        CHxKsControl ks(rig.Process(), h);
        std::vector<UCHAR> bytes;
        const NTSTATUS status = GetEffect(ks, {2}, &bytes);
        rig.Close(h);
        if (!NT_SUCCESS(status) || bytes.size() < sizeof(WAVEFORMATEX) - 2)
            return false;
        WAVEFORMATEX w{};
        memcpy(&w, bytes.data(), std::min(bytes.size(), sizeof w));
        unsigned bits = w.wBitsPerSample;
        if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && bytes.size() >= 20) {
            WORD valid = 0;
            memcpy(&valid, bytes.data() + 18, sizeof valid);
            if (valid)
                bits = valid;
        }
        snprintf(text, sizeof text, "%u/%u/%u", unsigned(w.nSamplesPerSec), bits,
                 unsigned(w.nChannels));
        *got = text;
        return true;
    }
    return false;
}

// Whether a reading is the expected value: numbers compare as numbers (within a thousandth),
// other readings as text; a format reading may leave out its trailing parts.
bool Matches(const std::string& got, const std::string& expected) {
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = std::strtod(got.c_str(), &end1);
    const double b = std::strtod(expected.c_str(), &end2);
    if (!got.empty() && !expected.empty() && !*end1 && !*end2)
        return std::fabs(a - b) <= 1e-3 * std::max(1.0, std::fabs(b));
    return got == expected || (got.size() > expected.size() &&
                               got.compare(0, expected.size(), expected) == 0 &&
                               got[expected.size()] == '/');
}

// Runs the clock until the observation shows its value (30 s of it at most); the last reading
// in *got.
bool AwaitObservation(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model,
                      const std::string& observation, std::string* got) {
    std::string what, expected;
    if (!SplitValue(observation, &what, &expected))
        return false;
    if (expected == "none") {
        // The driver holds no such value at all.
        const bool read = ReadObservation(rig, model, what, got);
        if (!read)
            *got = "none";
        return !read;
    }
    const auto limit = sim_program_detail::ClockLimit(30);
    while (true) {
        got->clear();
        const bool read = ReadObservation(rig, model, what, got);
        if (read && Matches(*got, expected))
            return true;
        if (sim_program_detail::ClockPassed(limit)) {
            if (!read)
                *got = "unreadable";
            return false;
        }
        Run(10);
    }
}

// One action on a control: click, drag=FRACTION, choose=INDEX or type=TEXT.
bool DriveAction(DWORD pid, const std::string& control, const std::string& action) {
    std::string verb = action, value;
    const size_t eq = action.find('=');
    if (eq != std::string::npos) {
        verb = action.substr(0, eq);
        value = action.substr(eq + 1);
    }
    if (verb == "click") {
        const HWND w = WindowHolding(pid, control);
        if (!w || !Click(pid, Wide(control)))
            return false;
        WaitUntilHandled(w);
        Run(200);
        return true;
    }
    if (verb == "drag")
        return DragSlider(pid, control + "=" + value);
    if (verb == "choose")
        return ChooseItem(pid, control + "=" + value);
    if (verb == "select")
        return SelectComboItem(pid, Wide(control), Wide(value));
    if (verb == "type") {
        if (!Click(pid, Wide(control)))
            return false;
        Run(200);
        return TypeText(value);
    }
    if (verb == "enter") {
        // What the box holds chosen whole (Ctrl+A), the text typed over it and confirmed with
        // the Return key, as a user types a new value.
        CxSkinDialog* owner = nullptr;
        CxSkinCtrl* box = FindControl(pid, Wide(control), &owner);
        if (!box || !TypeText(owner, box, u"\x01" + Wide(value) + u"\r"))
            return false;
        WaitUntilHandled(owner->m_hWnd);
        Run(200);
        return true;
    }
    return false;
}

// The row's control driven as its action says; ";wait=MS" after the action lets the program
// run that long before the driver is looked at (a change that makes the driver announce its
// devices again, which rebuilds the panel).
bool Drive(DWORD pid, const SChange& row) {
    std::string action = row.action;
    int settle = 0;
    const size_t semicolon = action.find(';');
    if (semicolon != std::string::npos) {
        const std::string extra = Trim(action.substr(semicolon + 1));
        if (extra.compare(0, 5, "wait=") != 0)
            return false;
        settle = atoi(extra.c_str() + 5);
        action = Trim(action.substr(0, semicolon));
    }
    if (!DriveAction(pid, row.control, action))
        return false;
    Run(settle);
    return true;
}

// The panel shown in the content frame unless it shows already; "-" is a control outside the
// content frame (the main window's strips), which shows as it is.
bool EnsurePanel(DWORD pid, const std::string& panel) {
    if (panel == "-" || Narrow(ShownPanel(pid)) == panel)
        return true;
    return ShowPanel(pid, Wide(panel));
}

// Waits until the control shows the row's last column (a real-time wait: the panel reads the
// driver as it refreshes).
bool AwaitShown(DWORD pid, const SChange& row, std::string* state) {
    if (row.shown.empty())
        return true;
    std::string what, expected;
    if (!SplitValue(row.shown, &what, &expected))
        return false;
    const auto limit = sim_program_detail::ClockLimit(10);
    while (true) {
        state->clear();
        const bool read = ControlState(pid, row.control, state);
        // A combo box's state goes on with its label and list after the item's index.
        std::string shown = read ? state->substr(state->find(' ') + 1) : std::string();
        if (state->compare(0, 5, "item ") == 0)
            shown = shown.substr(0, shown.find(' '));
        if (read && Matches(shown, expected) && state->compare(0, what.size(), what) == 0)
            return true;
        if (sim_program_detail::ClockPassed(limit))
            return false;
        Run(10);
    }
}

// The per-channel loudness of what reached the headset in one slice of time.
struct SSlice {
    std::vector<double> squares;
    std::vector<uint64_t> counts;
};

}  // namespace sim_program_changes_detail

using namespace sim_program_changes_detail;

bool ObserveStep(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model,
                 const std::string& observation) {
    std::string got;
    const bool ok = AwaitObservation(rig, model, observation, &got);
    const size_t eq = observation.rfind('=');
    printf("Observed %s: %s\n", observation.substr(0, eq).c_str(), got.c_str());
    return ok;
}

bool DragSlider(DWORD pid, const std::string& spec, bool byMouse) {
    std::string name, value;
    if (!SplitValue(spec, &name, &value))
        return false;
    char* end = nullptr;
    const double fraction = std::strtod(value.c_str(), &end);
    if (*end || !(fraction >= 0 && fraction <= 1))
        return false;
    HWND w = WindowHolding(pid, name);
    POINT from{}, to{};
    bool found = false;
    RunOnWindowThread(w, [&] {
        auto* slider = dynamic_cast<CxSkinSlider*>(ControlIn(w, name));
        if (!slider || slider->GetOrientation() < 0 || slider->GetOrientation() > 1)
            return;
        RECT host{};
        slider->GetRectInHost(&host);
        const RECT thumb = slider->GetThumbRect();
        const RECT track = slider->GetTrackRect();
        from = POINT{host.left + (thumb.left + thumb.right) / 2,
                     host.top + (thumb.top + thumb.bottom) / 2};
        to = from;
        if (slider->GetOrientation() == 1)
            to.x = host.left + track.left + LONG(std::lround(fraction * (track.right - track.left)));
        else
            to.y = host.top + track.bottom - LONG(std::lround(fraction * (track.bottom - track.top)));
        found = true;
    });
    if (!found)
        return false;
    constexpr int kMoves = 8;
    if (byMouse) {
        POINT screenFrom = from, screenTo = to;
        ::ClientToScreen(w, &screenFrom);
        ::ClientToScreen(w, &screenTo);
        PointerTo(screenFrom.x, screenFrom.y);
        PointerButton(HxButton::Left, true);
        for (int i = 1; i <= kMoves; ++i) {
            // The window follows the hand: each step is handled before the next.
            WaitUntilHandled(w);
            PointerTo(screenFrom.x + (screenTo.x - screenFrom.x) * i / kMoves,
                      screenFrom.y + (screenTo.y - screenFrom.y) * i / kMoves);
        }
        PointerButton(HxButton::Left, false);
    } else {
        PostMouse(w, WM_MOUSEMOVE, 0, from);
        PostMouse(w, WM_LBUTTONDOWN, MK_LBUTTON, from);
        for (int i = 1; i <= kMoves; ++i) {
            const POINT at{from.x + (to.x - from.x) * i / kMoves,
                           from.y + (to.y - from.y) * i / kMoves};
            PostMouse(w, WM_MOUSEMOVE, MK_LBUTTON, at);
        }
        PostMouse(w, WM_LBUTTONUP, 0, to);
    }
    WaitUntilHandled(w);
    Run(200);
    std::string state;
    ControlState(pid, name, &state);
    printf("Dragged %s from (%ld,%ld) to (%ld,%ld): %s\n", name.c_str(), long(from.x),
           long(from.y), long(to.x), long(to.y), state.empty() ? "gone" : state.c_str());
    return true;
}

bool ChooseItem(DWORD pid, const std::string& spec) {
    std::string name, value;
    if (!SplitValue(spec, &name, &value))
        return false;
    char* end = nullptr;
    const long index = std::strtol(value.c_str(), &end, 10);
    if (*end || index < 0)
        return false;
    HWND w = WindowHolding(pid, name);
    POINT at{};
    bool found = false;
    RunOnWindowThread(w, [&] {
        auto* combo = dynamic_cast<CxSkinComboBox*>(ControlIn(w, name));
        if (!combo || !combo->GetDropButton() || index >= combo->GetCount())
            return;
        RECT button{};
        combo->GetDropButton()->GetRectInHost(&button);
        at = POINT{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
        found = true;
    });
    if (!found)
        return false;
    PostMouse(w, WM_MOUSEMOVE, 0, at);
    PostMouse(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMouse(w, WM_LBUTTONUP, 0, at);
    WaitUntilHandled(w);
    // The drop list, once it shows: the item's place in it.
    HWND list = nullptr;
    POINT pick{};
    for (int attempt = 0; attempt < 100 && !list; ++attempt) {
        RunOnWindowThread(w, [&] {
            auto* combo = dynamic_cast<CxSkinComboBox*>(ControlIn(w, name));
            CxSkinDropList* drop = combo ? combo->GetDropList() : nullptr;
            CxSkinDropListItem* item = drop ? drop->GetItem(int(index)) : nullptr;
            if (!item || !drop->m_hWnd || !::IsWindowVisible(drop->m_hWnd))
                return;
            const RECT r = item->GetRect();
            pick = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            list = drop->m_hWnd;
        });
        if (!list)
            Run(10);
    }
    if (!list)
        return false;
    PostMouse(list, WM_MOUSEMOVE, 0, pick);
    PostMouse(list, WM_LBUTTONDOWN, MK_LBUTTON, pick);
    PostMouse(list, WM_LBUTTONUP, 0, pick);
    WaitUntilHandled(list);
    WaitUntilHandled(w);
    Run(200);
    std::string state;
    ControlState(pid, name, &state);
    printf("Chose %s item %ld: %s\n", name.c_str(), index, state.empty() ? "gone" : state.c_str());
    return true;
}

bool TypeText(const std::string& text) {
    HxInjectText(Wide(text));
    Run(200);
    return true;
}

bool ControlState(DWORD pid, const std::string& name, std::string* state) {
    // Read on the window's thread: a device arrival may rebuild the panel meanwhile. A button
    // gives its check state, a slider its position, a combo box the item it shows and then
    // (on a line of its own) its whole list, any other control its text.
    HWND w = WindowHolding(pid, name);
    std::string text;
    RunOnWindowThread(w, [&] {
        CxSkinCtrl* c = ControlIn(w, name);
        char line[64] = {};
        if (auto* button = c ? dynamic_cast<IxSkinButton*>(c) : nullptr) {
            snprintf(line, sizeof line, "check %d", button->GetCheck());
            text = line;
        } else if (auto* slider = c ? dynamic_cast<IxSkinSlider*>(c) : nullptr) {
            snprintf(line, sizeof line, "position %.0f", double(slider->GetPos()));
            text = line;
        } else if (auto* combo = c ? dynamic_cast<CxSkinComboBox*>(c) : nullptr) {
            snprintf(line, sizeof line, "item %d ", combo->GetCurSel());
            text = line;
            text += Narrow(combo->GetLabelText());
            text += "\nControl ";
            text += name;
            text += ": ";
            text += ListState(c);
        } else if (auto* box = c ? dynamic_cast<IxSkinTextBox*>(c) : nullptr) {
            // What the box holds (its hint while it is empty).
            text = "text ";
            text += Narrow(box->GetText());
        } else if (c) {
            text = "text ";
            text += Narrow(c->GetText());
        }
    });
    if (text.empty())
        return false;
    *state = text;
    return true;
}

bool CheckPanelList(DWORD pid, const std::string& file) {
    bool read = false;
    const std::vector<std::string> listed = ReadLines(file, &read);
    if (!read) {
        printf("Panel list %s: cannot be read\n", file.c_str());
        return false;
    }
    // The link answers on the main window's thread, as the panels ask it.
    std::vector<std::string> offered;
    const bool asked = RunOnWindowThread(MainWindow(pid), [&offered] {
        auto* link = dynamic_cast<CDriverInstance*>(GetDriverInstance());
        if (!link)
            return;
        std::vector<int> kinds;
        for (const DeviceEntry& e : link->GetDeviceListCopy())
            if (std::find(kinds.begin(), kinds.end(), e.identity.nKind) == kinds.end())
                kinds.push_back(e.identity.nKind);
        const std::vector<std::u16string> features = PanelFeatures();
        for (int kind : kinds)
            for (const std::u16string& feature : features) {
                std::u16string key = link->KindName(kind);
                key += feature;
                // Only the panels the factory makes: a feature of one kind's panel need not
                // be a panel of another kind.
                if (handler_factory::FindFactoryRow(key) >= 0 && link->IsSupported(key))
                    offered.push_back(Narrow(key));
            }
    });
    if (!asked) {
        printf("Panel list: the driver link could not be asked\n");
        return false;
    }
    printf("Panels the driver link supports (%zu):", offered.size());
    for (const std::string& p : offered)
        printf(" %s", p.c_str());
    printf("\n");
    bool same = true;
    for (const std::string& p : listed)
        if (std::find(offered.begin(), offered.end(), p) == offered.end()) {
            printf("Panel list: %s is listed but the link does not support it\n", p.c_str());
            same = false;
        }
    for (const std::string& p : offered)
        if (std::find(listed.begin(), listed.end(), p) == listed.end()) {
            printf("Panel list: %s is supported but not listed\n", p.c_str());
            same = false;
        }
    // An offered panel without its layout would leave the content frame empty.
    const std::filesystem::path skin =
        std::filesystem::path(HX_CONTROL_PROGRAM_DATA) / "Skin" / "Vistaro";
    for (const std::string& p : offered) {
        std::string layout = "apo";
        layout += p;
        layout += ".qvl";
        if (!std::filesystem::exists(skin / layout)) {
            printf("Panel list: %s is supported but has no layout\n", p.c_str());
            same = false;
        }
    }
    if (same)
        printf("Panel list: the link supports the %zu listed panels\n", listed.size());
    return same;
}

// A row's observations: one, or several joined by "&".
std::vector<std::string> Observations(const SChange& row) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t amp = row.observation.find('&', start);
        out.push_back(
            Trim(row.observation.substr(start, amp == std::string::npos ? amp : amp - start)));
        if (amp == std::string::npos)
            return out;
        start = amp + 1;
    }
}

bool RunChangeTable(win_computer::CComputer& rig, HxUsb::CUsbDeviceModel& model, DWORD pid,
                    const std::string& file, bool recheck) {
    std::vector<SChange> rows;
    if (!ParseTable(file, &rows))
        return false;
    // After the restart only the last row of each observation stands; a row's shown state only
    // when the row is the last of all its observations.
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < rows.size(); ++i)
        for (const std::string& one : Observations(rows[i])) {
            std::string what, expected;
            SplitValue(one, &what, &expected);
            last[what] = i;
        }
    const char* name = recheck ? "Recheck" : "Change";
    bool all = true;
    size_t checked = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SChange& row = rows[i];
        std::vector<std::string> standing;
        for (const std::string& one : Observations(row)) {
            std::string what, expected;
            SplitValue(one, &what, &expected);
            if (!recheck || last[what] == i)
                standing.push_back(one);
        }
        if (standing.empty())
            continue;
        const bool whole = standing.size() == Observations(row).size();
        bool ok = EnsurePanel(pid, row.panel);
        if (ok && !recheck) {
            ok = Drive(pid, row);
            if (!ok)
                printf("%s %s %s %s: the control could not be driven\n", name, row.panel.c_str(),
                       row.control.c_str(), row.action.c_str());
        }
        for (const std::string& one : standing) {
            if (!ok)
                break;
            std::string got;
            ok = AwaitObservation(rig, model, one, &got);
            printf("%s %s %s %s (%s): %s %s (%s)\n", name, row.panel.c_str(), row.control.c_str(),
                   row.action.c_str(), row.property.c_str(), one.c_str(), ok ? "seen" : "not seen",
                   got.c_str());
        }
        std::string state;
        if (ok && whole && !row.shown.empty()) {
            // The change may have had the panel rebuilt or another one shown.
            ok = EnsurePanel(pid, row.panel) && AwaitShown(pid, row, &state);
            printf("%s %s %s shows %s%s\n", name, row.panel.c_str(), row.control.c_str(),
                   state.empty() ? "nothing" : state.c_str(), ok ? "" : ", not as the table says");
        }
        all = all && ok;
        ++checked;
    }
    printf("%s table %s: %zu row(s) %s\n", name, file.c_str(), checked,
           all ? "all seen at the driver" : "with failures");
    return all && checked > 0;
}

struct CSinkListener::SState {
    std::mutex lock;
    SSlice slice;
};

CSinkListener::CSinkListener(HxUsb::CUsbDeviceModel& model)
    : m_Model(model), m_State(std::make_shared<SState>()) {
    std::shared_ptr<SState> state = m_State;
    HxUsb::CUsbDeviceModel* observed = &model;
    // Called under the model's lock, so the active setting can be looked at here.
    m_Model.onOutPacket = [state, observed](uint8_t endpoint, std::span<const uint8_t> packet) {
        const HxUsb::SAlternate* a = observed->ActiveAlternateOf(endpoint);
        if (!a || !a->channels || !a->subframeBytes || a->subframeBytes > 4)
            return;
        const uint32_t frame = a->channels * a->subframeBytes;
        const double full = std::ldexp(1.0, int(8 * a->subframeBytes - 1));
        std::lock_guard hold(state->lock);
        SSlice& s = state->slice;
        if (s.squares.size() < a->channels) {
            s.squares.resize(a->channels, 0.0);
            s.counts.resize(a->channels, 0);
        }
        for (size_t at = 0; at + frame <= packet.size(); at += frame)
            for (uint32_t c = 0; c < a->channels; ++c) {
                const uint8_t* p = packet.data() + at + c * a->subframeBytes;
                uint32_t raw = 0;
                for (uint32_t b = 0; b < a->subframeBytes; ++b)
                    raw |= uint32_t(p[b]) << (8 * b);
                const int shift = int(32 - 8 * a->subframeBytes);
                const double v = double(int32_t(raw << shift) >> shift) / full;
                s.squares[c] += v * v;
                ++s.counts[c];
            }
    };
}

CSinkListener::~CSinkListener() {
    m_Model.onOutPacket = nullptr;
}

bool CSinkListener::Listen(int ms, const std::function<bool()>& playing) {
    constexpr double kAudible = 1e-3;  // -60 dB of full scale, as an RMS level
    std::vector<std::string> heard;
    const auto limit = sim_program_detail::ClockLimit(60);
    for (int t = 0;; t += 20) {
        // Past `ms`, `playing` is asked every 100 ms of simulated time.
        if (t >= ms && (!playing || sim_program_detail::ClockPassed(limit) ||
                        ((t - ms) % 100 == 0 && !playing())))
            break;
        Run(20);
        SSlice slice;
        {
            std::lock_guard hold(m_State->lock);
            std::swap(slice, m_State->slice);
        }
        std::string group;
        for (size_t c = 0; c < slice.squares.size(); ++c)
            if (slice.counts[c] && std::sqrt(slice.squares[c] / double(slice.counts[c])) > kAudible) {
                if (!group.empty())
                    group += "+";
                group += std::to_string(c);
            }
        if (!group.empty() && (heard.empty() || heard.back() != group))
            heard.push_back(group);
    }
    printf("Sink heard:");
    for (const std::string& g : heard)
        printf(" %s", g.c_str());
    printf("%s\n", heard.empty() ? " nothing" : "");
    return !heard.empty();
}

}  // namespace hx70sim
