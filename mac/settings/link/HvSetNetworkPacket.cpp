/*
 * Turns a dictionary into a length-prefixed packet and a received body back into a dictionary. The
 * two directions share one size limit, and a receiver calls ReadLength on the prefix before
 * passing the body to DecodeBody.
 */
#include "mac/settings/link/HvSetNetworkPacket.h"

#include <Foundation/NSKeyedArchiver.h>
#include <Foundation/NSValue.h>

namespace HvSetNetworkPacket {

NSRef<NSData> Encode(const NSDictionary* dictionary) {
    if (!dictionary) {
        return nullptr;
    }
    NSRef<NSData> archive = NSKeyedArchiver::archivedDataWithRootObject(dictionary);
    if (!archive || archive->length() > kMaxBodySize) {
        return nullptr;
    }
    const uint32_t n = static_cast<uint32_t>(archive->length());
    // Lowest byte first, whatever the host's byte order: a length of 300 (0x12C) becomes 2C 01 00
    // 00.
    const uint8_t prefix[kLengthSize] = {
        static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF),
        static_cast<uint8_t>((n >> 16) & 0xFF), static_cast<uint8_t>((n >> 24) & 0xFF)};
    NSRef<NSMutableData> packet = NSMutableData::dataWithCapacity(kLengthSize + n);
    packet->appendBytes_length(prefix, kLengthSize);
    packet->appendData(archive);
    return packet;
}

NSRef<NSDictionary> DecodeBody(const void* bytes, size_t length) {
    // Checked before the bytes are copied, so an oversized body costs no allocation.
    if (length == 0 || length > kMaxBodySize) {
        return nullptr;
    }
    NSRef<NSData> data = NSData::dataWithBytes_length(bytes, length);
    NSRef<NSObject> root = NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(
        {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass()}, data,
        nullptr);
    NSDictionary* dictionary = NSDynamicCast<NSDictionary>(root.get());
    if (!dictionary) {
        return nullptr;
    }
    // A dictionary nested in the root is of an allowed class but no packet holds one.
    for (const auto& entry : dictionary->Entries()) {
        for (const NSObject* o : {entry.first.get(), entry.second.get()}) {
            if (!NSDynamicCast<NSString>(o) && !NSDynamicCast<NSNumber>(o)) {
                return nullptr;
            }
        }
    }
    // Takes its own reference, because root gives up its hold on the dictionary when the function
    // returns.
    return NSRef<NSDictionary>(dictionary);
}

// Needs four readable bytes and does not check the limit; DecodeBody does. The casts keep the top
// byte's shift out of signed arithmetic.
uint32_t ReadLength(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace HvSetNetworkPacket
