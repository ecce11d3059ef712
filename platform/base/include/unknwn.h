// The COM base interface, shared by kernel-mode COM-style objects and user-mode COM.
#pragma once

#include <ntdef.h>

DEFINE_GUIDSTRUCT_HX(IID_IUnknown, "00000000-0000-0000-C000-000000000046");

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
typedef IUnknown* PUNKNOWN;
typedef IUnknown* LPUNKNOWN;
