/*
 * Compares run-time descriptions of types and uses them to print raw values as text. A comparison
 * starts in ATypeProperties::CompareWith, which checks the traits and layout and then calls
 * CompareWithEx for the rest; the helpers for pointers, arrays, classes and functions come back to
 * CompareWith for the types inside. Members and enum values sit in two process-wide lists, filled
 * by Register and read by Collect, so they must be registered before their parent's list is
 * collected. ToString tries a table of exact types first and then falls back on the type's
 * category.
 */
#include "mac/common/TypeProperties.h"

#include <cstring>
#include <vector>

#include "mac/common/Log.h"

namespace RunTimeTypeProperties {

namespace {

// Registered objects of one kind, in registration order; the list deletes them at process exit.
template <typename T, typename I>
class deletor_fwd_list {
public:
    // The list owns its items, so nothing else may delete a registered object, and pointers to one
    // must not be used after static destruction has reached this list.
    ~deletor_fwd_list() {
        for (const T* item : m_items) {
            delete item;
        }
    }
    void push_back(const T* item) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items.push_back(item);
    }
    // A null-terminated list of the items whose parent is `parent`, kept until exit.
    const I* const* Collect(const ITypeProperties* parent) {
        std::lock_guard<std::mutex> lock(m_lock);
        // The reference stays valid while the list is filled because the lock keeps another
        // Collect from growing m_lists. Each call makes a new list, a snapshot that later
        // registrations do not change.
        std::vector<const I*>& list = m_lists.emplace_back();
        for (const T* item : m_items) {
            // Parents are matched by address, not by CompareWith, so a member must be registered
            // with the same description object that is later passed in.
            if (item->GetParentType() == parent) {
                list.push_back(item);
            }
        }
        // A parent without items still gets a valid list, holding only the terminator. The address
        // is taken after this last push_back, since growth could move the elements.
        list.push_back(nullptr);
        return list.data();
    }

private:
    // One lock guards both vectors, as Collect reads the first while it extends the second.
    std::mutex m_lock;
    std::vector<const T*> m_items;
    // Moving an inner vector keeps its elements where they are.
    std::vector<std::vector<const I*>> m_lists;
};

deletor_fwd_list<CMemberProperties, IMemberProperties>& MemberList() {
    // A local static is built on first use, so Register can be called from the static initialisers
    // of other source files, whatever order they run in.
    static deletor_fwd_list<CMemberProperties, IMemberProperties> list;
    return list;
}

deletor_fwd_list<CEnumValue, IEnumValue>& ValueList() {
    static deletor_fwd_list<CEnumValue, IEnumValue> list;
    return list;
}

// The index of a name is its bit number in the property mask: bit 0 is "abstract", bit 1 "const",
// bit 6 "signed". GetPropertyName relies on this, so an entry cannot be moved or inserted without
// changing the bits as well.
constexpr const char* kPropertyNames[] = {
    "abstract", "const",           "empty",     "literal type",       "POD",          "polymorphic",
    "signed",   "standard layout", "trivial",   "trivially copyable", "unsigned",     "volatile",
    "__cdecl",  "__fastcall",      "__stdcall", "__thiscall",         "__vectorcall",
};

// The attribute lets the compiler check each call's arguments against its format, which plain
// variadic arguments would not get.
void Mismatch(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Mismatch(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Common::LogBase(Common::eLogLevel_Mismatch, Common::kLogTag, format, arguments);
    va_end(arguments);
}

// An arithmetic name without its sign word, for comparisons that ignore the sign.
const char* WithoutSign(const char* name) {
    // The lengths include the blank, so "unsigned int" gives "int". The result points into the
    // given name and lives only as long as that does.
    if (std::strncmp(name, "unsigned ", 9) == 0) {
        return name + 9;
    }
    if (std::strncmp(name, "signed ", 7) == 0) {
        return name + 7;
    }
    return name;
}

// Reads an enumeration's value with its size; false for a size it cannot have.
bool ReadEnumValue(const void* value, size_t size, uint64_t* out) {
    // The value is read at its own width and widened with zeros, so a one-byte -1 comes out as
    // 0xFF. memcpy allows a value at any address.
    switch (size) {
        case 1: {
            uint8_t v;
            std::memcpy(&v, value, 1);
            *out = v;
            return true;
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, value, 2);
            *out = v;
            return true;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, value, 4);
            *out = v;
            return true;
        }
        case 8:
            std::memcpy(out, value, 8);
            return true;
        // Here *out is left unset, so callers must test the result before they use it.
        default:
            return false;
    }
}

