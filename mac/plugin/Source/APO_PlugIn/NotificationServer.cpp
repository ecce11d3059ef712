/*
 * Posts the distributed notification and counts the post, letting an IO-thread call through only
 * when the flag was armed.
 */
#include "mac/plugin/Source/APO_PlugIn/NotificationServer.h"

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFString.h>

void CNotificationServer::SendNotification(bool fromIoThread) {
    // Reading and clearing in one atomic step keeps two racing calls from both using one arming; a
    // call from another thread clears it too.
    const bool armed = m_bArmed.exchange(false, std::memory_order_relaxed);
    if (fromIoThread && !armed)
        return;
    CFStringRef name = CFStringCreateWithCString(nullptr, kNotificationName, kCFStringEncodingUTF8);
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), name, nullptr,
                                         nullptr, true);
    CFRelease(name);
    m_posts.fetch_add(1, std::memory_order_relaxed);
}
