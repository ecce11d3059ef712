// A fuzzed command line (UTF-16LE, as the system hands it over) read into the start-up flags,
// and the flags a second start hands to the running program. Only the known switches may come
// out, and a switch put after any line (with its quotes closed) must always be seen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controlprogram/core/VistaroApp.h"

namespace {

constexpr int kKnownFlags =
    kStartNoDeviceMessage | kStartHidden | kStartDeleteData | kStartQuit | kStartFactoryDefault;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string line;
    line.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2)
        line += char16_t(data[i] | (data[i + 1] << 8));

    const int flags = CVistaroApp::ParseCommandLine(line);
    if (flags & ~kKnownFlags)
        Fail("the command line gave a flag no switch stands for");
    if (CVistaroApp::ParseCommandLine(line) != flags)
        Fail("the same command line gave other flags");

    // What a second start posts to the first: its flags without "hidden", which the first
    // takes whole or as a plain request to come forward.
    const int handedOver = flags & ~kStartHidden;
    if (handedOver & ~kKnownFlags)
        Fail("the hand-off carries a flag no switch stands for");

    // A switch after the program name and the fuzzed line is seen, and loses no earlier one.
    size_t quotes = 0;
    for (char16_t c : line)
        quotes += c == u'"';
    if (quotes % 2 == 0) {
        const int more = CVistaroApp::ParseCommandLine(u"prog " + line + u" /q");
        if (!(more & kStartQuit))
            Fail("a switch after the line was not seen");
        const int again = CVistaroApp::ParseCommandLine(line + u" /q");
        if ((again & flags) != flags)
            Fail("a switch after the line lost an earlier one");
    }
    return 0;
}
