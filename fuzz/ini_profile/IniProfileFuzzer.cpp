// The INI profile reader and writer over fuzzed file bytes and a fuzzed sequence of queries and
// writes: the bytes must come back unchanged when nothing is written, no answer may pass its
// buffer, a written value must read back, and a write of one key keeps every other line byte
// for byte. Each input also goes once through the file calls on a sandbox drive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <hxwin32.h>
#include <windows.h>

#include "fuzz/common/FuzzSupport.h"
#include "platform/win32/kernel32/IniProfile.h"

namespace {

namespace ini = hx::win32::ini;

constexpr char16_t kGuard = 0xBEEF;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Names and values from a small alphabet, so that they meet the file's own often.
std::u16string Text(FuzzedDataProvider& in, size_t most) {
    static const char16_t kAlphabet[] = u"abAB =[];\"' \t\r\n\u00E9\u4E00\0";
    std::u16string s;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, most);
    for (size_t i = 0; i < n && in.remaining_bytes(); ++i)
        s += kAlphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet / 2 - 1)];
    return s;
}

// A name that reads back as written: no line breaks, separators or blanks at its ends.
bool Plain(const std::u16string& s, bool key) {
    if (s.empty() || s.front() == u' ' || s.back() == u' ' || s.front() == u'\t' ||
        s.back() == u'\t')
        return false;
    for (char16_t c : s) {
        if (c == u'\r' || c == u'\n' || c == 0 || c == u']' || c == u'\t' ||
            (key && (c == u'=' || c == u'[' || c == u';')))
            return false;
    }
    if (key && (s.front() == u'[' || s.front() == u';'))
        return false;
    return true;
}

bool PlainValue(const std::u16string& s) {
    if (s.empty())
        return true;
    if (s.front() == u' ' || s.back() == u' ' || s.front() == u'\t' || s.back() == u'\t' ||
        s.front() == u'"' || s.front() == u'\'')
        return false;
    for (char16_t c : s) {
        if (c == u'\r' || c == u'\n' || c == 0)
            return false;
    }
    return true;
}

// How many of the old lines are missing from the new ones, taken in order (the longest common
// subsequence of the two, for files of up to a few hundred lines).
size_t LinesLost(const ini::Document& before, const ini::Document& after) {
    const size_t n = before.lines.size(), m = after.lines.size();
    if (n > 300 || m > 300)
        return 0;
    std::vector<std::vector<uint16_t>> common(n + 1, std::vector<uint16_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            common[i][j] = before.lines[i].raw == after.lines[j].raw
                               ? uint16_t(common[i + 1][j + 1] + 1)
                               : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    return n - common[0][0];
}

void Dump(const char* what, const ini::Document& doc) {
    std::fprintf(stderr, "%s:", what);
    for (const ini::Line& l : doc.lines) {
        std::fprintf(stderr, " [");
        for (unsigned char c : l.raw)
            std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        std::fprintf(stderr, "]");
    }
    std::fprintf(stderr, "\n");
}

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string bytes = in.ConsumeRandomLengthString(4096);
    ini::Document doc = ini::Parse(bytes);
    if (ini::Serialize(doc) != bytes)
        Fail("parsing changed the file's bytes");

    std::vector<char16_t> buffer;
    for (int step = 0; step < 8 && in.remaining_bytes(); ++step) {
        const std::u16string app = Text(in, 6);
        const std::u16string key = Text(in, 6);
        const bool nullApp = in.ConsumeBool();
        const bool nullKey = in.ConsumeBool();
        if (in.ConsumeBool()) {
            const DWORD cch = in.ConsumeIntegralInRange<DWORD>(0, 40);
            buffer.assign(cch + 8, kGuard);
            const DWORD n = ini::GetString(&doc, nullApp ? nullptr : app.c_str(),
                                           nullKey ? nullptr : key.c_str(), u"dflt",
                                           buffer.data(), cch);
            for (size_t i = cch; i < buffer.size(); ++i) {
                if (buffer[i] != kGuard)
                    Fail("an answer wrote past its buffer");
            }
            if (cch && n >= cch)
                Fail("an answer's length does not fit its buffer");
            continue;
        }
        if (nullApp)
            continue;
        const std::u16string value = Text(in, 8);
        const bool nullValue = in.ConsumeBool();
        const ini::Document before = doc;
        ini::Write(&doc, app, nullKey ? nullptr : key.c_str(), nullValue ? nullptr : value.c_str());
        if (!nullKey && LinesLost(before, doc) > 1) {
            Dump("before", before);
            Dump("after", doc);
            Fail("a write of one key lost other lines");
        }
        if (!nullKey && !nullValue && Plain(app, false) && Plain(key, true) && PlainValue(value)) {
            std::u16string back;
            if (!ini::Find(doc, app, key, &back) || back != value)
                Fail("a written value does not read back");
        }
        if (ini::Serialize(ini::Parse(ini::Serialize(doc))) != ini::Serialize(doc))
            Fail("a written file does not parse back to its bytes");
    }

    // Once through the file calls.
    const std::string host = g_root + "/ProgramData/fuzz.ini";
    if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    WCHAR answer[100];
    GetPrivateProfileStringW(u"a", u"b", u"", answer, 100, u"C:\\ProgramData\\fuzz.ini");
    WritePrivateProfileStringW(u"a", u"b", u"c", u"C:\\ProgramData\\fuzz.ini");
    if (GetPrivateProfileStringW(u"a", u"b", u"", answer, 100, u"C:\\ProgramData\\fuzz.ini") != 1 ||
        answer[0] != u'c')
        Fail("a written key does not read back from its file");
    return 0;
}
