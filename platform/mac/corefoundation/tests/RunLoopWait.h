// How the Mac tests wait: this thread's run loop turns until what the test waits for has
// happened. A pass returns as soon as it handled a source, so passes are no measure of time;
// the limit is the machine's own clock and only ends a wait for something that never comes,
// so a slow or loaded machine changes how long a test takes, not whether it passes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <functional>
#include <memory>

// Far beyond what any wait takes on a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kHxWaitLimit{300};
// The same for poll(): a wait for another process's next line or answer.
inline constexpr int kHxWaitLimitMs = static_cast<int>(kHxWaitLimit.count() * 1000);

inline bool HxRunLoopUntil(const std::function<bool()>& done,
                           CFRunLoopMode mode = kCFRunLoopDefaultMode) {
    const auto end = std::chrono::steady_clock::now() + kHxWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        CFRunLoopRunInMode(mode, 0.05, true);
    }
    return true;
}

// Turns this thread's run loop until a block queued now has run: every block queued before it
// (the work other threads hand to this one, performSelectorOnMainThread: among them) has run.
inline bool HxRunLoopDrainBlocks(CFRunLoopMode mode = kCFRunLoopDefaultMode) {
    auto reached = std::make_shared<bool>(false);
    CFRunLoopPerformBlock(CFRunLoopGetCurrent(), kCFRunLoopCommonModes,
                          [reached] { *reached = true; });
    CFRunLoopWakeUp(CFRunLoopGetCurrent());
    return HxRunLoopUntil([&] { return *reached; }, mode);
}
