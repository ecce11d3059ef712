/*
 * Tests reading and writing of property lists in the XML and binary forms. Values made by the
 * small builders are written, read back and compared, while broken input is put together by hand,
 * because the writer would not produce it. BinaryList lays out raw objects with an offset table
 * and trailer, so one field at a time can be made wrong. Results pass through Read, which also
 * ties a null result to a nonzero error code when the caller asks for the code.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

CFRef<CFDataRef> DataOf(const std::string& s) {
    return CFRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                         static_cast<CFIndex>(s.size())));
}
CFRef<CFDataRef> DataOf(const std::vector<UInt8>& v) {
    return CFRef<CFDataRef>(CFDataCreate(nullptr, v.data(), static_cast<CFIndex>(v.size())));
}

// Parses the data and hands back the error's code, with 0 standing for no error. The error object
// is released here, so callers deal only with the number.
CFRef<CFPropertyListRef> Read(CFDataRef data, CFPropertyListFormat* format = nullptr,
                              CFIndex* code = nullptr) {
    CFErrorRef error = nullptr;
    CFRef<CFPropertyListRef> p(CFPropertyListCreateWithData(nullptr, data, 0, format, &error));
    if (code) {
        *code = error ? CFErrorGetCode(error) : 0;
    }
    if (error) {
        CFRelease(error);
    }
    // With code given, a null result must come with a nonzero code and a value with 0. Tests that
    // pass code therefore check this too, even where they look only at the result.
    EXPECT_EQ(!p, code ? *code != 0 : !p);
    return p;
}

// v is the function's own copy, which gives CFNumberCreate an address to read from even when the
// caller passes a literal.
CFRef<CFNumberRef> Int(int64_t v) { return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)); }

// The callbacks retain keys and values, so temporaries in the initializer list may die once the
// call is over. The returned CFRef takes over the reference from CFDictionaryCreateMutable.
CFRef<CFDictionaryRef> Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto& [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return CFRef<CFDictionaryRef>(d);
}

// The items are copied into a vector because CFArrayCreate wants an array of const void*. With no
// items the count is 0, and the result is an empty array.
CFRef<CFArrayRef> Array(std::initializer_list<CFTypeRef> items) {
    std::vector<const void*> v(items.begin(), items.end());
    return CFRef<CFArrayRef>(CFArrayCreate(nullptr, v.data(), static_cast<CFIndex>(v.size()), &kCFTypeArrayCallBacks));
}

// A binary list made by hand: objects, then the offset table and trailer.
std::vector<UInt8> BinaryList(const std::vector<std::vector<UInt8>>& objects, size_t offsetSize,
                              size_t refSize, uint64_t top = 0, uint64_t countOverride = 0) {
    // The eight-byte header comes first, so the first object has offset 8. References between
    // objects are indices into the offset table, and the caller writes them into the object bytes
    // with refSize bytes each.
    std::vector<UInt8> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    for (uint64_t off : offsets) {
        // Most significant byte first: offset 8 with offsetSize 2 is written as 0x00 0x08.
        // Counting down with i-- > 0 ends properly at zero although i is unsigned.
        for (size_t i = offsetSize; i-- > 0;) {
            out.push_back(static_cast<UInt8>(off >> (8 * i)));
        }
    }
    auto put8 = [&](uint64_t v) {
        for (int i = 7; i >= 0; --i) {
            out.push_back(static_cast<UInt8>(v >> (8 * i)));
        }
    };
    // The trailer is 32 bytes: six zero bytes, the two sizes, then three eight-byte numbers for
    // the object count, the top object and the start of the offset table.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<UInt8>(offsetSize));
    out.push_back(static_cast<UInt8>(refSize));
    // An override of 0 means the true count, so a list claiming no objects cannot be made this
    // way.
    put8(countOverride ? countOverride : objects.size());
    put8(top);
    put8(table);
    return out;
}

TEST(PropertyListTest, RoundTripsEveryTypeInBothForms) {
    float half = 0.5f;
    double third = 1.0 / 3.0;
    CFRef<CFNumberRef> f32(CFNumberCreate(nullptr, kCFNumberFloat32Type, &half));
    CFRef<CFNumberRef> f64(CFNumberCreate(nullptr, kCFNumberFloat64Type, &third));
    // Above INT64_MAX, so it needs the unsigned maker and must not come back as -1.
    CFRef<CFNumberRef> huge(_CFNumberCreateUnsigned64(UINT64_MAX));
    std::vector<UInt8> blob(200);
    for (size_t i = 0; i < blob.size(); ++i) {
        // The cast keeps the low byte, so the values wrap: index 37 gives 259, stored as 3.
        blob[i] = static_cast<UInt8>(i * 7);
    }
    CFRef<CFDataRef> data(CFDataCreate(nullptr, blob.data(), 200));
    CFRef<CFDataRef> empty(CFDataCreate(nullptr, nullptr, 0));
    // Holds characters that XML must escape and one that takes a surrogate pair in UTF-16.
    CFRef<CFStringRef> unicode(CFStringCreateWithCString(nullptr, "Tervel \xC3\xA9 <&> \xF0\x9F\x8E\xA7", kCFStringEncodingUTF8));
    // A binary object's marker has room for lengths up to 14. A length of 300 needs a separate
    // count, and one of two bytes.
    std::string longText(300, 'a');
    CFRef<CFStringRef> longString(CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8));
    // The values sit at the edges of the integer widths: 255 is the last to fit in one byte and
    // 65536 the first to need more than two, with both ends of the signed 64-bit range.
    CFRef<CFNumberRef> i0 = Int(0), i255 = Int(255), i65536 = Int(65536), neg = Int(-1),
                       max = Int(INT64_MAX), min = Int(INT64_MIN), i40 = Int(INT64_C(1) << 40);
    CFRef<CFArrayRef> emptyArray = Array({});
    CFRef<CFDictionaryRef> emptyDict = Dict({});
    CFRef<CFArrayRef> numbers = Array({i0, i255, i65536, neg, max, min, i40, huge, f32, f64});
    // The inner arrays and dictionaries are temporaries that live until the end of this statement,
    // by which time the outer containers have retained them.
    CFRef<CFDictionaryRef> nested = Dict({{CFSTR("Command"), i0},
                                          {CFSTR("Value"), f32},
                                          {CFSTR("Inner"), Array({Dict({{CFSTR("b"), kCFBooleanTrue}}).get(), emptyArray.get()}).get()}});

    CFTypeRef values[] = {CFSTR("plain"), unicode, longString, i0, max, min, huge, f32, f64,
                          kCFBooleanTrue, kCFBooleanFalse, data, empty, emptyArray, emptyDict,
                          numbers, nested};
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        for (CFTypeRef v : values) {
            CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, v, format, 0, nullptr));
            ASSERT_TRUE(bytes);
            // Starts at 0, so a match with format below shows that the reader filled it in.
            CFPropertyListFormat found = 0;
            CFRef<CFPropertyListRef> back = Read(bytes, &found);
            ASSERT_TRUE(back) << format;
            EXPECT_EQ(found, format);
            CFRef<CFStringRef> d(CFCopyDescription(v));
            EXPECT_TRUE(CFEqual(back, v)) << format << " " << CFStringGetCStringPtr(d, kCFStringEncodingUTF8);
        }
    }
    // Binary lists keep a 32-bit float a float; keyed archives' references survive both forms.
    CFRef<CFDataRef> bin(CFPropertyListCreateData(nullptr, f32, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    CFRef<CFPropertyListRef> f32Back = Read(bin);
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(f32Back.get())), kCFNumberFloat32Type);
    // 300 does not fit in one byte, so the reference is stored with a wider number.
    CFRef<CFKeyedArchiverUIDRef> uid(_CFKeyedArchiverUIDCreate(nullptr, 300));
    CFRef<CFArrayRef> withUid = Array({uid});
    for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, withUid, format, 0, nullptr));
        CFRef<CFPropertyListRef> back = Read(bytes);
        ASSERT_TRUE(back);
        EXPECT_TRUE(CFEqual(back, withUid));
    }
    // What no property list holds is not written.
    CFRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    CFRef<CFArrayRef> withUuid = Array({uuid});
    CFErrorRef error = nullptr;
    // The UUID sits inside an array, so the refusal has to come from checking the contents and not
    // just the top object.
    EXPECT_FALSE(CFPropertyListCreateData(nullptr, withUuid, kCFPropertyListBinaryFormat_v1_0, 0, &error));
    ASSERT_TRUE(error);
    CFRelease(error);
    CFRef<CFMutableArrayRef> self(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array now contains and retains itself. Writing it must fail instead of recursing without
    // end.
    CFArrayAppendValue(self, self);
    EXPECT_FALSE(CFPropertyListCreateData(nullptr, self, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    // Breaks the cycle: while the array holds a reference to itself, releasing the CFRef alone
    // would not free it.
    CFArrayRemoveAllValues(self);
}

TEST(PropertyListTest, ReadsAnInfoPlistWithAFactoryTableAndADeviceList) {
    // Besides plain keys, this list has a document type line, a comment between a value and the
    // next key, and a string mixing an entity, a character reference and a CDATA section.
    const std::string info = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.tervel.audio.plugin</string>
	<key>CFBundleExecutable</key>
	<string>TervelAudioPlugin</string>
	<!-- the factory and the types it makes -->
	<key>CFPlugInFactories</key>
	<dict>
		<key>6A3F2E10-0C5B-4F0E-9A51-6B1E0B7D2C11</key>
		<string>New_PlugIn</string>
	</dict>
	<key>CFPlugInTypes</key>
	<dict>
		<key>443ABAB8-E7B3-491A-B985-BEB9187030DB</key>
		<array>
			<string>6A3F2E10-0C5B-4F0E-9A51-6B1E0B7D2C11</string>
		</array>
	</dict>
	<key>Name</key>
	<string>Tervel &amp; Co &#x263A; <![CDATA[<raw>]]></string>
</dict>
</plist>
)";
    CFPropertyListFormat format = 0;
    CFRef<CFPropertyListRef> p = Read(DataOf(info), &format);
    ASSERT_TRUE(p);
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    auto dict = static_cast<CFDictionaryRef>(p.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("CFBundleIdentifier")), CFSTR("com.tervel.audio.plugin")));
    auto types = static_cast<CFDictionaryRef>(CFDictionaryGetValue(dict, CFSTR("CFPlugInTypes")));
    auto factories = static_cast<CFArrayRef>(CFDictionaryGetValue(types, CFSTR("443ABAB8-E7B3-491A-B985-BEB9187030DB")));
    ASSERT_EQ(CFArrayGetCount(factories), 1);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(factories, 0), CFSTR("6A3F2E10-0C5B-4F0E-9A51-6B1E0B7D2C11")));
    // The pieces join into one string: &amp; becomes "&", &#x263A; becomes U+263A (bytes E2 98
    // BA), and the CDATA text is taken as it stands, so <raw> is not read as a tag.
    CFRef<CFStringRef> name(CFStringCreateWithCString(nullptr, "Tervel & Co \xE2\x98\xBA <raw>", kCFStringEncodingUTF8));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("Name")), name));

    // Integers may be written in hexadecimal or decimal: 0x1B3F reads as 6975, and 8197 as itself.
    const std::string devices = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
	<dict>
		<key>Vendor</key>
		<integer>0x1B3F</integer>
		<key>Product</key>
		<integer>8197</integer>
		<key>HsxPath</key>
		<string>Devices/hx70.hsx</string>
	</dict>
</array>
</plist>
)";
    CFRef<CFPropertyListRef> list = Read(DataOf(devices));
    ASSERT_TRUE(list);
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list.get()), 0));
    int32_t vendor = 0, product = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, CFSTR("Vendor"))), kCFNumberSInt32Type, &vendor));
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(entry, CFSTR("Product"))), kCFNumberSInt32Type, &product));
    EXPECT_EQ(vendor, 0x1B3F);
    EXPECT_EQ(product, 8197);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(entry, CFSTR("HsxPath")), CFSTR("Devices/hx70.hsx")));
}

TEST(PropertyListTest, RefusesBrokenBinaryLists) {
    CFRef<CFDictionaryRef> good = Dict({{CFSTR("SettingId"), Int(93)}, {CFSTR("Name"), CFSTR("TervelUI")}});
    CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, good, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    std::vector<UInt8> whole(CFDataGetBytePtr(bytes), CFDataGetBytePtr(bytes) + CFDataGetLength(bytes));
    // Every truncation.
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<UInt8> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        CFIndex code = 0;
        EXPECT_FALSE(Read(DataOf(cut), nullptr, &code)) << n;
        EXPECT_NE(code, 0);
    }

    const std::vector<UInt8> emptyArray = {0xA0};
    struct Case {
        const char* what;
        std::vector<UInt8> bytes;
    };
    // The table is written with three-byte entries to match, so the width itself is what is
    // refused.
    std::vector<UInt8> badTrailer = BinaryList({emptyArray}, 3, 1);
    // The trailer claims 2^63 - 1 objects while the table has one entry, so the count must be
    // checked against the file's size before it is used.
    std::vector<UInt8> wideCount = BinaryList({emptyArray}, 1, 1, 0, UINT64_MAX / 2);
    std::vector<UInt8> badOffset = BinaryList({emptyArray}, 1, 1);
    // The last 32 bytes are the trailer, which puts the single one-byte offset 33 from the end.
    // The file has 8 + 1 + 1 + 32 = 42 bytes, and 0xF0 points to 240.
    badOffset[badOffset.size() - 33] = 0xF0;  // the one offset, past the objects
    // The marker's high half gives the kind and its low half a size: 0xA1 is an array of one
    // reference, so {0xA1, 0x00} as object 0 contains itself. In {0x5F, 0x10, 0x7F, 'a'} the 0xF
    // says that the length follows as an integer, here 127 with one character present. 0x15 asks
    // for an integer of 2^5 = 32 bytes.
    Case cases[] = {
        {"self cycle", BinaryList({{0xA1, 0x00}}, 1, 1)},
        {"two-object cycle", BinaryList({{0xA1, 0x01}, {0xA1, 0x00}}, 1, 1)},
        {"reference past the table", BinaryList({{0xA1, 0x05}}, 1, 1)},
        {"top past the table", BinaryList({emptyArray}, 1, 1, 1)},
        {"offset size 3", badTrailer},
        {"object count past the file", wideCount},
        {"offset past the objects", badOffset},
        {"count past the objects", BinaryList({{0x5F, 0x10, 0x7F, 'a'}}, 1, 1)},
        {"array count past the objects", BinaryList({{0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 1, 1)},
        {"integer width 32", BinaryList({{0x15, 0, 0, 0, 0}}, 1, 1)},
        {"16-byte integer above 64 bits", BinaryList({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, 1, 1)},
        {"real of 2 bytes", BinaryList({{0x21, 0, 0}}, 1, 1)},
        {"unpaired surrogate", BinaryList({{0x61, 0xD8, 0x00}}, 1, 1)},
        {"ASCII above 127", BinaryList({{0x51, 0xC3}}, 1, 1)},
        {"number as a key", BinaryList({{0xD1, 0x01, 0x01}, {0x10, 0x05}}, 1, 1)},
        {"unknown kind", BinaryList({{0x70}}, 1, 1)},
        {"set", BinaryList({{0xC0}}, 1, 1)},
    };
    for (const Case& c : cases) {
        CFIndex code = 0;
        EXPECT_FALSE(Read(DataOf(c.bytes), nullptr, &code)) << c.what;
        // A null result is not enough: these must be reported as corrupt data and not as some
        // other failure.
        EXPECT_EQ(code, kCFPropertyListReadCorruptError) << c.what;
    }
    // Shared objects are fine and cost once: 60 levels of two references to the level below.
    std::vector<std::vector<UInt8>> shared;
    // Object i refers twice to object i + 1. Followed path by path this would be 2^60 visits, so
    // the test ends in reasonable time only when an object already read is reused. The last object
    // starts at 8 + 60 * 3 = 188, which still fits a one-byte offset.
    for (int i = 0; i < 60; ++i) {
        shared.push_back({0xA2, static_cast<UInt8>(i + 1), static_cast<UInt8>(i + 1)});
    }
    // The value true, at index 60, where the chain ends.
    shared.push_back({0x09});
    EXPECT_TRUE(Read(DataOf(BinaryList(shared, 1, 1))));
}

TEST(PropertyListTest, RefusesDeepNestingAndBrokenXml) {
    // 10,000 arrays inside each other, in both forms.
    std::vector<std::vector<UInt8>> deep;
    // Array i holds array i + 1. The indices go up to 10,000 and so need two bytes, high byte
    // first; that is why BinaryList is called with a reference size of 2.
    for (int i = 0; i < 10000; ++i) {
        deep.push_back({0xA1, static_cast<UInt8>((i + 1) >> 8), static_cast<UInt8>(i + 1)});
    }
    deep.push_back({0xA0});
    CFIndex code = 0;
    // The list is well formed apart from its depth, so this checks that a limit stops the reader
    // before the call stack runs out.
    EXPECT_FALSE(Read(DataOf(BinaryList(deep, 4, 2)), nullptr, &code));
    EXPECT_EQ(code, kCFPropertyListReadCorruptError);
    std::string xml = "<plist>";
    for (int i = 0; i < 10000; ++i) {
        xml += "<array>";
    }
    for (int i = 0; i < 10000; ++i) {
        xml += "</array>";
    }
    xml += "</plist>";
    EXPECT_FALSE(Read(DataOf(xml), nullptr, &code));
    // Within the limit it is read.
    std::string ok = "<plist>";
    // A hundred levels must still be read, so the limit lies above that and below the depth
    // refused before.
    for (int i = 0; i < 100; ++i) {
        ok += "<array>";
    }
    for (int i = 0; i < 100; ++i) {
        ok += "</array>";
    }
    ok += "</plist>";
    EXPECT_TRUE(Read(DataOf(ok)));

    // Among these, 99999999999999999999 exceeds the unsigned 64-bit range and -9223372036854775809
    // is one below the signed minimum, so neither may wrap round. &#xD800; is half of a surrogate
    // pair and no character, and \xC3 begins a UTF-8 sequence that is not continued. In the last
    // one the comment is not closed and swallows the list.
    const char* bad[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>1.5e</real></plist>",
        "<plist><data>AB$=</data></plist>",
        "<plist><string>a &bogus; b</string></plist>",
        "<plist><string>&#xD800;</string></plist>",
        "<plist><string>\xC3</string></plist>",
        "<plist><date>2026-01-01T00:00:00Z</date></plist>",
        "<plist><string>open</plist>",
        "<plist><array><true/></plist>",
        "<plist><true/></plist> trailing",
        "<plist><true>x</true></plist>",
        "<!-- unterminated <plist><true/></plist>",
    };
    for (const char* b : bad) {
        // Only the null result is tested here, since the message may differ by fault; passing code
        // makes Read check that it is nonzero.
        EXPECT_FALSE(Read(DataOf(std::string(b)), nullptr, &code)) << b;
    }
}

}  // namespace
