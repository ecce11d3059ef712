/*
 * Implements the immutable array and its mutable subclass over one vector of counted references.
 * The factories and mutators here skip null objects, which lets isEqual and description use
 * elements unchecked. A bad index yields null or leaves the array unchanged. Removals keep the
 * removed references until the vector is consistent again, because releasing an object may run
 * code that looks at the array.
 */
#include <Foundation/NSArray.h>

NS_DEFINE_CLASS(NSArray, NSObject, "NSArray")
NS_DEFINE_CLASS(NSMutableArray, NSArray, "NSMutableArray")

NSRef<NSArray> NSArray::array() { return NSNew<NSArray>(); }

// A null is skipped and does not end the list: {a, null, b} gives two elements.
NSRef<NSArray> NSArray::arrayWithObjects(std::initializer_list<NSObject*> objects) {
    std::vector<NSRef<NSObject>> items;
    for (NSObject* o : objects) {
        if (o) {
            items.emplace_back(o);
        }
    }
    return NSNew<NSArray>(std::move(items));
}

NSRef<NSArray> NSArray::arrayWithArray(const NSArray* other) {
    return NSNew<NSArray>(other ? other->m_items : std::vector<NSRef<NSObject>>());
}

NSObject* NSArray::objectAtIndex(NSUInteger index) const {
    return index < m_items.size() ? m_items[index].get() : nullptr;
}

NSObject* NSArray::firstObject() const { return m_items.empty() ? nullptr : m_items.front().get(); }

NSObject* NSArray::lastObject() const { return m_items.empty() ? nullptr : m_items.back().get(); }

// Identity is tried before isEqual. A null object is never passed to isEqual and gives NSNotFound.
NSUInteger NSArray::indexOfObject(const NSObject* object) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == object || (object && m_items[i]->isEqual(object))) {
            return i;
        }
    }
    return NSNotFound;
}

BOOL NSArray::containsObject(const NSObject* object) const { return indexOfObject(object) != NSNotFound; }

NSRef<NSArray> NSArray::copy() const {
    // A plain NSArray cannot change, so its copy is the same object with one more reference. A
    // subclass, such as the mutable one, gets a new array sharing the elements.
    if (isMemberOfClass(NSArray::StaticClass())) {
        return NSRef<NSArray>(const_cast<NSArray*>(this));
    }
    return NSNew<NSArray>(m_items);
}

NSRef<NSMutableArray> NSArray::mutableCopy() const { return NSNew<NSMutableArray>(m_items); }

BOOL NSArray::isEqual(const NSObject* other) const {
    const NSArray* a = NSDynamicCast<NSArray>(other);
    if (!a || a->m_items.size() != m_items.size()) {
        return NO;
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]->isEqual(a->m_items[i])) {
            return NO;
        }
    }
    return YES;
}

NSRef<NSString> NSArray::description() const {
    std::string s = "(";
    for (size_t i = 0; i < m_items.size(); ++i) {
        s += i ? ", " : "";
        s += m_items[i]->description()->Text();
    }
    s += ")";
    return NSNew<NSString>(s);
}

NSRef<NSMutableArray> NSMutableArray::array() { return NSNew<NSMutableArray>(); }

NSRef<NSMutableArray> NSMutableArray::arrayWithCapacity(NSUInteger) { return NSNew<NSMutableArray>(); }

void NSMutableArray::addObject(NSObject* object) {
    if (object) {
        m_items.emplace_back(object);
    }
}

void NSMutableArray::addObjectsFromArray(const NSArray* other) {
    if (other) {
        // Copied first because other may be this array: inserting a vector's own range into itself
        // is not allowed. Two elements added to themselves give four.
        std::vector<NSRef<NSObject>> copy = other->Items();
        m_items.insert(m_items.end(), copy.begin(), copy.end());
    }
}

void NSMutableArray::insertObject_atIndex(NSObject* object, NSUInteger index) {
    // An index equal to the size appends: with three elements 0 to 3 are accepted and 4 is
    // ignored.
    if (object && index <= m_items.size()) {
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), NSRef<NSObject>(object));
    }
}

void NSMutableArray::replaceObjectAtIndex_withObject(NSUInteger index, NSObject* object) {
    if (object && index < m_items.size()) {
        m_items[index] = NSRef<NSObject>(object);
    }
}

void NSMutableArray::removeObjectAtIndex(NSUInteger index) {
    if (index < m_items.size()) {
        NSRef<NSObject> keep = m_items[index];  // released after the array is consistent
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void NSMutableArray::removeLastObject() {
    if (!m_items.empty()) {
        NSRef<NSObject> keep = m_items.back();
        m_items.pop_back();
    }
}

void NSMutableArray::removeObject(const NSObject* object) {
    if (!object) {
        return;
    }
    // The array may hold the last reference to object, which is still compared with later elements
    // after its own slot is gone.
    NSRef<NSObject> keep(const_cast<NSObject*>(object));
    // Every equal element is removed, and the references wait here so that no release happens
    // while the loop walks the vector.
    std::vector<NSRef<NSObject>> removed;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->get() == object || (*it)->isEqual(object)) {
            removed.push_back(std::move(*it));
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
}

void NSMutableArray::removeAllObjects() {
    std::vector<NSRef<NSObject>> old;
    // The array is already empty when the old elements are released at the end of the scope.
    old.swap(m_items);
}
