// The effect settings dialogs' common shape: built from the page's FX object (asked for its
// IPropertyStore), run modally on the class's template, every control change written to the
// store at once as a VT_UI4 value (signed settings as their 32-bit two's complement), and a
// registered refresh message that reloads the controls from the store. OK only closes the
// dialog; nothing calls Commit, and Cancel (Escape, the close box) is not handled, so an effect
// dialog neither closes nor writes on it.
#pragma once

#include <array>
#include <initializer_list>
#include <type_traits>

#include <atlwin.h>
#include <commctrl.h>
#include <propsys.h>
#include <strsafe.h>
#include <windows.h>

#include "cplext/EffectPageUI.h"

namespace effect_dialog {

// A command id of a dialog and the notification it is taken with.
enum class CommandKind : WORD {
    Button = BN_CLICKED,      // buttons, check boxes, radios
    List = LBN_SELCHANGE,     // list boxes
    Combo = CBN_SELCHANGE,    // combo boxes
};
struct Command {
    WORD id;
    CommandKind kind;
};
struct NoSpeakerMask {};

// The command id of the restore-defaults and reset buttons, which are no Cancel button.
constexpr int kResetButton = 1000;

}  // namespace effect_dialog

// The framework base of a dialog class T. T gives:
//   IDD, kFmtid (its key family), kCommands (std::array of effect_dialog::Command),
//   kSliderMessage (WM_HSCROLL, WM_VSCROLL or 0) and, optionally, kLineMovesWrite;
//   SetUpControls() (step 4 of the initialisation), OnRefresh(), OnCommand(id) and
//   OnSlider(id, position) as it needs them.
template <class T, bool kHasSpeakerMask = false>
class CEffectDialogT : public CAxDialogImpl<T> {
public:
    CEffectDialogT(IUnknown* fxObject, HWND* openDialogSlot, ULONG speakerMask) {
        if (fxObject) {
            IPropertyStore* store = nullptr;
            if (SUCCEEDED(fxObject->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))))
                m_store = store;
            else if (store)
                store->Release();
        }
        if constexpr (kHasSpeakerMask)
            m_speakerMask = speakerMask;
        m_refreshMessage = 0;
        m_openDialogSlot = openDialogSlot;
    }
    ~CEffectDialogT() override {
        if (m_store)
            m_store->Release();
        m_store = nullptr;
    }
    CEffectDialogT(const CEffectDialogT&) = delete;
    CEffectDialogT& operator=(const CEffectDialogT&) = delete;

    INT_PTR DoModal(HWND parent) { return CAxDialogImpl<T>::DoModal(parent, 0); }

    // True when the store answered a VT_UI4 value; the variant is cleared in every case.
    bool ReadKeyUInt32(const PROPERTYKEY& key, DWORD* value) const {
        if (!m_store)
            return false;
        PROPVARIANT v;
        PropVariantInit(&v);
        const HRESULT hr = m_store->GetValue(key, &v);
        const bool read = SUCCEEDED(hr) && v.vt == VT_UI4;
        if (read)
            *value = v.ulVal;
        PropVariantClear(&v);
        return read;
    }
    // Writes at once; SetValue's answer is not examined.
    void WriteKeyUInt32(const PROPERTYKEY& key, DWORD value) const {
        if (!m_store)
            return;
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        m_store->SetValue(key, v);
        PropVariantClear(&v);
    }
    bool Read(DWORD pid, DWORD* value) const { return ReadKeyUInt32(PROPERTYKEY{T::kFmtid, pid}, value); }
    void Write(DWORD pid, DWORD value) const { WriteKeyUInt32(PROPERTYKEY{T::kFmtid, pid}, value); }
    void WriteSigned(DWORD pid, LONG value) const { Write(pid, DWORD(value)); }

    bool HasStore() const { return m_store != nullptr; }
    UINT RefreshMessage() const { return m_refreshMessage; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        T& self = static_cast<T&>(*this);
        if (uMsg == WM_INITDIALOG) {
            lResult = self.OnInitDialog();
            return TRUE;
        }
        if (m_refreshMessage != 0 && uMsg == m_refreshMessage) {
            lResult = self.OnRefresh();
            return TRUE;
        }
        if (uMsg == WM_COMMAND) {
            const WORD id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == IDOK && code == BN_CLICKED) {
                this->EndDialog(IDOK);
                lResult = 0;
                return TRUE;
            }
            for (const effect_dialog::Command& c : T::kCommands) {
                if (c.id == id && WORD(c.kind) == code) {
                    self.OnCommand(int(id));
                    lResult = 0;
                    return TRUE;
                }
            }
        }
        if (T::kSliderMessage != 0 && uMsg == T::kSliderMessage) {
            const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            const WORD code = LOWORD(wParam);
            LONG position;
            if (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) {
                position = SHORT(HIWORD(wParam));
            } else if (LineMovesWrite() && (code == TB_LINEUP || code == TB_LINEDOWN)) {
                position = LONG(this->SendDlgItemMessage(id, TBM_GETPOS));
            } else {
                lResult = 0;
                return TRUE;  // line, page and key moves, the end of a drag: nothing is written
            }
            // A trackbar keeps its thumb within its range; a message claiming more is held to it.
            HWND control = reinterpret_cast<HWND>(lParam);
            const LONG low = LONG(::SendMessageW(control, TBM_GETRANGEMIN, 0, 0));
            const LONG high = LONG(::SendMessageW(control, TBM_GETRANGEMAX, 0, 0));
            position = position < low ? low : position > high ? (high < low ? low : high) : position;
            self.OnSlider(id, position);
            lResult = 0;
            return TRUE;
        }
        return CAxDialogImpl<T>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }

    // The common initialisation: the template's DLGINIT data, the page's open-dialog cell, the
    // refresh message, the class's controls, and a synchronous refresh before the dialog shows.
    LRESULT OnInitDialog() {
        this->ExecuteDlgInit(T::IDD);
        if (m_openDialogSlot)
            *m_openDialogSlot = this->m_hWnd;
        m_refreshMessage = ::RegisterWindowMessageW(kRefreshDialogMessage);
        static_cast<T&>(*this).SetUpControls();
        SendRefresh();
        return 1;
    }

    // Defaults of the class's hooks.
    void SetUpControls() {}
    LRESULT OnRefresh() { return 1; }
    void OnCommand(int) {}
    void OnSlider(int, LONG) {}

