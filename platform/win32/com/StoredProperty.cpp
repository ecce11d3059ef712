// The registry form of property values in the endpoint stores: a small header and the payload,
// read back with every kind and length checked (other programs write these values too).
#include <cstring>

#include <objbase.h>

#include "platform/win32/com/CoreAudioInternal.h"

namespace hx::win32::audio {
namespace stored_property_detail {

// Converts property values to and from a flat byte block for a REG_BINARY value, and property keys
// to and from value names. Bytes 0-1 of the block hold the kind, 2-3 are zero, 4-7 hold the
// payload length, and the payload follows, so a VT_UI4 takes 8 + 4 = 12 bytes. FixedSize decides
// for both directions which kinds exist and how long they are, so a kind added there must also fit
// a payload branch in the encoder and in the decoder.
constexpr size_t kHeader = 8;
constexpr size_t kMaxPayload = 1u << 20;

// The payload size of a fixed-size kind, 0 for the variable ones, -1 for kinds not stored.
int FixedSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
        case VT_I8: case VT_UI8: case VT_R8: case VT_FILETIME: return 8;
        case VT_CLSID: return 16;
        case VT_LPWSTR: case VT_BLOB: return 0;
        default: return -1;
    }
}

}  // namespace stored_property_detail

// An empty vector means failure: a kind not stored, a null pointer or a payload over kMaxPayload.
// An empty blob still succeeds and gives the 8 header bytes.
std::vector<BYTE> EncodeStoredProperty(const PROPVARIANT& value) {
    using namespace stored_property_detail;
    const int fixed = FixedSize(value.vt);
    if (fixed < 0)
        return {};
    const BYTE* payload = nullptr;
    size_t bytes = 0;
    if (fixed > 0) {
        if (value.vt == VT_CLSID) {
            if (!value.puuid)
                return {};
            payload = reinterpret_cast<const BYTE*>(value.puuid);
        } else {
            payload = reinterpret_cast<const BYTE*>(&value.bVal);  // the union's first bytes
        }
        bytes = size_t(fixed);
    } else if (value.vt == VT_LPWSTR) {
        if (!value.pwszVal)
            return {};
        // The terminator is counted because the decoder insists on it: "ab" gives (2 + 1) * 2 = 6
        // bytes.
        bytes = (std::char_traits<char16_t>::length(value.pwszVal) + 1) * sizeof(WCHAR);
        payload = reinterpret_cast<const BYTE*>(value.pwszVal);
    } else {
        if (value.blob.cbSize && !value.blob.pBlobData)
            return {};
        bytes = value.blob.cbSize;
        payload = value.blob.pBlobData;
    }
    if (bytes > kMaxPayload)
        return {};
    // The zero fill also supplies the reserved bytes 2-3, which the decoder requires to be zero.
    std::vector<BYTE> out(kHeader + bytes, 0);
    const uint16_t vt = value.vt;
    const uint32_t length = uint32_t(bytes);
    std::memcpy(out.data(), &vt, 2);
    std::memcpy(out.data() + 4, &length, 4);
    if (bytes)
        std::memcpy(out.data() + kHeader, payload, bytes);
    return out;
}

HRESULT DecodeStoredProperty(DWORD registryType, const BYTE* data, size_t bytes, PROPVARIANT* out) {
    using namespace stored_property_detail;
    if (!out)
        return E_POINTER;
    // Done before the checks, so that a failure leaves an empty value behind. The result is built
    // in a local and copied out as the last step.
    PropVariantInit(out);
    const HRESULT bad = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (registryType != REG_BINARY || !data || bytes < kHeader)
        return bad;
    uint16_t vt, reserved;
    uint32_t length;
    std::memcpy(&vt, data, 2);
    std::memcpy(&reserved, data + 2, 2);
    std::memcpy(&length, data + 4, 4);
    // The subtraction cannot wrap, since fewer than kHeader bytes were refused above. The exact
    // match rejects both cut-off data and trailing bytes.
    if (reserved != 0 || length != bytes - kHeader || length > kMaxPayload)
        return bad;
    const BYTE* payload = data + kHeader;
    const int fixed = FixedSize(vt);
    if (fixed < 0)
        return bad;
    PROPVARIANT v{};
    v.vt = vt;
    if (fixed > 0) {
        if (length != uint32_t(fixed))
            return bad;
        if (vt == VT_CLSID) {
            // PropVariantClear frees with the COM task allocator, so the payload copies must come
            // from it.
            v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!v.puuid)
                return E_OUTOFMEMORY;
            std::memcpy(v.puuid, payload, sizeof(CLSID));
        } else {
            std::memcpy(&v.bVal, payload, length);
            // Only 0 and -1 are valid here; a stored 1 is refused.
            if (vt == VT_BOOL && v.boolVal != VARIANT_TRUE && v.boolVal != VARIANT_FALSE)
                return bad;
        }
    } else if (vt == VT_LPWSTR) {
        // Whole characters, terminated by the last one.
        if (length < sizeof(WCHAR) || length % sizeof(WCHAR) != 0)
            return bad;
        // One text: its terminator is the last character and the only one.
        for (size_t at = 0; at < length; at += sizeof(WCHAR)) {
            WCHAR c;
            std::memcpy(&c, payload + at, sizeof(WCHAR));
            if ((c == 0) != (at + sizeof(WCHAR) == length))
                return bad;
        }
        v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(length));
        if (!v.pwszVal)
            return E_OUTOFMEMORY;
        std::memcpy(v.pwszVal, payload, length);
    } else {
        v.blob.cbSize = length;
        if (length) {
            v.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(length));
            if (!v.blob.pBlobData)
                return E_OUTOFMEMORY;
            std::memcpy(v.blob.pBlobData, payload, length);
        }
    }
    *out = v;
    return S_OK;
}

std::u16string PropertyValueName(const PROPERTYKEY& key) {
    // The braced GUID text takes 38 characters and a terminator.
    WCHAR text[40];
    StringFromGUID2(key.fmtid, text, 40);
    std::u16string name = text;
    name += u",";
    const std::string pid = std::to_string(key.pid);
    for (char c : pid)
        name += char16_t(c);
    return name;
}

bool ParsePropertyValueName(std::u16string_view name, PROPERTYKEY* key) {
    // 38 characters of GUID, a comma, then one to ten digits: 40 to 49 in total.
    if (name.size() < 40 || name.size() > 49 || name[38] != u',')
        return false;
    const std::u16string guid(name.substr(0, 38));
    PROPERTYKEY k{};
    if (CLSIDFromString(guid.c_str(), &k.fmtid) != S_OK)
        return false;
    uint64_t pid = 0;
    for (char16_t c : name.substr(39)) {
        if (c < u'0' || c > u'9')
            return false;
        pid = pid * 10 + uint64_t(c - u'0');
        // Tested after each digit, so 4294967295 passes and 4294967296 fails. The caller's key is
        // written only on success.
        if (pid > 0xFFFFFFFFu)
            return false;
    }
    k.pid = DWORD(pid);
    *key = k;
    return true;
}

}  // namespace hx::win32::audio
