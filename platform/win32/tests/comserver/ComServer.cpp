// An in-process COM server written with the ATL subset: a creatable class with a dual
// interface, an aggregatable class, registry scripts for the application id and both classes.
#include <algorithm>

#include <atlcom.h>
#include <commctrl.h>
#include <mmdeviceapi.h>
#include <shobjidl.h>

#include "platform/win32/tests/comserver/HxTestServer.h"

// C linkage keeps the exported names unmangled so they can be looked up by plain name, and default
// visibility keeps them exported even in a build that hides symbols.
#define HX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// CAdder and CNamed share these three counters; CPageExt leaves them alone. They are atomic
// because CAdder may be created and released on several threads at once.
std::atomic<LONG> g_alive{0};
std::atomic<LONG> g_constructs{0};
std::atomic<LONG> g_releases{0};

// %APPID% is filled in from the id given in DECLARE_REGISTRY_APPID_RESOURCEID. NoRemove keeps the
// shared AppID key on unregistering, so only the entries below it go.
HX_REGISTRY_RESOURCE(101, uR"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'HxTestServer'
        'HxComServer.dll'
        {
            val AppID = s '%APPID%'
        }
    }
})");

// The class id is typed out here, so it has to be kept in step with CLSID_HxTestAdder by hand.
// ForceRemove clears an old class key before writing the new one, while NoRemove on CLSID protects
// every other class on the machine. An entry with val becomes a named value, one without it a
// subkey.
HX_REGISTRY_RESOURCE(102, uR"(HKCR
{
    HxTest.Adder.1 = s 'Adder Class'
    {
        CLSID = s '{5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5}'
    }
    NoRemove CLSID
    {
        ForceRemove {5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5} = s 'Adder Class'
        {
            ProgID = s 'HxTest.Adder.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            val AppID = s '%APPID%'
            'TypeLib' = s '{5F0C1D30-3A4B-4C5D-8E9F-A0B1C2D3E4F5}'
            Version = s '1.0'
            val Weight = d '42'
        }
    }
})");

// The Apartment model matches CNamed's CComSingleThreadModel, whose reference count is not
// interlocked; changing one means changing the other.
HX_REGISTRY_RESOURCE(103, uR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {5F0C1D2F-3A4B-4C5D-8E9F-A0B1C2D3E4F5} = s 'Named Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
})");

class CHxTestModule : public CAtlDllModuleT<CHxTestModule> {
public:
    DECLARE_LIBID(LIBID_HxTestServer)
    DECLARE_REGISTRY_APPID_RESOURCEID(101, HX_TEST_APPID)
};
// The exports at the end of the file forward to this instance. It finds classes through their
// OBJECT_ENTRY_AUTO lines, so a class without one can be neither registered nor created through
// DllGetClassObject.
CHxTestModule _AtlModule;

// Script 102 registers the class as Both, so calls may arrive on any thread and the reference
// count needs the multithreaded model.
class CAdder : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CAdder, &CLSID_HxTestAdder>,
               public IDispatchImpl<IHxTestAdder, &IID_IHxTestAdder, &LIBID_HxTestServer> {
public:
    // Creation with an outer object is refused. In the map, IDispatch is reached through
    // IHxTestAdder, the dual interface that derives from it.
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_NOT_AGGREGATABLE(CAdder)
    BEGIN_COM_MAP(CAdder)
    COM_INTERFACE_ENTRY(IHxTestAdder)
    COM_INTERFACE_ENTRY2(IDispatch, IHxTestAdder)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++g_alive;
        ++g_constructs;
        return S_OK;
    }
    // Runs once the last reference is gone, before the destructor, and balances FinalConstruct.
    void FinalRelease() {
        --g_alive;
        ++g_releases;
    }
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
};
OBJECT_ENTRY_AUTO(CLSID_HxTestAdder, CAdder)

class CNamed : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CNamed, &CLSID_HxTestNamed>,
               public IHxTestNamed {
public:
    // With no DECLARE_NOT_AGGREGATABLE here, ATL's default applies and the class can be created
    // inside an outer object.
    DECLARE_REGISTRY_RESOURCEID(103)
    BEGIN_COM_MAP(CNamed)
    COM_INTERFACE_ENTRY(IHxTestNamed)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++g_alive;
        ++g_constructs;
        return S_OK;
    }
    void FinalRelease() {
        --g_alive;
        ++g_releases;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name)
            return E_POINTER;
        *name = SysAllocString(u"named");
        return *name ? S_OK : E_OUTOFMEMORY;
    }
};
OBJECT_ENTRY_AUTO(CLSID_HxTestNamed, CNamed)

HX_REGISTRY_RESOURCE(104, uR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {5F0C1D35-3A4B-4C5D-8E9F-A0B1C2D3E4F5} = s 'Test Enhancements Page'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
})");

HxTestPageFacts g_facts{};

// The page's own copy of what the panel gave: the endpoint id and one FX store reference.
struct PageData {
    std::u16string endpointId;
    IPropertyStore* fx = nullptr;
};

// Frees the PageData when the page is destroyed; AddPages also calls it directly when no page
// could be created. The result 1 matters for PSPCB_CREATE, where 0 would stop the page from being
// created.
UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEW* p) {
    if (msg == PSPCB_RELEASE) {
        auto* data = reinterpret_cast<PageData*>(p->lParam);
        if (data->fx)
            data->fx->Release();
        delete data;
        ++g_facts.released;
    }
    return 1;
}

