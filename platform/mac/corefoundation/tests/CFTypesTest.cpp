/*
 * Pins down the behaviour of the basic value objects: strings, numbers, booleans, arrays,
 * dictionaries, data and UUIDs. Each test makes objects by several routes and checks that equal
 * content gives CFEqual and, where tested, the same CFHash, which dictionary lookup by equality
 * depends on. Failing input is checked as well: it yields null, false or an unchanged object.
 * CFRef owns what the Create functions return, so the retain counts checked here include one
 * reference held by it.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

std::string Text(CFStringRef s) {
    char buf[512];
    return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<none>";
}

TEST(CFStringTest, EncodingsLengthsAndComparison) {
    // Ten bytes of UTF-8: three letters, two bytes for the accented e, a space and four bytes for
    // U+1F3A7. In UTF-16 that last character takes a surrogate pair, hence 3 + 1 + 1 + 2 = 7
    // units.
    CFRef<CFStringRef> a(CFStringCreateWithCString(nullptr, "caf\xC3\xA9 \xF0\x9F\x8E\xA7", kCFStringEncodingUTF8));
    ASSERT_TRUE(a);
    EXPECT_EQ(CFStringGetLength(a), 7);  // UTF-16 units
    EXPECT_EQ(Text(a), "caf\xC3\xA9 \xF0\x9F\x8E\xA7");
    // "caf" and a terminator would fit in four bytes, but the whole text needs eleven. The buffer
    // must then hold "" and not the part that fits.
    char small[4];
    EXPECT_FALSE(CFStringGetCString(a, small, sizeof small, kCFStringEncodingUTF8));
    EXPECT_STREQ(small, "");
    // Here there is room enough, so the failure comes from the characters ASCII lacks.
    char ascii[32];
    EXPECT_FALSE(CFStringGetCString(a, ascii, sizeof ascii, kCFStringEncodingASCII));

    // The same text as UTF-16 units: 0xD83C and 0xDFA7 combine to 0x10000 + (0x3C << 10) + 0x3A7 =
    // 0x1F3A7.
    const UniChar units[] = {'c', 'a', 'f', 0xE9, ' ', 0xD83C, 0xDFA7};
    CFRef<CFStringRef> b(CFStringCreateWithCharacters(nullptr, units, 7));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_EQ(CFStringCompare(a, b, 0), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(CFSTR("Abc"), CFSTR("abd"), kCFCompareCaseInsensitive), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("b"), CFSTR("a"), 0), kCFCompareGreaterThan);
    // Compares pointers: two literals with the same text share one object.
    EXPECT_EQ(CFSTR("same"), CFSTR("same"));

    // Bytes that are not in the encoding make no string.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingASCII), nullptr);
    // The byte that ASCII refused above is valid in ISO Latin 1, where 0xE9 is U+00E9; it becomes
    // two bytes in UTF-8.
    CFRef<CFStringRef> latin(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingISOLatin1));
    EXPECT_EQ(Text(latin), "caf\xC3\xA9");
    // The high byte comes first, so four bytes make two units. The encoding names the byte order,
    // and no byte order mark is needed.
    const UInt8 be[] = {0, 'h', 0, 'i'};
    CFRef<CFStringRef> utf16(CFStringCreateWithBytes(nullptr, be, 4, kCFStringEncodingUTF16BE, false));
    EXPECT_EQ(Text(utf16), "hi");

    // A maximum length of 0 means no limit, not an empty string that cannot grow.
    CFRef<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(m, "Tervel", kCFStringEncodingUTF8);
    CFStringAppend(m, CFSTR("Audio"));
    EXPECT_TRUE(CFEqual(m, CFSTR("TervelAudio")));
    EXPECT_TRUE(CFStringHasPrefix(m, CFSTR("Terv")));
    EXPECT_TRUE(CFStringHasSuffix(m, CFSTR("Audio")));
    int32_t id = 93;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &id));
    // Variadic arguments get no implicit conversion, so the CFRef has to be unwrapped with get()
    // for %@. The %5.2f pads "0.50" to five characters, which gives the second space in the
    // expected text.
    CFRef<CFStringRef> formatted(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ is %d (%s) %@ %5.2f"), CFSTR("SettingId"),
                                                          93, "int", n.get(), 0.5));
    EXPECT_EQ(Text(formatted), "SettingId is 93 (int) 93  0.50");
    // A wrong type answers as null would.
    EXPECT_EQ(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), 0);
}

TEST(CFNumberTest, ValuesReadBackInEveryType) {
    int32_t i32 = 93;
    // 2^40 does not fit in 32 bits, 0.5 is exact in a float, and 1/3 is not exact in either
    // floating type; the conversions below rest on these differences.
    int64_t big = INT64_C(1) << 40;
    float half = 0.5f;
    double third = 1.0 / 3.0;
    CFRef<CFNumberRef> n32(CFNumberCreate(nullptr, kCFNumberSInt32Type, &i32));
    CFRef<CFNumberRef> n64(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    CFRef<CFNumberRef> nf(CFNumberCreate(nullptr, kCFNumberFloatType, &half));
    CFRef<CFNumberRef> nd(CFNumberCreate(nullptr, kCFNumberDoubleType, &third));

    int64_t out64 = 0;
    EXPECT_TRUE(CFNumberGetValue(n32, kCFNumberSInt64Type, &out64));
    EXPECT_EQ(out64, 93);
    float outf = 0;
    EXPECT_TRUE(CFNumberGetValue(n32, kCFNumberFloat32Type, &outf));
    EXPECT_EQ(outf, 93.0f);
    int32_t out32 = 0;
    EXPECT_FALSE(CFNumberGetValue(n64, kCFNumberSInt32Type, &out32));  // lossy
    EXPECT_TRUE(CFNumberGetValue(nf, kCFNumberFloat32Type, &outf));
    EXPECT_EQ(outf, 0.5f);
    // An integer cannot hold the fraction of 0.5, so the read reports failure.
    EXPECT_FALSE(CFNumberGetValue(nf, kCFNumberSInt32Type, &out32));
    EXPECT_EQ(out32, 0);
    // Narrowing the double 1/3 loses digits, so the result is false, yet the nearest float is
    // still stored: outf was 0.5 before this call.
    EXPECT_FALSE(CFNumberGetValue(nd, kCFNumberFloat32Type, &outf));
    EXPECT_NEAR(outf, 1.0f / 3.0f, 1e-7);
    EXPECT_TRUE(CFNumberIsFloatType(nf));
    EXPECT_FALSE(CFNumberIsFloatType(n32));
    EXPECT_EQ(CFNumberGetType(n32), kCFNumberSInt32Type);
    EXPECT_EQ(CFNumberGetByteSize(nd), 8);
    // 99 names no number type, and no object is made for it.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &i32), nullptr);

    // Numbers compare by value across storage types, so 2.0 and 2 must share a hash as well. A
    // boolean stays unequal to any number tested here, even though both can be stored as integers.
    double two = 2.0;
    int32_t twoInt = 2;
    CFRef<CFNumberRef> a(CFNumberCreate(nullptr, kCFNumberDoubleType, &two));
    CFRef<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberIntType, &twoInt));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(b, kCFBooleanTrue));
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFCollectionsTest, ArraysDictionariesAndData) {
    CFRef<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
    CFArrayAppendValue(a, s);
    CFArrayAppendValue(a, CFSTR("y"));
    CFArrayAppendValue(a, CFSTR("x"));
    // One reference is held by the CFRef and one by the array, whose callbacks retain what is
    // appended. Removing the element below gives the second one back.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    EXPECT_EQ(CFArrayGetCount(a), 3);
    // The literal "x" and s are different objects, so finding index 0 and index 2 shows that the
    // search uses CFEqual.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("x")), 0);
    EXPECT_EQ(CFArrayGetLastIndexOfValue(a, CFRangeMake(0, 3), CFSTR("x")), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 3), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRef<CFArrayRef> frozen(CFArrayCreateCopy(nullptr, a));
    // The casts force a mutating call onto an immutable array to show that it is ignored; frozen
    // keeps the two elements left after the removal.
    CFArrayAppendValue(reinterpret_cast<CFMutableArrayRef>(const_cast<__CFArray*>(frozen.get())), s);
    EXPECT_EQ(CFArrayGetCount(frozen), 2);  // an immutable array stays as it is
    EXPECT_TRUE(CFEqual(frozen, a));

    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(d, CFSTR("Vendor"), a);
    CFRef<CFStringRef> key(CFStringCreateWithCString(nullptr, "Vendor", kCFStringEncodingUTF8));
    EXPECT_EQ(CFDictionaryGetValue(d, key), a.get());  // found by equality, not identity
    // Set replaces the value under an equal key, so the count stays 1. Add, two lines on, leaves
    // an existing entry alone, and "v" survives.
    CFDictionarySetValue(d, key, CFSTR("v"));
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    CFDictionaryAddValue(d, CFSTR("Vendor"), CFSTR("w"));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Vendor")), CFSTR("v")));
    CFDictionarySetValue(d, CFSTR("Product"), CFSTR("p"));
    CFDictionaryRemoveValue(d, CFSTR("Vendor"));
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("Vendor")));
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("Product")));

    const UInt8 bytes[] = {1, 2, 3, 4, 5};
    CFRef<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(data, bytes, 5);
    CFDataDeleteBytes(data, CFRangeMake(0, 2));
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[0], 3);
    // The range starts inside the three remaining bytes but runs to 7. It is ignored as a whole
    // and not cut down to fit.
    CFDataDeleteBytes(data, CFRangeMake(2, 5));  // outside: nothing happens
    EXPECT_EQ(CFDataGetLength(data), 3);
    // The bytes 3, 4 and 5, which is what the deletion of the first two left in data.
    CFRef<CFDataRef> same(CFDataCreate(nullptr, bytes + 2, 3));
    EXPECT_TRUE(CFEqual(same, data));
}

TEST(CFUUIDTest, BytesTextAndEquality) {
    CFRef<CFUUIDRef> a(CFUUIDCreateFromString(nullptr, CFSTR("443ABAB8-E7B3-491A-B985-BEB9187030DB")));
    CFRef<CFUUIDRef> b(CFUUIDCreateWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A,
                                             0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB));
    CFUUIDRef c = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49,
                                                 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB);
    ASSERT_TRUE(a);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_TRUE(CFEqual(b, c));
    EXPECT_EQ(CFHash(a), CFHash(c));
    // Pointer equality, not CFEqual: asking again for the same constant must return the same
    // object.
    EXPECT_EQ(c, CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49,
                                                0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB));
    CFRef<CFStringRef> text(CFUUIDCreateString(nullptr, b));
    EXPECT_EQ(Text(text), "443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDBytes raw = CFUUIDGetUUIDBytes(a);
    EXPECT_EQ(raw.byte0, 0x44);
    EXPECT_EQ(raw.byte15, 0xDB);
    CFRef<CFUUIDRef> fromRaw(CFUUIDCreateFromUUIDBytes(nullptr, raw));
    EXPECT_TRUE(CFEqual(fromRaw, a));

    CFRef<CFUUIDRef> r1(CFUUIDCreate(nullptr)), r2(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFEqual(r1, r2));
    // Equal text is not enough; objects of different types are unequal.
    EXPECT_FALSE(CFEqual(a, CFSTR("443ABAB8-E7B3-491A-B985-BEB9187030DB")));
    // In turn: a dash missing, one digit short, a letter that is not hexadecimal, and no text.
    for (const char* bad : {"443ABAB8E7B3-491A-B985-BEB9187030DB", "443ABAB8-E7B3-491A-B985-BEB9187030D",
                            "G43ABAB8-E7B3-491A-B985-BEB9187030DB", ""}) {
        // These are all valid strings, so a null result below comes from the UUID parser and not
        // from making the string.
        CFRef<CFStringRef> s(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8));
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, s), nullptr) << bad;
    }
}

}  // namespace
