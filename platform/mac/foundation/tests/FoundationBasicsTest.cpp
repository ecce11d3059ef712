/*
 * Exercises the base of the Foundation layer: reference counts, the class registry, calls by
 * selector, strings, formatting and logging. CProbe is the test object: it counts its live
 * instances and stores the arguments it receives, so a test can tell whether a call through the
 * selector table reached it. A second class registered under the same name checks how the registry
 * settles a clash. The string tests are mostly tables of inputs with exact expected text.
 */
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <string>

#include "mac/SystemLog.h"

namespace {

// Raised and lowered by CProbe's constructor and destructor. The holder test expects exactly 1 and
// then 0, so no other test may leave a probe alive.
int g_liveProbes = 0;

class CProbe : public NSObject {
    NS_CLASS(CProbe, NSObject)
public:
    CProbe() { ++g_liveProbes; }
    ~CProbe() override { --g_liveProbes; }

    bool SetSetting_withValue(int32_t id, float value) {
        m_id = id;
        m_value = value;
        return id >= 0;
    }
    int64_t Twice(int64_t v) { return v * 2; }
    // Keeps a bare pointer without retaining it, so m_poked is good for comparison only while the
    // argument lives.
    void Poke(NSObject* arg) { m_poked = arg; }
    // A call with null leaves "(none)", while no call leaves the empty text, so the two can be
    // told apart.
    void Name(NSString* name) { m_name = name ? name->Text() : "(none)"; }
    std::string m_name;

    int32_t m_id = -1;
    float m_value = 0;
    NSObject* m_poked = nullptr;
};

// Each row pairs a method with its selector, which has one colon per argument. The row is given no
// list of kinds; they follow from the method's C++ signature, so changing a signature changes
// which arguments performSelector accepts.
const NSMethod kProbeMethods[] = {
    NSMethodRow<&CProbe::SetSetting_withValue>("SetSetting:withValue:"),
    NSMethodRow<&CProbe::Twice>("Twice:"),
    NSMethodRow<&CProbe::Poke>("Poke:"),
    NSMethodRow<&CProbe::Name>("Name:"),
};

}  // namespace

// The registered name differs from the C++ class name, and lookups by string must use the
// registered one.
NS_DEFINE_CLASS_METHODS(CProbe, NSObject, "FoundationTest_CProbe", kProbeMethods)

namespace {

class CSecondProbe : public NSObject {
    NS_CLASS(CSecondProbe, NSObject)
};

}  // namespace

// A second class under the same name, as a second build of a class in one process.
NS_DEFINE_CLASS(CSecondProbe, NSObject, "FoundationTest_CProbe")

TEST(NSObjectTest, RetainReleaseAndHolder) {
    {
        NSRef<CProbe> p = NSNew<CProbe>();
        EXPECT_EQ(p->retainCount(), 1u);
        {
            // The copy and the conversion to a base-class holder each add a reference, so 1
            // becomes 3; both are dropped at the closing brace.
            NSRef<CProbe> q = p;
            NSRef<NSObject> base = q;
            EXPECT_EQ(p->retainCount(), 3u);
        }
        EXPECT_EQ(p->retainCount(), 1u);
        p->retain();
        p->release();
        EXPECT_EQ(g_liveProbes, 1);
        // Moving hands the reference over without counting: p ends up empty and the count stays 1.
        NSRef<CProbe> moved = std::move(p);
        EXPECT_FALSE(p);
        EXPECT_EQ(moved->retainCount(), 1u);
    }
    EXPECT_EQ(g_liveProbes, 0);
}

TEST(NSObjectTest, ClassRegistryKeepsTheFirstOfAName) {
    const NSClass* cls = NSClassFromString("FoundationTest_CProbe");
    ASSERT_EQ(cls, CProbe::StaticClass());
    // The class that lost the name still has a class object of its own; only the lookup by name
    // prefers the first.
    EXPECT_NE(CSecondProbe::StaticClass(), cls);
    EXPECT_EQ(NSClassFromString(NSSTR("NSString")), NSString::StaticClass());
    EXPECT_EQ(NSClassFromString("NoSuchClass"), nullptr);

    // Makes an instance from the class object alone, with no C++ type named, and the checks below
    // confirm that it is a real CProbe.
    NSRef<NSObject> made = NSRef<NSObject>::Adopt(cls->create());
    ASSERT_TRUE(made);
    // isKindOfClass accepts a base class, while isMemberOfClass wants the exact class.
    EXPECT_TRUE(made->isKindOfClass(NSObject::StaticClass()));
    EXPECT_TRUE(made->isMemberOfClass(CProbe::StaticClass()));
    EXPECT_FALSE(made->isKindOfClass(NSString::StaticClass()));
    EXPECT_STREQ(made->className()->UTF8String(), "FoundationTest_CProbe");
}

