/*
 * Drives timers, deferred selector calls and notifications into one recording object, CTicker,
 * then reads its counters. The run loop tests use a manual clock, so time moves only when a test
 * advances it, and work runs when the test gives the main loop a pass. Every test therefore
 * follows the same order: schedule, advance or post, run the loop where one is needed, then
 * compare. The last test covers process facts and the two kinds of lock.
 */
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mac/Clock.h"
#include "platform/mac/system/Sandbox.h"

namespace {

// A target for timers, selectors and notifications that counts its calls and keeps the last
// argument of each. The object pointers it keeps are not retained and serve only for comparison.
class CTicker : public NSObject {
    NS_CLASS(CTicker, NSObject)
public:
    void tick(NSTimer* t) {
        ++m_ticks;
        m_lastTimer = t;
    }
    void work(NSObject* arg) {
        // The thread and argument are stored before the atomic count goes up, so a reader that
        // sees the new count sees them too.
        m_thread = syscall(SYS_gettid);
        m_arg = arg;
        ++m_calls;
    }
    void noted(NSNotification* n) {
        ++m_notes;
        // A notification without a name is recorded as empty text.
        m_lastName = n->name() ? n->name()->Text() : "";
    }

    int m_ticks = 0;
    NSTimer* m_lastTimer = nullptr;
    // Atomic because work may be called on one thread and checked on another.
    std::atomic<long> m_thread{0};
    std::atomic<int> m_calls{0};
    NSObject* m_arg = nullptr;
    int m_notes = 0;
    std::string m_lastName;
};

// Maps selector text to member functions. The strings given to timers, performSelector and
// observers in the tests must match these rows, colon included.
const NSMethod kTickerMethods[] = {
    NSMethodRow<&CTicker::tick>("tick:"),
    NSMethodRow<&CTicker::work>("work:"),
    NSMethodRow<&CTicker::noted>("noted:"),
};

}  // namespace

// Placed outside the unnamed namespace, which is closed before it and opened again after it.
NS_DEFINE_CLASS_METHODS(CTicker, NSObject, "FoundationTest_CTicker", kTickerMethods)

namespace {

// Starts each test at a fixed manual time and gives the real clock back afterwards, so later tests
// do not inherit a stopped one.
class FoundationRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { MacSystem::ClockUseManual(5000.0); }
    void TearDown() override { MacSystem::ClockUseReal(); }
};

TEST_F(FoundationRunLoopTest, RepeatingTimerInTheMainLoopsCommonModes) {
    NSRef<CTicker> ticker = NSNew<CTicker>();
    NSRef<NSTimer> timer =
        NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(0.08, ticker, "tick:", nullptr, YES);
    NSRunLoop* main = NSRunLoop::mainRunLoop();
    // Added for the common modes but run in the default mode below, which must count as one of
    // them.
    main->addTimer_forMode(timer, NSRunLoopCommonModes);
    EXPECT_EQ(ticker->retainCount(), 2u);  // the timer holds its target

    NSRef<NSDate> now = NSDate::date();
    // No time has passed since the timer was made, so this pass must not fire it.
    main->runMode_beforeDate(NSDefaultRunLoopMode, now);
    EXPECT_EQ(ticker->m_ticks, 0);
    // Each round advances exactly one interval and then runs the loop twice; the second pass shows
    // that one interval gives one tick.
    for (int i = 1; i <= 5; ++i) {
        MacSystem::ClockAdvance(0.08);
        main->runMode_beforeDate(NSDefaultRunLoopMode, NSDate::date());
        main->runMode_beforeDate(NSDefaultRunLoopMode, NSDate::date());
        EXPECT_EQ(ticker->m_ticks, i);
    }
    EXPECT_EQ(ticker->m_lastTimer, timer.get());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    // Invalidating drops the timer's hold on its target, so only the local reference is left.
    EXPECT_EQ(ticker->retainCount(), 1u);
    // One second spans twelve more intervals, and the count must still stay at 5.
    MacSystem::ClockAdvance(1);
    main->runMode_beforeDate(NSDefaultRunLoopMode, NSDate::date());
    EXPECT_EQ(ticker->m_ticks, 5);
}

