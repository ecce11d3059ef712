// The platform functions of the log layer, as the Mac has them.
#include "mac/common/Log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>

#include <Foundation/Foundation.h>

namespace Common {

namespace {

// Every text that reaches the system log goes through here.
void WriteToSystemLog(const char* text) {
    // The text is an argument and not the format, so a percent sign in a message is printed as it
    // is.
    NSLog(NSSTR("%s"), text);
}

}  // namespace

size_t SysFormatString(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const size_t written = SysVFormatString(buffer, size, format, arguments);
    va_end(arguments);
    return written;
}

size_t SysVFormatString(char* buffer, size_t size, const char* format, va_list arguments) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // vsnprintf returns the length the full text would need. For a 10-character text and a size of
    // 8 it gives 10, while the buffer holds 7 characters, so 7 is returned.
    const int n = std::vsnprintf(buffer, size, format, arguments);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(n) < size ? size_t(n) : size - 1;
}

void SysOutputDebugString(const char* text, const char* tag) {
    WriteToSystemLog(text);
}

void SysOutputErrorString(const char* text, const char* tag) {
    WriteToSystemLog(text);
}

int SysVFormatString(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list arguments) {
    if (buffer == nullptr || capacity == 0) {
        return -1;
    }
    // Unlike the narrow version, a text that does not fit gives a negative result here, though the
    // cut text remains usable.
    const int n = std::vswprintf(buffer, capacity, format, arguments);
    if (n < 0) {
        // Too long for the buffer (or a bad format): what was formatted stays, cut to fit.
        buffer[capacity - 1] = 0;
    }
    return n;
}

void SysOutputDebugString(const wchar_t* text, const char* tag) {
    // The converted copy belongs to this function and is released with free. If it is null, the
    // message is dropped.
    char* narrow = wcstombsdup(text);
    if (narrow != nullptr) {
        WriteToSystemLog(narrow);
        std::free(narrow);
    }
}

void SysOutputErrorString(const wchar_t* text, const char* tag) {
    SysOutputDebugString(text, tag);
}

void SysAssert(const char* a, const char* b, const char* c, const char* d) {
    // A null must not reach %s, so a and b become empty texts; a null c drops its line instead.
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    if (c != nullptr) {
        NSLog(NSSTR("Assertion failure:\n%s\n%s\n%s"), a, c, b);
    } else {
        NSLog(NSSTR("Assertion failure:\n%s\n%s"), a, b);
    }
    // _Exit ends the process at once, without running static destructors or atexit handlers.
    std::_Exit(EXIT_FAILURE);
}

void SysSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const char* SysGetLogDir() {
    return "";
}

bool SysErrOutputIsStdOutput() {
    return true;
}

int32_t SysGetLastError() {
    return 0;
}

const char* SysGetErrorDesc(int32_t number) {
    return "Unknow system error";
}

}  // namespace Common
