// The factory: patches the CoreAudio and AudioToolbox functions of the hook table once per
// process, starts the engine library, registers the engine clients' graphs and, when CoreAudio
// asks for the HAL plug-in type, creates the plug-in object. It always answers NULL.
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSProcessInfo.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"
#include "mac/plugin/Source/mach_override/mach_override.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"

#define HX_DEFINE_HOOK(name, R, params, args) \
    R(*_old_##name) params = nullptr;         \
    void* name##_reenter = nullptr;           \
    bool name##_overriden = false;
HX_PLUGIN_HOOKS(HX_DEFINE_HOOK)
#undef HX_DEFINE_HOOK

// One replacement per function, with the function's own signature: it takes the re-entry island
// as the way to the unpatched function, then continues in the hook body.
#define HX_REPLACEMENT_CLASS(name, R, params, args)                                \
    struct mach_override_class__##name {                                           \
        static R replacement params {                                              \
            _old_##name = reinterpret_cast<decltype(_old_##name)>(name##_reenter); \
            return _new_##name args;                                               \
        }                                                                          \
    };
HX_PLUGIN_HOOKS(HX_REPLACEMENT_CLASS)
#undef HX_REPLACEMENT_CLASS

// The pass-through hooks.
OSStatus _new_AudioHardwareSetProperty(AudioHardwarePropertyID a, uint32_t b, const void* c) {
    return _old_AudioHardwareSetProperty(a, b, c);
}
OSStatus _new_AudioHardwareGetProperty(AudioHardwarePropertyID a, uint32_t* b, void* c) {
    return _old_AudioHardwareGetProperty(a, b, c);
}
OSStatus _new_AudioHardwareGetPropertyInfo(AudioHardwarePropertyID a, uint32_t* b, Boolean* c) {
    return _old_AudioHardwareGetPropertyInfo(a, b, c);
}
OSStatus _new_AudioStreamGetPropertyInfo(AudioStreamID a, uint32_t b, AudioDevicePropertyID c,
                                         uint32_t* d, Boolean* e) {
    return _old_AudioStreamGetPropertyInfo(a, b, c, d, e);
}

namespace plug_in_factory_detail {

struct SHookRow {
    const char* name;
    void* function;
    const void* replacement;
    void** reenter;
    bool* overriden;
};

#define HX_HOOK_ROW(name, R, params, args)                                                      \
    {#name, reinterpret_cast<void*>(&name),                                                     \
     reinterpret_cast<const void*>(&mach_override_class__##name::replacement), &name##_reenter, \
     &name##_overriden},
const SHookRow kHookTable[] = {HX_PLUGIN_HOOKS(HX_HOOK_ROW)};
#undef HX_HOOK_ROW

bool NameIs(NSString* name, const char* text) {
    return name != nullptr && std::strcmp(name->UTF8String(), text) == 0;
}

}  // namespace plug_in_factory_detail

size_t PatchReport(SPatchReport* out, size_t capacity) {
    using namespace plug_in_factory_detail;
    const size_t count = sizeof(kHookTable) / sizeof(kHookTable[0]);
    for (size_t i = 0; i < count && i < capacity; ++i)
        out[i] = {kHookTable[i].name, kHookTable[i].function, *kHookTable[i].overriden,
                  kHookTable[i].replacement, *kHookTable[i].reenter};
    return count;
}

extern "C" __attribute__((visibility("default"))) void* New_PlugIn(CFAllocatorRef allocator,
                                                                   CFUUIDRef type) {
    using namespace plug_in_factory_detail;
    (void)allocator;
    g_fsampleRate = 44100.0f;
    RefreshApplicationNames();
    Common::MacLog(Common::eMacLog_Info, NSSTR("app name is %@"), g_localAppName.get());
    Common::MacLog(Common::eMacLog_Info, NSSTR("bundle id name is %@"), g_bundleIDName.get());
    NSString* localized = g_currentRunningApp ? g_currentRunningApp->localizedName() : nullptr;
    if (NameIs(localized, "Xcode") || NameIs(localized, "coreaudiod"))
        return nullptr;

    for (const SHookRow& row : kHookTable) {
        if (*row.overriden)
            continue;
        *row.overriden = true;
        const mach_error_t err = mach_override_ptr(row.function, row.replacement, row.reenter);
        if (err != 0) {
            // The function stays as it is; the others are still patched.
            *row.overriden = false;
            *row.reenter = nullptr;
            Common::Log(Common::eLogLevel_Error, Common::kLogTag, "cannot patch %s: %x", row.name,
                        unsigned(err));
        }
    }
    // A patched function is reached through its re-entry island, an unpatched one directly.
#define HX_DIRECT_OLD(name, R, params, args) \
    _old_##name =                            \
        name##_overriden ? reinterpret_cast<decltype(_old_##name)>(name##_reenter) : &name;
    HX_PLUGIN_HOOKS(HX_DIRECT_OLD)
#undef HX_DIRECT_OLD

    if (HalvionQRT2::Initialize() != eResult_NoError)
        Common::MacLog(Common::eMacLog_Warning, NSSTR("HalvionQRT2::Initialize() fail"));
    CQRTClientRender::Register();
    CQRTClientRenderGlobal::Register();
    CQRTClientCapture::Register();

    CFUUIDRef halType =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6,
                                       0x9C, 0x31, 0x00, 0x03, 0x93, 0x15, 0xCD, 0x46);
    if (type != nullptr && CFEqual(type, halType)) {
        // Every object made lives as long as the process: hooks may still hold an older one.
        static auto* s_objects = new std::vector<NSRef<TervelAudioPlugin>>();
        s_objects->push_back(NSNew<TervelAudioPlugin>());
        plugin.store(s_objects->back()->init());
    }
    return nullptr;
}
