/*
 * Bridges Foundation observers and posts to the distributed center of Core Foundation. Adding an
 * observer allocates a registration, records it under the lock and gives its address to Core
 * Foundation as the observer token. When a notification arrives, the trampoline gets that address
 * back, turns the arguments into Foundation objects and performs the selector. Removal finds the
 * registrations in the same list, detaches them and frees them. The shorter posting methods end in
 * the long one, with immediate delivery off.
 */
#include <Foundation/NSDistributedNotificationCenter.h>

#include <CoreFoundation/CoreFoundation.h>

#include <Foundation/NSPropertyList.h>
#include <Foundation/NSWorkspace.h>

NS_DEFINE_CLASS(NSDistributedNotificationCenter, NSNotificationCenter, "NSDistributedNotificationCenter")

struct NSDistributedNotificationCenter::Registration {
    // A plain pointer, which does not keep the observer alive: removeObserver has to run before
    // the observer is destroyed.
    NSObject* observer;
    SEL selector;
};

namespace {

void DistributedTrampoline(CFNotificationCenterRef, void* info, CFStringRef name, const void* object,
                           CFDictionaryRef userInfo) {
    auto* reg = static_cast<NSDistributedNotificationCenter::Registration*>(info);
    NSRef<NSString> n = NSStringFromCFString(name);
    NSRef<NSString> o = object ? NSStringFromCFString(static_cast<CFStringRef>(object)) : nullptr;
    NSRef<NSObject> info2 = userInfo ? NSObjectFromPropertyList(userInfo) : nullptr;
    // Null unless the converted value is a dictionary, in which case the notification goes out
    // without user information.
    auto* dict = NSDynamicCast<NSDictionary>(info2.get());
    NSRef<NSNotification> note =
        NSNotification::notificationWithName_object_userInfo(n, o, const_cast<NSDictionary*>(dict));
    if (!reg->observer->performSelector_withObject(reg->selector, note)) {
        NSLog("-[%s %s]: unrecognized selector", reg->observer->GetClass()->name,
              reg->selector.name ? reg->selector.name : "(null)");
    }
}

}  // namespace

NSDistributedNotificationCenter* NSDistributedNotificationCenter::defaultCenter() {
    // The initializer runs once, on first use, so broker registration is done before anyone can
    // hold the center.
    static NSDistributedNotificationCenter* center = [] {
        NSRunningApplication::RegisterWithBroker();
        return new NSDistributedNotificationCenter;
    }();
    return center;
}

void NSDistributedNotificationCenter::addObserver_selector_name_object(NSObject* observer, SEL selector,
                                                                       NSString* name, NSString* object) {
    if (!observer || !selector) {
        return;
    }
    // Each call makes its own token, so an observer added twice for one name is called twice.
    auto* reg = new Registration{observer, selector};
    {
        std::lock_guard<std::mutex> hold(m_regLock);
        m_regs.push_back(reg);
    }
    // A null name or object stays null, which Core Foundation takes as matching any name or any
    // sender.
    CFRef<CFStringRef> n(name ? NSStringCreateCFString(name) : nullptr);
    CFRef<CFStringRef> o(object ? NSStringCreateCFString(object) : nullptr);
    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), reg, &DistributedTrampoline, n, o,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
}

void NSDistributedNotificationCenter::removeObserver(const NSObject* observer) {
    std::vector<Registration*> gone;
    {
        std::lock_guard<std::mutex> hold(m_regLock);
        for (auto it = m_regs.begin(); it != m_regs.end();) {
            if ((*it)->observer == observer) {
                gone.push_back(*it);
                it = m_regs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Works on the private list with the lock released. Core Foundation must let go of the token
    // before the delete, since the trampoline dereferences it.
    for (Registration* r : gone) {
        CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetDistributedCenter(), r);
        delete r;
    }
}

void NSDistributedNotificationCenter::postNotificationName_object_userInfo_deliverImmediately(
    NSString* name, NSString* object, NSDictionary* userInfo, BOOL deliverImmediately) {
    if (!name) {
        return;
    }
    CFRef<CFStringRef> n(NSStringCreateCFString(name));
    CFRef<CFStringRef> o(object ? NSStringCreateCFString(object) : nullptr);
    CFRef<CFPropertyListRef> info(userInfo ? NSObjectCreatePropertyList(userInfo) : nullptr);
    // A dictionary was given but could not be converted, so nothing is posted rather than a
    // notification lacking its data.
    if (userInfo && !info) {
        NSLog("NSDistributedNotificationCenter: the user information of %s is not a property list", name->UTF8String());
        return;
    }
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), n, o,
                                         static_cast<CFDictionaryRef>(info.get()), deliverImmediately);
}

void NSDistributedNotificationCenter::postNotificationName_object(NSString* name, NSString* object) {
    postNotificationName_object_userInfo_deliverImmediately(name, object, nullptr, NO);
}

void NSDistributedNotificationCenter::postNotification(NSNotification* notification) {
    if (notification) {
        // Only a string can travel as the sender; any other object becomes null and the
        // notification is posted without one.
        postNotificationName_object_userInfo_deliverImmediately(
            notification->name(), const_cast<NSString*>(NSDynamicCast<NSString>(notification->object())),
            notification->userInfo(), NO);
    }
}
