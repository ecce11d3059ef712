#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>

class NSDictionary : public NSObject {
    NS_CLASS(NSDictionary, NSObject)
public:
    using Entry = std::pair<NSRef<NSObject>, NSRef<NSObject>>;

    NSDictionary() = default;

    static NSRef<NSDictionary> dictionary();
    // {key, object} pairs; entries with a null key or object are left out, a later entry of
    // an equal key replaces the earlier one.
    static NSRef<NSDictionary> dictionaryWithEntries(std::initializer_list<std::pair<NSObject*, NSObject*>> entries);
    static NSRef<NSDictionary> dictionaryWithObject_forKey(NSObject* object, NSObject* key);
    static NSRef<NSDictionary> dictionaryWithDictionary(const NSDictionary* other);
    // A property-list file (XML or binary) whose top is a dictionary, or null.
    static NSRef<NSDictionary> dictionaryWithContentsOfFile(const NSString* path);

    NSUInteger count() const { return m_entries.size(); }
    NSObject* objectForKey(const NSObject* key) const;
    NSRef<NSArray> allKeys() const;
    NSRef<NSArray> allValues() const;
    NSRef<NSDictionary> copy() const;
    NSRef<class NSMutableDictionary> mutableCopy() const;
    // Writes the dictionary as an XML property list; false for values no list holds.
    BOOL writeToFile_atomically(const NSString* path, BOOL atomically) const;

    BOOL isEqual(const NSObject* other) const override;
    NSUInteger hash() const override { return m_entries.size(); }
    NSRef<NSString> description() const override;

    // Entries in the order their keys were added.
    const std::vector<Entry>& Entries() const { return m_entries; }

protected:
    size_t Find(const NSObject* key) const;  // the entry's index, or count()
    void Set(NSObject* key, NSObject* object);

    std::vector<Entry> m_entries;
};

class NSMutableDictionary : public NSDictionary {
    NS_CLASS(NSMutableDictionary, NSDictionary)
public:
    static NSRef<NSMutableDictionary> dictionary();
    static NSRef<NSMutableDictionary> dictionaryWithCapacity(NSUInteger capacity);

    // Keys are copied when they are strings (as the platform copies its keys).
    void setObject_forKey(NSObject* object, NSObject* key);
    void removeObjectForKey(const NSObject* key);
    void removeAllObjects();
    void addEntriesFromDictionary(const NSDictionary* other);
};
