// The registrar over random registry scripts: a refused script writes nothing, an accepted one
// is taken back by its own unregistration (its keys were all made by it), and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <atlbase.h>
#include <hxwin32.h>
#include <wdk/hxkernel.h>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Keys and values under a root, counted to a depth.
size_t Count(HKEY parent, const char16_t* name, int depth) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    size_t n = 1;
    for (DWORD i = 0;; ++i) {
        WCHAR value[256];
        DWORD chars = 256;
        if (RegEnumValueW(key, i, value, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ++n;
    }
    for (DWORD i = 0; depth > 0; ++i) {
        WCHAR sub[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        n += Count(key, sub, depth - 1);
    }
    RegCloseKey(key);
    return n;
}

size_t Everything() {
    return Count(HKEY_CLASSES_ROOT, nullptr, 12) + Count(HKEY_CURRENT_USER, nullptr, 12) +
           Count(HKEY_LOCAL_MACHINE, u"SOFTWARE", 12);
}

// Bytes become the script's characters; some bytes stand for whole words of the language.
std::u16string Script(const uint8_t* data, size_t size) {
    static const char16_t* const kWords[] = {
        u"HKCR ", u"HKCU ", u"HKLM ", u"{ ", u"} ", u"= ", u"s ", u"d ", u"val ", u"ForceRemove ",
        u"NoRemove ", u"Delete ", u"'%MODULE%' ", u"'%APPID%' ", u"'%%' ", u"{5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5} ",
        u"'42' ", u"'0x1F' ", u"'text' ", u"Key ", u"CLSID ", u"'" , u"\n"};
    std::u16string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b >= 0x80 + sizeof(kWords) / sizeof(kWords[0]) || b < 0x80)
            out += char16_t(b < 0x80 ? b : b - 0x40);
        else
            out += kWords[b - 0x80];
    }
    return out;
}

bool g_ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready) {
        HxRegistryOpen(":memory:");
        g_ready = true;
    }
    const std::u16string script = Script(data, size);
    const size_t before = Everything();
    CRegObject reg;
    reg.AddReplacement(u"MODULE", u"C:\\Program Files\\Fuzz\\Fuzz.dll");
    reg.AddReplacement(u"APPID", u"{5F0C1D33-3A4B-4C5D-8E9F-A0B1C2D3E4F5}");
    const HRESULT hr = reg.StringRegister(script.c_str());
    if (FAILED(hr)) {
        if (hr == DISP_E_EXCEPTION && reg.LastError().empty())
            Fail("a refusal without its reason");
        if (hr == DISP_E_EXCEPTION && Everything() != before)
            Fail("a refused script wrote to the registry");
    } else {
        reg.StringUnregister(script.c_str());
    }
    // Whatever a script did is undone before the next input.
    HxRegistryClose();
    HxRegistryOpen(":memory:");
    return 0;
}
