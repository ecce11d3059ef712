/*
 * Converts trees of strings, numbers, data, arrays and dictionaries to and from binary keyed
 * archives. An archive is a flat $objects list in which containers refer to their members by
 * index, wrapped in UID values; $top names the root. The writer numbers objects as it walks down
 * from the root, and the reader follows the indexes back, building each object once. Both cap the
 * nesting depth and refuse cycles. The reader also checks the class of each object against the
 * caller's list, and passes the first failure reason back through the error string.
 */
#include <Foundation/NSKeyedArchiver.h>

#include <map>
#include <unordered_map>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSValue.h>

NS_DEFINE_CLASS(NSKeyedArchiver, NSObject, "NSKeyedArchiver")
NS_DEFINE_CLASS(NSKeyedUnarchiver, NSObject, "NSKeyedUnarchiver")

namespace {

// Written as $version, and the only version the reader accepts.
constexpr int64_t kArchiveVersion = 100000;

CFRef<CFMutableDictionaryRef> NewCFDict() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Wraps an index in the UID type, which sets a reference apart from an ordinary number in the
// property list.
CFRef<CFTypeRef> Uid(size_t index) {
    return CFRef<CFTypeRef>(_CFKeyedArchiverUIDCreate(nullptr, static_cast<UInt32>(index)));
}

class CArchiveWriter {
public:
    CArchiveWriter() : m_objects(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks)) {
        // Slot 0 is taken by the null marker, so real objects start at index 1 and the reader can
        // treat index 0 as no object.
        CFArrayAppendValue(m_objects, CFSTR("$null"));
    }

    // Encodes the root first, which fills m_objects, then wraps the list in the header dictionary.
    // An array holding just "x" gives index 0 for $null, 1 for the array record, 2 for "x" and 3
    // for the class description, with root pointing to 1. Returns null for a null root, an object
    // that cannot be encoded or a failed serialization.
    NSRef<NSData> Write(const NSObject* root) {
        size_t rootIndex;
        if (!root || !Encode(root, 0, rootIndex)) {
            return nullptr;
        }
        CFRef<CFMutableDictionaryRef> top = NewCFDict();
        CFRef<CFMutableDictionaryRef> topRef = NewCFDict();
        CFDictionarySetValue(topRef, CFSTR("root"), Uid(rootIndex));
        int64_t version = kArchiveVersion;
        CFRef<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberSInt64Type, &version));
        CFDictionarySetValue(top, CFSTR("$archiver"), CFSTR("NSKeyedArchiver"));
        CFDictionarySetValue(top, CFSTR("$version"), v);
        CFDictionarySetValue(top, CFSTR("$top"), topRef);
        CFDictionarySetValue(top, CFSTR("$objects"), m_objects);
        CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, top, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!bytes) {
            return nullptr;
        }
        return NSData::dataWithBytes_length(CFDataGetBytePtr(bytes), static_cast<NSUInteger>(CFDataGetLength(bytes)));
    }

