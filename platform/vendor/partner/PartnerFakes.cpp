// The fake outside components of the control-panel extension, written with the ATL subset.
#include <thread>

#include <atlcom.h>
#include <audioenginebaseapo.h>
#include <hxpartnerfake.h>
#include <mmdeviceapi.h>
#include <partnercontrol.h>
#include <shobjidl.h>

#define HX_PARTNER_EXPORT extern "C" __attribute__((visibility("default")))

namespace partner_fakes_detail {

DEFINE_GUIDSTRUCT_HX(LIBID_HxPartnerFakes, "6A1F30C2-5B7D-4E21-9C3A-0D4E5F607182");
// The interface Advise asks a sink for in order to record how its QueryInterface answers an
// unknown identifier.
DEFINE_GUIDSTRUCT_HX(IID_HxSinkProbe, "6A1F30C3-5B7D-4E21-9C3A-0D4E5F607182");

// The one record shared by all objects of the module. Tests write the results and read the counts
// through the pointer from HxPartnerFakeStateGet.
HxPartnerFakeState g_state{};
// Guards g_sink. HxPartnerFakeFire holds it during the callback and it is not recursive, so a sink
// that called Advise or Unadvise, or released the last reference to a control object, from inside
// OnControlStateChanged would never return.
std::mutex g_sinkLock;
// One sink for the whole module, not one per control object: Advise on any object replaces it, and
// Unadvise or the final release of any object clears it.
IEffectControlSink* g_sink = nullptr;

// Value initialisation zeroes everything, and zero is S_OK, so the results not named below also
// start as success. The counts of living objects and pages restart from zero as well: an object
// created before a reset and released after it takes its count to -1, so reset while none are
// alive. An advised sink stays in place.
void ResetState() {
    g_state = HxPartnerFakeState{};
    g_state.replacePageResult = S_OK;
    g_state.sinkUnknownQuery = S_OK;
}

// Builds the ATL registrar script of one class. The pieces join by literal concatenation, so clsid
// and name must be u"" literals. NoRemove keeps the shared CLSID key when the class is
// unregistered, ForceRemove replaces an old key of the class, and %MODULE% becomes the path of
// this module.
#define HX_PARTNER_SCRIPT(id, clsid, name) \
    HX_REGISTRY_RESOURCE(id, u"HKCR\n{\n    NoRemove CLSID\n    {\n        ForceRemove " clsid \
                             u" = s '" name u"'\n        {\n            InprocServer32 = s '%MODULE%'\n" \
                             u"            {\n                val ThreadingModel = s 'Both'\n            }\n" \
                             u"        }\n    }\n}\n")

// The number has to match DECLARE_REGISTRY_RESOURCEID in the class, and the text has to match the
// GUID in partnercontrol.h. If the two identifiers differ, COM finds a registration the object map
// cannot serve.
HX_PARTNER_SCRIPT(301, u"{C53E5AAF-5F6F-41C2-9F63-ADEBBC9B6B64}", u"Partner Page");
HX_PARTNER_SCRIPT(302, u"{958342AF-451A-4443-9CFE-55679A2DD524}", u"Partner Control");
HX_PARTNER_SCRIPT(303, u"{BC8E3B67-3306-4EEF-B230-6798E9A67F0B}", u"Partner Component");
HX_PARTNER_SCRIPT(304, u"{7BE1B544-227B-4649-8B10-4E729E981A4D}", u"Processing Component");
HX_PARTNER_SCRIPT(305, u"{7CC816C7-B154-4452-B7D9-8A20E923F21B}", u"Processing Helper");

// The release message arrives when a page is destroyed and balances the increment in AddPages. For
// the create message a non-zero return lets the page be created.
UINT PartnerPageCallback(HWND, UINT message, PROPSHEETPAGEW*) {
    if (message == PSPCB_RELEASE)
        __atomic_sub_fetch(&g_state.pagesAlive, 1, __ATOMIC_SEQ_CST);
    return 1;
}

// AddPages sets no dialog template, so the page's visible text is created here. TRUE leaves the
// initial focus to the system.
INT_PTR PartnerPageProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        CreateWindowExW(0, u"Static", u"Partner audio settings", WS_CHILD | WS_VISIBLE, 12, 12, 300,
                        20, window, nullptr, nullptr, nullptr);
        return TRUE;
    }
    return FALSE;
}

}  // namespace partner_fakes_detail

