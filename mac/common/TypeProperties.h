// Run-time type descriptions: one immutable description per type of the engine's settings
// records (name, category, size, alignment, and the members of classes and the values of
// enumerations), used to print a unit's state and to tell whether two types are
// binary-compatible. Every mismatch a comparison finds goes to the log at level 3.
//
// A class or an enumeration is described by specialising TypeRegistration<T> with its qualified
// name and a Register function that registers its members (RTTP_REGISTER_MEMBER) or values
// (CEnumValue::Register) in declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

namespace RunTimeTypeProperties {

// A category word carries one primary bit (integral, pointer, class and so on) plus the group bits
// that TraitsOf adds. For int that is Integral, Arithmetic, Scalar, Object and Fundamental,
// 0x11110004; for a pointer it is Pointer, Scalar, Object and Compound, 0x21100010. Test single
// bits, as an equality test with one enumerator fails on these sums.
enum ETypeCategory : uint32_t {
    eCategory_Void = 0x1,
    eCategory_Integral = 0x4,
    eCategory_FloatingPoint = 0x8,
    eCategory_Pointer = 0x10,
    eCategory_Enum = 0x80,
    eCategory_Class = 0x200,
    eCategory_Array = 0x400,
    eCategory_Function = 0x2000,
    eCategory_Arithmetic = 0x10000,
    eCategory_Scalar = 0x100000,
    eCategory_Object = 0x1000000,
    eCategory_Fundamental = 0x10000000,
    eCategory_Compound = 0x20000000,
};

// Independent bits, or-ed together in TypeTraits::properties. TraitsOf gives a plain int 0x3D8 and
// a const int 0x3DA, so qualifiers sit beside the layout facts. Of the calling conventions,
// TraitsOf sets just Cdecl, on function types.
enum ETypeProperty : uint32_t {
    eProperty_Abstract = 0x1,
    eProperty_Const = 0x2,
    eProperty_Empty = 0x4,
    eProperty_Literal = 0x8,
    eProperty_POD = 0x10,
    eProperty_Polymorphic = 0x20,
    eProperty_Signed = 0x40,
    eProperty_StandardLayout = 0x80,
    eProperty_Trivial = 0x100,
    eProperty_TriviallyCopyable = 0x200,
    eProperty_Unsigned = 0x400,
    eProperty_Volatile = 0x800,
    eProperty_Cdecl = 0x1000,
    eProperty_Fastcall = 0x2000,
    eProperty_Stdcall = 0x4000,
    eProperty_Thiscall = 0x8000,
    eProperty_Vectorcall = 0x10000,
};

// Bits of a comparison's flags.
enum ECompareFlags : uint32_t {
    eCompare_IgnoreCV = 0x1,
    eCompare_IgnoreSign = 0x2,
    eCompare_AcceptArithmeticNames = 0x4,
    eCompare_IgnoreEnumNames = 0x8,
    eCompare_IgnoreEnumValues = 0x10,
    eCompare_IgnoreClassNames = 0x20,
    eCompare_IgnoreMemberNames = 0x40,
};

// Kept a plain aggregate with category first: TraitsOf fills it by position in a constant
// expression, so swapping the two fields would silently exchange their meanings.
struct TypeTraits {
    uint32_t category;
    uint32_t properties;

