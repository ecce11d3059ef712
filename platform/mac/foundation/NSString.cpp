#include <Foundation/NSString.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

NS_DEFINE_CLASS(NSString, NSObject, "NSString")

bool NSUTF8Valid(std::string_view text, NSUInteger* utf16Units) {
    NSUInteger units = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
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
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    if (utf16Units) {
        *utf16Units = units;
    }
    return true;
}

NSString::NSString(std::string_view utf8) { SetText(std::string(utf8)); }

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
    int c = m_text.compare(other->m_text);
    return c < 0 ? NSOrderedAscending : c > 0 ? NSOrderedDescending : NSOrderedSame;
}

BOOL NSString::hasPrefix(const NSString* prefix) const {
    return prefix && m_text.compare(0, prefix->m_text.size(), prefix->m_text) == 0 &&
           m_text.size() >= prefix->m_text.size();
}

BOOL NSString::hasSuffix(const NSString* suffix) const {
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

NSRef<NSString> NSString::copy() const { return NSRef<NSString>(const_cast<NSString*>(this)); }

BOOL NSString::isEqual(const NSObject* other) const {
    const NSString* s = NSDynamicCast<NSString>(other);
    return s && isEqualToString(s);
}

NSUInteger NSString::hash() const { return std::hash<std::string>()(m_text); }

NSRef<NSString> NSString::description() const { return copy(); }

namespace {

void AppendFormatted(std::string& out, const char* spec, ...) __attribute__((format(printf, 2, 3)));

void AppendFormatted(std::string& out, const char* spec, ...) {
    char small[256];
    va_list args;
    va_start(args, spec);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, spec, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), spec, again);
        out.append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
std::string NSFormatText(const char* format, va_list args) {
    std::string out;
    if (!format) {
        return out;
    }
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        std::string spec = "%";
        while (*p && std::strchr("-+ #0'", *p)) {
            spec.push_back(*p++);
        }
        if (*p == '*') {
            spec += std::to_string(va_arg(args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec.push_back(*p++);
            }
        }
        if (*p == '.') {
            spec.push_back(*p++);
            if (*p == '*') {
                spec += std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec.push_back(*p++);
                }
            }
        }
        // Length: 0 none, 1 hh, 2 h, 3 l, 4 ll, 5 j, 6 z, 7 t, 8 L
        int len = 0;
        if (p[0] == 'h' && p[1] == 'h') {
            len = 1;
            p += 2;
        } else if (*p == 'h') {
            len = 2;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            len = 4;
            p += 2;
        } else if (*p == 'l') {
            len = 3;
            ++p;
        } else if (*p == 'q') {
            len = 4;
            ++p;
        } else if (*p == 'j') {
            len = 5;
            ++p;
        } else if (*p == 'z') {
            len = 6;
            ++p;
        } else if (*p == 't') {
            len = 7;
            ++p;
        } else if (*p == 'L') {
            len = 8;
            ++p;
        }
        char conv = *p;
        if (!conv) {
            out.append(start);
            break;
        }
        ++p;
        static const char* const kLengthText[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};
        switch (conv) {
        case '%':
            out.push_back('%');
            break;
        case '@': {
            auto* obj = va_arg(args, const NSObject*);
            NSRef<NSString> d = obj ? obj->description() : nullptr;
            spec += 's';
            AppendFormatted(out, spec.c_str(), d ? d->UTF8String() : "(null)");
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'D':
        case 'U':
        case 'O': {
            bool isSigned = conv == 'd' || conv == 'i' || conv == 'D';
            if (conv == 'D' || conv == 'U' || conv == 'O') {
                len = 3;
                conv = static_cast<char>(conv - 'A' + 'a');
            }
            spec += kLengthText[len == 8 ? 4 : len];
            spec.push_back(conv);
            if (len == 3) {
                if (isSigned) {
                    AppendFormatted(out, spec.c_str(), va_arg(args, long));
                } else {
                    AppendFormatted(out, spec.c_str(), va_arg(args, unsigned long));
                }
            } else if (len == 4 || len == 8) {
                if (isSigned) {
                    AppendFormatted(out, spec.c_str(), va_arg(args, long long));
                } else {
                    AppendFormatted(out, spec.c_str(), va_arg(args, unsigned long long));
                }
            } else if (len == 5) {
                if (isSigned) {
                    AppendFormatted(out, spec.c_str(), va_arg(args, intmax_t));
                } else {
                    AppendFormatted(out, spec.c_str(), va_arg(args, uintmax_t));
                }
            } else if (len == 6) {
                AppendFormatted(out, spec.c_str(), va_arg(args, size_t));
            } else if (len == 7) {
                AppendFormatted(out, spec.c_str(), va_arg(args, ptrdiff_t));
            } else if (isSigned) {
                AppendFormatted(out, spec.c_str(), va_arg(args, int));
            } else {
                AppendFormatted(out, spec.c_str(), va_arg(args, unsigned int));
            }
            break;
        }
        case 'c':
            spec.push_back('c');
            AppendFormatted(out, spec.c_str(), va_arg(args, int));
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            spec.push_back('s');
            AppendFormatted(out, spec.c_str(), s ? s : "(null)");
            break;
        }
        case 'p':
            spec.push_back('p');
            AppendFormatted(out, spec.c_str(), va_arg(args, void*));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (len == 8) {
                spec.push_back('L');
                spec.push_back(conv);
                AppendFormatted(out, spec.c_str(), va_arg(args, long double));
            } else {
                spec.push_back(conv);
                AppendFormatted(out, spec.c_str(), va_arg(args, double));
            }
            break;
        case 'n':
            // Writing through a pointer taken from the format is refused; the argument is used up.
            (void)va_arg(args, void*);
            break;
        default:
            // Not a conversion: written as it stands.
            out.append(start, static_cast<size_t>(p - start));
            break;
        }
    }
    return out;
}
#pragma GCC diagnostic pop
