/*
 * Implements the reference-counted root object, a registry of classes by name and calls to methods
 * by selector. A class is described by a static NSClass record that points to its superclass, and
 * registration stores a pointer to that record. performSelector looks the selector up along the
 * superclass chain, checks the arguments against the kinds and classes the method declares, and
 * only then invokes it. The retain count changes atomically, and a very high count marks an object
 * that is never freed.
 */
#include <Foundation/NSObject.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <Foundation/NSString.h>

#include "mac/SystemLog.h"

namespace {

struct ClassRegistry {
    std::mutex lock;
    std::map<std::string, const NSClass*, std::less<>> byName;
};

ClassRegistry& Registry() {
    // Built on first use and never deleted: classes register during static initialization, which
    // has no fixed order between source files, and lookups may still come during exit.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

bool ArgumentFits(NSValueKind want, const NSValueSlot& have) {
    if (want != have.kind) {
        return false;
    }
    // Null bytes pass only with a count of 0.
    return want != NSValueKind::Bytes || have.bytes.bytes != nullptr || have.bytes.count == 0;
}

}  // namespace

const NSClass* NSObject::StaticClass() {
    static const NSClass cls{"NSObject", nullptr, &NSRuntimeDetail::CreateInstance<NSObject>, {}};
    static const bool registered = (NSRegisterClass(&cls), true);
    (void)registered;
    return &cls;
}
// Runs StaticClass during static initialization so that NSClassFromString can find the class
// before anything else uses it.
static const NSClass* const NS_CLASS_REGISTRATION_NSObject [[maybe_unused]] = NSObject::StaticClass();

const NSClass* NSObject::GetClass() const { return NSObject::StaticClass(); }

NSObject::~NSObject() = default;

NSObject* NSObject::retain() const {
    // Half the immortal count leaves slack: a retain or release racing with MakeImmortal may shift
    // the stored count a little without making the object mortal again.
    if (m_retainCount.load(std::memory_order_relaxed) < kNSImmortalRetainCount / 2) {
        m_retainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return const_cast<NSObject*>(this);
}

void NSObject::release() const {
    if (m_retainCount.load(std::memory_order_relaxed) >= kNSImmortalRetainCount / 2) {
        return;
    }
    // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
    // order makes other threads' writes to the object visible before the destructor runs.
    if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void NSObject::MakeImmortal() const {
    m_retainCount.store(kNSImmortalRetainCount, std::memory_order_relaxed);
}

NSUInteger NSObject::retainCount() const { return m_retainCount.load(std::memory_order_relaxed); }

BOOL NSObject::isEqual(const NSObject* other) const { return other == this; }

// Heap addresses are usually multiples of 16, so the low four bits would tell objects apart
// poorly.
NSUInteger NSObject::hash() const { return reinterpret_cast<uintptr_t>(this) >> 4; }

NSRef<NSString> NSObject::description() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "<%s: %p>", GetClass()->name, static_cast<const void*>(this));
    return NSNew<NSString>(buf);
}

NSRef<NSString> NSObject::className() const { return NSNew<NSString>(GetClass()->name); }

BOOL NSObject::isKindOfClass(const NSClass* cls) const {
    return cls && GetClass()->isSubclassOfClass(cls);
}

BOOL NSObject::isMemberOfClass(const NSClass* cls) const { return GetClass() == cls; }

BOOL NSObject::respondsToSelector(SEL sel) const {
    return GetClass()->methodForSelector(sel) != nullptr;
}

bool NSObject::performSelector(SEL sel, std::span<const NSValueSlot> args, NSValueSlot* result) {
    const NSMethod* m = GetClass()->methodForSelector(sel);
    // A refused call returns false with nothing invoked and result untouched.
    if (!m || !m->invoke || args.size() != m->argCount) {
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (!ArgumentFits(m->args[i], args[i])) {
            return false;
        }
        // An object argument must be of the method's class for it (or none).
        if (m->args[i] == NSValueKind::Object && args[i].object && m->argClasses[i] &&
            !args[i].object->isKindOfClass(m->argClasses[i]())) {
            return false;
        }
    }
    m->invoke(this, args.data(), result);
    return true;
}

bool NSObject::performSelector_withObject(SEL sel, NSObject* arg) {
    const NSMethod* m = GetClass()->methodForSelector(sel);
    if (!m) {
        return false;
    }
    NSValueSlot slot;
    slot.kind = NSValueKind::Object;
    slot.object = arg;
    // A method that takes no arguments is called without arg; one that takes two or more fails
    // performSelector's count check.
    return performSelector(sel, std::span<const NSValueSlot>(&slot, m->argCount == 0 ? 0 : 1));
}

bool NSClass::isSubclassOfClass(const NSClass* other) const {
    for (const NSClass* c = this; c; c = c->superclass) {
        if (c == other) {
            return true;
        }
    }
    return false;
}

const NSMethod* NSClass::methodForSelector(SEL sel) const {
    if (!sel.name) {
        return nullptr;
    }
    // The search starts at the class itself, so an override hides the superclass method. Selectors
    // compare by text because equal names may sit at different addresses.
    for (const NSClass* c = this; c; c = c->superclass) {
        for (const NSMethod& m : c->methods) {
            if (m.selector && std::strcmp(m.selector, sel.name) == 0) {
                return &m;
            }
        }
    }
    return nullptr;
}

const NSClass* NSRegisterClass(const NSClass* cls) {
    if (!cls || !cls->name) {
        return nullptr;
    }
    // A selector names one argument per colon.
    for (const NSMethod& m : cls->methods) {
        size_t colons = 0;
        for (const char* p = m.selector; p && *p; ++p) {
            colons += *p == ':';
        }
        // A selector such as "setObject:forKey:" has two colons and must declare two arguments. A
        // mismatch is only logged; the class still registers.
        if (colons != m.argCount) {
            std::string msg = "Class ";
            msg += cls->name;
            msg += ": selector ";
            msg += m.selector ? m.selector : "(null)";
            msg += " does not match its method's arguments";
            MacSystem::LogWrite(msg);
        }
    }
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // emplace leaves an existing entry alone, so the first class of a name wins and later callers
    // get it back. Registering the same record again is silent.
    auto [it, added] = r.byName.emplace(cls->name, cls);
    if (!added && it->second != cls) {
        std::string msg = "Class ";
        msg += cls->name;
        msg += " is implemented in two places; the first one is used";
        MacSystem::LogWrite(msg);
    }
    return it->second;
}

const NSClass* NSClassFromString(const char* name) {
    if (!name) {
        return nullptr;
    }
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The map's std::less<> allows a search by string_view without building a std::string.
    auto it = r.byName.find(std::string_view(name));
    return it == r.byName.end() ? nullptr : it->second;
}

const NSClass* NSClassFromString(const NSString* name) {
    return name ? NSClassFromString(name->UTF8String()) : nullptr;
}
