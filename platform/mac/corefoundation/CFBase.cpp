/*
 * Retains, releases, compares, hashes and describes objects of differing types through the one
 * base class __CFObject. A CFTypeRef is turned into that base, and the work goes either to its
 * atomic count or to its virtual methods. Null is accepted by these entry points and gives a null,
 * zero or false result, or the text "(null)". The error functions at the end read __CFError
 * objects, which SetError makes.
 */
#include <cstdio>
#include <cstring>

#include "platform/mac/corefoundation/CFInternal.h"

// The four allocator constants are all null, so code that receives one cannot tell them apart.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = nullptr;
const CFAllocatorRef kCFAllocatorMalloc = nullptr;
const CFAllocatorRef kCFAllocatorNull = nullptr;

namespace {
__CFNull* MakeNull() {
    auto* n = new __CFNull;
    n->MakeImmortal();
    return n;
}
}  // namespace

const CFNullRef kCFNull = MakeNull();
CFTypeID CFNullGetTypeID() { return kCFTypeIDNull; }

std::string __CFObject::Describe() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<CFType %lu %p>", typeID, static_cast<const void*>(this));
    return buf;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) {
        return nullptr;
    }
    auto* o = const_cast<__CFObject*>(CFImpl::Object(cf));
    // Counts from half of kImmortal upwards mark objects that are never freed, and they are left
    // unchanged. Relaxed order is enough for the increment, because the caller already holds a
    // reference that keeps the object alive.
    if (o->refs.load(std::memory_order_relaxed) < __CFObject::kImmortal / 2) {
        o->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) {
        return;
    }
    auto* o = const_cast<__CFObject*>(CFImpl::Object(cf));
    if (o->refs.load(std::memory_order_relaxed) >= __CFObject::kImmortal / 2) {
        return;
    }
    // fetch_sub gives the count before the decrement: 2 means another owner remains, 1 means this
    // was the last. The acquire-release order makes other threads' earlier writes visible before
    // the delete.
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete o;
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    return cf ? CFImpl::Object(cf)->refs.load(std::memory_order_relaxed) : 0;
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? CFImpl::Object(cf)->typeID : 0; }

// Two nulls are not equal here. The type IDs are compared before Equal is called, because
// overrides cast the other object to their own type unchecked.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (!a || !b) {
        return false;
    }
    if (a == b) {
        return true;
    }
    const __CFObject* x = CFImpl::Object(a);
    const __CFObject* y = CFImpl::Object(b);
    return x->typeID == y->typeID && x->Equal(*y);
}

CFHashCode CFHash(CFTypeRef cf) { return cf ? CFImpl::Object(cf)->Hash() : 0; }

CFStringRef CFCopyDescription(CFTypeRef cf) {
    return CFImpl::NewString(cf ? CFImpl::Object(cf)->Describe() : std::string("(null)"));
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type) {
    // The type ID is the index, so the order must follow the kCFTypeID constants. ID 0, which
    // CFGetTypeID gives for null, yields an empty string, and IDs past the end yield "CFType".
    static const char* const kNames[] = {"",         "CFNull",       "CFString", "CFNumber",
                                         "CFBoolean", "CFData",      "CFArray",  "CFDictionary",
                                         "CFUUID",   "CFKeyedArchiverUID", "CFError", "CFRunLoop",
                                         "CFRunLoopSource", "CFRunLoopTimer", "CFRunLoopObserver",
                                         "CFSocket", "CFReadStream", "CFWriteStream",
                                         "CFNotificationCenter", "CFBundle"};
    return CFImpl::NewString(type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "CFType");
}

void CFShow(CFTypeRef cf) {
    std::string d = cf ? CFImpl::Object(cf)->Describe() : std::string("(null)");
    std::fprintf(stderr, "%s\n", d.c_str());
}

const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");

CFTypeID CFErrorGetTypeID() { return kCFTypeIDError; }

CFIndex CFErrorGetCode(CFErrorRef err) {
    auto* e = CFImpl::As<__CFError>(err, kCFTypeIDError);
    return e ? e->code : 0;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    return CFImpl::As<__CFError>(err, kCFTypeIDError) ? kCFErrorDomainCocoa : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    auto* e = CFImpl::As<__CFError>(err, kCFTypeIDError);
    return e ? CFImpl::NewString(e->description) : nullptr;
}

namespace CFImpl {
// The caller owns the new error. A null pointer means the caller wants no details, and then
// nothing is allocated.
void SetError(CFErrorRef* error, CFIndex code, const std::string& description) {
    if (!error) {
        return;
    }
    auto* e = new __CFError;
    e->code = code;
    e->description = description;
    *error = e;
}
}  // namespace CFImpl