private:
    size_t Append(CFTypeRef v) {
        CFArrayAppendValue(m_objects, v);
        return static_cast<size_t>(CFArrayGetCount(m_objects) - 1);
    }

    // The class description's index: {"$classname": name, "$classes": [name, ..., "NSObject"]}.
    size_t ClassIndex(const NSClass* cls) {
        // One description serves every object of a class, so an archive with ten arrays of the
        // same class describes it once.
        auto it = m_classes.find(cls->name);
        if (it != m_classes.end()) {
            return it->second;
        }
        CFRef<CFMutableArrayRef> chain(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        // Runs from the class itself up to the one without a superclass, so the most derived name
        // comes first.
        for (const NSClass* c = cls; c; c = c->superclass) {
            CFRef<CFStringRef> n(CFStringCreateWithCString(nullptr, c->name, kCFStringEncodingUTF8));
            CFArrayAppendValue(chain, n);
        }
        CFRef<CFStringRef> name(CFStringCreateWithCString(nullptr, cls->name, kCFStringEncodingUTF8));
        CFRef<CFMutableDictionaryRef> d = NewCFDict();
        CFDictionarySetValue(d, CFSTR("$classname"), name);
        CFDictionarySetValue(d, CFSTR("$classes"), chain);
        size_t index = Append(d);
        m_classes.emplace(cls->name, index);
        return index;
    }

    // Puts o into m_objects and returns its position in index, which is set only on success. A
    // false from any member goes all the way up, so one object that cannot be archived fails the
    // whole archive.
    bool Encode(const NSObject* o, int depth, size_t& index) {
        if (depth > kNSKeyedArchiveMaxDepth) {
            return false;
        }
        // Objects are matched by address. One that is reached twice is stored once and both places
        // refer to the same index, while two equal but separate objects get a slot each.
        auto seen = m_done.find(o);
        if (seen != m_done.end()) {
            if (seen->second == SIZE_MAX) {
                return false;  // holds itself
            }
            index = seen->second;
            return true;
        }
        // Leaf values go into the list as plain property list values, without a class record.
        // DecodeRecord infers their class from the value's type.
        if (NSDynamicCast<NSString>(o) || NSDynamicCast<NSNumber>(o) || NSDynamicCast<NSData>(o)) {
            CFRef<CFPropertyListRef> p(NSObjectCreatePropertyList(o));
            if (!p) {
                return false;
            }
            index = Append(p);
            m_done.emplace(o, index);
            return true;
        }
        auto* array = NSDynamicCast<NSArray>(o);
        auto* dict = NSDynamicCast<NSDictionary>(o);
        if (!array && !dict) {
            return false;
        }
        // Marked before any member is visited, so that a member leading back here is found above
        // and ends the recursion.
        m_done.emplace(o, SIZE_MAX);
        CFRef<CFMutableDictionaryRef> record = NewCFDict();
        // The list retains this same mutable dictionary, so the entries set further down show up
        // in the stored record.
        index = Append(record);  // filled in below, so that members come after their container
        CFRef<CFMutableArrayRef> keys(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFRef<CFMutableArrayRef> values(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        // Encodes one member a level deeper and appends a reference to it, not the member itself.
        auto add = [&](CFMutableArrayRef list, const NSObject* member) {
            size_t at;
            if (!Encode(member, depth + 1, at)) {
                return false;
            }
            CFArrayAppendValue(list, Uid(at));
            return true;
        };
        if (array) {
            for (const auto& item : *array) {
                if (!add(values, item)) {
                    return false;
                }
            }
        } else {
            for (const auto& [k, v] : dict->Entries()) {
                // Keys and values are appended in step, so position i in NS.keys belongs to
                // position i in NS.objects. A dictionary {"a": 1} as root has its record at 1, "a"
                // at 2 and the number at 3, giving keys [2] and objects [3].
                if (!add(keys, k) || !add(values, v)) {
                    return false;
                }
            }
            CFDictionarySetValue(record, CFSTR("NS.keys"), keys);
        }
        CFDictionarySetValue(record, CFSTR("NS.objects"), values);
        CFDictionarySetValue(record, CFSTR("$class"), Uid(ClassIndex(o->GetClass())));
        // Replaces the in-progress mark with the real index; from here on, further references to
        // the container reuse it.
        m_done[o] = index;
        return true;
    }

    CFRef<CFMutableArrayRef> m_objects;
    std::map<std::string, size_t> m_classes;
    std::unordered_map<const NSObject*, size_t> m_done;  // SIZE_MAX while being written
};

// Accepts null and answers false, so dictionary lookups can be tested directly; CFGetTypeID itself
// must not be given null.
bool IsType(CFTypeRef v, CFTypeID type) { return v && CFGetTypeID(v) == type; }

class CArchiveReader {
public:
    // Keeps a view of the allowed classes and the error pointer, both of which must outlive the
    // reader.
    CArchiveReader(std::span<const NSClass* const> allowed, NSRef<NSString>* error)
        : m_allowed(allowed), m_error(error) {}

    // Parses the bytes, checks the header, sizes the tables and then decodes from the root.
    // Nothing from $objects is built until the header has passed.
    NSRef<NSObject> Read(const NSData* data) {
        if (!data) {
            return Fail("no data");
        }
        CFRef<CFDataRef> bytes(CFDataCreate(nullptr, data->Bytes().data(), static_cast<CFIndex>(data->length())));
        CFPropertyListFormat format = 0;
        CFErrorRef cfError = nullptr;
        CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, bytes, 0, &format, &cfError));
        if (cfError) {
            CFRelease(cfError);
        }
        // Other property list formats, XML among them, parse without trouble but are refused here.
        if (!plist || format != kCFPropertyListBinaryFormat_v1_0 || !IsType(plist, CFDictionaryGetTypeID())) {
            return Fail("not a keyed archive");
        }
        auto top = static_cast<CFDictionaryRef>(plist.get());
        CFTypeRef archiver = CFDictionaryGetValue(top, CFSTR("$archiver"));
        CFTypeRef version = CFDictionaryGetValue(top, CFSTR("$version"));
        CFTypeRef objects = CFDictionaryGetValue(top, CFSTR("$objects"));
        CFTypeRef topRefs = CFDictionaryGetValue(top, CFSTR("$top"));
        int64_t v = 0;
        // Each type test comes before the call that relies on it, since the values come from the
        // input and may be missing or of another type.
        if (!IsType(archiver, CFStringGetTypeID()) || !CFEqual(archiver, CFSTR("NSKeyedArchiver")) ||
            !IsType(version, CFNumberGetTypeID()) ||
            !CFNumberGetValue(static_cast<CFNumberRef>(version), kCFNumberSInt64Type, &v) || v != kArchiveVersion ||
            !IsType(objects, CFArrayGetTypeID()) || !IsType(topRefs, CFDictionaryGetTypeID())) {
            return Fail("not a keyed archive");
        }
        m_objects = static_cast<CFArrayRef>(objects);
        size_t count = static_cast<size_t>(CFArrayGetCount(m_objects));
        if (count == 0 || !CFEqual(CFArrayGetValueAtIndex(m_objects, 0), CFSTR("$null"))) {
            return Fail("no $null object");
        }
        // Must precede the root lookup, because UidIndex checks its range against the size of
        // m_state.
        m_state.assign(count, 0);
        m_done.assign(count, nullptr);
        CFTypeRef root = CFDictionaryGetValue(static_cast<CFDictionaryRef>(topRefs), CFSTR("root"));
        size_t rootIndex;
        if (!UidIndex(root, rootIndex) || rootIndex == 0) {
            return Fail("no root object");
        }
        return Decode(rootIndex, 0);
    }

private:
    // Keeps the first reason only. When a member inside an array fails with "class not allowed",
    // the "bad array" reported on the way out does not replace it. Returning a null pointer lets
    // callers write it as their return value.
    std::nullptr_t Fail(const char* why) {
        if (m_error && !*m_error) {
            *m_error = NSNew<NSString>(why);
        }
        return nullptr;
    }

    // True only for a UID that lies inside $objects. Index 0 passes here, so callers that need a
    // real object reject it themselves.
    bool UidIndex(CFTypeRef v, size_t& index) const {
        if (!IsType(v, _CFKeyedArchiverUIDGetTypeID())) {
            return false;
        }
        index = _CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(v));
        return index < m_state.size();
    }

    // A subclass of a listed class is accepted too, but a superclass is not: listing
    // NSMutableArray does not admit NSArray. Null entries in the list are skipped.
    bool Allowed(const NSClass* cls) const {
        for (const NSClass* a : m_allowed) {
            if (a && cls->isSubclassOfClass(a)) {
                return true;
            }
        }
        return false;
    }

    // The members named by a list of references, decoded; false on any bad one.
    bool Members(CFTypeRef list, int depth, std::vector<NSRef<NSObject>>& out) {
        if (!IsType(list, CFArrayGetTypeID())) {
            return false;
        }
        auto a = static_cast<CFArrayRef>(list);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            size_t index;
            if (!UidIndex(CFArrayGetValueAtIndex(a, i), index) || index == 0) {
                return false;
            }
            // Members sit one level below their container, and each goes through the class check
            // on its own. Reading an array of strings therefore needs both classes in the list.
            NSRef<NSObject> member = Decode(index, depth + 1);
            if (!member) {
                return false;
            }
            out.push_back(std::move(member));
        }
        return true;
    }

    // Index must already have passed UidIndex. The state goes from 0 to 1 to 2; meeting a 1 means
    // the object is being built further up the call chain. After a failure the state stays at 1,
    // which does no harm because the null result ends the whole read.
    NSRef<NSObject> Decode(size_t index, int depth) {
        if (depth > kNSKeyedArchiveMaxDepth) {
            return Fail("nested too deeply");
        }
        if (m_state[index] == 2) {
            // A second reference gets the same object, so sharing in the original tree survives
            // the round trip.
            return m_done[index];
        }
        if (m_state[index] == 1) {
            return Fail("reference cycle");
        }
        m_state[index] = 1;
        NSRef<NSObject> obj = DecodeRecord(CFArrayGetValueAtIndex(m_objects, static_cast<CFIndex>(index)), depth);
        if (!obj) {
            return nullptr;
        }
        m_state[index] = 2;
        m_done[index] = obj;
        return obj;
    }

    // The class is checked before the value is converted, so a disallowed leaf is not built.
    NSRef<NSObject> Leaf(CFTypeRef v, const NSClass* cls) {
        if (!Allowed(cls)) {
            return Fail("class not allowed");
        }
        NSRef<NSObject> o = NSObjectFromPropertyList(v);
        return o ? o : Fail("bad value");
    }

    // Builds one object from its slot. Bare strings, numbers, booleans and data are leaves; a
    // dictionary is a record whose $class leads to a description holding the class name. Only
    // $classname is consulted, not the $classes chain.
    NSRef<NSObject> DecodeRecord(CFTypeRef v, int depth) {
        CFTypeID type = CFGetTypeID(v);
        if (type == CFStringGetTypeID()) {
            return Leaf(v, NSString::StaticClass());
        }
        // Booleans have a Core Foundation type of their own, so they need a separate test to
        // become NSNumber objects.
        if (type == CFNumberGetTypeID() || type == CFBooleanGetTypeID()) {
            return Leaf(v, NSNumber::StaticClass());
        }
        if (type == CFDataGetTypeID()) {
            return Leaf(v, NSData::StaticClass());
        }
        if (type != CFDictionaryGetTypeID()) {
            return Fail("object of an unknown kind");
        }
        auto record = static_cast<CFDictionaryRef>(v);
        size_t classIndex;
        if (!UidIndex(CFDictionaryGetValue(record, CFSTR("$class")), classIndex) || classIndex == 0) {
            return Fail("object without a class");
        }
        CFTypeRef desc = CFArrayGetValueAtIndex(m_objects, static_cast<CFIndex>(classIndex));
        CFTypeRef name = IsType(desc, CFDictionaryGetTypeID())
                             ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(desc), CFSTR("$classname"))
                             : nullptr;
        if (!IsType(name, CFStringGetTypeID())) {
            return Fail("bad class description");
        }
        NSRef<NSString> className = NSStringFromCFString(static_cast<CFStringRef>(name));
        const NSClass* cls = className ? NSClassFromString(className) : nullptr;
        if (!cls || !Allowed(cls)) {
            return Fail("class not allowed");
        }
        if (cls->isSubclassOfClass(NSDictionary::StaticClass())) {
            std::vector<NSRef<NSObject>> keys, values;
            // Both lists must decode and have equal lengths, since entries are paired by position.
            if (!Members(CFDictionaryGetValue(record, CFSTR("NS.keys")), depth, keys) ||
                !Members(CFDictionaryGetValue(record, CFSTR("NS.objects")), depth, values) ||
                keys.size() != values.size()) {
                return Fail("bad dictionary");
            }
            // Filled as a mutable dictionary in either case, then copied when the record asks for
            // the immutable class.
            NSRef<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            for (size_t i = 0; i < keys.size(); ++i) {
                d->setObject_forKey(values[i], keys[i]);
            }
            if (cls->isSubclassOfClass(NSMutableDictionary::StaticClass())) {
                return d;
            }
            return NSDictionary::dictionaryWithDictionary(d);
        }
        if (cls->isSubclassOfClass(NSArray::StaticClass())) {
            std::vector<NSRef<NSObject>> items;
            if (!Members(CFDictionaryGetValue(record, CFSTR("NS.objects")), depth, items)) {
                return Fail("bad array");
            }
            if (cls->isSubclassOfClass(NSMutableArray::StaticClass())) {
                return NSNew<NSMutableArray>(std::move(items));
            }
            return NSNew<NSArray>(std::move(items));
        }
        // The writer above stores strings and data bare; this form and the NS.data one below are
        // understood on reading only.
        if (cls->isSubclassOfClass(NSString::StaticClass())) {
            CFTypeRef s = CFDictionaryGetValue(record, CFSTR("NS.string"));
            if (!IsType(s, CFStringGetTypeID())) {
                return Fail("bad string");
            }
            NSRef<NSString> text = NSStringFromCFString(static_cast<CFStringRef>(s));
            return text ? NSRef<NSObject>(text) : Fail("bad string");
        }
        if (cls->isSubclassOfClass(NSData::StaticClass())) {
            CFTypeRef bytes = CFDictionaryGetValue(record, CFSTR("NS.data"));
            if (!IsType(bytes, CFDataGetTypeID())) {
                return Fail("bad data");
            }
            auto d = static_cast<CFDataRef>(bytes);
            return NSData::dataWithBytes_length(CFDataGetBytePtr(d), static_cast<NSUInteger>(CFDataGetLength(d)));
        }
        return Fail("class not archived here");
    }

    std::span<const NSClass* const> m_allowed;
    NSRef<NSString>* m_error;
    CFArrayRef m_objects = nullptr;  // held by the property list in Read
    std::vector<uint8_t> m_state;    // 0 not read, 1 being read, 2 read
    std::vector<NSRef<NSObject>> m_done;
};

}  // namespace

NSRef<NSData> NSKeyedArchiver::archivedDataWithRootObject(const NSObject* root) {
    CArchiveWriter writer;
    return writer.Write(root);
}

NSRef<NSObject> NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(std::span<const NSClass* const> classes,
                                                                            const NSData* data,
                                                                            NSRef<NSString>* error) {
    // Cleared first because Fail writes only into an empty error; an old message would otherwise
    // hide the new one.
    if (error) {
        *error = nullptr;
    }
    CArchiveReader reader(classes, error);
    return reader.Read(data);
}

NSRef<NSObject> NSKeyedUnarchiver::unarchiveObjectWithData(const NSData* data) {
    // The classes the writer can produce. Mutable arrays and dictionaries pass as subclasses, and
    // with no error pointer a failure shows only as null.
    const NSClass* all[] = {NSDictionary::StaticClass(), NSArray::StaticClass(), NSString::StaticClass(),
                            NSNumber::StaticClass(), NSData::StaticClass()};
    return unarchivedObjectOfClasses_fromData_error(std::span<const NSClass* const>(all), data, nullptr);
}
