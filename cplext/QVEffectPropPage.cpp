/*
 * Adds an Enhancements page to the sound control panel's property sheet and passes shell and
 * endpoint events on to an optional partner object. AddPages counts the endpoint's effects and, if
 * there are any, creates a page that carries its own copy of the caller's record. That copy is
 * shared by the property-sheet page and the page window: PageCallback and ClosePage each drop a
 * share, and the storeReleased flag lets only the first release of the property store go through.
 * Endpoint notifications go to the partner, and changed property keys are also queued for the
 * window's thread.
 */
#include "cplext/QVEffectPropPage.h"

#include <new>

#include <partnercontrol.h>
#include <strsafe.h>

namespace qv_effect_prop_page_detail {

// Results of counting that do not stop a page: a missing interface or component, and a module
// that could not be found (ERROR_MOD_NOT_FOUND in the low word).
bool IsBenign(HRESULT hr) {
    // HRESULT_FROM_WIN32(126) is 0x8007007E, and its low word 0x7E is 126. The facility bits are
    // not compared.
    return hr == E_NOINTERFACE || hr == REGDB_E_CLASSNOTREG || (ULONG(hr) & 0xFFFF) == 126;
}

// Drops one share. The atomic decrement lets exactly one caller see 0: with two shares the first
// call leaves 1 and touches nothing else, the second deletes the copy. The owner reference is not
// released here, so callers must take it out of the copy first.
void ReleaseShare(PageParams* copy) {
    if (--copy->shares == 0) {
        // exchange returns the old value, so the store reference is skipped if ClosePage or
        // PageCallback gave it back earlier.
        if (!copy->storeReleased.exchange(true) && copy->params.pFxProperties)
            copy->params.pFxProperties->Release();
        delete copy;
    }
}

}  // namespace qv_effect_prop_page_detail

using qv_effect_prop_page_detail::IsBenign;
using qv_effect_prop_page_detail::ReleaseShare;

// A partner that cannot be created is no error: m_partner stays null, which the other methods
// test, and S_OK keeps ATL from discarding the new object.
HRESULT CQVEffectPropPage::FinalConstruct() {
    IUnknown* partner = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_PartnerPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&partner))))
        m_partner = partner;
    else if (partner)
        partner->Release();
    return S_OK;
}

CQVEffectPropPage::~CQVEffectPropPage() {
    if (m_partner) {
        m_partner->Release();
        m_partner = nullptr;
    }
    ClosePage();
}

void CQVEffectPropPage::Trace(const char16_t* format, ULONG value) {
    if (!m_debugTrace)
        return;
    StringCchPrintfW(m_traceText, 256, format, value);
    OutputDebugStringW(m_traceText);
}

void CQVEffectPropPage::ClosePage() {
    Trace(u"~CQVEffectPropPage()... FxParams=0x%X\n", ULONG(reinterpret_cast<ULONG_PTR>(m_params)));
    m_pageWindow = nullptr;
    if (m_effectUI) {
        m_effectUI->Release();
        m_effectUI = nullptr;
    }
    if (m_params) {
        auto* copy = reinterpret_cast<PageParams*>(m_params);
        // The store is let go as soon as the window closes, even if the property-sheet page still
        // holds its share of the memory.
        if (!copy->storeReleased.exchange(true) && copy->params.pFxProperties)
            copy->params.pFxProperties->Release();
        m_params = nullptr;
        ReleaseShare(copy);
    }
}

// --- IShellExtInit and IShellPropSheetExt --------------------------------------------------------
HRESULT CQVEffectPropPage::Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* dataObject,
                                      HKEY progIdKey) {
    // Success without a partner, because the shell drops an extension whose Initialize fails and
    // would not ask for its pages.
    if (!m_partner)
        return S_OK;
    IShellExtInit* init = nullptr;
    HRESULT hr = m_partner->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init));
    if (FAILED(hr) || !init)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = init->Initialize(pidlFolder, dataObject, progIdKey);
    init->Release();
    return hr;
}

