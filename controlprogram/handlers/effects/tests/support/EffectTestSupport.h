// The harness the effect panel tests share: scripted devices behind the real driver link (live
// values per endpoint, failures per property, an ordered log of writes), fixture panels built
// from layout markup through the real layout controller into a headless skinned dialog whose
// handler is a recording main handler, and scripted answers for the message boxes.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <windows.h>

class CxSkinCtrl;
class CxSkinDialog;
class CQvlController;
class IHandler;

namespace effect_test {

// Devices behind the scripted configuration library. Values are kept as the library's text
// ("%d", or "%f" for names marked as float); a set of a name stores what the link sent.
class ScriptedDevices {
public:
    // Puts this object in the fake library's property hook (after every vf::Reset()).
    void Install();
    void Clear();

    void Set(ULONG endpoint, const std::u16string& name, int value);
    void SetText(ULONG endpoint, const std::u16string& name, const std::u16string& text);
    void Remove(ULONG endpoint, const std::u16string& name);
    std::optional<std::u16string> Text(ULONG endpoint, const std::u16string& name);
    std::optional<int> Value(ULONG endpoint, const std::u16string& name);
    // Sets of this name carry a float.
    void MarkFloat(const std::u16string& name);
    // Calls of this name with an argument block keep one value per channel (the block's first
    // 32-bit integer, or the one at `word`), under the name "NAME@CHANNEL" in
    // Set/SetText/Text/Value/Fail: a query answered from a table.
    void MarkChannelled(const std::u16string& name, int word = 0);
    static std::u16string Channel(const std::u16string& name, int channel);
    // A get (set false) or set (set true) of the name answers `code`; 0 removes the failure.
    void Fail(ULONG endpoint, const std::u16string& name, bool set, int code);
    // The sets seen, in order, as "name=value".
    std::vector<std::string> Writes();
    void ClearLog();

private:
    std::optional<int> Answer(ULONG endpoint, std::u16string name, bool set,
                              const unsigned char* sent, size_t sentSize, unsigned char* out,
                              const std::vector<BYTE>& args);

    std::mutex m_lock;
    std::map<std::pair<ULONG, std::u16string>, std::u16string> m_values;
    std::map<std::tuple<ULONG, std::u16string, bool>, int> m_failures;
    std::set<std::u16string> m_floats;
    std::map<std::u16string, int> m_channelled;
    std::vector<std::string> m_log;
};

// Answers of the message boxes, in order, and what was shown.
struct MessageBoxScript {
    struct Shown {
        std::u16string text;
        std::u16string title;
        UINT type;
    };
    std::deque<int> answers;  // an empty script answers IDNO (7) or IDOK (1)
    std::vector<Shown> shown;
    int Show(const std::u16string& text, const std::u16string& title, UINT type);
};

// A small set of skin images (buttons, check marks, slider bars and thumbs, fields, a drop
// button) written as PNG files to `folder` (a host path), named as the fixtures use them.
void WriteFixtureImages(const std::string& folder);

// The text of a file's lines joined, with single quotes for double ones (fixtures read better).
std::string Quote(std::string text);

// The control named `name` below `root` (depth first), or null.
CxSkinCtrl* FindIn(CxSkinDialog* root, const char16_t* name);
// The handler bound to the canvas of that name below `root`, or null.
IHandler* HandlerOf(CxSkinDialog* root, const char16_t* canvasName);

std::string Narrow(const std::u16string& text);

// Gives every text box and combo box below `root` the fixture look (field image, drop button)
// that their markup attributes cannot give them yet; `skinFolder` ends with a separator.
void StyleEditControls(CxSkinDialog* root, const std::u16string& skinFolder);

}  // namespace effect_test
