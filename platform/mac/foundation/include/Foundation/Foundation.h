// The Foundation stand-in's umbrella header.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSRange.h>
#include <Foundation/NSValue.h>
#include <Foundation/NSKeyedArchiver.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSLock.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSThread.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <Foundation/NSDistributedNotificationCenter.h>
#include <Foundation/NSWorkspace.h>
#include <Foundation/NSNetServices.h>
#include <Foundation/NSConnection.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSAppleScript.h>
