/*
 * Implements CFArray as a vector of pointers with a member rule that says whether the members are
 * CF objects. If they are, the array owns one reference to each non-null member, taken when it is
 * stored and given back when it is removed, replaced or the array is destroyed; otherwise they are
 * plain pointers that it only keeps. The public functions first check the object's type, and
 * mutators also its mutable form; a failed check ends in null, zero, kCFNotFound or no change. The
 * callback tables for arrays and dictionaries are defined here as well.
 */
#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

namespace {
const void* RetainMember(CFAllocatorRef, const void* v) { return CFRetain(v); }
void ReleaseMember(CFAllocatorRef, const void* v) { CFRelease(v); }
Boolean EqualMembers(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode HashMember(const void* v) { return CFHash(v); }
CFStringRef DescribeMember(const void* v) { return CFCopyDescription(v); }

const __CFArray* Arr(CFArrayRef a) { return As<__CFArray>(a, kCFTypeIDArray); }
// Answers null for an immutable array as well as for a wrong type, so the mutators built on it
// leave such an array unchanged.
__CFArray* MutableArr(CFMutableArrayRef a) {
    auto* x = CFImpl::AsMutable<__CFArray>(a, kCFTypeIDArray);
    return x && x->mutableForm ? x : nullptr;
}
// Subtracts instead of adding location and length, so huge values can't overflow. With size 5, {3,
// 2} fits and {3, 3} doesn't; {5, 0} is a valid empty range at the end.
bool ArrayRangeWithin(CFRange r, size_t size) {
    return r.location >= 0 && r.length >= 0 && static_cast<size_t>(r.location) <= size &&
           static_cast<size_t>(r.length) <= size - static_cast<size_t>(r.location);
}
}  // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, &RetainMember, &ReleaseMember, &DescribeMember,
                                                &EqualMembers};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, &RetainMember, &ReleaseMember, &DescribeMember, &EqualMembers, &HashMember};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = kCFTypeDictionaryKeyCallBacks;
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, &RetainMember, &ReleaseMember, &DescribeMember, &EqualMembers};

// Null members are allowed and carry no reference, which Release mirrors so that the counts stay
// balanced.
void CFMemberRules::Retain(const void* v) const {
    if (cfTypes && v) {
        CFRetain(v);
    }
}
void CFMemberRules::Release(const void* v) const {
    if (cfTypes && v) {
        CFRelease(v);
    }
}
// Identical pointers are equal under either rule, and only CF members are compared by content.
bool CFMemberRules::Equal(const void* a, const void* b) const {
    return a == b || (cfTypes && CFEqual(a, b));
}
// Has to agree with Equal, so plain pointers hash by address. The shift drops the low three bits,
// which are zero in 8-byte aligned addresses: 0x1008 becomes 0x201.
CFHashCode CFMemberRules::Hash(const void* v) const {
    return cfTypes ? CFHash(v) : reinterpret_cast<uintptr_t>(v) >> 3;
}

__CFArray::~__CFArray() {
    for (const void* v : values) {
        rules.Release(v);
    }
}

// The cast is unchecked, so other must already be known to be an array. Order counts, and this
// array's rules decide how the pairs are compared.
bool __CFArray::Equal(const __CFObject& other) const {
    const auto& o = static_cast<const __CFArray&>(other);
    if (o.values.size() != values.size()) {
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (!rules.Equal(values[i], o.values[i])) {
            return false;
        }
    }
    return true;
}

std::string __CFArray::Describe() const {
    std::string s = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) {
            s += ", ";
        }
        // Plain pointers can't be asked for a description, so they appear as "?", as do null
        // members; a CF array holding a null in second place gives "(..., ?)".
        s += rules.cfTypes && values[i] ? CFImpl::Object(values[i])->Describe() : std::string("?");
    }
    s += ")";
    return s;
}

CFTypeID CFArrayGetTypeID() { return kCFTypeIDArray; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    // A null values pointer is accepted with a count of 0 and gives an empty array.
    if (numValues < 0 || (!values && numValues > 0)) {
        return nullptr;
    }
    auto* a = new __CFArray;
    // Only the presence of a callback table is recorded: with one, members are treated as CF
    // objects; with null, as plain pointers.
    a->rules.cfTypes = callBacks != nullptr;
    for (CFIndex i = 0; i < numValues; ++i) {
        a->rules.Retain(values[i]);
        a->values.push_back(values[i]);
    }
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array) {
    const __CFArray* s = Arr(array);
    if (!s) {
        return nullptr;
    }
    auto* a = new __CFArray;
    // The rules are copied before the members, as they decide whether the retains below do
    // anything. The members themselves are shared with the source, not duplicated.
    a->rules = s->rules;
    for (const void* v : s->values) {
        a->rules.Retain(v);
        a->values.push_back(v);
    }
    return a;
}