using namespace partner_fakes_detail;

class CPartnerFakesModule : public CAtlDllModuleT<CPartnerFakesModule> {
public:
    DECLARE_LIBID(LIBID_HxPartnerFakes)
};
// The module object behind the COM entry points at the end, which look classes up through it.
CPartnerFakesModule _AtlModule;

// Counts the shell and notification calls and answers them with the results a test has put in
// g_state. Only AddPages does real work: unless its scripted result is a failure, it builds a
// property page and offers it to the caller.
class CPartnerPage : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CPartnerPage, &CLSID_PartnerPage>,
                     public IShellExtInit,
                     public IShellPropSheetExt,
                     public IMMNotificationClient {
public:
    DECLARE_REGISTRY_RESOURCEID(301)
    DECLARE_NOT_AGGREGATABLE(CPartnerPage)
    BEGIN_COM_MAP(CPartnerPage)
    COM_INTERFACE_ENTRY(IShellExtInit)
    COM_INTERFACE_ENTRY(IShellPropSheetExt)
    COM_INTERFACE_ENTRY(IMMNotificationClient)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        // Paired with the decrement in FinalRelease, so a test can see a leaked page object as a
        // count that does not return to zero.
        __atomic_add_fetch(&g_state.pageObjects, 1, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    void FinalRelease() { __atomic_sub_fetch(&g_state.pageObjects, 1, __ATOMIC_SEQ_CST); }

    HRESULT Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) override {
        ++g_state.initializeCalls;
        return g_state.initializeResult;
    }
    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
        ++g_state.addPagesCalls;
        // lParam is a pointer to the extension parameters, not the value the add function expects;
        // that value is their AddPageParam.
        const auto* params = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
        // A scripted failure wins over the argument check: with E_FAIL set and a null add function
        // the answer is E_FAIL, with S_OK set it is E_INVALIDARG. No page is created in either
        // case.
        if (FAILED(g_state.addPagesResult) || !add || !params)
            return FAILED(g_state.addPagesResult) ? g_state.addPagesResult : E_INVALIDARG;
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof(page);
        // PSP_USECALLBACK is what makes the sheet call PartnerPageCallback; without it pagesAlive
        // would never go down.
        page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
        page.pszTitle = u"Partner";
        page.pfnDlgProc = PartnerPageProc;
        page.pfnCallback = PartnerPageCallback;
        HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
        if (!h)
            return E_OUTOFMEMORY;
        // Counted before the page is offered, because its release callback may run as soon as it
        // is handed over or destroyed.
        __atomic_add_fetch(&g_state.pagesAlive, 1, __ATOMIC_SEQ_CST);
        // A refused page still belongs to this method and has to be destroyed here, which also
        // takes the count back through the callback. An accepted page belongs to the property
        // sheet.
        if (!add(h, params->AddPageParam)) {
            DestroyPropertySheetPage(h);
            return E_FAIL;
        }
        // Returned as scripted, so another success code such as S_FALSE reaches the caller
        // unchanged.
        return g_state.addPagesResult;
    }
    HRESULT ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override {
        ++g_state.replacePageCalls;
        return g_state.replacePageResult;
    }
    // Shared by the five notification methods, so one count and one result cover them all. The
    // increment is atomic because audio notifications can arrive on threads of the system.
    HRESULT Notified() {
        __atomic_add_fetch(&g_state.notificationCalls, 1, __ATOMIC_SEQ_CST);
        return g_state.notificationResult;
    }
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return Notified(); }
    HRESULT OnDeviceAdded(LPCWSTR) override { return Notified(); }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return Notified(); }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return Notified(); }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return Notified(); }
};
OBJECT_ENTRY_AUTO(CLSID_PartnerPage, CPartnerPage)

