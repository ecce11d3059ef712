/*
 * Declares an opaque 16-byte identifier object that can be made from random bits, given bytes or
 * text, and read back as bytes or text. Objects from the Create functions belong to the caller and
 * need CFRelease, while those from CFUUIDGetConstantUUIDWithBytes are shared and must not be
 * released.
 */
#pragma once

#include <CoreFoundation/CFString.h>

typedef const struct __CFUUID* CFUUIDRef;
// The bytes stand in the order of the text form: for "443ABAB8-E7B3-491A-B985-BEB9187030DB" byte0
// is 0x44 and byte15 is 0xDB.
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
// The struct is passed by value as the whole identifier, so no padding may creep in.
static_assert(sizeof(CFUUIDBytes) == 16);

CFTypeID CFUUIDGetTypeID();
// A new random (version 4) value.
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                UInt8 byte13, UInt8 byte14, UInt8 byte15);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case, braces allowed); null otherwise.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
// One object per value for the process, never freed (the factory and type constants).
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
