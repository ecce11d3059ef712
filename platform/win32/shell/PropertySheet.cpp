// comctl32's property sheets: pages as objects of their own (the record copied, the reference
// parent raised, the page callback called), and the modal sheet with its tabs, OK, Cancel and
// Apply, sending its pages PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY and PSN_RESET.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include <commctrl.h>

#include "platform/win32/user32/DialogTemplate.h"
#include "platform/win32/user32/ControlsInternal.h"
#include "platform/win32/Win32Internal.h"

struct _PSP {
    // Kept at least as long as PROPSHEETPAGEW, so that Page() can read each field, and not resized
    // once the page has been handed out. Callbacks and dialog procedures receive pointers into it.
    std::vector<BYTE> record;  // the page's PROPSHEETPAGEW and the caller's data after it
    PROPSHEETPAGEW* Page() { return reinterpret_cast<PROPSHEETPAGEW*>(record.data()); }
};

namespace hx::win32::property_sheet_detail {

using namespace hx::win32::controls;

constexpr size_t kOldestPageSize = offsetof(PROPSHEETPAGEW, pszHeaderTitle);  // the first version's
constexpr int kTabHeight = 24;
constexpr int kButtonRow = 40;
constexpr int kPageWidth = 400;
constexpr int kPageHeight = 340;

// Guards LivePages. It is never held while a page's callback runs.
std::mutex& PageLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Holds the handles made and not yet released, so a stale handle can be recognized.
std::set<HPROPSHEETPAGE>& LivePages() {
    static auto* pages = new std::set<HPROPSHEETPAGE>;
    return *pages;
}
// Compares the handle without following it, which makes the question valid for a page that is
// already deleted.
bool IsLive(HPROPSHEETPAGE page) {
    std::lock_guard hold(PageLock());
    return LivePages().count(page) != 0;
}

void Release(HPROPSHEETPAGE page) {
    {
        std::lock_guard hold(PageLock());
        // Whoever erases the handle does the release; a second call finds nothing and returns
        // without touching the page.
        if (!LivePages().erase(page))
            return;
    }
    PROPSHEETPAGEW* p = page->Page();
    // Called outside the lock, so the callback may itself create or destroy pages without a
    // deadlock. The record is still whole here, as the page is deleted last.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
        p->pfnCallback(nullptr, PSPCB_RELEASE, p);
    // Takes back the count that CreatePropertySheetPageW added under the same conditions.
    if ((p->dwFlags & PSP_USEREFPARENT) && p->pcRefParent)
        __atomic_sub_fetch(p->pcRefParent, 1, __ATOMIC_SEQ_CST);
    delete page;
}

// The bytes of the page's template: the caller's own (PSP_DLGINDIRECT, its length unknown and
// so not read here) or the one in hInstance's resources. Empty without one.
std::vector<BYTE> PageTemplateBytes(const PROPSHEETPAGEW* p) {
    if ((p->dwFlags & PSP_DLGINDIRECT) || !p->pszTemplate)
        return {};
    HRSRC r = FindResourceW(p->hInstance, p->pszTemplate, RT_DIALOG);
    HGLOBAL g = r ? LoadResource(p->hInstance, r) : nullptr;
    const auto* bytes = g ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
    const size_t size = r ? SizeofResource(p->hInstance, r) : 0;
    if (!bytes)
        return {};
    return std::vector<BYTE>(bytes, bytes + size);
}

std::u16string TitleOf(HPROPSHEETPAGE page, size_t index) {
    PROPSHEETPAGEW* p = page->Page();
    // A title given as a resource number is no string pointer and must not be read as one. Such a
    // page gets its name from the template or its index.
    if ((p->dwFlags & PSP_USETITLE) && p->pszTitle && !IS_INTRESOURCE(p->pszTitle))
        return p->pszTitle;
    // Without a title of its own a page is named by its template's caption.
    const std::vector<BYTE> bytes = PageTemplateBytes(p);
    hx::win32::DialogTemplate parsed;
    if (!bytes.empty() && hx::win32::ParseDialogTemplate(bytes, &parsed) && !parsed.title.empty())
        return parsed.title;
    // The index counts from 0 and the name from 1, so the first page becomes "Page 1".
    std::u16string t = u"Page ";
    for (char c : std::to_string(index + 1))
        t += char16_t(c);
    return t;
}

// --- Page windows ----------------------------------------------------------------------------
StateTable<HPROPSHEETPAGE>& PageWindows() {
    static auto* t = new StateTable<HPROPSHEETPAGE>;
    return *t;
}

// Window procedure for pages that have no dialog template. It stands in for the dialog manager by
// offering each message to the page's dialog procedure and using the default handling when that
// answers 0.
LRESULT PageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // The page handle is the last argument of CreateWindowExW in PageWindow. Storing it now
        // lets the messages that follow find their dialog procedure.
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        *PageWindows().Make(h) = static_cast<HPROPSHEETPAGE>(cs->lpCreateParams);
    }
    auto page = PageWindows().Get(h);
    DLGPROC proc = page && *page ? (*page)->Page()->pfnDlgProc : nullptr;
    if (msg == WM_NCDESTROY)
        PageWindows().Drop(h);
    if (proc && msg != WM_NCCREATE && msg != WM_NCDESTROY && proc(h, msg, wp, lp)) {
        // A dialog procedure answers notifications through DWLP_MSGRESULT.
        if (msg == WM_NOTIFY || msg == WM_COMMAND)
            return GetWindowLongPtrW(h, DWLP_MSGRESULT);
        // For other messages the nonzero answer only says that the message was handled.
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- The sheet -------------------------------------------------------------------------------
struct Sheet {
    std::vector<HPROPSHEETPAGE> pages;
    // Runs parallel to pages, index for index. A null entry is a page the user has not visited,
    // and Apply and Cancel pass over it.
    std::vector<HWND> windows;  // per page, null until first shown
    // Stays -1 until SwitchTo has shown a first page.
    int current = -1;
    // The page windows that reported PSM_CHANGED. Being a set, it counts a page once however often
    // it reports, and one PSM_UNCHANGED removes it.
    std::set<HWND> changed;
    // Null when the sheet was asked for with PSH_NOAPPLYNOW.
    HWND apply = nullptr;
    // Set by Finish and watched by the modal loop in PropertySheetW.
    bool done = false;
    INT_PTR result = 0;
};
StateTable<Sheet>& Sheets() {
    static auto* t = new StateTable<Sheet>;
    return *t;
}

LRESULT SendPage(HWND sheet, HWND page, UINT code, LPARAM lParam) {
    // Clears the answer of the previous notification, so a page that sets none is read as 0, which
    // is consent for PSN_KILLACTIVE and PSN_APPLY.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
    PSHNOTIFY n{};
    n.hdr.hwndFrom = sheet;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

RECT PageRect(HWND sheet) {
    RECT r;
    GetClientRect(sheet, &r);
    // Leaves 8 pixels around, the tab row above and the button row below. A client area of 400 by
    // 400 gives a page from (8, 32) to (392, 360).
    return RECT{r.left + 8, r.top + 8 + kTabHeight, r.right - 8, r.bottom - kButtonRow};
}

// A copy of the page's template in hInstance's resources (pszTemplate), made a child: no
// caption, frame or popup style. Empty without one.
std::vector<BYTE> PageTemplate(const PROPSHEETPAGEW* p) {
    if ((p->dwFlags & PSP_DLGINDIRECT) || !p->pszTemplate)
        return {};
    HRSRC r = FindResourceW(p->hInstance, p->pszTemplate, RT_DIALOG);
    HGLOBAL g = r ? LoadResource(p->hInstance, r) : nullptr;
    const auto* bytes = g ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
    const size_t size = r ? SizeofResource(p->hInstance, r) : 0;
    if (!bytes || size < sizeof(DLGTEMPLATE))
        return {};
    // The style has to be changed, and resource memory is not meant to be written, so the work is
    // done on a copy.
    std::vector<BYTE> copy(bytes, bytes + size);
    // An extended template starts with version 1 and the signature 0xFFFF. Its style comes after
    // these two words, the help id and the extended style, at 2 + 2 + 4 + 4 = 12; a plain template
    // starts with the style itself.
    const bool extended = copy.size() >= 16 && copy[0] == 1 && copy[1] == 0 && copy[2] == 0xFF && copy[3] == 0xFF;
    const size_t at = extended ? 12 : 0;
    DWORD style;
    // Copied byte by byte, since the buffer is not a DWORD object and offset 12 is reached by
    // plain arithmetic.
    std::memcpy(&style, copy.data() + at, sizeof(style));
    // WS_VISIBLE goes as well, so the page stays hidden until SwitchTo shows it.
    style = (style & ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME)) | WS_CHILD;
    std::memcpy(copy.data() + at, &style, sizeof(style));
    return copy;
}

// The page's window, made the first time it is shown; null when its callback refuses it.
HWND PageWindow(HWND sheet, Sheet& s, int index) {
    if (s.windows[size_t(index)])
        return s.windows[size_t(index)];
    HPROPSHEETPAGE page = s.pages[size_t(index)];
    PROPSHEETPAGEW* p = page->Page();
    // A 0 from the callback refuses the page. Nothing is stored then, so the callback is asked
    // again the next time the page is wanted.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback && p->pfnCallback(nullptr, PSPCB_CREATE, p) == 0)
        return nullptr;
    const RECT r = PageRect(sheet);
    HWND w = nullptr;
    std::vector<BYTE> tmpl = PageTemplate(p);
    // The caller's own template (PSP_DLGINDIRECT) is taken as it is: a page's is a child's.
    const void* source = (p->dwFlags & PSP_DLGINDIRECT) ? p->pResource : tmpl.empty() ? nullptr : tmpl.data();
    if (source) {
        // A page from its template: a child dialog of the sheet, given WM_INITDIALOG with the
        // page's record by the dialog manager.
        w = CreateDialogIndirectParamW(p->hInstance, static_cast<LPCDLGTEMPLATEW>(source), sheet, p->pfnDlgProc,
                                       reinterpret_cast<LPARAM>(p));
        if (!w)
            return nullptr;
        // The page fills the sheet's page area whatever size its template names.
        SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        s.windows[size_t(index)] = w;
        return w;
    }
    // Without a template the page is a bare window of class HxPropertyPage; the handle passed at
    // the end is what PageProc picks up in WM_NCCREATE.
    w = CreateWindowExW(0, u"HxPropertyPage", u"", WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        sheet, nullptr, p->hInstance, page);
    if (!w)
        return nullptr;
    // Stored before WM_INITDIALOG, so that a handler which switches pages finds this window and no
    // second one is made.
    s.windows[size_t(index)] = w;
    // No dialog manager is involved on this path, so the message is delivered by hand, with the
    // page's record as its parameter.
    if (p->pfnDlgProc)
        p->pfnDlgProc(w, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(p));
    return w;
}

// Leaves the current page, then makes or finds the new one and shows it. False means that nothing
// was switched to: a bad index, the page already shown, a page that would not let go, or one that
// could not be made.
bool SwitchTo(HWND sheet, int index) {
    auto s = Sheets().Get(sheet);
    if (!s || index < 0 || index >= int(s->pages.size()) || index == s->current)
        return false;
    if (s->current >= 0 && s->windows[size_t(s->current)]) {
        HWND old = s->windows[size_t(s->current)];
        if (SendPage(sheet, old, PSN_KILLACTIVE, 0))
            return false;  // the page keeps the focus: its values are not valid
        ShowWindow(old, SW_HIDE);
    }
    HWND w = PageWindow(sheet, *s, index);
    if (!w)
        return false;
    // Set before PSN_SETACTIVE, so a page that asks for PSM_GETCURRENTPAGEHWND in its handler gets
    // its own window.
    s->current = index;
    ShowWindow(w, SW_SHOW);
    SendPage(sheet, w, PSN_SETACTIVE, 0);
    // The tabs are drawn by the sheet, and the active one looks different.
    InvalidateRect(sheet, nullptr, TRUE);
    return true;
}

// Apply: the current page must let go, then every page made so far applies its values; a page
// that answers PSNRET_INVALID keeps the sheet open (and Apply enabled), shown as the current one.
bool Apply(HWND sheet, bool ok) {
    auto s = Sheets().Get(sheet);
    if (!s)
        return false;
    // The current page can object here before a single page has applied its values.
    if (s->current >= 0 && s->windows[size_t(s->current)] &&
        SendPage(sheet, s->windows[size_t(s->current)], PSN_KILLACTIVE, 0))
        return false;
    // Goes in page order and stops at the first refusal; pages before that one have applied their
    // values already.
    for (size_t i = 0; i < s->windows.size(); ++i) {
        HWND w = s->windows[i];
        if (!w)
            continue;
        const LRESULT r = SendPage(sheet, w, PSN_APPLY, ok ? TRUE : FALSE);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            // PSNRET_INVALID brings the refusing page to the front, while
            // PSNRET_INVALID_NOCHANGEPAGE leaves the shown page where it is. The switch is made
            // directly, without PSN_KILLACTIVE or PSN_SETACTIVE.
            if (r == PSNRET_INVALID && int(i) != s->current) {
                const int was = s->current;
                if (was >= 0 && s->windows[size_t(was)])
                    ShowWindow(s->windows[size_t(was)], SW_HIDE);
                s->current = int(i);
                ShowWindow(w, SW_SHOW);
                InvalidateRect(sheet, nullptr, TRUE);
            }
            return false;
        }
    }
    // Reached only when no page refused: nothing is pending any more, so Apply goes grey until the
    // next PSM_CHANGED.
    s->changed.clear();
    if (s->apply)
        EnableWindow(s->apply, FALSE);
    return true;
}

