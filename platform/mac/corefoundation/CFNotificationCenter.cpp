/*
 * Keeps lists of notification observers and calls those that match a posted name and sender. A
 * local post runs its callbacks directly in the poster's thread. A distributed post goes to the
 * broker, and a "notify" message coming back is dispatched to the run loop each observer was added
 * on. Both kinds of center share the observer list and the per-name counts, guarded by the
 * center's lock, which is released before a callback runs or a message is sent. The counts decide
 * when the broker is told to start or stop sending a name.
 */
#include <map>
#include <mutex>

#include <CoreFoundation/MacBroker.h>

#include "mac/SystemLog.h"
#include "platform/mac/corefoundation/CFInternal.h"

struct __CFNotificationCenter : __CFObject {
    explicit __CFNotificationCenter(bool dist) : __CFObject(kCFTypeIDNotificationCenter), distributed(dist) {
        // Blocks and the broker handler hold a bare pointer to the center, so it has to outlive
        // them all.
        MakeImmortal();
    }

    struct Observer {
        // Identifies one registration for good. A queued block looks its observer up by this
        // number, because positions in the vector shift when others are removed.
        uint64_t id;
        const void* observer;
        CFNotificationCallback callback;
        CFRef<CFStringRef> name;  // null: every name
        // In a local center this is compared as an address and not retained, so the sender need
        // not be a CF object.
        const void* object;       // local: the sender's pointer; distributed: a string (held)
        CFRef<CFTypeRef> heldObject;
        // The loop of the thread that added the observer. A distributed callback runs there, so
        // that thread must run its loop in a common mode to hear anything.
        CFRunLoopRef runLoop;
    };

    const bool distributed;
    std::mutex lock;
    std::vector<Observer> observers;
    uint64_t nextId = 1;
    // Counts observers per name text, with "*" standing for those that take every name. Two
    // observers of "A" give a count of 2; the broker hears "observe" at the first and "unobserve"
    // when the count is back at 0. Guarded by the lock, like the observer list and nextId.
    std::map<std::string, int> observedNames;  // what the broker was asked to send us
};

namespace {

const char* kAnyName = "*";

std::string NameText(CFStringRef name) {
    if (!name) {
        return kAnyName;
    }
    auto* s = CFImpl::As<__CFString>(name, kCFTypeIDString);
    return s ? s->utf8 : std::string();
}

// A null name or object in the observer accepts anything. In a distributed center senders are
// compared as strings, since the same text arrives as a different object; an observer that asked
// for the sender "X" is not called for a post that has no sender.
bool Matches(const __CFNotificationCenter::Observer& o, CFStringRef name, const void* object, bool distributed) {
    if (o.name && !CFEqual(o.name, name)) {
        return false;
    }
    if (!o.object) {
        return true;
    }
    return distributed ? (object && CFEqual(o.object, object)) : o.object == object;
}

// Calls the matching observers on their own run loops (distributed), or here (local).
void Dispatch(__CFNotificationCenter* c, CFStringRef name, const void* object, CFDictionaryRef userInfo) {
    // The matches are copied under the lock and called after it is released. The mutex is not
    // recursive, so a callback that adds or removes an observer would otherwise deadlock, and the
    // change would upset the loop over the list.
    std::vector<__CFNotificationCenter::Observer> due;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        for (const auto& o : c->observers) {
            if (Matches(o, name, object, c->distributed)) {
                due.push_back(o);
            }
        }
    }
    for (auto& o : due) {
        if (!c->distributed) {
            o.callback(c, const_cast<void*>(o.observer), name, object, userInfo);
            continue;
        }
        // The block runs after this function has returned, so it needs its own references to the
        // name, sender and user info.
        CFRef<CFStringRef> n = CFRef<CFStringRef>::Retain(name);
        CFRef<CFTypeRef> obj = CFRef<CFTypeRef>::Retain(object);
        CFRef<CFDictionaryRef> info = CFRef<CFDictionaryRef>::Retain(userInfo);
        uint64_t id = o.id;
        // The block carries the id instead of the callback and looks the observer up again when it
        // runs. An observer removed between the post and the run loop's turn is thus not called
        // with a pointer its owner may have freed.
        CFRunLoopPerformBlock(o.runLoop, kCFRunLoopCommonModes, [c, id, n, obj, info] {
            CFNotificationCallback cb = nullptr;
            const void* observer = nullptr;
            {
                std::lock_guard<std::mutex> hold(c->lock);
                for (const auto& live : c->observers) {
                    if (live.id == id) {
                        cb = live.callback;
                        observer = live.observer;
                    }
                }
            }
            if (cb) {  // not removed meanwhile
                cb(c, const_cast<void*>(observer), n, obj, info);
            }
        });
        // Queuing a block does not wake a sleeping loop, so without this the callback could wait
        // until something else happened there.
        CFRunLoopWakeUp(o.runLoop);
    }
}