    bool CompareWith(const TypeTraits& other, uint32_t flags) const;
};

// The name of the first property whose bit is in `bits`, from the table index `*position` on
// (0 without `position`); the index moves past every entry looked at. Null at the table's end.
const char* GetPropertyName(uint32_t bits, size_t* position);

class ITypeProperties;
class ITypePropertiesEx;

// One data member of a class: the description of its type, its byte offset and the description of
// the class it belongs to. The parent matters because members are registered process-wide and
// sorted into lists by parent.
class IMemberProperties {
public:
    virtual ~IMemberProperties() = default;
    virtual const char* GetName() const = 0;
    virtual const ITypeProperties* GetTypeProperties() const = 0;
    virtual size_t GetOffset() const = 0;
    virtual const ITypeProperties* GetParentType() const = 0;
    virtual bool CompareWith(const IMemberProperties* other, uint32_t flags) const = 0;
};

class IEnumValue {
public:
    virtual ~IEnumValue() = default;
    virtual const char* GetName() const = 0;
    virtual uint64_t GetValue() const = 0;
    virtual const ITypeProperties* GetParentType() const = 0;
    virtual bool CompareWith(const IEnumValue* other, uint32_t flags) const = 0;
};

// One interface serves all categories. An accessor that does not apply to a category answers null,
// or all ones for rank and extent, so callers check the result or the category bits before using
// it.
class ITypeProperties {
public:
    virtual ~ITypeProperties() = default;
    virtual const TypeTraits& GetTraits() const = 0;
    virtual const char* GetName() const = 0;
    // "this" is the expected type, `other` the one found.
    virtual bool CompareWith(const ITypeProperties* other, uint32_t flags) const = 0;
    virtual const ITypeProperties* GetDecayType() const = 0;
    virtual const ITypeProperties* GetQualifierLessType() const = 0;
    virtual size_t GetSize() const = 0;
    virtual size_t GetAlignment() const = 0;
    // Null for each description class in this header, since none of them overrides
    // GetReferencedTypeEx.
    virtual const ITypeProperties* GetReferencedType() const = 0;
    virtual const ITypeProperties* GetPointedType() const = 0;
    virtual const ITypeProperties* GetElementsType() const = 0;
    virtual size_t GetRank() const = 0;
    virtual size_t GetExtent() const = 0;
    // Null-terminated lists; null for a category without them.
    virtual const IMemberProperties* const* GetMembers() const = 0;
    virtual const IEnumValue* const* GetValues() const = 0;
    virtual const ITypeProperties* GetReturnType() const = 0;
    virtual const ITypeProperties* const* GetArgumentsType() const = 0;
};

// The wider interface used while naming and comparing. The Ex accessors return this same
// interface, so code can go from a pointer to its pointee and on to that type's CompoundName or
// CompareWithEx without a cast.
class ITypePropertiesEx : public ITypeProperties {
public:
    virtual const ITypePropertiesEx* GetReferencedTypeEx() const = 0;
    virtual const ITypePropertiesEx* GetPointedTypeEx() const = 0;
    virtual const ITypePropertiesEx* GetElementsTypeEx() const = 0;
    virtual const ITypePropertiesEx* GetReturnTypeEx() const = 0;
    // Stays a list of ITypeProperties pointers, unlike the other Ex accessors: an array of derived
    // pointers does not convert to an array of base pointers, and GetArgumentsType hands this very
    // list on.
    virtual const ITypeProperties* const* GetArgumentsTypeEx() const = 0;
    virtual const char* GetQualifiedSubTypeName() const = 0;
    // The type's name, a blank when `blank`, then the suffix; returns the characters written.
    virtual size_t CompoundName(const char* suffix, char* buffer, size_t size,
                                bool blank) const = 0;
    virtual bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const = 0;
    virtual const char* GetRawSubTypeName() const = 0;
    // The Gen functions return a new string by value, while the matching Get functions return a
    // plain pointer, which needs storage that outlives the call. CCachedName gives that storage.
    virtual std::string GenName() const = 0;
    virtual std::string GenRawSubTypeName() const = 0;
    virtual std::string GenQualifiedSubTypeName(const char* name) const = 0;
};

// A text built at most once and kept for the life of the process.
class CCachedName {
public:
    // The first caller runs `make`, and threads arriving meanwhile wait for it, so the pointer
    // returned stays valid and unchanged as long as this object lives. Later calls ignore their
    // `make`, so one cache must be used for one text. If `make` throws, the flag stays unset and
    // the next call tries again. `make` must not call Get on the same cache, because
    // std::call_once would wait for itself.
    template <typename Make>
    const char* Get(Make make) const {
        std::call_once(m_once, [&] { m_text = make(); });
        return m_text.c_str();
    }

private:
    // Mutable because descriptions are handed out as const objects, yet fill in their texts on
    // first request.
    mutable std::once_flag m_once;
    mutable std::string m_text;
};

// The common part of every description.
class ATypeProperties : public ITypePropertiesEx {
public:
    explicit ATypeProperties(TypeTraits traits) : m_traits(traits) {}

