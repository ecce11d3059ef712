/*
 * Stores byte buffers in a vector and offers reading and editing by range. Fixed and mutable data
 * share one class and differ by the mutableForm flag. Readers accept either form, while editors go
 * through MutableDataOf and quietly do nothing on fixed data. Ranges are checked in full before
 * bytes are touched, so a bad range changes nothing.
 */
#include <cstdio>
#include <cstring>

#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

namespace {
const __CFData* DataOf(CFDataRef d) { return As<__CFData>(d, kCFTypeIDData); }
__CFData* MutableDataOf(CFMutableDataRef d) {
    auto* x = CFImpl::AsMutable<__CFData>(d, kCFTypeIDData);
    return x && x->mutableForm ? x : nullptr;
}
// The length is compared with the space left, as adding it to the location could overflow. With
// size 10, location 8 and length 3 fail because only 2 bytes remain; location 10 with length 0
// passes.
bool RangeWithin(CFRange r, size_t size) {
    return r.location >= 0 && r.length >= 0 && static_cast<size_t>(r.location) <= size &&
           static_cast<size_t>(r.length) <= size - static_cast<size_t>(r.location);
}
}  // namespace

bool __CFData::Equal(const __CFObject& other) const {
    return static_cast<const __CFData&>(other).bytes == bytes;
}

// Only the first 80 bytes count, so long buffers may collide and Equal must decide. The bytes 1
// and 2 give 2, then 2*31+1 = 63, then 63*31+2 = 1955.
CFHashCode __CFData::Hash() const {
    CFHashCode h = bytes.size();
    for (size_t i = 0; i < bytes.size() && i < 80; ++i) {
        h = h * 31 + bytes[i];
    }
    return h;
}

std::string __CFData::Describe() const {
    std::string s = "<";
    char hex[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        s += hex;
        // Bytes are grouped in fours with no space at the end: five bytes print as "<01020304
        // 05>".
        if (i % 4 == 3 && i + 1 < bytes.size()) {
            s += ' ';
        }
    }
    s += '>';
    return s;
}

CFTypeID CFDataGetTypeID() { return kCFTypeIDData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0)) {
        return nullptr;
    }
    auto* d = new __CFData;
    d->bytes.assign(bytes, bytes + length);
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef data) {
    const __CFData* s = DataOf(data);
    if (!s) {
        return nullptr;
    }
    // Fixed data cannot change, so the copy is the same object with one more reference. Mutable
    // data needs its own bytes.
    if (!s->mutableForm) {
        return static_cast<CFDataRef>(CFRetain(s));
    }
    auto* d = new __CFData;
    d->bytes = s->bytes;
    return d;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    auto* d = new __CFData;
    d->mutableForm = true;
    return d;
}

// An unusable source gives empty mutable data, whereas CFDataCreateCopy gives null. The capacity
// is ignored.
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data) {
    auto* d = new __CFData;
    d->mutableForm = true;
    if (const __CFData* s = DataOf(data)) {
        d->bytes = s->bytes;
    }
    return d;
}

CFIndex CFDataGetLength(CFDataRef data) {
    const __CFData* d = DataOf(data);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    const __CFData* d = DataOf(data);
    return d ? d->bytes.data() : nullptr;
}

// The pointer goes stale when an edit makes the vector reallocate.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
    __CFData* d = MutableDataOf(data);
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
    const __CFData* d = DataOf(data);
    if (d && buffer && RangeWithin(range, d->bytes.size()) && range.length > 0) {
        std::memcpy(buffer, d->bytes.data() + range.location, static_cast<size_t>(range.length));
    }
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
    if (__CFData* d = MutableDataOf(data); d && length >= 0) {
        d->bytes.resize(static_cast<size_t>(length), 0);
    }
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
    if (__CFData* d = MutableDataOf(data); d && bytes && length > 0) {
        d->bytes.insert(d->bytes.end(), bytes, bytes + length);
    }
}

void CFDataDeleteBytes(CFMutableDataRef data, CFRange range) {
    CFDataReplaceBytes(data, range, nullptr, 0);
}

void CFDataReplaceBytes(CFMutableDataRef data, CFRange range, const UInt8* newBytes, CFIndex newLength) {
    __CFData* d = MutableDataOf(data);
    if (!d || !RangeWithin(range, d->bytes.size()) || newLength < 0 || (!newBytes && newLength > 0)) {
        return;
    }
    // Copied first, since newBytes may point into the buffer about to be edited. Replacing range
    // {1, 2} of "abcdef" with "XYZ" leaves "adef" after the erase and "aXYZdef" at the end.
    std::vector<UInt8> added(newBytes, newBytes + newLength);
    auto at = d->bytes.begin() + range.location;
    d->bytes.erase(at, at + range.length);
    // The position is worked out again because the erase invalidated the iterator.
    d->bytes.insert(d->bytes.begin() + range.location, added.begin(), added.end());
}
