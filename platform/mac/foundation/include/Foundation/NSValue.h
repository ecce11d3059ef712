// NSNumber: a number or a bool, over CFNumber and CFBoolean; the kind it was made with
// (bool, 32- or 64-bit integer, float, double) is kept, through archives too.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <Foundation/NSString.h>

class NSNumber : public NSObject {
    NS_CLASS(NSNumber, NSObject)
public:
    // Takes a CFNumber or CFBoolean (retained).
    explicit NSNumber(CFTypeRef value);
    ~NSNumber() override;
    NSNumber() : NSNumber(kCFBooleanFalse) {}

    static NSRef<NSNumber> numberWithBool(BOOL value);
    static NSRef<NSNumber> numberWithInt(int value);
    static NSRef<NSNumber> numberWithUnsignedInt(unsigned int value);
    static NSRef<NSNumber> numberWithInteger(NSInteger value);
    static NSRef<NSNumber> numberWithLongLong(long long value);
    static NSRef<NSNumber> numberWithUnsignedLongLong(unsigned long long value);
    static NSRef<NSNumber> numberWithFloat(float value);
    static NSRef<NSNumber> numberWithDouble(double value);

    BOOL boolValue() const;
    int intValue() const;
    unsigned int unsignedIntValue() const;
    NSInteger integerValue() const;
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    float floatValue() const;
    double doubleValue() const;
    NSRef<NSString> stringValue() const;
    // The C type code of the kind: "c" bool, "i" int, "I" unsigned, "q" 64-bit, "f", "d".
    const char* objCType() const;
    BOOL isEqualToNumber(const NSNumber* other) const;

    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override;
    NSRef<NSString> description() const override;

    // The CFNumber or CFBoolean behind it.
    CFTypeRef CFValue() const { return m_value; }
    bool IsBool() const { return CFGetTypeID(m_value) == CFBooleanGetTypeID(); }

private:
    CFTypeRef m_value;
    char m_kind;
};
