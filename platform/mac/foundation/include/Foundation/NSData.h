#pragma once

#include <cstdint>
#include <vector>

#include <Foundation/NSRange.h>
#include <Foundation/NSString.h>

class NSData : public NSObject {
    NS_CLASS(NSData, NSObject)
public:
    NSData() = default;
    NSData(const void* bytes, NSUInteger length);

    static NSRef<NSData> data();
    static NSRef<NSData> dataWithBytes_length(const void* bytes, NSUInteger length);
    static NSRef<NSData> dataWithData(const NSData* other);
    // The file's bytes (Mac paths are mapped into the sandbox root), or null.
    static NSRef<NSData> dataWithContentsOfFile(const NSString* path);

    const void* bytes() const { return m_bytes.data(); }
    NSUInteger length() const { return m_bytes.size(); }
    void getBytes_length(void* buffer, NSUInteger length) const;
    BOOL isEqualToData(const NSData* other) const;
    // Writes the whole file (through a temporary one when atomically); false when it cannot.
    BOOL writeToFile_atomically(const NSString* path, BOOL atomically) const;

    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override;
    NSRef<NSString> description() const override;

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

protected:
    std::vector<uint8_t> m_bytes;
};

class NSMutableData : public NSData {
    NS_CLASS(NSMutableData, NSData)
public:
    NSMutableData() = default;
    using NSData::NSData;

    static NSRef<NSMutableData> data();
    static NSRef<NSMutableData> dataWithCapacity(NSUInteger capacity);
    static NSRef<NSMutableData> dataWithBytes_length(const void* bytes, NSUInteger length);

    void* mutableBytes() { return m_bytes.data(); }
    void appendBytes_length(const void* bytes, NSUInteger length);
    void appendData(const NSData* other);
    void setLength(NSUInteger length);
    // Replaces the range (clipped to the data) by the bytes: with no bytes, removes it, so
    // replaceBytesInRange({0, n}, nullptr, 0) takes n bytes from the front.
    void replaceBytesInRange_withBytes_length(NSRange range, const void* bytes, NSUInteger length);
};
