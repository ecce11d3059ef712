// skin-gen <skin folder> <sound folder>: draws the control program's skin images, its tray
// icon and its speaker test tones.
#include <cstdio>

#include "tools/skin-gen/SkinGen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skin-gen <skin folder> <sound folder>\n");
        return 2;
    }
    const auto failed = SkinGen::WriteAll(argv[1], argv[2]);
    for (const auto& path : failed)
        std::fprintf(stderr, "skin-gen: cannot write %s\n", path.c_str());
    return failed.empty() ? 0 : 1;
}
