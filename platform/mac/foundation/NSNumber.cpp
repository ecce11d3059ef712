/*
 * Wraps a CFBoolean or CFNumber together with a one-letter kind that steers how it is converted,
 * printed and typed. The constructor retains the value and derives the kind from it. The getters
 * branch on that kind: floating kinds go through AsDouble, with range checks before a cast to an
 * integer, and the others mostly through AsInt64. The unsigned getters reuse the signed ones and
 * cast the bits back.
 */
#include <Foundation/NSValue.h>

#include <cmath>
#include <cstdio>

NS_DEFINE_CLASS(NSNumber, NSObject, "NSNumber")

namespace {

char KindOf(CFTypeRef v) {
    // Booleans are tested first because the cast below holds only for a CFNumber.
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return 'c';
    }
    auto n = static_cast<CFNumberRef>(v);
    if (_CFNumberIsUnsigned64(n, nullptr)) {
        return 'Q';
    }
    switch (CFNumberGetType(n)) {
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return 'f';
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return 'd';
    // Signed integers of up to 32 bits share 'i'; a 64-bit one falls through to 'q'.
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return 'i';
    default:
        return 'q';
    }
}

NSRef<NSNumber> MakeNumber(CFNumberType type, const void* value, char kind) {
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, type, value));
    // The NSNumber takes its own reference, so the one held by n can go when this returns.
    NSRef<NSNumber> r = NSNew<NSNumber>(n.get());
    (void)kind;
    return r;
}

int64_t AsInt64(CFTypeRef v) {
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1 : 0;
    }
    UInt64 u;
    if (_CFNumberIsUnsigned64(static_cast<CFNumberRef>(v), &u)) {
        // Keeps the bit pattern: 18446744073709551615 becomes -1, and unsignedLongLongValue casts
        // it back to the full number.
        return static_cast<int64_t>(u);
    }
    int64_t i = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &i);
    return i;
}

double AsDouble(CFTypeRef v) {
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1.0 : 0.0;
    }
    double d = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d);
    return d;
}

}  // namespace

NSNumber::NSNumber(CFTypeRef value) {
    // Null, or a CF object of another type, becomes false, so m_value is never null and the other
    // methods need not check it.
    bool ok = value && (CFGetTypeID(value) == CFBooleanGetTypeID() || CFGetTypeID(value) == CFNumberGetTypeID());
    m_value = CFRetain(ok ? value : kCFBooleanFalse);
    m_kind = KindOf(m_value);
}

NSNumber::~NSNumber() { CFRelease(m_value); }

NSRef<NSNumber> NSNumber::numberWithBool(BOOL value) {
    return NSNew<NSNumber>(value ? kCFBooleanTrue : kCFBooleanFalse);
}

NSRef<NSNumber> NSNumber::numberWithInt(int value) {
    int32_t v = value;
    return MakeNumber(kCFNumberSInt32Type, &v, 'i');
}

NSRef<NSNumber> NSNumber::numberWithUnsignedInt(unsigned int value) {
    // Every unsigned int fits in 64 signed bits, while 4294967295 would not fit in 32.
    int64_t v = value;
    NSRef<NSNumber> n = MakeNumber(kCFNumberSInt64Type, &v, 'I');
    // The constructor reads 'q' off the 64-bit CFNumber, so the unsigned kind is set afterwards
    // for objCType to report.
    n->m_kind = 'I';
    return n;
}

NSRef<NSNumber> NSNumber::numberWithInteger(NSInteger value) {
    int64_t v = value;
    return MakeNumber(kCFNumberSInt64Type, &v, 'q');
}

NSRef<NSNumber> NSNumber::numberWithLongLong(long long value) {
    int64_t v = value;
    return MakeNumber(kCFNumberSInt64Type, &v, 'q');
}

NSRef<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long value) {
    CFRef<CFNumberRef> n(_CFNumberCreateUnsigned64(value));
    return NSNew<NSNumber>(n.get());
}

