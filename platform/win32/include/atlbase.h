// The ATL subset the project's COM servers are written with: threading models, the module
// object with its lock count and object map, smart pointers and the registrar.
//
// A server module is built with hidden visibility (its copies of these templates stay its own)
// and finds the Win32 calls in the program that loads it.
#pragma once

#include <atomic>
#include <climits>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <objbase.h>
#include <windows.h>

// --- Threading models ----------------------------------------------------------------------
class CComCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() {
        m_sec.lock();
        return S_OK;
    }
    HRESULT Unlock() {
        m_sec.unlock();
        return S_OK;
    }

private:
    std::recursive_mutex m_sec;  // re-entrant, as a critical section is
};
class CComFakeCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
};

class CComMultiThreadModel {
public:
    static ULONG Increment(std::atomic<LONG>* p) { return ULONG(++*p); }
    static ULONG Decrement(std::atomic<LONG>* p) { return ULONG(--*p); }
    typedef CComCriticalSection CriticalSection;
};
class CComSingleThreadModel {
public:
    static ULONG Increment(std::atomic<LONG>* p) {
        const LONG v = p->load(std::memory_order_relaxed) + 1;
        p->store(v, std::memory_order_relaxed);
        return ULONG(v);
    }
    static ULONG Decrement(std::atomic<LONG>* p) {
        const LONG v = p->load(std::memory_order_relaxed) - 1;
        p->store(v, std::memory_order_relaxed);
        return ULONG(v);
    }
    typedef CComFakeCriticalSection CriticalSection;
};

