/*
 * Expands a format, given as a string object or a C string, with its variable arguments and hands
 * the text to the system log; a null format logs nothing.
 */
#include <cstdarg>
#include <string>

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSString.h>

#include "mac/SystemLog.h"

void NSLog(const NSString* format, ...) {
    if (!format) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = NSFormatText(format->UTF8String(), args);
    va_end(args);
    MacSystem::LogWrite(text);
}

void NSLog(const char* format, ...) {
    if (!format) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = NSFormatText(format, args);
    va_end(args);
    MacSystem::LogWrite(text);
}
