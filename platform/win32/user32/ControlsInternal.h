// Shared parts of the controls: the system classes made on first use, per-window state, the
// notifications to the parent and the flat drawing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

namespace hx::win32::controls {

// Registers the system class of that name ("Button", "SysListView32", ...) when it is one and
// not registered yet; false for any other name.
bool RegisterSystemClass(std::u16string_view name);
// The comctl32 classes (CommonControls.cpp) and the property sheet's (PropertySheet.cpp).
bool RegisterCommonClass(std::u16string_view upcased);
bool RegisterSheetClass(std::u16string_view upcased);

// Per-window state of one control class, kept until WM_NCDESTROY.
template <typename T>
class StateTable {
public:
    std::shared_ptr<T> Get(HWND h) {
        std::lock_guard hold(m_lock);
        auto it = m_states.find(h);
        return it == m_states.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Make(HWND h) {
        auto s = std::make_shared<T>();
        std::lock_guard hold(m_lock);
        m_states[h] = s;
        return s;
    }
    void Drop(HWND h) {
        std::lock_guard hold(m_lock);
        m_states.erase(h);
    }

private:
    std::mutex m_lock;
    std::map<HWND, std::shared_ptr<T>> m_states;
};

inline int ControlId(HWND h) { return int(GetWindowLongPtrW(h, GWLP_ID)); }
inline DWORD Style(HWND h) { return DWORD(GetWindowLongW(h, GWL_STYLE)); }
// The child with that id (the dialog manager's GetDlgItem for windows that are not dialogs).
inline HWND GetDlgItemOf(HWND parent, int id) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (ControlId(c) == id)
            return c;
    return nullptr;
}
// WM_COMMAND with the control's id and a notification code, to its parent.
inline void Command(HWND h, WORD code) {
    if (HWND parent = GetParent(h))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(ControlId(h), code), reinterpret_cast<LPARAM>(h));
}

// Flat drawing.
void Fill(HDC dc, const RECT& r, COLORREF color);
void Frame(HDC dc, const RECT& r, COLORREF color);
void Text(HDC dc, std::u16string_view text, RECT r, UINT format, COLORREF color);
std::u16string WindowText(HWND h);

// The vertical scroll bar a list draws inside its own client area, at the right of `area`
// (the part its rows scroll in): arrows that move a row, the track a page, and a thumb sized by
// the rows shown of `count`, placed by the first row shown.
constexpr int kScrollBarWidth = 16;
struct VScrollBar {
    RECT bar, up, down, thumb;
};
VScrollBar VScrollBarIn(const RECT& area, int top, int count, int shown);
// The rows a click on the bar moves the first row by (0 on the thumb).
int VScrollBarStep(const VScrollBar& bar, POINT at, int page);
void PaintVScrollBar(HDC dc, const VScrollBar& bar, bool enabled);

constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBorder = RGB(122, 122, 122);
constexpr COLORREF kLight = RGB(204, 204, 204);
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(160, 160, 160);
constexpr COLORREF kAccent = RGB(0, 120, 215);
constexpr COLORREF kSelection = RGB(204, 232, 255);

}  // namespace hx::win32::controls
