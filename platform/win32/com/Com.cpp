// ole32's object creation: the system's own classes, then the in-process servers registered
// under "HKCR\CLSID\{...}\InprocServer32", loaded once per process and freed when they say so;
// the task allocator.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <hxwin32.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include "platform/win32/com/ComInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace com_detail {

// Finds or builds COM objects for a class id and hands out counted task memory. CoCreateInstance
// gets a class factory from CoGetClassObject, which tries the objects registered by
// CoRegisterClassObject, then the built-in classes, then a DLL named in the registry. DLLs loaded
// on the way are remembered by process id until CoFreeUnusedLibraries finds them idle. Separate
// mutexes guard the module lists, the registration table and the block count; QueryInterface and
// Release on class objects run with the registration lock released. A thread must have initialised
// COM before it asks for a class.
struct ServerModule {
    std::u16string path;
    HMODULE module = nullptr;
};

// Allocated once and not deleted, so the mutex stays usable by code that runs during static
// destruction; the other locks and tables here are made the same way.
std::mutex& ServerLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Class modules COM loaded, by process id.
std::map<DWORD, std::vector<ServerModule>>& Servers() {
    static auto* servers = new std::map<DWORD, std::vector<ServerModule>>;
    return *servers;
}

// The module path of a registered in-process class, or empty.
std::u16string InprocServerPath(REFCLSID clsid) {
    // The text form is 38 characters with its braces, so 39 of the 40 units are used with the
    // terminator.
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    std::u16string key = u"CLSID\\";
    key += text;
    key += u"\\InprocServer32";
    DWORD bytes = 0;
    // The first call has no buffer and obtains the size in bytes. A missing value, one too short
    // for a single character and one above 4096 bytes all give an empty path.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                     nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(WCHAR) || bytes > 4096)
        return {};
    std::u16string path(bytes / sizeof(WCHAR), u'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                     nullptr, path.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // The byte count includes the terminator: an 8-character path takes 18 bytes, so the string
    // starts with 9 units and is cut back to 8.
    path.resize(std::char_traits<char16_t>::length(path.c_str()));
    return path;
}

// The class module of the calling process for `path`, loading it once.
HRESULT ServerFor(const std::u16string& path, HMODULE* module) {
    const DWORD pid = GetCurrentProcessId();
    {
        // Held for the search but not across LoadLibraryW, so start-up code of the DLL can itself
        // enter COM without deadlocking on this non-recursive mutex.
        std::lock_guard hold(ServerLock());
        for (const ServerModule& s : Servers()[pid]) {
            if (EqualNoCase(s.path, path)) {
                *module = s.module;
                return S_OK;
            }
        }
    }
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (!loaded)
        return CO_E_DLLNOTFOUND;
    std::lock_guard hold(ServerLock());
    auto& list = Servers()[pid];
    for (const ServerModule& s : list) {
        // Compared by handle, because LoadLibraryW returns the same handle for a DLL that is
        // already loaded. The list keeps one load reference per module, so the second one just
        // taken is given back.
        if (s.module == loaded) {
            FreeLibrary(loaded);  // another thread loaded it meanwhile
            *module = loaded;
            return S_OK;
        }
    }
    list.push_back({path, loaded});
    *module = loaded;
    return S_OK;
}

std::mutex& TaskLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
size_t& TaskBlocks() {
    static size_t blocks = 0;
    return blocks;
}

}  // namespace com_detail

// CBuiltinFactory and the probe in CoGetClassObject both come through here, so a new system class
// needs its branch in this function.
HRESULT CreateBuiltinInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
    if (clsid == CLSID_MMDeviceEnumerator) {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return CreateDeviceEnumerator(iid, out);
    }
    return REGDB_E_CLASSNOTREG;
}

LPWSTR TaskString(std::u16string_view text) {
    // One extra unit holds the terminator: 3 characters take 8 bytes, an empty text 2. The caller
    // frees the block with CoTaskMemFree.
    auto* s = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!s)
        return nullptr;
    std::memcpy(s, text.data(), text.size() * sizeof(WCHAR));
    s[text.size()] = 0;
    return s;
}

}  // namespace hx::win32

using namespace hx::win32;

