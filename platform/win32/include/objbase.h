// ole32: GUID text, per-thread initialisation, object creation from the class registration, the
// task allocator.
#pragma once

#include <unknwn.h>
#include <winnt.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// Braced text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Writes the braced text (39 characters with the terminator); 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// COM for the calling thread: S_OK the first time, S_FALSE when it already was; one
// CoUninitialize for every successful CoInitialize.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
// The calling thread's count of CoInitialize calls not yet undone.
int HxComInitCount();

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8
// The first call of a thread fixes its model; a later call with the other model answers
// RPC_E_CHANGED_MODE and counts nothing.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

DEFINE_GUIDSTRUCT_HX(IID_IClassFactory, "00000001-0000-0000-C000-000000000046");
struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

// The class is looked up under "HKCR\CLSID\{...}\InprocServer32" (its default value names a
// module in the sandbox, loaded with LoadLibraryW and asked with DllGetClassObject), after the
// system's own classes. CO_E_NOTINITIALIZED on a thread without CoInitialize,
// REGDB_E_CLASSNOTREG for a class that is not registered, the module's answer otherwise.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// A class object registered by the program itself (REGCLS_MULTIPLEUSE): CoGetClassObject
// answers with it before the system's classes and the registry, until it is revoked. The
// object is held with a reference; *lpdwRegister receives the cookie.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
// Frees the calling process's class modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

// The task allocator (blocks handed across interfaces).
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
// Blocks of the task allocator not yet freed (for leak checks of tests).
size_t HxCoTaskMemBlocks();

// Storage modes (IMMDevice::OpenPropertyStore).
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

#include <oaidl.h>
#include <propidl.h>