// The capacity argument is unused; the array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    auto* a = new __CFArray;
    a->rules.cfTypes = callBacks != nullptr;
    a->mutableForm = true;
    return a;
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array) {
    auto* a = new __CFArray;
    a->mutableForm = true;
    // Without a valid source the result is an empty mutable array, whereas CFArrayCreateCopy
    // answers null.
    if (const __CFArray* s = Arr(array)) {
        a->rules = s->rules;
        for (const void* v : s->values) {
            a->rules.Retain(v);
            a->values.push_back(v);
        }
    }
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    const __CFArray* a = Arr(array);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
    const __CFArray* a = Arr(array);
    if (!a || idx < 0 || static_cast<size_t>(idx) >= a->values.size()) {
        return nullptr;
    }
    // The value is returned without a retain, so a caller that needs it beyond the array's own
    // reference has to retain it.
    return a->values[static_cast<size_t>(idx)];
}

void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values) {
    const __CFArray* a = Arr(array);
    // The range is checked as a whole before anything is written: either range.length values are
    // copied or the buffer is left untouched.
    if (!a || !values || !ArrayRangeWithin(range, a->values.size())) {
        return;
    }
    for (CFIndex i = 0; i < range.length; ++i) {
        values[i] = a->values[static_cast<size_t>(range.location + i)];
    }
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value) {
    const __CFArray* a = Arr(array);
    if (!a || !ArrayRangeWithin(range, a->values.size())) {
        return kCFNotFound;
    }
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (a->rules.Equal(a->values[static_cast<size_t>(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef array, CFRange range, const void* value) {
    const __CFArray* a = Arr(array);
    if (!a || !ArrayRangeWithin(range, a->values.size())) {
        return kCFNotFound;
    }
    // Relies on CFIndex being signed: an empty range at 0 starts at -1 and ends without a
    // comparison.
    for (CFIndex i = range.location + range.length - 1; i >= range.location; --i) {
        if (a->rules.Equal(a->values[static_cast<size_t>(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (__CFArray* a = MutableArr(array)) {
        a->rules.Retain(value);
        a->values.push_back(value);
    }
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    __CFArray* a = MutableArr(array);
    // An index equal to the count is allowed and appends.
    if (a && idx >= 0 && static_cast<size_t>(idx) <= a->values.size()) {
        a->rules.Retain(value);
        a->values.insert(a->values.begin() + idx, value);
    }
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    __CFArray* a = MutableArr(array);
    if (!a || idx < 0 || static_cast<size_t>(idx) > a->values.size()) {
        return;
    }
    // The new value is retained before the old one is released. If both are the same object and
    // the array held its last reference, the other order would destroy it before it is stored
    // again.
    a->rules.Retain(value);
    if (static_cast<size_t>(idx) == a->values.size()) {
        a->values.push_back(value);
    } else {
        a->rules.Release(a->values[static_cast<size_t>(idx)]);
        a->values[static_cast<size_t>(idx)] = value;
    }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
    __CFArray* a = MutableArr(array);
    if (a && idx >= 0 && static_cast<size_t>(idx) < a->values.size()) {
        const void* v = a->values[static_cast<size_t>(idx)];
        // The slot goes first and the release comes last, because a release may destroy the object
        // and run other code, which then sees an array without the dead pointer.
        a->values.erase(a->values.begin() + idx);
        a->rules.Release(v);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
    if (__CFArray* a = MutableArr(array)) {
        std::vector<const void*> old;
        // The members are moved out before any release, so code run by a member's destruction
        // finds the array already empty.
        old.swap(a->values);
        for (const void* v : old) {
            a->rules.Release(v);
        }
    }
}

void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange otherRange) {
    const __CFArray* o = Arr(other);
    if (!MutableArr(array) || !o || !ArrayRangeWithin(otherRange, o->values.size())) {
        return;
    }
    // The range is copied first because other may be the same array: appending can reallocate the
    // vector and would invalidate iterators into it. Appending {0, 2} of (a, b) to itself gives
    // (a, b, a, b).
    std::vector<const void*> taken(o->values.begin() + otherRange.location,
                                   o->values.begin() + otherRange.location + otherRange.length);
    for (const void* v : taken) {
        CFArrayAppendValue(array, v);
    }
}
