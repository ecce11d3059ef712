// Foundation objects and CoreFoundation property lists: strings, numbers (and bools), data,
// arrays and dictionaries with string keys, both ways.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <Foundation/NSData.h>
#include <Foundation/NSString.h>

// A new CF property list (+1) for the object, or null when it holds something no list can.
CFPropertyListRef NSObjectCreatePropertyList(const NSObject* object);
// The Foundation object for a property list (mutable containers when asked), or null.
NSRef<NSObject> NSObjectFromPropertyList(CFPropertyListRef plist, bool mutableContainers = false);

// Reads a property list (either form); *format receives the form when given.
NSRef<NSObject> NSPropertyListFromData(const NSData* data, CFPropertyListFormat* format,
                                       bool mutableContainers = false);
NSRef<NSData> NSPropertyListToData(const NSObject* object, CFPropertyListFormat format);

// Strings both ways.
NSRef<NSString> NSStringFromCFString(CFStringRef s);
CFStringRef NSStringCreateCFString(const NSString* s);
