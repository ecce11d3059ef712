// ATL's objects: the object root with its interface map, the plain and aggregated object
// wrappers, creators, the class factory, the coclass, the DLL module and a type-less IDispatch.
#pragma once

#include <atlbase.h>

// --- Interface maps ------------------------------------------------------------------------
struct _ATL_INTMAP_ENTRY {
    const IID* piid;  // null ends the map
    DWORD_PTR dw;     // the interface's offset in the class
};

#define HX_ATL_PACKING 0x1000
#define offsetofclass(base, derived) \
    (reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(HX_ATL_PACKING))) - HX_ATL_PACKING)

// The map is a static array inside _GetEntries, and its offsets count from x, so `this` must be an
// x* when it is handed to InternalQueryInterface. GetUnknown uses the first entry without checking
// it, so a map needs at least one interface. Members declared after the map stay public until the
// next access specifier.
#define BEGIN_COM_MAP(x)                                                         \
public:                                                                          \
    typedef x _ComMapClass;                                                      \
    IUnknown* GetUnknown() {                                                     \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(this) +   \
                                           _GetEntries()->dw);                   \
    }                                                                            \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {              \
        return InternalQueryInterface(this, _GetEntries(), iid, ppvObject);      \
    }                                                                            \
    static const _ATL_INTMAP_ENTRY* _GetEntries() {                              \
        static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY(x) {&IID_##x, offsetofclass(x, _ComMapClass)},
// Takes the identifier by name, for an interface whose IID constant is not called IID_ plus the
// type's name.
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass)},
// An interface reached through one of the class's interfaces (IDispatch through a dual one).
#define COM_INTERFACE_ENTRY2(x, x2)                                                            \
    {&IID_##x, reinterpret_cast<DWORD_PTR>(static_cast<x*>(static_cast<x2*>(                   \
                   reinterpret_cast<_ComMapClass*>(HX_ATL_PACKING)))) - HX_ATL_PACKING},
// The null entry is what stops the search loop, so a map must end with this macro; it also closes
// the array and the function opened by BEGIN_COM_MAP.
#define END_COM_MAP()  \
    {nullptr, 0}       \
    }                  \
    ;                  \
    return _entries;   \
    }

class CComObjectRootBase {
public:
    // These hooks are not virtual. A class replaces one by declaring the same name, and the
    // wrappers, which know the class as a template argument, then call that version.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    HRESULT _AtlFinalConstruct() { return S_OK; }
    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}

    // Turns a map entry into an interface pointer by adding its offset to pThis. The casts go
    // through IUnknown, so each entry must name an interface that derives from it.
    static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                          void** ppvObject) {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (iid == IID_IUnknown) {
            // IUnknown is answered with the first entry's pointer, so that repeated queries give
            // one identical pointer, as COM's identity rule demands. Reordering a map changes
            // which interface this is.
            auto* unk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + entries->dw);
            // The call is virtual, so the wrapper decides where the reference goes: CComObject
            // counts it itself, CComContainedObject passes it to the outer object.
            unk->AddRef();
            *ppvObject = unk;
            return S_OK;
        }
        // The first matching entry wins, so a second entry with the same IID is never reached.
        for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e) {
            if (*e->piid == iid) {
                auto* unk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + e->dw);
                unk->AddRef();
                *ppvObject = unk;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    // The count of a plain object, or the outer unknown of an aggregated one.
    std::atomic<LONG> m_dwRef{0};
    // Set only by CComContainedObject and left null in a plain object, so the Outer methods may be
    // called only on a contained one. No reference is taken on it: the outer object owns the inner
    // one, and a counted pointer back would keep both alive for good.
    IUnknown* m_pOuterUnknown = nullptr;

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) {
        return m_pOuterUnknown->QueryInterface(iid, ppvObject);
    }
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    // The thread model does the counting, but nothing is deleted here; the wrapper's Release acts
    // on a result of 0.
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    typename ThreadModel::CriticalSection m_critsec;
};