    const TypeTraits& GetTraits() const override { return m_traits; }
    const char* GetName() const override;
    bool CompareWith(const ITypeProperties* other, uint32_t flags) const override;
    // The plain accessors forward to their Ex counterparts through a virtual call. A category
    // class therefore overrides the Ex version alone, and both interfaces stay in step.
    const ITypeProperties* GetReferencedType() const override { return GetReferencedTypeEx(); }
    const ITypeProperties* GetPointedType() const override { return GetPointedTypeEx(); }
    const ITypeProperties* GetElementsType() const override { return GetElementsTypeEx(); }
    // All ones means "not an array"; zero could not serve, as CArrayPropertiesT reports a rank of
    // 0.
    size_t GetRank() const override { return ~size_t(0); }
    size_t GetExtent() const override { return ~size_t(0); }
    const IMemberProperties* const* GetMembers() const override { return nullptr; }
    const IEnumValue* const* GetValues() const override { return nullptr; }
    const ITypeProperties* GetReturnType() const override { return GetReturnTypeEx(); }
    const ITypeProperties* const* GetArgumentsType() const override { return GetArgumentsTypeEx(); }
    const ITypePropertiesEx* GetReferencedTypeEx() const override { return nullptr; }
    const ITypePropertiesEx* GetPointedTypeEx() const override { return nullptr; }
    const ITypePropertiesEx* GetElementsTypeEx() const override { return nullptr; }
    const ITypePropertiesEx* GetReturnTypeEx() const override { return nullptr; }
    const ITypeProperties* const* GetArgumentsTypeEx() const override { return nullptr; }
    const char* GetQualifiedSubTypeName() const override;
    size_t CompoundName(const char* suffix, char* buffer, size_t size, bool blank) const override;
    const char* GetRawSubTypeName() const override;
    // By default the full name is just the qualified name. Pointers and arrays override this
    // because their names are put together from the name of another type.
    std::string GenName() const override { return GetQualifiedSubTypeName(); }
    std::string GenQualifiedSubTypeName(const char* name) const override;

private:
    TypeTraits m_traits;
    // Separate caches are needed because building one text can ask for another on the same object:
    // GenName calls GetQualifiedSubTypeName. With one shared once flag that nested request would
    // re-enter std::call_once.
    CCachedName m_name, m_qualifiedName, m_rawName;
};

// Category comparisons; `self` is the expected type.
bool Compare_ArithmeticHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                              uint32_t flags);
bool Compare_PointerHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                           uint32_t flags);
bool Compare_EnumHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                        uint32_t flags);
bool Compare_ClassHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                         uint32_t flags);
bool Compare_ArrayHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                         uint32_t flags);
bool Compare_FunctionHelper(const ITypePropertiesEx* self, const ITypePropertiesEx* other,
                            uint32_t flags);

