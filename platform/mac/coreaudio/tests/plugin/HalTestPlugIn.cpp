// A HAL plug-in for the tests: its factory records the type it was called with and the process
// it runs in, and uses CoreAudio while it is loaded (a device-list listener, a property read).
#include <CoreAudio/CoreAudio.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
std::string g_type;
std::string g_process;
int g_calls = 0;
OSStatus g_readStatus = -1;
OSStatus g_listenerStatus = -1;

OSStatus OnDevices(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*) {
    return 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void* HalTestPlugInFactory(CFAllocatorRef,
                                                                             CFUUIDRef type) {
    ++g_calls;
    CFStringRef text = CFUUIDCreateString(nullptr, type);
    char buffer[64] = {};
    CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingUTF8);
    CFRelease(text);
    g_type = buffer;
    g_process = program_invocation_short_name;
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    uint32_t size = 0;
    g_readStatus =
        AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size);
    g_listenerStatus =
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, OnDevices, nullptr);
    // Tests of several processes read where the factory ran from a file of their choosing.
    if (const char* log = std::getenv("HX_HAL_TEST_PLUGIN_LOG"); log && *log) {
        std::ofstream(log, std::ios::app) << g_process << " " << g_type << " "
                                          << (g_readStatus == 0 && g_listenerStatus == 0) << "\n";
    }
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) const char* HalTestPlugInType() {
    return g_type.c_str();
}
extern "C" __attribute__((visibility("default"))) const char* HalTestPlugInProcess() {
    return g_process.c_str();
}
extern "C" __attribute__((visibility("default"))) int HalTestPlugInCalls() {
    return g_calls;
}
extern "C" __attribute__((visibility("default"))) int HalTestPlugInStatuses() {
    return g_readStatus == 0 && g_listenerStatus == 0 ? 1 : 0;
}
