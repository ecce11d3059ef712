/*
 * Pins down the text and message calls at their edges: malformed or unmappable characters, buffers
 * one element short, numbers out of range, and the order in which a thread's messages come out.
 * The conversion and parsing tests run tables of inputs with results written out by hand, while
 * the formatting and queue tests go step by step. No fixture resets anything between tests, and a
 * message queue belongs to its thread, so each queue test takes out the messages it posted to
 * itself.
 */
#include <strsafe.h>
#include <windows.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

// The length is passed explicitly, so no terminator is converted or counted. On failure the string
// is empty and *result is 0; the 64-element buffer bounds what a case may produce.
std::u16string FromUtf8(const std::string& in, DWORD flags, int* result) {
    WCHAR out[64];
    *result = MultiByteToWideChar(CP_UTF8, flags, in.data(), int(in.size()), out, 64);
    return *result > 0 ? std::u16string(out, size_t(*result)) : std::u16string();
}

TEST(Win32CodePages, Utf8AsWindowsDecodesIt) {
    // One U+FFFD stands for the longest beginning of a valid sequence, otherwise for a single
    // byte. E2 82 could still have become a character, so it gives one; in E0 80 AF the 80 may not
    // follow E0, so each of the three bytes gives its own.
    struct Case {
        std::string in;
        std::u16string replaced;  // without flags
        bool valid;
    } cases[] = {
        {"plain", u"plain", true},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", true},
        {"\xF0\x9F\x8E\xA7", u"\U0001F3A7", true},                 // a surrogate pair
        {"a\xFFz", u"a\uFFFDz", false},                            // a byte never in UTF-8
        {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},            // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // an encoded surrogate
        {"\xE2\x82", u"\uFFFD", false},                            // cut short
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        int n;
        EXPECT_EQ(FromUtf8(c.in, 0, &n), c.replaced) << c.in;
        // The strict flag turns any malformed input into a failure of the whole call, with no
        // partial result.
        FromUtf8(c.in, MB_ERR_INVALID_CHARS, &n);
        if (c.valid) {
            EXPECT_GT(n, 0);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
        }
    }
    // Lone surrogates encode as U+FFFD, or fail under WC_ERR_INVALID_CHARS.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    char out[16];
    // Given a length of 3, the call writes no terminator, so the string is built from the returned
    // count, here 5.
    int n = WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 16, nullptr, nullptr);
    // The literal is split because a "b" directly after \xBD would be read as another hexadecimal
    // digit.
    EXPECT_EQ(std::string(out, size_t(n)), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, out, 16, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    BOOL used;
    // UTF-8 has no default character to report, so passing the used flag is itself an error, even
    // without strict checking.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 16, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Win32CodePages, AnsiRoundTripAndDefaults) {
    // Every byte value goes there and back. An explicit length is needed because the first byte is
    // zero.
    char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    WCHAR wide[256];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all, 256, wide, 256), 256);
    EXPECT_EQ(wide[0x80], 0x20AC);
    char back[256];
    // Starts as TRUE so that the later FALSE proves the call wrote it.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, &used), 256);
    EXPECT_EQ(std::string(back, 256), std::string(all, 256));
    EXPECT_FALSE(used);

    const char16_t text[] = u"\u00E9\u4E00!";
    char out[8];
    // U+00E9 exists in the code page and U+4E00 does not, so the latter becomes "?"; with "!" and
    // the terminator that makes 4 bytes.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, nullptr, &used), 4);
    EXPECT_STREQ(out, "\xE9?!");
    EXPECT_TRUE(used);
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, "*", &used), 4);
    EXPECT_STREQ(out, "\xE9*!");
    ASSERT_EQ(WideCharToMultiByte(CP_OEMCP, 0, u"\u00E9\u2591", -1, out, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "\x82\xB0");

    // The length rules: -1 counts the terminator, 0 asks for the size, short output fails.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
    WCHAR two[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, two, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A zero input length is an invalid argument, not an empty string.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, two, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
}

TEST(Win32WideCrt, NumbersAsTheRunTimeParsesThem) {
    // used counts everything consumed, leading blanks and sign included: "  42xyz" stops after 4.
    // Base 0 takes the base from the prefix, so "017" is octal 15. Values out of range are
    // clamped, yet all their digits are consumed; with no digits the end stays at the start, as in
    // "- 5".
    struct Case {
        const char16_t* in;
        int base;
        long value;
        size_t used;
    } cases[] = {
        {u"  42xyz", 10, 42, 4},     {u"-17", 10, -17, 3},          {u"+0x1F", 16, 31, 5},
        {u"0x1F", 0, 31, 4},         {u"017", 0, 15, 3},            {u"99999999999", 10, 2147483647, 11},
        {u"-99999999999", 10, -2147483647L - 1, 12},                {u"abc", 10, 0, 0},
        {u"- 5", 10, 0, 0},          {u"\u00A0 7", 10, 7, 3},
    };
    for (const Case& c : cases) {
        WCHAR* end = nullptr;
        EXPECT_EQ(wcstol(c.in, &end, c.base), c.value) << hx::test::Narrow(c.in);
        EXPECT_EQ(size_t(end - c.in), c.used) << hx::test::Narrow(c.in);
    }
    WCHAR* end;
    EXPECT_EQ(wcstoul(u"4294967296", &end, 10), 4294967295ul);
    // "e1" is taken as an exponent, giving 25, and parsing stops at the "d".
    EXPECT_DOUBLE_EQ(wcstod(u" 2.5e1dB", &end), 25.0);
    EXPECT_EQ(*end, u'd');
    EXPECT_EQ(_wtoi(u"12.9"), 12);
}

TEST(Win32WideCrt, FormattingTruncatesAndTerminates) {
    WCHAR buffer[16];
    // In a wide format %S takes a narrow string, the reverse of %s.
    EXPECT_EQ(swprintf(buffer, 16, u"%s=%d %S", u"gain", -3, "dB"), 10);
    EXPECT_EQ(std::u16string(buffer), u"gain=-3 dB");
    // The full text needs more than 15 characters, so the result is -1, but what fits is kept and
    // terminated.
    EXPECT_EQ(swprintf(buffer, 16, u"%.2f|%5x|%I64d", 1.005, 255u, LONGLONG(1) << 40), -1);
    EXPECT_EQ(std::u16string(buffer).size(), 15u);
    // The text "  7%" needs five elements with its terminator; given four, it loses the percent
    // sign.
    EXPECT_EQ(_snwprintf(buffer, 4, u"%*d%%", 3, 7), -1);
    EXPECT_EQ(std::u16string(buffer), u"  7");
    EXPECT_EQ(_scwprintf(u"%ls-%u", u"abc", 12345u), 9);
    EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%s", u"truncated"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), u"trunc");
    EXPECT_EQ(StringCchPrintfW(buffer, 16, u"%ld", 2147483647), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"2147483647");

    WCHAR small[4];
    // On overflow wcscpy_s empties the target, whereas wcsncpy_s with _TRUNCATE below keeps what
    // fits and says so.
    EXPECT_EQ(wcscpy_s(small, u"toolong"), ERANGE);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(wcsncpy_s(small, 4, u"toolong", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::u16string(small), u"too");
    // "too" and its terminator already fill all four elements.
    EXPECT_EQ(wcscat_s(small, u"x"), ERANGE);
    // The count includes the terminator, so 4 copies three characters.
    EXPECT_EQ(std::u16string(lstrcpynW(buffer, u"abcdef", 4)), u"abc");
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrcmpiW(u"ABC", u"abd"), -1);
    EXPECT_EQ(_wcsicmp(u"Stra\u00DFe", u"STRA\u00DFE"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(wcsrchr(u"a\\b\\c", u'\\')),
                 reinterpret_cast<const char*>(u"\\c"));
    EXPECT_NE(wcsstr(u"L-Front.wav", u"Front"), nullptr);
    EXPECT_TRUE(iswalnum(u'\u00E9'));
    EXPECT_FALSE(iswalnum(u'-'));
    EXPECT_TRUE(iswspace(u'\t'));
    EXPECT_EQ(towupper(u'\u00E9'), u'\u00C9');
}

TEST(Win32Queues, PeekFiltersByRange) {
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // makes the queue
    const DWORD self = GetCurrentThreadId();
    // The WPARAM values 1 to 4 number the messages in posting order and identify them below.
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_MOUSEMOVE, 2, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_LBUTTONDOWN, 3, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 2, 4, 0));
    // The range skips the earlier WM_USER message, and PM_NOREMOVE leaves the mouse move queued,
    // so the loop below meets it again.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    std::vector<WPARAM> mouse;
    while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
        mouse.push_back(msg.wParam);
    EXPECT_EQ(mouse, (std::vector<WPARAM>{2, 3}));
    // The quit message is handed out only once the posted messages are gone: 1 and 4 come first,
    // then GetMessageW returns FALSE with the exit code in wParam.
    PostQuitMessage(5);
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST(Win32Queues, MsgWaitEndsOnAMessageFromAnotherThread) {
    MSG msg;
    // Creates this thread's queue before the other thread starts; without one its post could fail.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    DWORD self = GetCurrentThreadId();
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            return PostThreadMessageW(*static_cast<DWORD*>(p), WM_APP, 9, 0) ? 0 : 1;
        },
        &self, 0, nullptr);
    // With no handles to wait for, the index just past them is 0, so WAIT_OBJECT_0 means a message
    // arrived.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_APP));
    // The thread reads self through a pointer, so it must end before this function's locals do.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

}  // namespace
