/*
 * Checks the run-time type descriptions: their traits, the comparison of two types, and the
 * printing of values by type. The sample types are registered through TypeRegistration
 * specialisations, and the tests then reach them with DescriptionOf. The fixture is itself the
 * logger during a test, so m_messages holds the exact text a comparison reports; tests clear it or
 * look at its last entry when they compare more than once. Two of the sample types are registered
 * under the name of another, which lets a comparison get past the names and down to values or
 * members.
 */
#include "mac/common/TypeProperties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/common/Log.h"

namespace Sample {

enum ESignal : uint32_t { kSig_None = 0, kSig_FreqReal = 1, kSig_FreqComplex = 2 };
// Plays the part of ESignal with its last value absent; its registration below uses ESignal's name
// and value names.
enum EShort : uint32_t { kShort_None = 0, kShort_FreqReal = 1 };

struct Record {
    int a;
    float b;
};
// The same members in another order.
struct Swapped {
    float b;
    int a;
};
// The record fills bytes 0 to 7, flags lies at 8, and two bytes of tail padding bring the size to
// 12.
struct Nested {
    Record record;
    unsigned short flags;
};

}  // namespace Sample

namespace RunTimeTypeProperties {

// An explicit specialisation must be declared before the first use that would instantiate the
// template for its type, so all of these stand ahead of the tests. The values are written out as
// numbers and have to be kept in step with the enumeration by hand.
template <>
struct TypeRegistration<Sample::ESignal> {
    static constexpr const char* name = "Sample::ESignal";
    static void Register(const ITypeProperties* self) {
        CEnumValue::Register("kSig_None", 0, self);
        CEnumValue::Register("kSig_FreqReal", 1, self);
        CEnumValue::Register("kSig_FreqComplex", 2, self);
    }
};
template <>
struct TypeRegistration<Sample::EShort> {
    // The same name as the registration above, so that a comparison of the two enumerations
    // differs in its value list alone.
    static constexpr const char* name = "Sample::ESignal";
    static void Register(const ITypeProperties* self) {
        CEnumValue::Register("kSig_None", 0, self);
        CEnumValue::Register("kSig_FreqReal", 1, self);
    }
};
template <>
struct TypeRegistration<Sample::Record> {
    static constexpr const char* name = "Sample::Record";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(Sample::Record, a, self);
        RTTP_REGISTER_MEMBER(Sample::Record, b, self);
    }
};
template <>
struct TypeRegistration<Sample::Swapped> {
    // Shares Record's name; both are 8 bytes in size, so only the members can tell them apart.
    static constexpr const char* name = "Sample::Record";
    static void Register(const ITypeProperties* self) {
        // Registered in declaration order, b first. Members are compared position by position, so
        // this b meets Record's a.
        RTTP_REGISTER_MEMBER(Sample::Swapped, b, self);
        RTTP_REGISTER_MEMBER(Sample::Swapped, a, self);
    }
};
template <>
struct TypeRegistration<Sample::Nested> {
    static constexpr const char* name = "Sample::Nested";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(Sample::Nested, record, self);
        RTTP_REGISTER_MEMBER(Sample::Nested, flags, self);
    }
};

}  // namespace RunTimeTypeProperties

namespace {

namespace R = RunTimeTypeProperties;

// Collects the messages of levels up to 3 for the test's run.
class TypePropertiesTest : public ::testing::Test, public Common::ILogger {
protected:
    // The level is raised as well as the logger set, because the tests expect mismatch messages
    // and not just warnings.
    void SetUp() override {
        Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_Mismatch);
        Common::CLogSettings::GetSingleton().SetLogger(this);
    }
    void TearDown() override {
        // The logger is this fixture, which gtest destroys after TearDown, so the pointer must be
        // withdrawn here.
        Common::CLogSettings::GetSingleton().SetLogger(nullptr);
        Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_Warning);
    }
    // The text is copied into a string, so it need not outlive the call.
    void LogString(const char* text, const char* tag) override { m_messages.push_back(text); }

    // T is deduced from a reference, so an array keeps its type and extent instead of decaying to
    // a pointer. That is what makes a float[3] print as a list and a char[8] as text.
    template <typename T>
    std::string Print(const T& value) {
        char buffer[256];
        R::ToString(&value, R::DescriptionOf<T>(), buffer, sizeof(buffer));
        return buffer;
    }

    std::vector<std::string> m_messages;
};