uint64_t SizeMask(size_t size) {
    // One byte gives 0xFF and four give 0xFFFFFFFF. Eight is handled apart because shifting a
    // 64-bit value by 64 is undefined.
    return size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
}

// What t_snprintf_safe wrote into a buffer of `size` bytes.
size_t Written(const char* buffer, size_t size) {
    // Measuring the buffer gives the length after any cut, which is what callers add to their
    // position. A size of 0 leaves no terminator to look for.
    return size ? std::strlen(buffer) : 0;
}

template <typename T>
size_t PrintWith(const void* value, char* buffer, size_t size, const char* format) {
    // T sets both how many bytes are read from value and which argument the format receives, so a
    // table row must keep its T and format in step.
    T v;
    std::memcpy(&v, value, sizeof(T));
    t_snprintf_safe(buffer, size, format, v);
    return Written(buffer, size);
}

size_t PrintBool(const void* value, char* buffer, size_t size, const char*) {
    bool v;
    std::memcpy(&v, value, 1);
    // The text is fixed, so the format parameter is unused and the table row passes null for it.
    t_snprintf_safe(buffer, size, "%s", v ? "true" : "false");
    return Written(buffer, size);
}

// One row of the print table: when test accepts a type, print is called with the row's own format.
struct PrinterEntry {
    bool (*test)(const ITypeProperties* type);
    size_t (*print)(const void* value, char* buffer, size_t size, const char* format);
    const char* format;
};

template <typename T>
bool IsType(const ITypeProperties* type) {
    // Flags of 0 ask for no leniency, so signed and unsigned types each need their own row.
    return CompareWith<T>(type, 0);
}

const std::vector<PrinterEntry>& Printers() {
    // Types of equal size, such as long and long long, have separate rows because they are
    // distinct types with different length modifiers. A new row must name the same type in its
    // test and its printer, apart from const on the pointed-to text.
    static const std::vector<PrinterEntry> table = {
        {&IsType<char>, &PrintWith<char>, "%c"},
        {&IsType<unsigned char>, &PrintWith<unsigned char>, "%u"},
        {&IsType<signed char>, &PrintWith<signed char>, "%d"},
        {&IsType<bool>, &PrintBool, nullptr},
        {&IsType<unsigned short>, &PrintWith<unsigned short>, "%hu"},
        {&IsType<short>, &PrintWith<short>, "%hd"},
        {&IsType<unsigned int>, &PrintWith<unsigned int>, "%u"},
        {&IsType<int>, &PrintWith<int>, "%d"},
        {&IsType<unsigned long>, &PrintWith<unsigned long>, "%lu"},
        {&IsType<long>, &PrintWith<long>, "%ld"},
        {&IsType<unsigned long long>, &PrintWith<unsigned long long>, "%llu"},
        {&IsType<long long>, &PrintWith<long long>, "%lld"},
        {&IsType<float>, &PrintWith<float>, "%f"},
        {&IsType<double>, &PrintWith<double>, "%f"},
        {&IsType<char*>, &PrintWith<const char*>, "%s"},
        {&IsType<wchar_t*>, &PrintWith<const wchar_t*>, "%ls"},
    };
    return table;
}

}  // namespace

bool TypeTraits::CompareWith(const TypeTraits& other, uint32_t flags) const {
    // No flag relaxes the category: a pointer never matches an enum, whatever the caller chooses
    // to ignore.
    if (category != other.category) {
        return false;
    }
    if (properties == other.properties) {
        return true;
    }
    // The exclusive or leaves a bit set for each property that only one side has, and the flags
    // then clear the bits to be ignored. For const int against unsigned int the const, signed and
    // unsigned bits remain; ignoring CV alone still leaves two, so the types differ.
    uint32_t differing = properties ^ other.properties;
    if (flags & eCompare_IgnoreCV) {
        differing &= ~uint32_t(eProperty_Const | eProperty_Volatile);
    }
    // This must be noted before the sign bits are cleared below, or the warning at the end could
    // not be given.
    const bool signDiffers = (differing & (eProperty_Signed | eProperty_Unsigned)) != 0;
    if (flags & eCompare_IgnoreSign) {
        differing &= ~uint32_t(eProperty_Signed | eProperty_Unsigned);
    }
    if (differing != 0) {
        return false;
    }
    // Reached with a sign difference only under eCompare_IgnoreSign, because otherwise those bits
    // would still be in differing.
    if (signDiffers) {
        Common::Log(Common::eLogLevel_Warning, Common::kLogTag,
                    "Warning: type signness does not match");
    }
    return true;
}

