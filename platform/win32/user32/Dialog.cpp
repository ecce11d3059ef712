// The dialog manager: dialog boxes made from templates (the module's or the caller's), sized in
// dialog units of the template's font, with their controls made from the classes the template
// names; the dialog procedure protocol (WM_INITDIALOG, DWLP_MSGRESULT), the modal loop of
// DialogBoxParamW that disables the owner until EndDialog, and the dialog keys of
// IsDialogMessageW (Tab, Return, Escape).
#include <algorithm>
#include <map>
#include <mutex>

#include <windows.h>

#include "platform/win32/user32/DialogTemplate.h"
#include "platform/win32/user32/WindowInternal.h"
#include "platform/win32/kernel32/ResourceFormat.h"
#include "platform/win32/kernel32/ResourceTable.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace dialog_detail {

// The class given to a template that names none. CreateFromTemplate compares nothing against it;
// it just fills the gap when the parsed class name is empty and not an ordinal.
constexpr char16_t kDialogClass[] = u"#32770";

// One record per dialog, kept beside the window rather than in it. CreateFromTemplate adds it once
// the window exists, and DefDlgProcW erases it at WM_NCDESTROY, so a dialog without a record is
// either still being created or already gone.
struct DialogState {
    bool modal = false;
    // Set by EndDialog and polled by RunModal. The window outlives this flag for a while, so the
    // flag and not IsWindow tells whether the box has finished.
    bool ended = false;
    INT_PTR result = 0;
    HFONT font = nullptr;
    // True while the font is the one made from the template. Only then may the record's removal
    // delete it; a font received later through WM_SETFONT stays with its sender.
    bool ownsFont = false;
    int baseX = 4, baseY = 8;  // pixels per 4 horizontal and 8 vertical dialog units
    // Zero means that no default was set, and DM_GETDEFID then asks the controls instead.
    WORD defId = 0;
    // Null for a WS_CHILD dialog. EndDialog enables this window again when the dialog is modal.
    HWND owner = nullptr;
    std::vector<HWND> controls;  // creation order: the tab order
};

// The mutex guards the whole map and is not recursive. Code that sends messages or changes windows
// first copies what it needs and lets go of the lock, because such calls can come back into
// DefDlgProcW, which takes it again.
struct Dialogs {
    std::mutex lock;
    std::map<HWND, DialogState> states;
};

// The object is allocated once and not deleted, so dialogs still alive during program exit find a
// valid lock and map whatever the order of static destruction.
Dialogs& Dl() {
    static auto* d = new Dialogs;
    return *d;
}

// Tells whether a window has a dialog record and, when asked, hands out a snapshot, the control
// list included. The snapshot does not follow later changes, so a loop such as RunModal's must
// call this again before it trusts `ended`.
bool Has(HWND h, DialogState* copy = nullptr) {
    std::lock_guard hold(Dl().lock);
    auto it = Dl().states.find(h);
    if (it == Dl().states.end())
        return false;
    if (copy)
        *copy = it->second;
    return true;
}

// The class every dialog without a class of its own has (registered again after a reset).
void EnsureDialogClass() {
    // Runs at each dialog creation, which makes the class available again after a reset without
    // any flag to keep in step. The result of the registration is ignored because a second attempt
    // simply fails.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefDlgProcW;
    wc.lpszClassName = kDialogClass;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    RegisterClassExW(&wc);  // already registered is fine
}

// Base units of a font: the average width of the Latin letters and the font's height.
void BaseUnits(HFONT font, int* x, int* y) {
    HDC dc = CreateCompatibleDC(nullptr);
    // A dialog without a font is measured in the system font. The previous object is kept so it
    // can be selected back before the context is deleted, which leaves the dialog's font free to
    // be deleted later.
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    TEXTMETRICW tm{};
    // All 52 letters are measured at once and the average is rounded: a width of 364 gives 364 /
    // 26 = 14, then (14 + 1) / 2 = 7 pixels. Both results are held at 1 or more, so dialog units
    // cannot collapse to nothing.
    GetTextExtentPoint32W(dc, kLetters, 52, &size);
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    *x = std::max<int>(1, (size.cx / 26 + 1) / 2);
    *y = std::max<int>(1, tm.tmHeight);
}

