#pragma once

#include <CoreFoundation/CFBase.h>

// The simulated Mac's clock (seconds since 1 January 2001).
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
