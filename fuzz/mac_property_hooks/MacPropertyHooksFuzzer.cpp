// The plug-in's property adjustments with arbitrary selectors, scopes, sizes and data: a reply
// adjusted in place inside the caller's buffer (exactly its capacity, so any overrun is seen),
// a size reply, a write (with its reduced copy) and, after a 0x00 0xFF separator, the rest as
// "map.xml" text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mac/common/Log.h"
#include "mac/plugin/Source/APO_PlugIn/ChannelMap.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"

namespace {

const uint32_t kSelectors[] = {
    kAudioDevicePropertyBufferSize,
    kAudioDevicePropertyBufferSizeRange,
    kAudioDevicePropertyStreamConfiguration,
    kAudioStreamPropertyPhysicalFormat,
    kAudioDevicePropertyStreamFormat,
    kAudioStreamPropertyPhysicalFormats,
    kAudioDevicePropertyStreamFormats,
    kAudioStreamPropertyAvailablePhysicalFormats,
    kAudioStreamPropertyAvailableVirtualFormats,
    kAudioDevicePropertyPreferredChannelLayout,
    kAudioDevicePropertyIOProcStreamUsage,
    kAudioDevicePropertyNominalSampleRate,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    if (size < 6)
        return 0;
    const uint8_t pick = data[0];
    const uint32_t selector = pick < 0xF0 ? kSelectors[pick % (sizeof(kSelectors) / 4)]
                                          : uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 |
                                                uint32_t(data[3]) << 8 | data[4];
    const bool input = (data[5] & 1) != 0;
    const uint8_t* rest = data + 6;
    size_t restSize = size - 6;
    size_t payload = restSize;
    for (size_t i = 0; i + 1 < restSize; ++i) {
        if (rest[i] == 0x00 && rest[i + 1] == 0xFF) {
            payload = i;
            break;
        }
    }
    // The learnt element counts come from the fuzzed size replies too.
    uint32_t infoSize = payload > 0 ? uint32_t(rest[0]) * 40u : 0u;
    HookGetPropertyInfo(selector, &infoSize);
    HookGetPropertyInfo(selector, nullptr);

    std::vector<uint8_t> reply(rest, rest + payload);
    const uint32_t capacity = uint32_t(reply.size());
    const uint32_t replySize = (data[5] & 2) ? capacity : capacity / 2;
    HookGetProperty(selector, reply.empty() ? nullptr : reply.data(), replySize, capacity);

    std::vector<uint8_t> written(rest, rest + payload);
    std::vector<uint8_t> copy;
    const void* passOn = HookSetProperty(selector, written.empty() ? nullptr : written.data(),
                                         uint32_t(written.size()), input, 7, copy);
    if (passOn == copy.data() && !copy.empty() && copy.size() != written.size())
        __builtin_trap();  // the reduced copy keeps the caller's size
    g_ChannelMap.SetDefaults();

    if (payload + 2 <= restSize) {
        std::string text(reinterpret_cast<const char*>(rest + payload + 2), restSize - payload - 2);
        CChannelMap map;
        map.LoadMappingFromText(text.c_str());
    }
    return 0;
}
