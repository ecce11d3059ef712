// The reader of the module list beside the program over fuzzed file bytes: the list it makes
// always holds whole modules (name, version, date), and no string is longer than the 255
// characters a line is read to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controlprogram/handlers/device/InfoHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::u16string> modules;
    information_file::Parse(data, size, modules);
    if (modules.size() % 3 != 0) {
        std::fprintf(stderr, "a module list of %zu strings\n", modules.size());
        std::abort();
    }
    for (const std::u16string& s : modules) {
        if (s.size() > information_file::kMaxLineLength) {
            std::fprintf(stderr, "a string of %zu characters kept\n", s.size());
            std::abort();
        }
    }
    return 0;
}
