/*
 * Formats kernel debug messages in stack buffers; FilterTrace normalises the line ending and
 * passes its text on through DebugPrintf.
 */
#include "driver/fx/support/DebugPrintf.h"

#include <cstdarg>
#include <cstring>

void DebugPrintf(const char* format, ...) {
    char buffer[kDebugPrintfBuffer];
    va_list ap;
    va_start(ap, format);
    _vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);
    // Passed as an argument, so percent signs in the finished text are not interpreted again.
    DbgPrint("%s", buffer);
}

void FilterTrace(const char* format, ...) {
    char text[kDebugPrintfBuffer];
    va_list ap;
    va_start(ap, format);
    _vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') {
        text[--n] = '\0';
    }
    DebugPrintf("%s:%d$\t%s\r\n", "", 0, text);
}