// Messages whose answer is the dialog procedure's own return value; for the others that value just
// means "handled" and the answer lies in DWLP_MSGRESULT. The range test relies on the WM_CTLCOLOR
// messages having consecutive numbers.
bool SpecialResult(UINT msg) {
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
           msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON ||
           msg == WM_INITDIALOG;
}

// The template for a resource or an in-memory template. A module's template is read within
// its resource's bytes; a caller's own template is read as far as it goes.
bool TemplateOf(HINSTANCE instance, LPCWSTR name, LPCDLGTEMPLATEW memory, DialogTemplate* t) {
    // A name wins over memory, and the memory pointer is looked at just when the name is null.
    // That is why the callers that take a name reject a null one themselves before coming here.
    if (name) {
        HRSRC r = FindResourceW(instance, name, RT_DIALOG);
        if (!r)
            return false;
        const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(instance, r)));
        if (!ParseDialogTemplate(std::span<const BYTE>(p, SizeofResource(instance, r)), t))
            return Fail<bool>(ERROR_INVALID_DATA, false);
        return true;
    }
    if (!memory)
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    // Within its resource when it lies in a module's table.
    const BYTE* p = reinterpret_cast<const BYTE*>(memory);
    // The span runs from the template to the end of the resource that holds it: a pointer 16 bytes
    // into a 200 byte resource may be read for 184 bytes.
    if (const ResourceEntry* e = ResourceHolding(p)) {
        if (!ParseDialogTemplate(
                std::span<const BYTE>(p, size_t(e->data.data() + e->data.size() - p)), t))
            return Fail<bool>(ERROR_INVALID_DATA, false);
        return true;
    }
    // The caller's own template, read as far as it goes.
    constexpr size_t kCallerTemplateLimit = 1u << 20;
    if (!ParseDialogTemplate(
            std::span<const BYTE>(reinterpret_cast<const BYTE*>(memory), kCallerTemplateLimit), t))
        return Fail<bool>(ERROR_INVALID_DATA, false);
    return true;
}

// An ordinal that StandardClassName does not know becomes an empty string, which
// CreateFromTemplate treats as a control that could not be made.
std::u16string ClassOf(const TemplateName& n) {
    if (n.ordinal)
        return StandardClassName(n.id);
    return n.name;
}

