// mac-skin <folder>: writes the control application's images into the folder.
#include <cstdio>

#include "tools/mac-skin/SkinArt.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mac-skin <folder>\n");
        return 2;
    }
    const auto failed = MacSkin::WriteAll(argv[1]);
    for (const auto& name : failed) {
        std::fprintf(stderr, "mac-skin: cannot write %s.png\n", name.c_str());
    }
    return failed.empty() ? 0 : 1;
}
