// The extension's COM class: the instance the sound control panel creates (IShellExtInit,
// IShellPropSheetExt, the partner page object) and, per page window, the instance that holds
// the Enhancements page's state and receives endpoint notifications.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <atlcom.h>
#include <mmdeviceapi.h>
#include <prsht.h>
#include <shobjidl.h>

#include "cplext/EffectPageUI.h"

DEFINE_GUIDSTRUCT_HX(CLSID_QVEffectPropPage, "26227700-BAA1-4EC0-82CE-CE36F04D6081");
DEFINE_GUIDSTRUCT_HX(IID_IQVEffectPropPage, "9FB9DA87-8218-402F-B7F3-ACDBFCE93D61");
DEFINE_GUIDSTRUCT_HX(LIBID_QVCplExt, "B4DB60AF-DABA-4FCD-9EB5-7A1F0EF38FDE");
DEFINE_GUIDSTRUCT_HX(APPID_QVCplExt, "A7D2EC8B-B70F-434C-A0CE-0DF324805F7D");
constexpr const char16_t* kQVCplExtAppId = u"{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";

// Resources of the module.
constexpr UINT IDR_QVCPLEXT_APPID = 101;
constexpr UINT IDR_QVEFFECTPROPPAGE = 102;
constexpr UINT IDD_ENHANCEMENTS_PAGE = 201;
constexpr int IDC_EFFECT_LIST = 371;
constexpr int IDC_EFFECT_SETTINGS = 372;
constexpr int IDC_EFFECT_STATUS = 373;
constexpr int IDC_DISABLE_ALL = 5000;

constexpr const char16_t* kAllEffectsDisabledText = u"All effects disabled.";
constexpr const char16_t* kIdleStatusText = u"Corvane Effect";

// The dual interface: only IDispatch's methods, served without members.
struct IQVEffectPropPage : public IDispatch {};

// The page's copy of the control panel's record, shared by the property-sheet page (freed at
// PSPCB_RELEASE) and the page window that takes it over (freed when the window closes).
struct PageParams {
    AudioFXExtensionParams params;  // first: the page window's m_params points here
    IUnknown* owner;                // the instance that added the page, one reference
    std::atomic<LONG> shares;       // the page, and the page window once it took the copy
    std::atomic<bool> takenByWindow;
    std::atomic<bool> storeReleased;
};

class CQVEffectPropPage
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CQVEffectPropPage, &CLSID_QVEffectPropPage>,
      public IDispatchImpl<IQVEffectPropPage, &IID_IQVEffectPropPage, &LIBID_QVCplExt>,
      public IShellExtInit,
      public IShellPropSheetExt,
      public IMMNotificationClient {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_QVEFFECTPROPPAGE)
    DECLARE_AGGREGATABLE(CQVEffectPropPage)
    BEGIN_COM_MAP(CQVEffectPropPage)
    COM_INTERFACE_ENTRY(IQVEffectPropPage)
    COM_INTERFACE_ENTRY2(IDispatch, IQVEffectPropPage)
    COM_INTERFACE_ENTRY(IShellExtInit)
    COM_INTERFACE_ENTRY(IShellPropSheetExt)
    COM_INTERFACE_ENTRY(IMMNotificationClient)
    END_COM_MAP()

    CQVEffectPropPage() = default;
    virtual ~CQVEffectPropPage();

    // The instance made by the class factory creates the partner page object.
    HRESULT FinalConstruct();

    // IShellExtInit
    HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* dataObject,
                       HKEY progIdKey) override;
    // IShellPropSheetExt
    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;
    HRESULT ReplacePage(EXPPS pageId, LPFNSVADDPROPSHEETPAGE replaceWith, LPARAM lParam) override;
    // IMMNotificationClient
    HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
    HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

    void ClosePage();

    // The Enhancements page (the page window's instance).
    static INT_PTR PageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static UINT PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
    HRESULT ReadDisableSysFx();
    HRESULT WriteDisableSysFx();
    INT_PTR OnInitPage();
    INT_PTR OnApply();
    INT_PTR OnSettingsButton();
    INT_PTR OnDisableAllClicked();
    void UpdateEffectStatus();
    void UpdateControls();

    // For the tests.
    bool HasPartner() const { return m_partner != nullptr; }

private:
    HWND Control(int id) const;
    IUnknown* FxStoreUnknown() const;  // with a reference, or null
    void BuildList();
    void TakePendingKeys(std::vector<PROPERTYKEY>* keys);
    void Trace(const char16_t* format, ULONG value);

    AudioFXExtensionParams* m_params = nullptr;
    bool m_debugTrace = false;
    WCHAR m_traceText[256] = {};
    std::atomic<HWND> m_pageWindow{nullptr};
    bool m_building = false;
    CEffectPageUI* m_effectUI = nullptr;
    IUnknown* m_partner = nullptr;

    // The page's own state: each page reads and writes its own endpoint's disable-all value.
    bool m_disableAllEffects = false;
    bool m_effectsApplied = true;
    // The page window, for notifications that arrive on other threads; the keys they hand over.
    std::atomic<HWND> m_dialogWindow{nullptr};
    std::mutex m_pendingLock;
    std::vector<PROPERTYKEY> m_pendingKeys;
};

// The private message that hands a changed key to the page's window thread.
constexpr UINT kPagePropertyChanged = WM_APP + 0x371;
