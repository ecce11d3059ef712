// The extension's test fixture: a simulated computer's drive and registry, COM, the fake
// outside components installed in the sandbox, a host window for the list view, and the
// registry override values.
#pragma once

#include <filesystem>
#include <vector>

#include <commctrl.h>
#include <hxpartnerfake.h>
#include <hxuser.h>
#include <objbase.h>
#include <wdk/hxmachine.h>
#include <windows.h>
#include <winreg.h>

#include "cplext/EffectPageUI.h"
#include "cplext/FeatureQueries.h"
#include "platform/win32/tests/Win32Fixture.h"

// SetUp copies a module of fake COM classes onto the simulated drive, loads it and resolves its
// entry points, and Fakes() then registers the classes a test asks for. MakeHost() builds a parent
// window with a list view in it, and HostProc passes that list's notifications to `ui_`, counting
// in `changedMarks_` the ones that mark the page changed. Rows(), Ticked(), Tick() and Select()
// talk to the list by window messages, so changes take the route of a user's click. A derived
// fixture fills `ui_` and must release and clear it before this TearDown runs.
class CplExtTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // copy_file does not create missing folders, so the directory has to exist first.
        std::filesystem::create_directories(Host("Program Files/Partner"));
        std::filesystem::copy_file(HX_PARTNER_FAKES_MODULE,
                                   Host("Program Files/Partner/PartnerFakes.dll"));
        partner_ = LoadLibraryW(u"C:\\Program Files\\Partner\\PartnerFakes.dll");
        ASSERT_NE(partner_, nullptr);
        registerFakes_ = reinterpret_cast<HxPartnerFakeRegisterFn>(
            GetProcAddress(partner_, "HxPartnerFakeRegister"));
        fire_ =
            reinterpret_cast<HxPartnerFakeFireFn>(GetProcAddress(partner_, "HxPartnerFakeFire"));
        auto get = reinterpret_cast<HxPartnerFakeStateFn>(
            GetProcAddress(partner_, "HxPartnerFakeStateGet"));
        auto reset =
            reinterpret_cast<HxPartnerFakeResetFn>(GetProcAddress(partner_, "HxPartnerFakeReset"));
        ASSERT_TRUE(registerFakes_ && fire_ && get && reset);
        reset();
        fakes_ = get();
    }
    void TearDown() override {
        DestroyHost();
        // SetUp can stop at a failed assertion, so the pointers are tested. Registration is
        // withdrawn while the module is still loaded, because the function lives in it; `fakes_`
        // came from the module too and is not for use afterwards.
        if (registerFakes_)
            registerFakes_(0);
        if (partner_)
            FreeLibrary(partner_);
        CoFreeUnusedLibraries();
        CoUninitialize();
        HxResetWindows();
        HxMachineReset();
        Win32Test::TearDown();
    }

    void Fakes(DWORD classes) { ASSERT_EQ(registerFakes_(classes), S_OK); }

    // The value goes to the 64-bit registry view whatever the test's own bitness, and an existing
    // key is simply opened, so several overrides can be set in turn.
    static void SetOverride(const char16_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApoLogKey, 0, nullptr, 0,
                                  KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(key);
    }

    // A window holding the list view; its list-view notifications go to `ui_` as the page's do.
    HWND MakeHost() {
        WNDCLASSW wc{};  // the windows' reset forgets classes: registered for every test
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = u"CplExtListHost";
        RegisterClassW(&wc);
        host_ = CreateWindowExW(0, u"CplExtListHost", u"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
        // Messages sent during CreateWindowExW arrive before this pointer is stored; HostProc
        // finds null then and falls back to DefWindowProcW.
        SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        list_ = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 380,
                                280, host_, reinterpret_cast<HMENU>(371), nullptr, nullptr);
        return list_;
    }
    void DestroyHost() {
        if (host_)
            DestroyWindow(host_);
        host_ = list_ = nullptr;
    }
    static LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<CplExtTest*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (msg == WM_NOTIFY && self && self->ui_) {
            BOOL changed = FALSE;
            if (self->ui_->OnListItemChanged(self->list_, reinterpret_cast<const NMHDR*>(lp),
                                             &changed) == S_OK &&
                changed)
                ++self->changedMarks_;
            // Zero also answers LVN_ITEMCHANGING, where a nonzero result would forbid the change.
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }

    // The row texts and ticks of the list.
    std::vector<std::u16string> Rows() const {
        std::vector<std::u16string> rows;
        const int n = int(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            // Texts longer than 255 characters come back cut to fit the buffer.
            WCHAR text[256] = {};
            LVITEMW item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(list_, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            rows.push_back(text);
        }
        return rows;
    }
    // The state image index sits in bits 12 to 15: 0x2000 >> 12 is 2, a ticked box, and 0x1000
    // gives 1, an empty one.
    bool Ticked(int row) const {
        return ((SendMessageW(list_, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) &
                 LVIS_STATEIMAGEMASK) >>
                12) == 2;
    }
    void Tick(int row, bool on) {
        LVITEMW item{};
        item.stateMask = LVIS_STATEIMAGEMASK;
        item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
        SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    }
    // The selection mark is kept apart from the selected state, so both are set. Rows selected
    // earlier stay selected, since the list is not single-selection; the mark names the latest.
    void Select(int row) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
        SendMessageW(list_, LVM_SETSELECTIONMARK, 0, row);
    }

    HMODULE partner_ = nullptr;
    HxPartnerFakeRegisterFn registerFakes_ = nullptr;
    HxPartnerFakeFireFn fire_ = nullptr;
    HxPartnerFakeState* fakes_ = nullptr;
    HWND host_ = nullptr;
    HWND list_ = nullptr;
    CEffectPageUI* ui_ = nullptr;
    int changedMarks_ = 0;
};
