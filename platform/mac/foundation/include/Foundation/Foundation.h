// The Foundation stand-in's umbrella header.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>
