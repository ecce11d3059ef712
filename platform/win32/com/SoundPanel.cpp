// The simulated sound control panel: the window that lists the playback and recording
// endpoints, and an endpoint's properties sheet with its general page and the pages of the
// effects extension named by the endpoint's FX store.
#include <vector>

#include <commctrl.h>
#include <functiondiscoverykeys_devpkey.h>
#include <hxcoreaudio.h>
#include <hxuser.h>
#include <hxwin32.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "platform/win32/user32/ControlsInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::sound_panel_detail {

using namespace hx::win32::controls;

// Runs a sound panel window as a started program and opens a modal property sheet for the endpoint
// chosen in it. RunPanel creates the window, fills its list from Endpoints and pumps messages
// until the window is destroyed. PanelProc leads a double-click or the Properties button through
// OpenSelected to HxSoundPanelProperties, which joins the general page with the pages an effects
// extension adds. Both windows post kShown to themselves to start the shown callback, so it runs
// from a message loop and not in the middle of setup.
constexpr UINT kShown = WM_APP + 1;
constexpr int kListId = 1001;
constexpr int kPropertiesId = 1002;

struct EndpointRow {
    std::u16string id;
    std::u16string name;
    EDataFlow flow = eRender;
    DWORD state = 0;
};

const char16_t* StateText(DWORD state) {
    switch (state) {
        case DEVICE_STATE_ACTIVE: return u"Ready";
        case DEVICE_STATE_DISABLED: return u"Disabled";
        case DEVICE_STATE_UNPLUGGED: return u"Not plugged in";
        default: return u"Not present";
    }
}

// Gives empty text when the store cannot be opened or holds no name; Fill then shows the endpoint
// id instead.
std::u16string FriendlyName(IMMDevice* device) {
    IPropertyStore* store = nullptr;
    std::u16string name;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
        PROPVARIANT v;
        if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR && v.pwszVal)
            name = v.pwszVal;
        PropVariantClear(&v);
        store->Release();
    }
    return name;
}

// Puts playback endpoints before recording ones. Failures give fewer rows and no error: without an
// enumerator the result is empty, and a direction that cannot be listed is skipped.
std::vector<EndpointRow> Endpoints() {
    std::vector<EndpointRow> rows;
    IMMDeviceEnumerator* e = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&e))))
        return rows;
    for (EDataFlow flow : {eRender, eCapture}) {
        IMMDeviceCollection* c = nullptr;
        if (FAILED(e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED, &c)))
            continue;
        UINT n = 0;
        c->GetCount(&n);
        for (UINT i = 0; i < n; ++i) {
            IMMDevice* d = nullptr;
            if (FAILED(c->Item(i, &d)))
                continue;
            EndpointRow row;
            row.flow = flow;
            LPWSTR id = nullptr;
            if (SUCCEEDED(d->GetId(&id))) {
                // Copied before CoTaskMemFree, because GetId hands over memory that the caller has
                // to free.
                row.id = id;
                CoTaskMemFree(id);
            }
            d->GetState(&row.state);
            row.name = FriendlyName(d);
            rows.push_back(row);
            d->Release();
        }
        c->Release();
    }
    e->Release();
    return rows;
}

// --- The general page ------------------------------------------------------------------------
struct GeneralPage {
    std::u16string endpointId;
    std::function<void(HWND)> shown;
    // Limits the callback to one call per sheet, as PSN_SETACTIVE arrives again whenever the user
    // returns to this page.
    bool announced = false;
};

void Label(HWND page, const std::u16string& text, int x, int y, int cx) {
    CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD | WS_VISIBLE, x, y, cx, 20, page, nullptr, nullptr, nullptr);
}

