/*
 * Implements immutable and mutable strings over one UTF-8 buffer, m_text, with the length in
 * UTF-16 units kept beside it. Text reaches both through SetText, so the two stay in step, and the
 * mutable class changes by building a new text and passing it there. Formatting runs through
 * NSFormatText, which hands Core Foundation's formatter a callback for object arguments.
 * Comparison, hashing and the path methods work on the bytes, without Unicode normalisation.
 */
#include <Foundation/NSString.h>

#include <CoreFoundation/CFFormat.h>
#include <CoreFoundation/CFUTF8.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

NS_DEFINE_CLASS(NSString, NSObject, "NSString")
NS_DEFINE_CLASS(NSMutableString, NSString, "NSMutableString")

bool NSUTF8Valid(std::string_view text, NSUInteger* utf16Units) {
    size_t units = 0;
    // Checks and counts without storing the decoded text. A character above U+FFFF counts as two
    // units; on failure the caller's count is left as it was.
    if (!_CFUTF8Decode(text, nullptr, &units)) {
        return false;
    }
    if (utf16Units) {
        *utf16Units = units;
    }
    return true;
}

NSString::NSString(std::string_view utf8) { SetText(std::string(utf8)); }

// Replaces text and count together: "é" gives 2 bytes and length 1.
void NSString::SetText(std::string utf8) {
    NSUInteger units = 0;
    if (!NSUTF8Valid(utf8, &units)) {
        // Only checked texts reach here from outside; count what there is.
        units = utf8.size();
    }
    m_text = std::move(utf8);
    m_length = units;
}

NSRef<NSString> NSString::string() { return NSNew<NSString>(); }

NSRef<NSString> NSString::stringWithUTF8String(const char* text) {
    if (!text || !NSUTF8Valid(text)) {
        return nullptr;
    }
    return NSNew<NSString>(text);
}

NSRef<NSString> NSString::stringWithCString_encoding(const char* text, NSStringEncoding encoding) {
    if (!text) {
        return nullptr;
    }
    if (encoding == NSASCIIStringEncoding) {
        for (const char* p = text; *p; ++p) {
            // char may be signed, and without the cast a byte such as 0xC3 would be negative and
            // pass the test.
            if (static_cast<unsigned char>(*p) > 0x7F) {
                return nullptr;
            }
        }
        return NSNew<NSString>(text);
    }
    if (encoding == NSUTF8StringEncoding) {
        return stringWithUTF8String(text);
    }
    return nullptr;
}

NSRef<NSString> NSString::stringWithString(const NSString* other) {
    return other ? NSNew<NSString>(other->View()) : nullptr;
}

NSRef<NSString> NSString::stringWithFormat(const NSString* format, ...) {
    va_list args;
    va_start(args, format);
    NSRef<NSString> s = stringWithFormat_arguments(format, args);
    va_end(args);
    return s;
}

NSRef<NSString> NSString::stringWithFormat_arguments(const NSString* format, va_list args) {
    if (!format) {
        return nullptr;
    }
    return NSNew<NSString>(NSFormatText(format->UTF8String(), args));
}

NSString* NSString::Constant(const char* text, size_t length) {
    // One object per text in the process, as the linker makes of equal literals; constants are
    // never freed: retain and release leave them alone.
    static std::mutex* lock = new std::mutex;
    static auto* constants = new std::map<std::string, NSString*, std::less<>>;
    std::lock_guard<std::mutex> hold(*lock);
    std::string_view key(text, length);
    auto it = constants->find(key);
    if (it != constants->end()) {
        return it->second;
    }
    auto* s = new NSString(key);
    s->MakeImmortal();
    constants->emplace(std::string(key), s);
    return s;
}

const char* NSString::cStringUsingEncoding(NSStringEncoding encoding) const {
    if (encoding == NSUTF8StringEncoding) {
        // Points into this object's buffer, so it is good only until the text changes or the
        // object is freed.
        return m_text.c_str();
    }
    if (encoding == NSASCIIStringEncoding) {
        for (char c : m_text) {
            if (static_cast<unsigned char>(c) > 0x7F) {
                return nullptr;
            }
        }
        return m_text.c_str();
    }
    return nullptr;
}

