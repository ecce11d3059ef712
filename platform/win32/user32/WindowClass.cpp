// Window classes: registration and removal.
#include <windows.h>

#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;

// Copies the caller's structure into a shared ClassRecord, so the caller may free it afterwards.
// Windows keep a reference to the record, so a class can be unregistered while its windows live
// on.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpszClassName[0] || wc->cbSize != sizeof(WNDCLASSEXW))
        return Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    auto c = std::make_shared<ClassRecord>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->cursor = wc->hCursor;
    c->icon = wc->hIcon;
    c->background = wc->hbrBackground;
    c->instance = wc->hInstance;
    // The lock covers both the duplicate test and the insertion, so two threads can't register the
    // same name.
    std::lock_guard hold(Lock());
    auto& d = D();
    // Names are keyed in upper case: "Button" and "BUTTON" are the same class.
    const std::u16string key = Upcase(c->name);
    if (d.classes.count(key))
        return Fail<ATOM>(ERROR_CLASS_ALREADY_EXISTS, 0);
    d.classes[key] = c;
    return ATOM(0xC000 + d.classes.size());
}

// Widens the structure and leaves all other checks to RegisterClassExW.
ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc)
        return Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

// Only the table entry goes; the instance handle plays no part in the match.
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
    std::lock_guard hold(Lock());
    return D().classes.erase(Upcase(View(name))) ? TRUE
                                                 : Fail<BOOL>(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
}