// Walks two null-terminated lists together and stops at the first pair that differs (false).
// When one list is longer, its next element goes to `missing` (this list) or `unexpected` (the
// other) and the answer is false.
template <typename E, typename Compare>
bool CompareLists(const E* const* mine, const E* const* others, uint32_t flags, const E** missing,
                  const E** unexpected, Compare compare) {
    *missing = nullptr;
    *unexpected = nullptr;
    // A null list counts as an empty one. With lists of two and one elements whose first pair
    // matches, the second round finds b null, sets `missing` to the second element and returns
    // false. If a pair differs instead, both outputs stay null, which lets the caller tell a
    // mismatch from a difference in length. Elements are paired by position, so the same members
    // registered in another order do not match.
    size_t i = 0;
    for (;; ++i) {
        const E* a = mine ? mine[i] : nullptr;
        const E* b = others ? others[i] : nullptr;
        if (a == nullptr || b == nullptr) {
            *missing = a;
            *unexpected = b;
            return a == nullptr && b == nullptr;
        }
        if (!compare(a, b, flags)) {
            return false;
        }
    }
}
template <typename E>
bool CompareLists(const E* const* mine, const E* const* others, uint32_t flags, const E** missing,
                  const E** unexpected) {
    return CompareLists(mine, others, flags, missing, unexpected,
                        [](const E* a, const E* b, uint32_t f) { return a->CompareWith(b, f); });
}

// How a class or an enumeration is named and what it registers; specialised per type.
template <typename T>
struct TypeRegistration {
    // Null marks a type without a registration, which is then named "?" and gets no members or
    // values registered. Specialise for the type without const or volatile, since the lookups
    // strip both, and declare the specialisation before the type's description is first used. The
    // name must be a constant expression because it is tested in an `if constexpr`.
    static constexpr const char* name = nullptr;
    static void Register(const ITypeProperties* self) {}
};

// Names of the fundamental types; "?" for a type without one.
template <typename T>
struct FundamentalName {
    // Reached by arithmetic types missing from the table below, such as wchar_t or long double,
    // and by pointers and functions when their raw name is asked for.
    static constexpr const char* name = "?";
};
#define RTTP_FUNDAMENTAL_NAME(T, text)            \
    template <>                                   \
    struct FundamentalName<T> {                   \
        static constexpr const char* name = text; \
    }
RTTP_FUNDAMENTAL_NAME(void, "void");
RTTP_FUNDAMENTAL_NAME(bool, "bool");
// char, signed char and unsigned char are three distinct types in C++, so each needs its own
// entry. The same holds for long and long long, which have equal size here but different names.
RTTP_FUNDAMENTAL_NAME(char, "char");
RTTP_FUNDAMENTAL_NAME(signed char, "signed char");
RTTP_FUNDAMENTAL_NAME(unsigned char, "unsigned char");
RTTP_FUNDAMENTAL_NAME(short, "short");
RTTP_FUNDAMENTAL_NAME(unsigned short, "unsigned short");
RTTP_FUNDAMENTAL_NAME(int, "int");
RTTP_FUNDAMENTAL_NAME(unsigned int, "unsigned int");
RTTP_FUNDAMENTAL_NAME(long, "long");
RTTP_FUNDAMENTAL_NAME(unsigned long, "unsigned long");
RTTP_FUNDAMENTAL_NAME(long long, "long long");
RTTP_FUNDAMENTAL_NAME(unsigned long long, "unsigned long long");
RTTP_FUNDAMENTAL_NAME(float, "float");
RTTP_FUNDAMENTAL_NAME(double, "double");
#undef RTTP_FUNDAMENTAL_NAME

// Stops the build on a platform with other widths, where "long" would name a type of another size
// and records taken as compatible by name could differ in layout.
static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8 && sizeof(wchar_t) == 4,
              "the fundamental table is the Mac's");

