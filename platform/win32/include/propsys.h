// Property stores.
#pragma once

#include <objbase.h>

DEFINE_GUIDSTRUCT_HX(IID_IPropertyStore, "886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99");
struct IPropertyStore : public IUnknown {
    virtual HRESULT GetCount(DWORD* cProps) = 0;
    virtual HRESULT GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    // A key the store does not hold answers S_OK with VT_EMPTY.
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT Commit() = 0;
};

// An in-memory property store, safe to use from several threads: values are copied in and out
// (PropVariantCopy); Commit does nothing. riid is IID_IPropertyStore or IID_IUnknown.
HRESULT PSCreateMemoryPropertyStore(REFIID riid, void** ppv);
