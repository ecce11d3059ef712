/*
 * Implements numbers and booleans over one widened form: integers are kept in 64 bits and floating
 * values as double, whatever type the caller gave. Creation widens the value and remembers the
 * requested type; reading narrows it again and tells the caller whether the value survived.
 * Integers above INT64_MAX have a separate unsigned form, which equality, hashing, comparison and
 * reading test for before they use the signed field. A number's value is set during creation and
 * not changed by the functions here afterwards.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

namespace {

// Booleans inherit equality by identity, so code that compares them relies on the two shared
// objects below. They are made immortal because callers retain and release them like any other
// object.
__CFBoolean* MakeBoolean(bool v) {
    auto* b = new __CFBoolean(v);
    b->MakeImmortal();
    return b;
}

const __CFNumber* Num(CFNumberRef n) { return As<__CFNumber>(n, kCFTypeIDNumber); }

// Byte size and float-ness of each number type; 0 for an unknown one.
size_t NumberTypeSize(CFNumberType type, bool* isFloat) {
    *isFloat = false;
    // Callers treat the size as the choice of C type to copy, so a type listed here must have
    // exactly that width on the platform. The 0 for an unknown type makes creation and reading
    // fail before they touch the caller's pointer.
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return 8;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        *isFloat = true;
        return 4;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        *isFloat = true;
        return 8;
    default:
        return 0;
    }
}

// Writes a value even when it does not fit, and returns false to say so. An integer keeps its low
// bits: 300 read as int8_t is 0x12C cut to 0x2C, so 44 is stored. A fraction is cut toward zero:
// 2.7 gives 2.
template <class T>
bool StoreInteger(const __CFNumber& n, void* out) {
    T v;
    bool exact;
    if (n.isFloat) {
        double d = n.d;
        // NaN fails both range tests below, and converting it to an integer is undefined, so it is
        // dealt with first and stored as 0.
        if (std::isnan(d)) {
            v = 0;
            // Values beyond the range are clamped before the cast, since converting an
            // out-of-range double is undefined. For int8_t, -1000.0 stores -128 and 1000.0 stores
            // 127, both reported as inexact.
            exact = false;
        } else if (d <= static_cast<double>(std::numeric_limits<T>::lowest())) {
            v = std::numeric_limits<T>::lowest();
            exact = d == static_cast<double>(v);
        } else if (d >= static_cast<double>(std::numeric_limits<T>::max())) {
            v = std::numeric_limits<T>::max();
            exact = false;
        } else {
            v = static_cast<T>(d);
            exact = static_cast<double>(v) == d;
        }
    } else if (n.isUnsigned64) {
        v = static_cast<T>(n.u);
        // This form holds values above INT64_MAX, which no signed type here can represent, so the
        // result is inexact whatever T is.
        exact = false;
    } else {
        v = static_cast<T>(n.i);
        exact = static_cast<int64_t>(v) == n.i;
    }
    std::memcpy(out, &v, sizeof v);
    return exact;
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = MakeBoolean(true);
const CFBooleanRef kCFBooleanFalse = MakeBoolean(false);

CFTypeID CFBooleanGetTypeID() { return kCFTypeIDBoolean; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = As<__CFBoolean>(boolean, kCFTypeIDBoolean);
    return b && b->value;
}

bool __CFNumber::Equal(const __CFObject& other) const {
    const auto& o = static_cast<const __CFNumber&>(other);
    // An unsigned value lies above INT64_MAX, so it can equal neither a signed integer nor, by the
    // rule kept here, a float. Testing it first also keeps the code below from reading i, which is
    // left at 0 in this form.
    if (isUnsigned64 || o.isUnsigned64) {
        return isUnsigned64 && o.isUnsigned64 && u == o.u;
    }
    if (isFloat || o.isFloat) {
        // An integer and a float are compared as doubles, so the integer 3 equals 3.0.
        double a = isFloat ? d : static_cast<double>(i);
        double b = o.isFloat ? o.d : static_cast<double>(o.i);
        return a == b || (std::isnan(a) && std::isnan(b));  // one value for keys and lists
    }
    return i == o.i;
}

CFHashCode __CFNumber::Hash() const {
    if (isUnsigned64) {
        return static_cast<CFHashCode>(u);
    }
    if (isFloat) {
        double whole;
        // A whole float hashes as its integer, so 3.0 and 3 both give 3 and can find each other as
        // dictionary keys. The bound sits just under 2^63 (about 9.223e18), which keeps the cast
        // to int64_t in range.
        if (std::modf(d, &whole) == 0.0 && std::fabs(d) < 9.2e18) {
            return static_cast<CFHashCode>(static_cast<int64_t>(d));
        }
        return std::hash<double>()(d);
    }
    return static_cast<CFHashCode>(i);
}

std::string __CFNumber::Describe() const {
    char buf[64];
    if (isUnsigned64) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(u));
    } else if (isFloat) {
        // Seventeen significant digits are enough to read the same double back; 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", d);
    } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
    }
    return buf;
}

CFTypeID CFNumberGetTypeID() { return kCFTypeIDNumber; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    bool isFloat;
    size_t size = NumberTypeSize(type, &isFloat);
    if (!size || !valuePtr) {
        return nullptr;
    }
    auto* n = new __CFNumber;
    // The requested type is kept beside the widened value, so the number still reports its
    // original type and byte size.
    n->type = type;
    n->isFloat = isFloat;
    if (isFloat) {
        if (size == 4) {
            float f;
            // The bytes are copied instead of read through a typed pointer, so the caller's buffer
            // needs no particular alignment.
            std::memcpy(&f, valuePtr, 4);
            n->d = f;
        } else {
            std::memcpy(&n->d, valuePtr, 8);
        }
    } else if (size == 1) {
        int8_t v;
        std::memcpy(&v, valuePtr, 1);
        // The assignment extends the sign, so the byte 0xFF becomes -1 and not 255.
        n->i = v;
    } else if (size == 2) {
        int16_t v;
        std::memcpy(&v, valuePtr, 2);
        n->i = v;
    } else if (size == 4) {
        int32_t v;
        std::memcpy(&v, valuePtr, 4);
        n->i = v;
    } else {
        std::memcpy(&n->i, valuePtr, 8);
    }
    return n;
}

CFNumberRef _CFNumberCreateUnsigned64(UInt64 value) {
    auto* n = new __CFNumber;
    n->type = kCFNumberSInt64Type;
    // The unsigned form is used just for values the signed field cannot hold. A small value such
    // as 5 is stored as an ordinary integer and so equals a 5 made by CFNumberCreate.
    if (value > static_cast<UInt64>(INT64_MAX)) {
        n->isUnsigned64 = true;
        n->u = value;
    } else {
        n->i = static_cast<int64_t>(value);
    }
    return n;
}

Boolean _CFNumberIsUnsigned64(CFNumberRef number, UInt64* value) {
    const __CFNumber* n = Num(number);
    if (!n || !n->isUnsigned64) {
        return false;
    }
    if (value) {
        *value = n->u;
    }
    return true;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    return n ? n->type : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    bool isFloat;
    return n ? static_cast<CFIndex>(NumberTypeSize(n->type, &isFloat)) : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const __CFNumber* n = Num(number);
    return n && n->isFloat;
}

// The output is written whenever the arguments are valid; a false result can therefore mean either
// that nothing was stored or that the stored value is rounded, cut or clamped.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
    const __CFNumber* n = Num(number);
    bool isFloat;
    size_t size = NumberTypeSize(type, &isFloat);
    if (!n || !size || !valuePtr) {
        return false;
    }
    if (isFloat) {
        double d = n->isFloat ? n->d : n->isUnsigned64 ? static_cast<double>(n->u)
                                                        : static_cast<double>(n->i);
        // An integer is exact if it survives the trip to double and back. 9007199254740993 (2^53 +
        // 1) becomes 9007199254740992, so it is reported as inexact. The 9.2e18 bound keeps the
        // cast back within int64_t.
        bool exact = n->isFloat || (n->isUnsigned64 ? static_cast<UInt64>(d) == n->u
                                                    : std::fabs(d) < 9.2e18 &&
                                                          static_cast<int64_t>(d) == n->i);
        if (size == 4) {
            auto f = static_cast<float>(d);
            std::memcpy(valuePtr, &f, 4);
            // Narrowing to float can lose more: 16777217 is exact as a double but becomes 16777216
            // here, giving false. NaN differs from itself, so it needs its own test to count as
            // exact.
            return exact && (std::isnan(d) || static_cast<double>(f) == d);
        }
        std::memcpy(valuePtr, &d, 8);
        return exact;
    }
    switch (size) {
    case 1:
        return StoreInteger<int8_t>(*n, valuePtr);
    case 2:
        return StoreInteger<int16_t>(*n, valuePtr);
    case 4:
        return StoreInteger<int32_t>(*n, valuePtr);
    default:
        return StoreInteger<int64_t>(*n, valuePtr);
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
    const __CFNumber* x = Num(a);
    const __CFNumber* y = Num(b);
    if (!x || !y) {
        return kCFCompareEqualTo;
    }
    // Two signed integers are compared as integers, because doubles would merge neighbours above
    // 2^53.
    if (!x->isFloat && !y->isFloat && !x->isUnsigned64 && !y->isUnsigned64) {
        return x->i < y->i ? kCFCompareLessThan : x->i > y->i ? kCFCompareGreaterThan : kCFCompareEqualTo;
    }
    auto value = [](const __CFNumber* n) {
        return n->isFloat ? n->d : n->isUnsigned64 ? static_cast<double>(n->u) : static_cast<double>(n->i);
    };
    double p = value(x), q = value(y);
    // NaN is neither less nor greater than anything, so it comes out as equal to every number
    // here.
    return p < q ? kCFCompareLessThan : p > q ? kCFCompareGreaterThan : kCFCompareEqualTo;
}