// Classifies T without its qualifiers, then adds const and volatile from T itself at the end. The
// order of the tests mirrors CategoryPropertiesT; a new category must be added to both, or a
// description's traits would disagree with the class that implements it.
template <typename T>
constexpr TypeTraits TraitsOf() {
    constexpr uint32_t kScalarObject = eCategory_Scalar | eCategory_Object;
    constexpr uint32_t kArithmetic = eCategory_Arithmetic | kScalarObject | eCategory_Fundamental;
    constexpr uint32_t kBasic = eProperty_Literal | eProperty_POD | eProperty_StandardLayout |
                                eProperty_Trivial | eProperty_TriviallyCopyable;
    using U = std::remove_cv_t<T>;
    TypeTraits t{0, 0};
    if constexpr (std::is_void_v<U>) {
        t = {eCategory_Void | eCategory_Fundamental, 0};
    } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
        t.category = (std::is_integral_v<U> ? uint32_t(eCategory_Integral)
                                            : uint32_t(eCategory_FloatingPoint)) |
                     kArithmetic;
        // bool counts as unsigned and floating-point types as signed, because that is how the
        // standard traits answer.
        t.properties = kBasic | (std::is_signed_v<U> ? uint32_t(eProperty_Signed) : 0u) |
                       (std::is_unsigned_v<U> ? uint32_t(eProperty_Unsigned) : 0u);
    } else if constexpr (std::is_pointer_v<U> || std::is_enum_v<U>) {
        t.category =
            (std::is_pointer_v<U> ? uint32_t(eCategory_Pointer) : uint32_t(eCategory_Enum)) |
            kScalarObject | eCategory_Compound;
        t.properties = kBasic;
    } else if constexpr (std::is_function_v<U>) {
        t = {eCategory_Function | eCategory_Compound, eProperty_Cdecl};
    } else {
        t.category = (std::is_array_v<U> ? uint32_t(eCategory_Array) : uint32_t(eCategory_Class)) |
                     eCategory_Object | eCategory_Compound;
        uint32_t p = 0;
        // Only classes are asked about being abstract, empty or polymorphic. Arrays share this
        // branch and go straight to the layout properties, which hold for an array when they hold
        // for its element.
        if constexpr (std::is_class_v<U>) {
            p |= (std::is_abstract_v<U> ? uint32_t(eProperty_Abstract) : 0u) |
                 (std::is_empty_v<U> ? uint32_t(eProperty_Empty) : 0u) |
                 (std::is_polymorphic_v<U> ? uint32_t(eProperty_Polymorphic) : 0u);
        }
        // Literal is approximated by trivial destructibility, so it does not prove that the type
        // has a constexpr constructor. POD is derived as trivial plus standard layout.
        p |= (std::is_trivially_destructible_v<U> ? uint32_t(eProperty_Literal) : 0u) |
             (std::is_trivial_v<U> && std::is_standard_layout_v<U> ? uint32_t(eProperty_POD) : 0u) |
             (std::is_standard_layout_v<U> ? uint32_t(eProperty_StandardLayout) : 0u) |
             (std::is_trivial_v<U> ? uint32_t(eProperty_Trivial) : 0u) |
             (std::is_trivially_copyable_v<U> ? uint32_t(eProperty_TriviallyCopyable) : 0u);
        t.properties = p;
    }
    // Tests T and not U, from which the qualifiers are gone. For an array of const elements the
    // trait is true as well, so the array is marked const too.
    if constexpr (std::is_const_v<T>) {
        t.properties |= eProperty_Const;
    }
    if constexpr (std::is_volatile_v<T>) {
        t.properties |= eProperty_Volatile;
    }
    return t;
}

template <typename T>
class CTypePropertiesT;

// Declared ahead of the category classes because their accessors call it, while its definition
// needs CTypePropertiesT, which derives from them.
template <typename T>
const ITypePropertiesEx* DescriptionOf();

template <typename T>
class ATypePropertiesBaseT : public ATypeProperties {
public:
    ATypePropertiesBaseT() : ATypeProperties(TraitsOf<T>()) {}

