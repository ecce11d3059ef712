// Notification centres: the local one (observers called on the posting thread) and the
// distributed one, which reaches every observer of the name in every process of the simulated
// Mac, the poster's own included, through the session broker. A distributed post never blocks:
// it is queued to the process's broker link and sent by the link's own thread; observers are
// called on the run loop of the thread that added them (in its common modes).
#pragma once

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

typedef struct __CFNotificationCenter* CFNotificationCenterRef;
typedef CFStringRef CFNotificationName;
typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                                       const void* object, CFDictionaryRef userInfo);
typedef CFIndex CFNotificationSuspensionBehavior;
enum : CFNotificationSuspensionBehavior {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

CFTypeID CFNotificationCenterGetTypeID();
CFNotificationCenterRef CFNotificationCenterGetLocalCenter();
CFNotificationCenterRef CFNotificationCenterGetDistributedCenter();
// name null: every name; object null: any sender (distributed objects are strings).
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior);
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer, CFNotificationName name,
                                        const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);
// For the distributed centre the user information must be a property-list dictionary.
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, Boolean deliverImmediately);