const char* GetPropertyName(uint32_t bits, size_t* position) {
    size_t scratch = 0;
    // The position is the caller's cursor and starts at 0. With bits 0x42 the calls return "const"
    // (position 2), "signed" (position 7) and then null. Without a position each call starts again
    // and gives the first name.
    size_t& i = position ? *position : scratch;
    const size_t count = sizeof(kPropertyNames) / sizeof(kPropertyNames[0]);
    for (; i < count; ++i) {
        if (bits & (uint32_t(1) << i)) {
            // The increment after the read moves the cursor past this bit, so the next call does
            // not return the same name again.
            return kPropertyNames[i++];
        }
    }
    return nullptr;
}

const char* ATypeProperties::GetName() const {
    return m_name.Get([this] { return GenName(); });
}

const char* ATypeProperties::GetQualifiedSubTypeName() const {
    // The qualified name is built on the raw one, so a type that changes its raw name through
    // GenRawSubTypeName changes both.
    return m_qualifiedName.Get([this] { return GenQualifiedSubTypeName(GetRawSubTypeName()); });
}

const char* ATypeProperties::GetRawSubTypeName() const {
    return m_rawName.Get([this] { return GenRawSubTypeName(); });
}

std::string ATypeProperties::GenQualifiedSubTypeName(const char* name) const {
    char text[128];
    // The qualifier goes after the name, as in "int const". Of the properties only const shows up;
    // a volatile type gets no mark.
    t_snprintf_safe(text, sizeof(text), "%s%s", name,
                    (m_traits.properties & eProperty_Const) ? " const" : "");
    return text;
}

size_t ATypeProperties::CompoundName(const char* suffix, char* buffer, size_t size,
                                     bool blank) const {
    // For a type named "int" and the suffix "*", the result is "int *" with blank and "int*"
    // without. A null suffix adds nothing.
    t_snprintf_safe(buffer, size, "%s%s%s", GetName(), blank ? " " : "", suffix ? suffix : "");
    return Written(buffer, size);
}

bool ATypeProperties::CompareWith(const ITypeProperties* otherBase, uint32_t flags) const {
    // The checks below need the extended interface, so null or a description without it is a plain
    // mismatch, with no log line.
    const ITypePropertiesEx* other = dynamic_cast<const ITypePropertiesEx*>(otherBase);
    if (other == nullptr) {
        return false;
    }
    const TypeTraits& mine = GetTraits();
    const TypeTraits& theirs = other->GetTraits();
    if (!mine.CompareWith(theirs, flags)) {
        Mismatch(
            "Match error when comparing types %s and %s: expected type traits "
            "0x%08X/0x%08X, found 0x%08X/0x%08X",
            GetName(), other->GetName(), mine.category, mine.properties, theirs.category,
            theirs.properties);
        return false;
    }
    // The flags have no say over size and alignment: types that differ in either cannot share the
    // same bytes, however lenient the caller is.
    if (GetSize() != other->GetSize()) {
        Mismatch("Match error when comparing types %s and %s: expected size %u, found %u",
                 GetName(), other->GetName(), unsigned(GetSize()), unsigned(other->GetSize()));
        return false;
    }
    if (GetAlignment() != other->GetAlignment()) {
        Mismatch("Match error when comparing types %s and %s: expected alignment %u, found %u",
                 GetName(), other->GetName(), unsigned(GetAlignment()),
                 unsigned(other->GetAlignment()));
        return false;
    }
    // What is left depends on the kind of type, such as names, pointed-to types or members.
    return CompareWithEx(other, flags);
}

bool Compare_ArithmeticHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                              uint32_t flags) {
    const char* a = self->GetRawSubTypeName();
    const char* b = other->GetRawSubTypeName();
    // With the sign ignored, "unsigned long" and "long" both become "long" and match. "unsigned
    // long" and "long long" still differ and go on to the next flag.
    if (flags & eCompare_IgnoreSign) {
        a = WithoutSign(a);
        b = WithoutSign(b);
    }
    if (std::strcmp(a, b) == 0) {
        return true;
    }
    // Here two names for equally laid out numbers, such as long and long long, are accepted with a
    // warning instead of a mismatch.
    if (flags & eCompare_AcceptArithmeticNames) {
        Common::Log(Common::eLogLevel_Warning, Common::kLogTag,
                    "Warning: arithmetic types are binary compatible but they are different "
                    "(%s vs %s)",
                    self->GetName(), other->GetName());
        return true;
    }
    Mismatch("Match error when comparing types %s and %s: type names are different",
             self->GetName(), other->GetName());
    return false;
}

