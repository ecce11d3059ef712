// An in-process COM server written with the ATL subset: a creatable class with a dual
// interface, an aggregatable class, registry scripts for the application id and both classes.
#include <atlcom.h>

#include "platform/win32/tests/comserver/HxTestServer.h"

#define HX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<LONG> g_alive{0};
std::atomic<LONG> g_constructs{0};
std::atomic<LONG> g_releases{0};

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
CHxTestModule _AtlModule;

class CAdder : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CAdder, &CLSID_HxTestAdder>,
               public IDispatchImpl<IHxTestAdder, &IID_IHxTestAdder, &LIBID_HxTestServer> {
public:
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

}  // namespace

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
HX_EXPORT LONG HxTestObjectCount(LONG* finalConstructs, LONG* finalReleases) {
    if (finalConstructs)
        *finalConstructs = g_constructs;
    if (finalReleases)
        *finalReleases = g_releases;
    return g_alive;
}
