/*
 * Keeps key-value pairs in two parallel vectors in insertion order, with an index from key hash to
 * position for look-ups. Set and RemoveAt keep the three in step, and the public functions reach
 * them after checking the type and, for edits, the mutable flag. Key and value rules decide how
 * entries are retained, compared and hashed, so they must be in place before the first Set. Values
 * handed out are borrowed from the dictionary.
 */
#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

namespace {
const __CFDictionary* Dict(CFDictionaryRef d) { return As<__CFDictionary>(d, kCFTypeIDDictionary); }
// Gives null for a fixed dictionary, which turns the editing functions into no-ops on it.
__CFDictionary* MutableDict(CFMutableDictionaryRef d) {
    auto* x = CFImpl::AsMutable<__CFDictionary>(d, kCFTypeIDDictionary);
    return x && x->mutableForm ? x : nullptr;
}
}  // namespace

__CFDictionary::~__CFDictionary() {
    for (size_t i = 0; i < keys.size(); ++i) {
        keyRules.Release(keys[i]);
        valueRules.Release(values[i]);
    }
}

// Different keys can share a hash, so each candidate is compared in full. Returns the position in
// the vectors, or -1.
CFIndex __CFDictionary::Find(const void* key) const {
    auto [from, to] = index.equal_range(keyRules.Hash(key));
    for (auto it = from; it != to; ++it) {
        if (keyRules.Equal(keys[it->second], key)) {
            return static_cast<CFIndex>(it->second);
        }
    }
    return -1;
}

void __CFDictionary::Set(const void* key, const void* value) {
    CFIndex at = Find(key);
    // The new value is retained before the old one is released. If both are the same object and
    // the dictionary held its last reference, the other order would free it. When the key exists,
    // the stored key object stays and the one passed in is not kept.
    valueRules.Retain(value);
    if (at >= 0) {
        valueRules.Release(values[static_cast<size_t>(at)]);
        values[static_cast<size_t>(at)] = value;
        return;
    }
    keyRules.Retain(key);
    keys.push_back(key);
    values.push_back(value);
    // The index stores the position just filled: a third entry is recorded as 2.
    index.emplace(keyRules.Hash(key), keys.size() - 1);
}

// Later entries move down by one, so the index is rebuilt and removal takes time in proportion to
// the size. The releases come last, when the vectors and index agree again, because dropping an
// object can run its destructor.
void __CFDictionary::RemoveAt(size_t at) {
    const void* k = keys[at];
    const void* v = values[at];
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    Reindex();
    keyRules.Release(k);
    valueRules.Release(v);
}

void __CFDictionary::Reindex() {
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        index.emplace(keyRules.Hash(keys[i]), i);
    }
}

// Order does not matter. Keys are unique within a dictionary, so equal sizes and a match for each
// key here prove that the other side has no extra keys.
bool __CFDictionary::Equal(const __CFObject& other) const {
    const auto& o = static_cast<const __CFDictionary&>(other);
    if (o.keys.size() != keys.size()) {
        return false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        CFIndex at = o.Find(keys[i]);
        if (at < 0 || !valueRules.Equal(values[i], o.values[static_cast<size_t>(at)])) {
            return false;
        }
    }
    return true;
}

std::string __CFDictionary::Describe() const {
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) {
            s += "; ";
        }
        // Entries held as plain pointers cannot be described, and neither can nulls, so both print
        // as "?".
        s += keyRules.cfTypes && keys[i] ? CFImpl::Object(keys[i])->Describe() : std::string("?");
        s += " = ";
        s += valueRules.cfTypes && values[i] ? CFImpl::Object(values[i])->Describe() : std::string("?");
    }
    s += "}";
    return s;
}

CFTypeID CFDictionaryGetTypeID() { return kCFTypeIDDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || ((!keys || !values) && numValues > 0)) {
        return nullptr;
    }
    auto* d = new __CFDictionary;
    // Only the presence of the callbacks counts: a non-null pointer means the entries are CF
    // objects, and the functions inside are not called.
    d->keyRules.cfTypes = keyCallBacks != nullptr;
    d->valueRules.cfTypes = valueCallBacks != nullptr;
    for (CFIndex i = 0; i < numValues; ++i) {
        // A repeated key overwrites the earlier value: keys k, k with values 1, 2 give one entry
        // holding 2.
        d->Set(keys[i], values[i]);
    }
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict) {
    const __CFDictionary* s = Dict(dict);
    if (!s) {
        return nullptr;
    }
    // A new dictionary is built even from a fixed source, and it retains the entries for itself
    // under the copied rules.
    auto* d = new __CFDictionary;
    d->keyRules = s->keyRules;
    d->valueRules = s->valueRules;
    for (size_t i = 0; i < s->keys.size(); ++i) {
        d->Set(s->keys[i], s->values[i]);
    }
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    auto* d = new __CFDictionary;
    d->keyRules.cfTypes = keyCallBacks != nullptr;
    d->valueRules.cfTypes = valueCallBacks != nullptr;
    d->mutableForm = true;
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict) {
    auto* d = new __CFDictionary;
    d->mutableForm = true;
    // Without a usable source the result is an empty mutable dictionary, not null.
    if (const __CFDictionary* s = Dict(dict)) {
        d->keyRules = s->keyRules;
        d->valueRules = s->valueRules;
        for (size_t i = 0; i < s->keys.size(); ++i) {
            d->Set(s->keys[i], s->values[i]);
        }
    }
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    const __CFDictionary* d = Dict(dict);
    return d ? static_cast<CFIndex>(d->keys.size()) : 0;
}

// Null can mean a missing key or a stored null; CFDictionaryGetValueIfPresent tells the two apart.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    const void* v = nullptr;
    CFDictionaryGetValueIfPresent(dict, key, &v);
    return v;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
    const __CFDictionary* d = Dict(dict);
    CFIndex at = d ? d->Find(key) : -1;
    if (at < 0) {
        return false;
    }
    if (value) {
        *value = d->values[static_cast<size_t>(at)];
    }
    return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
    return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

// The caller's arrays need room for CFDictionaryGetCount entries. Either may be null, and the same
// index in both belongs to one pair.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
    const __CFDictionary* d = Dict(dict);
    if (!d) {
        return;
    }
    for (size_t i = 0; i < d->keys.size(); ++i) {
        if (keys) {
            keys[i] = d->keys[i];
        }
        if (values) {
            values[i] = d->values[i];
        }
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (__CFDictionary* d = MutableDict(dict)) {
        d->Set(key, value);
    }
}

// Leaves an existing key's value alone; CFDictionaryReplaceValue is the reverse and acts only on a
// key already present.
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    __CFDictionary* d = MutableDict(dict);
    if (d && d->Find(key) < 0) {
        d->Set(key, value);
    }
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    __CFDictionary* d = MutableDict(dict);
    if (d && d->Find(key) >= 0) {
        d->Set(key, value);
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
    __CFDictionary* d = MutableDict(dict);
    CFIndex at = d ? d->Find(key) : -1;
    if (at >= 0) {
        d->RemoveAt(static_cast<size_t>(at));
    }
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
    if (__CFDictionary* d = MutableDict(dict)) {
        std::vector<const void*> k, v;
        // The entries are moved out first, so the dictionary is already empty and consistent while
        // the objects are being released.
        k.swap(d->keys);
        v.swap(d->values);
        d->index.clear();
        for (size_t i = 0; i < k.size(); ++i) {
            d->keyRules.Release(k[i]);
            d->valueRules.Release(v[i]);
        }
    }
}