namespace com_detail_builtin {

// The class object of a system class: a factory around CreateBuiltinInstance.
class CBuiltinFactory final : public IClassFactory {
public:
    explicit CBuiltinFactory(REFCLSID clsid) : m_clsid(clsid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    // The count starts at 1 for the creator. The result is kept in a local because the members no
    // longer exist after the delete.
    ULONG Release() override {
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return CreateBuiltinInstance(m_clsid, outer, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID m_clsid;
    std::atomic<LONG> m_refs{1};
};

}  // namespace com_detail_builtin

namespace com_detail_registered {

// The entry owns one reference to its object, taken at registration and given up by
// CoRevokeClassObject.
struct Registered {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
};
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<Registered>& Table() {
    static auto* table = new std::vector<Registered>;
    return *table;
}
DWORD g_nextCookie = 1;

}  // namespace com_detail_registered

// Context and flags are ignored. Registering a class id twice makes two entries with different
// cookies, and lookups use the earlier one until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    std::lock_guard hold(com_detail_registered::Lock());
    pUnk->AddRef();
    *lpdwRegister = com_detail_registered::g_nextCookie++;
    com_detail_registered::Table().push_back({*lpdwRegister, rclsid, pUnk});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        std::lock_guard hold(com_detail_registered::Lock());
        auto& table = com_detail_registered::Table();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->cookie == dwRegister) {
                object = it->object;
                table.erase(it);
                break;
            }
    }
    if (!object)
        return CO_E_OBJNOTREG;
    // Released after the lock is dropped, since a last release may run a destructor that revokes
    // other classes and would block on the held mutex.
    object->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (HxComInitCount() == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;  // no local or remote servers on the simulated computer
    {
        IUnknown* registered = nullptr;
        {
            std::lock_guard hold(com_detail_registered::Lock());
            for (const auto& r : com_detail_registered::Table())
                if (r.clsid == rclsid) {
                    registered = r.object;
                    // Referenced under the lock, so a revocation on another thread cannot destroy
                    // the object before it is queried below.
                    registered->AddRef();
                    break;
                }
        }
        if (registered) {
            // This answer is final: if the registered object lacks the interface, the built-in
            // classes and the registry are not tried.
            const HRESULT hr = registered->QueryInterface(riid, ppv);
            registered->Release();
            return hr;
        }
    }
    // Whether a class is built in is learnt by creating an instance and dropping it. Any result
    // but S_OK, even a failed creation of a known class, moves on to the registry.
    void* probe = nullptr;
    if (CreateBuiltinInstance(rclsid, nullptr, IID_IUnknown, &probe) == S_OK) {
        static_cast<IUnknown*>(probe)->Release();
        auto* factory = new com_detail_builtin::CBuiltinFactory(rclsid);
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        // Drops the creator's reference: after a successful query the count goes from 2 to 1, the
        // caller's; after a failed one from 1 to 0, which deletes the factory.
        factory->Release();
        return hr;
    }
    const std::u16string path = com_detail::InprocServerPath(rclsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    HMODULE module = nullptr;
    HRESULT hr = com_detail::ServerFor(path, &module);
    if (FAILED(hr))
        return hr;
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get)
        return CO_E_ERRORINDLL;
    return get(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && riid != IID_IUnknown)
        return E_INVALIDARG;  // an aggregated object is only reached through its inner unknown
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // Covers a server that reports success without setting the pointer.
    if (!factory)
        return E_UNEXPECTED;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::vector<HMODULE> free;
    {
        std::lock_guard hold(com_detail::ServerLock());
        auto& list = com_detail::Servers()[GetCurrentProcessId()];
        for (auto it = list.begin(); it != list.end();) {
            // A DLL that does not export DllCanUnloadNow stays loaded, as does one that answers
            // anything but S_OK.
            auto can = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(it->module, "DllCanUnloadNow"));
            if (can && can() == S_OK) {
                free.push_back(it->module);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The entries are already out of the list, so a concurrent ServerFor loads the DLL afresh
    // instead of finding a handle about to be freed.
    for (HMODULE m : free)
        FreeLibrary(m);
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    if (cb > (SIZE_T(1) << 31))
        return nullptr;
    // A request for zero bytes still gets a real block, so null means failure.
    void* block = std::malloc(cb ? cb : 1);
    if (block) {
        std::lock_guard hold(com_detail::TaskLock());
        ++com_detail::TaskBlocks();
    }
    return block;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (cb > (SIZE_T(1) << 31))
        return nullptr;
    // The block count is unchanged, as one block replaces another. On failure the old block stays
    // valid, counted and owned by the caller.
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
    if (!pv)
        return;
    std::free(pv);
    std::lock_guard hold(com_detail::TaskLock());
    --com_detail::TaskBlocks();
}

size_t HxCoTaskMemBlocks() {
    std::lock_guard hold(com_detail::TaskLock());
    return com_detail::TaskBlocks();
}
