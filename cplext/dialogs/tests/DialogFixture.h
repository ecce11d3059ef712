// The dialogs' test fixture: an FX store that records every write (and can refuse them), an FX
// object without a property store, and headless modal runs driven from the owner's
// WM_ENTERIDLE: each idle runs the next scripted step (real input injected through the window
// stand-in, or a check), and after the last one OK closes the dialog.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <commctrl.h>
#include <hxuser.h>
#include <propsys.h>
#include <windows.h>

#include "cplext/dialogs/EffectDialogs.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace dialog_fixture {

// The in-memory store behind a recorder of SetValue calls; Commit is counted, never expected.
class CRecordingStore final : public IPropertyStore {
public:
    CRecordingStore() { PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&m_inner)); }
    ~CRecordingStore() { m_inner->Release(); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyStore) {
            *out = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }  // lives in the test
    HRESULT GetCount(DWORD* n) override { return m_inner->GetCount(n); }
    HRESULT GetAt(DWORD i, PROPERTYKEY* k) override { return m_inner->GetAt(i, k); }
    HRESULT GetValue(REFPROPERTYKEY k, PROPVARIANT* v) override {
        if (onAccess)
            onAccess();
        return m_inner->GetValue(k, v);
    }
    HRESULT SetValue(REFPROPERTYKEY k, REFPROPVARIANT v) override {
        if (onAccess)
            onAccess();
        Write w{k, v.vt, v.vt == VT_UI4 ? v.ulVal : 0, {}};
        if (v.vt == VT_BLOB && v.blob.pBlobData)
            w.blob.assign(v.blob.pBlobData, v.blob.pBlobData + v.blob.cbSize);
        if (v.vt == VT_LPWSTR)
            w.text = v.pwszVal;
        writes.push_back(w);
        if (failSets)
            return E_FAIL;
        return m_inner->SetValue(k, v);
    }
    HRESULT Commit() override {
        ++commits;
        return S_OK;
    }

    struct Write {
        PROPERTYKEY key;
        VARTYPE vt;
        DWORD value;
        std::vector<BYTE> blob;
        const WCHAR* text = nullptr;  // the pointer a VT_LPWSTR write passed
    };
    std::vector<Write> writes;
    int commits = 0;
    bool failSets = false;
    LONG refs = 0;
    std::function<void()> onAccess;  // runs on every GetValue and SetValue

    // Any value, unrecorded (the store copies it).
    void Put(const PROPERTYKEY& key, const PROPVARIANT& v) { m_inner->SetValue(key, v); }
    void PutR4(const PROPERTYKEY& key, float value) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_R4;
        v.fltVal = value;
        Put(key, v);
    }
    void PutText(const PROPERTYKEY& key, const WCHAR* text) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_LPWSTR;
        v.pwszVal = const_cast<WCHAR*>(text);
        Put(key, v);
    }
    // The stored value, whatever its type.
    CFxVariant Stored(const PROPERTYKEY& key) {
        CFxVariant v;
        m_inner->GetValue(key, v.Receive());
        return v;
    }

    void SetUi4(const GUID& fmtid, DWORD pid, DWORD value) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        m_inner->SetValue(PROPERTYKEY{fmtid, pid}, v);
    }
    void SetOther(const GUID& fmtid, DWORD pid, VARTYPE vt) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = vt;
        v.ulVal = 7;
        m_inner->SetValue(PROPERTYKEY{fmtid, pid}, v);
    }
    void SetBlob(const GUID& fmtid, DWORD pid, const void* data, size_t size) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_BLOB;
        v.blob.cbSize = ULONG(size);
        v.blob.pBlobData = static_cast<BYTE*>(const_cast<void*>(data));
        m_inner->SetValue(PROPERTYKEY{fmtid, pid}, v);
    }
    // The stored VT_UI4 value, or -1 as a 64-bit number when there is none.
    int64_t Ui4(const GUID& fmtid, DWORD pid) {
        PROPVARIANT v;
        m_inner->GetValue(PROPERTYKEY{fmtid, pid}, &v);
        const int64_t out = v.vt == VT_UI4 ? int64_t(v.ulVal) : -1;
        PropVariantClear(&v);
        return out;
    }
    std::vector<BYTE> Blob(const GUID& fmtid, DWORD pid) {
        PROPVARIANT v;
        m_inner->GetValue(PROPERTYKEY{fmtid, pid}, &v);
        std::vector<BYTE> out;
        if (v.vt == VT_BLOB && v.blob.pBlobData)
            out.assign(v.blob.pBlobData, v.blob.pBlobData + v.blob.cbSize);
        PropVariantClear(&v);
        return out;
    }