    // Related descriptions are looked up at each call and not stored. Constructing a description
    // thus touches no other one, and a record that holds a pointer to its own type causes no
    // endless construction. Decay turns int[4] into int* and a function into a pointer to it.
    const ITypeProperties* GetDecayType() const override {
        return DescriptionOf<std::decay_t<T>>();
    }
    const ITypeProperties* GetQualifierLessType() const override {
        return DescriptionOf<std::remove_cv_t<T>>();
    }
    // Void and function types have no size, so zero stands for "none"; AObjectPropertiesT replaces
    // both answers for the types that have one.
    size_t GetSize() const override { return 0; }
    size_t GetAlignment() const override { return 0; }
    std::string GenRawSubTypeName() const override {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_class_v<U> || std::is_enum_v<U>) {
            // The check must come first, since building a std::string from a null pointer is
            // undefined. Being resolved at compile time, it needs no test at run time.
            if constexpr (TypeRegistration<U>::name != nullptr) {
                return TypeRegistration<U>::name;
            }
            return "?";
        } else {
            return FundamentalName<U>::name;
        }
    }
    std::string GenQualifiedSubTypeName(const char* name) const override {
        return ATypeProperties::GenQualifiedSubTypeName(name);
    }
};

template <typename T>
class AObjectPropertiesT : public ATypePropertiesBaseT<T> {
public:
    // Needs T to be complete. As a pointer's description refers to that of its pointee, a member
    // pointing to a class that is only forward-declared will not compile when registered.
    size_t GetSize() const override { return sizeof(T); }
    size_t GetAlignment() const override { return alignof(T); }
};

template <typename T>
class AScalarPropertiesT : public AObjectPropertiesT<T> {};

template <typename T>
class AArithmeticPropertiesT : public AScalarPropertiesT<T> {
public:
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_ArithmeticHelper(this, other, flags);
    }
};

template <typename T>
class CIntegralPropertiesT : public AArithmeticPropertiesT<T> {};
template <typename T>
class CFloatingPointPropertiesT : public AArithmeticPropertiesT<T> {};

template <typename T>
class CPointerPropertiesT : public AScalarPropertiesT<T> {
public:
    using Pointed = std::remove_pointer_t<std::remove_cv_t<T>>;
    // Only the pointer's own qualifiers are dropped: for `const int* const` this is the
    // description of const int, while the outer const stays in this description's traits.
    const ITypePropertiesEx* GetPointedTypeEx() const override { return DescriptionOf<Pointed>(); }
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_PointerHelper(this, other, flags);
    }
    // The pointee supplies its name with a blank and a star, giving "int *" for int*. That text
    // then goes through GenQualifiedSubTypeName as the base name, so the pointer's own qualifiers
    // are handled apart from the pointee's.
    std::string GenName() const override {
        char name[128];
        GetPointedTypeEx()->CompoundName("*", name, sizeof(name), true);
        return this->GenQualifiedSubTypeName(name);
    }
};

template <typename T>
class CArrayPropertiesT : public AObjectPropertiesT<T> {
public:
    using Element = std::remove_extent_t<T>;
    size_t GetRank() const override { return 0; }
    size_t GetExtent() const override { return std::extent_v<T>; }
    // Peels off one dimension: the element of int[2][3] is int[3], which is itself described as an
    // array.
    const ITypePropertiesEx* GetElementsTypeEx() const override { return DescriptionOf<Element>(); }
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_ArrayHelper(this, other, flags);
    }
    std::string GenRawSubTypeName() const override {
        if (std::extent_v<T> == 0) {
            return "[]";
        }
        // Appended in steps: g++ 12 warns falsely on the sum at -O3.
        std::string name = "[";
        name += std::to_string(unsigned(std::extent_v<T>));
        name += "]";
        return name;
    }
    // Joins the element's name and the cached bracket text without a blank, so int[16] becomes
    // "int[16]".
    std::string GenName() const override {
        char name[128];
        GetElementsTypeEx()->CompoundName(this->GetRawSubTypeName(), name, sizeof(name), false);
        return name;
    }
};

// Registered members and values of the process, built into each type's list on first use.
const IMemberProperties* const* CollectMembers(const ITypeProperties* parent);
const IEnumValue* const* CollectValues(const ITypeProperties* parent);