// Only notes the result. The window is destroyed by PropertySheetW once its loop sees done, so the
// handler that called this still has a valid sheet.
void Finish(HWND sheet, INT_PTR result) {
    if (auto s = Sheets().Get(sheet)) {
        s->done = true;
        s->result = result;
    }
}

void PaintSheet(HWND h, HDC dc) {
    auto s = Sheets().Get(h);
    RECT r;
    GetClientRect(h, &r);
    Fill(dc, r, kFace);
    if (!s)
        return;
    const RECT page = PageRect(h);
    RECT frame{page.left - 1, page.top - 1, page.right + 1, page.bottom + 1};
    Fill(dc, frame, kWhite);
    Frame(dc, frame, kLight);
    int x = page.left;
    for (size_t i = 0; i < s->pages.size(); ++i) {
        const std::u16string title = TitleOf(s->pages[i], i);
        SIZE size{};
        GetTextExtentPoint32W(dc, title.c_str(), int(title.size()), &size);
        const bool active = int(i) == s->current;
        // The active tab starts 2 pixels higher than the others and reaches 1 pixel into the
        // page's frame. Each tab is as wide as its title plus 16.
        RECT tab{x, page.top - kTabHeight + (active ? 0 : 2), x + size.cx + 16, page.top + (active ? 1 : 0)};
        Fill(dc, tab, active ? kWhite : kFace);
        Frame(dc, tab, kLight);
        if (active) {
            // Paints over the frame's line below the active tab, so that tab and page look like
            // one surface.
            RECT join{tab.left + 1, page.top - 1, tab.right - 1, page.top + 1};
            Fill(dc, join, kWhite);
        }
        Text(dc, title, tab, DT_CENTER | DT_VCENTER | DT_SINGLELINE, kInk);
        x = tab.right;
    }
}