private:
    IPropertyStore* m_inner = nullptr;
};

// An FX object that has no property store.
class CNoStoreObject final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

}  // namespace dialog_fixture

class DialogTest : public Win32Test {
protected:
    using Step = std::function<void(HWND dialog)>;

    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        InitCommonControls();
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"EffectDialogOwner";
        RegisterClassW(&wc);
        owner_ = CreateWindowExW(0, u"EffectDialogOwner", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                 100, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(owner_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    void TearDown() override {
        DestroyWindow(owner_);
        HxResetWindows();
        Win32Test::TearDown();
    }

    // Runs the dialog modally under the owner through `steps`, then OK; the modal result.
    template <class T>
    INT_PTR Run(T& dialog, std::vector<Step> steps) {
        steps_.assign(steps.begin(), steps.end());
        closing_ = false;
        const INT_PTR result = dialog.DoModal(owner_);
        EXPECT_TRUE(steps_.empty()) << "the dialog ended before its script";
        return result;
    }

    // --- Steps ----------------------------------------------------------------------------------
    // Drags the trackbar's thumb to `to`, one position at a time.
    static Step Drag(int id, LONG to) {
        return [id, to](HWND d) {
            HWND tb = GetDlgItem(d, id);
            ASSERT_NE(tb, nullptr) << id;
            const LONG from = LONG(SendMessageW(tb, TBM_GETPOS, 0, 0));
            POINT p;
            ASSERT_TRUE(HxTrackbarPoint(tb, from, &p));
            HxInjectMouseMove(p.x, p.y);
            HxInjectMouseButton(HxButton::Left, true);
            for (LONG at = from; at != to;) {
                at += to > at ? 1 : -1;
                HxTrackbarPoint(tb, at, &p);
                HxInjectMouseMove(p.x, p.y);
            }
            HxInjectMouseButton(HxButton::Left, false);
        };
    }
    static Step Key(int id, UINT vk) {
        return [id, vk](HWND d) {
            SetFocus(id ? GetDlgItem(d, id) : d);
            HxInjectKey(vk, true);
            HxInjectKey(vk, false);
        };
    }
    static Step Escape() { return Key(0, VK_ESCAPE); }
    static Step Click(int id) {
        return [id](HWND d) {
            HWND c = GetDlgItem(d, id);
            ASSERT_NE(c, nullptr) << id;
            RECT r;
            GetWindowRect(c, &r);
            HxInjectMouseMove(r.left + 5, (r.top + r.bottom) / 2);
            HxInjectMouseButton(HxButton::Left, true);
            HxInjectMouseButton(HxButton::Left, false);
        };
    }
    static Step Check(std::function<void(HWND)> check) { return check; }

    // --- Reading the dialog ---------------------------------------------------------------------
    static LONG Pos(HWND d, int id) { return LONG(SendDlgItemMessageW(d, id, TBM_GETPOS, 0, 0)); }
    static bool Checked(HWND d, int id) { return IsDlgButtonChecked(d, id) == BST_CHECKED; }
    static bool Enabled(HWND d, int id) { return IsWindowEnabled(GetDlgItem(d, id)) != FALSE; }
    static std::u16string Text(HWND d, int id) {
        WCHAR t[256] = {};
        GetDlgItemTextW(d, id, t, 256);
        return t;
    }
    // Keeps a screenshot of the open dialog where HX_SCREENSHOT_DIR asks for it.
    static Step Screenshot(const char* name) {
        return [name](HWND d) {
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
                std::string path = dir;
                path += "/";
                path += name;
                path += ".png";
                EXPECT_TRUE(HxWindowScreenshot(d, path));
            }
        };
    }

    dialog_fixture::CRecordingStore store_;
    HWND owner_ = nullptr;
    HWND open_ = nullptr;  // the page's open-dialog cell
    std::deque<Step> steps_;
    bool closing_ = false;

private:
    static LRESULT OwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<DialogTest*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (msg == WM_ENTERIDLE && wp == MSGF_DIALOGBOX && self) {
            HWND dialog = reinterpret_cast<HWND>(lp);
            if (!self->steps_.empty()) {
                Step step = self->steps_.front();
                self->steps_.pop_front();
                step(dialog);
                PostMessageW(dialog, WM_NULL, 0, 0);  // the loop comes round to the next step
            } else if (!self->closing_) {
                self->closing_ = true;
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
            } else {
                EndDialog(dialog, -2);  // OK did not close it
            }
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
};