HRESULT CQVEffectPropPage::ReplacePage(EXPPS pageId, LPFNSVADDPROPSHEETPAGE replaceWith,
                                       LPARAM lParam) {
    if (!m_partner)
        return S_FALSE;
    IShellPropSheetExt* ext = nullptr;
    HRESULT hr = m_partner->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext));
    if (FAILED(hr) || !ext)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = ext->ReplacePage(pageId, replaceWith, lParam);
    ext->Release();
    return hr;
}

UINT CQVEffectPropPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    // The page goes: the copy is freed unless a page window took it over (that window frees
    // it), and the reference AddPages took on behalf of the page is given back.
    if (message == PSPCB_RELEASE && page && page->lParam) {
        auto* copy = reinterpret_cast<PageParams*>(page->lParam);
        page->lParam = 0;
        // The owner is read before ReleaseShare, which may delete the copy, and released last,
        // since that may destroy the object that added the page.
        IUnknown* owner = copy->owner;
        copy->owner = nullptr;
        if (!copy->takenByWindow && !copy->storeReleased.exchange(true) &&
            copy->params.pFxProperties)
            copy->params.pFxProperties->Release();
        ReleaseShare(copy);
        if (owner)
            owner->Release();
    }
    return 1;
}

// Works in order: count the effects, drop an unwanted partner, copy the record, add the own page,
// then let the partner add its pages. The copy is allocated first, so running out of memory there
// ends the call before anything was changed.
HRESULT CQVEffectPropPage::AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) {
    const auto* source = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
    if (!source)
        return E_INVALIDARG;
    auto* copy = new (std::nothrow) PageParams{};
    if (!copy)
        return E_OUTOFMEMORY;

    HRESULT result = S_OK;
    ULONG partnerFlag = 0, count = 0;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    result = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                              IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(result) && enumerator)
        result = source->pwstrEndpointID ? enumerator->GetDevice(source->pwstrEndpointID, &device)
                                         : E_POINTER;
    if (SUCCEEDED(result) && device) {
        CEffectPageUI* ui = CEffectPageUI::Create();
        if (!ui) {
            result = E_OUTOFMEMORY;
        } else {
            IUnknown* unknown = nullptr;
            result = device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
            if (SUCCEEDED(result)) {
                ULONG features = 0;
                ui->GetPartnerFeatures(unknown, &features);
                partnerFlag = features & ThirdPartyDsp0Bits::PartnerPage;
                result = ui->CountEffects(unknown, &count);
                unknown->Release();
            }
            if (IsBenign(result))
                result = S_OK;
            ui->Release();
        }
    }
    // From here on a dropped partner also gets no ReplacePage call or notification.
    if (!partnerFlag && m_partner) {
        m_partner->Release();
        m_partner = nullptr;
    }
    if (device)
        device->Release();
    if (enumerator)
        enumerator->Release();

    copy->params = *source;
    copy->shares = 1;
    // The struct copy takes no reference by itself; this one belongs to the copy and lasts beyond
    // the caller's record.
    if (copy->params.pFxProperties)
        copy->params.pFxProperties->AddRef();
    auto freeCopy = [copy] {
        copy->owner = nullptr;
        ReleaseShare(copy);
    };
    if (count == 0) {
        // Nothing to offer: no page, which is no failure; the partner's pages are not asked for.
        freeCopy();
        return FAILED(result) ? result : S_OK;
    }

    // The page's reference to this object, given back at PSPCB_RELEASE.
    copy->owner = GetUnknown();
    copy->owner->AddRef();
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(PROPSHEETPAGEW);
    page.dwFlags = PSP_USEREFPARENT | PSP_USECALLBACK;
    page.hInstance = _pAtlModule ? _pAtlModule->m_hInstance : nullptr;
    page.pszTemplate = MAKEINTRESOURCEW(IDD_ENHANCEMENTS_PAGE);
    page.pfnDlgProc = &CQVEffectPropPage::PageDlgProc;
    page.lParam = reinterpret_cast<LPARAM>(copy);
    page.pfnCallback = &CQVEffectPropPage::PageCallback;
    // The property sheet counts the page directly in m_dwRef, so this object must live as long as
    // the page.
    page.pcRefParent = reinterpret_cast<UINT*>(&m_dwRef);
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (!handle) {
        // freeCopy deletes the copy, so the owner is saved first and its reference released by
        // hand.
        IUnknown* owner = copy->owner;
        freeCopy();
        owner->Release();
        return E_OUTOFMEMORY;
    }
    if (!pfnAddPage || !pfnAddPage(handle, source->AddPageParam)) {
        DestroyPropertySheetPage(handle);  // its PSPCB_RELEASE frees the copy and the reference
        return E_FAIL;
    }
    if (!m_partner)
        return S_OK;
    IShellPropSheetExt* ext = nullptr;
    HRESULT hr = m_partner->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext));
    if (FAILED(hr) || !ext)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = ext->AddPages(pfnAddPage, lParam);
    ext->Release();
    return hr;
}

