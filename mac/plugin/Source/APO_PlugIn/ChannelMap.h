// The channel labels an application last set as the headset's preferred layout, kept in
// "map.xml" of the plug-in's resources: one element "ChannelMap" with attributes map0 to map7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"

class CChannelMap {
public:
    static constexpr uint32_t kCount = 8;
    static constexpr const char* kMapPath =
        "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/map.xml";
    static constexpr uint32_t kDefaultLabels[kCount] = {1, 2, 3, 4, 5, 6, 33, 34};
    static constexpr size_t kMaxFileBytes = 64 * 1024;

    CChannelMap();
    EResult LoadMapping();
    // Parses a document's text (LoadMapping's work on the file's contents).
    EResult LoadMappingFromText(const char* text);
    // `length` bytes of text followed by its NUL; text that is not well-formed UTF-8 is refused.
    EResult LoadMappingFromText(const char* text, size_t length);
    EResult SaveMapping();
    uint32_t& operator[](uint32_t index) { return m_labels[index < kCount ? index : kCount - 1]; }
    void SetDefaults();

    uint32_t m_count;
    uint32_t m_labels[kCount];
};
