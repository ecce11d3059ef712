// The control program's ASIO.ini as the headset's section and its GUID line hand it over: the
// fuzzed file is read through the profile call into the program's 100-character buffer, and the
// text is turned into a GUID. The answer never passes the buffer, and a text taken as a GUID is
// one: formatted back, it is the text (in any letter case, braces or not).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <hxwin32.h>
#include <objbase.h>
#include <rpc.h>
#include <windows.h>

#include "fuzz/common/FuzzSupport.h"

namespace {

std::string g_root;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Most inputs are the GUID value of the section; an input that starts with '[' is the file.
    std::string file;
    if (size > 0 && data[0] == '[')
        file.assign(reinterpret_cast<const char*>(data), size);
    else
        file = "[0X2F700X0101]\r\nGUID=" + std::string(reinterpret_cast<const char*>(data), size) +
               "\r\n";
    const std::string host = g_root + "/ASIO.ini";
    if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    constexpr char16_t kGuard = 0xBEEF;
    WCHAR text[101 + 8];
    for (WCHAR& c : text)
        c = kGuard;
    text[0] = 0;
    GetPrivateProfileStringW(u"0X2F700X0101", u"GUID", nullptr, text, 100, u"C:\\ASIO.ini");
    for (size_t i = 100; i < sizeof text / sizeof text[0]; ++i)
        if (text[i] != kGuard)
            Fail("the profile answer passed its buffer");
    text[100] = 0;
    std::u16string copy(text);
    UUID guid{};
    if (UuidFromStringW(copy.data(), &guid) != 0)
        return 0;
    WCHAR formatted[40] = {};
    if (StringFromGUID2(guid, formatted, 40) != 39)
        Fail("a GUID that does not format");
    std::u16string inner(formatted + 1, formatted + 37);
    std::u16string given = copy;
    if (given.size() == 38 && given.front() == u'{' && given.back() == u'}')
        given = given.substr(1, 36);
    if (given.size() != inner.size())
        Fail("a text of the wrong length was taken as a GUID");
    for (size_t i = 0; i < inner.size(); ++i)
        if (Lower(given[i]) != Lower(inner[i]))
            Fail("the GUID read is not the text");
    return 0;
}