protected:
    static constexpr bool LineMovesWrite() {
        if constexpr (requires { T::kLineMovesWrite; })
            return T::kLineMovesWrite;
        else
            return false;
    }
    void SendRefresh() { ::SendMessageW(this->m_hWnd, m_refreshMessage, 0, 0); }
    void SetRange(int id, LONG low, LONG high) {
        this->SendDlgItemMessage(id, TBM_SETRANGE, TRUE, MAKELPARAM(WORD(SHORT(low)), WORD(SHORT(high))));
    }
    void SetPos(int id, LONG position) { this->SendDlgItemMessage(id, TBM_SETPOS, TRUE, LPARAM(position)); }
    LONG GetPos(int id) const { return LONG(this->SendDlgItemMessage(id, TBM_GETPOS)); }
    void EnableControls(std::initializer_list<int> ids, bool enable) {
        for (int id : ids)
            if (HWND c = this->GetDlgItem(id))
                ::EnableWindow(c, enable ? TRUE : FALSE);
    }
    bool Checked(int id) const { return ::IsDlgButtonChecked(this->m_hWnd, id) == BST_CHECKED; }
    void Check(int id, bool on) { ::CheckDlgButton(this->m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
    void Radio(int first, int last, int chosen) { ::CheckRadioButton(this->m_hWnd, first, last, chosen); }
    // A value label: the format with one number, into 256 characters.
    void SetLabel(int id, const WCHAR* format, int value) {
        WCHAR text[256];
        if (SUCCEEDED(StringCchPrintfW(text, 256, format, value)))
            if (HWND c = this->GetDlgItem(id))
                ::SetWindowTextW(c, text);
    }

    IPropertyStore* m_store = nullptr;
    [[no_unique_address]] std::conditional_t<kHasSpeakerMask, ULONG, effect_dialog::NoSpeakerMask> m_speakerMask{};
    UINT m_refreshMessage = 0;
    HWND* m_openDialogSlot = nullptr;
};

// Opens the dialog class named by the catalogue (`dialogClass`) on the FX object; the runner
// of the Enhancements page. A class that is not built here opens nothing.
void RunEffectDialog(const char* dialogClass, UINT dialogId, IUnknown* fxObject, HWND* openDialogWindow,
                     ULONG speakerMask, HWND parent);
