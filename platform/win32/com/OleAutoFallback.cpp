// The automation strings (a 32-bit byte count before the characters, a terminator after them)
// and variants that oleacc hands out, where the system's <oaidl.h> and its implementation are
// not there.
#if !__has_include(<oaidl.h>)
#include <cstdlib>
#include <cstring>

#include <hxoaidl.h>

// Strings are handed out as a pointer four bytes into a malloc block, so the freeing and length
// functions step back by a DWORD to reach its start. VariantClear gives up what a variant owns
// through SysFreeString or Release and then resets it with VariantInit. A pointer that did not
// come from SysAllocStringLen must not reach SysFreeString.
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
    // Caps the byte size so that neither the sum given to malloc nor the DWORD count overflows; at
    // two bytes a character the limit is 0x3FFFFFF8 characters.
    if (chars > 0x7FFFFFF0u / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t(chars) * sizeof(OLECHAR);
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const DWORD count = DWORD(bytes);
    std::memcpy(block, &count, sizeof(count));
    auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[chars] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    size_t n = 0;
    while (text[n])
        ++n;
    return SysAllocStringLen(text, UINT(n));
}

void SysFreeString(BSTR s) {
    if (s)
        std::free(reinterpret_cast<BYTE*>(s) - sizeof(DWORD));
}

UINT SysStringLen(BSTR s) {
    if (!s)
        return 0;
    DWORD count;
    std::memcpy(&count, reinterpret_cast<BYTE*>(s) - sizeof(DWORD), sizeof(count));
    // The stored count is in bytes without the terminator: three characters store 6 and give back
    // 3.
    return count / sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* v) {
    if (!v)
        return;
    std::memset(v, 0, sizeof(*v));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (!v)
        return E_INVALIDARG;
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (v->punkVal)
                v->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(v);
    return S_OK;
}

#endif  // !__has_include(<oaidl.h>)
