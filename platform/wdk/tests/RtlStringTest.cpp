// Counted strings, case mapping, integer conversion and the bounded string routines.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <ntstrsafe.h>
#include <wdm.h>

namespace rtl_string_test {

// Runs the counted-string, integer-conversion and bounded-string routines and checks their status,
// length and buffer contents together. The first tests work on UNICODE_STRING and ANSI_STRING
// values, whose Length is in bytes, so Text halves it to get characters and needs no terminator.
// The later ones work on terminated buffers, where PrintW passes its variadic arguments on as a
// va_list and hands back both text and status. Outputs are often preloaded with a marker, so that
// a call which writes nothing can be told from one that writes.
std::u16string Text(const UNICODE_STRING& s) {
    return std::u16string(s.Buffer, s.Length / 2u);
}

TEST(RtlString, AnsiToUnicodeAllocatesFromTaggedPagedPoolAndTerminates) {
    ANSI_STRING a;
    RtlInitAnsiString(&a, "Caf\xE9 \x80");  // code page 1252: e acute, euro sign
    UNICODE_STRING u;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Text(u), u"Caf\u00E9 \u20AC");
    // The converted text has 6 characters, so Length is 12 bytes and MaximumLength 14; the extra 2
    // bytes hold the terminator checked next.
    EXPECT_EQ(u.MaximumLength, u.Length + 2);
    EXPECT_EQ(u.Buffer[u.Length / 2], 0);
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("Strg")), 1u);

    ANSI_STRING back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &u, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "Caf\xE9 \x80");
    RtlFreeAnsiString(&back);
    RtlFreeUnicodeString(&u);
    EXPECT_EQ(u.Buffer, nullptr);
    // The count covers every block under the tag, so both strings must be freed before it can
    // return to zero.
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("Strg")), 0u);
}

TEST(RtlString, ConversionIntoAShortBufferOverflowsAndKeepsIt) {
    ANSI_STRING a;
    RtlInitAnsiString(&a, "abcdef");
    WCHAR storage[4] = {u'x', u'x', u'x', u'x'};
    // The size is in bytes: 8 bytes hold 4 characters, too few for the 6 of "abcdef". Passing
    // FALSE below makes the call use this storage instead of allocating.
    UNICODE_STRING u{0, sizeof storage, storage};
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, FALSE), STATUS_BUFFER_OVERFLOW);
    // The failure is complete rather than a truncation: no length is set and the first marker
    // character survives.
    EXPECT_EQ(u.Length, 0);
    EXPECT_EQ(storage[0], u'x');
}

TEST(RtlString, AppendCopyAndCompare) {
    WCHAR storage[8];
    // Length starts at 0, so the first append lands at the front of the uninitialized storage. The
    // two appends use 12 of its 16 bytes.
    UNICODE_STRING s{0, sizeof storage, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"Dev"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"ice"), STATUS_SUCCESS);
    EXPECT_EQ(Text(s), u"Device");
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"XYZ"), STATUS_BUFFER_TOO_SMALL);  // 9 > 8 chars
    // A refused append leaves the earlier text whole; it does not add the part that would have
    // fitted.
    EXPECT_EQ(Text(s), u"Device");

    WCHAR small[3];
    UNICODE_STRING t{0, sizeof small, small};
    RtlCopyUnicodeString(&t, &s);  // truncates to what fits
    EXPECT_EQ(Text(t), u"Dev");

    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equalIgnoringCase;
    };
    // The signs in the last row, U+00F7 and U+00D7, are 0x20 apart just like e acute and its
    // capital, so a mapping that shifts the whole Latin-1 range would wrongly match them. The
    // "Setting" row checks that a prefix is not taken as equal.
    const Case cases[] = {
        {u"Settings", u"SETTINGS", true},
        {u"caf\u00E9", u"CAF\u00C9", true},
        {u"\u0444\u0430\u0439\u043B", u"\u0424\u0410\u0419\u041B", true},  // Cyrillic
        {u"Settings", u"Setting", false},
        {u"a\u00F7", u"A\u00D7", false},  // division and multiplication signs are no pair
    };
    for (const Case& c : cases) {
        UNICODE_STRING a, b;
        RtlInitUnicodeString(&a, c.a);
        RtlInitUnicodeString(&b, c.b);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, TRUE) != 0, c.equalIgnoringCase) << int(c.a[0]);
        EXPECT_EQ(RtlCompareUnicodeString(&a, &b, TRUE) == 0, c.equalIgnoringCase);
    }
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, u"abc");
    RtlInitUnicodeString(&b, u"ABC");
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
    // Without case folding the code units decide: 'a' is 0x61 and 'A' is 0x41, so the lower-case
    // string sorts after.
    EXPECT_GT(RtlCompareUnicodeString(&a, &b, FALSE), 0);
}

