/*
 * Implements the string objects on a UTF-16 text that is authoritative, with a UTF-8 copy kept
 * beside it. Byte input is decoded strictly to UTF-16 first, so malformed data yields null instead
 * of a damaged string. Later changes to the text go through SetUtf16, which rebuilds the UTF-8
 * copy and records whether it is exact. Lengths, indexes, comparison and hashing work on UTF-16
 * units, while C string output, pointers and formatting draw on the UTF-8 copy. The public
 * functions first check the type of their string arguments, and mostly answer a failed check with
 * null, zero or false.
 */
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

#include <CoreFoundation/CFFormat.h>
#include <CoreFoundation/CFUTF8.h>

#include "platform/mac/corefoundation/CFInternal.h"

// Decodes strict UTF-8 to UTF-16 and counts the resulting units. Either output pointer may be
// null, so a caller can validate or measure without building text. On failure, out may hold the
// part decoded so far and units is not written.
bool _CFUTF8Decode(std::string_view in, std::u16string* out, size_t* units) {
    if (out) {
        out->clear();
        // A sequence never produces more UTF-16 units than it has bytes, so this one reservation
        // is enough.
        out->reserve(in.size());
    }
    size_t count = 0;
    size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes from i. This must come before the loop below, which
        // reads in[i + extra].
        if (in.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six low bits. For E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects what the lead byte alone cannot rule out: overlong three and four byte forms,
        // encoded surrogates, and values above 0x10FFFF.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        count += cp >= 0x10000 ? 2 : 1;
        if (out && cp >= 0x10000) {
            // Splits the value into a surrogate pair. 0x1F600 becomes 0xF600, whose top ten bits
            // 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (out) {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    if (units) {
        *units = count;
    }
    return true;
}

namespace CFImpl {

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    return _CFUTF8Decode(in, &out, nullptr);
}

// Always produces well-formed UTF-8, even for bad input. The result is false if a surrogate had no
// partner, which tells the caller that the output does not convert back to the same text.
bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    bool ok = true;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // Joins a pair into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra increment of i keeps the low half from being seen again as
            // unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            ok = false;
            // An unpaired surrogate has no UTF-8 form, so the replacement character takes its
            // place and the loop goes on.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return ok;
}

// Returns null for malformed UTF-8. Otherwise the caller owns the new string.
CFStringRef NewString(std::string_view utf8) {
    std::u16string u;
    if (!Utf8ToUtf16(utf8, u)) {
        return nullptr;
    }
    auto* s = new __CFString;
    s->utf16 = std::move(u);
    // Decoding succeeded, so the given bytes are already the exact UTF-8 form and need no encoding
    // back.
    s->utf8.assign(utf8);
    return s;
}

// Unlike NewString this does not reject text: unpaired surrogates are kept in utf16 and show up as
// a false utf8Valid.
CFStringRef NewStringUtf16(std::u16string text) {
    auto* s = new __CFString;
    s->SetUtf16(std::move(text));
    return s;
}

}  // namespace CFImpl

using CFImpl::As;

// Keeps both forms in step, so changes to the text should come through here. utf16 is assigned
// first because the conversion reads the member, not the moved-from argument.
void __CFString::SetUtf16(std::u16string text) {
    utf16 = std::move(text);
    utf8Valid = CFImpl::Utf16ToUtf8(utf16, utf8);
}

// The cast is unchecked, so other must already be known to be a string. Units are compared
// exactly, so composed and decomposed spellings of a character differ.
bool __CFString::Equal(const __CFObject& other) const {
    return static_cast<const __CFString&>(other).utf16 == utf16;
}

// Uses the same field as Equal, so equal strings hash alike whether or not they are mutable.
CFHashCode __CFString::Hash() const { return std::hash<std::u16string>()(utf16); }

namespace {

const __CFString* Str(CFStringRef s) { return As<__CFString>(s, kCFTypeIDString); }

// Turns bytes into UTF-16 and returns false for malformed input or an encoding not listed. After a
// failure out may hold partial text, so it must be discarded.
bool DecodeBytes(const UInt8* bytes, size_t n, CFStringEncoding encoding, bool external,
                 std::u16string& out) {
    out.clear();
    const char* p = reinterpret_cast<const char*>(bytes);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // The byte order mark is dropped only for external data. Otherwise it stays in the text as
        // U+FEFF.
        if (external && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
            p += 3;
            n -= 3;
        }
        return CFImpl::Utf8ToUtf16(std::string_view(p, n), out);
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        // Only the shared ASCII range is taken for the Mac Roman bytes.
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] > 0x7F) {
                return false;
            }
            out.push_back(bytes[i]);
        }
        return true;
    case kCFStringEncodingISOLatin1:
        for (size_t i = 0; i < n; ++i) {
            // Latin-1 byte values equal the first 256 Unicode code points, so widening is the
            // whole conversion.
            out.push_back(bytes[i]);
        }
        return true;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: {
        if (n % 2) {
            return false;
        }
        bool big = encoding == kCFStringEncodingUTF16BE;
        size_t i = 0;
        // Only the encoding without a stated byte order looks for a mark, and it does so whatever
        // external says. With no mark the bytes are read as little-endian. The BE and LE forms
        // keep a leading mark as text.
        if (encoding == kCFStringEncodingUTF16 && n >= 2) {
            if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
                big = true;
                i = 2;
            } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
                i = 2;
            }
        }
        for (; i < n; i += 2) {
            // Bytes 00 41 give 0x0041 when big is set and 0x4100 when it is not.
            out.push_back(static_cast<char16_t>(big ? (bytes[i] << 8) | bytes[i + 1]
                                                    : (bytes[i + 1] << 8) | bytes[i]));
        }
        return true;
    }
    default:
        return false;
    }
}

