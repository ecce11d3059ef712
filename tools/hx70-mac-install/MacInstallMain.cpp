// Installs the Mac deliverables from the build tree into a sandbox root: the HAL plug-in
// bundle, the control application and the uninstaller. It writes no preferences and no
// settings file; the application does that when it runs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/mac/system/Sandbox.h"

namespace {

struct Deliverable {
    const char* built;
    const char* macFolder;
};

bool Install(const Deliverable& d) {
    namespace fs = std::filesystem;
    const fs::path source(d.built);
    std::string folder;
    if (!MacSystem::SandboxMapPath(d.macFolder, folder, MacSystem::kSandboxCreateParents)) {
        std::fprintf(stderr, "hx70-mac-install: %s cannot be used\n", d.macFolder);
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = fs::path(folder) / source.filename();
    fs::remove_all(target, ec);
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::fprintf(stderr, "hx70-mac-install: %s: %s\n", source.c_str(), ec.message().c_str());
        return false;
    }
    std::printf("%s/%s\n", d.macFolder, source.filename().c_str());
    return true;
}

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: hx70-mac-install ROOT\n"
                 "Installs the HAL plug-in bundle into ROOT/Library/Audio/Plug-Ins/HAL and the\n"
                 "control application and its uninstaller into ROOT/Applications, ROOT being\n"
                 "the simulated Mac's sandbox root (created when missing). It prints each\n"
                 "installed path as the Mac names it.\n"
                 "  -h, --help  print this and install nothing\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    // A root is a folder: anything like an option is a mistake, not a name.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == 0) {
        Usage(stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    if (!MacSystem::SandboxSetRoot(argv[1])) {
        std::fprintf(stderr, "hx70-mac-install: %s is not a usable root\n", argv[1]);
        return 1;
    }
    const Deliverable deliverables[] = {
        {HX_PLUGIN_BUNDLE, "/Library/Audio/Plug-Ins/HAL"},
        {HX_APP_BUNDLE, "/Applications"},
        {HX_UNINSTALL_BUNDLE, "/Applications"},
    };
    for (const Deliverable& d : deliverables) {
        if (!Install(d)) {
            return 1;
        }
    }
    return 0;
}
