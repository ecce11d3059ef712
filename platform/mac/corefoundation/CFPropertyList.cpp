/*
 * Reads property lists from bytes, writes them back and deep-copies them. Reading picks the binary
 * or XML reader by the leading bytes, then passes the result through DeepCopy unless the immutable
 * option was given. Writing picks a writer by the requested format and wraps its output in a
 * CFData. Readers and writers give a text reason for failure, which becomes the caller's CFError.
 */
#include <cstring>

#include "platform/mac/corefoundation/PropertyListInternal.h"

using namespace CFImpl;

namespace {

// Counts the values copied in one call, 4,194,304 at most. A binary list may refer to one object
// from many places and a copy expands each reference, so a small input could otherwise grow
// enormously.
constexpr size_t kDeepCopyMaxObjects = size_t{1} << 22;

// Returns an owned copy, or null on failure. The root has depth 0, so a value at exactly
// kCFPropertyListMaxDepth is still copied. The budget is shared by the whole tree: an array of two
// strings takes three units, and dictionary keys take none.
CFTypeRef DeepCopy(CFTypeRef v, CFOptionFlags option, int depth, size_t& budget) {
    if (!v || depth > kCFPropertyListMaxDepth || budget == 0) {
        return nullptr;
    }
    --budget;
    switch (CFGetTypeID(v)) {
    case kCFTypeIDArray: {
        auto* a = static_cast<const __CFArray*>(Object(v));
        CFMutableArrayRef copy = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const void* item : a->values) {
            CFTypeRef c = DeepCopy(item, option, depth + 1, budget);
            if (!c) {
                CFRelease(copy);
                return nullptr;
            }
            // The array holds its own reference, so the one from DeepCopy is dropped. On a failed
            // child, releasing the half-built copy also lets go of the children already in it.
            CFArrayAppendValue(copy, c);
            CFRelease(c);
        }
        copy->mutableForm = option != kCFPropertyListImmutable;
        return copy;
    }
    case kCFTypeIDDictionary: {
        auto* d = static_cast<const __CFDictionary*>(Object(v));
        CFMutableDictionaryRef copy = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (size_t i = 0; i < d->keys.size(); ++i) {
            CFTypeRef c = DeepCopy(d->values[i], option, depth + 1, budget);
            if (!c) {
                CFRelease(copy);
                return nullptr;
            }
            // Keys are shared with the source dictionary; only the values are copied.
            CFDictionarySetValue(copy, d->keys[i], c);
            CFRelease(c);
        }
        copy->mutableForm = option != kCFPropertyListImmutable;
        return copy;
    }
    case kCFTypeIDString:
        if (option == kCFPropertyListMutableContainersAndLeaves) {
            return CFStringCreateMutableCopy(nullptr, 0, static_cast<CFStringRef>(v));
        }
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(v));
    case kCFTypeIDData:
        if (option == kCFPropertyListMutableContainersAndLeaves) {
            return CFDataCreateMutableCopy(nullptr, 0, static_cast<CFDataRef>(v));
        }
        return CFDataCreateCopy(nullptr, static_cast<CFDataRef>(v));
    default:
        // Values of other types are shared with one more reference, even when mutable leaves are
        // asked for.
        return CFRetain(v);
    }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    if (error) {
        *error = nullptr;
    }
    auto* d = As<__CFData>(data, kCFTypeIDData);
    if (!d) {
        SetError(error, kCFPropertyListReadCorruptError, "no data");
        return nullptr;
    }
    std::string_view bytes(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size());
    std::string why;
    CFPropertyListRef plist;
    CFPropertyListFormat found;
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        found = kCFPropertyListBinaryFormat_v1_0;
        // The version is judged only when its two digits are present: "bplist15" is refused here,
        // while a 7-byte input goes on to the binary reader and fails or passes there.
        if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) != 0) {
            SetError(error, kCFPropertyListReadUnknownVersionError, "unknown binary property list version");
            return nullptr;
        }
        plist = ReadBinaryPlist(bytes, &why);
    } else {
        found = kCFPropertyListXMLFormat_v1_0;
        plist = ReadXmlPlist(bytes, &why);
    }
    if (!plist) {
        SetError(error, kCFPropertyListReadCorruptError, why.empty() ? "corrupt property list" : why);
        return nullptr;
    }
    if (format) {
        *format = found;
    }
    // The parsed list is released whether or not the copy succeeded, so the caller owns just the
    // object returned.
    if (options != kCFPropertyListImmutable) {
        size_t budget = kDeepCopyMaxObjects;
        CFPropertyListRef copy = DeepCopy(plist, options, 0, budget);
        CFRelease(plist);
        if (!copy) {
            SetError(error, kCFPropertyListReadCorruptError, "property list too large");
        }
        return copy;
    }
    return plist;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef* error) {
    if (error) {
        *error = nullptr;
    }
    std::string why;
    if (format == kCFPropertyListBinaryFormat_v1_0) {
        std::vector<UInt8> out;
        if (!WriteBinaryPlist(plist, out, &why)) {
            SetError(error, kCFPropertyListWriteStreamError, why);
            return nullptr;
        }
        return CFDataCreate(nullptr, out.data(), static_cast<CFIndex>(out.size()));
    }
    if (format == kCFPropertyListXMLFormat_v1_0) {
        std::string out;
        if (!WriteXmlPlist(plist, out, &why)) {
            SetError(error, kCFPropertyListWriteStreamError, why);
            return nullptr;
        }
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()),
                            static_cast<CFIndex>(out.size()));
    }
    SetError(error, kCFPropertyListWriteStreamError, "format not written");
    return nullptr;
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    return (format == kCFPropertyListXMLFormat_v1_0 || format == kCFPropertyListBinaryFormat_v1_0) &&
           PlistValid(plist, false, 0);
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef plist,
                                               CFOptionFlags mutabilityOption) {
    // Each call starts with a full budget; a null result is the sole sign of failure, as there is
    // no error argument.
    size_t budget = kDeepCopyMaxObjects;
    return DeepCopy(plist, mutabilityOption, 0, budget);
}