TEST(NSObjectTest, SelectorTableChecksKindsAndCount) {
    NSRef<CProbe> p = NSNew<CProbe>();
    EXPECT_TRUE(p->respondsToSelector("SetSetting:withValue:"));
    // The selector must match in full; a leading part of a known one is not enough.
    EXPECT_FALSE(p->respondsToSelector("SetSetting:"));

    NSValueSlot args[2];
    // The kind says which field of the slot is read, so the two must be set together.
    args[0].kind = NSValueKind::Int32;
    args[0].i32 = 93;
    args[1].kind = NSValueKind::Float;
    args[1].f = 0.5f;
    NSValueSlot result;
    ASSERT_TRUE(p->performSelector("SetSetting:withValue:", args, &result));
    // The method's bool return sets the result's kind, and its value is true because 93 is not
    // negative.
    EXPECT_EQ(result.kind, NSValueKind::Bool);
    EXPECT_TRUE(result.b);
    EXPECT_EQ(p->m_id, 93);
    EXPECT_EQ(p->m_value, 0.5f);

    // A wrong kind, a wrong count or an unknown selector makes no call.
    args[1].kind = NSValueKind::Double;
    // A double is not converted to the float the method takes; kinds must match exactly.
    EXPECT_FALSE(p->performSelector("SetSetting:withValue:", args, &result));
    EXPECT_FALSE(p->performSelector("SetSetting:withValue:", std::span(args, 1), &result));
    EXPECT_FALSE(p->performSelector("Nothing:", std::span(args, 1), &result));

    NSValueSlot v;
    v.kind = NSValueKind::Int64;
    // Needs more than 32 bits, so a slot or a call that cut the value down would not give 2 to the
    // power 41.
    v.i64 = INT64_C(1) << 40;
    ASSERT_TRUE(p->performSelector("Twice:", std::span(&v, 1), &result));
    EXPECT_EQ(result.i64, INT64_C(1) << 41);

    NSRef<NSString> s = NSString::stringWithUTF8String("x");
    EXPECT_TRUE(p->performSelector_withObject("Poke:", s));
    EXPECT_EQ(p->m_poked, s.get());
    // An object argument of another class than the method's makes no call.
    EXPECT_FALSE(p->performSelector_withObject("Name:", p));
    EXPECT_EQ(p->m_name, "");
    EXPECT_TRUE(p->performSelector_withObject("Name:", s));
    EXPECT_EQ(p->m_name, "x");
}

TEST(NSStringTest, LiteralsAndCStrings) {
    NSString* lit = NSSTR("Tervel");
    EXPECT_EQ(lit, NSSTR("Tervel"));  // one object per text
    EXPECT_STREQ(lit->UTF8String(), "Tervel");
    // These releases have no matching retain. A literal is shared by all uses of its text and must
    // outlive them.
    lit->release();
    lit->release();
    EXPECT_STREQ(lit->UTF8String(), "Tervel");

    NSRef<NSString> a = NSString::stringWithUTF8String("Tervel");
    EXPECT_TRUE(a->isEqualToString(lit));
    EXPECT_TRUE(lit->isEqual(a));
    // Strings with equal text must hash alike, or they would not find each other as dictionary
    // keys.
    EXPECT_EQ(a->hash(), lit->hash());
    EXPECT_FALSE(a->isEqualToString(NSSTR("tervel")));

    NSRef<NSString> u = NSString::stringWithUTF8String("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xA7");
    ASSERT_TRUE(u);
    // Two accented letters, a "t" and a space take one unit each, and the last character lies
    // beyond U+FFFF and takes a surrogate pair: 4 + 2 = 6.
    EXPECT_EQ(u->length(), 6u);  // UTF-16 units
    EXPECT_EQ(u->cStringUsingEncoding(NSASCIIStringEncoding), nullptr);

    struct Bad {
        const char* bytes;
    };
    // In order: an overlong form of "/", an encoded surrogate, a code point above U+10FFFF, and a
    // sequence cut off at the end. Each must give null and not a repaired string.
    for (Bad b : {Bad{"\xC0\xAF"}, Bad{"\xED\xA0\x80"}, Bad{"\xF4\x90\x80\x80"}, Bad{"abc\xE2\x82"}}) {
        EXPECT_FALSE(NSString::stringWithUTF8String(b.bytes)) << b.bytes;
    }
    EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));
    EXPECT_FALSE(NSString::stringWithCString_encoding("caf\xC3\xA9", NSASCIIStringEncoding));
    EXPECT_TRUE(NSString::stringWithCString_encoding("cafe", NSASCIIStringEncoding));
}

