/*
 * Converts object trees to and from Core Foundation property lists, and those to and from
 * serialized bytes. CreatePlist and FromPlist recurse through arrays and dictionaries in opposite
 * directions and treat a null child as failure, so one unsupported value makes the whole result
 * null. Reading bytes parses them into a CF tree and then runs FromPlist; writing runs CreatePlist
 * first and serializes its result. Functions that return a CF type hand the caller a reference to
 * release.
 */
#include <Foundation/NSPropertyList.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSValue.h>

namespace {

CFPropertyListRef CreatePlist(const NSObject* o, int depth) {
    // The depth limit also ends the recursion when a mutable container holds itself, which would
    // otherwise exhaust the stack.
    if (!o || depth > kCFPropertyListMaxDepth) {
        return nullptr;
    }
    if (auto* s = NSDynamicCast<NSString>(o)) {
        return NSStringCreateCFString(s);
    }
    if (auto* n = NSDynamicCast<NSNumber>(o)) {
        // The number is shared, not copied. The retain gives the caller a reference of its own, as
        // the Create calls in the other branches do.
        return CFRetain(n->CFValue());
    }
    if (auto* d = NSDynamicCast<NSData>(o)) {
        return CFDataCreate(nullptr, d->Bytes().data(), static_cast<CFIndex>(d->Bytes().size()));
    }
    if (auto* a = NSDynamicCast<NSArray>(o)) {
        CFRef<CFMutableArrayRef> out(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const auto& item : *a) {
            CFRef<CFPropertyListRef> v(CreatePlist(item, depth + 1));
            if (!v) {
                // Leaving here lets out release the half-built array and the items already in it.
                return nullptr;
            }
            // The array's callbacks retain the item, so v can drop its own reference at the end of
            // the pass.
            CFArrayAppendValue(out, v);
        }
        return out.release();
    }
    if (auto* d = NSDynamicCast<NSDictionary>(o)) {
        CFRef<CFMutableDictionaryRef> out(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto& [k, v] : d->Entries()) {
            // Property list dictionaries take only strings as keys, so a number as key fails the
            // conversion.
            auto* key = NSDynamicCast<NSString>(k.get());
            if (!key) {
                return nullptr;
            }
            CFRef<CFStringRef> ck(NSStringCreateCFString(key));
            CFRef<CFPropertyListRef> cv(CreatePlist(v, depth + 1));
            // ck is null when the key's bytes are not valid UTF-8.
            if (!ck || !cv) {
                return nullptr;
            }
            CFDictionarySetValue(out, ck, cv);
        }
        // Gives up out's ownership so that its destructor does not free the dictionary being
        // returned.
        return out.release();
    }
    return nullptr;
}

NSRef<NSObject> FromPlist(CFPropertyListRef p, bool mutableContainers, int depth) {
    if (!p || depth > kCFPropertyListMaxDepth) {
        return nullptr;
    }
    CFTypeID type = CFGetTypeID(p);
    if (type == CFStringGetTypeID()) {
        return NSStringFromCFString(static_cast<CFStringRef>(p));
    }
    if (type == CFNumberGetTypeID() || type == CFBooleanGetTypeID()) {
        return NSNew<NSNumber>(p);
    }
    if (type == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(p);
        return NSData::dataWithBytes_length(CFDataGetBytePtr(d), static_cast<NSUInteger>(CFDataGetLength(d)));
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(p);
        std::vector<NSRef<NSObject>> items;
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            NSRef<NSObject> item = FromPlist(CFArrayGetValueAtIndex(a, i), mutableContainers, depth + 1);
            if (!item) {
                return nullptr;
            }
            items.push_back(std::move(item));
        }
        if (mutableContainers) {
            return NSNew<NSMutableArray>(std::move(items));
        }
        return NSNew<NSArray>(std::move(items));
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(p);
        CFIndex n = CFDictionaryGetCount(d);
        // Both arrays hold pointers borrowed from d, so they need no release and hold good only
        // while d is alive and unchanged.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        NSRef<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        for (CFIndex i = 0; i < n; ++i) {
            // Keys are converted as immutable whatever the caller asked for, since changing a key
            // inside a dictionary would break its lookup.
            NSRef<NSObject> k = FromPlist(keys[static_cast<size_t>(i)], false, depth + 1);
            NSRef<NSObject> v = FromPlist(values[static_cast<size_t>(i)], mutableContainers, depth + 1);
            if (!k || !v) {
                return nullptr;
            }
            out->setObject_forKey(v, k);
        }
        if (mutableContainers) {
            return out;
        }
        // The entries were gathered in a mutable dictionary, so a caller who wants immutable
        // containers gets an immutable one made from it.
        return NSDictionary::dictionaryWithDictionary(out);
    }
    // A CFDate, for one, ends up here, so a property list with a date in it converts to null.
    return nullptr;
}

}  // namespace

CFPropertyListRef NSObjectCreatePropertyList(const NSObject* object) { return CreatePlist(object, 0); }

NSRef<NSObject> NSObjectFromPropertyList(CFPropertyListRef plist, bool mutableContainers) {
    return FromPlist(plist, mutableContainers, 0);
}

NSRef<NSObject> NSPropertyListFromData(const NSData* data, CFPropertyListFormat* format, bool mutableContainers) {
    if (!data) {
        return nullptr;
    }
    CFRef<CFDataRef> bytes(CFDataCreate(nullptr, data->Bytes().data(), static_cast<CFIndex>(data->length())));
    CFErrorRef error = nullptr;
    // The options are 0 because FromPlist decides what is mutable. An error comes back owned by
    // this function, hence the release below.
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, bytes, 0, format, &error));
    if (error) {
        CFRelease(error);
    }
    // The result is built before plist releases the CF tree, and numbers in it stay valid because
    // NSNumber retains its value.
    return plist ? NSObjectFromPropertyList(plist, mutableContainers) : nullptr;
}

NSRef<NSData> NSPropertyListToData(const NSObject* object, CFPropertyListFormat format) {
    CFRef<CFPropertyListRef> plist(NSObjectCreatePropertyList(object));
    if (!plist) {
        return nullptr;
    }
    CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, plist, format, 0, nullptr));
    if (!bytes) {
        return nullptr;
    }
    return NSData::dataWithBytes_length(CFDataGetBytePtr(bytes), static_cast<NSUInteger>(CFDataGetLength(bytes)));
}

NSRef<NSString> NSStringFromCFString(CFStringRef s) {
    if (!s || CFGetTypeID(s) != CFStringGetTypeID()) {
        return nullptr;
    }
    // This shortcut may return null even for a good string, depending on how CF stores it; the
    // text is then copied out below.
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
        return NSNew<NSString>(p);
    }
    // Sized for the worst case plus the terminator: "é" is one UTF-16 unit, which reserves 3 + 1
    // bytes, and the resize below cuts the string to the 2 bytes written.
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8)) {
        return nullptr;  // an unpaired surrogate has no UTF-8 form
    }
    buf.resize(std::strlen(buf.c_str()));
    return NSNew<NSString>(buf);
}

CFStringRef NSStringCreateCFString(const NSString* s) {
    if (!s) {
        return nullptr;
    }
    // The length is passed explicitly, so the view needs no terminator. The false says that the
    // bytes carry no byte order mark.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s->View().data()),
                                   static_cast<CFIndex>(s->View().size()), kCFStringEncodingUTF8, false);
}
