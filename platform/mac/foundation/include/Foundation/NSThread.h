#pragma once

#include <functional>

#include <Foundation/NSString.h>

class NSThread : public NSObject {
    NS_CLASS(NSThread, NSObject)
public:
    static BOOL isMainThread();
    // A new detached thread that sends the selector (with the argument) to the target; both
    // are retained while it runs.
    static void detachNewThreadSelector_toTarget_withObject(SEL selector, NSObject* target, NSObject* argument);
    static void detachNewThreadWithBlock(std::function<void()> block);
    // Real time: for tools; tests wait on run loops and the hand-driven clock instead.
    static void sleepForTimeInterval(NSTimeInterval seconds);
};
