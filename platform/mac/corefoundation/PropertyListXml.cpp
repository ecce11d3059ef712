// The XML form: <plist version="1.0"> around one value of <dict> (with <key> before each
// value), <array>, <string>, <integer>, <real>, <true/>, <false/> and <data> (base64). The
// reader takes the prolog, the document type and comments, entity and character references
// and CDATA sections, and refuses anything else, nesting deeper than the limit, and text that
// is not UTF-8.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mac/corefoundation/PropertyListInternal.h"

namespace CFImpl {

namespace {

// Holds a new reference until it is handed on.
class CPlistHold {
public:
    // Takes over the caller's reference without retaining it, so the argument must be a new (+1)
    // object or null. The reader builds nested containers with this, and any early return then
    // frees whatever was half built.
    explicit CPlistHold(CFTypeRef r = nullptr) : m_r(r) {}
    ~CPlistHold() {
        if (m_r) {
            CFRelease(m_r);
        }
    }
    // Two holders of one pointer would each release the same single reference, so copying is ruled
    // out.
    CPlistHold(const CPlistHold&) = delete;
    CPlistHold& operator=(const CPlistHold&) = delete;
    CFTypeRef get() const { return m_r; }
    // Drops the reference held so far and adopts the new one, again without a retain.
    void reset(CFTypeRef r) {
        if (m_r) {
            CFRelease(m_r);
        }
        m_r = r;
    }
    // Hands the +1 reference to the caller and empties the holder, so the destructor finds null
    // and releases nothing. A successful read ends with this call.
    CFTypeRef release() {
        CFTypeRef r = m_r;
        m_r = nullptr;
        return r;
    }

private:
    CFTypeRef m_r;
};

// Returns the 6-bit value of a base64 digit, or -1 for anything else. White space and '=' also
// give -1, so Data has to deal with those two before it calls this.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class CXmlPlistReader {
public:
    CXmlPlistReader(std::string_view s, std::string* why) : m_s(s), m_why(why) {}

    // Accepts either a plist element around one value or the bare value itself. The name of the
    // first tag decides, and only misc content may surround what is read. The result is a +1
    // reference or null.
    CFPropertyListRef Read() {
        // A UTF-8 byte order mark is stepped over, since SkipMisc does not count it as white space
        // and OpenTag wants '<' at the cursor.
        if (m_s.size() >= 3 && std::memcmp(m_s.data(), "\xEF\xBB\xBF", 3) == 0) {
            m_pos = 3;
        }
        if (!SkipMisc()) {
            return nullptr;
        }
        std::string name;
        bool empty = false;
        size_t save = m_pos;
        if (!OpenTag(name, empty)) {
            return Fail("no element");
        }
        CPlistHold value;
        if (name == "plist") {
            if (empty) {
                return Fail("empty plist");
            }
            if (!SkipMisc()) {
                return nullptr;
            }
            value.reset(Value(0));
            // If the value failed, its own message is already recorded and Fail leaves it alone.
            // The text given here only shows when CloseTag is what failed, because CloseTag
            // records nothing itself.
            if (!value.get() || !SkipMisc() || !CloseTag("plist")) {
                return Fail("bad plist element");
            }
        } else {
            // The tag just read belongs to the value, so the cursor goes back and Value parses it
            // again from its '<'.
            m_pos = save;
            value.reset(Value(0));
            if (!value.get()) {
                return nullptr;
            }
        }
        if (!SkipMisc() || m_pos != m_s.size()) {
            return Fail("text after the property list");
        }
        return value.release();
    }

private:
    // A failure as the caller's kind of answer: false or no object.
    struct FailedRead {
        // Together with the pointer conversion below, this lets the same "return Fail(...)" serve
        // functions that return bool and functions that return any object pointer.
        operator bool() const { return false; }
        template <class T>
        operator T*() const {
            return nullptr;
        }
    };
    // Records a message only while the caller's string is still empty, so the first and innermost
    // reason survives as outer levels fail in turn. A string that arrives non-empty is never
    // replaced, and a null pointer means no message is wanted.
    FailedRead Fail(const char* why) {
        if (m_why && m_why->empty()) {
            *m_why = why;
        }
        return {};
    }

