// The objects behind CoreFoundation's references: one C++ class per CF type on a common,
// reference-counted base. Every call checks the type of what it is given and answers a
// reference of another type as it would answer null.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

enum : CFTypeID {
    kCFTypeIDNull = 1,
    kCFTypeIDString,
    kCFTypeIDNumber,
    kCFTypeIDBoolean,
    kCFTypeIDData,
    kCFTypeIDArray,
    kCFTypeIDDictionary,
    kCFTypeIDUUID,
    kCFTypeIDKeyedArchiverUID,
    kCFTypeIDError,
    kCFTypeIDRunLoop,
    kCFTypeIDRunLoopSource,
    kCFTypeIDRunLoopTimer,
    kCFTypeIDRunLoopObserver,
    kCFTypeIDSocket,
    kCFTypeIDReadStream,
    kCFTypeIDWriteStream,
    kCFTypeIDNotificationCenter,
    kCFTypeIDBundle,
    kCFTypeIDURL,
    kCFTypeIDFirstFree,
};

struct __CFObject {
    explicit __CFObject(CFTypeID type) : typeID(type) {}
    virtual ~__CFObject() = default;
    __CFObject(const __CFObject&) = delete;
    __CFObject& operator=(const __CFObject&) = delete;

    // Called only with an object of the same type.
    virtual bool Equal(const __CFObject& other) const { return this == &other; }
    virtual CFHashCode Hash() const { return reinterpret_cast<uintptr_t>(this) >> 4; }
    virtual std::string Describe() const;

    void MakeImmortal() { refs.store(kImmortal, std::memory_order_relaxed); }

    static constexpr CFIndex kImmortal = CFIndex(1) << 60;
    const CFTypeID typeID;
    std::atomic<CFIndex> refs{1};
};

namespace CFImpl {

inline const __CFObject* Object(CFTypeRef cf) { return static_cast<const __CFObject*>(cf); }

// The object as T when it is of the type, else null.
template <class T>
const T* As(CFTypeRef cf, CFTypeID type) {
    return cf && Object(cf)->typeID == type ? static_cast<const T*>(Object(cf)) : nullptr;
}
template <class T>
T* AsMutable(CFTypeRef cf, CFTypeID type) {
    return const_cast<T*>(As<T>(cf, type));
}

// Text conversions shared by strings, property lists and descriptions.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
// False for an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

}  // namespace CFImpl

struct __CFString : __CFObject {
    __CFString() : __CFObject(kCFTypeIDString) {}
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override { return utf8; }
    // Sets both forms from UTF-16 (utf8Valid false when it holds an unpaired surrogate).
    void SetUtf16(std::u16string text);

    std::u16string utf16;
    std::string utf8;
    bool utf8Valid = true;
    bool mutableForm = false;
};

struct __CFNumber : __CFObject {
    __CFNumber() : __CFObject(kCFTypeIDNumber) {}
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;

    CFNumberType type = kCFNumberSInt32Type;
    bool isFloat = false;
    bool isUnsigned64 = false;  // integer above INT64_MAX, held in u
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

struct __CFBoolean : __CFObject {
    explicit __CFBoolean(bool v) : __CFObject(kCFTypeIDBoolean), value(v) {}
    std::string Describe() const override { return value ? "true" : "false"; }
    const bool value;
};

struct __CFNull : __CFObject {
    __CFNull() : __CFObject(kCFTypeIDNull) {}
    std::string Describe() const override { return "<CFNull>"; }
};

struct __CFData : __CFObject {
    __CFData() : __CFObject(kCFTypeIDData) {}
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;
    std::vector<UInt8> bytes;
    bool mutableForm = false;
};

// How a collection holds its members: CF objects (retained, CFEqual) or bare pointers.
struct CFMemberRules {
    bool cfTypes = true;
    void Retain(const void* v) const;
    void Release(const void* v) const;
    bool Equal(const void* a, const void* b) const;
    CFHashCode Hash(const void* v) const;
};

struct __CFArray : __CFObject {
    __CFArray() : __CFObject(kCFTypeIDArray) {}
    ~__CFArray() override;
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override { return values.size(); }
    std::string Describe() const override;
    std::vector<const void*> values;
    CFMemberRules rules;
    bool mutableForm = false;
};

struct __CFDictionary : __CFObject {
    __CFDictionary() : __CFObject(kCFTypeIDDictionary) {}
    ~__CFDictionary() override;
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override { return keys.size(); }
    std::string Describe() const override;

    // The index of a key, or -1.
    CFIndex Find(const void* key) const;
    void Set(const void* key, const void* value);  // adds or replaces
    void RemoveAt(size_t index);
    void Reindex();

    std::vector<const void*> keys;
    std::vector<const void*> values;
    std::unordered_multimap<CFHashCode, size_t> index;
    CFMemberRules keyRules;
    CFMemberRules valueRules;
    bool mutableForm = false;
};

struct __CFUUID : __CFObject {
    __CFUUID() : __CFObject(kCFTypeIDUUID) {}
    bool Equal(const __CFObject& other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;
    UInt8 bytes[16] = {};
};

struct __CFKeyedArchiverUID : __CFObject {
    explicit __CFKeyedArchiverUID(UInt32 v) : __CFObject(kCFTypeIDKeyedArchiverUID), value(v) {}
    bool Equal(const __CFObject& other) const override {
        return static_cast<const __CFKeyedArchiverUID&>(other).value == value;
    }
    CFHashCode Hash() const override { return value; }
    std::string Describe() const override;
    const UInt32 value;
};

struct __CFError : __CFObject {
    __CFError() : __CFObject(kCFTypeIDError) {}
    std::string Describe() const override { return description; }
    CFIndex code = 0;
    std::string description;
};

namespace CFImpl {
// A new error for the out parameter (when there is one).
void SetError(CFErrorRef* error, CFIndex code, const std::string& description);
CFStringRef NewString(std::string_view utf8);
// A new string from UTF-16 units; null when asked to refuse unpaired surrogates and one is there.
CFStringRef NewStringUtf16(std::u16string text);
}  // namespace CFImpl
