// Property lists: strings, numbers, booleans, data, arrays and dictionaries (and the keyed
// archiver's object references), in the XML and the binary ("bplist00") forms. The readers
// check everything against the format before building an object: a file that breaks a rule
// gives no object and an error.
#pragma once

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>

typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};
typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};
// Error codes.
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851,
};

// Nesting deeper than this is refused by the readers and the writers.
constexpr CFIndex kCFPropertyListMaxDepth = 512;

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef plist,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef* error);
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc, CFPropertyListRef plist,
                                               CFOptionFlags mutabilityOption);

// The keyed archiver's object reference (a "CF$UID"): binary lists hold it as its own kind,
// XML lists as a dictionary with the one key "CF$UID".
typedef const struct __CFKeyedArchiverUID* CFKeyedArchiverUIDRef;
CFTypeID _CFKeyedArchiverUIDGetTypeID();
CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef alloc, UInt32 value);
UInt32 _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef uid);