// --- Object wrappers -----------------------------------------------------------------------
// A plain object: counts its own references and holds a module lock while it lives.
template <class Base>
class CComObject : public Base {
public:
    // The ignored argument lets CComCreator build this wrapper and CComAggObject with the same
    // expression. The module lock is given back in the destructor, also when FinalConstruct fails.
    CComObject(void* = nullptr) { _pAtlModule->Lock(); }
    virtual ~CComObject() {
        // The count starts again at -1073741823, so an AddRef and Release pair made by
        // FinalRelease moves it up one and back, far from the 0 that would delete the object a
        // second time.
        this->m_dwRef = -(0x7FFFFFFF / 2);  // a reference taken while finishing never deletes again
        // Runs here and not in a base destructor because the class's members still exist and its
        // virtual calls still reach this wrapper.
        this->FinalRelease();
        _pAtlModule->Unlock();
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override {
        // The count is kept in a local because the object's members are gone after the delete.
        const ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT QueryInterface(REFIID iid, void** ppvObject) override {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
    // A new object with no references yet, FinalConstruct called.
    static HRESULT CreateInstance(CComObject<Base>** pp) {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        auto* p = new (std::nothrow) CComObject<Base>();
        if (!p)
            return E_OUTOFMEMORY;
        // With a count of 0, an AddRef and Release pair inside FinalConstruct would go 0, 1, 0 and
        // delete the object; from 1 it goes 1, 2, 1.
        p->m_dwRef = 1;  // FinalConstruct may hand the object around
        const HRESULT hr = p->FinalConstruct();
        // The caller must take the first reference itself. A Release is valid only after that
        // AddRef.
        p->m_dwRef = 0;
        if (FAILED(hr)) {
            // The destructor still calls FinalRelease, so a class's FinalRelease must cope with a
            // FinalConstruct that stopped halfway.
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// The inner object of an aggregate: its interfaces delegate IUnknown to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    // The class's own constructor has already run by now with a null outer pointer, so work that
    // needs the outer object belongs in FinalConstruct.
    explicit CComContainedObject(IUnknown* outer) { this->m_pOuterUnknown = outer; }
    ULONG AddRef() override { return this->OuterAddRef(); }
    ULONG Release() override { return this->OuterRelease(); }
    HRESULT QueryInterface(REFIID iid, void** ppvObject) override {
        return this->OuterQueryInterface(iid, ppvObject);
    }
};

// An aggregated object: its own IUnknown (the inner, non-delegating one) counts references;
// every other interface belongs to the outer object.
template <class Contained>
class CComAggObject : public IUnknown {
public:
    // The void pointer is cast straight back to IUnknown*, so callers must pass exactly that type,
    // not a pointer to another interface or class.
    explicit CComAggObject(void* outer) : m_contained(static_cast<IUnknown*>(outer)) {
        _pAtlModule->Lock();
    }
    virtual ~CComAggObject() {
        m_dwRef = -(0x7FFFFFFF / 2);
        m_contained.FinalRelease();
        _pAtlModule->Unlock();
    }
    // Counts only the references held on the inner unknown. References to the object's other
    // interfaces go to the outer object and do not show up here.
    ULONG AddRef() override { return ULONG(++m_dwRef); }
    ULONG Release() override {
        const LONG n = --m_dwRef;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT QueryInterface(REFIID iid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        // Must be answered before the map is asked: the map would return an interface whose AddRef
        // and Release go to the outer object, which would then have no way to hold or free the
        // inner one.
        if (iid == IID_IUnknown) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // A pointer found here has its reference counted on the outer object, through
        // CComContainedObject's AddRef.
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }

    std::atomic<LONG> m_dwRef{0};
    CComContainedObject<Contained> m_contained;
};

// --- Creators and the class factory ----------------------------------------------------------
template <class T1>
class CComCreator {
public:
    static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        auto* p = new (std::nothrow) T1(pv);
        if (!p)
            return E_OUTOFMEMORY;
        // On success the count goes 1, then 2 in QueryInterface, then 1 after the Release below,
        // which is the caller's reference. If FinalConstruct or the query fails, that Release
        // brings it to 0 and deletes the object.
        p->AddRef();  // kept through FinalConstruct
        HRESULT hr = p->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }
};
// Fills the slot of CComCreator2 for a way of creation that a class refuses, so that asking for it
// yields the fixed error hr.
template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, LPVOID* ppv) {
        if (ppv)
            *ppv = nullptr;
        return hr;
    }
};
// The plain creator without an outer object, the aggregating one with it.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

class CComClassFactory : public IClassFactory {
public:
    // A living factory holds the module too, so the DLL's code stays in use while a client still
    // has the factory.
    explicit CComClassFactory(_ATL_CREATORFUNC create) : m_pfnCreateInstance(create) { _pAtlModule->Lock(); }
    virtual ~CComClassFactory() { _pAtlModule->Unlock(); }
    ULONG AddRef() override { return ULONG(++m_dwRef); }
    ULONG Release() override {
        const LONG n = --m_dwRef;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Any other interface would delegate to the outer object from the start, leaving the
        // caller without the pointer that controls the inner object's lifetime.
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;  // an aggregate is reached through its inner unknown
        // The class's creator may still refuse an outer object, as one declared with
        // DECLARE_NOT_AGGREGATABLE does.
        return m_pfnCreateInstance(outer, riid, ppv);
    }
    // Works on the same module lock as objects and factories, so each TRUE must be matched by one
    // FALSE.
    HRESULT LockServer(BOOL fLock) override {
        if (fLock)
            _pAtlModule->Lock();
        else
            _pAtlModule->Unlock();
        return S_OK;
    }

private:
    _ATL_CREATORFUNC m_pfnCreateInstance;
    std::atomic<LONG> m_dwRef{0};
};

#define DECLARE_AGGREGATABLE(x) \
    typedef CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x) \
    typedef CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>> _CreatorClass;
// Without an outer object creation gives E_FAIL; with one it builds the aggregate.
#define DECLARE_ONLY_AGGREGATABLE(x) \
    typedef CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>> _CreatorClass;

template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    // This is the default. A class that uses another DECLARE macro in its own body hides this
    // typedef, and OBJECT_ENTRY_AUTO then picks up the class's own.
    DECLARE_AGGREGATABLE(T)
    static const CLSID& GetObjectCLSID() { return *pclsid; }
};

// Adds the class to the module's object map when the module is loaded.
#define OBJECT_ENTRY_AUTO(clsid, class)                                                          \
    static _AtlObjectMapAdder HX_ATL_CONCAT(_atlObjectMapEntry, __LINE__)(&clsid, &class ::UpdateRegistry, \
                                                                           &class ::_CreatorClass::CreateInstance);

// --- A dispatch interface without type information ------------------------------------------
template <class T, const IID* piid, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public T {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override {
        // Each requested name is marked unknown, so a caller that reads the array despite the
        // error finds no usable id; a null array is skipped.
        for (UINT i = 0; rgDispId && i < cNames; ++i)
            rgDispId[i] = -1;  // DISPID_UNKNOWN
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// --- The DLL module ------------------------------------------------------------------------
template <class T>
class CAtlDllModuleT : public CAtlModule {
public:
    BOOL DllMain(DWORD dwReason, LPVOID) {
        // Returning FALSE on process attach makes the load of the DLL fail; for other reasons the
        // system ignores the result.
        if (dwReason == DLL_PROCESS_ATTACH && m_bInitFailed)
            return FALSE;
        return TRUE;
    }
    HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT AddCommonRGSReplacements(CRegObject* reg) override {
        HRESULT hr = CAtlModule::AddCommonRGSReplacements(reg);
        // A null application id leaves APPID undefined for the scripts, and the base class's
        // replacements have to succeed first.
        if (SUCCEEDED(hr) && T::GetAppId())
            hr = reg->AddReplacement(u"APPID", T::GetAppId());
        return hr;
    }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        for (const _ATL_OBJMAP_ENTRY& e : _AtlObjectMap()) {
            if (*e.pclsid == rclsid) {
                auto* factory = new (std::nothrow) CComClassFactory(e.pfnCreateInstance);
                if (!factory)
                    return E_OUTOFMEMORY;
                // The same counting as in CComCreator: 1 here, 2 after a successful query, 1 after
                // the Release. An unsupported riid ends at 0 and frees the factory.
                factory->AddRef();
                const HRESULT hr = factory->QueryInterface(riid, ppv);
                factory->Release();
                return hr;
            }
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // The application id script, every class's script, then the type library's keys.
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) {
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        // After the first failure the remaining classes are passed over and the type library is
        // not touched; what was registered before stays.
        for (const _ATL_OBJMAP_ENTRY& e : _AtlObjectMap())
            if (SUCCEEDED(hr))
                hr = e.pfnUpdateRegistry(TRUE);
        if (SUCCEEDED(hr) && bRegTypeLib) {
            WCHAR path[MAX_PATH];
            const DWORD n = GetModuleFileNameW(m_hInstance, path, MAX_PATH);
            // GetModuleFileNameW returns 0 on failure and the buffer size when the path was cut
            // off, so only 1 to MAX_PATH - 1 means a complete path.
            hr = n && n < MAX_PATH ? AtlRegisterTypeLibKeys(T::GetLibraryId(), path, nullptr) : E_FAIL;
        }
        return hr;
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) {
        HRESULT hr = S_OK;
        for (const _ATL_OBJMAP_ENTRY& e : _AtlObjectMap()) {
            // Unlike registration, removal goes on after a failure so that as much as possible is
            // cleared. If the second of three classes fails, the third is still removed and the
            // second's error is returned.
            const HRESULT one = e.pfnUpdateRegistry(FALSE);
            if (FAILED(one) && SUCCEEDED(hr))
                hr = one;
        }
        const HRESULT app = T::UpdateRegistryAppId(FALSE);
        if (FAILED(app) && SUCCEEDED(hr))
            hr = app;
        if (bUnRegTypeLib) {
            const HRESULT lib = AtlUnRegisterTypeLibKeys(T::GetLibraryId());
            if (FAILED(lib) && SUCCEEDED(hr))
                hr = lib;
        }
        return hr;
    }
};