bool Compare_PointerHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                           uint32_t flags) {
    const ITypePropertiesEx* a = self->GetPointedTypeEx();
    const ITypePropertiesEx* b = other->GetPointedTypeEx();
    // The same flags go down to the pointed-to types, so a leniency holds at every depth. A
    // missing pointed-to type on either side is a mismatch, even when both are missing.
    return a != nullptr && b != nullptr && a->CompareWith(b, flags);
}

bool Compare_ArrayHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                         uint32_t flags) {
    // A different shape, such as int[3] against int[4], fails here without a log line of its own;
    // a difference in the elements is reported by their own comparison.
    if (self->GetRank() != other->GetRank() || self->GetExtent() != other->GetExtent()) {
        return false;
    }
    const ITypePropertiesEx* a = self->GetElementsTypeEx();
    const ITypePropertiesEx* b = other->GetElementsTypeEx();
    return a != nullptr && b != nullptr && a->CompareWith(b, flags);
}

bool Compare_EnumHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                        uint32_t flags) {
    // Names and values have separate flags: ignoring the names still compares the values, and
    // ignoring both accepts the enums at this point.
    if (!(flags & eCompare_IgnoreEnumNames) &&
        std::strcmp(self->GetName(), other->GetName()) != 0) {
        Mismatch("Match error when comparing types %s and %s: enums have different names",
                 self->GetName(), other->GetName());
        return false;
    }
    if (flags & eCompare_IgnoreEnumValues) {
        return true;
    }
    const IEnumValue* missing = nullptr;
    const IEnumValue* unexpected = nullptr;
    if (CompareLists(self->GetValues(), other->GetValues(), flags, &missing, &unexpected)) {
        return true;
    }
    // At most one difference is logged, and a missing value takes precedence over an unexpected
    // one.
    if (missing != nullptr) {
        Mismatch("Match error when comparing types %s and %s: value %s not found in %s",
                 self->GetName(), other->GetName(), missing->GetName(), other->GetName());
    } else if (unexpected != nullptr) {
        Mismatch("Match error when comparing types %s and %s: unexpected value %s found in %s",
                 self->GetName(), other->GetName(), unexpected->GetName(), other->GetName());
    }
    return false;
}

bool Compare_ClassHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                         uint32_t flags) {
    // Ignoring class names does not skip the members. Unlike enum values, the member lists are
    // compared under every combination of flags.
    if (!(flags & eCompare_IgnoreClassNames) &&
        std::strcmp(self->GetName(), other->GetName()) != 0) {
        Mismatch("Match error when comparing types %s and %s: classes have different names",
                 self->GetName(), other->GetName());
        return false;
    }
    const IMemberProperties* missing = nullptr;
    const IMemberProperties* unexpected = nullptr;
    if (CompareLists(self->GetMembers(), other->GetMembers(), flags, &missing, &unexpected)) {
        return true;
    }
    if (missing != nullptr) {
        Mismatch("Match error when comparing types %s and %s: member %s not found in %s",
                 self->GetName(), other->GetName(), missing->GetName(), other->GetName());
    } else if (unexpected != nullptr) {
        Mismatch("Match error when comparing types %s and %s: unexpected member %s found in %s",
                 self->GetName(), other->GetName(), unexpected->GetName(), other->GetName());
    }
    return false;
}

bool Compare_FunctionHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                            uint32_t flags) {
    const ITypePropertiesEx* a = self->GetReturnTypeEx();
    const ITypePropertiesEx* b = other->GetReturnTypeEx();
    // The return types are settled first, and a difference there ends the comparison before the
    // arguments are looked at.
    if (a == nullptr || b == nullptr || !a->CompareWith(b, flags)) {
        return false;
    }
    const ITypeProperties* missing = nullptr;
    const ITypeProperties* unexpected = nullptr;
    if (CompareLists(self->GetArgumentsTypeEx(), other->GetArgumentsTypeEx(), flags, &missing,
                     &unexpected)) {
        return true;
    }
    // The message names only the two functions; the details of a differing argument can come only
    // from the comparison of the argument types.
    Mismatch("Match error when comparing types %s and %s: arguments do not match", self->GetName(),
             other->GetName());
    return false;
}