template <typename T>
class CEnumPropertiesT : public AScalarPropertiesT<T> {
public:
    // Registration is put off until the values are first asked for. Register has to run before
    // CollectValues, which can find only what is already registered, and call_once keeps a second
    // thread from registering the values twice. A Register function must not ask its own
    // description for its values, as that would re-enter the same flag.
    const IEnumValue* const* GetValues() const override {
        std::call_once(m_once, [this] {
            TypeRegistration<std::remove_cv_t<T>>::Register(this);
            m_values = CollectValues(this);
        });
        return m_values;
    }
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_EnumHelper(this, other, flags);
    }

private:
    mutable std::once_flag m_once;
    mutable const IEnumValue* const* m_values = nullptr;
};

template <typename T>
class CClassPropertiesT : public AObjectPropertiesT<T> {
public:
    // Works as GetValues does for enumerations. Registering a member fetches the description of
    // its type but not that type's members, so nested and self-referring records do not re-enter
    // this flag. T and const T are separate descriptions, and each registers its own set of
    // members with itself as the parent.
    const IMemberProperties* const* GetMembers() const override {
        std::call_once(m_once, [this] {
            TypeRegistration<std::remove_cv_t<T>>::Register(this);
            m_members = CollectMembers(this);
        });
        return m_members;
    }
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_ClassHelper(this, other, flags);
    }

private:
    mutable std::once_flag m_once;
    mutable const IMemberProperties* const* m_members = nullptr;
};

// Left undefined on purpose of matching: only the plain R(A...) form has a specialisation, so
// describing a variadic or noexcept function type fails to compile.
template <typename T>
struct FunctionParts;
template <typename R, typename... A>
struct FunctionParts<R(A...)> {
    using Return = R;
    // Built once per signature and ended by null, as CompareLists expects: int(int, float) gives
    // int, float, null, and a function without parameters gives just the null.
    static const ITypeProperties* const* Arguments() {
        static const ITypeProperties* const list[] = {DescriptionOf<A>()..., nullptr};
        return list;
    }
};

template <typename T>
class CFunctionPropertiesT : public ATypePropertiesBaseT<T> {
public:
    const ITypePropertiesEx* GetReturnTypeEx() const override {
        return DescriptionOf<typename FunctionParts<T>::Return>();
    }
    const ITypeProperties* const* GetArgumentsTypeEx() const override {
        return FunctionParts<T>::Arguments();
    }
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return Compare_FunctionHelper(this, other, flags);
    }
};

template <typename T>
class CVoidPropertiesT : public ATypePropertiesBaseT<T> {
public:
    // Void has no parts to compare, so `other` is not looked at, and the answer is true even for a
    // description of another category. Differences in category or qualifiers must be found outside
    // this function.
    bool CompareWithEx(const ITypePropertiesEx* other, uint32_t flags) const override {
        return true;
    }
};

// The tests use U so that const int is still integral, but the chosen class receives T and keeps
// the qualifiers. Naming the classes that are not chosen does not instantiate them, so sizeof is
// never applied to void or to a function. Whatever passes no test is treated as a class.
template <typename T, typename U = std::remove_cv_t<T>>
using CategoryPropertiesT = std::conditional_t<
    std::is_void_v<U>, CVoidPropertiesT<T>,
    std::conditional_t<
        std::is_integral_v<U>, CIntegralPropertiesT<T>,
        std::conditional_t<
            std::is_floating_point_v<U>, CFloatingPointPropertiesT<T>,
            std::conditional_t<
                std::is_pointer_v<U>, CPointerPropertiesT<T>,
                std::conditional_t<
                    std::is_enum_v<U>, CEnumPropertiesT<T>,
                    std::conditional_t<
                        std::is_array_v<U>, CArrayPropertiesT<T>,
                        std::conditional_t<std::is_function_v<U>, CFunctionPropertiesT<T>,
                                           CClassPropertiesT<T>>>>>>>>;

template <typename T>
class CTypePropertyTreeBaseNode : public CategoryPropertiesT<T> {};