// --- IMMNotificationClient -------------------------------------------------------------------
namespace qv_effect_prop_page_detail {

// The partner must not be null; the callers test that. The interface is queried for each event and
// released after the call, and the call's own result is returned.
template <class Call>
HRESULT ForwardNotification(IUnknown* partner, Call call) {
    IMMNotificationClient* client = nullptr;
    HRESULT hr =
        partner->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client));
    if (FAILED(hr) || !client)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = call(client);
    client->Release();
    return hr;
}

}  // namespace qv_effect_prop_page_detail

using qv_effect_prop_page_detail::ForwardNotification;

HRESULT CQVEffectPropPage::OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) {
    if (!m_partner)
        return S_OK;
    return ForwardNotification(m_partner, [&](IMMNotificationClient* c) {
        return c->OnDeviceStateChanged(deviceId, newState);
    });
}

HRESULT CQVEffectPropPage::OnDeviceAdded(LPCWSTR deviceId) {
    if (!m_partner)
        return S_OK;
    return ForwardNotification(
        m_partner, [&](IMMNotificationClient* c) { return c->OnDeviceAdded(deviceId); });
}

HRESULT CQVEffectPropPage::OnDeviceRemoved(LPCWSTR deviceId) {
    if (!m_partner)
        return S_OK;
    return ForwardNotification(
        m_partner, [&](IMMNotificationClient* c) { return c->OnDeviceRemoved(deviceId); });
}

HRESULT CQVEffectPropPage::OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                  LPCWSTR defaultDeviceId) {
    if (!m_partner)
        return S_OK;
    return ForwardNotification(m_partner, [&](IMMNotificationClient* c) {
        return c->OnDefaultDeviceChanged(flow, role, defaultDeviceId);
    });
}

HRESULT CQVEffectPropPage::OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) {
    // This arrives on the notification thread: the key goes to the page's window thread, which
    // updates the list (and tells an open settings dialog). Nothing here waits for that thread.
    // Only the page window's instance has a window; its thread checks for the list controller.
    HRESULT hr = S_OK;
    // The atomic is read once, so the test and the post use the same handle even if the member
    // changes in between.
    if (HWND window = m_dialogWindow.load()) {
        {
            std::lock_guard hold(m_pendingLock);
            m_pendingKeys.push_back(key);
        }
        // The message carries no key. Keys wait in m_pendingKeys, so one TakePendingKeys can
        // collect several and a later message may find none.
        PostMessageW(window, kPagePropertyChanged, 0, 0);
    }
    if (!m_partner)
        return hr;
    return ForwardNotification(m_partner, [&](IMMNotificationClient* c) {
        return c->OnPropertyValueChanged(deviceId, key);
    });
}

// Swapping keeps the lock short; the clear drops what the caller's vector held before, so old keys
// are not queued again. With [a] passed in and [b, c] pending, the caller gets [b, c] and the
// queue is empty.
void CQVEffectPropPage::TakePendingKeys(std::vector<PROPERTYKEY>* keys) {
    std::lock_guard hold(m_pendingLock);
    keys->swap(m_pendingKeys);
    m_pendingKeys.clear();
}