    // substr throws if m_pos is past the end, so every step that moves the cursor must leave it at
    // or below the size. At the very end substr gives an empty view and the test is simply false.
    bool StartsWith(std::string_view t) const { return m_s.substr(m_pos, t.size()) == t; }

    // White space, comments, processing instructions and the document type.
    bool SkipMisc() {
        // Loops because these pieces may follow one another in any order. It returns true, with
        // the cursor on the first other character or at the end, even when there was nothing to
        // skip; false means an unterminated piece.
        for (;;) {
            while (m_pos < m_s.size() && IsXmlSpace(m_s[m_pos])) {
                ++m_pos;
            }
            if (StartsWith("<!--")) {
                // The search starts after the four opening characters, so the dashes of the opener
                // cannot double as the closer: "<!-->" alone is not a complete comment.
                size_t end = m_s.find("-->", m_pos + 4);
                if (end == std::string_view::npos) {
                    return Fail("unterminated comment");
                }
                m_pos = end + 3;
            } else if (StartsWith("<?")) {
                size_t end = m_s.find("?>", m_pos + 2);
                if (end == std::string_view::npos) {
                    return Fail("unterminated processing instruction");
                }
                m_pos = end + 2;
            } else if (StartsWith("<!DOCTYPE")) {
                // An internal subset holds declarations that end in '>' themselves, so a '>'
                // counts only outside the brackets. In <!DOCTYPE plist [<!ENTITY a "b">]> the
                // first '>' is met at depth 1 and passed over, and the second ends the
                // declaration. Nothing declared there is kept, so Text still refuses a reference
                // to a.
                int brackets = 0;
                size_t i = m_pos + 9;
                for (; i < m_s.size(); ++i) {
                    if (m_s[i] == '[') {
                        ++brackets;
                    } else if (m_s[i] == ']') {
                        --brackets;
                    } else if (m_s[i] == '>' && brackets <= 0) {
                        break;
                    }
                }
                if (i >= m_s.size()) {
                    return Fail("unterminated document type");
                }
                m_pos = i + 1;
            } else {
                return true;
            }
        }
    }

