// Installs the Mac deliverables from the build tree into a sandbox root: the HAL plug-in
// bundle, the control application and the uninstaller. It writes no preferences and no
// settings file; the application does that when it runs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "mac/Sandbox.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hx70-mac-install ROOT\n");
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