TEST(RtlString, IntegerConversion) {
    struct Case {
        const char16_t* text;
        ULONG base;
        NTSTATUS status;
        ULONG value;
    };
    // Base 0 takes the base from the prefix, as in 0x1F = 31 and 0b101 = 5. Parsing skips leading
    // blanks and stops at the first character that is no digit, so "12abc" gives 12, but a text
    // without a leading digit fails. Failing rows expect 7, the value v holds before the call.
    const Case cases[] = {
        {u"42", 10, STATUS_SUCCESS, 42},        {u"  -12", 10, STATUS_SUCCESS, ULONG(-12)},
        {u"0x1F", 0, STATUS_SUCCESS, 31},       {u"0b101", 0, STATUS_SUCCESS, 5},
        {u"ff", 16, STATUS_SUCCESS, 255},       {u"12abc", 10, STATUS_SUCCESS, 12},
        {u"", 10, STATUS_INVALID_PARAMETER, 7}, {u"zz", 10, STATUS_INVALID_PARAMETER, 7},
        {u"1", 7, STATUS_INVALID_PARAMETER, 7},
    };
    for (const Case& c : cases) {
        UNICODE_STRING s;
        RtlInitUnicodeString(&s, c.text);
        ULONG v = 7;
        EXPECT_EQ(RtlUnicodeStringToInteger(&s, c.base, &v), c.status);
        EXPECT_EQ(v, c.value);
    }
    ULONG v = 0;
    EXPECT_EQ(RtlCharToInteger("0o17", 0, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 15u);

    // Room for 3 characters: "FF" fits, while the 4 digits of 1234 cannot.
    WCHAR storage[3];
    UNICODE_STRING out{0, sizeof storage, storage};
    EXPECT_EQ(RtlIntegerToUnicodeString(255, 16, &out), STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"FF");
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &out), STATUS_BUFFER_OVERFLOW);
}

// Here cch counts the terminator, as the bounded routines do. The string is built from c_str(), so
// it ends at the first zero written; if none is written, the std::u16string's own terminator stops
// the read after cch marker characters.
std::u16string PrintW(NTSTATUS* status, size_t cch, const char16_t* format, ...) {
    std::u16string buffer(cch, u'#');
    va_list ap;
    va_start(ap, format);
    *status = RtlStringCchVPrintfW(buffer.data(), cch, format, ap);
    va_end(ap);
    return std::u16string(buffer.c_str());
}

