// Which patchable entries of the process begin with a patch's jump: a jmp rel32 whose target is
// no loaded library's code but a branch island (NOPs, then jmp qword [rip+0]). An entry stub
// that is itself a jump reaches its body inside this library, so it does not count.
#include <CoreAudio/HalEntryStubs.h>
#include <CoreAudio/HalLocal.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace patch_report_detail {

bool PatchReportIsPatched(const void* entry) {
    if (entry == nullptr)
        return false;
    const auto* code = static_cast<const uint8_t*>(entry);
    if (code[0] != 0xE9)
        return false;
    int32_t rel = 0;
    std::memcpy(&rel, code + 1, sizeof(rel));
    const uint8_t* target = code + 5 + rel;
    Dl_info info{};
    if (dladdr(target, &info) != 0 && info.dli_fname != nullptr)
        return false;  // into a library: the stub's own jump
    return target[32] == 0xFF && target[33] == 0x25;
}

}  // namespace patch_report_detail

extern "C" HX_COREAUDIO_EXPORT uint32_t HxCoreAudioReportPatches(char* text, size_t capacity) {
    std::string out;
    uint32_t patched = 0;
    auto row = [&](const char* name, const void* entry) {
        const bool p = patch_report_detail::PatchReportIsPatched(entry);
        patched += p ? 1 : 0;
        out += name;
        out += entry == nullptr ? " absent\n" : (p ? " patched\n" : " unpatched\n");
    };
    for (const CoreAudioEntries::EntryRow& r : CoreAudioEntries::kPatchableEntries)
        row(r.function, dlsym(RTLD_DEFAULT, r.function));
    row("AudioQueueNewOutput", dlsym(RTLD_DEFAULT, "AudioQueueNewOutput"));
    if (text != nullptr && capacity > 0) {
        const size_t n = out.size() < capacity - 1 ? out.size() : capacity - 1;
        std::memcpy(text, out.data(), n);
        text[n] = 0;
    }
    return patched;
}
