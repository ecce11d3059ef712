/*
 * Checks when run loop timers fire and in which modes, what result a run returns, which thread
 * does the work, and which clock the time comes from. Callbacks write into a log or counter on the
 * test's stack, and the test looks at it after the run has returned. The run loop tests start on a
 * hand-driven clock at 1000.0, so due times such as 1000.08 are exact positions on it, and a test
 * or its helper thread has to advance the clock.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mac/Clock.h"

namespace {

// TearDown gives the real clock back, so the manual one does not carry over into tests that run
// later in the same process.
class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { MacSystem::ClockUseManual(1000.0); }
    void TearDown() override { MacSystem::ClockUseReal(); }
};

// Each firing adds one entry to both vectors, so firedAt[i] and modes[i] describe the same firing.
struct TimerLog {
    std::vector<double> firedAt;
    std::vector<std::string> modes;
};

void RecordFire(CFRunLoopTimerRef, void* info) {
    auto* log = static_cast<TimerLog*>(info);
    log->firedAt.push_back(CFAbsoluteTimeGetCurrent());
    CFRef<CFStringRef> mode(CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent()));
    log->modes.push_back(CFStringGetCStringPtr(mode, kCFStringEncodingUTF8));
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerIntervalInEveryCommonMode) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    TimerLog log;
    CFRunLoopTimerContext ctx{0, &log, nullptr, nullptr, nullptr};
    CFRef<CFRunLoopTimerRef> timer(CFRunLoopTimerCreate(nullptr, 1000.08, 0.08, 0, 0, &RecordFire, &ctx));
    CFRunLoopAddTimer(rl, timer, kCFRunLoopCommonModes);
    // A mode that joins the common set later gets the common items too.
    CFRunLoopAddCommonMode(rl, CFSTR("EventTrackingMode"));

    // A zero limit makes one pass. The timer is present but not due at 1000.0, hence a timeout; an
    // empty mode would give kCFRunLoopRunFinished.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(log.firedAt.empty());
    MacSystem::ClockAdvance(0.08);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    MacSystem::ClockAdvance(0.08);
    // The clock is at 1000.16, the second due time. The timer was added before this mode became
    // common, so a firing here shows that the mode received it.
    CFRunLoopRunInMode(CFSTR("EventTrackingMode"), 0, false);
    CFRunLoopRunInMode(CFSTR("EventTrackingMode"), 0, false);  // not due again
    ASSERT_EQ(log.firedAt.size(), 2u);
    EXPECT_EQ(log.modes[0], "kCFRunLoopDefaultMode");
    EXPECT_EQ(log.modes[1], "EventTrackingMode");
    // A mode outside the common set has nothing.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("PrivateMode"), 0, false), kCFRunLoopRunFinished);

    // Late by three intervals: one firing, and the interval is kept.
    MacSystem::ClockAdvance(0.24);
    // Now 1000.40: the firings for 1000.24, 1000.32 and 1000.40 are all due but merge into one,
    // and the next date stays on the 0.08 grid at 1000.48.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(log.firedAt.size(), 3u);
    EXPECT_NEAR(CFRunLoopTimerGetNextFireDate(timer), 1000.48, 1e-9);
    EXPECT_TRUE(CFRunLoopTimerDoesRepeat(timer));

    CFRunLoopTimerInvalidate(timer);
    MacSystem::ClockAdvance(1.0);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(log.firedAt.size(), 3u);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAndRunWaitsForIt) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    int fired = 0;
    // Interval 0 makes it a one-shot, which becomes invalid once fired. That empties the mode and
    // ends the run below before its 1e6 limit.
    CFRef<CFRunLoopTimerRef> once(CFRunLoopTimerCreateWithHandler(
        nullptr, 1000.5, 0, 0, 0, [&](CFRunLoopTimerRef) { ++fired; }));
    CFRunLoopAddTimer(rl, once, kCFRunLoopDefaultMode);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            MacSystem::ClockAdvance(0.1);
            std::this_thread::yield();
        }
    });
    // Waits on the hand-driven clock until the timer has fired; then nothing is left.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false), kCFRunLoopRunFinished);
    // Stop and join before the locals go: the thread uses done by reference, and destroying a
    // std::thread that is still joinable terminates the process.
    done = true;
    clock.join();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(once));
}

TEST_F(RunLoopTest, RunInModeReturnsOnItsLimit) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // Due 4000 seconds after the clock's start. It keeps the mode from being empty, since an empty
    // mode would return without waiting for the limit.
    CFRef<CFRunLoopTimerRef> far(CFRunLoopTimerCreateWithHandler(nullptr, 5000, 0, 0, 0, [](CFRunLoopTimerRef) {}));
    CFRunLoopAddTimer(rl, far, kCFRunLoopDefaultMode);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            MacSystem::ClockAdvance(0.05);
            std::this_thread::yield();
        }
    });
    double start = CFAbsoluteTimeGetCurrent();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, false), kCFRunLoopRunTimedOut);
    double took = CFAbsoluteTimeGetCurrent() - start;
    done = true;
    clock.join();
    EXPECT_GE(took, 0.5);
    // The helper advances the clock until done is set, so took may overshoot 0.5. The wide bound
    // shows that the run did not wait for the timer at 5000.
    EXPECT_LT(took, 4000);
    CFRunLoopTimerInvalidate(far);
}

struct SourceLog {
    std::atomic<int> performed{0};
    std::atomic<long> thread{0};
};

void PerformSource(void* info) {
    auto* log = static_cast<SourceLog*>(info);
    log->thread = syscall(SYS_gettid);
    ++log->performed;
}

TEST_F(RunLoopTest, SourceSignalledFromAnotherThreadRunsOnTheLoopsThread) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    SourceLog log;
    CFRunLoopSourceContext ctx{};
    ctx.info = &log;
    ctx.perform = &PerformSource;
    CFRef<CFRunLoopSourceRef> source(CFRunLoopSourceCreate(nullptr, 0, &ctx));
    CFRunLoopAddSource(rl, source, kCFRunLoopCommonModes);
    EXPECT_TRUE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));

    std::thread other([&] {
        // Signalling only marks the source as pending; the wake-up gets a sleeping loop to look at
        // it. If both come before the run starts, the mark is still there.
        CFRunLoopSourceSignal(source);
        CFRunLoopWakeUp(rl);
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true), kCFRunLoopRunHandledSource);
    other.join();
    EXPECT_EQ(log.performed, 1);
    EXPECT_EQ(log.thread, syscall(SYS_gettid));

    // A block handed in from another thread runs later on this loop; a stop ends the run.
    std::atomic<long> blockThread{0};
    std::thread poster([&] {
        CFRunLoopPerformBlock(rl, kCFRunLoopCommonModes, [&] {
            blockThread = syscall(SYS_gettid);
            CFRunLoopStop(CFRunLoopGetCurrent());
        });
    });
    poster.join();
    EXPECT_EQ(blockThread, 0);
    // The source is still in the mode, so the mode is not empty and the result comes from the stop
    // inside the block.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false), kCFRunLoopRunStopped);
    EXPECT_EQ(blockThread, syscall(SYS_gettid));

    CFRunLoopRemoveSource(rl, source, kCFRunLoopCommonModes);
    EXPECT_FALSE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
}

TEST_F(RunLoopTest, EachThreadHasItsOwnLoopAndTheMainOneIsShared) {
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    EXPECT_EQ(mine, CFRunLoopGetMain());
    CFRunLoopRef theirs = nullptr, theirMain = nullptr;
    std::thread t([&] {
        theirs = CFRunLoopGetCurrent();
        theirMain = CFRunLoopGetMain();
    });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirMain, mine);
}

TEST(ClockPageTest, ProcessesFollowThePublishedPage) {
    char path[] = "/tmp/hx-clockpage-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        MacSystem::ClockPagePublisher page(path, 200.0);
        ASSERT_TRUE(page.IsOpen());
        ASSERT_TRUE(MacSystem::ClockUsePage(path));
        EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 200.0);
        page.Advance(0.25);
        EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 200.25);
    }
    MacSystem::ClockUseReal();
    unlink(path);
    EXPECT_FALSE(MacSystem::ClockUsePage("/nonexistent/page"));
    // CFAbsoluteTime counts seconds from 1 January 2001, and 8e8 seconds are about 25.4 years. The
    // failed ClockUsePage must leave the real clock in use.
    EXPECT_GT(CFAbsoluteTimeGetCurrent(), 8e8);  // real time again: after 2026
}

}  // namespace
