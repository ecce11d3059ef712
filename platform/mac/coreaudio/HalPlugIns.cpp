// Loading the HAL plug-ins of "/Library/Audio/Plug-Ins/HAL" in the process, as every CoreAudio
// process does at its first call: each bundle's factories for the HAL plug-in type are called
// with that type; an instance a factory answers is released and ignored (this HAL serves no
// plug-in devices). A bundle without such a factory, or whose executable does not load, is
// skipped with a log line.
#include "HalPlugIns.h"

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kHalPlugInFolder = "/Library/Audio/Plug-Ins/HAL";

// The instance a factory answers starts with a pointer to an IUnknown-style table.
struct HalPlugInInterface {
    void* reserved;
    void* queryInterface;
    uint32_t (*addRef)(void* self);
    uint32_t (*release)(void* self);
};

void HalLoadBundle(const std::string& macPath, CFUUIDRef type) {
    CFStringRef path = CFStringCreateWithCString(nullptr, macPath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    CFPlugInRef plugIn = url ? CFPlugInCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (plugIn == nullptr) {
        MacSystem::LogWrite("CoreAudio: " + macPath + " is not a bundle; skipped");
        return;
    }
    CFArrayRef factories = CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, plugIn);
    const CFIndex count = factories ? CFArrayGetCount(factories) : 0;
    if (count == 0) {
        MacSystem::LogWrite("CoreAudio: " + macPath +
                            " has no factory for the HAL plug-in type; skipped");
    } else if (!CFBundleLoadExecutable(CFPlugInGetBundle(plugIn))) {
        MacSystem::LogWrite("CoreAudio: the executable of " + macPath + " does not load; skipped");
    } else {
        MacSystem::LogWrite("CoreAudio: loaded the HAL plug-in " + macPath);
        for (CFIndex i = 0; i < count; ++i) {
            auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, i));
            void* instance = CFPlugInInstanceCreate(nullptr, factory, type);
            if (instance != nullptr) {
                auto** table = static_cast<HalPlugInInterface**>(instance);
                if (*table && (*table)->release)
                    (*table)->release(instance);
            }
        }
    }
    if (factories)
        CFRelease(factories);
    // The plug-in stays loaded for the life of the process, as the HAL keeps it.
}

}  // namespace

void HalLoadPlugIns() {
    std::string host;
    if (!MacSystem::SandboxRootSet() || !MacSystem::SandboxMapPath(kHalPlugInFolder, host))
        return;
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host, error)) {
        if (entry.is_directory(error))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    CFUUIDRef type =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6,
                                       0x9C, 0x31, 0x00, 0x03, 0x93, 0x15, 0xCD, 0x46);
    for (const std::string& name : names) {
        std::string macPath = kHalPlugInFolder;
        macPath += "/";
        macPath += name;
        HalLoadBundle(macPath, type);
    }
}
