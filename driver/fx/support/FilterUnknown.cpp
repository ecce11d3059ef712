/*
 * Implements reference counting that starts at 0, so a new object needs an AddRef or a successful
 * QueryInterface before its first Release.
 */
#include "driver/fx/support/FilterUnknown.h"

CFilterUnknown::CFilterUnknown(CFilterUnknown* pUnkOuter)
    : m_cRef(0), m_pUnkOuter(pUnkOuter ? pUnkOuter : this) {}

CFilterUnknown::CFilterUnknown() : CFilterUnknown(nullptr) {}

CFilterUnknown::~CFilterUnknown() = default;

HRESULT CFilterUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CFilterUnknown::AddRef() {
    return ++m_cRef;
}

ULONG CFilterUnknown::Release() {
    if (--m_cRef == 0) {
        Destroy();
        // The literal 0 matters: Destroy may have freed this object, so m_cRef can no longer be
        // read.
        return 0;
    }
    return m_cRef;
}

void CFilterUnknown::Destroy() {
    delete this;
}
