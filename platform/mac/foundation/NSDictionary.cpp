/*
 * Keeps key and value pairs in a plain vector in insertion order and searches it linearly. Find is
 * the single lookup, and Set, which keeps keys unique, is the way single pairs enter the table;
 * whole-table copies duplicate the vector but share the objects in it. Files are read and written
 * by passing through property list data.
 */
#include <Foundation/NSDictionary.h>

#include <Foundation/NSPropertyList.h>
#include <Foundation/NSData.h>

NS_DEFINE_CLASS(NSDictionary, NSObject, "NSDictionary")
NS_DEFINE_CLASS(NSMutableDictionary, NSDictionary, "NSMutableDictionary")

size_t NSDictionary::Find(const NSObject* key) const {
    // The entry count serves as the "not found" result, so callers must compare the index with the
    // size before using it.
    if (!key) {
        return m_entries.size();
    }
    NSUInteger h = key->hash();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const NSObject* k = m_entries[i].first.get();
        // The same object matches at once; otherwise the hash screens out most keys before isEqual
        // runs. Keys that are equal must therefore also hash alike, or they are not found.
        if (k == key || (k->hash() == h && k->isEqual(key))) {
            return i;
        }
    }
    return m_entries.size();
}

void NSDictionary::Set(NSObject* key, NSObject* object) {
    if (!key || !object) {
        return;
    }
    NSRef<NSObject> k(key);
    // A string key is stored as a plain NSString, so that later edits to a mutable string passed
    // by the caller cannot change the key inside the table.
    if (auto* s = NSDynamicCast<NSString>(key)) {
        k = s->copy();
        if (!k->isMemberOfClass(NSString::StaticClass())) {
            k = NSNew<NSString>(s->View());
        }
    }
    size_t at = Find(key);
    if (at < m_entries.size()) {
        // The old value is held until the function returns, so its release happens when the slot
        // already contains the new one. The entry keeps its original key and position.
        NSRef<NSObject> old = std::move(m_entries[at].second);
        m_entries[at].second = NSRef<NSObject>(object);
        return;
    }
    m_entries.emplace_back(std::move(k), NSRef<NSObject>(object));
}

NSRef<NSDictionary> NSDictionary::dictionary() { return NSNew<NSDictionary>(); }

NSRef<NSDictionary> NSDictionary::dictionaryWithEntries(std::initializer_list<std::pair<NSObject*, NSObject*>> entries) {
    NSRef<NSDictionary> d = NSNew<NSDictionary>();
    for (const auto& [k, v] : entries) {
        d->Set(k, v);
    }
    return d;
}

NSRef<NSDictionary> NSDictionary::dictionaryWithObject_forKey(NSObject* object, NSObject* key) {
    NSRef<NSDictionary> d = NSNew<NSDictionary>();
    d->Set(key, object);
    return d;
}

NSRef<NSDictionary> NSDictionary::dictionaryWithDictionary(const NSDictionary* other) {
    NSRef<NSDictionary> d = NSNew<NSDictionary>();
    if (other) {
        d->m_entries = other->m_entries;
    }
    return d;
}

NSRef<NSDictionary> NSDictionary::dictionaryWithContentsOfFile(const NSString* path) {
    NSRef<NSData> data = NSData::dataWithContentsOfFile(path);
    if (!data) {
        return nullptr;
    }
    NSRef<NSObject> top = NSPropertyListFromData(data, nullptr);
    NSDictionary* d = NSDynamicCast<NSDictionary>(top.get());
    // A file whose top object is not a dictionary gives null, just like one that cannot be read.
    return d ? dictionaryWithDictionary(d) : nullptr;
}

NSObject* NSDictionary::objectForKey(const NSObject* key) const {
    size_t at = Find(key);
    return at < m_entries.size() ? m_entries[at].second.get() : nullptr;
}

NSRef<NSArray> NSDictionary::allKeys() const {
    std::vector<NSRef<NSObject>> keys;
    for (const auto& e : m_entries) {
        keys.push_back(e.first);
    }
    return NSNew<NSArray>(std::move(keys));
}

NSRef<NSArray> NSDictionary::allValues() const {
    std::vector<NSRef<NSObject>> values;
    for (const auto& e : m_entries) {
        values.push_back(e.second);
    }
    return NSNew<NSArray>(std::move(values));
}

NSRef<NSDictionary> NSDictionary::copy() const {
    // An object of exactly this class hands out itself instead of a duplicate; a subclass such as
    // the mutable one gets a snapshot that later edits do not touch.
    if (isMemberOfClass(NSDictionary::StaticClass())) {
        return NSRef<NSDictionary>(const_cast<NSDictionary*>(this));
    }
    return dictionaryWithDictionary(this);
}

NSRef<NSMutableDictionary> NSDictionary::mutableCopy() const {
    NSRef<NSMutableDictionary> d = NSNew<NSMutableDictionary>();
    d->m_entries = m_entries;
    return d;
}

BOOL NSDictionary::writeToFile_atomically(const NSString* path, BOOL atomically) const {
    NSRef<NSData> data = NSPropertyListToData(this, kCFPropertyListXMLFormat_v1_0);
    return data && data->writeToFile_atomically(path, atomically);
}

BOOL NSDictionary::isEqual(const NSObject* other) const {
    const NSDictionary* d = NSDynamicCast<NSDictionary>(other);
    // With equal counts and unique keys, checking one direction is enough, and the order of
    // entries does not matter.
    if (!d || d->count() != count()) {
        return NO;
    }
    for (const auto& [k, v] : m_entries) {
        NSObject* theirs = d->objectForKey(k);
        if (!theirs || !v->isEqual(theirs)) {
            return NO;
        }
    }
    return YES;
}

NSRef<NSString> NSDictionary::description() const {
    std::string s = "{";
    for (const auto& [k, v] : m_entries) {
        s += k->description()->Text();
        s += " = ";
        s += v->description()->Text();
        s += "; ";
    }
    s += "}";
    return NSNew<NSString>(s);
}

NSRef<NSMutableDictionary> NSMutableDictionary::dictionary() { return NSNew<NSMutableDictionary>(); }

NSRef<NSMutableDictionary> NSMutableDictionary::dictionaryWithCapacity(NSUInteger) {
    return NSNew<NSMutableDictionary>();
}

void NSMutableDictionary::setObject_forKey(NSObject* object, NSObject* key) { Set(key, object); }

void NSMutableDictionary::removeObjectForKey(const NSObject* key) {
    size_t at = Find(key);
    if (at < m_entries.size()) {
        // Moved out first, so the key and value are released only after the vector has closed the
        // gap.
        Entry gone = std::move(m_entries[at]);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void NSMutableDictionary::removeAllObjects() {
    std::vector<Entry> old;
    // The table is already empty when the old entries are released at the end of the scope.
    old.swap(m_entries);
}

void NSMutableDictionary::addEntriesFromDictionary(const NSDictionary* other) {
    if (!other) {
        return;
    }
    // Working from a copy lets a dictionary be added to itself and keeps the entries alive while
    // Set changes the table. For keys present in both, the value from the other dictionary wins.
    std::vector<Entry> copy = other->Entries();
    for (auto& [k, v] : copy) {
        Set(k, v);
    }
}
