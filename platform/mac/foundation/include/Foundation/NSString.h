// NSString: an immutable text, held as UTF-8; lengths and indices count UTF-16 units as the
// platform's do.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include <Foundation/NSObject.h>

using NSStringEncoding = NSUInteger;
constexpr NSStringEncoding NSASCIIStringEncoding = 1;
constexpr NSStringEncoding NSUTF8StringEncoding = 4;

class NSString : public NSObject {
    NS_CLASS(NSString, NSObject)
public:
    NSString() = default;
    explicit NSString(std::string_view utf8);

    // [NSString string], stringWithUTF8String: (null for a null or invalid UTF-8 text),
    // stringWithCString:encoding: (ASCII refuses bytes above 127), stringWithString:.
    static NSRef<NSString> string();
    static NSRef<NSString> stringWithUTF8String(const char* text);
    static NSRef<NSString> stringWithCString_encoding(const char* text, NSStringEncoding encoding);
    static NSRef<NSString> stringWithString(const NSString* other);
    // printf rules, "%@" for an object's description.
    static NSRef<NSString> stringWithFormat(const NSString* format, ...);
    static NSRef<NSString> stringWithFormat_arguments(const NSString* format, va_list args);
    // The literal's string object (what @"..." is): made once, never freed.
    static NSString* Constant(const char* text, size_t length);

    const char* UTF8String() const { return m_text.c_str(); }
    // The text in the encoding, or null when it cannot be written in it.
    const char* cStringUsingEncoding(NSStringEncoding encoding) const;
    NSUInteger length() const { return m_length; }
    BOOL isEqualToString(const NSString* other) const;
    NSComparisonResult compare(const NSString* other) const;
    BOOL hasPrefix(const NSString* prefix) const;
    BOOL hasSuffix(const NSString* suffix) const;
    NSRef<NSString> stringByAppendingString(const NSString* other) const;
    NSRef<NSString> stringByAppendingFormat(const NSString* format, ...) const;
    NSRef<NSString> copy() const;
    NSRef<class NSMutableString> mutableCopy() const;

    // Paths ("/" separated, as the platform's path methods treat them).
    NSRef<NSString> lastPathComponent() const;
    NSRef<NSString> pathExtension() const;
    NSRef<NSString> stringByAppendingPathComponent(const NSString* component) const;
    NSRef<NSString> stringByDeletingLastPathComponent() const;
    NSRef<NSString> stringByDeletingPathExtension() const;
    NSRef<NSString> stringByAppendingPathExtension(const NSString* extension) const;

    // Numbers at the start of the text (0 when there is none), as the platform reads them.
    int intValue() const;
    long long longLongValue() const;
    float floatValue() const;
    double doubleValue() const;
    BOOL boolValue() const;

    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override;
    NSRef<NSString> description() const override;

    // C++ access to the UTF-8 bytes.
    std::string_view View() const { return m_text; }
    const std::string& Text() const { return m_text; }

protected:
    void SetText(std::string utf8);

private:
    std::string m_text;
    NSUInteger m_length = 0;
};

class NSMutableString : public NSString {
    NS_CLASS(NSMutableString, NSString)
public:
    NSMutableString() = default;
    explicit NSMutableString(std::string_view utf8) : NSString(utf8) {}

    static NSRef<NSMutableString> string();
    static NSRef<NSMutableString> stringWithString(const NSString* other);
    void appendString(const NSString* other);
    void appendFormat(const NSString* format, ...);
    void setString(const NSString* other);
};

// A string literal as an object: NSSTR("text") is @"text".
#define NSSTR(text)                                                              \
    ([]() -> NSString* {                                                         \
        static NSString* const constant = NSString::Constant(text, sizeof(text) - 1); \
        return constant;                                                         \
    }())

// Formats with printf rules where "%@" writes the object's description ("(null)" for none).
std::string NSFormatText(const char* format, va_list args);

// True when the bytes are well-formed UTF-8; *utf16Units receives their length in UTF-16.
bool NSUTF8Valid(std::string_view text, NSUInteger* utf16Units = nullptr);