// Builds the whole dialog in a fixed order: font and base units, hidden window, state record,
// dialog procedure, controls, WM_INITDIALOG, and then showing it. Later steps look up what earlier
// ones stored, so the order matters. It returns null when the window or a required control fails,
// or when the dialog is destroyed during WM_INITDIALOG.
HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc,
                        LPARAM param, bool modal, LPCWSTR resourceName) {
    EnsureDialogClass();
    // The font and its base units.
    HFONT font = nullptr;
    bool ownsFont = false;
    if (t.hasFont) {
        LOGFONTW lf{};
        // A negative height asks for the character height rather than the cell height. At 96 dots
        // per inch a 9 point font gives 9 * 96 / 72 = 12, so -12.
        lf.lfHeight = -MulDiv(t.pointSize, GetDeviceCaps(nullptr, LOGPIXELSY), 72);
        lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
        lf.lfItalic = t.italic;
        lf.lfCharSet = t.charset;
        // At most LF_FACESIZE - 1 characters are copied, and the zeroed LOGFONTW supplies the
        // terminator.
        const size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
        std::copy_n(t.face.data(), n, lf.lfFaceName);
        font = CreateFontIndirectW(&lf);
        // If the font cannot be made the dialog goes on with a null one: it is measured in the
        // system font and no WM_SETFONT is sent.
        ownsFont = font != nullptr;
    }
    int bx, by;
    BaseUnits(font, &bx, &by);
    // MulDiv rounds to the nearest pixel. With a base width of 7, 50 horizontal units give 350 / 4
    // = 87.5, so 88; with a base height of 16, 14 vertical units give 28.
    auto px = [&](int units) { return MulDiv(units, bx, 4); };
    auto py = [&](int units) { return MulDiv(units, by, 8); };

    const bool child = (t.style & WS_CHILD) != 0;
    // Used for placing the dialog and for its record; the window itself is created with the parent
    // as given. The walk stops at the first window without WS_CHILD, because from there GetParent
    // would go on to that window's owner.
    HWND owner = parent;
    if (!child && owner) {
        // Top-level dialogs are owned by the top-level window of the parent given.
        while (HWND up = GetParent(owner)) {
            if (!(GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD))
                break;
            owner = up;
        }
    }
    // WS_CAPTION is made of two style bits, so both must be present; a window with just a border
    // has one of them and gets no extra height.
    const int captionHeight =
        (t.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    const int width = px(t.cx), height = py(t.cy) + captionHeight;
    int x = px(t.x), y = py(t.y);
    if (!child && !(t.style & DS_ABSALIGN) && owner) {
        // Relative to the owner's client area.
        POINT o{0, 0};
        ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
    }
    // Centring replaces the position worked out above. The rectangle starts as the full screen,
    // which remains in use if the work area cannot be read. In an area from 0 to 1920, a width of
    // 400 gives x = 760.
    if (!child && (t.style & (DS_CENTER | DS_CENTERMOUSE))) {
        // In the work area of the (one) monitor.
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }

    std::u16string cls = t.windowClass.name.empty() && !t.windowClass.ordinal
                             ? std::u16string(kDialogClass)
                             : ClassOf(t.windowClass);
    // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
    // WM_INITDIALOG has run; the end of this function shows it. The dialog procedure is not yet
    // attached, so it does not see the creation messages.
    HWND h = CreateWindowExW(t.exStyle, cls.c_str(), t.title.c_str(), t.style & ~WS_VISIBLE, x, y,
                             width, height, parent, nullptr, instance, nullptr);
    if (!h) {
        // No record owns the font yet, so it has to be deleted here. Once the record is stored,
        // its removal takes over that duty.
        if (ownsFont)
            DeleteObject(font);
        return nullptr;
    }
    {
        // The record must be in place before the procedure is attached and any control is made,
        // because from then on code may ask for the dialog's font, its units or its controls.
        std::lock_guard hold(Dl().lock);
        DialogState s;
        s.modal = modal;
        s.font = font;
        s.ownsFont = ownsFont;
        s.baseX = bx;
        s.baseY = by;
        s.owner = child ? nullptr : owner;
        Dl().states[h] = std::move(s);
    }
    // From here on messages reach the caller's procedure, so it can receive WM_SETFONT and
    // messages from controls before WM_INITDIALOG.
    SetWindowLongPtrW(h, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    // The handle equals the one already in the record, so DefDlgProcW leaves ownsFont set and the
    // font is still deleted with the dialog.
    if (font)
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const DialogItemTemplate& item : t.items) {
        const std::u16string itemClass = ClassOf(item.windowClass);
        // A text ordinal (an icon's resource id) reaches the control as 0xFFFF and the id.
        const std::u16string text = item.text.ordinal
                                        ? std::u16string{char16_t(0xFFFF), char16_t(item.text.id)}
                                        : item.text.name;
        // WS_CHILD is forced whatever the template says. The id is cut to 16 bits, so an id of
        // 0xFFFFFFFF is stored as 0xFFFF, which GetDlgItem matches when asked for -1. The creation
        // data points into the template's bytes and is not copied here.
        HWND c =
            itemClass.empty()
                ? nullptr
                : CreateWindowExW(
                      item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), text.c_str(),
                      (item.style | WS_CHILD), px(item.x), py(item.y), px(item.cx), py(item.cy), h,
                      reinterpret_cast<HMENU>(ULONG_PTR(item.id & 0xFFFF)), instance,
                      item.creationData.empty() ? nullptr
                                                : const_cast<BYTE*>(item.creationData.data()));
        // With DS_NOFAILCREATE the control is left out and the rest goes on. Otherwise one failure
        // gives up the whole dialog before WM_INITDIALOG; the record and font need no cleanup
        // here, since DefDlgProcW drops them at WM_NCDESTROY.
        if (!c) {
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(h);
            return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
        }
        {
            std::lock_guard hold(Dl().lock);
            // Looked up afresh with find, because creating a control can run other code and the
            // record may be gone; operator[] would bring back an entry for a dead window.
            auto it = Dl().states.find(h);
            if (it != Dl().states.end())
                it->second.controls.push_back(c);
        }
        if (font)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    (void)resourceName;

    // With no starting control this yields the first usable tab stop in template order, or null if
    // there is none. The procedure gets it as wParam of WM_INITDIALOG.
    HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
    const LRESULT focusFirst =
        SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog while it handled WM_INITDIALOG, so the handle is
    // checked before further use.
    if (!IsWindow(h))
        return nullptr;
    if (focusFirst && first)
        SetFocus(first);
    if (t.style & WS_VISIBLE) {
        ShowWindow(h, SW_SHOWNORMAL);
        UpdateWindow(h);
    }
    return h;
}

// The dialog a window belongs to: itself or its nearest ancestor that is a dialog.
bool InDialog(HWND dialog, HWND h) {
    // The climb ends at the first window without WS_CHILD, so a popup merely owned by the dialog
    // does not count as part of it. A null window gives false.
    for (HWND w = h; w; w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
        if (w == dialog)
            return true;
    return false;
}

// Controls in tab order: those the template made, then any added since.
std::vector<HWND> Controls(HWND dialog) {
    std::vector<HWND> out;
    DialogState s;
    // The record can still list controls that were destroyed or moved to another parent, so those
    // are dropped here instead of being tracked when it happens.
    if (Has(dialog, &s))
        for (HWND c : s.controls)
            if (IsWindow(c) && GetParent(c) == dialog)
                out.push_back(c);
    std::vector<HWND> others;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (std::find(out.begin(), out.end(), c) == out.end())
            others.push_back(c);
    // GetWindow starts at the top of the z-order, and the walk is appended backwards: children met
    // as C, B, A end up as A, B, C.
    out.insert(out.end(), others.rbegin(), others.rend());
    return out;
}

// A control that can take the focus: its own style visible and enabled (the dialog itself may
// not be shown yet).
bool Usable(HWND c) {
    const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Sends the command a click would cause without touching the button. A missing control does not
// stop it, so Escape still reports IDCANCEL in a dialog without such a button, with a null lParam;
// a disabled control does stop it.
void PressButton(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (c && !IsWindowEnabled(c))
        return;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

}  // namespace dialog_detail

// Drops all records without destroying any window. Owned fonts are deleted first because clearing
// the map loses their handles. EndDialog and MapDialogRect fail afterwards for a window that is
// still open.
void ForgetDialogs() {
    std::lock_guard hold(dialog_detail::Dl().lock);
    for (auto& [h, state] : dialog_detail::Dl().states)
        if (state.ownsFont)
            DeleteObject(state.font);
    dialog_detail::Dl().states.clear();
}

}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::dialog_detail;

// Makes a modeless dialog: no loop runs here and no owner is disabled. The caller's message loop
// has to pass messages to IsDialogMessageW to get the dialog keys, and the caller destroys the
// window.
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    DialogTemplate t;
    if (!TemplateOf(instance, nullptr, tmpl, &t))
        return nullptr;
    return CreateFromTemplate(instance, t, parent, proc, param, false, nullptr);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!name)
        return Fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
    DialogTemplate t;
    if (!TemplateOf(instance, name, nullptr, &t))
        return nullptr;
    return CreateFromTemplate(instance, t, parent, proc, param, false, name);
}

