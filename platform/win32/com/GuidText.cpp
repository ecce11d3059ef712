// GUID text (ole32, rpcrt4) and dbghelp's folder maker.
#include <sys/stat.h>

#include <dbghelp.h>
#include <objbase.h>
#include <rpc.h>
#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace {

// The 36 characters of "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; false on anything else.
bool ParseBare(std::u16string_view s, GUID* out) {
    // The length is tested first, which keeps the indexing here and in hex within the text.
    if (s.size() != 36 || s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-')
        return false;
    // Reads n digits from position at; n is at most 8, so the value fits 32 bits. "1F" goes 1,
    // then 1 * 16 + 15 = 31.
    auto hex = [&](size_t at, int n, uint32_t* v) {
        uint32_t r = 0;
        for (int i = 0; i < n; ++i) {
            const char16_t c = s[at + size_t(i)];
            uint32_t d;
            if (c >= u'0' && c <= u'9')
                d = uint32_t(c - u'0');
            else if (c >= u'a' && c <= u'f')
                d = uint32_t(c - u'a' + 10);
            else if (c >= u'A' && c <= u'F')
                d = uint32_t(c - u'A' + 10);
            else
                return false;
            r = (r << 4) | d;
        }
        *v = r;
        return true;
    };
    // Filled locally so that *out stays untouched when a later digit is bad.
    GUID g{};
    uint32_t v;
    if (!hex(0, 8, &v))
        return false;
    g.Data1 = v;
    if (!hex(9, 4, &v))
        return false;
    g.Data2 = uint16_t(v);
    if (!hex(14, 4, &v))
        return false;
    g.Data3 = uint16_t(v);
    // Starts of the last eight bytes' digit pairs; the jump from 21 to 24 passes the hyphen at 23.
    static const size_t kBytes[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hex(kBytes[i], 2, &v))
            return false;
        g.Data4[i] = uint8_t(v);
    }
    *out = g;
    return true;
}

HRESULT ParseBraced(LPCOLESTR text, GUID* out) {
    if (!out)
        return E_INVALIDARG;
    if (!text)
        return CO_E_CLASSSTRING;
    std::u16string_view s(text);
    // 38 is the bare 36 plus two braces. Testing it first also keeps front and back off an empty
    // string.
    if (s.size() != 38 || s.front() != u'{' || s.back() != u'}' ||
        !ParseBare(s.substr(1, 36), out))
        return CO_E_CLASSSTRING;
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return ParseBraced(lpsz, pclsid); }
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpsz && lpiid) {
        *lpiid = GUID{};  // a null string is the null IID
        return S_OK;
    }
    // Any parse failure is folded into E_INVALIDARG, where CLSIDFromString passes on
    // CO_E_CLASSSTRING.
    return ParseBraced(lpsz, lpiid) == S_OK ? S_OK : E_INVALIDARG;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = GuidToString(rguid);  // braced, 38 characters
    // Needs room for 39 characters with the terminator; a buffer of 38 gets 0 and is not written.
    // The count returned includes the terminator.
    if (!lpsz || cchMax < int(text.size()) + 1)
        return 0;
    for (size_t i = 0; i < text.size(); ++i)
        lpsz[i] = char16_t(text[i]);
    lpsz[text.size()] = 0;
    return int(text.size()) + 1;
}

RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) {
    if (!Uuid)
        return ERROR_INVALID_PARAMETER;
    if (!StringUuid) {
        *Uuid = GUID{};
        return RPC_S_OK;
    }
    // This form takes no braces, unlike the two functions above.
    return ParseBare(StringUuid, Uuid) ? RPC_S_OK : RPC_S_INVALID_STRING_UUID;
}

BOOL MakeSureDirectoryPathExists(PCSTR DirPath) {
    using namespace hx::win32;
    if (!DirPath)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::u16string path;
    int n = MultiByteToWideChar(CP_ACP, 0, DirPath, -1, nullptr, 0);
    if (n <= 0)
        return FALSE;
    path.resize(size_t(n));
    MultiByteToWideChar(CP_ACP, 0, DirPath, -1, path.data(), n);
    // The length of -1 made the conversion count the terminator, which is cut off here.
    path.resize(size_t(n - 1));
    // Every folder up to the last backslash; what follows it is a file name.
    const size_t last = path.find_last_of(u"\\/");
    if (last == std::u16string::npos)
        return TRUE;
    // For "C:\a\b\f.txt" this passes over "C:", then makes "C:\a" and "C:\a\b". Parents come first
    // because CreateDirectoryW makes one level only.
    for (size_t at = 0; at <= last; ++at) {
        if (path[at] != u'\\' && path[at] != u'/')
            continue;
        const std::u16string folder = path.substr(0, at);
        // The empty case comes from a leading separator.
        if (folder.empty() || (folder.size() == 2 && folder[1] == u':'))
            continue;  // the drive's root
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return Fail<BOOL>(ERROR_PATH_NOT_FOUND, FALSE);
            continue;
        }
        // Another thread or process may make the folder after the attribute check, so finding it
        // there is no failure.
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return FALSE;
    }
    // Clears the error left by looking up folders that did not exist yet.
    SetError(ERROR_SUCCESS);
    return TRUE;
}
