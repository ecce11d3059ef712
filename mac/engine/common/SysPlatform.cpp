// The platform functions of the log layer, as the Mac has them.
#include "mac/engine/common/Log.h"

#include <cstdio>

#include <Foundation/Foundation.h>

namespace Common {

namespace {

// Every text that reaches the system log goes through here.
void WriteToSystemLog(const char* text) {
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
