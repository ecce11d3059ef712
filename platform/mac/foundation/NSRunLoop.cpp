/*
 * Puts run loops and timers on top of Core Foundation's, and sends selectors later or on the main
 * thread. Each CFRunLoopRef maps to one wrapper object, and a timer is a CFRunLoopTimer whose
 * context points back to its NSTimer. When it comes due, Fired calls the block or, without one,
 * sends the selector to the target, then invalidates a timer that does not repeat. A scheduled
 * timer joins the default mode of the calling thread's loop, so that thread has to run its loop
 * for it to fire.
 */
#include <Foundation/NSRunLoop.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <CoreFoundation/CFRef.h>

#include <Foundation/NSPropertyList.h>

NS_DEFINE_CLASS(NSRunLoop, NSObject, "NSRunLoop")
NS_DEFINE_CLASS(NSTimer, NSObject, "NSTimer")

NSString* const NSDefaultRunLoopMode = NSSTR("kCFRunLoopDefaultMode");
NSString* const NSRunLoopCommonModes = NSSTR("kCFRunLoopCommonModes");

namespace {

// Mode names as CF strings (common and default without a new object).
CFRef<CFStringRef> ModeRef(const NSString* mode) {
    // No mode counts as the default one. The two constants are retained so that the returned CFRef
    // may release them like the string made for another name.
    if (!mode || mode->Text() == "kCFRunLoopDefaultMode") {
        return CFRef<CFStringRef>::Retain(kCFRunLoopDefaultMode);
    }
    if (mode->Text() == "kCFRunLoopCommonModes") {
        return CFRef<CFStringRef>::Retain(kCFRunLoopCommonModes);
    }
    return CFRef<CFStringRef>(NSStringCreateCFString(mode));
}

NSRunLoop* LoopObjectFor(CFRunLoopRef rl) {
    // Lock and map are allocated and never freed, so threads that still run while the process
    // exits can use them.
    static std::mutex* lock = new std::mutex;
    static auto* loops = new std::map<CFRunLoopRef, NSRunLoop*>;
    std::lock_guard<std::mutex> hold(*lock);
    auto it = loops->find(rl);
    if (it != loops->end()) {
        return it->second;
    }
    auto* loop = new NSRunLoop(rl);  // lives as long as the process, as its run loop does
    loops->emplace(rl, loop);
    return loop;
}

void CallSelector(NSObject* target, SEL selector, NSObject* arg) {
    if (target && !target->performSelector_withObject(selector, arg)) {
        NSLog("-[%s %s]: unrecognized selector", target->GetClass()->name, selector.name ? selector.name : "(null)");
    }
}

}  // namespace

NSRunLoop* NSRunLoop::currentRunLoop() { return LoopObjectFor(CFRunLoopGetCurrent()); }

NSRunLoop* NSRunLoop::mainRunLoop() { return LoopObjectFor(CFRunLoopGetMain()); }

NSString* NSRunLoop::currentMode() const {
    CFRef<CFStringRef> mode(CFRunLoopCopyCurrentMode(m_rl));
    if (!mode) {
        return nullptr;
    }
    NSRef<NSString> s = NSStringFromCFString(mode);
    // The caller gets a plain pointer it does not own, so the name becomes a constant, which is
    // never freed, while s goes away on return.
    return s ? NSString::Constant(s->UTF8String(), s->Text().size()) : nullptr;
}

void NSRunLoop::addTimer_forMode(NSTimer* timer, const NSString* mode) {
    if (timer && timer->CFTimer()) {
        CFRunLoopAddTimer(m_rl, timer->CFTimer(), ModeRef(mode));
    }
}

void NSRunLoop::run() {
    // A loop that was merely stopped is entered again; the method ends when the mode has no source
    // or timer left.
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e13, false) != kCFRunLoopRunFinished) {
    }
}

void NSRunLoop::runUntilDate(const NSDate* limit) {
    double until = limit ? limit->timeIntervalSinceReferenceDate() : 0;
    for (;;) {
        // Recomputed each round, as a stopped loop returns early. Without a limit, until is 0,
        // long past, and the method returns at once.
        double left = until - CFAbsoluteTimeGetCurrent();
        if (left <= 0 || CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false) == kCFRunLoopRunFinished) {
            return;
        }
    }
}

BOOL NSRunLoop::runMode_beforeDate(const NSString* mode, const NSDate* limit) {
    double left = limit ? limit->timeIntervalSinceReferenceDate() - CFAbsoluteTimeGetCurrent() : 0;
    // Handles one source at most; a past limit becomes 0, which makes a single pass without
    // waiting. NO means the mode had nothing to wait for.
    return CFRunLoopRunInMode(ModeRef(mode), left > 0 ? left : 0, true) != kCFRunLoopRunFinished;
}

NSTimer::~NSTimer() {
    if (m_timer) {
        CFRunLoopTimerInvalidate(m_timer);
        CFRelease(m_timer);
    }
}

void NSTimer::Fired(CFRunLoopTimerRef, void* info) {
    auto* self = static_cast<NSTimer*>(info);
    // invalidate can drop the run loop's reference, perhaps the last one, so this one keeps the
    // object alive to the end.
    NSRef<NSTimer> hold(self);
    if (self->m_block) {
        self->m_block(self);
    } else {
        CallSelector(self->m_target, self->m_selector, self);
    }
    if (!self->m_repeats) {
        self->invalidate();
    }
}