template <typename T>
class CTypePropertiesT : public CTypePropertyTreeBaseNode<T> {
public:
    // The one description of T, built on first use.
    static const CTypePropertiesT& GetSingleton() {
        // A function-local static is initialised once even when threads race for it, and being a
        // template member it exists separately for each T. int and const int therefore have
        // different descriptions at different addresses.
        static const CTypePropertiesT description;
        return description;
    }
};

template <typename T>
const ITypePropertiesEx* DescriptionOf() {
    return &CTypePropertiesT<T>::GetSingleton();
}

// Whether `description` describes a type compatible with T.
template <typename T>
bool CompareWith(const ITypeProperties* description, uint32_t flags) {
    // The given description is the expected type and T the one found; the order matters for the
    // log. A null description is never compatible.
    return description != nullptr && description->CompareWith(DescriptionOf<T>(), flags);
}

class CMemberProperties : public IMemberProperties {
public:
    // Creates a member and links it into the process's list, which deletes it at exit.
    static const CMemberProperties* Register(const char* name, const ITypeProperties* type,
                                             size_t offset, const ITypeProperties* parent);

    const char* GetName() const override { return m_pszName; }
    const ITypeProperties* GetTypeProperties() const override { return m_pType; }
    size_t GetOffset() const override { return m_offset; }
    const ITypeProperties* GetParentType() const override { return m_pParent; }
    bool CompareWith(const IMemberProperties* other, uint32_t flags) const override;

private:
    // Private, so that members come into being through Register, which also links them into the
    // list that owns them.
    CMemberProperties(const char* name, const ITypeProperties* type, size_t offset,
                      const ITypeProperties* parent)
        : m_pszName(name), m_pType(type), m_offset(offset), m_pParent(parent) {}

    // The pointer is stored and the text is not copied, so it must live as long as the member
    // does. RTTP_REGISTER_MEMBER passes a string literal, which satisfies this.
    const char* m_pszName;
    const ITypeProperties* m_pType;
    // Bytes from the start of the class, padding included: in a record of an int followed by a
    // double, the double is at 8.
    size_t m_offset;
    const ITypeProperties* m_pParent;
};

class CEnumValue : public IEnumValue {
public:
    static const CEnumValue* Register(const char* name, uint64_t value,
                                      const ITypeProperties* parent);

    const char* GetName() const override { return m_pszName; }
    uint64_t GetValue() const override { return m_value; }
    const ITypeProperties* GetParentType() const override { return m_pParent; }
    bool CompareWith(const IEnumValue* other, uint32_t flags) const override;

private:
    CEnumValue(const char* name, uint64_t value, const ITypeProperties* parent)
        : m_pszName(name), m_value(value), m_pParent(parent) {}

    const char* m_pszName;
    // Wide enough for any enumeration's value. A negative enumerator converted to this type wraps,
    // so -1 becomes 0xFFFFFFFFFFFFFFFF.
    uint64_t m_value;
    const ITypeProperties* m_pParent;
};

// Registers member `member` of class `Class` inside a TypeRegistration<Class>::Register.
#define RTTP_REGISTER_MEMBER(Class, member, parent)                                 \
    ::RunTimeTypeProperties::CMemberProperties::Register(                           \
        #member, ::RunTimeTypeProperties::DescriptionOf<decltype(Class::member)>(), \
        offsetof(Class, member), parent)

// Prints a value of a described type; returns the characters written.
size_t ToString(const void* value, const ITypeProperties* type, char* buffer, size_t size);
size_t ToString_Array(const void* value, const ITypeProperties* type, char* buffer, size_t size);
size_t ToString_Enum(const void* value, const ITypeProperties* type, char* buffer, size_t size);
// The registered value of an enumeration that `value` holds, or null.
const IEnumValue* GetEnumValue(const ITypeProperties* type, const void* value);

}  // namespace RunTimeTypeProperties
