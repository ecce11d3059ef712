/*
 * Makes 16-byte UUID objects from random numbers, separate bytes, a byte struct or text, and boxes
 * 32-bit keyed-archiver values. The UUID constructors first gather 16 bytes and hand them to
 * NewUUID, which copies them into a new object. Functions that take an object back go through As,
 * so a reference it turns down gives null or zero instead of a bad read. The random engine and the
 * table of constant UUIDs last for the whole process, each behind its own mutex.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

// The cast is unchecked, so the caller must already know that other is a UUID.
bool __CFUUID::Equal(const __CFObject& other) const {
    return std::memcmp(static_cast<const __CFUUID&>(other).bytes, bytes, 16) == 0;
}

// Covers the same 16 bytes that Equal compares, so equal UUIDs hash alike.
CFHashCode __CFUUID::Hash() const {
    CFHashCode h = 0;
    for (UInt8 b : bytes) {
        h = h * 131 + b;
    }
    return h;
}

std::string __CFUUID::Describe() const {
    // 32 hex digits, 4 hyphens and the terminator take 37 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
}

std::string __CFKeyedArchiverUID::Describe() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "<CFKeyedArchiverUID>{value = %u}", value);
    return buf;
}

namespace {
__CFUUID* NewUUID(const UInt8* b) {
    auto* u = new __CFUUID;
    std::memcpy(u->bytes, b, 16);
    return u;
}
// Returns -1 for a character that is not a hex digit; 'b' and 'B' both give 11.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}
}  // namespace

CFTypeID CFUUIDGetTypeID() { return kCFTypeIDUUID; }

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
    // Never deleted, so a call made while the process is exiting still finds them alive.
    static std::mutex* lock = new std::mutex;
    static std::mt19937_64* engine = new std::mt19937_64(std::random_device()());
    UInt8 b[16];
    {
        // The engine changes its state on each draw and has no locking of its own.
        std::lock_guard<std::mutex> hold(*lock);
        uint64_t x = (*engine)(), y = (*engine)();
        std::memcpy(b, &x, 8);
        std::memcpy(b + 8, &y, 8);
    }
    // Marks the UUID as version 4 with the standard variant: a byte 6 of FF becomes 4F, a byte 8
    // of FF becomes BF.
    b[6] = static_cast<UInt8>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<UInt8>((b[8] & 0x3F) | 0x80);
    return NewUUID(b);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4,
                                UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10,
                                UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15) {
    const UInt8 b[16] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    return NewUUID(b);
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    return NewUUID(reinterpret_cast<const UInt8*>(&bytes));
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) {
    auto* s = As<__CFString>(uuidStr, kCFTypeIDString);
    if (!s) {
        return nullptr;
    }
    std::u16string_view t = s->utf16;
    // 36 characters plus two braces make 38; the braces are accepted only as a pair.
    if (t.size() == 38 && t.front() == u'{' && t.back() == u'}') {
        t = t.substr(1, 36);
    }
    if (t.size() != 36) {
        return nullptr;
    }
    UInt8 b[16];
    size_t n = 0;
    // i counts characters and n bytes. Each group between hyphens has an even length, so a digit
    // pair never straddles a hyphen and i + 1 stays below 36. "7F" gives 7 * 16 + 15 = 127.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != u'-') {
                return nullptr;
            }
            ++i;
            continue;
        }
        int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
        if (hi < 0 || lo < 0) {
            return nullptr;
        }
        b[n++] = static_cast<UInt8>(hi * 16 + lo);
        i += 2;
    }
    return NewUUID(b);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3,
                                         UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9,
                                         UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                         UInt8 b15) {
    static std::mutex* lock = new std::mutex;
    static auto* constants = new std::map<std::string, CFUUIDRef>;
    const UInt8 b[16] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    // The explicit length keeps zero bytes in the key.
    std::string key(reinterpret_cast<const char*>(b), 16);
    // Held across both lookup and insertion, so two threads asking for the same bytes get one
    // object.
    std::lock_guard<std::mutex> hold(*lock);
    auto it = constants->find(key);
    if (it != constants->end()) {
        return it->second;
    }
    __CFUUID* u = NewUUID(b);
    // Later callers receive this same pointer without a retain, so their releases must not destroy
    // it.
    u->MakeImmortal();
    constants->emplace(key, u);
    return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    // Stays all zero when As rejects the reference.
    CFUUIDBytes out{};
    if (auto* u = As<__CFUUID>(uuid, kCFTypeIDUUID)) {
        std::memcpy(&out, u->bytes, 16);
    }
    return out;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    auto* u = As<__CFUUID>(uuid, kCFTypeIDUUID);
    return u ? CFImpl::NewString(u->Describe()) : nullptr;
}

CFTypeID _CFKeyedArchiverUIDGetTypeID() { return kCFTypeIDKeyedArchiverUID; }

CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef, UInt32 value) {
    return new __CFKeyedArchiverUID(value);
}

// Zero is also a legal value, so the result alone does not show that uid was rejected.
UInt32 _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef uid) {
    auto* u = As<__CFKeyedArchiverUID>(uid, kCFTypeIDKeyedArchiverUID);
    return u ? u->value : 0;
}