NSRef<NSTimer> NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval,
                                                                               NSObject* target, SEL selector,
                                                                               NSObject* userInfo, BOOL repeats) {
    NSRef<NSTimer> t = NSNew<NSTimer>();
    // The platform takes intervals of zero or less as 0.1 ms.
    t->m_interval = interval > 0 ? interval : 0.0001;
    t->m_target = target;
    t->m_selector = selector;
    t->m_userInfo = userInfo;
    t->m_repeats = repeats;
    // The run loop's timer holds the object while it is valid.
    CFRunLoopTimerContext ctx{0, t.get(),
                              [](const void* info) -> const void* {
                                  static_cast<const NSTimer*>(info)->retain();
                                  return info;
                              },
                              [](const void* info) { static_cast<const NSTimer*>(info)->release(); }, nullptr};
    // A repeat interval of 0 makes a one-shot timer: an interval of 2 fires after 2 s and, if it
    // repeats, every 2 s from then on.
    t->m_timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + t->m_interval,
                                      repeats ? t->m_interval : 0, 0, 0, &NSTimer::Fired, &ctx);
    return t;
}

NSRef<NSTimer> NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    NSTimeInterval interval, NSObject* target, SEL selector, NSObject* userInfo, BOOL repeats) {
    NSRef<NSTimer> t = timerWithTimeInterval_target_selector_userInfo_repeats(interval, target, selector, userInfo, repeats);
    NSRunLoop::currentRunLoop()->addTimer_forMode(t, NSDefaultRunLoopMode);
    return t;
}

NSRef<NSTimer> NSTimer::scheduledTimerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                                    std::function<void(NSTimer*)> block) {
    NSRef<NSTimer> t = timerWithTimeInterval_target_selector_userInfo_repeats(interval, nullptr, SEL(), nullptr, repeats);
    // Set before the timer joins the loop, so that Fired finds the block.
    t->m_block = std::move(block);
    NSRunLoop::currentRunLoop()->addTimer_forMode(t, NSDefaultRunLoopMode);
    return t;
}

// Runs the action at once and leaves a repeating timer's schedule alone; a one-shot timer is spent
// by it. After invalidate both the block and the target are empty and the call does nothing.
void NSTimer::fire() {
    NSRef<NSTimer> hold(this);
    if (m_block) {
        m_block(this);
    } else {
        CallSelector(m_target, m_selector, this);
    }
    if (!m_repeats) {
        invalidate();
    }
}

void NSTimer::invalidate() {
    if (m_timer) {
        CFRunLoopTimerInvalidate(m_timer);
    }
    // The target and the block go with the timer, which breaks any cycle through them.
    NSRef<NSObject> target = std::move(m_target);
    std::function<void(NSTimer*)> block = std::move(m_block);
    m_target.reset();
    m_block = nullptr;
}

BOOL NSTimer::isValid() const { return m_timer && CFRunLoopTimerIsValid(m_timer); }

NSRef<NSDate> NSTimer::fireDate() const {
    return NSDate::dateWithTimeIntervalSinceReferenceDate(m_timer ? CFRunLoopTimerGetNextFireDate(m_timer) : 0);
}

void NSTimer::setFireDate(const NSDate* date) {
    if (m_timer && date) {
        CFRunLoopTimerSetNextFireDate(m_timer, date->timeIntervalSinceReferenceDate());
    }
}

void NSObject::performSelectorOnMainThread_withObject_waitUntilDone(SEL sel, NSObject* arg, BOOL wait) {
    NSRef<NSObject> self(this);
    NSRef<NSObject> argument(arg);
    CFRunLoopRef main = CFRunLoopGetMain();
    // Waiting here for a block queued on this same thread's loop would never end, so the call is
    // made directly.
    if (wait && CFRunLoopGetCurrent() == main) {
        CallSelector(self, sel, argument);
        return;
    }
    if (!wait) {
        CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, [self, argument, sel] { CallSelector(self, sel, argument); });
        return;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared between the waiter and the block, since the waiter can return while the block is
    // still inside notify_all.
    auto done = std::make_shared<Done>();
    CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, [self, argument, sel, done] {
        CallSelector(self, sel, argument);
        std::lock_guard<std::mutex> hold(done->lock);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(done->lock);
    // The flag covers a block that finished before the wait began, as well as wake-ups without
    // cause.
    done->cv.wait(hold, [&] { return done->done; });
}

void NSObject::performSelector_withObject_afterDelay(SEL sel, NSObject* arg, NSTimeInterval delay) {
    NSRef<NSObject> self(this);
    NSRef<NSObject> argument(arg);
    // Fires once, in the default mode of the calling thread's loop; a negative delay counts as 0.
    // The loop keeps its own reference to the timer, so the local one may go.
    CFRef<CFRunLoopTimerRef> timer(CFRunLoopTimerCreateWithHandler(
        nullptr, CFAbsoluteTimeGetCurrent() + (delay > 0 ? delay : 0), 0, 0, 0,
        [self, argument, sel](CFRunLoopTimerRef) { CallSelector(self, sel, argument); }));
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
}