class CPartnerControl : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CPartnerControl, &CLSID_PartnerControl>,
                        public IPartnerControl {
public:
    DECLARE_REGISTRY_RESOURCEID(302)
    DECLARE_NOT_AGGREGATABLE(CPartnerControl)
    BEGIN_COM_MAP(CPartnerControl)
    COM_INTERFACE_ENTRY(IPartnerControl)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        __atomic_add_fetch(&g_state.controlObjects, 1, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    void FinalRelease() {
        // Covers a client that releases the object without Unadvise, so that HxPartnerFakeFire is
        // not left with its sink.
        Unhook();
        __atomic_sub_fetch(&g_state.controlObjects, 1, __ATOMIC_SEQ_CST);
    }
    // Waits for the lock, so once it returns no callback from HxPartnerFakeFire is still running
    // and none can start on the old sink.
    void Unhook() {
        std::lock_guard hold(g_sinkLock);
        g_sink = nullptr;
    }

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Start() override {
        ++g_state.startCalls;
        return S_OK;
    }
    HRESULT Advise(IEffectControlSink* sink) override {
        ++g_state.adviseCalls;
        if (!sink)
            return E_POINTER;
        void* probe = reinterpret_cast<void*>(1);
        // The sink's own code runs here before g_sinkLock is taken. The answer is kept for the
        // test, and a reference gained by a successful query is given back at once.
        g_state.sinkUnknownQuery = sink->QueryInterface(IID_HxSinkProbe, &probe);
        if (SUCCEEDED(g_state.sinkUnknownQuery) && probe)
            static_cast<IUnknown*>(probe)->Release();
        // Unhook takes and frees g_sinkLock itself, so it has to finish before the guard below
        // locks the same mutex.
        Unhook();
        // Kept without a reference: the sink's owner holds this object and unadvises before it
        // goes (a reference would keep both alive).
        std::lock_guard hold(g_sinkLock);
        g_sink = sink;
        return S_OK;
    }
    HRESULT Unadvise() override {
        ++g_state.unadviseCalls;
        Unhook();
        return S_OK;
    }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT GetState(LONG* state) override {
        if (!state)
            return E_POINTER;
        *state = __atomic_load_n(&g_state.state, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    // Writes two fields: state, which GetState then returns, and lastSetState, which keeps the
    // last value a client sent even if a test changes state afterwards. The sink is not told; only
    // HxPartnerFakeFire calls it.
    HRESULT SetState(LONG state) override {
        ++g_state.setStateCalls;
        g_state.lastSetState = state;
        __atomic_store_n(&g_state.state, state, __ATOMIC_SEQ_CST);
        return S_OK;
    }
};
OBJECT_ENTRY_AUTO(CLSID_PartnerControl, CPartnerControl)

class CComponentA : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CComponentA, &CLSID_PartnerComponentA>,
                    public IUnknown {
public:
    // Offers nothing beyond IUnknown, as a presence test needs only an object that can be created.
    DECLARE_REGISTRY_RESOURCEID(303)
    DECLARE_NOT_AGGREGATABLE(CComponentA)
    BEGIN_COM_MAP(CComponentA)
    COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
    END_COM_MAP()
    HRESULT FinalConstruct() {
        // This count is shared with the two processing classes: one living object of each of the
        // three makes it 3.
        __atomic_add_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    void FinalRelease() { __atomic_sub_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST); }
};
OBJECT_ENTRY_AUTO(CLSID_PartnerComponentA, CComponentA)

class CProcessingComponent : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CProcessingComponent, &CLSID_ProcessingComponentB1>,
                             public IAudioProcessingObject {
public:
    DECLARE_REGISTRY_RESOURCEID(304)
    DECLARE_NOT_AGGREGATABLE(CProcessingComponent)
    BEGIN_COM_MAP(CProcessingComponent)
    COM_INTERFACE_ENTRY(IAudioProcessingObject)
    END_COM_MAP()
    HRESULT FinalConstruct() {
        __atomic_add_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    void FinalRelease() { __atomic_sub_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST); }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT GetLatency(HNSTIME*) override { return E_NOTIMPL; }
    HRESULT GetRegistrationProperties(APO_REG_PROPERTIES**) override { return E_NOTIMPL; }
    HRESULT Initialize(UINT32 size, BYTE* data) override {
        ++g_state.processingInitializeCalls;
        // Only the empty call, size 0 with a null pointer, succeeds; size 0 with a pointer, or any
        // other size, gives E_INVALIDARG. The call is counted either way.
        return size == 0 && !data ? S_OK : E_INVALIDARG;
    }
    HRESULT IsInputFormatSupported(IAudioMediaType*, IAudioMediaType*, IAudioMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType*,
                                    IAudioMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT GetInputChannelCount(UINT32*) override { return E_NOTIMPL; }
};
OBJECT_ENTRY_AUTO(CLSID_ProcessingComponentB1, CProcessingComponent)

class CProcessingHelper : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CProcessingHelper, &CLSID_ProcessingComponentB2>,
                          public IUnknown {
public:
    DECLARE_REGISTRY_RESOURCEID(305)
    DECLARE_NOT_AGGREGATABLE(CProcessingHelper)
    BEGIN_COM_MAP(CProcessingHelper)
    COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
    END_COM_MAP()
    HRESULT FinalConstruct() {
        __atomic_add_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST);
        return S_OK;
    }
    void FinalRelease() { __atomic_sub_fetch(&g_state.componentObjects, 1, __ATOMIC_SEQ_CST); }
};
// Puts the class into the object map, which class creation and HxPartnerFakeRegister both go
// through; a class missing there could be neither created nor registered.
OBJECT_ENTRY_AUTO(CLSID_ProcessingComponentB2, CProcessingHelper)

HX_PARTNER_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        _AtlModule.m_hInstance = instance;
        // Runs on process attach only, so thread notices and the detach leave the records alone.
        ResetState();
    }
    return _AtlModule.DllMain(reason, reserved);
}
HX_PARTNER_EXPORT HRESULT DllRegisterServer() {
    // FALSE leaves out type library registration; only the registry scripts of the mapped classes
    // run.
    return _AtlModule.DllRegisterServer(FALSE);
}
HX_PARTNER_EXPORT HRESULT DllUnregisterServer() {
    return _AtlModule.DllUnregisterServer(FALSE);
}
HX_PARTNER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return _AtlModule.DllGetClassObject(clsid, iid, out);
}
HX_PARTNER_EXPORT HRESULT DllCanUnloadNow() {
    return _AtlModule.DllCanUnloadNow();
}