// The tabs' left and right edges in client coordinates, as PaintSheet lays them out.
std::vector<std::pair<int, int>> TabSpans(HWND h) {
    auto s = Sheets().Get(h);
    std::vector<std::pair<int, int>> spans;
    if (!s)
        return spans;
    HDC dc = GetDC(h);
    int x = PageRect(h).left;
    for (size_t i = 0; i < s->pages.size(); ++i) {
        const std::u16string title = TitleOf(s->pages[i], i);
        SIZE size{};
        GetTextExtentPoint32W(dc, title.c_str(), int(title.size()), &size);
        // Must follow the width rule in PaintSheet, or clicks would land on the wrong tab. From x
        // 8, titles 30 and 50 wide give 8 to 54 and 54 to 120.
        spans.push_back({x, x + size.cx + 16});
        x += size.cx + 16;
    }
    ReleaseDC(h, dc);
    return spans;
}

int TabAt(HWND h, int px, int py) {
    const RECT page = PageRect(h);
    // Tests the full tab height, which includes the 2 pixels above an inactive tab.
    if (py < page.top - kTabHeight || py >= page.top)
        return -1;
    const std::vector<std::pair<int, int>> spans = TabSpans(h);
    for (size_t i = 0; i < spans.size(); ++i)
        if (px >= spans[i].first && px < spans[i].second)
            return int(i);
    return -1;
}

