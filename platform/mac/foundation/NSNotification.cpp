/*
 * Keeps a list of observers and hands a posted notification to those whose name and object filters
 * fit. Registration and removal edit the list under m_lock. A post copies the matching entries
 * under that lock, then calls them one after another on the posting thread with the lock released,
 * so a handler may itself add, remove or post. Entries are shared pointers, so a copied one
 * outlives its removal, and its live flag tells the delivery to skip it.
 */
#include <Foundation/NSNotification.h>

NS_DEFINE_CLASS(NSNotification, NSObject, "NSNotification")
NS_DEFINE_CLASS(NSNotificationCenter, NSObject, "NSNotificationCenter")

namespace {
class CObserverToken : public NSObject {};
}  // namespace

NSRef<NSNotification> NSNotification::notificationWithName_object_userInfo(NSString* name, NSObject* object,
                                                                           NSDictionary* userInfo) {
    return NSNew<NSNotification>(name, object, userInfo);
}

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
    static NSNotificationCenter* center = new NSNotificationCenter;
    return center;
}

void NSNotificationCenter::addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name,
                                                            NSObject* object) {
    if (!observer || !selector) {
        return;
    }
    // Each call adds an entry, so registering twice means two deliveries. The entry holds the
    // observer as a bare pointer: remove it before the observer is destroyed.
    auto o = std::make_shared<Observer>();
    o->observer = observer;
    o->selector = selector;
    o->name = name;
    o->object = object;
    std::lock_guard<std::mutex> hold(m_lock);
    m_observers.push_back(std::move(o));
}

NSRef<NSObject> NSNotificationCenter::addObserverForName_object_usingBlock(NSString* name, NSObject* object,
                                                                          std::function<void(NSNotification*)> block) {
    if (!block) {
        return nullptr;
    }
    // The fresh token serves as the observer, so passing it to removeObserver takes the block off.
    // The entry keeps only its address.
    NSRef<NSObject> token = NSNew<CObserverToken>();
    auto o = std::make_shared<Observer>();
    o->observer = token.get();
    o->name = name;
    o->object = object;
    o->block = std::move(block);
    std::lock_guard<std::mutex> hold(m_lock);
    m_observers.push_back(std::move(o));
    return token;
}

void NSNotificationCenter::removeObserver(const NSObject* observer) { removeObserver_name_object(observer, nullptr, nullptr); }

void NSNotificationCenter::removeObserver_name_object(const NSObject* observer, NSString* name, NSObject* object) {
    // Declared before the lock guard so that it is destroyed after the unlock: freeing a block may
    // run destructors that call back into this center, and m_lock is not recursive.
    std::vector<std::shared_ptr<Observer>> gone;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        Observer& o = **it;
        bool match = o.observer == observer && (!name || (o.name && o.name->isEqualToString(name))) &&
                     (!object || o.object == object);
        if (match) {
            o.live = false;  // a post under way skips it
            gone.push_back(std::move(*it));
            it = m_observers.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::shared_ptr<NSNotificationCenter::Observer>> NSNotificationCenter::Matching(NSNotification* n) {
    std::vector<std::shared_ptr<Observer>> out;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& o : m_observers) {
        // A null filter accepts anything, but an observer with a name does not get a notification
        // without one.
        if ((!o->name || (n->name() && o->name->isEqualToString(n->name()))) &&
            (!o->object || o->object == n->object())) {
            out.push_back(o);
        }
    }
    return out;
}

void NSNotificationCenter::Deliver(Observer& o, NSNotification* n) {
    if (!o.live) {
        return;
    }
    if (o.block) {
        o.block(n);
    } else {
        const_cast<NSObject*>(o.observer)->performSelector_withObject(o.selector, n);
    }
}

void NSNotificationCenter::postNotification(NSNotification* notification) {
    if (!notification) {
        return;
    }
    // Keeps the notification alive until the last handler returns, even if one of them drops the
    // caller's reference.
    NSRef<NSNotification> hold(notification);
    for (const auto& o : Matching(notification)) {
        Deliver(*o, notification);
    }
}

void NSNotificationCenter::postNotificationName_object(NSString* name, NSObject* object) {
    postNotificationName_object_userInfo(name, object, nullptr);
}

void NSNotificationCenter::postNotificationName_object_userInfo(NSString* name, NSObject* object,
                                                                NSDictionary* userInfo) {
    postNotification(NSNotification::notificationWithName_object_userInfo(name, object, userInfo));
}
