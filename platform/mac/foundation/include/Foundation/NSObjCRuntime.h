// Base types of the Foundation stand-in and NSLog.
#pragma once

#include <cstddef>
#include <cstdint>

using NSInteger = long;
using NSUInteger = unsigned long;
using BOOL = bool;
constexpr BOOL YES = true;
constexpr BOOL NO = false;
using NSTimeInterval = double;

constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(INT64_MAX);

enum NSComparisonResult : NSInteger {
    NSOrderedAscending = -1,
    NSOrderedSame = 0,
    NSOrderedDescending = 1,
};

class NSString;

// Formats with printf rules ("%@" takes an object and writes its description) and writes the
// message to the process's system log.
void NSLog(const NSString* format, ...);
// The same with a C format text, for code that has no string object at hand.
void NSLog(const char* format, ...);