const IMemberProperties* const* CollectMembers(const ITypeProperties* parent) {
    // The result ends with null and stays valid until exit. It holds the members registered so
    // far, so collecting too early gives a short list.
    return MemberList().Collect(parent);
}

const IEnumValue* const* CollectValues(const ITypeProperties* parent) {
    return ValueList().Collect(parent);
}

const CMemberProperties* CMemberProperties::Register(const char* name, const ITypeProperties* type,
                                                     size_t offset, const ITypeProperties* parent) {
    const CMemberProperties* member = new CMemberProperties(name, type, offset, parent);
    // Ownership passes to the list here, and the returned pointer is only borrowed: the caller
    // must not delete it.
    MemberList().push_back(member);
    return member;
}

bool CMemberProperties::CompareWith(const IMemberProperties* other, uint32_t flags) const {
    // The parent names serve only the messages, so a member without a parent can still be compared
    // and shows "?" there.
    const char* myParent = m_pParent ? m_pParent->GetName() : "?";
    const char* otherParent = other->GetParentType() ? other->GetParentType()->GetName() : "?";
    if (!(flags & eCompare_IgnoreMemberNames) && std::strcmp(m_pszName, other->GetName()) != 0) {
        Mismatch(
            "Match error when comparing members %s::%s and %s::%s: members have different "
            "names",
            myParent, m_pszName, otherParent, other->GetName());
        return false;
    }
    // The offset is checked even when member names are ignored, since equal types at different
    // places still mean a different layout.
    if (m_offset != other->GetOffset()) {
        Mismatch(
            "Match error when comparing members %s::%s and %s::%s: expected offset 0x%X, "
            "found 0x%X",
            myParent, m_pszName, otherParent, other->GetName(), unsigned(m_offset),
            unsigned(other->GetOffset()));
        return false;
    }
    const ITypeProperties* otherType = other->GetTypeProperties();
    // A null type on either side counts as a mismatch. When the types differ, their own comparison
    // may log first, and the message below then adds which member was involved.
    if (m_pType == nullptr || otherType == nullptr || !m_pType->CompareWith(otherType, flags)) {
        Mismatch(
            "Match error when comparing members %s::%s and %s::%s: expected type %s, found "
            "%s",
            myParent, m_pszName, otherParent, other->GetName(), m_pType ? m_pType->GetName() : "?",
            otherType ? otherType->GetName() : "?");
        return false;
    }
    return true;
}

const CEnumValue* CEnumValue::Register(const char* name, uint64_t value,
                                       const ITypeProperties* parent) {
    const CEnumValue* entry = new CEnumValue(name, value, parent);
    // As with members, the list now owns the entry and deletes it at exit.
    ValueList().push_back(entry);
    return entry;
}

bool CEnumValue::CompareWith(const IEnumValue* other, uint32_t flags) const {
    const char* myParent = m_pParent ? m_pParent->GetName() : "?";
    const char* otherParent = other->GetParentType() ? other->GetParentType()->GetName() : "?";
    // The flags are not consulted in this method, so both the name and the value must agree.
    if (std::strcmp(m_pszName, other->GetName()) != 0) {
        Mismatch(
            "Match error when comparing values %s::%s and %s::%s: enum values have "
            "different names",
            myParent, m_pszName, otherParent, other->GetName());
        return false;
    }
    // The full 64 bits are compared here, without the size mask that GetEnumValue applies.
    if (m_value != other->GetValue()) {
        Mismatch(
            "Match error when comparing values %s::%s and %s::%s: expected value 0x%llX, "
            "found 0x%llX",
            myParent, m_pszName, otherParent, other->GetName(), (unsigned long long)m_value,
            (unsigned long long)other->GetValue());
        return false;
    }
    return true;
}

