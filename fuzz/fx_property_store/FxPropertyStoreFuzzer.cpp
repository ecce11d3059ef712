// The endpoint stores' reader of registry values (another program may have written anything):
// every value either decodes to a kind and payload that re-encode to the same bytes, or is
// refused with ERROR_INVALID_DATA and VT_EMPTY; value names parse back to what they name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <objbase.h>
#include <windows.h>

#include "platform/win32/com/CoreAudioInternal.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace hx::win32::audio;
    if (size < 1)
        return 0;
    const DWORD types[] = {REG_BINARY, REG_BINARY, REG_BINARY, REG_SZ, REG_DWORD, 0};
    const DWORD type = types[data[0] % 6];
    const BYTE* value = data + 1;
    const size_t bytes = size - 1;
    const size_t before = HxCoTaskMemBlocks();
    PROPVARIANT v;
    const HRESULT hr = DecodeStoredProperty(type, value, bytes, &v);
    if (hr == S_OK) {
        const std::vector<BYTE> again = EncodeStoredProperty(v);
        if (again.size() != bytes || std::memcmp(again.data(), value, bytes) != 0)
            Fail("a decoded value does not encode to its bytes");
        if (v.vt == VT_LPWSTR && v.pwszVal[(bytes - 8) / 2 - 1] != 0)
            Fail("a text without its terminator");
    } else {
        if (hr != HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
            Fail("an unexpected refusal");
        if (v.vt != VT_EMPTY)
            Fail("a refused value is not empty");
    }
    if (PropVariantClear(&v) != S_OK)
        Fail("a decoded value cannot be cleared");
    if (HxCoTaskMemBlocks() != before)
        Fail("task memory left behind");

    // The same bytes as a value name.
    std::u16string name;
    for (size_t i = 0; i + 1 < size && name.size() < 64; i += 2)
        name += char16_t(data[i] | (data[i + 1] << 8));
    PROPERTYKEY key;
    if (ParsePropertyValueName(name, &key)) {
        PROPERTYKEY back;
        if (!ParsePropertyValueName(PropertyValueName(key), &back) || !(back == key))
            Fail("a value name does not parse back");
    }
    return 0;
}
