// DbgPrint: one sink that tests read, echoed to standard error when HX_DBGPRINT is set.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <wdk/dbg.h>
#include <wdk/hxkernel.h>

#include "platform/wdk/KernelInternal.h"

namespace {

constexpr size_t kMessageLimit = 512;     // longer messages are cut, as the kernel does
constexpr size_t kSinkLimit = 16u << 20;  // the oldest half goes when a run never clears it

struct Sink {
    std::mutex lock;
    std::string text;
};

Sink& TheSink() {
    static Sink* sink = new Sink;  // DbgPrint may run from static destructors
    return *sink;
}

bool Echo() {
    static const bool echo = std::getenv("HX_DBGPRINT") != nullptr;
    return echo;
}

ULONG Print(const char* format, va_list ap) {
    char message[kMessageLimit];
    std::vsnprintf(message, sizeof message, format, ap);
    hx::kernel::DebugAppend(message);
    if (Echo()) {
        std::fputs(message, stderr);
    }
    return STATUS_SUCCESS;
}

}  // namespace

namespace hx::kernel {

void DebugAppend(const char* text) {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    if (sink.text.size() > kSinkLimit) {
        sink.text.erase(0, sink.text.size() / 2);
    }
    sink.text += text;
}

}  // namespace hx::kernel

ULONG DbgPrint(PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    const ULONG status = Print(Format, ap);
    va_end(ap);
    return status;
}

ULONG vDbgPrintEx(ULONG ComponentId, ULONG Level, PCCH Format, va_list ap) {
    return Print(Format, ap);
}

std::string HxDebugOutput() {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    return sink.text;
}

void HxDebugClear() {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    sink.text.clear();
}