BOOL NSString::isEqualToString(const NSString* other) const {
    return other && (other == this || other->m_text == m_text);
}

NSComparisonResult NSString::compare(const NSString* other) const {
    if (!other) {
        return NSOrderedDescending;
    }
    // Bytes compare as unsigned values, so "Z" (0x5A) sorts before "a" (0x61) and the order does
    // not depend on language.
    int c = m_text.compare(other->m_text);
    return c < 0 ? NSOrderedAscending : c > 0 ? NSOrderedDescending : NSOrderedSame;
}

BOOL NSString::hasPrefix(const NSString* prefix) const {
    return prefix && m_text.compare(0, prefix->m_text.size(), prefix->m_text) == 0 &&
           m_text.size() >= prefix->m_text.size();
}

BOOL NSString::hasSuffix(const NSString* suffix) const {
    // The size test has to come first: with a longer suffix the subtraction would wrap round and
    // compare would throw.
    return suffix && m_text.size() >= suffix->m_text.size() &&
           m_text.compare(m_text.size() - suffix->m_text.size(), suffix->m_text.size(),
                          suffix->m_text) == 0;
}

NSRef<NSString> NSString::stringByAppendingString(const NSString* other) const {
    std::string t = m_text;
    if (other) {
        t += other->m_text;
    }
    return NSNew<NSString>(t);
}

NSRef<NSString> NSString::copy() const {
    // Only an object of exactly this class is shared, as its text does not change; the result is
    // the same object with one more reference.
    if (isMemberOfClass(NSString::StaticClass())) {
        return NSRef<NSString>(const_cast<NSString*>(this));
    }
    return NSNew<NSString>(m_text);  // a mutable string's copy does not change with it
}

NSRef<NSMutableString> NSString::mutableCopy() const { return NSNew<NSMutableString>(m_text); }

NSRef<NSString> NSString::stringByAppendingFormat(const NSString* format, ...) const {
    if (!format) {
        return copy();
    }
    va_list args;
    va_start(args, format);
    std::string t = m_text;
    t += NSFormatText(format->UTF8String(), args);
    va_end(args);
    return NSNew<NSString>(t);
}

namespace {
// The text without trailing slashes (a lone "/" stays).
std::string_view TrimSlashes(std::string_view p) {
    // "a//" becomes "a" and "//" becomes "/"; the empty text stays empty.
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    return p;
}
}  // namespace

NSRef<NSString> NSString::lastPathComponent() const {
    std::string_view p = TrimSlashes(m_text);
    if (p == "/") {
        return NSNew<NSString>("/");
    }
    size_t slash = p.rfind('/');
    return NSNew<NSString>(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

NSRef<NSString> NSString::pathExtension() const {
    NSRef<NSString> last = lastPathComponent();
    size_t dot = last->m_text.rfind('.');
    // A dot at the start of the name begins no extension: ".rc" gives "", while "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) {
        return NSString::string();
    }
    return NSNew<NSString>(std::string_view(last->m_text).substr(dot + 1));
}

NSRef<NSString> NSString::stringByAppendingPathComponent(const NSString* component) const {
    std::string p(TrimSlashes(m_text));
    std::string_view c = component ? component->View() : std::string_view();
    // Slashes at the joint collapse to one: "/a/" and "/b/" give "/a/b". An empty side adds no
    // slash, so "" and "b" give "b".
    while (!c.empty() && c.front() == '/') {
        c.remove_prefix(1);
    }
    if (!p.empty() && p.back() != '/' && !c.empty()) {
        p.push_back('/');
    }
    p.append(TrimSlashes(c));
    return NSNew<NSString>(p);
}

NSRef<NSString> NSString::stringByDeletingLastPathComponent() const {
    std::string_view p = TrimSlashes(m_text);
    size_t slash = p.rfind('/');
    // "/a/b" gives "/a", "/a" gives "/", and "a", which has no slash, gives "".
    if (slash == std::string_view::npos) {
        return NSString::string();
    }
    if (slash == 0) {
        return NSNew<NSString>("/");
    }
    return NSNew<NSString>(p.substr(0, slash));
}

NSRef<NSString> NSString::stringByDeletingPathExtension() const {
    std::string_view p = TrimSlashes(m_text);
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    // The dot must lie at least two places after the last slash. In "/a/.rc" slash is 2 and dot 3,
    // below 4, so nothing is cut; in "/a/b.txt" dot is 4 and "/a/b" is left. A dot in a folder
    // name fails the same test.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash + 2) || dot == 0) {
        return NSNew<NSString>(p);
    }
    return NSNew<NSString>(p.substr(0, dot));
}