// The table stores just a pointer for each page window; the GeneralPage itself is a local of
// HxSoundPanelProperties. That works because the sheet is modal, so the local outlives the page.
INT_PTR GeneralProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    static StateTable<GeneralPage*> pages;
    if (msg == WM_INITDIALOG) {
        auto* info = reinterpret_cast<GeneralPage*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
        *pages.Make(h) = info;
        IMMDeviceEnumerator* e = nullptr;
        IMMDevice* d = nullptr;
        // The id serves as the name when the device cannot be found; type and state then stay
        // blank.
        std::u16string name = info->endpointId, state = u"", type = u"";
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       reinterpret_cast<void**>(&e))) &&
            SUCCEEDED(e->GetDevice(info->endpointId.c_str(), &d))) {
            name = FriendlyName(d);
            DWORD s = 0;
            d->GetState(&s);
            state = StateText(s);
            IMMEndpoint* ep = nullptr;
            EDataFlow flow = eRender;
            if (SUCCEEDED(d->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&ep)))) {
                ep->GetDataFlow(&flow);
                ep->Release();
            }
            type = flow == eRender ? u"Playback device" : u"Recording device";
        }
        // Tested separately, because the enumerator may exist although GetDevice failed.
        if (d)
            d->Release();
        if (e)
            e->Release();
        Label(h, name, 16, 16, 360);
        Label(h, type, 16, 44, 360);
        Label(h, u"Device status: " + state, 16, 72, 360);
        Label(h, u"Endpoint: " + info->endpointId.substr(0, 18) + u"...", 16, 100, 360);
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        auto* n = reinterpret_cast<const NMHDR*>(lp);
        auto info = pages.Get(h);
        if (n->code == PSN_SETACTIVE && info && *info && !(*info)->announced && (*info)->shown) {
            (*info)->announced = true;
            // Posted and not called directly, so the callback does not run inside the sheet's
            // activation notification.
            PostMessageW(h, kShown, 0, 0);
        }
        // A property page answers a notification through DWLP_MSGRESULT and returns TRUE to have
        // it used. Zero accepts the activation and lets Apply go on.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    if (msg == kShown) {
        auto info = pages.Get(h);
        if (info && *info && (*info)->shown)
            (*info)->shown(GetParent(h));
        return TRUE;
    }
    if (msg == WM_DESTROY)
        pages.Drop(h);
    return FALSE;
}

// Receives each page the extension adds. lParam must be the address of the page vector, which the
// extension gets from the first member of AudioFXExtensionParams, and not the address of that
// struct. The limit of 32 includes the general page, leaving room for 31 others beside it.
BOOL CollectPage(HPROPSHEETPAGE page, LPARAM lParam) {
    auto* pages = reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(lParam);
    if (!page || pages->size() >= 32)
        return FALSE;
    pages->push_back(page);
    return TRUE;
}

// The user-interface class of the endpoint's effects, from its FX store ("{...}" text or a
// class id); false when it names none.
bool ExtensionClass(IPropertyStore* fx, CLSID* clsid) {
    PROPVARIANT v;
    if (FAILED(fx->GetValue(PKEY_FX_UserInterfaceClsid, &v)))
        return false;
    bool found = false;
    if (v.vt == VT_LPWSTR && v.pwszVal)
        found = CLSIDFromString(v.pwszVal, clsid) == S_OK;
    else if (v.vt == VT_CLSID && v.puuid)
        *clsid = *v.puuid, found = true;
    // Has to follow the copy of *v.puuid, since clearing frees the memory behind it.
    PropVariantClear(&v);
    return found;
}

// --- The panel window ------------------------------------------------------------------------
struct Panel {
    std::vector<EndpointRow> rows;
    std::function<void(HWND)> shown;
    bool announced = false;
};
// The table is never deleted, so a panel still running at exit cannot find it destroyed.
StateTable<Panel>& Panels() {
    static auto* t = new StateTable<Panel>;
    return *t;
}

// Keeps list row i and rows[i] in step: both are replaced together, and OpenSelected uses the list
// index to pick the endpoint. Each call moves the selection back to the first row.
void Fill(HWND panel) {
    auto p = Panels().Get(panel);
    HWND list = GetDlgItemOf(panel, kListId);
    if (!p || !list)
        return;
    p->rows = Endpoints();
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < p->rows.size(); ++i) {
        const EndpointRow& r = p->rows[i];
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = int(i);
        item.pszText = const_cast<LPWSTR>(r.name.empty() ? r.id.c_str() : r.name.c_str());
        item.lParam = LPARAM(i);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.mask = LVIF_TEXT;
        item.iSubItem = 1;
        item.pszText = const_cast<LPWSTR>(r.flow == eRender ? u"Playback" : u"Recording");
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 2;
        item.pszText = const_cast<LPWSTR>(StateText(r.state));
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
    }
    if (!p->rows.empty()) {
        LVITEMW select{};
        select.state = select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
    }
}