namespace hx::win32::dialog_detail {

// Returns the value given to EndDialog, or -1 if the dialog could not be made or its loop ended in
// some other way. The loop runs on the calling thread, and other windows of that thread go on
// receiving messages through it.
INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc,
                 LPARAM param, LPCWSTR name) {
    // Disabling a child window would leave the rest of its top-level window open to input, so the
    // climb goes up to the first window without WS_CHILD.
    HWND owner = parent;
    while (owner && (GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    // The owner is disabled before the dialog's WM_INITDIALOG, as the dialog box runs.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    // The earlier state is remembered so that this function enables just an owner it disabled
    // itself, on the failure path as well as after the loop.
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    HWND h = CreateFromTemplate(instance, t, parent, proc, param, true, name);
    if (!h) {
        if (ownerWasEnabled)
            EnableWindow(owner, TRUE);
        return -1;
    }
    DialogState s;
    // EndDialog may have been called during WM_INITDIALOG; then the box is not shown here and the
    // loop below stops at its first test. Otherwise it is shown even if the template lacks
    // WS_VISIBLE.
    if (Has(h, &s) && !s.ended) {
        ShowWindow(h, SW_SHOWNORMAL);
        UpdateWindow(h);
    }
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        // Tested again before each wait, because any message handled in the last round may have
        // ended or destroyed the dialog. The call also refreshes the snapshot in `s`.
        if (!Has(h, &s) || s.ended || !IsWindow(h))
            break;
        MSG m;
        // With nothing queued the owner hears that the box waits for input (WM_ENTERIDLE),
        // unless the template asks for no idle messages; the box may end in that call.
        if (owner && !(GetWindowLongPtrW(h, GWL_STYLE) & DS_NOIDLEMSG) &&
            !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(h));
            if (!Has(h, &s) || s.ended || !IsWindow(h))
                break;
        }
        // The null window takes messages for all windows of the thread, so they go on painting.
        // The WM_NULL posted by EndDialog wakes this call.
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            quit = true;  // WM_QUIT ends the box and is posted again for the loop outside
            quitCode = m.wParam;
            break;
        }
        if (got < 0)
            break;
        // A TRUE result means the message was already used or dispatched in there, so dispatching
        // it again would deliver it twice.
        if (!IsDialogMessageW(h, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Read before DestroyWindow, since WM_NCDESTROY erases the record. The snapshot in `s` keeps
    // the result for the return statement.
    const bool ended = Has(h, &s) && s.ended;
    // The owner is enabled and activated while the box still exists. Were the box destroyed first,
    // the system would find the owner disabled and could activate some other window.
    if (ownerWasEnabled) {
        EnableWindow(owner, TRUE);
        if (IsWindow(owner))
            SetActiveWindow(owner);
    }
    if (IsWindow(h))
        DestroyWindow(h);
    if (quit)
        PostQuitMessage(int(quitCode));
    return ended ? s.result : -1;
}

}  // namespace hx::win32::dialog_detail

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    DialogTemplate t;
    if (!TemplateOf(instance, nullptr, tmpl, &t))
        return -1;
    return RunModal(instance, t, parent, proc, param, nullptr);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!name)
        return Fail<INT_PTR>(ERROR_INVALID_PARAMETER, -1);
    DialogTemplate t;
    if (!TemplateOf(instance, name, nullptr, &t))
        return -1;
    return RunModal(instance, t, parent, proc, param, name);
}

