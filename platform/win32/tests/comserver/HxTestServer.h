// The classes and interfaces of the COM test server module.
#pragma once

#include <objbase.h>

DEFINE_GUIDSTRUCT_HX(CLSID_HxTestAdder, "5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(CLSID_HxTestNamed, "5F0C1D2F-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(LIBID_HxTestServer, "5F0C1D30-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(IID_IHxTestAdder, "5F0C1D31-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(IID_IHxTestNamed, "5F0C1D32-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
#define HX_TEST_APPID u"{5F0C1D33-3A4B-4C5D-8E9F-A0B1C2D3E4F5}"

// A dual interface (its IDispatch part answers no type information).
struct IHxTestAdder : public IDispatch {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
};

// The interface of the aggregatable class.
struct IHxTestNamed : public IUnknown {
    virtual HRESULT GetName(BSTR* name) = 0;
};

// Exports besides the COM entry points: objects alive and FinalConstruct/FinalRelease calls.
typedef LONG (*HxTestObjectCountFn)(LONG* finalConstructs, LONG* finalReleases);