TEST(NSStringTest, FormatFollowsPrintfRulesWithObjects) {
    NSRef<NSString> name = NSString::stringWithUTF8String("TervelUI");
    struct Case {
        NSRef<NSString> got;
        const char* want;
    };
    // The length modifiers narrow their arguments: 300 as %hhd is 300 - 256 = 44, and 70000 as %hu
    // is 70000 - 65536 = 4464. A star takes the width or precision from the arguments, null
    // objects and null C strings print "(null)", and a lone "%" at the end is kept.
    Case cases[] = {
        {NSString::stringWithFormat(NSSTR("%d|%5.2f|%s|%@"), -7, 0.5, "c", name.get()),
         "-7| 0.50|c|TervelUI"},
        {NSString::stringWithFormat(NSSTR("%lld %llu %lx %zu"), -(1LL << 40), 1ULL << 63, 255L,
                                    size_t{9}),
         "-1099511627776 9223372036854775808 ff 9"},
        {NSString::stringWithFormat(NSSTR("%*d|%-4s|%.*s|100%%"), 4, 3, "ab", 2, "xyz"),
         "   3|ab  |xy|100%"},
        {NSString::stringWithFormat(NSSTR("%@ %s"), static_cast<NSObject*>(nullptr),
                                    static_cast<const char*>(nullptr)),
         "(null) (null)"},
        {NSString::stringWithFormat(NSSTR("%hhd %hu %c"), 300, 70000, 'A'), "44 4464 A"},
        {NSString::stringWithFormat(NSSTR("end %")), "end %"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.got);
        EXPECT_STREQ(c.got->UTF8String(), c.want);
    }
    // A result this long, 1000 characters and two brackets, shows that formatting is not cut at a
    // small buffer.
    std::string big(1000, 'x');
    EXPECT_EQ(NSString::stringWithFormat(NSSTR("[%s]"), big.c_str())->length(), 1002u);
}

TEST(NSLogTest, WritesToTheSystemLogSinks) {
    MacSystem::LogCapture capture;
    // NSLog takes its format as an NSString or as a C string; the second call uses the latter.
    NSLog(NSSTR("%s"), "Error 3 in function Open: no file");
    NSLog("%d %@", 42, NSSTR("done"));
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error 3 in function Open: no file");
    EXPECT_EQ(lines[1], "42 done");
}

TEST(NSStringTest, PathsNumbersAndMutableStrings) {
    struct PathCase {
        const char* path;
        const char* last;
        const char* ext;
        const char* parent;
        const char* noExt;
    };
    // A trailing slash is ignored, "/" is its own last component and parent, a name without a
    // slash has an empty parent, and a leading dot does not begin an extension.
    const PathCase cases[] = {
        {"/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/", "TervelAudioPlugin.plugin", "plugin",
         "/Library/Audio/Plug-Ins/HAL", "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin"},
        {"current_settings.hsx", "current_settings.hsx", "hsx", "", "current_settings"},
        {"/", "/", "", "/", "/"},
        {"/Users/.hidden", ".hidden", "", "/Users", "/Users/.hidden"},
        {"/tmp", "tmp", "", "/", "/tmp"},
    };
    for (const PathCase& c : cases) {
        NSRef<NSString> p = NSString::stringWithUTF8String(c.path);
        EXPECT_EQ(p->lastPathComponent()->Text(), c.last) << c.path;
        EXPECT_EQ(p->pathExtension()->Text(), c.ext) << c.path;
        EXPECT_EQ(p->stringByDeletingLastPathComponent()->Text(), c.parent) << c.path;
        EXPECT_EQ(p->stringByDeletingPathExtension()->Text(), c.noExt) << c.path;
    }
    // Slashes at the join collapse into one and the trailing one is dropped.
    EXPECT_EQ(NSSTR("/Library/")->stringByAppendingPathComponent(NSSTR("/Preferences/"))->Text(), "/Library/Preferences");
    EXPECT_EQ(NSSTR("Music")->stringByAppendingPathExtension(NSSTR("hsx"))->Text(), "Music.hsx");

    // Parsing skips leading blanks and stops at the first character that does not fit. Values
    // beyond 32 bits are clamped to the limit, and text without a number gives 0.
    EXPECT_EQ(NSSTR(" 42abc")->intValue(), 42);
    EXPECT_EQ(NSSTR("99999999999")->intValue(), INT32_MAX);
    EXPECT_EQ(NSSTR("-1.5e1")->floatValue(), -15.0f);
    EXPECT_TRUE(NSSTR("YES")->boolValue());
    EXPECT_FALSE(NSSTR("0")->boolValue());
    EXPECT_EQ(NSSTR("x")->intValue(), 0);

    NSRef<NSMutableString> m = NSMutableString::stringWithString(NSSTR("Error "));
    // The copy is taken before the appends and must keep the old text, so it cannot share the
    // buffer that changes.
    NSRef<NSString> frozen = m->copy();
    m->appendFormat(NSSTR("%d in %@"), 12, NSSTR("Open"));
    m->appendString(NSSTR("!"));
    EXPECT_EQ(m->Text(), "Error 12 in Open!");
    EXPECT_EQ(m->length(), 17u);
    EXPECT_EQ(frozen->Text(), "Error ");
    EXPECT_TRUE(m->isKindOfClass(NSString::StaticClass()));
}