    // "<name attrs>" or "<name/>"; attributes are skipped (quoted values may hold '>').
    bool OpenTag(std::string& name, bool& empty) {
        // Moves m_pos only on success. On failure the cursor stays put, though name may already
        // have been overwritten. No message is set here, so callers add their own.
        if (m_pos >= m_s.size() || m_s[m_pos] != '<') {
            return false;
        }
        size_t i = m_pos + 1;
        size_t start = i;
        while (i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[i])) || m_s[i] == '_' ||
                                  m_s[i] == '-' || m_s[i] == ':' || m_s[i] == '.')) {
            ++i;
        }
        // No name characters after '<' means this is a closing tag, a comment or similar, so
        // "</dict>" is never taken for an opening tag.
        if (i == start) {
            return false;
        }
        name.assign(m_s.substr(start, i - start));
        char quote = 0;
        for (; i < m_s.size(); ++i) {
            char c = m_s[i];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                // The character just before '>' tells the two forms apart. A slash inside a quoted
                // value does not count, since the closing quote then stands between it and the
                // '>'.
                empty = m_s[i - 1] == '/';
                m_pos = i + 1;
                return true;
            } else if (c == '<') {
                return false;
            }
        }
        return false;
    }

    bool CloseTag(std::string_view name) {
        // Compares only the leading characters of the tag's name; the check for '>' after optional
        // space rejects longer names, so "</dictionary>" does not close "dict". On a mismatch the
        // cursor does not move, which lets the container loops in Value use this as a test for the
        // end.
        if (!StartsWith("</") || m_s.substr(m_pos + 2, name.size()) != name) {
            return false;
        }
        size_t i = m_pos + 2 + name.size();
        while (i < m_s.size() && IsXmlSpace(m_s[i])) {
            ++i;
        }
        if (i >= m_s.size() || m_s[i] != '>') {
            return false;
        }
        m_pos = i + 1;
        return true;
    }

    // Character data up to the next tag, with references and CDATA sections resolved.
    bool Text(std::string& out) {
        // Stops with the cursor on the '<' of the next tag, opening or closing, and leaves it to
        // ElementText to check which. Bytes are copied as they are; whether they form valid UTF-8
        // is decided later, when NewString is given the text.
        out.clear();
        while (m_pos < m_s.size()) {
            char c = m_s[m_pos];
            if (c == '<') {
                if (StartsWith("<![CDATA[")) {
                    size_t end = m_s.find("]]>", m_pos + 9);
                    if (end == std::string_view::npos) {
                        return Fail("unterminated CDATA section");
                    }
                    // CDATA content is copied raw, so "&lt;" inside a section stays four
                    // characters. Text before and after the section joins it in the same string.
                    out.append(m_s.substr(m_pos + 9, end - m_pos - 9));
                    m_pos = end + 3;
                    continue;
                }
                // A comment inside text is dropped and the text on both sides is joined: "ab<!-- x
                // -->cd" reads as "abcd".
                if (StartsWith("<!--")) {
                    size_t end = m_s.find("-->", m_pos + 4);
                    if (end == std::string_view::npos) {
                        return Fail("unterminated comment");
                    }
                    m_pos = end + 3;
                    continue;
                }
                return true;
            }
            if (c == '&') {
                size_t semi = m_s.find(';', m_pos);
                // The distance limit keeps a stray '&' from pairing with a ';' much further on.
                // The highest code point, written &#x10FFFF; or &#1114111;, needs a distance of 9,
                // so some leading zeros still fit.
                if (semi == std::string_view::npos || semi - m_pos > 12) {
                    return Fail("bad reference");
                }
                std::string_view ref = m_s.substr(m_pos + 1, semi - m_pos - 1);
                if (ref == "lt") {
                    out.push_back('<');
                } else if (ref == "gt") {
                    out.push_back('>');
                } else if (ref == "amp") {
                    out.push_back('&');
                } else if (ref == "quot") {
                    out.push_back('"');
                } else if (ref == "apos") {
                    out.push_back('\'');
                } else if (ref.size() >= 2 && ref[0] == '#') {
                    bool hex = ref[1] == 'x' || ref[1] == 'X';
                    std::string digits(ref.substr(hex ? 2 : 1));
                    if (digits.empty()) {
                        return Fail("bad character reference");
                    }
                    char* end = nullptr;
                    unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                    // The whole digit string must be consumed, and the result must be a code point
                    // other than zero and the surrogates. The test on the first character is
                    // needed because strtoul would itself accept leading white space or a sign, as
                    // in "&#+65;".
                    if (*end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                        !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
                        return Fail("bad character reference");
                    }
                    std::u16string u;
                    // Code points above 0xFFFF become a surrogate pair for the converter. For
                    // 0x1F600 the offset is 0xF600; its upper bits give 0xD800 + 0x3D = 0xD83D and
                    // its low ten bits give 0xDC00 + 0x200 = 0xDE00.
                    if (cp >= 0x10000) {
                        u.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                        u.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                    } else {
                        u.push_back(static_cast<char16_t>(cp));
                    }
                    std::string utf8;
                    Utf16ToUtf8(u, utf8);
                    out += utf8;
                } else {
                    return Fail("unknown entity");
                }
                m_pos = semi + 1;
                continue;
            }
            out.push_back(c);
            ++m_pos;
        }
        return Fail("unterminated element");
    }

    // The text of a simple element whose open tag has been read.
    bool ElementText(const std::string& name, bool empty, std::string& text) {
        // An empty element such as <string/> succeeds with empty text and has no closing tag to
        // look for. Types that need content, such as integer and real, refuse the empty text
        // themselves.
        text.clear();
        if (empty) {
            return true;
        }
        // Text stops at any tag, so a child element inside a simple one shows up here as a bad
        // closing tag.
        return Text(text) && (CloseTag(name) || Fail("bad closing tag"));
    }

    static std::string_view Trim(std::string_view t) {
        while (!t.empty() && IsXmlSpace(t.front())) {
            t.remove_prefix(1);
        }
        while (!t.empty() && IsXmlSpace(t.back())) {
            t.remove_suffix(1);
        }
        return t;
    }

    CFTypeRef Integer(std::string_view t) {
        t = Trim(t);
        bool negative = false;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        int base = 10;
        // Asking for more than two characters keeps a bare "0x" in base 10, where the 'x' is then
        // refused as a digit. The sign is already gone at this point, so "-0x10" reads as -16.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        if (t.empty()) {
            return Fail("bad integer");
        }
        // The magnitude is gathered unsigned and the sign applied afterwards, which leaves room
        // for the full unsigned 64-bit range as well as for the lowest signed value.
        uint64_t v = 0;
        for (char c : t) {
            int d = c >= '0' && c <= '9'                ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
            if (d < 0) {
                return Fail("bad integer");
            }
            // Tests before multiplying, as an unsigned overflow would wrap silently. With v at
            // 1844674407370955161 in base 10, a next digit of 5 gives exactly UINT64_MAX and
            // passes; for 6 the quotient drops to 1844674407370955160 and the value is refused.
            if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
                return Fail("integer out of range");
            }
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (negative) {
            if (v > static_cast<uint64_t>(INT64_MAX) + 1) {
                return Fail("integer out of range");
            }
            // INT64_MIN has a magnitude one above INT64_MAX, so it cannot be made by negating an
            // int64_t and is picked out by itself. "-9223372036854775808" takes that branch; "-5"
            // is cast and negated as usual.
            int64_t n = v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &n);
        }
        // Values without a minus sign go through the unsigned creator, since those above INT64_MAX
        // would not fit the signed type used above.
        return _CFNumberCreateUnsigned64(v);
    }

    CFTypeRef Real(std::string_view t) {
        std::string s(Trim(t));
        if (s.empty() || s.size() > 64) {
            return Fail("bad real");
        }
        double d;
        // These spellings are matched before strtod and are case-sensitive. They include the three
        // that XmlValue writes for non-finite numbers.
        if (s == "nan") {
            d = std::nan("");
        } else if (s == "+infinity" || s == "inf" || s == "+inf") {
            d = HUGE_VAL;
        } else if (s == "-infinity" || s == "-inf") {
            d = -HUGE_VAL;
        } else {
            char* end = nullptr;
            d = std::strtod(s.c_str(), &end);
            // Rejects trailing characters and any non-finite result. That covers overflow such as
            // "1e999" as well as strtod's own words, such as "infinity" without a sign, so only
            // the spellings listed above give a non-finite number.
            if (*end || std::isnan(d) || std::isinf(d)) {
                return Fail("bad real");
            }
        }
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }

    CFTypeRef Data(std::string_view t) {
        std::vector<UInt8> bytes;
        // acc holds the bits not yet written out and bits counts them. For "TWE=", T and W (19,
        // 22) make 1238 in 12 bits: the top eight give 77 and 6 remains. E (4) makes 388 in 10
        // bits, which gives 97, and two bits are left over and dropped. The bytes are "Ma".
        uint32_t acc = 0;
        int bits = 0;
        size_t pad = 0;
        for (char c : t) {
            if (IsXmlSpace(c)) {
                continue;
            }
            if (c == '=') {
                ++pad;
                continue;
            }
            int v = Base64Value(c);
            // Once an '=' has been seen, only white space and more '=' may follow.
            if (v < 0 || pad) {
                return Fail("bad base64 data");
            }
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<UInt8>(acc >> bits));
                // Clears the bits already written, so acc never carries more than six into the
                // next digit and the shift cannot overflow.
                acc &= (1u << bits) - 1;
            }
        }
        if (pad > 2) {
            return Fail("bad base64 data");
        }
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }

    // Reads one element and, for containers, calls itself for each child. The cursor must already
    // be on '<', which callers arrange with SkipMisc. Returns a +1 reference, or null with the
    // reason recorded.
    CFTypeRef Value(int depth) {
        // Bounds the recursion, so hostile or broken nesting ends in an error instead of
        // exhausting the stack. The outermost value has depth 0.
        if (depth > kCFPropertyListMaxDepth) {
            return Fail("nested too deeply");
        }
        std::string name;
        bool empty = false;
        if (!OpenTag(name, empty)) {
            return Fail("expected an element");
        }
        std::string text;
        if (name == "string") {
            if (!ElementText(name, empty, text)) {
                return nullptr;
            }
            CFStringRef s = NewString(text);
            return s ? s : Fail("string that is not UTF-8");
        }
        if (name == "integer") {
            return ElementText(name, empty, text) ? Integer(text) : nullptr;
        }
        if (name == "real") {
            return ElementText(name, empty, text) ? Real(text) : nullptr;
        }
        if (name == "true" || name == "false") {
            // The long form <true></true> is accepted too, as long as nothing but white space lies
            // between the tags.
            if (!ElementText(name, empty, text) || !Trim(text).empty()) {
                return Fail("bad boolean");
            }
            // The boolean constants are shared, so a retain gives the caller the +1 reference that
            // every other branch returns.
            return CFRetain(name == "true" ? kCFBooleanTrue : kCFBooleanFalse);
        }
        if (name == "data") {
            return ElementText(name, empty, text) ? Data(text) : nullptr;
        }
        if (name == "array") {
            CPlistHold array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
            if (!empty) {
                for (;;) {
                    if (!SkipMisc()) {
                        return nullptr;
                    }
                    // The closing tag is tried before each item, so <array></array> gives an empty
                    // array just as <array/> does.
                    if (CloseTag("array")) {
                        break;
                    }
                    CPlistHold item(Value(depth + 1));
                    if (!item.get()) {
                        return nullptr;
                    }
                    // The type callbacks make the array retain the item, and the holder then
                    // releases its own reference at the end of the pass.
                    CFArrayAppendValue((CFMutableArrayRef)array.get(), item.get());
                }
            }
            // The array had to be mutable while items were appended; clearing the flag before
            // release is what makes the result the immutable container that callers are promised.
            const_cast<__CFArray*>(static_cast<const __CFArray*>(Object(array.get())))->mutableForm = false;
            return array.release();
        }
        if (name == "dict") {
            CPlistHold dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks));
            auto* d = const_cast<__CFDictionary*>(static_cast<const __CFDictionary*>(Object(dict.get())));
            if (!empty) {
                for (;;) {
                    if (!SkipMisc()) {
                        return nullptr;
                    }
                    if (CloseTag("dict")) {
                        break;
                    }
                    std::string keyName;
                    bool keyEmpty = false;
                    if (!OpenTag(keyName, keyEmpty) || keyName != "key") {
                        return Fail("dictionary entry without a key");
                    }
                    // The outer text buffer is reused for each key. That is fine because the key
                    // object is made from it at once, and the nested Value call has a buffer of
                    // its own.
                    if (!ElementText(keyName, keyEmpty, text)) {
                        return nullptr;
                    }
                    CPlistHold key(NewString(text));
                    if (!key.get()) {
                        return Fail("key that is not UTF-8");
                    }
                    if (!SkipMisc()) {
                        return nullptr;
                    }
                    CPlistHold value(Value(depth + 1));
                    if (!value.get()) {
                        return nullptr;
                    }
                    d->Set(key.get(), value.get());
                }
            }
            d->mutableForm = false;
            // The keyed archiver's references are written as {"CF$UID": n}.
            if (d->keys.size() == 1 && CFEqual(d->keys[0], CFSTR("CF$UID")) &&
                CFGetTypeID(d->values[0]) == kCFTypeIDNumber) {
                int64_t v = 0;
                // Only a number from 0 to UINT32_MAX turns the dictionary into a UID: 7 does,
                // while -1 or 4294967296 leaves an ordinary dictionary with that one entry. When a
                // UID is returned, the holder releases the dictionary.
                if (CFNumberGetValue(static_cast<CFNumberRef>(d->values[0]), kCFNumberSInt64Type, &v) &&
                    v >= 0 && v <= UINT32_MAX) {
                    return _CFKeyedArchiverUIDCreate(nullptr, static_cast<UInt32>(v));
                }
            }
            return dict.release();
        }
        return Fail("unknown element");
    }

    std::string_view m_s;
    std::string* m_why;
    size_t m_pos = 0;
};