void OpenSelected(HWND panel) {
    auto p = Panels().Get(panel);
    HWND list = GetDlgItemOf(panel, kListId);
    if (!p || !list)
        return;
    // Starting at -1 makes the search include row 0. The result is -1 when nothing is selected,
    // which the range check below turns away.
    const int row = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0 || row >= int(p->rows.size()))
        return;
    // Blocks until the sheet closes; the Fill after it picks up names and states that changed
    // meanwhile.
    HxSoundPanelProperties(panel, p->rows[size_t(row)].id.c_str());
    Fill(panel);
}

LRESULT PanelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            // Only the controls are made here. RunPanel fills the rows later, because the window
            // has no Panel entry until CreateWindowExW has returned.
            HWND list = CreateWindowExW(
                0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 12, 36,
                496, 260, h, reinterpret_cast<HMENU>(kListId), nullptr, nullptr);
            // The widths add up to 494, which fits the list's 496.
            const std::pair<const char16_t*, int> columns[] = {
                {u"Device", 300}, {u"Type", 90}, {u"Status", 104}};
            for (int i = 0; i < 3; ++i) {
                LVCOLUMNW c{};
                c.mask = LVCF_TEXT | LVCF_WIDTH;
                c.cx = columns[i].second;
                c.pszText = const_cast<LPWSTR>(columns[i].first);
                SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
            }
            CreateWindowExW(0, u"Static",
                            u"Select a playback or recording device to change its settings:",
                            WS_CHILD | WS_VISIBLE, 12, 10, 496, 20, h, nullptr, nullptr, nullptr);
            CreateWindowExW(0, u"Button", u"Properties", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 418,
                            306, 90, 26, h, reinterpret_cast<HMENU>(kPropertiesId), nullptr,
                            nullptr);
            CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 322, 306,
                            90, 26, h, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == kPropertiesId)
                OpenSelected(h);
            else if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
                DestroyWindow(h);
            return 0;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<const NMHDR*>(lp);
            if (n->code == NM_DBLCLK)
                OpenSelected(h);
            return 0;
        }
        case kShown: {
            auto p = Panels().Get(h);
            if (p && p->shown)
                p->shown(h);
            return 0;
        }
        case WM_DESTROY:
            // Drops the window's state, then PostQuitMessage makes GetMessageW return 0, which
            // ends the loop in RunPanel.
            Panels().Drop(h);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Serves as the body of the started program and returns its exit code: 1 when the window cannot be
// created, 0 once it has closed.
DWORD RunPanel(std::function<void(HWND)> shown) {
    CoInitialize(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = u"HxSoundPanel";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // When the panel is opened again in the same process the class already exists and this call
    // fails. The result is not checked, as CreateWindowExW then uses the class registered before.
    RegisterClassW(&wc);
    HWND panel = CreateWindowExW(0, u"HxSoundPanel", u"Sound", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                 100, 80, 520, 370, nullptr, nullptr, nullptr, nullptr);
    if (!panel) {
        CoUninitialize();
        return 1;
    }
    // Must come before Fill, which returns at once for a window without an entry.
    Panels().Make(panel)->shown = std::move(shown);
    Fill(panel);
    ShowWindow(panel, SW_SHOW);
    UpdateWindow(panel);
    // Waits in the queue until the loop below starts, so the callback finds the list filled and
    // the window shown.
    PostMessageW(panel, kShown, 0, 0);
    MSG m;
    // Ends on WM_QUIT, which gives 0, and on an error, which gives -1 and would pass a plain truth
    // test.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    CoUninitialize();
    return 0;
}

}  // namespace hx::win32::sound_panel_detail

using namespace hx::win32::sound_panel_detail;