LRESULT SheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCDESTROY:
            Sheets().Drop(h);
            break;
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case IDOK:
                    // The sheet closes only when the pages have accepted; after a refusal it stays
                    // open with its state unchanged.
                    if (Apply(h, true))
                        Finish(h, 1);
                    return 0;
                case IDCANCEL:
                    // Each page window made so far is told to drop its changes. The answers are
                    // not looked at, so a page cannot stop a cancel.
                    if (auto s = Sheets().Get(h))
                        for (HWND w : s->windows)
                            if (w)
                                SendPage(h, w, PSN_RESET, 0);
                    Finish(h, 0);
                    return 0;
                case ID_APPLY_NOW:
                    Apply(h, false);
                    return 0;
            }
            return 0;
        case WM_CLOSE:
            // Closing the window counts as Cancel, so the pages still get PSN_RESET.
            SendMessageW(h, WM_COMMAND, IDCANCEL, 0);
            return 0;
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            auto s = Sheets().Get(h);
            if (!s)
                return 0;
            HWND page = reinterpret_cast<HWND>(wp);
            if (msg == PSM_CHANGED)
                s->changed.insert(page);
            else
                s->changed.erase(page);
            // Apply is enabled as long as at least one page has unapplied changes.
            if (s->apply)
                EnableWindow(s->apply, s->changed.empty() ? FALSE : TRUE);
            return 0;
        }
        case PSM_PRESSBUTTON: {
            const int id = wp == PSBTN_OK ? IDOK : wp == PSBTN_CANCEL ? IDCANCEL : wp == PSBTN_APPLYNOW ? ID_APPLY_NOW : 0;
            // Posted and not sent, so a page that presses a button from its own handler returns
            // before the sheet acts on it. Other button codes map to 0 and are ignored.
            if (id)
                PostMessageW(h, WM_COMMAND, id, 0);
            return 0;
        }
        case PSM_SETCURSEL: {
            auto s = Sheets().Get(h);
            if (!s)
                return FALSE;
            int index = int(wp);
            // A page handle in lp takes precedence over the index in wp. A handle that is not in
            // this sheet becomes -1, which SwitchTo turns down.
            if (lp) {
                auto it = std::find(s->pages.begin(), s->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lp));
                index = it == s->pages.end() ? -1 : int(it - s->pages.begin());
            }
            return SwitchTo(h, index);
        }
        case PSM_GETCURRENTPAGEHWND: {
            auto s = Sheets().Get(h);
            return s && s->current >= 0 ? reinterpret_cast<LRESULT>(s->windows[size_t(s->current)]) : 0;
        }
        case WM_LBUTTONDOWN: {
            const int tab = TabAt(h, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            if (tab >= 0)
                SwitchTo(h, tab);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            PaintSheet(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

bool Register(const char16_t* name, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace hx::win32::property_sheet_detail

namespace hx::win32::controls {

bool RegisterSheetClass(std::u16string_view upcased) {
    using namespace property_sheet_detail;
    if (upcased == u"HXPROPERTYSHEET")
        return Register(u"HxPropertySheet", SheetProc);
    if (upcased == u"HXPROPERTYPAGE")
        return Register(u"HxPropertyPage", PageProc);
    return false;
}

}  // namespace hx::win32::controls

using namespace hx::win32::property_sheet_detail;

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
    // The lower limit admits records that end before pszHeaderTitle; the upper one bounds the copy
    // made below at 64 KB.
    if (!page || page->dwSize < kOldestPageSize || page->dwSize > 0x10000)
        return hx::win32::Fail<HPROPSHEETPAGE>(ERROR_INVALID_PARAMETER, nullptr);
    auto* h = new (std::nothrow) _PSP;
    if (!h)
        return nullptr;
    // Copies dwSize bytes and not just the known structure, so data the caller placed after it
    // stays with the page.
    h->record.assign(reinterpret_cast<const BYTE*>(page), reinterpret_cast<const BYTE*>(page) + page->dwSize);
    if (h->record.size() < sizeof(PROPSHEETPAGEW))
        h->record.resize(sizeof(PROPSHEETPAGEW), 0);  // the later fields of an old record are empty
    PROPSHEETPAGEW* p = h->Page();
    {
        std::lock_guard hold(PageLock());
        LivePages().insert(h);
    }
    // Raised once per page and lowered again in Release, so the caller's counter shows how many
    // pages still refer to it.
    if ((p->dwFlags & PSP_USEREFPARENT) && p->pcRefParent)
        __atomic_add_fetch(p->pcRefParent, 1, __ATOMIC_SEQ_CST);
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
        p->pfnCallback(nullptr, PSPCB_ADDREF, p);
    return h;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage) {
    if (!hPSPage || !IsLive(hPSPage))
        return FALSE;
    Release(hPSPage);
    return TRUE;
}

const PROPSHEETPAGEW* HxPropertySheetPageRecord(HPROPSHEETPAGE page) {
    // The pointer leads into the page's own record and ends with the page; the caller must not
    // keep it beyond that.
    return page && IsLive(page) ? page->Page() : nullptr;
}

BOOL HxPropertySheetTabRect(HWND sheet, int index, RECT* tab) {
    if (!tab || !Sheets().Get(sheet))
        return FALSE;
    const std::vector<std::pair<int, int>> spans = TabSpans(sheet);
    if (index < 0 || index >= int(spans.size()))
        return FALSE;
    const RECT page = PageRect(sheet);
    // The top is 2 pixels down, where an inactive tab begins, so the rectangle lies inside the tab
    // whether or not it is active.
    POINT a{spans[size_t(index)].first, page.top - kTabHeight + 2},
        b{spans[size_t(index)].second, page.top};
    ClientToScreen(sheet, &a);
    ClientToScreen(sheet, &b);
    *tab = RECT{a.x, a.y, b.x, b.y};
    return TRUE;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header) {
    // Each failure before the sheet is up gives -1, which sets it apart from 0 for Cancel and 1
    // for OK.
    if (!header || header->dwSize < offsetof(PROPSHEETHEADERW, pfnCallback) || header->nPages > 100)
        return -1;
    std::vector<HPROPSHEETPAGE> pages;
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
        // The records are stepped through by their own dwSize, because each may carry extra data:
        // one of 120 bytes puts the next at offset 120. A record that cannot be made into a page
        // ends the walk, and the sheet goes on with the pages before it.
        const BYTE* at = reinterpret_cast<const BYTE*>(header->ppsp);
        for (UINT i = 0; at && i < header->nPages; ++i) {
            auto* p = reinterpret_cast<LPCPROPSHEETPAGEW>(at);
            HPROPSHEETPAGE h = CreatePropertySheetPageW(p);
            if (!h)
                break;
            pages.push_back(h);
            at += p->dwSize;
        }
    } else {
        // Null handles and handles of pages already released are left out, so page indexes count
        // only those that remain.
        for (UINT i = 0; header->phpage && i < header->nPages; ++i)
            if (header->phpage[i] && IsLive(header->phpage[i]))
                pages.push_back(header->phpage[i]);
    }
    if (pages.empty())
        return -1;
    std::u16string caption = header->pszCaption && !IS_INTRESOURCE(header->pszCaption) ? header->pszCaption : u"";
    if (header->dwFlags & PSH_PROPTITLE)
        caption = u"Properties for " + caption;
    // The outer size: 400 + 16 = 416 wide and 340 + 24 + 40 + 8 + 30 = 442 high. The actual page
    // area comes from the client size in PageRect.
    const int width = kPageWidth + 16, height = kPageHeight + kTabHeight + kButtonRow + 8 + 30;
    HWND sheet = CreateWindowExW(0, u"HxPropertySheet", caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                 80, 60, width, height, header->hwndParent, nullptr, header->hInstance, nullptr);
    if (!sheet) {
        // The sheet takes over the pages it is given, and so releases them even when its window
        // cannot be made.
        for (HPROPSHEETPAGE p : pages)
            Release(p);
        return -1;
    }
    // Made only after the window exists, so messages sent during its creation find no state; that
    // is why the handlers test for null.
    auto s = Sheets().Make(sheet);
    s->pages = pages;
    s->windows.assign(pages.size(), nullptr);
    RECT client;
    GetClientRect(sheet, &client);
    const int by = client.bottom - kButtonRow + 8;
    const bool apply = !(header->dwFlags & PSH_NOAPPLYNOW);
    // The buttons are placed from right to left in steps of 83, a width of 75 and a gap of 8. A
    // client width of 416 gives 333, 250 and 167; without Apply, Cancel takes the first place.
    int bx = client.right - 8 - 75;
    if (apply) {
        s->apply = CreateWindowExW(0, u"Button", u"Apply", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, bx,
                                   by, 75, 24, sheet, reinterpret_cast<HMENU>(ID_APPLY_NOW), nullptr, nullptr);
        bx -= 83;
    }
    CreateWindowExW(0, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, bx, by, 75, 24, sheet,
                    reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
    bx -= 83;
    CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, bx, by, 75, 24, sheet,
                    reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    HWND owner = header->hwndParent;
    // Remembered so that an owner which was disabled before the call stays disabled after it.
    const bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled)
        EnableWindow(owner, FALSE);
    ShowWindow(sheet, SW_SHOW);
    // A start page past the end becomes the last one: 7 with three pages gives 2.
    const int start = int(std::min<UINT>(header->nStartPage, UINT(pages.size() - 1)));
    // If the wanted page cannot be shown, the pages are tried from the first until one becomes
    // current.
    if (!SwitchTo(sheet, start))
        for (int i = 0; i < int(pages.size()) && s->current < 0; ++i)
            SwitchTo(sheet, i);
    // The modal loop, until OK or Cancel (or the thread is asked to quit).
    bool quit = false;
    int quitCode = 0;
    while (!s->done) {
        MSG m;
        // Takes messages for the whole thread and not just the sheet, so its other windows keep
        // painting while this call waits.
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) {
            // A WM_QUIT taken here was meant for the caller's loop as well. It is remembered and
            // posted again at the end, with the same exit code.
            quit = got == 0;
            quitCode = int(m.wParam);
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // Leaving the loop without OK or Cancel counts as Cancel.
    const INT_PTR result = s->done ? s->result : 0;
    // Enabled before the sheet is destroyed, so Windows can give the activation back to the owner
    // and not to some other window.
    if (ownerEnabled)
        EnableWindow(owner, TRUE);
    // The windows go first, since their messages still reach dialog procedures through the page
    // records that Release deletes.
    DestroyWindow(sheet);
    for (HPROPSHEETPAGE p : s->pages)
        Release(p);
    if (quit)
        PostQuitMessage(quitCode);
    return result;
}
