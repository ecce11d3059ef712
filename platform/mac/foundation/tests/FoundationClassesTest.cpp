/*
 * Checks the Foundation classes through their public calls: number conversions and equality, the
 * mutable collections and byte buffers, then the two ways of storing objects, property lists and
 * keyed archives. The storage tests write a dictionary out, read it back and compare by value,
 * with extra checks on number kinds because equality does not see them. Archive and Unarchive
 * carry the shared steps, and Unarchive fixes which classes a decoded archive may hold. The later
 * archive tests turn to input that must be refused, and each pairs the refusal with a case that
 * decodes.
 */
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"

namespace {

// The length is counted by strlen, so the text ends at its first NUL.
NSString* S(const char* text) { return NSString::Constant(text, std::strlen(text)); }

TEST(NSNumberTest, KindsAndConversions) {
    // One row holds a number and the answer expected from each accessor. The type is the
    // Objective-C type code of the kind it was made with.
    struct Case {
        NSRef<NSNumber> n;
        const char* type;
        bool b;
        int i;
        long long ll;
        float f;
    };
    // Narrowing keeps the low 32 bits: 4000000000 - 4294967296 gives -294967296, and 1 << 40 gives
    // 0. Its boolValue is still true, because that looks at the whole value. Fractions are cut
    // toward zero, so -2.75 gives -2, and 0.5 gives 0 as an integer but true as a bool.
    Case cases[] = {
        {NSNumber::numberWithBool(YES), "c", true, 1, 1, 1.0f},
        {NSNumber::numberWithInt(-93), "i", true, -93, -93, -93.0f},
        {NSNumber::numberWithUnsignedInt(4000000000u), "I", true, -294967296, 4000000000LL, 4e9f},
        {NSNumber::numberWithLongLong(INT64_C(1) << 40), "q", true, 0, INT64_C(1) << 40, 1099511627776.0f},
        {NSNumber::numberWithFloat(0.5f), "f", true, 0, 0, 0.5f},
        {NSNumber::numberWithDouble(-2.75), "d", true, -2, -2, -2.75f},
        {NSNumber::numberWithInt(0), "i", false, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.n->objCType(), c.type);
        // The type code is streamed so that a failure tells which row of the table it came from.
        EXPECT_EQ(c.n->boolValue(), c.b) << c.type;
        EXPECT_EQ(c.n->intValue(), c.i) << c.type;
        EXPECT_EQ(c.n->longLongValue(), c.ll) << c.type;
        EXPECT_FLOAT_EQ(c.n->floatValue(), c.f) << c.type;
    }
    EXPECT_EQ(NSNumber::numberWithUnsignedInt(4000000000u)->unsignedIntValue(), 4000000000u);
    // Equality goes by value across kinds, so an int 2 equals a double 2.0 and YES equals 1. A
    // string that spells the number is not equal to it.
    EXPECT_TRUE(NSNumber::numberWithInt(2)->isEqual(NSNumber::numberWithDouble(2.0)));
    EXPECT_TRUE(NSNumber::numberWithBool(YES)->isEqual(NSNumber::numberWithInt(1)));
    EXPECT_FALSE(NSNumber::numberWithInt(2)->isEqual(S("2")));
}

TEST(NSCollectionsTest, ArraysDictionariesAndData) {
    NSRef<NSMutableArray> a = NSMutableArray::array();
    // Held in a variable so that its retain count can be checked once the array has let go of it.
    NSRef<NSString> x = NSString::stringWithUTF8String("x");
    a->addObject(x);
    a->addObject(NSNumber::numberWithInt(1));
    a->addObject(S("x"));
    a->addObject(nullptr);  // nothing
    EXPECT_EQ(a->count(), 3u);
    // Lookup compares by value, not by pointer, and gives the lowest index: the equal strings sit
    // at 0 and 2, and the answer is 0.
    EXPECT_EQ(a->indexOfObject(S("x")), 0u);
    EXPECT_EQ(a->indexOfObject(S("y")), NSNotFound);
    // With three elements, index 3 is one past the end and gives null.
    EXPECT_EQ(a->objectAtIndex(3), nullptr);
    a->removeLastObject();
    EXPECT_EQ(a->count(), 2u);
    // The array is now x, 1, x. Removing one "x" must take out both equal elements, which leaves
    // the number alone.
    a->addObject(S("x"));
    a->removeObject(S("x"));
    ASSERT_EQ(a->count(), 1u);
    EXPECT_TRUE(a->firstObject()->isEqual(NSNumber::numberWithInt(1)));
    // The array has given back its reference, so the local one is the last.
    EXPECT_EQ(x->retainCount(), 1u);

    NSRef<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithInt(93), S("SettingId"));
    // The second key is another string object with equal text, so it replaces the value 93 with 94
    // and does not add an entry.
    d->setObject_forKey(NSNumber::numberWithInt(94), NSString::stringWithUTF8String("SettingId"));
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey(S("SettingId")))->intValue(), 94);
    EXPECT_EQ(d->objectForKey(S("Missing")), nullptr);
    // The copy has entries of its own: removing the key from the source below leaves it with one.
    NSRef<NSDictionary> frozen = d->copy();
    d->removeObjectForKey(S("SettingId"));
    EXPECT_EQ(d->count(), 0u);
    EXPECT_EQ(frozen->count(), 1u);
    // The stored int 94 matches a long long 94, so dictionary equality relies on the values' own
    // isEqual.
    EXPECT_TRUE(frozen->isEqual(NSDictionary::dictionaryWithEntries({{S("SettingId"), NSNumber::numberWithLongLong(94)}})));

    const char bytes[] = "0123456789";
    // Takes "0123". The append below adds the other six characters, and the array's closing NUL is
    // in neither part.
    NSRef<NSMutableData> data = NSMutableData::dataWithBytes_length(bytes, 4);
    data->appendBytes_length(bytes + 4, 6);
    // A replacement of length 0 deletes the range: bytes 0 to 2 go, and seven of the ten remain.
    data->replaceBytesInRange_withBytes_length(NSMakeRange(0, 3), nullptr, 0);  // from the front
    ASSERT_EQ(data->length(), 7u);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 7), "3456789");
    // Only two bytes lie past offset 5, so the range of 100 is cut to those two and five bytes
    // stay.
    data->replaceBytesInRange_withBytes_length(NSMakeRange(5, 100), nullptr, 0);  // clipped
    EXPECT_EQ(data->length(), 5u);
}