TEST(StrSafe, WidePrintfConversions) {
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"Counted");
    struct Case {
        const char16_t* expected;
        // Each row holds a callable because variadic arguments of differing types cannot be stored
        // in a table.
        std::function<std::u16string(NTSTATUS*)> format;
    };
    const Case cases[] = {
        {u"Gain7", [](NTSTATUS* s) { return PrintW(s, 64, u"%s%d", u"Gain", 7); }},
        {u"[wide|narrow]",
         [](NTSTATUS* s) { return PrintW(s, 64, u"[%ls|%hs]", u"wide", "narrow"); }},
        {u"caf\u00E9", [](NTSTATUS* s) { return PrintW(s, 64, u"%S", "caf\xE9"); }},
        {u"x=Q,y=R", [](NTSTATUS* s) { return PrintW(s, 64, u"x=%c,y=%C", u'Q', 'R'); }},
        {u"[   42|42   |00042]",
         [](NTSTATUS* s) { return PrintW(s, 64, u"[%5d|%-5d|%05d]", 42, 42, 42); }},
        {u"+3 -3 003", [](NTSTATUS* s) { return PrintW(s, 64, u"%+d %d %.3i", 3, -3, 3); }},
        {u"4294967295 ff 0XFF 17",
         [](NTSTATUS* s) { return PrintW(s, 64, u"%u %x %#X %o", -1, 255, 255, 15); }},
        {u"-9000000000 18446744073709551615",
         [](NTSTATUS* s) { return PrintW(s, 64, u"%I64d %llu", -9000000000LL, ~0ULL); }},
        {u"-7", [](NTSTATUS* s) { return PrintW(s, 64, u"%ld", LONG(-7)); }},
        {u"00000000DEADBEEF",
         [](NTSTATUS* s) { return PrintW(s, 64, u"%p", reinterpret_cast<void*>(0xDEADBEEF)); }},
        {u"ab|  abc|abc  |(null)",
         [](NTSTATUS* s) {
             // Precision 2 cuts "abc" to "ab", width 5 pads on the left, and the star takes its
             // width from the argument 5, with the minus sign padding on the right.
             return PrintW(s, 64, u"%.2s|%5s|%-*s|%s", u"abc", u"abc", 5, u"abc",
                           static_cast<const char16_t*>(nullptr));
         }},
        {u"Counted 100%", [&us](NTSTATUS* s) { return PrintW(s, 64, u"%wZ 100%%", &us); }},
        {u"1.50", [](NTSTATUS* s) { return PrintW(s, 64, u"%.2f", 1.5); }},
    };
    for (const Case& c : cases) {
        // Starts at a value other than STATUS_SUCCESS, so a call that never stores a status fails
        // the check.
        NTSTATUS status = -1;
        EXPECT_EQ(c.format(&status), c.expected);
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
}

TEST(StrSafe, TruncatesTerminatedAndReportsOverflow) {
    NTSTATUS status;
    // Of the 8 characters in "Volume12", 5 fit beside the terminator in 6. The next call needs
    // exactly 7 and succeeds, which fixes the boundary.
    EXPECT_EQ(PrintW(&status, 6, u"%s%d", u"Volume", 12), u"Volum");
    EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(PrintW(&status, 7, u"%s", u"Volume"), u"Volume");
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(PrintW(&status, 16, u"bad %n", nullptr), u"");
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    WCHAR one[1] = {u'#'};
    // With a count of zero there is no room even for a terminator, so the buffer must stay
    // untouched.
    EXPECT_EQ(RtlStringCchPrintfW(one, 0, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(one[0], u'#');

    char narrow[8];
    // "Stream-10" needs 10 bytes with its terminator; 8 bytes keep the first 7 characters.
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof narrow, "%s-%d", "Stream", 10),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(narrow, "Stream-");
}

TEST(StrSafe, CopyCatAndLength) {
    WCHAR w[6];
    EXPECT_EQ(RtlStringCchCopyW(w, 6, u"Mic"), STATUS_SUCCESS);
    // The count is the size of the whole buffer, not the space left: 3 characters are in use, so 2
    // of "Array" fit before the terminator.
    EXPECT_EQ(RtlStringCchCatW(w, 6, u"Array"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(w), u"MicAr");
    EXPECT_EQ(RtlStringCbCopyW(w, sizeof w, u"Headphones"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(w), u"Headp");

    size_t n = 99;
    EXPECT_EQ(RtlStringCchLengthW(u"abc", 4, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(RtlStringCchLengthW(u"abc", 3, &n), STATUS_INVALID_PARAMETER);  // no terminator
    // A failed call overwrites the earlier result with 0 rather than leaving 3 in place.
    EXPECT_EQ(n, 0u);
    // The Cb form counts bytes both ways: the limit of 8 includes the terminator, the result of 6
    // does not.
    EXPECT_EQ(RtlStringCbLengthW(u"abc", 8, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 6u);

    char a[4];
    EXPECT_EQ(RtlStringCbCopyA(a, sizeof a, "HX_70"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "HX_");
    EXPECT_EQ(wcsicmp16(u"ModuleName", u"MODULENAME"), 0);
    EXPECT_LT(wcsicmp16(u"Mod", u"Module"), 0);
}

}  // namespace rtl_string_test
