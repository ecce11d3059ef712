// Property values (PROPVARIANT) and property keys.
#pragma once

#include <oaidl.h>

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        FLOAT fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        LPSTR pszVal;
        LPWSTR pwszVal;
        CLSID* puuid;
        BLOB blob;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24);

inline void PropVariantInit(PROPVARIANT* pvar) {
    *pvar = PROPVARIANT{};
}
// Frees what the value owns (task-memory strings, blobs and class ids, BSTRs, interface
// references) and makes it VT_EMPTY; DISP_E_BADVARTYPE for a kind it does not know (the value
// is then left alone).
HRESULT PropVariantClear(PROPVARIANT* pvar);
// A deep copy: strings, blobs and class ids in new task memory, interfaces referenced.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;
static_assert(sizeof(PROPERTYKEY) == 20);
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}
#define DEFINE_PROPERTYKEY_HX(name, text, id) \
    inline constexpr PROPERTYKEY name = {HX_GUID(text), id}
