/*
 * Expands a printf-style format that also knows %@ for objects. The text is walked once: literal
 * runs are copied, and each conversion is rebuilt as a small format of its own and passed to
 * vsnprintf with the one argument it needs. Arguments come from a single va_list in order, so each
 * must be read with its exact promoted type or the ones after it go wrong. Objects are turned into
 * text by the describe callback.
 */
#include <CoreFoundation/CFFormat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void AppendFormatted(std::string& out, const char* spec, ...) __attribute__((format(printf, 2, 3)));

// Tries a 256-byte stack buffer first and formats again on the heap if that is too small. A result
// of 255 characters still fits beside the terminator; 256 needs the second pass. A negative result
// from vsnprintf appends nothing.
void AppendFormatted(std::string& out, const char* spec, ...) {
    char small[256];
    va_list args;
    va_start(args, spec);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy taken beforehand.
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
std::string _CFFormatText(const char* format, va_list args, _CFFormatDescribe describe) {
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
        // Remembered so that an incomplete or unknown conversion can be written out unchanged.
        const char* start = p++;
        std::string spec = "%";
        // The test for the end of the text is needed because strchr also finds the terminating
        // zero.
        while (*p && std::strchr("-+ #0'", *p)) {
            spec.push_back(*p++);
        }
        if (*p == '*') {
            // The star is replaced by its number, since AppendFormatted receives only the value
            // itself. "%*d" with 5 and 42 becomes "%5d"; a width of -5 becomes "%-5d", which
            // aligns left as in printf.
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
        // The doubled letters are tested before the single ones, or "hh" would be read as "h"
        // followed by an unknown conversion.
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
        // The format ended inside a conversion, so the rest is copied as it stands: "100%" prints
        // as "100%".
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
            const void* obj = va_arg(args, const void*);
            // The description is printed as a string, so flags, width and precision work on
            // objects too. A null object or a null callback gives "(null)".
            std::string d = obj && describe ? describe(obj) : std::string("(null)");
            spec += 's';
            AppendFormatted(out, spec.c_str(), d.c_str());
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
            // The capitals are old forms of the long conversions: D is handled as ld, U as lu and
            // O as lo.
            if (conv == 'D' || conv == 'U' || conv == 'O') {
                len = 3;
                conv = static_cast<char>(conv - 'A' + 'a');
            }
            // L before an integer is treated as ll, both in the text here and in the argument type
            // below.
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
                // hh and h arrive here too, because small integers are promoted to int when
                // passed. printf narrows them afterwards, so %hhd with 300 prints 44.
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
            // Passing a null pointer to %s is undefined in C, so the text is substituted here.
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
            // Only L changes the argument type. A float has already been promoted to double by the
            // call, so an l adds nothing and is left out.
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
