// oleaut32: BSTR, VARIANT and IDispatch.
#pragma once

#include <unknwn.h>
#include <winnt.h>

// Lays out the automation types that cross COM interfaces. A VARIANT pairs a tag with a value, and
// IDispatch::Invoke takes its arguments as an array of them and answers through another.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef WCHAR* BSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG SCODE;
typedef LONG DISPID;
// All 16 bits set, so it differs from TRUE (1); test against VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // This and VT_BYREF are flags combined with a base kind: VT_VECTOR | VT_UI4 is 0x1013.
    VT_VECTOR = 0x1000,
    VT_BYREF = 0x4000,
};

// BSTR: a length prefix of 4 bytes before the text, a terminator after it.
BSTR SysAllocString(const OLECHAR* psz);
// Takes the length in characters, so the text may hold embedded zeros, which SysAllocString would
// stop at.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);

struct IDispatch;
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    // Only the member that vt names is meaningful, as they all share the same bytes.
    union {
        LONG lVal;
        ULONG ulVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        INT intVal;
        UINT uintVal;
        LONGLONG llVal;
        ULONGLONG ullVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } brecVal;
    };
} VARIANT, VARIANTARG;
typedef VARIANT* LPVARIANT;
// Holds for 8-byte pointers: 8 bytes of tag and reserved words plus brecVal's 16; with 4-byte
// pointers it would be 16.
static_assert(sizeof(VARIANT) == 24);

// Sets the tag without freeing anything, so it is for fresh memory; VariantClear there would act
// on a random tag.
void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (its BSTR, its interface reference) and makes it VT_EMPTY;
// DISP_E_BADVARTYPE for a kind it does not know.
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

typedef struct tagDISPPARAMS {
    // Arguments stand in reverse order: for f(a, b, c), rgvarg[0] is c.
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    SCODE scode;
} EXCEPINFO;

struct ITypeInfo;
DEFINE_GUIDSTRUCT_HX(IID_IDispatch, "00020400-0000-0000-C000-000000000046");
struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // Turns names into the ids that Invoke takes.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;
};