TEST_F(FoundationRunLoopTest, PerformSelectorOnMainThread) {
    NSRef<CTicker> ticker = NSNew<CTicker>();
    NSRef<NSString> arg = NSString::stringWithUTF8String("level");
    // Without waiting, from a listener's thread: it runs later, on the main loop.
    std::thread listener([&] { ticker->performSelectorOnMainThread_withObject_waitUntilDone("work:", arg, NO); });
    // The join can finish although the main loop is not running, because the call does not wait.
    listener.join();
    EXPECT_EQ(ticker->m_calls, 0);
    // A run of zero seconds handles what is already queued and returns.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(ticker->m_calls, 1);
    EXPECT_EQ(ticker->m_thread, syscall(SYS_gettid));
    EXPECT_EQ(ticker->m_arg, arg.get());

    // Waiting: the caller returns once the main loop has run it.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        ticker->performSelectorOnMainThread_withObject_waitUntilDone("work:", nullptr, YES);
        returned = true;
    });
    // The main thread must keep running its loop here. Joining first would deadlock, since the
    // waiter is blocked until that loop has done the work.
    while (!returned) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(ticker->m_calls, 2);
    // On the main thread itself it runs at once.
    ticker->performSelectorOnMainThread_withObject_waitUntilDone("work:", nullptr, YES);
    // No loop pass was made since the call, so the work cannot have been queued.
    EXPECT_EQ(ticker->m_calls, 3);

    // After a delay, on the Mac's clock.
    ticker->performSelector_withObject_afterDelay("work:", nullptr, 0.5);
    // The delay has not passed on the manual clock, so this pass must leave the count alone.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(ticker->m_calls, 3);
    MacSystem::ClockAdvance(0.5);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(ticker->m_calls, 4);
}

TEST(NSNotificationCenterTest, ObserversByNameObjectAndBlock) {
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    NSRef<CTicker> a = NSNew<CTicker>(), b = NSNew<CTicker>();
    NSRef<NSObject> sender = NSNew<NSObject>();
    // Null acts as a wildcard: a takes this name from any sender, while b takes any name from one
    // sender.
    center->addObserver_selector_name_object(a, "noted:", NSSTR("HvSetServerUpdateNotification"), nullptr);
    center->addObserver_selector_name_object(b, "noted:", nullptr, sender);
    int blockCalls = 0;
    // The token is the only handle for removing the block. The block refers to a local counter, so
    // it must be removed before the test ends.
    NSRef<NSObject> token = center->addObserverForName_object_usingBlock(
        NSSTR("HvSetServerUpdateNotification"), nullptr, [&](NSNotification* n) {
            ++blockCalls;
            EXPECT_TRUE(n->userInfo());
        });
    NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({{NSSTR("SettingId"), NSNumber::numberWithInt(92)}});
    // Has no sender, so it reaches a and the block but not b. The next post has the sender and
    // another name, so it reaches b alone.
    center->postNotificationName_object_userInfo(NSSTR("HvSetServerUpdateNotification"), nullptr, info);
    center->postNotificationName_object_userInfo(NSSTR("Other"), sender, info);
    EXPECT_EQ(a->m_notes, 1);
    EXPECT_EQ(b->m_notes, 1);
    EXPECT_EQ(b->m_lastName, "Other");
    EXPECT_EQ(blockCalls, 1);
    center->removeObserver(a);
    center->removeObserver(token);
    // Name and sender would now match all three, but only b is still registered, so its count goes
    // to 2.
    center->postNotificationName_object_userInfo(NSSTR("HvSetServerUpdateNotification"), sender, info);
    EXPECT_EQ(a->m_notes, 1);
    EXPECT_EQ(b->m_notes, 2);
    EXPECT_EQ(blockCalls, 1);
    center->removeObserver(b);
}

TEST(NSProcessInfoTest, NamesAndHome) {
    EXPECT_STREQ(NSProcessInfo::processInfo()->processName()->UTF8String(), "hx_mac_foundation_tests");
    EXPECT_EQ(NSProcessInfo::processInfo()->processIdentifier(), getpid());
    // The home directory follows the sandbox's user name, not the account running the test.
    EXPECT_EQ(NSHomeDirectory()->Text(), "/Users/" + MacSystem::SandboxUserName());
    EXPECT_TRUE(NSThread::isMainThread());
    NSRef<NSLock> lock = NSNew<NSLock>();
    lock->lock();
    // A plain lock refuses a second take even from the thread that holds it. The recursive one
    // below accepts it and then needs one unlock for each take.
    EXPECT_FALSE(lock->tryLock());
    lock->unlock();
    NSRef<NSRecursiveLock> rlock = NSNew<NSRecursiveLock>();
    rlock->lock();
    EXPECT_TRUE(rlock->tryLock());
    rlock->unlock();
    rlock->unlock();
}

}  // namespace
