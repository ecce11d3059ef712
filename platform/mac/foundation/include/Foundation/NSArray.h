/*
 * Keeps an ordered list of object references in one vector. The base class offers only reading,
 * while NSMutableArray inherits that same protected vector and adds the editing calls. A function
 * given an NSArray may therefore hold a list that its owner can still change.
 */
#pragma once

#include <initializer_list>
#include <vector>

#include <Foundation/NSString.h>

class NSArray : public NSObject {
    NS_CLASS(NSArray, NSObject)
public:
    NSArray() = default;
    // Takes the vector as it stands: null entries are not filtered here, so they would be counted
    // and iterated.
    explicit NSArray(std::vector<NSRef<NSObject>> items) : m_items(std::move(items)) {}

    static NSRef<NSArray> array();
    // Null members are left out (as nil ends the platform's list).
    static NSRef<NSArray> arrayWithObjects(std::initializer_list<NSObject*> objects);
    static NSRef<NSArray> arrayWithArray(const NSArray* other);

    NSUInteger count() const { return m_items.size(); }
    // Null for an index outside the array (the platform raises; nothing here throws).
    NSObject* objectAtIndex(NSUInteger index) const;
    NSObject* firstObject() const;
    NSObject* lastObject() const;
    NSUInteger indexOfObject(const NSObject* object) const;
    BOOL containsObject(const NSObject* object) const;
    NSRef<NSArray> copy() const;
    NSRef<class NSMutableArray> mutableCopy() const;

    BOOL isEqual(const NSObject* other) const override;
    // Arrays of equal length share a hash, so any two arrays of 3 items both give 3 and isEqual
    // must decide. Adding or removing an item changes it.
    NSUInteger hash() const override { return m_items.size(); }
    NSRef<NSString> description() const override;

    // These are plain vector iterators, so adding or removing items during a range-for loop can
    // invalidate them.
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    const std::vector<NSRef<NSObject>>& Items() const { return m_items; }

protected:
    std::vector<NSRef<NSObject>> m_items;
};

class NSMutableArray : public NSArray {
    NS_CLASS(NSMutableArray, NSArray)
public:
    NSMutableArray() = default;
    using NSArray::NSArray;

    static NSRef<NSMutableArray> array();
    static NSRef<NSMutableArray> arrayWithCapacity(NSUInteger capacity);

    void addObject(NSObject* object);
    void addObjectsFromArray(const NSArray* other);
    void insertObject_atIndex(NSObject* object, NSUInteger index);
    void replaceObjectAtIndex_withObject(NSUInteger index, NSObject* object);
    void removeObjectAtIndex(NSUInteger index);
    void removeLastObject();
    // Every occurrence (isEqual:).
    void removeObject(const NSObject* object);
    void removeAllObjects();
};
