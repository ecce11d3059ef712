// oleaut32's strings and variants, and the property values of the property system.
#include <cstdlib>
#include <cstring>

#include <objbase.h>

namespace ole_auto_detail {

// A BSTR block: the byte length, then the text and a terminator.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace ole_auto_detail

// Allocates prefix, text and terminator as one block and returns a pointer to the text, four bytes
// in. For ui = 3 the text takes 6 bytes and the block 12, and the prefix holds 6. The result must
// go to SysFreeString, since CoTaskMemFree needs the start of the block.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    using namespace ole_auto_detail;
    // The largest accepted count gives 0x7FFFFFE0 text bytes, so the length fits the 32-bit prefix
    // and the total size cannot wrap.
    if (ui > 0x3FFFFFF0u)
        return nullptr;
    const size_t bytes = size_t(ui) * sizeof(OLECHAR);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t length = uint32_t(bytes);
    std::memcpy(block, &length, kPrefix);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // Exactly ui characters are read from strIn, embedded nulls included. A null strIn gives a
    // zeroed buffer for the caller to fill.
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    // The terminator is not counted in the prefix.
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    // The length stops at the first null, so text with embedded nulls needs SysAllocStringLen.
    return SysAllocStringLen(psz, UINT(std::char_traits<char16_t>::length(psz)));
}

void SysFreeString(BSTR bstrString) {
    // Steps back over the prefix to the address CoTaskMemAlloc returned. A null string is ignored.
    if (bstrString)
        CoTaskMemFree(reinterpret_cast<BYTE*>(bstrString) - ole_auto_detail::kPrefix);
}

// Reads the stored length instead of scanning, so embedded nulls count: a prefix of 6 gives 3
// characters. The pointer must come from SysAllocStringLen or SysAllocString, as the four bytes
// before it are read.
UINT SysStringLen(BSTR pbstr) {
    if (!pbstr)
        return 0;
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<BYTE*>(pbstr) - ole_auto_detail::kPrefix, sizeof(length));
    return length / sizeof(OLECHAR);
}

// Sets the type without freeing anything, so it suits fresh storage, not a variant that still owns
// a value.
void VariantInit(VARIANTARG* pvarg) {
    if (pvarg)
        pvarg->vt = VT_EMPTY;
}

// Releases what the variant owns, then zeroes it, which also makes it VT_EMPTY, so a second clear
// frees nothing. The type must already be valid, because it selects which union member is
// released.
HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
        case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
            break;
        default:
            // An unsupported type returns before the memset, leaving the variant as it was.
            return DISP_E_BADVARTYPE;
    }
    std::memset(pvarg, 0, sizeof(*pvarg));
    return S_OK;
}

// Builds a complete copy before clearing the destination, so an allocation failure or unsupported
// source type leaves the old destination value in place.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    // The bitwise copy is enough for plain numbers. Strings and interfaces still share the
    // source's pointer until the switch duplicates it or adds a reference.
    VARIANT copy = *pvargSrc;
    switch (pvargSrc->vt) {
        case VT_BSTR:
            if (pvargSrc->bstrVal) {
                // Taking the length from the prefix keeps embedded nulls in the copy.
                copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
                if (!copy.bstrVal)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (copy.punkVal)
                copy.punkVal->AddRef();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
        case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination could not be cleared and stays unchanged, so the new string or reference
        // is given back here.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

// Each pointer type is freed by its own rule: task memory directly, a BSTR through SysFreeString
// because its block starts before the text, an interface by Release. Null pointers are accepted
// throughout.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar)
        return S_OK;
    switch (pvar->vt) {
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pwszVal);
            break;
        case VT_LPSTR:
            CoTaskMemFree(pvar->pszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(pvar->puuid);
            break;
        case VT_BLOB:
            CoTaskMemFree(pvar->blob.pBlobData);
            break;
        case VT_BSTR:
            SysFreeString(pvar->bstrVal);
            break;
        case VT_UNKNOWN:
            if (pvar->punkVal)
                pvar->punkVal->Release();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
        case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR: case VT_FILETIME:
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    // Resetting to empty drops the stale pointer, so clearing again does not free it twice.
    PropVariantInit(pvar);
    return S_OK;
}

// Overwrites the destination without clearing it, unlike VariantCopy, so it must not own anything
// on entry. GetValue and SetValue initialize theirs first. On failure the destination is not
// written.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (!pvarDest || !pvarSrc)
        return E_INVALIDARG;
    PROPVARIANT copy = *pvarSrc;
    // Returns null if allocation fails. The callers below handle null sources and empty blobs
    // themselves, so a null result means out of memory.
    auto duplicate = [](const void* from, size_t bytes) -> void* {
        void* to = CoTaskMemAlloc(bytes);
        if (to && bytes)
            std::memcpy(to, from, bytes);
        return to;
    };
    switch (pvarSrc->vt) {
        case VT_LPWSTR:
            if (pvarSrc->pwszVal) {
                // The added 1 covers the terminator: "abc" gives n = 4, or 8 bytes. A null string
                // skips this and stays null in the copy.
                const size_t n = std::char_traits<char16_t>::length(pvarSrc->pwszVal) + 1;
                copy.pwszVal = static_cast<LPWSTR>(duplicate(pvarSrc->pwszVal, n * sizeof(WCHAR)));
                if (!copy.pwszVal)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_LPSTR:
            if (pvarSrc->pszVal) {
                copy.pszVal = static_cast<LPSTR>(duplicate(pvarSrc->pszVal, std::strlen(pvarSrc->pszVal) + 1));
                if (!copy.pszVal)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_CLSID:
            if (pvarSrc->puuid) {
                copy.puuid = static_cast<CLSID*>(duplicate(pvarSrc->puuid, sizeof(CLSID)));
                if (!copy.puuid)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_BLOB:
            // A blob that claims bytes but has no data is rejected before memcpy could read from
            // null.
            if (pvarSrc->blob.cbSize && !pvarSrc->blob.pBlobData)
                return E_INVALIDARG;
            // An empty blob gets a null pointer even if the source's was not null, so the two
            // never share an address.
            copy.blob.pBlobData = pvarSrc->blob.cbSize
                                      ? static_cast<BYTE*>(duplicate(pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize))
                                      : nullptr;
            if (pvarSrc->blob.cbSize && !copy.blob.pBlobData)
                return E_OUTOFMEMORY;
            break;
        case VT_BSTR:
            if (pvarSrc->bstrVal) {
                copy.bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
                if (!copy.bstrVal)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_UNKNOWN:
            // Interfaces are shared, not duplicated, and the copy holds its own reference, which
            // PropVariantClear later releases.
            if (copy.punkVal)
                copy.punkVal->AddRef();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
        case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR: case VT_FILETIME:
            break;
        default:
            // Unlisted types are refused, since a bitwise copy could leave two owners of one
            // pointer.
            return DISP_E_BADVARTYPE;
    }
    *pvarDest = copy;
    return S_OK;
}
