#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

class NSNotification : public NSObject {
    NS_CLASS(NSNotification, NSObject)
public:
    NSNotification() = default;
    NSNotification(NSString* name, NSObject* object, NSDictionary* userInfo)
        : m_name(name), m_object(object), m_userInfo(userInfo) {}

    static NSRef<NSNotification> notificationWithName_object_userInfo(NSString* name, NSObject* object,
                                                                      NSDictionary* userInfo);
    NSString* name() const { return m_name.get(); }
    NSObject* object() const { return m_object.get(); }
    NSDictionary* userInfo() const { return m_userInfo.get(); }

private:
    NSRef<NSString> m_name;
    NSRef<NSObject> m_object;
    NSRef<NSDictionary> m_userInfo;
};

// The process's local notification centre: a post calls the matching observers on the posting
// thread, in the order they were added. Observers are not retained; remove them before they go.
class NSNotificationCenter : public NSObject {
    NS_CLASS(NSNotificationCenter, NSObject)
public:
    static NSNotificationCenter* defaultCenter();

    // Name or object null: any. The selector takes the notification.
    void addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name, NSObject* object);
    // The returned token removes the observer (removeObserver:).
    NSRef<NSObject> addObserverForName_object_usingBlock(NSString* name, NSObject* object,
                                                          std::function<void(NSNotification*)> block);
    void removeObserver(const NSObject* observer);
    void removeObserver_name_object(const NSObject* observer, NSString* name, NSObject* object);

    virtual void postNotification(NSNotification* notification);
    void postNotificationName_object(NSString* name, NSObject* object);
    void postNotificationName_object_userInfo(NSString* name, NSObject* object, NSDictionary* userInfo);

protected:
    struct Observer {
        const NSObject* observer;
        SEL selector;
        NSRef<NSString> name;
        const NSObject* object;
        std::function<void(NSNotification*)> block;
        NSRef<NSObject> token;
        std::atomic<bool> live{true};
    };
    std::vector<std::shared_ptr<Observer>> Matching(NSNotification* n);
    static void Deliver(Observer& o, NSNotification* n);

    std::mutex m_lock;
    std::vector<std::shared_ptr<Observer>> m_observers;
};
