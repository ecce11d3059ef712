// Distributed notifications over the session broker (the same service as CoreFoundation's
// distributed centre): a post reaches every observer of the name in every process of the
// simulated Mac, this one included, on the run loop of the thread that added the observer.
#pragma once

#include <Foundation/NSNotification.h>

class NSDistributedNotificationCenter : public NSNotificationCenter {
    NS_CLASS(NSDistributedNotificationCenter, NSNotificationCenter)
public:
    static NSDistributedNotificationCenter* defaultCenter();

    // object: the sender's name, or null for any sender.
    void addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name, NSString* object);
    void removeObserver(const NSObject* observer);
    // The user information must hold property-list values only (it travels as one).
    void postNotificationName_object_userInfo_deliverImmediately(NSString* name, NSString* object,
                                                                 NSDictionary* userInfo, BOOL deliverImmediately);
    void postNotificationName_object(NSString* name, NSString* object);
    void postNotification(NSNotification* notification) override;

    struct Registration;

private:
    std::mutex m_regLock;
    std::vector<Registration*> m_regs;
};