TEST_F(TypePropertiesTest, FundamentalTraitsAndNames) {
    struct Case {
        const R::ITypeProperties* type;
        // A type without a known name yields "?", and types built on it carry that along, as in "?
        // *" for wchar_t*.
        const char* name;
        size_t size;
        uint32_t category;
        // In the rows below unsigned arithmetic types carry 0x400 where signed ones carry 0x40, as
        // in 0x798 against 0x3D8. A const adds 0x2, which makes 0x3DA of int's 0x3D8.
        uint32_t properties;
    } cases[] = {
        {R::DescriptionOf<bool>(), "bool", 1, 0x11110004, 0x798},
        {R::DescriptionOf<char>(), "char", 1, 0x11110004, 0x3D8},
        {R::DescriptionOf<unsigned long>(), "unsigned long", 8, 0x11110004, 0x798},
        {R::DescriptionOf<long>(), "long", 8, 0x11110004, 0x3D8},
        {R::DescriptionOf<wchar_t>(), "?", 4, 0x11110004, 0x3D8},
        {R::DescriptionOf<double>(), "double", 8, 0x11110008, 0x3D8},
        {R::DescriptionOf<const int>(), "int const", 4, 0x11110004, 0x3DA},
        {R::DescriptionOf<char*>(), "char *", 8, 0x21100010, 0x398},
        {R::DescriptionOf<const char*>(), "char const *", 8, 0x21100010, 0x398},
        {R::DescriptionOf<wchar_t*>(), "? *", 8, 0x21100010, 0x398},
        {R::DescriptionOf<float[3]>(), "float[3]", 12, 0x21000400, 0x398},
        {R::DescriptionOf<Sample::ESignal>(), "Sample::ESignal", 4, 0x21100080, 0x398},
        {R::DescriptionOf<Sample::Record>(), "Sample::Record", 8, 0x21000200, 0x398},
        {R::DescriptionOf<void>(), "void", 0, 0x10000001, 0},
        {R::DescriptionOf<int(float)>(), "?", 0, 0x20002000, 0x1000},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.type->GetName(), c.name);
        EXPECT_EQ(c.type->GetSize(), c.size) << c.name;
        EXPECT_EQ(c.type->GetTraits().category, c.category) << c.name;
        EXPECT_EQ(c.type->GetTraits().properties, c.properties) << c.name;
    }
    EXPECT_EQ(R::DescriptionOf<float[3]>()->GetExtent(), 3u);
    // There is one description object per type, so types can be compared by address, here and in
    // the checks below.
    EXPECT_EQ(R::DescriptionOf<float[3]>()->GetElementsType(), R::DescriptionOf<float>());
    // All bits set marks a type that is not an array; zero is not used for that.
    EXPECT_EQ(R::DescriptionOf<int>()->GetExtent(), ~size_t(0));
    EXPECT_EQ(R::DescriptionOf<int>()->GetMembers(), nullptr);
    EXPECT_EQ(R::DescriptionOf<const int>()->GetQualifierLessType(), R::DescriptionOf<int>());
    EXPECT_EQ(R::DescriptionOf<char*>()->GetPointedType(), R::DescriptionOf<char>());
    EXPECT_EQ(R::DescriptionOf<int(float)>()->GetReturnType(), R::DescriptionOf<int>());
    EXPECT_EQ(R::DescriptionOf<int(float)>()->GetArgumentsType()[0], R::DescriptionOf<float>());
    // The argument list ends with a null pointer and carries no count.
    EXPECT_EQ(R::DescriptionOf<int(float)>()->GetArgumentsType()[1], nullptr);
    EXPECT_EQ(&R::CTypePropertiesT<int>::GetSingleton(), R::DescriptionOf<int>());
}

TEST_F(TypePropertiesTest, PropertyNamesInTableOrder) {
    // The cursor must start at zero. Each call resumes behind the name it last returned, and a
    // null result ends the loop.
    size_t at = 0;
    std::vector<std::string> names;
    while (const char* n = R::GetPropertyName(0x3D8 | 0x1000, &at)) {
        names.push_back(n);
    }
    // 0x3D8 has six bits set and 0x1000 adds a seventh, so seven names come back.
    EXPECT_EQ(names, (std::vector<std::string>{"literal type", "POD", "signed", "standard layout",
                                               "trivial", "trivially copyable", "__cdecl"}));
    // Without a cursor the search starts from the beginning each time.
    EXPECT_STREQ(R::GetPropertyName(0x10000, nullptr), "__vectorcall");
    EXPECT_EQ(R::GetPropertyName(0, nullptr), nullptr);
}