// The text in the encoding; false when a character has no form in it.
bool EncodeText(const __CFString& s, CFStringEncoding encoding, std::string& out) {
    out.clear();
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // With an unpaired surrogate in the text, utf8 holds replacement characters, so handing it
        // out would silently change the text.
        if (!s.utf8Valid) {
            return false;
        }
        out = s.utf8;
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1: {
        // Up to this limit a UTF-16 unit and its byte have the same value. Surrogates lie far
        // above it, so characters outside the basic plane are refused too.
        char16_t limit = encoding == kCFStringEncodingISOLatin1 ? 0xFF : 0x7F;
        for (char16_t c : s.utf16) {
            if (c > limit) {
                return false;
            }
            out.push_back(static_cast<char>(c));
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

CFTypeID CFStringGetTypeID() { return kCFTypeIDString; }

// The text ends at the first zero byte. It is passed as internal data, so a leading UTF-8 byte
// order mark is kept.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) {
        return nullptr;
    }
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    // Null bytes are accepted with a count of zero, which makes an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0)) {
        return nullptr;
    }
    std::u16string u;
    if (!DecodeBytes(bytes, static_cast<size_t>(numBytes), encoding, isExternalRepresentation, u)) {
        return nullptr;
    }
    return CFImpl::NewStringUtf16(std::move(u));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (!chars && numChars > 0)) {
        return nullptr;
    }
    std::u16string u(static_cast<size_t>(numChars), u'\0');
    for (CFIndex i = 0; i < numChars; ++i) {
        u[static_cast<size_t>(i)] = static_cast<char16_t>(chars[i]);
    }
    return CFImpl::NewStringUtf16(std::move(u));
}

// An immutable string can be shared, so the copy is the same object with one more reference. A
// mutable one is duplicated, so later appends do not show in the copy. Either way the caller has a
// reference to release.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    const __CFString* s = Str(str);
    if (!s) {
        return nullptr;
    }
    if (!s->mutableForm) {
        return static_cast<CFStringRef>(CFRetain(s));
    }
    return CFImpl::NewStringUtf16(s->utf16);
}

namespace {
std::string DescribeCF(const void* cf) { return CFImpl::Object(cf)->Describe(); }
}  // namespace

CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFTypeRef, CFStringRef format, ...) {
    const __CFString* f = Str(format);
    // The formatter reads the UTF-8 form, so a format holding an unpaired surrogate is refused.
    if (!f || !f->utf8Valid) {
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    std::string out = _CFFormatText(f->utf8.c_str(), args, &DescribeCF);
    va_end(args);
    // The formatted bytes are decoded like any other input, so arguments that bring in malformed
    // UTF-8 make the result null.
    return CFImpl::NewString(out);
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    auto* s = new __CFString;
    s->mutableForm = true;
    return s;
}

// A source that is not a string gives an empty mutable string, not null.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str) {
    auto* s = new __CFString;
    s->mutableForm = true;
    if (const __CFString* from = Str(str)) {
        s->SetUtf16(from->utf16);
    }
    return s;
}

// Does nothing unless the target is a mutable string and the other argument is a string. The
// joined text is built apart and then set, which also makes appending a string to itself work.
// Each call encodes the whole text again, so its cost grows with the total length.
void CFStringAppend(CFMutableStringRef str, CFStringRef appended) {
    __CFString* s = CFImpl::AsMutable<__CFString>(str, kCFTypeIDString);
    const __CFString* a = Str(appended);
    if (s && a && s->mutableForm) {
        std::u16string t = s->utf16;
        t += a->utf16;
        s->SetUtf16(std::move(t));
    }
}

void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding) {
    CFStringRef a = CFStringCreateWithCString(nullptr, cStr, encoding);
    if (a) {
        CFStringAppend(str, a);
        // CFStringAppend copied the units, so the temporary string can go.
        CFRelease(a);
    }
}