TEST(NSPropertyListTest, DictionaryFileRoundTripUnderTheRoot) {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/hx-nsplist-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The root has to be set before the write, since the /Library paths below are meant to resolve
    // under it.
    ASSERT_TRUE(MacSystem::SandboxSetRoot(tmpl));
    // Covers an integer, a string and a nested array with a bool and a float.
    NSRef<NSDictionary> d = NSDictionary::dictionaryWithEntries(
        {{S("Vendor"), NSNumber::numberWithInt(0x1B3F)},
         {S("HsxPath"), S("Devices/hx70.hsx")},
         {S("List"), NSArray::arrayWithObjects({NSNumber::numberWithBool(NO), NSNumber::numberWithFloat(0.25f)})}});
    EXPECT_TRUE(d->writeToFile_atomically(S("/Library/devices.plist"), YES));
    NSRef<NSDictionary> back = NSDictionary::dictionaryWithContentsOfFile(S("/Library/devices.plist"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(d));
    // A file that does not exist gives an empty reference, not an empty dictionary.
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(S("/Library/none.plist")));
    // The root is moved off the temporary directory before that directory is deleted.
    MacSystem::SandboxSetRoot("");
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The reference is empty when the object cannot be archived; the tests below rely on this.
NSRef<NSData> Archive(const NSObject* o) { return NSKeyedArchiver::archivedDataWithRootObject(o); }

// Decodes with dictionaries, strings and numbers allowed, and with arrays too on request. The
// error text is dropped, so callers judge by whether the reference is empty.
NSRef<NSObject> Unarchive(const NSData* data, bool allowArrays = false) {
    NSRef<NSString> error;
    if (allowArrays) {
        return NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(
            {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass(), NSArray::StaticClass()},
            data, &error);
    }
    return NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(
        {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass()}, data, &error);
}

TEST(NSKeyedArchiveTest, SettingMessagesKeepKeysKindsAndValues) {
    NSRef<NSDictionary> message = NSDictionary::dictionaryWithEntries({{S("Command"), NSNumber::numberWithInt(0)},
                                                                       {S("SettingId"), NSNumber::numberWithInt(93)},
                                                                       {S("Value"), NSNumber::numberWithFloat(0.5f)}});
    // Adds the kinds the first message lacks: a bool, a string, and a negative number too large
    // for 32 bits.
    NSRef<NSDictionary> flags = NSDictionary::dictionaryWithEntries({{S("Value"), NSNumber::numberWithBool(YES)},
                                                                     {S("Big"), NSNumber::numberWithLongLong(INT64_C(-5) << 40)},
                                                                     {S("ServerMUID"), S("TervelUI")}});
    for (NSDictionary* d : {message.get(), flags.get()}) {
        NSRef<NSData> data = Archive(d);
        ASSERT_TRUE(data);
        NSRef<NSObject> back = Unarchive(data);
        // A borrowed pointer into what back holds, so back must outlive it.
        auto* got = NSDynamicCast<NSDictionary>(back.get());
        ASSERT_TRUE(got);
        // Equal counts, together with finding each original key below, mean that no entry was
        // added or lost.
        ASSERT_EQ(got->count(), d->count());
        for (const auto& [k, v] : d->Entries()) {
            NSObject* theirs = got->objectForKey(k);
            ASSERT_TRUE(theirs) << k->description()->UTF8String();
            EXPECT_TRUE(theirs->isEqual(v));
            if (auto* n = NSDynamicCast<NSNumber>(v.get())) {
                auto* m = NSDynamicCast<NSNumber>(theirs);
                ASSERT_TRUE(m);
                // isEqual would accept a float that came back as a double, so the type codes are
                // compared as well. One change is accepted: an int "i" may return as a long long
                // "q".
                bool sameKind = std::string(n->objCType()) == m->objCType() ||
                                (std::string(n->objCType()) == "i" && std::string(m->objCType()) == "q");
                EXPECT_TRUE(sameKind) << n->objCType() << " " << m->objCType();
            }
        }
    }
    NSRef<NSData> data = Archive(message);
    NSRef<NSObject> back = Unarchive(data);
    auto* got = NSDynamicCast<NSDictionary>(back.get());
    ASSERT_TRUE(got);
    EXPECT_STREQ(static_cast<NSNumber*>(got->objectForKey(S("Value")))->objCType(), "f");
    EXPECT_EQ(static_cast<NSNumber*>(got->objectForKey(S("Value")))->floatValue(), 0.5f);
    // The archive is the platform's: a binary list with its four keys.
    ASSERT_GE(data->length(), 8u);
    // From here the bytes are read with CoreFoundation alone, so the layout is checked without the
    // unarchiver's help.
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 8), "bplist00");
    CFRef<CFDataRef> cf(CFDataCreate(nullptr, static_cast<const UInt8*>(data->bytes()), static_cast<CFIndex>(data->length())));
    CFRef<CFPropertyListRef> raw(CFPropertyListCreateWithData(nullptr, cf, 0, nullptr, nullptr));
    ASSERT_TRUE(raw);
    auto top = static_cast<CFDictionaryRef>(raw.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(top, CFSTR("$archiver")), CFSTR("NSKeyedArchiver")));
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(top, CFSTR("$objects"))), CFArrayGetTypeID());
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(top, CFSTR("$top"))), CFDictionaryGetTypeID());
}