// Returns -1 for a null id or when there is no page to show, otherwise the result of
// PropertySheetW. The sheet points into the locals general, pages and caption, so it must stay
// modal.
INT_PTR HxSoundPanelProperties(HWND owner, LPCWSTR endpointId, std::function<void(HWND sheet)> shown) {
    if (!endpointId)
        return -1;
    GeneralPage general;
    general.endpointId = endpointId;
    general.shown = std::move(shown);
    std::vector<HPROPSHEETPAGE> pages;
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_USETITLE;
    page.pszTitle = u"General";
    page.pfnDlgProc = GeneralProc;
    page.lParam = reinterpret_cast<LPARAM>(&general);
    if (HPROPSHEETPAGE h = CreatePropertySheetPageW(&page))
        pages.push_back(h);
    // The effects extension of the endpoint, when its FX store names one.
    IPropertyStore* fx = nullptr;
    IShellPropSheetExt* extension = nullptr;
    std::u16string id = endpointId;
    if (SUCCEEDED(HxOpenEndpointFxStore(endpointId, STGM_READWRITE, &fx))) {
        CLSID clsid;
        if (ExtensionClass(fx, &clsid) &&
            SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                                       reinterpret_cast<void**>(&extension)))) {
            IShellExtInit* init = nullptr;
            if (SUCCEEDED(extension->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)))) {
                init->Initialize(nullptr, nullptr, nullptr);
                init->Release();
            }
            AudioFXExtensionParams params{reinterpret_cast<LPARAM>(&pages), id.data(), fx};
            extension->AddPages(CollectPage, reinterpret_cast<LPARAM>(&params));
        }
    }
    std::u16string caption = u"Properties";
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.hwndParent = owner;
    header.pszCaption = caption.c_str();
    // Count and address are taken after AddPages, because collecting pages changes the size and
    // may move the vector's storage.
    header.nPages = UINT(pages.size());
    header.phpage = pages.data();
    {
        IMMDeviceEnumerator* e = nullptr;
        IMMDevice* d = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       reinterpret_cast<void**>(&e))) &&
            SUCCEEDED(e->GetDevice(endpointId, &d))) {
            const std::u16string name = FriendlyName(d);
            if (!name.empty())
                caption = name + u" Properties";
            // Set again because the assignment to caption may move its text and leave the earlier
            // pointer dangling.
            header.pszCaption = caption.c_str();
        }
        if (d)
            d->Release();
        if (e)
            e->Release();
    }
    const INT_PTR result = pages.empty() ? -1 : PropertySheetW(&header);
    // The extension and the store are released only after the sheet has closed, since the
    // extension's pages may use them while it is open.
    if (extension)
        extension->Release();
    if (fx)
        fx->Release();
    return result;
}

namespace hx::win32::sound_panel_detail {
// Guards LastProgram, which the launch handler and HxWaitSoundControlPanel may use from different
// threads.
std::mutex& ProgramLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
HANDLE& LastProgram() {
    static HANDLE program = nullptr;
    return program;
}
}  // namespace hx::win32::sound_panel_detail

// The handler keeps the handle of the newest program only: another start closes the earlier
// handle, which does not end that program. Each start gets its own copy of shown, so the handler
// can run repeatedly.
void HxInstallSoundControlPanel(std::function<void(HWND panel)> shown) {
    HxRegisterKnownProgram(u"control.exe", [shown](const HxShellExecuteRecord& r) {
        std::u16string command = u"control.exe ";
        command += r.parameters;
        HANDLE program = HxStartProgram(u"C:\\Windows\\System32\\control.exe", command,
                                        [shown]() -> DWORD { return RunPanel(shown); });
        std::lock_guard hold(ProgramLock());
        if (LastProgram())
            CloseHandle(LastProgram());
        LastProgram() = program;
    });
}

bool HxWaitSoundControlPanel(DWORD milliseconds) {
    HANDLE program;
    {
        // Takes the handle out under the lock and waits outside it, so a long wait does not hold
        // up another start.
        std::lock_guard hold(ProgramLock());
        program = LastProgram();
        LastProgram() = nullptr;
    }
    // Null means that nothing was started or that an earlier call took the handle.
    if (!program)
        return true;
    // A timeout gives false and still uses up the handle, so a later call returns true at once
    // unless another panel was started.
    const bool ended = WaitForSingleObject(program, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(program);
    return ended;
}