NSRef<NSNumber> NSNumber::numberWithFloat(float value) { return MakeNumber(kCFNumberFloat32Type, &value, 'f'); }

NSRef<NSNumber> NSNumber::numberWithDouble(double value) { return MakeNumber(kCFNumberFloat64Type, &value, 'd'); }

BOOL NSNumber::boolValue() const {
    if (m_kind == 'f' || m_kind == 'd') {
        // Tested as a double so that 0.5 is true; cut to an integer it would be 0.
        return AsDouble(m_value) != 0.0;
    }
    return AsInt64(m_value) != 0;
}

int NSNumber::intValue() const {
    if (m_kind == 'f' || m_kind == 'd') {
        double d = AsDouble(m_value);
        // Casting NaN, infinity or an out-of-range double to int is undefined, so those give 0.
        // For example, 2.9 gives 2, -2.9 gives -2 and 3e9 gives 0.
        return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? static_cast<int>(d) : 0;
    }
    // Integers wrap instead, keeping the low 32 bits: 3000000000 comes back as -1294967296, which
    // unsignedIntValue turns into 3000000000 again.
    return static_cast<int>(static_cast<uint32_t>(AsInt64(m_value)));
}

unsigned int NSNumber::unsignedIntValue() const { return static_cast<unsigned int>(intValue()); }

NSInteger NSNumber::integerValue() const { return static_cast<NSInteger>(longLongValue()); }

long long NSNumber::longLongValue() const {
    if (m_kind == 'f' || m_kind == 'd') {
        double d = AsDouble(m_value);
        // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<long long>(d) : 0;
    }
    return AsInt64(m_value);
}

unsigned long long NSNumber::unsignedLongLongValue() const {
    return static_cast<unsigned long long>(longLongValue());
}

float NSNumber::floatValue() const { return static_cast<float>(doubleValue()); }

double NSNumber::doubleValue() const {
    if (m_kind == 'Q') {
        // Converts the unsigned number directly, so 18446744073709551615 comes out near 1.8e19 and
        // not as -1.
        UInt64 u = 0;
        _CFNumberIsUnsigned64(static_cast<CFNumberRef>(m_value), &u);
        return static_cast<double>(u);
    }
    return AsDouble(m_value);
}

NSRef<NSString> NSNumber::stringValue() const { return description(); }

const char* NSNumber::objCType() const {
    switch (m_kind) {
    case 'c':
        return "c";
    case 'i':
        return "i";
    case 'I':
        return "I";
    case 'Q':
        return "Q";
    case 'f':
        return "f";
    case 'd':
        return "d";
    default:
        return "q";
    }
}

BOOL NSNumber::isEqualToNumber(const NSNumber* other) const {
    if (!other) {
        return NO;
    }
    if (IsBool() || other->IsBool()) {
        // A bool equals the numbers 0 and 1, as the platform compares them.
        return doubleValue() == other->doubleValue();
    }
    return CFEqual(m_value, other->m_value);
}

BOOL NSNumber::isEqual(const NSObject* other) const {
    const NSNumber* n = NSDynamicCast<NSNumber>(other);
    return n && isEqualToNumber(n);
}

NSUInteger NSNumber::hash() const { return IsBool() ? (boolValue() ? 1 : 0) : CFHash(m_value); }

NSRef<NSString> NSNumber::description() const {
    char buf[64];
    switch (m_kind) {
    case 'f':
        // Nine significant digits are enough to read the same float back, and 17 do the same for a
        // double. So 0.1 prints as 0.100000001 here and as 0.10000000000000001 below.
        std::snprintf(buf, sizeof buf, "%.9g", doubleValue());
        break;
    case 'd':
        std::snprintf(buf, sizeof buf, "%.17g", doubleValue());
        break;
    case 'Q':
        std::snprintf(buf, sizeof buf, "%llu", unsignedLongLongValue());
        break;
    default:
        // Booleans land here too and print as 1 or 0.
        std::snprintf(buf, sizeof buf, "%lld", longLongValue());
    }
    return NSNew<NSString>(buf);
}