TEST_F(TypePropertiesTest, SignednessIsIgnoredOnlyWhenAsked) {
    EXPECT_TRUE(R::CompareWith<int>(R::DescriptionOf<int>(), 0));
    EXPECT_TRUE(m_messages.empty());

    // An ignored difference in sign still leaves a warning, although the result is true.
    EXPECT_TRUE(R::CompareWith<int>(R::DescriptionOf<unsigned int>(), R::eCompare_IgnoreSign));
    EXPECT_EQ(m_messages, std::vector<std::string>{"Warning: type signness does not match"});

    m_messages.clear();
    // The argument is the expected type and the template parameter the one found: the message
    // lists the unsigned traits 0x798 first, then int's 0x3D8.
    EXPECT_FALSE(R::CompareWith<int>(R::DescriptionOf<unsigned int>(), 0));
    EXPECT_EQ(m_messages, std::vector<std::string>{
                              "Match error when comparing types unsigned int and int: expected "
                              "type traits 0x11110004/0x00000798, found 0x11110004/0x000003D8"});

    m_messages.clear();
    // The const alone makes the types differ, unless eCompare_IgnoreCV is given.
    EXPECT_FALSE(R::CompareWith<const int>(R::DescriptionOf<int>(), 0));
    EXPECT_TRUE(R::CompareWith<const int>(R::DescriptionOf<int>(), R::eCompare_IgnoreCV));
}

TEST_F(TypePropertiesTest, ArithmeticNamesSizesAndAlignments) {
    // long and long long: same traits and size, other names.
    EXPECT_FALSE(R::CompareWith<long long>(R::DescriptionOf<long>(), 0));
    // The messages of earlier comparisons stay in the list here, so only the last one is looked
    // at.
    EXPECT_EQ(m_messages.back(),
              "Match error when comparing types long and long long: type names are different");
    EXPECT_TRUE(
        R::CompareWith<long long>(R::DescriptionOf<long>(), R::eCompare_AcceptArithmeticNames));
    EXPECT_EQ(m_messages.back(),
              "Warning: arithmetic types are binary compatible but they are different (long vs "
              "long long)");
    // These two differ in name as well, but the size is checked before the name and ends the
    // comparison.
    EXPECT_FALSE(R::CompareWith<int>(R::DescriptionOf<short>(), 0));
    EXPECT_EQ(m_messages.back(),
              "Match error when comparing types short and int: expected size 2, found 4");
    EXPECT_FALSE(R::CompareWith<float[4]>(R::DescriptionOf<float[3]>(), 0));
    EXPECT_TRUE(R::CompareWith<float[3]>(R::DescriptionOf<float[3]>(), 0));
    // Both pointers are eight bytes wide with the same kind of traits, so the type pointed to has
    // to make the difference.
    EXPECT_FALSE(R::CompareWith<int*>(R::DescriptionOf<float*>(), 0));
}

TEST_F(TypePropertiesTest, ClassesFailAtTheFirstDifferingMember) {
    EXPECT_TRUE(R::CompareWith<Sample::Record>(R::DescriptionOf<Sample::Record>(), 0));
    EXPECT_TRUE(R::CompareWith<Sample::Nested>(R::DescriptionOf<Sample::Nested>(), 0));
    // Position 0 pairs Record's int a with Swapped's float b. The names already differ, so the
    // comparison stops there with one message and does not reach the types.
    EXPECT_FALSE(R::CompareWith<Sample::Swapped>(R::DescriptionOf<Sample::Record>(), 0));
    EXPECT_EQ(m_messages,
              std::vector<std::string>{"Match error when comparing members Sample::Record::a and "
                                       "Sample::Record::b: members have different names"});
    m_messages.clear();
    EXPECT_FALSE(R::CompareWith<Sample::Swapped>(R::DescriptionOf<Sample::Record>(),
                                                 R::eCompare_IgnoreMemberNames));
    // With names ignored the comparison goes on to the member types, where int against float ends
    // it. The first of the two messages is left unchecked.
    EXPECT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(
        m_messages[1],
        "Match error when comparing members Sample::Record::a and Sample::Record::b: expected "
        "type int, found float");
    m_messages.clear();
    // The size is again settled first: 8 against 12 is the only message, although names and
    // members differ too.
    EXPECT_FALSE(R::CompareWith<Sample::Nested>(R::DescriptionOf<Sample::Record>(), 0));
    EXPECT_EQ(m_messages,
              std::vector<std::string>{"Match error when comparing types Sample::Record and "
                                       "Sample::Nested: expected size 8, found 12"});
    // The member list is an array of pointers closed by a null, so a walk over it needs no count.
    // Here that null is members[2].
    const R::IMemberProperties* const* members = R::DescriptionOf<Sample::Nested>()->GetMembers();
    ASSERT_NE(members, nullptr);
    EXPECT_STREQ(members[0]->GetName(), "record");
    EXPECT_EQ(members[1]->GetOffset(), 8u);
    EXPECT_EQ(members[1]->GetTypeProperties(), R::DescriptionOf<unsigned short>());
    EXPECT_EQ(members[2], nullptr);
}