// Works byte by byte, which suits UTF-8 because the bytes of multi-byte characters are never equal
// to these ASCII ones. Quotes need no escape, since the result is only placed in element content.
// Escaping '>' keeps "]]>" out of the text, where XML forbids it.
void XmlEscape(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out.push_back(c);
        }
    }
}

void Base64(std::string& out, const std::vector<UInt8>& bytes, const std::string& indent) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t line = 0;
    out += indent;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits and cut into four 6-bit digits, with missing bytes
        // as zero. For 77, 97 the value is 0x4D6100, whose digits are T, W, E, and the absent
        // third byte is written as '=', giving "TWE=".
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            v |= bytes[i + 2];
        }
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
        line += 4;
        // Breaks the line after 17 groups, which is 68 digits or 51 bytes, but only if more bytes
        // follow, so no blank line comes before the final newline.
        if (line >= 68 && i + 3 < bytes.size()) {
            out += "\n";
            out += indent;
            line = 0;
        }
    }
    out += "\n";
}

// Appends one value with its indent and a trailing newline, going down recursively for containers.
// It has no way to report failure and casts by type ID and key type without checking, so
// WriteXmlPlist must have accepted the whole value first.
void XmlValue(std::string& out, CFTypeRef v, int depth) {
    std::string indent(static_cast<size_t>(depth), '\t');
    const __CFObject* o = Object(v);
    out += indent;
    switch (o->typeID) {
    case kCFTypeIDString:
        out += "<string>";
        XmlEscape(out, static_cast<const __CFString*>(o)->utf8);
        out += "</string>\n";
        break;
    case kCFTypeIDBoolean:
        out += static_cast<const __CFBoolean*>(o)->value ? "<true/>\n" : "<false/>\n";
        break;
    case kCFTypeIDNumber: {
        auto* n = static_cast<const __CFNumber*>(o);
        char buf[64];
        // The unsigned flag is tested first because such a number is kept in u rather than in i.
        if (n->isUnsigned64) {
            std::snprintf(buf, sizeof buf, "<integer>%llu</integer>\n", static_cast<unsigned long long>(n->u));
        } else if (!n->isFloat) {
            // Non-finite values are spelled out as Real expects them, because the text printf
            // gives for them varies; a "-nan", for one, would be refused on reading.
            std::snprintf(buf, sizeof buf, "<integer>%lld</integer>\n", static_cast<long long>(n->i));
        } else if (std::isnan(n->d)) {
            std::snprintf(buf, sizeof buf, "<real>nan</real>\n");
        } else if (std::isinf(n->d)) {
            std::snprintf(buf, sizeof buf, "<real>%s</real>\n", n->d > 0 ? "+infinity" : "-infinity");
        } else {
            // Seventeen significant digits are enough to get the same double back, so 0.1 is
            // written as 0.10000000000000001. A whole number such as 1.0 prints as "1", and the
            // real tag keeps it a floating-point value.
            std::snprintf(buf, sizeof buf, "<real>%.17g</real>\n", n->d);
        }
        out += buf;
        break;
    }
    case kCFTypeIDData:
        out += "<data>\n";
        Base64(out, static_cast<const __CFData*>(o)->bytes, indent);
        out += indent;
        out += "</data>\n";
        break;
    case kCFTypeIDKeyedArchiverUID: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "<dict>\n%s\t<key>CF$UID</key>\n%s\t<integer>%u</integer>\n",
                      indent.c_str(), indent.c_str(), static_cast<const __CFKeyedArchiverUID*>(o)->value);
        out += buf;
        out += indent;
        out += "</dict>\n";
        break;
    }
    case kCFTypeIDArray: {
        auto* a = static_cast<const __CFArray*>(o);
        if (a->values.empty()) {
            out += "<array/>\n";
            break;
        }
        out += "<array>\n";
        for (const void* item : a->values) {
            XmlValue(out, item, depth + 1);
        }
        out += indent;
        out += "</array>\n";
        break;
    }
    case kCFTypeIDDictionary: {
        auto* d = static_cast<const __CFDictionary*>(o);
        if (d->keys.empty()) {
            out += "<dict/>\n";
            break;
        }
        out += "<dict>\n";
        for (size_t i = 0; i < d->keys.size(); ++i) {
            out += indent;
            out += "\t<key>";
            // The cast relies on every key being a string, which is part of what PlistValid is
            // asked to confirm before writing starts.
            XmlEscape(out, static_cast<const __CFString*>(Object(d->keys[i]))->utf8);
            out += "</key>\n";
            XmlValue(out, d->values[i], depth + 1);
        }
        out += indent;
        out += "</dict>\n";
        break;
    }
    default:
        break;
    }
}

