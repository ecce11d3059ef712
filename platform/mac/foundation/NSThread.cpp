/*
 * Starts detached threads from a selector or a block, tells whether the caller is the main thread
 * by comparing the kernel's thread id with the process id, and sleeps.
 */
#include <Foundation/NSThread.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <Foundation/NSLock.h>

NS_DEFINE_CLASS(NSThread, NSObject, "NSThread")
NS_DEFINE_CLASS(NSLock, NSObject, "NSLock")
NS_DEFINE_CLASS(NSRecursiveLock, NSObject, "NSRecursiveLock")

BOOL NSThread::isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void NSThread::detachNewThreadSelector_toTarget_withObject(SEL selector, NSObject* target, NSObject* argument) {
    if (!target) {
        return;
    }
    // The thread's lambda copies both references, so target and argument live until the selector
    // returns.
    NSRef<NSObject> t(target), a(argument);
    std::thread([t, a, selector] {
        if (!t->performSelector_withObject(selector, a)) {
            NSLog("-[%s %s]: unrecognized selector", t->GetClass()->name, selector.name ? selector.name : "(null)");
        }
    }).detach();
}

void NSThread::detachNewThreadWithBlock(std::function<void()> block) {
    // Calling an empty function on the new thread would end the process with an exception.
    if (block) {
        std::thread(std::move(block)).detach();
    }
}

void NSThread::sleepForTimeInterval(NSTimeInterval seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}
