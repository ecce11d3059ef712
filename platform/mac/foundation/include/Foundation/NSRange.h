/*
 * Describes a span by unsigned start and count, stored as given.
 */
#pragma once

#include <Foundation/NSObjCRuntime.h>

struct NSRange {
    NSUInteger location;
    NSUInteger length;
};
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return NSRange{location, length}; }
