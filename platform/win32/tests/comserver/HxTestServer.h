// The classes and interfaces of the COM test server module.
#pragma once

#include <objbase.h>

DEFINE_GUIDSTRUCT_HX(CLSID_HxTestAdder, "5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(CLSID_HxTestNamed, "5F0C1D2F-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(LIBID_HxTestServer, "5F0C1D30-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(IID_IHxTestAdder, "5F0C1D31-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(IID_IHxTestNamed, "5F0C1D32-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
DEFINE_GUIDSTRUCT_HX(CLSID_HxTestPageExt, "5F0C1D35-3A4B-4C5D-8E9F-A0B1C2D3E4F5");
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

// What the effects page extension saw: AddPages calls, the endpoint id it was given, whether it
// had an FX store, its pages alive (the reference-parent counter) and PSPCB_RELEASE calls.
struct HxTestPageFacts {
    LONG addPages;
    WCHAR endpointId[80];
    BOOL hadFxStore;
    UINT pagesAlive;
    LONG released;
};
typedef void (*HxTestPageFactsFn)(HxTestPageFacts* facts);