INT_PTR PageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg != WM_INITDIALOG)
        return FALSE;
    // For a property page, WM_INITDIALOG passes the PROPSHEETPAGEW, whose lParam is the PageData
    // set in AddPages.
    auto* data = reinterpret_cast<PageData*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    CreateWindowExW(0, u"Static", u"Effects for this endpoint:", WS_CHILD | WS_VISIBLE, 12, 12, 300, 20, h,
                    nullptr, nullptr, nullptr);
    // For a child window the menu argument carries the control id, here 371.
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 12,
                                36, 360, 120, h, reinterpret_cast<HMENU>(371), nullptr, nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    // Report view shows no items until a column exists, even with the header hidden.
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 340;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    const char16_t* effects[] = {u"Bass Boost", u"Virtual Surround", u"Loudness Equalization"};
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(effects[i]);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // State image 2 is the ticked box and 1 the empty one. The message goes to item 1, so "Virtual
    // Surround" starts ticked; the item and the checkbox style must exist first.
    LVITEMW tick{};
    tick.state = INDEXTOSTATEIMAGEMASK(2);
    tick.stateMask = LVIS_STATEIMAGEMASK;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&tick));
    HWND bar = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | TBS_AUTOTICKS, 12, 170, 216, 32, h,
                               nullptr, nullptr, nullptr);
    SendMessageW(bar, TBM_SETTICFREQ, 10, 0);
    SendMessageW(bar, TBM_SETPOS, TRUE, 60);
    // An id shorter than 17 characters is shown whole, and an empty one leaves just the prefix.
    const std::u16string id = u"Endpoint " + data->endpointId.substr(0, 17);
    CreateWindowExW(0, u"Static", id.c_str(), WS_CHILD | WS_VISIBLE, 12, 214, 360, 20, h, nullptr, nullptr,
                    nullptr);
    return TRUE;
}

// A sound control-panel extension that adds one page.
class CPageExt : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CPageExt, &CLSID_HxTestPageExt>,
                 public IShellExtInit,
                 public IShellPropSheetExt {
public:
    DECLARE_REGISTRY_RESOURCEID(104)
    DECLARE_NOT_AGGREGATABLE(CPageExt)
    BEGIN_COM_MAP(CPageExt)
    COM_INTERFACE_ENTRY(IShellExtInit)
    COM_INTERFACE_ENTRY(IShellPropSheetExt)
    END_COM_MAP()

    HRESULT Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) override { return S_OK; }
    // The call is counted before its arguments are checked, so rejected calls show up in addPages
    // too.
    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
        ++g_facts.addPages;
        auto* params = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
        if (!add || !params || !params->pwstrEndpointID)
            return E_INVALIDARG;
        auto* data = new PageData;
        data->endpointId = params->pwstrEndpointID;
        // At most 79 characters are copied, so the buffer needs room for 80. A 100-character id is
        // cut to 79 with the terminator at index 79; a 5-character id ends at index 5.
        const size_t n = std::min<size_t>(data->endpointId.size(), 79);
        std::copy_n(data->endpointId.data(), n, g_facts.endpointId);
        g_facts.endpointId[n] = 0;
        g_facts.hadFxStore = params->pFxProperties != nullptr;
        // The page outlives this call, so it takes its own reference, which PageCallback gives
        // back. A null store is allowed.
        data->fx = params->pFxProperties;
        if (data->fx)
            data->fx->AddRef();
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof(page);
        // PSP_USEREFPARENT makes the system count live pages in pagesAlive, and PSP_USECALLBACK is
        // what gets PageCallback called.
        page.dwFlags = PSP_USETITLE | PSP_USEREFPARENT | PSP_USECALLBACK;
        page.pszTitle = u"Enhancements";
        page.pfnDlgProc = PageProc;
        page.lParam = reinterpret_cast<LPARAM>(data);
        page.pfnCallback = PageCallback;
        page.pcRefParent = &g_facts.pagesAlive;
        HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
        if (!h) {
            // No page took ownership of data, so the release path is run by hand.
            PageCallback(nullptr, PSPCB_RELEASE, &page);
            return E_OUTOFMEMORY;
        }
        // A refused page still belongs to this method. Destroying it triggers PSPCB_RELEASE, which
        // frees data, so deleting data here as well would free it twice.
        if (!add(h, params->AddPageParam)) {
            DestroyPropertySheetPage(h);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return S_FALSE; }
};
OBJECT_ENTRY_AUTO(CLSID_HxTestPageExt, CPageExt)

}  // namespace

HX_EXPORT void HxTestPageFactsGet(HxTestPageFacts* facts) {
    if (facts)
        *facts = g_facts;
}

HX_EXPORT BOOL DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
    _AtlModule.m_hInstance = hInstance;
    return _AtlModule.DllMain(reason, reserved);
}
HX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
HX_EXPORT HRESULT DllCanUnloadNow() {
    return _AtlModule.DllCanUnloadNow();
}
HX_EXPORT HRESULT DllRegisterServer() {
    return _AtlModule.DllRegisterServer();
}
HX_EXPORT HRESULT DllUnregisterServer() {
    return _AtlModule.DllUnregisterServer();
}
// Either pointer may be null. After three objects are created and one is released, the totals are
// 3 and 1 and the result is 2. The counters are read one by one, so they may disagree while other
// threads create or release objects.
HX_EXPORT LONG HxTestObjectCount(LONG* finalConstructs, LONG* finalReleases) {
    if (finalConstructs)
        *finalConstructs = g_constructs;
    if (finalReleases)
        *finalReleases = g_releases;
    return g_alive;
}