// Every string of the value can be written as UTF-8 (no unpaired surrogates), and the text
// stays within bounds: an object held in many places is written in each of them.
constexpr size_t kXmlMaxObjects = size_t{1} << 22;

// Walks the value the way XmlValue will and takes one from budget per visit. The budget is passed
// by reference, so all branches draw on the same count; a dictionary of n simple pairs costs 1 +
// 2n. An array holding the same child twice, repeated over 30 levels, would mean about a billion
// visits from some thirty objects, and this stops it at kXmlMaxObjects.
bool XmlWritable(CFTypeRef v, int depth, size_t& budget) {
    if (budget == 0) {
        return false;
    }
    --budget;
    switch (CFGetTypeID(v)) {
    case kCFTypeIDString:
        return static_cast<const __CFString*>(Object(v))->utf8Valid;
    case kCFTypeIDArray:
        for (const void* item : static_cast<const __CFArray*>(Object(v))->values) {
            if (!XmlWritable(item, depth + 1, budget)) {
                return false;
            }
        }
        return true;
    case kCFTypeIDDictionary: {
        auto* d = static_cast<const __CFDictionary*>(Object(v));
        for (size_t i = 0; i < d->keys.size(); ++i) {
            if (!XmlWritable(d->keys[i], depth + 1, budget) ||
                !XmlWritable(d->values[i], depth + 1, budget)) {
                return false;
            }
        }
        return true;
    }
    default:
        return true;
    }
}

}  // namespace

CFPropertyListRef ReadXmlPlist(std::string_view bytes, std::string* why) {
    CXmlPlistReader reader(bytes, why);
    return reader.Read();
}

bool WriteXmlPlist(CFPropertyListRef plist, std::string& out, std::string* why) {
    size_t budget = kXmlMaxObjects;
    // PlistValid has to come first, since XmlWritable has no depth check of its own and lets
    // unknown types through. Both checks finish before out is touched, so a refused value leaves
    // the caller's string as it was.
    if (!PlistValid(plist, true, 0) || !XmlWritable(plist, 0, budget)) {
        if (why) {
            *why = "not a property list";
        }
        return false;
    }
    // Assignment, not appending: whatever out held before is replaced.
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\">\n";
    XmlValue(out, plist, 0);
    out += "</plist>\n";
    return true;
}

}  // namespace CFImpl
