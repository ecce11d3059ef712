// Application preferences, as far as user defaults need them: the values of one application
// live in the binary property list "/Users/<name>/Library/Preferences/" + identifier + ".plist"
// (the file NSUserDefaults keeps). Reads see the file as it is; set values are written by
// CFPreferencesAppSynchronize.
#pragma once

#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>

extern const CFStringRef kCFPreferencesCurrentApplication;  // the main bundle's identifier
extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyHost;

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// A null value removes the key; a value that is no property list is refused.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
