// user32's keyboard layouts: the installed list (the host's), each thread's active layout, and
// WM_INPUTLANGCHANGE to the thread's focus window when the layout changes.
#include <algorithm>
#include <map>
#include <mutex>

#include <hxuser.h>
#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::keyboard_detail {

// Answers the layout calls from one locked table: an ordered list of installed layouts and a map
// of the layouts threads have chosen. A thread without an entry uses the front of the list, so
// reordering the list changes what such threads get. LoadKeyboardLayoutW turns an identifier into
// an installed handle and may hand it to ActivateKeyboardLayout, which updates the table and then
// tells the thread's window. HxSetKeyboardLayouts replaces the list, falling back to this
// constant, so the list is never empty.
const HKL kUsEnglish = reinterpret_cast<HKL>(ULONG_PTR(0x04090409));

struct LayoutTable {
    std::mutex lock;
    std::vector<HKL> installed{kUsEnglish};
    std::map<DWORD, HKL> active;  // thread id -> layout
};

LayoutTable& TheLayouts() {
    static LayoutTable l;
    return l;
}

// The caller holds the table's lock, since both the map and the list are read here. front() relies
// on the list never being empty.
HKL ActiveLayoutOf(DWORD thread) {
    auto it = TheLayouts().active.find(thread);
    return it == TheLayouts().active.end() ? TheLayouts().installed.front() : it->second;
}

// The charset a layout's language writes in, for WM_INPUTLANGCHANGE.
WPARAM LayoutCharset(HKL hkl) {
    // The mask drops the sublanguage bits, so 0x0419 gives 0x19 and the answer 204.
    switch (reinterpret_cast<ULONG_PTR>(hkl) & 0x3FF) {  // the primary language
        case 0x19:                                       // Russian
        case 0x22:                                       // Ukrainian
            return 204;                                  // RUSSIAN_CHARSET
        case 0x11:                                       // Japanese
            return 128;                                  // SHIFTJIS_CHARSET
        case 0x12:                                       // Korean
            return 129;                                  // HANGUL_CHARSET
        case 0x04:                                       // Chinese
            return 134;                                  // GB2312_CHARSET
        default:
            return 0;  // ANSI_CHARSET
    }
}

}  // namespace hx::win32::keyboard_detail

using namespace hx::win32;
using namespace hx::win32::keyboard_detail;

HKL ActivateKeyboardLayout(HKL hkl, UINT flags) {
    const DWORD self = GetCurrentThreadId();
    HKL old, now;
    {
        std::lock_guard hold(TheLayouts().lock);
        auto& list = TheLayouts().installed;
        old = ActiveLayoutOf(self);
        const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(hkl);
        if (value == HKL_NEXT || value == HKL_PREV) {
            auto it = std::find(list.begin(), list.end(), old);
            size_t i = it == list.end() ? 0 : size_t(it - list.begin());
            // Both directions wrap. With three layouts, next from index 2 gives 3 % 3 = 0 and
            // previous from index 0 gives (0 + 3 - 1) % 3 = 2; adding the size first keeps the
            // unsigned index from passing below zero.
            i = value == HKL_NEXT ? (i + 1) % list.size() : (i + list.size() - 1) % list.size();
            now = list[i];
        } else if (std::find(list.begin(), list.end(), hkl) != list.end()) {
            now = hkl;
        } else {
            return Fail<HKL>(ERROR_INVALID_PARAMETER, nullptr);
        }
        // Written even when the layout stays the same: from here on the thread has its own entry
        // and no longer follows the front of the list.
        TheLayouts().active[self] = now;
        if (flags & KLF_REORDER) {
            // The lock has been held since `now` was found in the list, so find cannot return
            // end() here.
            list.erase(std::find(list.begin(), list.end(), now));
            list.insert(list.begin(), now);
        }
    }
    // The lock is released by now because SendMessageW runs the window's handler, which may ask
    // for the layout again, and std::mutex is not recursive.
    if (now != old) {
        HWND to = GetFocus();
        if (!to || GetWindowThreadProcessId(to, nullptr) != self)
            to = GetActiveWindow();
        if (to && GetWindowThreadProcessId(to, nullptr) == self)
            SendMessageW(to, WM_INPUTLANGCHANGE, LayoutCharset(now), reinterpret_cast<LPARAM>(now));
    }
    return old;
}

HKL GetKeyboardLayout(DWORD thread) {
    std::lock_guard hold(TheLayouts().lock);
    return ActiveLayoutOf(thread ? thread : GetCurrentThreadId());
}

int GetKeyboardLayoutList(int n, HKL* list) {
    std::lock_guard hold(TheLayouts().lock);
    const auto& installed = TheLayouts().installed;
    if (n == 0)
        return int(installed.size());
    // A partial list is never written: room for fewer than all the layouts fails.
    if (!list || n < 0 || size_t(n) < installed.size())
        return Fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    std::copy(installed.begin(), installed.end(), list);
    return int(installed.size());
}

HKL LoadKeyboardLayoutW(LPCWSTR id, UINT flags) {
    // Eight hexadecimal digits: the layout's identifier, its low word the language.
    std::u16string_view text = View(id);
    if (text.size() != 8)
        return Fail<HKL>(ERROR_INVALID_PARAMETER, nullptr);
    ULONG value = 0;
    for (char16_t c : text) {
        int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                    : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                             : -1;
        if (digit < 0)
            return Fail<HKL>(ERROR_INVALID_PARAMETER, nullptr);
        // Eight digits fill exactly 32 bits, so nothing is shifted out: "00000419" ends as 0x419.
        value = value << 4 | ULONG(digit);
    }
    // The first installed layout of the identifier's language.
    const ULONG language = value & 0xFFFF;
    HKL found = nullptr;
    {
        std::lock_guard hold(TheLayouts().lock);
        for (HKL h : TheLayouts().installed) {
            if ((reinterpret_cast<ULONG_PTR>(h) & 0xFFFF) == language) {
                found = h;
                break;
            }
        }
    }
    if (!found)
        return Fail<HKL>(ERROR_INVALID_PARAMETER, nullptr);
    // ActivateKeyboardLayout takes the table's lock itself, so it is called after the search has
    // let go of it.
    if (flags & KLF_ACTIVATE)
        ActivateKeyboardLayout(found, flags & KLF_REORDER);
    return found;
}

BOOL GetKeyboardLayoutNameW(LPWSTR out) {
    if (!out)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const ULONG language = ULONG(reinterpret_cast<ULONG_PTR>(GetKeyboardLayout(0)) & 0xFFFF);
    static const char16_t digits[] = u"0123456789ABCDEF";
    // Writes the highest digit first, with shifts from 28 down to 0. Only the language word was
    // kept, so the first four digits are 0: layout 0x04090409 gives "00000409".
    for (int i = 0; i < 8; ++i)
        out[i] = digits[(language >> (4 * (7 - i))) & 0xF];
    out[8] = 0;
    return TRUE;
}

void HxSetKeyboardLayouts(const std::vector<HKL>& layouts) {
    std::lock_guard hold(TheLayouts().lock);
    TheLayouts().installed = layouts.empty() ? std::vector<HKL>{kUsEnglish} : layouts;
    // Old choices may name layouts that are no longer installed, so threads start again from the
    // front of the new list.
    TheLayouts().active.clear();
}

void HxRequestInputLanguage(HKL layout) {
    HWND to = GetFocus();
    if (!to)
        to = GetActiveWindow();
    if (to)
        PostMessageW(to, WM_INPUTLANGCHANGEREQUEST, INPUTLANGCHANGE_FORWARD,
                     reinterpret_cast<LPARAM>(layout));
}
