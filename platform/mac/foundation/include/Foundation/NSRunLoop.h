// NSRunLoop over CFRunLoop, and NSTimer.
#pragma once

#include <functional>

#include <CoreFoundation/CFRunLoop.h>

#include <Foundation/NSDate.h>
#include <Foundation/NSString.h>

extern NSString* const NSDefaultRunLoopMode;
extern NSString* const NSRunLoopCommonModes;

class NSTimer;

class NSRunLoop : public NSObject {
    NS_CLASS(NSRunLoop, NSObject)
public:
    explicit NSRunLoop(CFRunLoopRef rl = nullptr) : m_rl(rl) {}

    // One object per thread, for the life of the process.
    static NSRunLoop* currentRunLoop();
    static NSRunLoop* mainRunLoop();

    CFRunLoopRef getCFRunLoop() const { return m_rl; }
    NSString* currentMode() const;
    void addTimer_forMode(NSTimer* timer, const NSString* mode);
    // Runs the default mode until nothing is left in it.
    void run();
    void runUntilDate(const NSDate* limit);
    // One pass that waits until something is handled or the date; false when the mode is empty.
    BOOL runMode_beforeDate(const NSString* mode, const NSDate* limit);

private:
    CFRunLoopRef m_rl;
};

class NSTimer : public NSObject {
    NS_CLASS(NSTimer, NSObject)
public:
    NSTimer() = default;
    ~NSTimer() override;

    // Made and added to the current run loop's default mode. The target (retained until the
    // timer is invalidated) gets the selector with the timer as its argument, or none.
    static NSRef<NSTimer> scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        NSTimeInterval interval, NSObject* target, SEL selector, NSObject* userInfo, BOOL repeats);
    static NSRef<NSTimer> timerWithTimeInterval_target_selector_userInfo_repeats(
        NSTimeInterval interval, NSObject* target, SEL selector, NSObject* userInfo, BOOL repeats);
    static NSRef<NSTimer> scheduledTimerWithTimeInterval_repeats_block(NSTimeInterval interval, BOOL repeats,
                                                                        std::function<void(NSTimer*)> block);

    void fire();
    void invalidate();
    BOOL isValid() const;
    NSObject* userInfo() const { return m_userInfo.get(); }
    NSTimeInterval timeInterval() const { return m_interval; }
    NSRef<NSDate> fireDate() const;
    void setFireDate(const NSDate* date);

    CFRunLoopTimerRef CFTimer() const { return m_timer; }

private:
    static void Fired(CFRunLoopTimerRef timer, void* info);

    CFRunLoopTimerRef m_timer = nullptr;
    NSRef<NSObject> m_target;
    SEL m_selector;
    NSRef<NSObject> m_userInfo;
    std::function<void(NSTimer*)> m_block;
    NSTimeInterval m_interval = 0;
    bool m_repeats = false;
};
