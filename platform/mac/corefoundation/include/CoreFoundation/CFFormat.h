// The platform's format rules: printf conversions, and "%@" for an object, written as the
// describe callback says ("(null)" for none). Shared by CFStringCreateWithFormat and the
// Foundation stand-in's formatting.
#pragma once

#include <cstdarg>
#include <string>

typedef std::string (*_CFFormatDescribe)(const void* object);
std::string _CFFormatText(const char* format, va_list args, _CFFormatDescribe describe);