// Does not destroy anything. For a modal dialog it records the result, frees the owner, hides the
// box and leaves the destruction to RunModal; for a modeless one it only records, and the window
// stays. Calling it again before the loop has finished replaces the result.
BOOL EndDialog(HWND h, INT_PTR result) {
    bool modal;
    HWND owner;
    if (!IsWindow(h))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    {
        // What is needed later is copied out under the lock, because enabling and hiding windows
        // sends messages that can take the same lock.
        std::lock_guard hold(Dl().lock);
        auto it = Dl().states.find(h);
        if (it == Dl().states.end())
            return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        it->second.ended = true;
        it->second.result = result;
        modal = it->second.modal;
        owner = it->second.owner;
    }
    if (modal) {
        // The owner comes back at once; the box disappears and its loop ends.
        if (owner && IsWindow(owner))
            EnableWindow(owner, TRUE);
        ShowWindow(h, SW_HIDE);
        // An empty message that wakes GetMessageW in RunModal. Without it the loop could sleep on
        // and not notice `ended` until some other message arrived.
        PostMessageW(h, WM_NULL, 0, 0);
    }
    return TRUE;
}

// The window procedure behind the dialog class. The dialog procedure sees each message first; a
// zero return passes it on to the defaults below, and a nonzero one settles the answer, apart from
// WM_NCDESTROY.
LRESULT DefDlgProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(h, DWLP_DLGPROC));
    if (proc) {
        // Cleared first, so a procedure that handles the message without setting a result answers
        // 0 and not a value left from an earlier message.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(h, msg, wp, lp);
        // Cleanup runs whatever the procedure returned, as a "handled" answer would otherwise
        // leave the record and its font behind. It comes after the call so the procedure can still
        // use the dialog's state.
        if (msg == WM_NCDESTROY) {
            std::lock_guard hold(Dl().lock);
            auto it = Dl().states.find(h);
            if (it != Dl().states.end()) {
                if (it->second.ownsFont)
                    DeleteObject(it->second.font);
                Dl().states.erase(it);
            }
            return DefWindowProcW(h, msg, wp, lp);
        }
        // For WM_CTLCOLORSTATIC the procedure returns the brush itself, and that is passed on. For
        // WM_NOTIFY it returns TRUE and the answer is taken from DWLP_MSGRESULT.
        if (handled)
            return SpecialResult(msg) ? handled : GetWindowLongPtrW(h, DWLP_MSGRESULT);
    }
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        // Closing becomes an IDCANCEL command and the window is not destroyed here, so the
        // procedure decides what happens. A disabled cancel button blocks the close altogether.
        case WM_CLOSE:
            PressButton(h, IDCANCEL);
            return 0;
        case WM_ERASEBKGND: {
            RECT rc;
            GetClientRect(h, &rc);
            FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_ACTIVATE:
            return DefWindowProcW(h, msg, wp, lp);
        case WM_SETFONT: {
            std::lock_guard hold(Dl().lock);
            auto it = Dl().states.find(h);
            // A different font replaces the recorded one, and an owned one is deleted at that
            // point. The new one belongs to the sender. The base units stay those of the creation
            // font, so MapDialogRect keeps matching the layout.
            if (it != Dl().states.end() && it->second.font != reinterpret_cast<HFONT>(wp)) {
                if (it->second.ownsFont)
                    DeleteObject(it->second.font);
                it->second.font = reinterpret_cast<HFONT>(wp);
                it->second.ownsFont = false;
            }
            return 0;
        }
        case WM_GETFONT: {
            DialogState s;
            return Has(h, &s) ? reinterpret_cast<LRESULT>(s.font) : 0;
        }
        case DM_GETDEFID: {
            DialogState s;
            // The snapshot is taken and the lock released inside Has, which allows the messages to
            // the controls below.
            if (Has(h, &s) && s.defId)
                return MAKELONG(s.defId, DC_HASDEFID);
            // Else the control that says it is the default push button.
            for (HWND c : Controls(h))
                if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
                    return MAKELONG(WORD(GetDlgCtrlID(c)), DC_HASDEFID);
            return 0;
        }
        // Setting 0 clears the stored id and brings back the search among the controls in
        // DM_GETDEFID.
        case DM_SETDEFID: {
            std::lock_guard hold(Dl().lock);
            auto it = Dl().states.find(h);
            if (it != Dl().states.end())
                it->second.defId = WORD(wp);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            // A nonzero lParam means wParam is the window to focus. With zero, wParam is a
            // direction: nonzero goes to the previous tab stop, zero to the next.
            HWND target = lp ? reinterpret_cast<HWND>(wp)
                             : GetNextDlgTabItem(h, GetFocus(), wp != 0 ? TRUE : FALSE);
            if (target)
                SetFocus(target);
            return 0;
        }
        // The same cleanup for a dialog that has no procedure; with one, the branch above has
        // already returned.
        case WM_NCDESTROY: {
            std::lock_guard hold(Dl().lock);
            auto it = Dl().states.find(h);
            if (it != Dl().states.end()) {
                if (it->second.ownsFont)
                    DeleteObject(it->second.font);
                Dl().states.erase(it);
            }
            return DefWindowProcW(h, msg, wp, lp);
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// TRUE means the message is finished with, whether used as a dialog key or translated and
// dispatched here, and the caller must not dispatch it. FALSE means it is not for this dialog,
// which includes thread messages, whose window is null.
BOOL IsDialogMessageW(HWND dialog, LPMSG m) {
    if (!m || !dialog || !IsWindow(dialog) || !InDialog(dialog, m->hwnd))
        return FALSE;
    if (m->message == WM_KEYDOWN || m->message == WM_CHAR) {
        // One comparison serves both messages, since the characters for Tab, Return and Escape (9,
        // 13, 27) have the same values as their virtual keys.
        const UINT vk = UINT(m->wParam);
        if (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) {
            // The window with the message (a control, or the dialog itself) may want the key.
            const LRESULT code =
                SendMessageW(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
            const bool wants = (code & DLGC_WANTALLKEYS) || (vk == VK_TAB && (code & DLGC_WANTTAB));
            if (!wants) {
                // The action happens on the key press. The WM_CHAR that can follow is swallowed
                // without acting, so one press does not act twice.
                if (m->message == WM_KEYDOWN) {
                    if (vk == VK_TAB) {
                        const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                        if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), back ? TRUE : FALSE))
                            SetFocus(next);
                    } else if (vk == VK_RETURN) {
                        const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                        // With a default id of 7 the reply holds 7 in its low word and DC_HASDEFID
                        // in its high word, so 7 is pressed. A reply of 0 lacks the mark and IDOK
                        // is used.
                        PressButton(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
                    } else {
                        PressButton(dialog, IDCANCEL);
                    }
                }
                return TRUE;  // the key and its character belong to the dialog
            }
        }
    }
    if (m->message == WM_KEYDOWN && (m->wParam == VK_LEFT || m->wParam == VK_RIGHT ||
                                     m->wParam == VK_UP || m->wParam == VK_DOWN)) {
        // Arrows move within the focused control's group unless the control wants them.
        HWND focus = GetFocus();
        const LRESULT code =
            SendMessageW(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
        // The focus must lie on a control inside this dialog; otherwise the arrow key is
        // dispatched like an ordinary message. Once these tests pass the key is used up, even if
        // the group has no other usable control.
        if (!(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) && focus && focus != dialog &&
            InDialog(dialog, focus)) {
            const bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
            if (HWND next = GetNextDlgGroupItem(dialog, focus, back ? TRUE : FALSE))
                if (next != focus)
                    SetFocus(next);
            return TRUE;
        }
    }
    TranslateMessage(m);
    DispatchMessageW(m);
    return TRUE;
}

// The children in one pass under the window manager's lock: a walk by GetWindow looked each one
// up again and searched its parent's list for it, which made a dialog's refresh quadratic.
HWND GetDlgItem(HWND dialog, int id) {
    namespace wd = hx::win32::window_detail;
    // The error assumes a valid dialog without the control, and changes if the dialog itself is
    // not found.
    DWORD error = ERROR_CONTROL_ID_NOT_FOUND;
    {
        std::lock_guard hold(wd::Lock());
        if (auto d = wd::Find(dialog)) {
            for (HWND c : d->children) {
                auto w = wd::Find(c);
                // Ids from templates are stored in 16 bits, so -1 has to match 0xFFFF as well. If
                // several children share an id, the first in the list is returned.
                if (w && (w->id == LONG_PTR(id) || (id == -1 && w->id == 0xFFFF)))
                    return c;
            }
        } else {
            error = ERROR_INVALID_WINDOW_HANDLE;
        }
    }
    return Fail<HWND>(error, nullptr);
}

int GetDlgCtrlID(HWND h) {
    if (!IsWindow(h))
        return Fail<int>(ERROR_INVALID_WINDOW_HANDLE, 0);
    return int(GetWindowLongPtrW(h, GWLP_ID));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND c = GetDlgItem(dialog, id);
    // A missing control also gives 0, so the result alone does not tell it from a control that
    // answered 0.
    return c ? SendMessageW(c, msg, wp, lp) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max) {
    // Emptied first, so a missing control leaves an empty string and not the buffer's old
    // contents. GetDlgItemInt depends on this.
    if (text && max > 0)
        text[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(GetWindowTextW(c, text, max)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    std::u16string s;
    const bool negative = isSigned && int(value) < 0;
    // Widened before the sign is changed, because the lowest int has no positive counterpart in 32
    // bits. 0xFFFFFFFB gives "-5" when signed and "4294967291" when not.
    unsigned long long v = negative ? (unsigned long long)(-(long long)int(value)) : value;
    // The body runs at least once, so a value of 0 yields "0" and not an empty text.
    do {
        s.insert(s.begin(), char16_t(u'0' + v % 10));
        v /= 10;
    } while (v);
    if (negative)
        s.insert(s.begin(), u'-');
    return SetDlgItemTextW(dialog, id, s.c_str());
}

// A return of 0 may be a real zero or a failure; `translated` tells them apart and becomes TRUE
// only after the whole text has been accepted.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated)
        *translated = FALSE;
    WCHAR text[64];
    if (!GetDlgItemTextW(dialog, id, text, 64) && !GetDlgItem(dialog, id))
        return 0;
    const char16_t* p = text;
    while (*p == u' ')
        ++p;
    bool negative = false;
    if (isSigned && *p == u'-') {
        negative = true;
        ++p;
    }
    if (*p < u'0' || *p > u'9')
        return 0;
    unsigned long long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + unsigned(*p - u'0');
        // Checked after each digit, long before the 64-bit value could overflow. The signed limit
        // is one above the largest int so that -2147483648 passes; the test after the loop rejects
        // the same digits without a minus.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull))
            return 0;
    }
    while (*p == u' ')
        ++p;
    // Trailing spaces are allowed but nothing else, so "12 " is 12 and "12a" fails.
    if (*p || (isSigned && !negative && v > 0x7FFFFFFF))
        return 0;
    if (translated)
        *translated = TRUE;
    return negative ? UINT(-(long long)v) : UINT(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return UINT(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

// Moves through the visible, enabled WS_TABSTOP controls and wraps at both ends. WS_GROUP plays no
// part here.
HWND GetNextDlgTabItem(HWND dialog, HWND from, BOOL previous) {
    std::vector<HWND> all = Controls(dialog);
    std::vector<HWND> stops;
    for (HWND c : all)
        if ((GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) && Usable(c))
            stops.push_back(c);
    if (stops.empty())
        return nullptr;
    auto it = std::find(stops.begin(), stops.end(), from);
    // A null start, or one that is not a usable tab stop, enters the ring at its first control, or
    // at its last when going backwards.
    if (it == stops.end())
        return previous ? stops.back() : stops.front();
    const size_t i = size_t(it - stops.begin());
    // Adding the size first keeps the unsigned index from going below zero: with 3 stops, the one
    // before index 0 is (0 + 3 - 1) % 3 = 2.
    return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

HWND GetNextDlgGroupItem(HWND dialog, HWND from, BOOL previous) {
    // The group of `from`: from the nearest WS_GROUP control at or before it to the next one.
    std::vector<HWND> all = Controls(dialog);
    auto it = std::find(all.begin(), all.end(), from);
    if (it == all.end())
        return all.empty() ? nullptr : all.front();
    size_t start = size_t(it - all.begin());
    // The search begins at the control itself, so one that carries WS_GROUP starts its own group.
    // With no such control before it, the group starts at index 0.
    while (start > 0 && !(GetWindowLongPtrW(all[start], GWL_STYLE) & WS_GROUP))
        --start;
    size_t end = start + 1;
    while (end < all.size() && !(GetWindowLongPtrW(all[end], GWL_STYLE) & WS_GROUP))
        ++end;
    // `n` is the size of the group and `at` the place in it. For a group at indexes 2 to 4 and a
    // start at 4, n is 3 and at is 2: next gives (2 + 1) % 3 = 0, index 2, and previous gives (2 +
    // 3 - 1) % 3 = 1, index 3.
    const size_t n = end - start, at = size_t(it - all.begin()) - start;
    // Unusable controls are stepped over. The last round, k = n, comes back to `from`, so a caller
    // may get the same control and should compare, as IsDialogMessageW does.
    for (size_t k = 1; k <= n; ++k) {
        HWND c = all[start + (previous ? (at + n - k) % n : (at + k) % n)];
        if (Usable(c))
            return c;
    }
    return from;
}

BOOL MapDialogRect(HWND dialog, LPRECT r) {
    DialogState s;
    if (!r || !Has(dialog, &s))
        return Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Uses the units recorded at creation, with the same rounding as the controls' own placement.
    // Edges are scaled separately, so a width taken from the mapped rectangle can differ by a
    // pixel from the same width scaled directly.
    r->left = MulDiv(r->left, s.baseX, 4);
    r->right = MulDiv(r->right, s.baseX, 4);
    r->top = MulDiv(r->top, s.baseY, 8);
    r->bottom = MulDiv(r->bottom, s.baseY, 8);
    return TRUE;
}

// Measures the system font, not that of any dialog; a dialog with its own font needs
// MapDialogRect. The width is in the low word and the height in the high word.
LONG GetDialogBaseUnits() {
    int x, y;
    BaseUnits(nullptr, &x, &y);
    return MAKELONG(x, y);
}