size_t ToString(const void* value, const ITypeProperties* type, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // The buffer is made an empty text before any other check, so each early return leaves
    // something printable.
    buffer[0] = 0;
    if (type == nullptr || value == nullptr) {
        return 0;
    }
    // The table rows describe unqualified types, so const int must be reduced to int to find its
    // row. A type that offers no unqualified form is used as it is.
    const ITypeProperties* plain = type->GetQualifierLessType();
    if (plain == nullptr) {
        plain = type;
    }
    // The table comes before the categories, which is why a char* prints its text while a pointer
    // without a row prints its address.
    for (const PrinterEntry& entry : Printers()) {
        if (entry.test(plain)) {
            return entry.print(value, buffer, size, entry.format);
        }
    }
    const uint32_t category = plain->GetTraits().category;
    if (category & eCategory_Pointer) {
        const void* pointer;
        std::memcpy(&pointer, value, sizeof(pointer));
        t_snprintf_safe(buffer, size, "0x%p", pointer);
        return Written(buffer, size);
    }
    if (category & eCategory_Array) {
        return ToString_Array(value, plain, buffer, size);
    }
    if (category & eCategory_Enum) {
        return ToString_Enum(value, plain, buffer, size);
    }
    // Whatever has no printer of its own, such as a class, is shown by its type name and the
    // address of the value.
    t_snprintf_safe(buffer, size, "%s[0x%p]", plain->GetName(), value);
    return Written(buffer, size);
}

size_t ToString_Array(const void* value, const ITypeProperties* type, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = 0;
    const ITypeProperties* element = type ? type->GetElementsType() : nullptr;
    if (element == nullptr || value == nullptr) {
        return 0;
    }
    const size_t n = type->GetExtent();
    // A char array is printed as one text. The precision stops the read at the array's extent, so
    // four characters without a terminator print as four, and a terminator inside ends the text
    // sooner.
    if (element->CompareWith(DescriptionOf<char>(), eCompare_IgnoreCV)) {
        t_snprintf_safe(buffer, size, "%.*s", int(n), static_cast<const char*>(value));
        return Written(buffer, size);
    }
    if (element->CompareWith(DescriptionOf<wchar_t>(), eCompare_IgnoreCV)) {
        t_snprintf_safe(buffer, size, "%.*ls", int(n), static_cast<const wchar_t*>(value));
        return Written(buffer, size);
    }
    const size_t step = element->GetSize();
    // at counts the characters written so far and stays below size, so buffer + at is the place of
    // the current terminator.
    size_t at = 0;
    auto put = [&](const char* text) {
        // There must be room for one character and the terminator. For {1, 2, 3} as int[3] and a
        // size of 8, the text stops at "{1, 2, " with at equal to 7; the last element and the
        // closing brace are left out.
        if (at + 1 < size) {
            t_snprintf_safe(buffer + at, size - at, "%s", text);
            at += Written(buffer + at, size - at);
        }
    };
    put("{");
    for (size_t i = 0; i < n && at + 1 < size; ++i) {
        if (i > 0) {
            put(", ");
        }
        if (at + 1 < size) {
            // Each element goes back through ToString with the space that remains, so enums,
            // pointers and inner arrays are printed by their own rules.
            at += ToString(static_cast<const char*>(value) + i * step, element, buffer + at,
                           size - at);
        }
    }
    put("}");
    return at;
}

const IEnumValue* GetEnumValue(const ITypeProperties* type, const void* value) {
    if (type == nullptr || value == nullptr) {
        return nullptr;
    }
    const size_t bytes = type->GetSize();
    uint64_t v;
    if (!ReadEnumValue(value, bytes, &v)) {
        return nullptr;
    }
    // Both sides are cut to the enum's size because a registered negative value may be widened
    // with ones while the value read is widened with zeros. For one byte, 0xFFFFFFFFFFFFFFFF and
    // 0xFF then both give 0xFF.
    const uint64_t mask = SizeMask(bytes);
    const IEnumValue* const* values = type->GetValues();
    for (size_t i = 0; values != nullptr && values[i] != nullptr; ++i) {
        // If several names share a value, the one that comes first in the list is returned.
        if ((values[i]->GetValue() & mask) == (v & mask)) {
            return values[i];
        }
    }
    return nullptr;
}

size_t ToString_Enum(const void* value, const ITypeProperties* type, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = 0;
    uint64_t v;
    // v is set only when ReadEnumValue succeeds, and the order of the tests keeps it from seeing a
    // null. A size it cannot read leaves the empty text.
    if (type == nullptr || value == nullptr || !ReadEnumValue(value, type->GetSize(), &v)) {
        return 0;
    }
    if (const IEnumValue* named = GetEnumValue(type, value)) {
        t_snprintf_safe(buffer, size, "%s", named->GetName());
    } else {
        // A value without a name is printed as an unsigned number in both bases: 5 gives "5
        // (0x5)", and a one-byte -1 gives "255 (0xFF)".
        t_snprintf_safe(buffer, size, "%llu (0x%llX)", (unsigned long long)v,
                        (unsigned long long)v);
    }
    return Written(buffer, size);
}

}  // namespace RunTimeTypeProperties
