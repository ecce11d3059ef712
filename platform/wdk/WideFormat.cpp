// The wide printf of the kernel run-time, bounded by the caller's buffer.
#include <cstdio>

#include <wdk/rtl.h>

#include "platform/wdk/WideText.h"

namespace hx::wdk {
namespace {

// Writes what fits (keeping room for the terminator) and counts everything.
class Sink {
public:
    // One place is kept for the terminator, so a buffer of 4 takes 3 characters. The test for 0
    // stops the subtraction from wrapping to a huge capacity.
    Sink(PWSTR dest, size_t cch) : dest_(dest), cap_(cch ? cch - 1 : 0) {}
    void Put(WCHAR c) {
        if (dest_ && count_ < cap_)
            dest_[count_] = c;
        // Counts even when nothing is stored, which lets a null or short buffer still yield the
        // full length.
        ++count_;
    }
    void Pad(WCHAR c, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Put(c);
    }
    // Must follow the last Put and get the same cch as the constructor. With cch 4 and "abcdef",
    // "abc" is stored and the terminator goes to index 3. A cch of 0 has no room even for that,
    // hence the extra test.
    void Finish(size_t cch) {
        if (dest_ && cch)
            dest_[count_ < cap_ ? count_ : cap_] = 0;
    }
    size_t Count() const { return count_; }

private:
    PWSTR dest_;
    size_t cap_;
    size_t count_ = 0;
};

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: "%.0d" of 0 prints no digits, while
    // "%d" prints "0".
    int precision = -1;
    enum Size {
        Default,
        Char,
        Short,
        Long32,
        Long64,
        Pointer,
        Wide,
        Narrow,
        LongDouble
    } size = Default;
};

// Emits text of n characters (taken by the getter) padded to the conversion's field width.
template <typename Get>
void PutPadded(Sink& out, const Spec& spec, size_t n, Get get) {
    size_t width = spec.width > 0 ? size_t(spec.width) : 0;
    // Text longer than the width is printed whole, and the comparison keeps the unsigned
    // difference from wrapping. Padding is with spaces even if the zero flag is set.
    size_t pad = width > n ? width - n : 0;
    if (!spec.left)
        out.Pad(' ', pad);
    for (size_t i = 0; i < n; ++i)
        out.Put(get(i));
    if (spec.left)
        out.Pad(' ', pad);
}

// Works out all the lengths first, then emits spaces, sign, prefix, zeros and digits in that
// order. The value comes as a magnitude plus a sign flag, so the digit loop is purely unsigned.
// For "%+08d" of 42 the body is 3 long, the padding 5, and the result "+0000042".
void PutInteger(Sink& out, const Spec& spec, ULONGLONG magnitude, bool negative, unsigned base,
                bool upper, bool isSigned, bool prefix) {
    // The longest case, a 64-bit value in octal, takes 22 digits.
    char digits[72];
    size_t n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The do loop gives zero its one digit; only an explicit precision of 0 suppresses it.
    if (!(magnitude == 0 && spec.precision == 0)) {
        do {
            digits[n++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    size_t precision = spec.precision > 0 ? size_t(spec.precision) : 0;
    // Octal 10 becomes "010". A precision above the digit count already brings a leading zero, so
    // it is left alone.
    if (prefix && base == 8 && precision <= n)
        precision = n + 1;  // "#o" shows a leading zero
    size_t zeros = precision > n ? precision - n : 0;
    char sign = 0;
    // '+' wins over the space flag, and unsigned conversions ignore both.
    if (isSigned)
        sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    const char* pre = (prefix && base == 16) ? (upper ? "0X" : "0x") : "";
    size_t preLen = std::strlen(pre);
    size_t body = (sign ? 1 : 0) + preLen + zeros + n;
    size_t width = spec.width > 0 ? size_t(spec.width) : 0;
    size_t pad = width > body ? width - body : 0;
    // Left alignment or a given precision turns zero filling off: "%08.3d" of 5 gives five spaces
    // and "005".
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zeroPad)
        out.Pad(' ', pad);
    if (sign)
        out.Put(WCHAR(sign));
    for (size_t i = 0; i < preLen; ++i)
        out.Put(WCHAR(pre[i]));
    // Zero filling comes after the sign and prefix, so "%#06x" of 255 reads "0x00ff", not
    // "000xff".
    if (zeroPad)
        out.Pad('0', pad);
    out.Pad('0', zeros);
    // The digits were stored lowest first, so they are read backwards.
    while (n)
        out.Put(WCHAR(digits[--n]));
    if (spec.left)
        out.Pad(' ', pad);
}

}  // namespace

// Walks the format once, copying plain characters and parsing each conversion as flags, width,
// precision, size and letter; the Sink does the bounding and counting. Truncation does not make
// the result false, so a caller has to compare *needed, which excludes the terminator, with
// cchDest.
bool FormatWide(PWSTR dest, size_t cchDest, PCWSTR format, va_list ap, size_t* needed) {
    Sink out(dest, cchDest);
    bool ok = format != nullptr;
    for (const WCHAR* p = format; ok && *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        ++p;
        // Only an immediate second '%' is a literal; "%5%" reaches the switch below and fails.
        if (*p == '%') {
            out.Put('%');
            continue;
        }
        Spec spec;
        // Flags may come in any order and repeat. A leading '0' is consumed here, so it never
        // counts as a width digit.
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else if (*p == '#')
                spec.alt = true;
            else if (*p == '0')
                spec.zero = true;
            else
                break;
        }
        if (*p == '*') {
            int w = va_arg(ap, int);
            // A negative width argument means left alignment, so -5 acts like "-5" in the format.
            // INT32_MIN has no positive counterpart in an int and becomes 0.
            if (w < 0) {
                spec.left = true;
                w = w == INT32_MIN ? 0 : -w;
            }
            spec.width = w;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                // Tested before the multiplication, so the width can reach 1000009 at most and the
                // int cannot overflow. The precision loop below uses the same bound.
                if (spec.width > 100000)
                    return false;
                spec.width = spec.width * 10 + (*p++ - '0');
            }
        }
        if (*p == '.') {
            ++p;
            // A dot with no digits after it means precision 0.
            spec.precision = 0;
            if (*p == '*') {
                int v = va_arg(ap, int);
                // A negative precision argument counts as none given.
                spec.precision = v < 0 ? -1 : v;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    if (spec.precision > 100000)
                        return false;
                    spec.precision = spec.precision * 10 + (*p++ - '0');
                }
            }
        }
        if (*p == 'h') {
            spec.size = p[1] == 'h' ? Spec::Char : Spec::Short;
            p += p[1] == 'h' ? 2 : 1;
        } else if (*p == 'l') {
            spec.size = p[1] == 'l' ? Spec::Long64 : Spec::Long32;
            p += p[1] == 'l' ? 2 : 1;
        } else if (*p == 'w') {
            spec.size = Spec::Wide;
            ++p;
        } else if (*p == 'L') {
            spec.size = Spec::LongDouble;
            ++p;
        } else if (*p == 'I') {
            // I64 and I32 have to be tried before the lone I, or their digits would be taken for
            // the conversion letter. p[2] is read only after p[1] matched, so the lookahead does
            // not pass the terminator.
            if (p[1] == '6' && p[2] == '4') {
                spec.size = Spec::Long64;
                p += 3;
            } else if (p[1] == '3' && p[2] == '2') {
                spec.size = Spec::Long32;
                p += 3;
            } else {
                spec.size = Spec::Pointer;
                ++p;
            }
        } else if (*p == 'z' || *p == 't' || *p == 'j') {
            spec.size = Spec::Pointer;
            ++p;
        }
        WCHAR conv = *p;
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                bool isSigned = conv == 'd' || conv == 'i';
                ULONGLONG bits;
                bool negative = false;
                // These two sizes take a 64-bit argument; the remaining ones take an int. Reading
                // the wrong width would upset the arguments that follow.
                if (spec.size == Spec::Long64 || spec.size == Spec::Pointer) {
                    bits = va_arg(ap, ULONGLONG);
                    if (isSigned && LONGLONG(bits) < 0) {
                        negative = true;
                        // Unsigned negation also gives the right magnitude for the lowest
                        // LONGLONG, where signed negation would overflow.
                        bits = 0 - bits;
                    }
                } else {
                    // Short and char arguments arrive promoted to int, so the extra bits are cut
                    // off and the sign is taken from the narrow type. For 0x1FF, "%hhd" prints -1
                    // and "%hhu" prints 255.
                    unsigned int v = va_arg(ap, unsigned int);
                    if (spec.size == Spec::Short)
                        v &= 0xFFFF;
                    if (spec.size == Spec::Char)
                        v &= 0xFF;
                    LONGLONG sv = spec.size == Spec::Short  ? LONGLONG(int16_t(v))
                                  : spec.size == Spec::Char ? LONGLONG(int8_t(v))
                                                            : LONGLONG(int32_t(v));
                    if (isSigned && sv < 0) {
                        negative = true;
                        bits = ULONGLONG(-sv);
                    } else {
                        bits = isSigned ? ULONGLONG(sv) : ULONGLONG(v);
                    }
                }
                unsigned base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
                // Zero gets no prefix, so "%#x" of 0 prints "0".
                PutInteger(out, spec, bits, negative, base, conv == 'X', isSigned,
                           spec.alt && bits != 0 && base != 10);
                break;
            }
            case 'p': {
                Spec ps = spec;
                // Two hex digits per byte, so an 8-byte pointer shows 16. Setting the precision
                // also disables the zero flag.
                ps.precision = int(sizeof(void*) * 2);
                PutInteger(out, ps, ULONGLONG(uintptr_t(va_arg(ap, void*))), false, 16, true, false,
                           false);
                break;
            }
            case 'c':
            case 'C': {
                int v = va_arg(ap, int);
                // Lower-case c takes a wide character unless h is given; upper-case C takes a
                // narrow one unless l or w is given. The string conversions s and S follow the
                // same rule.
                bool narrow = spec.size == Spec::Short ||
                              (conv == 'C' && spec.size != Spec::Long32 && spec.size != Spec::Wide);
                WCHAR c = narrow ? AnsiToWide(static_cast<unsigned char>(v)) : WCHAR(v);
                PutPadded(out, spec, 1, [c](size_t) { return c; });
                break;
            }
            case 's':
            case 'S': {
                bool narrow = spec.size == Spec::Short ||
                              (conv == 'S' && spec.size != Spec::Long32 && spec.size != Spec::Wide);
                size_t limit = spec.precision >= 0 ? size_t(spec.precision) : SIZE_MAX;
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    // The substitute text obeys the precision too: "%.2s" of a null pointer prints
                    // "(n".
                    if (!s)
                        s = "(null)";
                    size_t n = 0;
                    // The limit is tested before the character is read, so with a precision the
                    // string needs no terminator within that many characters.
                    while (n < limit && s[n])
                        ++n;
                    PutPadded(out, spec, n, [s](size_t i) {
                        return AnsiToWide(static_cast<unsigned char>(s[i]));
                    });
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    if (!s)
                        s = u"(null)";
                    size_t n = 0;
                    while (n < limit && s[n])
                        ++n;
                    PutPadded(out, spec, n, [s](size_t i) { return s[i]; });
                }
                break;
            }
            case 'Z': {
                size_t limit = spec.precision >= 0 ? size_t(spec.precision) : SIZE_MAX;
                if (spec.size == Spec::Wide || spec.size == Spec::Long32) {
                    auto s = va_arg(ap, PCUNICODE_STRING);
                    // Length is in bytes, hence the halving, and the text needs no terminator. A
                    // null structure or buffer gives n 0, so only padding is printed and the
                    // getter never dereferences s.
                    size_t n = (s && s->Buffer) ? s->Length / 2u : 0;
                    if (n > limit)
                        n = limit;
                    PutPadded(out, spec, n, [s](size_t i) { return s->Buffer[i]; });
                } else {
                    auto s = va_arg(ap, PCANSI_STRING);
                    size_t n = (s && s->Buffer) ? s->Length : 0;
                    if (n > limit)
                        n = limit;
                    PutPadded(out, spec, n, [s](size_t i) {
                        return AnsiToWide(static_cast<unsigned char>(s->Buffer[i]));
                    });
                }
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                double v = va_arg(ap, double);
                // The flags are rebuilt into a narrow format for snprintf, with width and
                // precision passed through the stars. The longest result is 11 characters
                // including the terminator.
                char fmt[32];
                int k = 0;
                fmt[k++] = '%';
                if (spec.left)
                    fmt[k++] = '-';
                if (spec.plus)
                    fmt[k++] = '+';
                if (spec.space)
                    fmt[k++] = ' ';
                if (spec.alt)
                    fmt[k++] = '#';
                if (spec.zero)
                    fmt[k++] = '0';
                fmt[k++] = '*';
                fmt[k++] = '.';
                fmt[k++] = '*';
                fmt[k++] = char(conv);
                fmt[k] = 0;
                int precision = spec.precision >= 0 ? spec.precision : 6;
                // The first call only measures, since width and precision can make the text far
                // longer than any fixed buffer. The second needs one more place for the
                // terminator.
                int n = std::snprintf(nullptr, 0, fmt, spec.width, precision, v);
                if (n < 0)
                    return false;
                std::string text(size_t(n) + 1, '\0');
                std::snprintf(text.data(), text.size(), fmt, spec.width, precision, v);
                for (int i = 0; i < n; ++i)
                    out.Put(WCHAR(static_cast<unsigned char>(text[i])));
                break;
            }
            default:
                // Clearing ok also ends the loop in time: after a '%' at the end, p already stands
                // on the terminator and ++p moves past it, so ok must be tested before *p. Text
                // produced so far is still terminated and counted.
                ok = false;  // %n, a stray '%' at the end, or an unknown conversion
                break;
        }
    }
    out.Finish(cchDest);
    if (needed)
        *needed = out.Count();
    return ok;
}

}  // namespace hx::wdk