void BrokerNotify(__CFNotificationCenter* c, const MacBroker::Message& m) {
    if (m.op != "notify") {
        return;
    }
    CFTypeRef name = m.Get("name");
    CFTypeRef object = m.Get("object");
    Dispatch(c, static_cast<CFStringRef>(name), object, m.Dictionary("userInfo"));
}

__CFNotificationCenter* Center(CFNotificationCenterRef c) {
    return CFImpl::AsMutable<__CFNotificationCenter>(c, kCFTypeIDNotificationCenter);
}

}  // namespace

CFTypeID CFNotificationCenterGetTypeID() { return kCFTypeIDNotificationCenter; }

CFNotificationCenterRef CFNotificationCenterGetLocalCenter() {
    static __CFNotificationCenter* center = new __CFNotificationCenter(false);
    return center;
}

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter() {
    // The handler is installed while the static is initialised, so it is added once even if
    // threads race here, and it is in place before anyone can hold the center and register an
    // observer.
    static __CFNotificationCenter* center = [] {
        auto* c = new __CFNotificationCenter(true);
        MacBroker::Link::Shared().AddHandler([c](const MacBroker::Message& m) { BrokerNotify(c, m); });
        return c;
    }();
    return center;
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior) {
    __CFNotificationCenter* c = Center(center);
    if (!c || !callBack) {
        return;
    }
    // The sender has to be compared by its text with what arrives from the broker, which an
    // arbitrary pointer would not allow.
    if (c->distributed && object && CFGetTypeID(object) != CFStringGetTypeID()) {
        MacSystem::LogWrite("CFNotificationCenterAddObserver: a distributed sender must be a string");
        return;
    }
    // The id 0 is a placeholder; the real one is taken under the lock below, starting from 1.
    __CFNotificationCenter::Observer o{0, observer, callBack, CFRef<CFStringRef>::Retain(name), object,
                                       CFRef<CFTypeRef>(), CFRunLoopGetCurrent()};
    if (c->distributed && object) {
        // Keeps the string alive for as long as the registration, because later matching reads its
        // contents through the bare object pointer.
        o.heldObject = CFRef<CFTypeRef>::Retain(object);
    }
    bool first;
    std::string text = NameText(name);
    {
        std::lock_guard<std::mutex> hold(c->lock);
        o.id = c->nextId++;
        c->observers.push_back(std::move(o));
        // The old count is tested, so this is true just for the observer that takes the name from
        // 0 to 1. Later ones for the same name add to the count and send nothing.
        first = c->observedNames[text]++ == 0;
    }
    if (c->distributed && first) {
        CFRef<CFStringRef> n(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("observe")}, {"name", n}}));
    }
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFNotificationName name,
                                        const void* object) {
    __CFNotificationCenter* c = Center(center);
    if (!c) {
        return;
    }
    // Names whose last observer goes are gathered here, so that the broker is told after the lock
    // is released.
    std::vector<std::string> dropped;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        for (auto it = c->observers.begin(); it != c->observers.end();) {
            // A null name or object in the call matches any registration of this observer. A given
            // name does not remove a registration made for every name, as that one has a null name
            // of its own.
            bool match = it->observer == observer && (!name || (it->name && CFEqual(it->name, name))) &&
                         (!object || it->object == object || (c->distributed && CFEqual(it->object, object)));
            if (match) {
                // Taken before the erase below, which destroys the registration and its hold on
                // the name.
                std::string text = NameText(it->name);
                if (--c->observedNames[text] == 0) {
                    c->observedNames.erase(text);
                    dropped.push_back(text);
                }
                it = c->observers.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (c->distributed) {
        for (const auto& text : dropped) {
            CFRef<CFStringRef> n(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
            MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("unobserve")}, {"name", n}}));
        }
    }
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    CFNotificationCenterRemoveObserver(center, observer, nullptr, nullptr);
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, Boolean) {
    __CFNotificationCenter* c = Center(center);
    if (!c || !name || CFGetTypeID(name) != CFStringGetTypeID()) {
        return;
    }
    if (!c->distributed) {
        Dispatch(c, name, object, userInfo);
        return;
    }
    // The contents have to be written out to travel to other processes, so plain pointers and
    // objects outside the property-list types are refused and logged.
    if ((object && CFGetTypeID(object) != CFStringGetTypeID()) ||
        (userInfo && !CFPropertyListIsValid(userInfo, kCFPropertyListBinaryFormat_v1_0))) {
        MacSystem::LogWrite("CFNotificationCenterPostNotification: a distributed notification carries strings and property lists only");
        return;
    }
    // Queued to the link's own thread; with no broker the process's own observers still hear it.
    if (!MacBroker::Link::Shared().Send(
            MacBroker::Fields({{"op", CFSTR("post")}, {"name", name}, {"object", object}, {"userInfo", userInfo}}))) {
        Dispatch(c, name, object, userInfo);
    }
}