CFIndex CFStringGetLength(CFStringRef str) {
    const __CFString* s = Str(str);
    return s ? static_cast<CFIndex>(s->utf16.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
    const __CFString* s = Str(str);
    if (!s || idx < 0 || static_cast<size_t>(idx) >= s->utf16.size()) {
        return 0;
    }
    return s->utf16[static_cast<size_t>(idx)];
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
    const __CFString* s = Str(str);
    // The length is checked against what remains after location, which avoids overflow in a sum.
    // In a string of 5 units, location 3 allows length 2 but not 3, and location 5 allows only
    // length 0. A bad range leaves the buffer untouched.
    if (!s || !buffer || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location) > s->utf16.size() ||
        static_cast<size_t>(range.length) > s->utf16.size() - static_cast<size_t>(range.location)) {
        return;
    }
    for (CFIndex i = 0; i < range.length; ++i) {
        buffer[i] = s->utf16[static_cast<size_t>(range.location + i)];
    }
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) {
        return false;
    }
    // Set before anything can fail, so the buffer holds an empty C string after the failures
    // below.
    buffer[0] = '\0';
    const __CFString* s = Str(str);
    std::string out;
    // The size test leaves room for the terminator: 5 bytes of text need a bufferSize of at least
    // 6. Text that does not fit is refused, not cut short.
    if (!s || !EncodeText(*s, encoding, out) || out.size() >= static_cast<size_t>(bufferSize)) {
        return false;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

// Lends the string's own UTF-8 storage, so the pointer is good only while the string lives and
// must not be freed. Mutable strings get null because an append would rewrite that storage.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    const __CFString* s = Str(str);
    if (!s || s->mutableForm) {
        return nullptr;
    }
    if (encoding == kCFStringEncodingUTF8 && s->utf8Valid) {
        return s->utf8.c_str();
    }
    if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman) {
        for (char16_t c : s->utf16) {
            if (c > 0x7F) {
                return nullptr;
            }
        }
        // With every unit at or below 0x7F, the UTF-8 bytes are the same as the ASCII bytes.
        return s->utf8.c_str();
    }
    return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) {
        return 0;
    }
    // Three bytes per unit is the UTF-8 worst case: one unit needs at most three, and a surrogate
    // pair needs four for two units. No room for a terminator is included.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : encoding == kCFStringEncodingUTF16 ? length * 2 : length;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    const __CFString* x = Str(a);
    const __CFString* y = Str(b);
    if (!x || !y) {
        // A missing or non-string argument sorts before any string, and two of them are equal.
        return x ? kCFCompareGreaterThan : y ? kCFCompareLessThan : kCFCompareEqualTo;
    }
    // Folds only A to Z, so accented and other letters still compare by case. Folding to lower
    // case affects order: Z (0x5A) sorts before underscore (0x5F), but folded to 0x7A it sorts
    // after.
    auto fold = [&](char16_t c) -> char16_t {
        return (options & kCFCompareCaseInsensitive) && c >= u'A' && c <= u'Z'
                   ? static_cast<char16_t>(c - u'A' + u'a')
                   : c;
    };
    size_t n = std::min(x->utf16.size(), y->utf16.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t p = fold(x->utf16[i]);
        char16_t q = fold(y->utf16[i]);
        if (p != q) {
            return p < q ? kCFCompareLessThan : kCFCompareGreaterThan;
        }
    }
    // One text is a prefix of the other, so the shorter sorts first.
    return x->utf16.size() < y->utf16.size()   ? kCFCompareLessThan
           : x->utf16.size() > y->utf16.size() ? kCFCompareGreaterThan
                                               : kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
    const __CFString* s = Str(str);
    const __CFString* p = Str(prefix);
    // compare clamps its count to the length of the text, so a prefix longer than the string
    // compares unequal and does not read past the end.
    return s && p && s->utf16.compare(0, p->utf16.size(), p->utf16) == 0 &&
           s->utf16.size() >= p->utf16.size();
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
    const __CFString* s = Str(str);
    const __CFString* p = Str(suffix);
    // The size test must come first, because the subtraction would wrap around for a suffix longer
    // than the string.
    return s && p && s->utf16.size() >= p->utf16.size() &&
           s->utf16.compare(s->utf16.size() - p->utf16.size(), p->utf16.size(), p->utf16) == 0;
}

// Returns one shared string for each distinct text, so repeated calls give the same pointer.
// Malformed UTF-8 gives null and is not stored.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
    // The lock and the map are allocated and never deleted, so they stay usable while other static
    // objects are destroyed at exit.
    static std::mutex* lock = new std::mutex;
    static auto* constants = new std::map<std::string, CFStringRef, std::less<>>;
    if (!cStr) {
        return nullptr;
    }
    // Held from the lookup through the insertion, so two threads asking for the same new text
    // cannot each create a string.
    std::lock_guard<std::mutex> hold(*lock);
    auto it = constants->find(std::string_view(cStr));
    if (it != constants->end()) {
        return it->second;
    }
    CFStringRef s = CFImpl::NewString(cStr);
    if (!s) {
        return nullptr;
    }
    // Done before the string is stored or returned, because callers share the pointer without
    // taking a reference of their own.
    const_cast<__CFString*>(s)->MakeImmortal();
    constants->emplace(cStr, s);
    return s;
}