HX_PARTNER_EXPORT HxPartnerFakeState* HxPartnerFakeStateGet() {
    // A live pointer, not a copy: a reset changes the same object in place, and the pointer is
    // valid only while the module stays loaded.
    return &g_state;
}
HX_PARTNER_EXPORT void HxPartnerFakeReset() {
    ResetState();
}

HX_PARTNER_EXPORT HRESULT HxPartnerFakeRegister(DWORD classes) {
    // The position in this array is the bit number, so the order has to follow the constants in
    // hxpartnerfake.h. With classes 0x5, bits 0 and 2 register the partner page and component A,
    // and the other three end up unregistered.
    const CLSID* order[] = {&CLSID_PartnerPage, &CLSID_PartnerControl, &CLSID_PartnerComponentA,
                            &CLSID_ProcessingComponentB1, &CLSID_ProcessingComponentB2};
    HRESULT result = S_OK;
    for (int bit = 0; bit < 5; ++bit)
        for (const _ATL_OBJMAP_ENTRY& e : _AtlObjectMap())
            if (*e.pclsid == *order[bit]) {
                // Each class is unregistered first, wanted or not, so nothing is left from an
                // earlier choice. The result is ignored because the class may not have been
                // registered.
                e.pfnUpdateRegistry(FALSE);
                if (classes & (1u << bit)) {
                    // The first failure is kept as the answer, and the loop still goes on to the
                    // remaining classes.
                    const HRESULT hr = e.pfnUpdateRegistry(TRUE);
                    if (FAILED(hr) && SUCCEEDED(result))
                        result = hr;
                }
            }
    return result;
}

HX_PARTNER_EXPORT HRESULT HxPartnerFakeFire(LONG flag) {
    // The lock is held through the call, so the sink's owner cannot unadvise and go meanwhile.
    std::lock_guard hold(g_sinkLock);
    IEffectControlSink* sink = g_sink;
    if (!sink)
        return E_UNEXPECTED;
    HRESULT hr = E_FAIL;
    // The sink is called on a foreign thread, as a real partner might do. The lambda uses locals
    // by reference, which holds because join waits for it; join also makes the write to hr visible
    // before it is returned.
    std::thread caller([&] { hr = sink->OnControlStateChanged(flag); });
    caller.join();
    return hr;
}
