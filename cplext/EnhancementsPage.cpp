// The Enhancements page: its dialog procedure and handlers.
#include <new>

#include <strsafe.h>

#include "cplext/FeatureQueries.h"
#include "cplext/QVEffectPropPage.h"

namespace enhancements_page_detail {

// Null until WM_INITDIALOG stores the object and again after WM_DESTROY clears it, so handlers
// must test the result: a dialog gets messages such as WM_SETFONT before WM_INITDIALOG.
CQVEffectPropPage* PageOf(HWND window) {
    return reinterpret_cast<CQVEffectPropPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The caller owns the returned reference and must release it; null means that the enumerator could
// not be created. COM must already be initialized on the calling thread.
IMMDeviceEnumerator* NewEnumerator() {
    IMMDeviceEnumerator* e = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e))))
        return nullptr;
    return e;
}

}  // namespace enhancements_page_detail

using enhancements_page_detail::PageOf;

// The handle is loaded once, so the test and the lookup use the same value even if another thread
// changes the member in between. Once WM_DESTROY has cleared it the result is null.
HWND CQVEffectPropPage::Control(int id) const {
    HWND window = m_dialogWindow.load();
    return window ? GetDlgItem(window, id) : nullptr;
}

// QueryInterface adds a reference, so a caller that gets a non-null store must release it. Null
// covers both missing parameters and a failed query.
IUnknown* CQVEffectPropPage::FxStoreUnknown() const {
    if (!m_params || !m_params->pFxProperties)
        return nullptr;
    IUnknown* unknown = nullptr;
    if (FAILED(m_params->pFxProperties->QueryInterface(IID_IUnknown,
                                                       reinterpret_cast<void**>(&unknown))))
        return nullptr;
    return unknown;
}

HRESULT CQVEffectPropPage::ReadDisableSysFx() {
    if (!m_params || !m_params->pFxProperties)
        return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = m_params->pFxProperties->GetValue(PKEY_AudioEndpoint_Disable_SysFx, &v);
    // A value of another type, such as VT_EMPTY for a property that was never written, leaves the
    // flag as it was while the method still reports success.
    if (SUCCEEDED(hr) && v.vt == VT_UI4)
        m_disableAllEffects = v.ulVal != 0;
    PropVariantClear(&v);
    return hr;
}

HRESULT CQVEffectPropPage::WriteDisableSysFx() {
    if (!m_params || !m_params->pFxProperties)
        return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = m_disableAllEffects ? 1 : 0;
    const HRESULT hr = m_params->pFxProperties->SetValue(PKEY_AudioEndpoint_Disable_SysFx, v);
    PropVariantClear(&v);
    return hr;
}

// Runs before BuildList, which does nothing without the controller created here. A controller left
// from an earlier call is released first, so its reference is not lost.
INT_PTR CQVEffectPropPage::OnInitPage() {
    DWORD trace = 0;
    if (ReadApoLogDword(kTraceSwitchValue, &trace))
        m_debugTrace = trace != 0;
    if (m_effectUI)
        m_effectUI->Release();
    m_effectUI = CEffectPageUI::Create();
    // The stored switch is read only while nothing is pending. After an unapplied change
    // m_effectsApplied is false, and reading would replace the user's choice with the old value.
    if (m_effectsApplied) {
        const HRESULT hr = ReadDisableSysFx();
        if (FAILED(hr))
            return hr;
    }
    CheckDlgButton(m_dialogWindow, IDC_DISABLE_ALL,
                   m_disableAllEffects ? BST_CHECKED : BST_UNCHECKED);
    return 0;
}

// Fills the list through the controller. The flag turns away a nested call that arrives while
// BuildEffectList is still running, so rows are not built twice. The store may be null here and is
// passed on as such.
void CQVEffectPropPage::BuildList() {
    if (m_building || !m_effectUI || !m_params)
        return;
    IUnknown* store = FxStoreUnknown();
    m_building = true;
    m_effectUI->BuildEffectList(Control(IDC_EFFECT_LIST), m_params->pwstrEndpointID, store);
    m_building = false;
    if (store)
        store->Release();
}