// --- Smart pointers ------------------------------------------------------------------------
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T* p) : p(p) {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~CComPtr() { Release(); }
    CComPtr& operator=(T* q) {
        if (q)
            q->AddRef();
        Release();
        p = q;
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        if (this != &o) {
            Release();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    void Release() {
        T* q = p;
        p = nullptr;
        if (q)
            q->Release();
    }
    void Attach(T* q) {
        Release();
        p = q;
    }
    T* Detach() {
        T* q = p;
        p = nullptr;
        return q;
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
    bool operator!() const { return p == nullptr; }
    HRESULT CoCreateInstance(REFCLSID clsid, REFIID iid, IUnknown* outer = nullptr,
                             DWORD context = CLSCTX_ALL) {
        Release();
        return ::CoCreateInstance(clsid, outer, context, iid, reinterpret_cast<void**>(&p));
    }
    template <class Q>
    HRESULT QueryInterface(REFIID iid, Q** out) const {
        return p ? p->QueryInterface(iid, reinterpret_cast<void**>(out)) : E_POINTER;
    }

    T* p = nullptr;
};

// Asks what it is given for T.
template <class T, const IID* piid>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(IUnknown* u) { *this = u; }
    CComQIPtr& operator=(IUnknown* u) {
        T* q = nullptr;
        if (u)
            u->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        this->Attach(q);
        return *this;
    }
};

// --- The registrar -------------------------------------------------------------------------
// Reads a registry script (the ATL form: root keys HKCR, HKCU, HKLM; key names bare or in
// quotes; "ForceRemove", "NoRemove", "Delete"; "val" values; "= s '...'" texts and
// "= d 'n'" numbers; "%NAME%" replacements, "%%" for a percent sign) and applies it. A script
// is read whole before anything is written: a malformed one is refused (DISP_E_EXCEPTION, with
// the reason in LastError) and writes nothing.
class CRegObject {
public:
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
    HRESULT ClearReplacements();
    HRESULT StringRegister(LPCOLESTR script) { return Run(script, true); }
    HRESULT StringUnregister(LPCOLESTR script) { return Run(script, false); }
    const std::u16string& LastError() const { return m_error; }

private:
    HRESULT Run(LPCOLESTR script, bool doRegister);
    std::vector<std::pair<std::u16string, std::u16string>> m_replacements;
    std::u16string m_error;
};

// Type-library registration, the keys only: "HKCR\TypeLib\{libid}\1.0" with the module's
// path under "0\win64" and "0\win32", "FLAGS" and "HELPDIR".
HRESULT AtlRegisterTypeLibKeys(REFGUID libid, LPCWSTR modulePath, LPCWSTR name);
HRESULT AtlUnRegisterTypeLibKeys(REFGUID libid);

// --- Module --------------------------------------------------------------------------------
class CAtlModule;
inline CAtlModule* _pAtlModule = nullptr;

typedef HRESULT (*_ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
typedef HRESULT (*_ATL_UPDATEREGISTRY)(BOOL bRegister);

// An entry of the object map, made by OBJECT_ENTRY_AUTO.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    _ATL_UPDATEREGISTRY pfnUpdateRegistry;
    _ATL_CREATORFUNC pfnCreateInstance;
};
inline std::vector<_ATL_OBJMAP_ENTRY>& _AtlObjectMap() {
    static std::vector<_ATL_OBJMAP_ENTRY> map;
    return map;
}
struct _AtlObjectMapAdder {
    _AtlObjectMapAdder(const CLSID* clsid, _ATL_UPDATEREGISTRY reg, _ATL_CREATORFUNC create) {
        _AtlObjectMap().push_back({clsid, reg, create});
    }
};

// The module's registry scripts, by resource id (its REGISTRY resources).
inline std::map<UINT, std::u16string>& _AtlRegistryScripts() {
    static std::map<UINT, std::u16string> scripts;
    return scripts;
}
struct _AtlRegistryScriptAdder {
    _AtlRegistryScriptAdder(UINT id, const char16_t* text) { _AtlRegistryScripts()[id] = text; }
};
#define HX_ATL_CONCAT2(a, b) a##b
#define HX_ATL_CONCAT(a, b) HX_ATL_CONCAT2(a, b)
// A REGISTRY resource of the module.
#define HX_REGISTRY_RESOURCE(id, text) \
    static _AtlRegistryScriptAdder HX_ATL_CONCAT(_atlRegistryScript, __LINE__)(id, text)

class CAtlModule {
public:
    CAtlModule() { _pAtlModule = this; }
    virtual ~CAtlModule() {
        if (_pAtlModule == this)
            _pAtlModule = nullptr;
    }
    LONG Lock() { return ++m_nLockCnt; }
    LONG Unlock() { return --m_nLockCnt; }
    LONG GetLockCount() const { return m_nLockCnt; }

    HINSTANCE m_hInstance = nullptr;
    bool m_bInitFailed = false;

    // A module without an application id.
    static LPCOLESTR GetAppId() { return nullptr; }
    static HRESULT UpdateRegistryAppId(BOOL) { return S_OK; }

    // Adds the replacements every script may use: "MODULE" (the module's path) and the
    // module's own (AddCommonRGSReplacements).
    virtual HRESULT AddCommonRGSReplacements(CRegObject* reg) {
        WCHAR path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(m_hInstance, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return E_FAIL;
        return reg->AddReplacement(u"MODULE", path);
    }
    HRESULT UpdateRegistryFromResource(UINT id, BOOL bRegister,
                                       const std::vector<std::pair<std::u16string, std::u16string>>& more = {}) {
        std::u16string script;
        auto it = _AtlRegistryScripts().find(id);
        if (it != _AtlRegistryScripts().end())
            script = it->second;
        else if (!RegistryScriptFromResources(id, &script))
            return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
        CRegObject reg;
        HRESULT hr = AddCommonRGSReplacements(&reg);
        for (const auto& [k, v] : more)
            if (SUCCEEDED(hr))
                hr = reg.AddReplacement(k.c_str(), v.c_str());
        if (FAILED(hr))
            return hr;
        return bRegister ? reg.StringRegister(script.c_str()) : reg.StringUnregister(script.c_str());
    }
    // A REGISTRY resource of the module's resource table: UTF-16 with its byte-order mark, or
    // 8-bit text (ASCII or UTF-8, read byte by byte as the scripts use ASCII).
    bool RegistryScriptFromResources(UINT id, std::u16string* script) const {
        HRSRC info = FindResourceW(m_hInstance, MAKEINTRESOURCEW(id), u"REGISTRY");
        if (!info)
            return false;
        HGLOBAL data = LoadResource(m_hInstance, info);
        const DWORD size = SizeofResource(m_hInstance, info);
        const auto* bytes = static_cast<const unsigned char*>(LockResource(data));
        if (!bytes)
            return false;
        script->clear();
        if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            for (DWORD i = 2; i + 1 < size; i += 2)
                script->push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
        } else {
            DWORD i = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
            for (; i < size; ++i)
                script->push_back(char16_t(bytes[i]));
        }
        return true;
    }

protected:
    std::atomic<LONG> m_nLockCnt{0};
};

#define DECLARE_LIBID(libid) \
    static const GUID& GetLibraryId() { return libid; }
// The application id's script; "APPID" becomes a replacement of every script of the module.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                  \
    static LPCOLESTR GetAppId() { return appid; }                        \
    static HRESULT UpdateRegistryAppId(BOOL bRegister) {                 \
        return _pAtlModule->UpdateRegistryFromResource(resid, bRegister); \
    }
#define DECLARE_REGISTRY_RESOURCEID(resid)                              \
    static HRESULT UpdateRegistry(BOOL bRegister) {                     \
        return _pAtlModule->UpdateRegistryFromResource(resid, bRegister); \
    }