NSRef<NSString> NSString::stringByAppendingPathExtension(const NSString* extension) const {
    std::string p(TrimSlashes(m_text));
    if (extension && extension->length()) {
        p.push_back('.');
        p += extension->m_text;
    }
    return NSNew<NSString>(p);
}

int NSString::intValue() const {
    // Parsed wide and then clamped: "3000000000" gives 2147483647.
    long long v = longLongValue();
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

long long NSString::longLongValue() const {
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would look like a new
    // one. Parsing stops at the first non-digit: "12ab" gives 12 and "ab" gives 0.
    errno = 0;
    long long v = std::strtoll(m_text.c_str(), nullptr, 10);
    return errno == ERANGE ? (v < 0 ? LLONG_MIN : LLONG_MAX) : v;
}

float NSString::floatValue() const { return static_cast<float>(doubleValue()); }

double NSString::doubleValue() const { return std::strtod(m_text.c_str(), nullptr); }

BOOL NSString::boolValue() const {
    size_t i = m_text.find_first_not_of(" \t\n");
    if (i == std::string::npos) {
        return NO;
    }
    // The first character after blanks decides, or the one after a sign; a sign alone counts as 0,
    // so "-" is NO and "-3" is YES.
    char c = m_text[i];
    if (c == '+' || c == '-') {
        c = i + 1 < m_text.size() ? m_text[i + 1] : '0';
        return c >= '1' && c <= '9';
    }
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

NSRef<NSMutableString> NSMutableString::string() { return NSNew<NSMutableString>(); }

NSRef<NSMutableString> NSMutableString::stringWithString(const NSString* other) {
    return NSNew<NSMutableString>(other ? other->View() : std::string_view());
}

void NSMutableString::appendString(const NSString* other) {
    if (other) {
        // Works on a copy, so a string can be appended to itself, and SetText counts the units
        // anew.
        std::string t = Text();
        t += other->Text();
        SetText(std::move(t));
    }
}

void NSMutableString::appendFormat(const NSString* format, ...) {
    if (!format) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string t = Text();
    t += NSFormatText(format->UTF8String(), args);
    va_end(args);
    SetText(std::move(t));
}

void NSMutableString::setString(const NSString* other) { SetText(other ? other->Text() : std::string()); }

BOOL NSString::isEqual(const NSObject* other) const {
    const NSString* s = NSDynamicCast<NSString>(other);
    return s && isEqualToString(s);
}

// Taken from the same bytes that isEqual compares, so equal strings hash alike; a mutable string's
// hash changes with its text.
NSUInteger NSString::hash() const { return std::hash<std::string>()(m_text); }

NSRef<NSString> NSString::description() const { return copy(); }

namespace {
// Called by the formatter for object arguments, which have to be NSObjects. A null object, or one
// without a description, prints as "(null)".
std::string DescribeForFormat(const void* object) {
    auto* obj = static_cast<const NSObject*>(object);
    NSRef<NSString> d = obj ? obj->description() : nullptr;
    return d ? d->Text() : std::string("(null)");
}
}  // namespace

std::string NSFormatText(const char* format, va_list args) {
    return _CFFormatText(format, args, &DescribeForFormat);
}
