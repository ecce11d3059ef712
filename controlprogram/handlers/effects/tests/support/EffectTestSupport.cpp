/*
 * Answers the fake vendor library's property calls from a table of texts, keyed by endpoint and
 * property name, and supplies the pictures, message box answers and control lookups the panel
 * tests need. Install hooks the table into the fake; from then on every call goes through Answer,
 * which applies scripted failures first, then stores and logs a write or looks up a read.
 * Properties without an entry are left to the fake's own rules. Calls may come from several
 * threads, so one lock guards the table and the log. The hook keeps a plain pointer to the object,
 * which must outlive it.
 */
#include "controlprogram/handlers/effects/tests/support/EffectTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "platform/gfx/Surface.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

namespace effect_test {

// For names and numbers in comparisons and logs. Each code unit outside ASCII becomes one question
// mark, so a surrogate pair gives two.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

void ScriptedDevices::Install() {
    // The hook is part of the fake's shared state, so it is set under the fake's own lock, not
    // under this object's.
    std::lock_guard hold(vf::Lock());
    vf::State().propertyHook = [this](const vf::Call& call, BYTE* value) {
        return Answer(call.identity.ulLibraryValue, call.name, call.set != 0, call.value.data(),
                      call.value.size(), value, call.args);
    };
}

// The marks set by MarkFloat and MarkChannelled survive, and so does the installed hook.
void ScriptedDevices::Clear() {
    std::lock_guard hold(m_lock);
    m_values.clear();
    m_failures.clear();
    m_log.clear();
}

// Changes the device behind the program's back: unlike a write through the hook it leaves no entry
// in the log. Sixteen characters hold the longest int, -2147483648, with its terminator.
void ScriptedDevices::Set(ULONG endpoint, const std::u16string& name, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetText(endpoint, name, std::u16string(text, text + std::strlen(text)));
}

void ScriptedDevices::SetText(ULONG endpoint, const std::u16string& name,
                              const std::u16string& text) {
    std::lock_guard hold(m_lock);
    m_values[{endpoint, name}] = text;
}

// Afterwards a read is left to the fake's rules, which is not the same as an error; Fail scripts
// an error code.
void ScriptedDevices::Remove(ULONG endpoint, const std::u16string& name) {
    std::lock_guard hold(m_lock);
    m_values.erase({endpoint, name});
}

std::optional<std::u16string> ScriptedDevices::Text(ULONG endpoint, const std::u16string& name) {
    std::lock_guard hold(m_lock);
    auto it = m_values.find({endpoint, name});
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

// Text that does not start with a number reads as 0, and a fraction is cut off: "1.750000" gives
// 1.
std::optional<int> ScriptedDevices::Value(ULONG endpoint, const std::u16string& name) {
    const std::optional<std::u16string> text = Text(endpoint, name);
    if (!text)
        return std::nullopt;
    return std::atoi(Narrow(*text).c_str());
}

// A write arrives as four raw bytes without a type. This mark makes Answer read them as a float,
// so 0.5 is kept as "0.500000".
void ScriptedDevices::MarkFloat(const std::u16string& name) {
    std::lock_guard hold(m_lock);
    m_floats.insert(name);
}

// Reads and writes fail independently, and code 0 lifts the failure. For a channelled property the
// name must include its channel, as built by Channel.
void ScriptedDevices::Fail(ULONG endpoint, const std::u16string& name, bool set, int code) {
    std::lock_guard hold(m_lock);
    if (code == 0)
        m_failures.erase({endpoint, name, set});
    else
        m_failures[{endpoint, name, set}] = code;
}

// The word is the position of the channel among the call's 32-bit arguments. Negative positions
// count as the first.
void ScriptedDevices::MarkChannelled(const std::u16string& name, int word) {
    std::lock_guard hold(m_lock);
    m_channelled[name] = word < 0 ? 0 : word;
}

// Builds the table key for one channel, such as "Name@-20".
std::u16string ScriptedDevices::Channel(const std::u16string& name, int channel) {
    const std::string n = std::to_string(channel);
    std::u16string out = name;
    out.push_back(u'@');
    out.append(n.begin(), n.end());
    return out;
}

std::vector<std::string> ScriptedDevices::Writes() {
    std::lock_guard hold(m_lock);
    return m_log;
}

void ScriptedDevices::ClearLog() {
    std::lock_guard hold(m_lock);
    m_log.clear();
}

std::optional<int> ScriptedDevices::Answer(ULONG endpoint, std::u16string name, bool set,
                                           const unsigned char* sent, size_t sentSize,
                                           unsigned char* out, const std::vector<BYTE>& args) {
    // Held for the whole answer, so a value and its log entry appear together and the log keeps
    // the order in which the writes came.
    std::lock_guard hold(m_lock);
    auto keyed = m_channelled.find(name);
    // The channel's word must lie wholly inside the arguments: for word 1 at least 8 bytes. A
    // shorter call keeps the plain name.
    if (keyed != m_channelled.end() && args.size() >= size_t(keyed->second + 1) * 4) {
        int channel;
        std::memcpy(&channel, args.data() + size_t(keyed->second) * 4, 4);
        name = Channel(name, channel);
    }
    // Checked before anything else, so a failing write changes neither table nor log and a failing
    // read leaves the output untouched.
    auto failure = m_failures.find({endpoint, name, set});
    if (failure != m_failures.end())
        return failure->second;
    if (set) {
        // Fewer than four bytes cannot hold an int or a float; such a write is passed on and not
        // logged.
        if (!sent || sentSize < 4)
            return std::nullopt;
        char text[64];
        // Float marks are set for the plain name, so the channel is cut off again. Without an "@"
        // the whole name remains.
        const std::u16string base = name.substr(0, name.find(u'@'));
        if (m_floats.count(base)) {
            float f;
            std::memcpy(&f, sent, 4);
            std::snprintf(text, sizeof text, "%f", double(f));
        } else {
            int v;
            std::memcpy(&v, sent, 4);
            std::snprintf(text, sizeof text, "%d", v);
        }
        // The stored text makes a later read return what was written.
        m_values[{endpoint, name}] = std::u16string(text, text + std::strlen(text));
        m_log.push_back(Narrow(name) + "=" + text);
        return 0;
    }
    auto it = m_values.find({endpoint, name});
    if (it == m_values.end())
        return std::nullopt;  // the fake's rules answer
    // A caller may ask without an output buffer and still gets success. The length is cut to the
    // buffer's 16-bit units less one for a terminator, which is not copied.
    if (out) {
        const size_t chars = std::min<size_t>(it->second.size(), CFGLINK_BUFFER_SIZE / 2 - 1);
        std::memcpy(out, it->second.data(), chars * 2);
    }
    return 0;
}

int MessageBoxScript::Show(const std::u16string& text, const std::u16string& title, UINT type) {
    // Recorded before the answer is chosen, so boxes without a scripted answer are listed too.
    shown.push_back({text, title, type});
    // The low three bits hold the button set; icon flags lie above them. A plain OK box gets IDOK,
    // a yes/no box with a question icon (0x24, masked to 4) gets IDNO.
    if (answers.empty())
        return (type & 7) ? IDNO : IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

namespace {

void Paint(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& paint) {
    auto s = hx::gfx::Surface::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Colours come as alpha, red, green, blue from the top byte down, and are
            // premultiplied for the surface.
            const uint32_t c = paint(x, y);
            s->SetPixel(x, y,
                        hx::gfx::Premultiply(
                            {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
        }
    s->WritePng(path);
}

// A rounded, framed plate.
std::function<uint32_t(int, int)> Plate(int w, int h, uint32_t body, uint32_t rim) {
    // Captures by value because the returned function outlives this call. The four corner pixels
    // are fully transparent.
    return [=](int x, int y) -> uint32_t {
        const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
        if (corner)
            return 0;
        return x == 0 || y == 0 || x == w - 1 || y == h - 1 ? rim : body;
    };
}

}  // namespace

void WriteFixtureImages(const std::string& folder) {
    std::filesystem::create_directories(folder);
    // Sizes appear twice below because a plate must know its last row and column to draw the rim.
    const auto at = [&](const char* name) { return folder + "/" + name; };
    Paint(at("Backdrop.png"), 8, 8, [](int, int) { return 0xFF1E2633u; });
    Paint(at("Button.png"), 64, 22, Plate(64, 22, 0xFF3A4A66, 0xFF7A8CB0));
    Paint(at("ButtonOver.png"), 64, 22, Plate(64, 22, 0xFF4A5E82, 0xFF9AACD0));
    Paint(at("ButtonDown.png"), 64, 22, Plate(64, 22, 0xFF2A72C8, 0xFFB0D0FF));
    Paint(at("ButtonDisable.png"), 64, 22, Plate(64, 22, 0xFF2C323C, 0xFF4A505A));
    Paint(at("Check.png"), 64, 22, Plate(64, 22, 0xFF2A8C5A, 0xFF8CE0B0));
    Paint(at("Uncheck.png"), 64, 22, Plate(64, 22, 0xFF3A4A66, 0xFF7A8CB0));
    Paint(at("BarV.png"), 6, 120, Plate(6, 120, 0xFF101620, 0xFF5A6A80));
    Paint(at("BarVColor.png"), 6, 120, Plate(6, 120, 0xFF3A9AE0, 0xFF80C0F0));
    Paint(at("BarVDisable.png"), 6, 120, Plate(6, 120, 0xFF20242A, 0xFF3A3E46));
    Paint(at("BarH.png"), 160, 6, Plate(160, 6, 0xFF101620, 0xFF5A6A80));
    Paint(at("Thumb.png"), 16, 10, Plate(16, 10, 0xFFE0E6F0, 0xFF6A7890));
    Paint(at("Field.png"), 160, 22, Plate(160, 22, 0xFFF2F4F8, 0xFF5A6E8C));
    Paint(at("Drop.png"), 18, 18, [](int x, int y) -> uint32_t {
        // A downward arrow: row 6 spans x 4 to 14, each row loses one pixel per side, and row 11
        // is the single pixel at x 9.
        return y >= 6 && y <= 11 && std::abs(x - 9) <= 11 - y ? 0xFF203040u : 0xFFC8D0E0u;
    });
    Paint(at("Logo.png"), 40, 40, [](int x, int y) -> uint32_t {
        const int dx = x - 20, dy = y - 20;
        return dx * dx + dy * dy < 380 ? 0xFF48A0E8u : 0u;
    });
}

// Lets tests write markup attributes in single quotes, without escapes in the C++ strings.
std::string Quote(std::string text) {
    std::replace(text.begin(), text.end(), '\'', '"');
    return text;
}

CxSkinCtrl* FindIn(CxSkinDialog* root, const char16_t* name) {
    return CBaseHandler::FindControlIn(root, name);
}

// The handler is the listener of the panel's canvas; null if no such canvas was built.
IHandler* HandlerOf(CxSkinDialog* root, const char16_t* canvasName) {
    CxSkinCtrl* canvas = FindIn(root, canvasName);
    return canvas ? canvas->GetListener() : nullptr;
}

namespace {

// Walks the whole tree depth first, also below the controls it styles. The layer must not be null.
void StyleTree(CLayerWnd* layer, const std::u16string& folder) {
    for (CLayerWnd* child = layer->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (auto* box = dynamic_cast<CxSkinTextBox*>(child)) {
            box->SetBackgroundImage((folder + u"Field.png").c_str());
        } else if (auto* combo = dynamic_cast<CxSkinComboBox*>(child)) {
            RECT r;
            combo->GetRect(&r);
            const int w = int(r.right - r.left), h = int(r.bottom - r.top);
            combo->SetLabelBkImage(folder + u"Field.png");
            combo->SetLabelRect(0, 0, w, h);
            // An 18 pixel wide button at the right edge. In a box 160 by 22 it covers x 140 to 158
            // and y 2 to 20, the exact size of Drop.png.
            combo->SetDropButtonRect(RECT{w - 20, 2, w - 2, h - 2});
            combo->SetDropButtonNormalImage(folder + u"Drop.png");
            combo->SetItemHeight(20);
            combo->SetDropListHeight(100);
            combo->SetTextColor(0xFF101820);
        }
        StyleTree(child, folder);
    }
}

}  // namespace

void StyleEditControls(CxSkinDialog* root, const std::u16string& skinFolder) {
    if (root)
        StyleTree(root, skinFolder);
}

}  // namespace effect_test