void CQVEffectPropPage::UpdateControls() {
    CheckDlgButton(m_dialogWindow, IDC_DISABLE_ALL,
                   m_disableAllEffects ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(Control(IDC_EFFECT_LIST), m_disableAllEffects ? FALSE : TRUE);
    // Settings stays off here whatever the master switch says; UpdateEffectStatus turns it on
    // again once the controller reports a dialog for the current effect.
    EnableWindow(Control(IDC_EFFECT_SETTINGS), FALSE);
    SetDlgItemTextW(m_dialogWindow, IDC_EFFECT_STATUS,
                    m_disableAllEffects ? kAllEffectsDisabledText : kIdleStatusText);
}

void CQVEffectPropPage::UpdateEffectStatus() {
    // Disabling first means that each early return below leaves the button off, so it cannot stay
    // enabled for an effect chosen earlier. On failure the old status text remains.
    EnableWindow(Control(IDC_EFFECT_SETTINGS), FALSE);
    if (!m_effectUI)
        return;
    IUnknown* store = FxStoreUnknown();
    if (!store)
        return;
    WCHAR text[256];
    BOOL hasDialog = FALSE;
    const HRESULT hr =
        m_effectUI->GetEffectStatusText(Control(IDC_EFFECT_LIST), store, text, 256, &hasDialog);
    store->Release();
    if (FAILED(hr))
        return;
    SetDlgItemTextW(m_dialogWindow, IDC_EFFECT_STATUS, text);
    if (hasDialog)
        EnableWindow(Control(IDC_EFFECT_SETTINGS), TRUE);
}

// Writes the master switch first and the switches of the single effects only if that succeeded. A
// missing store counts as a failure, while a missing controller leaves the successful result
// standing.
INT_PTR CQVEffectPropPage::OnApply() {
    HRESULT hr = WriteDisableSysFx();
    if (SUCCEEDED(hr)) {
        m_effectsApplied = true;
        IUnknown* store = FxStoreUnknown();
        if (!store)
            hr = E_POINTER;
        else if (m_effectUI)
            hr = m_effectUI->ApplyEffectSwitches(store);
        if (store)
            store->Release();
    }
    if (m_disableAllEffects)
        SetDlgItemTextW(m_dialogWindow, IDC_EFFECT_STATUS, kAllEffectsDisabledText);
    else
        UpdateEffectStatus();
    // A dialog procedure answers a notification through DWLP_MSGRESULT and returns TRUE to say
    // that the answer is there. PSNRET_INVALID tells the sheet that the changes were not accepted,
    // so it stays open.
    SetWindowLongPtrW(m_dialogWindow, DWLP_MSGRESULT, FAILED(hr) ? PSNRET_INVALID : PSNRET_NOERROR);
    return TRUE;
}

INT_PTR CQVEffectPropPage::OnSettingsButton() {
    if (m_effectUI) {
        IUnknown* store = FxStoreUnknown();
        m_effectUI->OpenEffectDialog(Control(IDC_EFFECT_LIST), store);
        if (store)
            store->Release();
    }
    return 0;
}

// Changes only the flag in memory; the store is written in OnApply. PSM_CHANGED makes the sheet
// enable its Apply button, and clearing m_effectsApplied marks the choice as pending.
INT_PTR CQVEffectPropPage::OnDisableAllClicked() {
    HWND window = m_dialogWindow;
    m_disableAllEffects = IsDlgButtonChecked(window, IDC_DISABLE_ALL) == BST_CHECKED;
    UpdateControls();
    SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
    m_effectsApplied = false;
    return 0;
}

INT_PTR CQVEffectPropPage::PageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CQVEffectPropPage* page = PageOf(window);
    switch (message) {
        case WM_INITDIALOG: {
            auto* instance = new (std::nothrow) CComObject<CQVEffectPropPage>();
            if (!instance)
                return FALSE;
            instance->AddRef();  // the page's own reference, given back at WM_DESTROY
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(instance));
            instance->m_dialogWindow = window;
            auto* sheetPage = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
            if (sheetPage && sheetPage->lParam) {
                auto* copy = reinterpret_cast<PageParams*>(sheetPage->lParam);
                // Only the first window made from this parameter block takes it, and it adds a
                // share for itself. For a second window exchange returns true, m_params is not
                // set, and BuildList and the store methods then do nothing or fail early.
                if (!copy->takenByWindow.exchange(true)) {
                    ++copy->shares;
                    instance->m_params = &copy->params;
                }
            }
            // Without parameters there is no effect store to follow, so such a window does not
            // register for endpoint notifications.
            if (instance->m_params) {
                if (IMMDeviceEnumerator* e = enhancements_page_detail::NewEnumerator()) {
                    e->RegisterEndpointNotificationCallback(
                        static_cast<IMMNotificationClient*>(instance));
                    e->Release();
                }
            }
            // The result is kept rather than returned at once, so the list and the controls are
            // set up even when reading the master switch failed.
            const INT_PTR result = instance->OnInitPage();
            // The list is built once, here: repaints draw it and keep what the user ticked.
            instance->BuildList();
            instance->UpdateControls();
            return result;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (!page || !header)
                return 0;
            switch (header->code) {
                case PSN_APPLY:
                    return page->OnApply();
                case PSN_KILLACTIVE:
                    // m_pageWindow doubles as the mark of the active page: set on PSN_SETACTIVE,
                    // null otherwise. The property-change handler below reads it to decide whether
                    // to pass the list.
                    page->m_pageWindow = nullptr;
                    break;
                case PSN_SETACTIVE:
                    page->m_pageWindow = window;
                    break;
                case NM_CLICK:
                    page->UpdateEffectStatus();
                    break;
                default:
                    if (page->m_effectUI) {
                        BOOL changed = FALSE;
                        // Both conditions are needed: S_FALSE is a success code too, so the test
                        // is for S_OK itself, and changed tells a real change of an effect's state
                        // from other list notifications.
                        if (page->m_effectUI->OnListItemChanged(page->Control(IDC_EFFECT_LIST),
                                                                header, &changed) == S_OK &&
                            changed) {
                            SendMessageW(GetParent(window), PSM_CHANGED,
                                         reinterpret_cast<WPARAM>(window), 0);
                            page->m_effectsApplied = false;
                        }
                    }
                    break;
            }
            return 0;
        }
        case WM_COMMAND:
            if (!page)
                return 0;
            if (LOWORD(wParam) == IDC_EFFECT_SETTINGS)
                return page->OnSettingsButton();
            if (LOWORD(wParam) == IDC_DISABLE_ALL)
                return page->OnDisableAllClicked();
            return 0;
        case kPagePropertyChanged: {
            // Store changes handed over by the notification thread.
            if (!page || !page->m_effectUI)
                return 0;
            std::vector<PROPERTYKEY> keys;
            page->TakePendingKeys(&keys);
            IUnknown* store = page->FxStoreUnknown();
            // While the page is not active the controller gets a null list but still receives the
            // keys. One store reference serves the whole batch and is released after the loop.
            HWND list = page->m_pageWindow.load() ? page->Control(IDC_EFFECT_LIST) : nullptr;
            for (const PROPERTYKEY& key : keys)
                page->m_effectUI->OnPropertyValueChanged(list, store, key);
            if (store)
                store->Release();
            return 0;
        }
        case WM_DESTROY:
            if (page) {
                IMMDeviceEnumerator* e = enhancements_page_detail::NewEnumerator();
                page->m_pageWindow = nullptr;
                if (e) {
                    // Must come before the Release below: a notification still running on another
                    // thread uses this object, and the release may destroy it.
                    e->UnregisterEndpointNotificationCallback(
                        static_cast<IMMNotificationClient*>(page));  // waits for calls in flight
                    e->Release();
                }
                page->m_dialogWindow = nullptr;
                static_cast<IShellExtInit*>(page)->Release();  // its destructor runs ClosePage
            }
            // Messages that follow WM_DESTROY, such as WM_NCDESTROY, then find a null page instead
            // of a pointer to a released object.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return TRUE;
        default:
            return 0;
    }
}