TEST(NSKeyedArchiveTest, ClassesOutsideTheAllowedSetGiveNoObject) {
    NSRef<NSDictionary> withArray = NSDictionary::dictionaryWithEntries(
        {{S("Values"), NSArray::arrayWithObjects({NSNumber::numberWithInt(1), NSNumber::numberWithInt(2)})}});
    NSRef<NSData> data = Archive(withArray);
    ASSERT_TRUE(data);
    // The root dictionary is allowed but the array inside it is not, so the class check must reach
    // nested values. The same bytes decode once arrays are allowed.
    EXPECT_FALSE(Unarchive(data));
    NSRef<NSObject> allowed = Unarchive(data, true);
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->isEqual(withArray));

    const char raw[] = {1, 2, 3};
    NSRef<NSDictionary> withData = NSDictionary::dictionaryWithEntries({{S("Blob"), NSData::dataWithBytes_length(raw, 3)}});
    // NSData is missing even from the wider set. The call below takes no class list and decodes an
    // archive of the same dictionary, which shows that the class set caused the refusal.
    EXPECT_FALSE(Unarchive(Archive(withData), true));
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(Archive(withData)));

    // What is not archived here, or holds itself, is not archived.
    EXPECT_FALSE(Archive(NSNew<NSObject>()));
    NSRef<NSMutableArray> self = NSMutableArray::array();
    self->addObject(self);
    EXPECT_FALSE(Archive(self));
    // Empties the array to break the reference it holds to itself; otherwise it could not be
    // freed.
    self->removeAllObjects();
}

TEST(NSKeyedArchiveTest, HostileArchivesFromTheFuzzCorpusAreRefused) {
    const char* source = std::getenv("HX_SOURCE_DIR");
    // The environment variable takes precedence over the path set at build time.
    std::string dir = std::string(source ? source : HX_TEST_SOURCE_DIR) + "/fuzz/mac_keyed_archive/corpus/";
    int seen = 0;
    for (const char* name : {"hostile-cycle", "hostile-uid-past-objects", "hostile-deep", "hostile-class-not-allowed",
                             "hostile-count-mismatch", "hostile-wrong-archiver", "hostile-nil-member",
                             "hostile-class-is-string"}) {
        NSRef<NSData> data = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String((dir + name).c_str()));
        // A file that failed to load must stop the test here, or its missing object could pass for
        // a refusal.
        ASSERT_TRUE(data) << name;
        ++seen;
        NSRef<NSString> error;
        NSRef<NSObject> o = NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(
            {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass(), NSArray::StaticClass()},
            data, &error);
        // A refusal has two parts: no object comes back, and the error is filled in.
        EXPECT_FALSE(o) << name;
        EXPECT_TRUE(error) << name;
    }
    // The good seed beside them decodes.
    NSRef<NSData> good = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String((dir + "setting").c_str()));
    ASSERT_TRUE(good);
    // Decodes with the narrower class set, without arrays.
    EXPECT_TRUE(Unarchive(good));
}

}  // namespace