TEST_F(TypePropertiesTest, EnumerationValueLists) {
    EXPECT_TRUE(R::CompareWith<Sample::ESignal>(R::DescriptionOf<Sample::ESignal>(), 0));
    // The expected type has kSig_FreqComplex and the found one lacks it, so the value is "not
    // found". Swapping the two types below makes the same value "unexpected".
    EXPECT_FALSE(R::CompareWith<Sample::EShort>(R::DescriptionOf<Sample::ESignal>(), 0));
    EXPECT_EQ(m_messages,
              std::vector<std::string>{
                  "Match error when comparing types Sample::ESignal and Sample::ESignal: "
                  "value kSig_FreqComplex not found in Sample::ESignal"});
    m_messages.clear();
    EXPECT_FALSE(R::CompareWith<Sample::ESignal>(R::DescriptionOf<Sample::EShort>(), 0));
    EXPECT_EQ(m_messages,
              std::vector<std::string>{
                  "Match error when comparing types Sample::ESignal and Sample::ESignal: "
                  "unexpected value kSig_FreqComplex found in Sample::ESignal"});
    EXPECT_TRUE(R::CompareWith<Sample::ESignal>(R::DescriptionOf<Sample::EShort>(),
                                                R::eCompare_IgnoreEnumValues));
}

TEST_F(TypePropertiesTest, CompareListsReportsTheLongerList) {
    const int one = 1, two = 2;
    // CompareLists calls CompareWith on the elements with another element and the flags, so any
    // type with this member can be listed.
    struct Item {
        int v;
        bool CompareWith(const Item* o, uint32_t) const { return v == o->v; }
    } a{one}, b{two};
    const Item* mine[] = {&a, &b, nullptr};
    const Item* others[] = {&a, nullptr};
    const Item* missing = nullptr;
    const Item* unexpected = nullptr;
    // Both lists run in step up to their nulls. The first pair is equal, then mine still has b
    // while others has ended, so b comes back as missing.
    EXPECT_FALSE(R::CompareLists(mine, others, 0, &missing, &unexpected));
    EXPECT_EQ(missing, &b);
    EXPECT_EQ(unexpected, nullptr);
    // With the lists swapped the surplus b is in the second one and is reported through unexpected
    // instead.
    EXPECT_FALSE(R::CompareLists(others, mine, 0, &missing, &unexpected));
    EXPECT_EQ(unexpected, &b);
    EXPECT_TRUE(R::CompareLists(mine, mine, 0, &missing, &unexpected));
}

TEST_F(TypePropertiesTest, ToStringPrintsByType) {
    EXPECT_EQ(Print(true), "true");
    EXPECT_EQ(Print(false), "false");
    EXPECT_EQ(Print(-42), "-42");
    EXPECT_EQ(Print(4000000000u), "4000000000");
    // The value needs 41 bits, so it would come out wrong if printed through a 32-bit type.
    EXPECT_EQ(Print(static_cast<unsigned long>(1) << 40), "1099511627776");
    EXPECT_EQ(Print('x'), "x");
    const float array[3] = {1.0f, -0.5f, 2.25f};
    EXPECT_EQ(Print(array), "{1.000000, -0.500000, 2.250000}");
    const char name[8] = "abc";
    // An array of char prints as text up to its terminator, not as a braced list of eight
    // elements.
    EXPECT_EQ(Print(name), "abc");
    char hello[] = "hello";
    char* text = hello;
    EXPECT_EQ(Print(text), "hello");
    EXPECT_EQ(Print(Sample::kSig_FreqReal), "kSig_FreqReal");
    // A value that was not registered falls back to decimal and hexadecimal.
    EXPECT_EQ(Print(Sample::ESignal(7)), "7 (0x7)");
    const Sample::ESignal complex = Sample::kSig_FreqComplex, unknown = Sample::ESignal(9);
    ASSERT_NE(R::GetEnumValue(R::DescriptionOf<Sample::ESignal>(), &complex), nullptr);
    EXPECT_STREQ(R::GetEnumValue(R::DescriptionOf<Sample::ESignal>(), &complex)->GetName(),
                 "kSig_FreqComplex");
    EXPECT_EQ(R::GetEnumValue(R::DescriptionOf<Sample::ESignal>(), &unknown), nullptr);
    const Sample::Record record{1, 2.0f};
    // The address after the prefix changes from run to run, so only the start is compared; rfind
    // with position 0 can match nowhere else.
    EXPECT_EQ(Print(record).rfind("Sample::Record[0x", 0), 0u);
    const int nested[2][2] = {{1, 2}, {3, 4}};
    // The elements are arrays themselves and are printed by the same rule, which nests the braces.
    EXPECT_EQ(Print(nested), "{{1, 2}, {3, 4}}");

    // Cut at the buffer, always terminated.
    char small[6];
    R::ToString(&array, R::DescriptionOf<float[3]>(), small, sizeof(small));
    // Only the length is checked: four characters from a buffer of six, one fewer than the
    // terminator alone would leave room for.
    EXPECT_EQ(std::string(small).size(), 4u);
}

}  // namespace
