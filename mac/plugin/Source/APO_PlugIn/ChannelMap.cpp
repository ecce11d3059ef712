/*
 * Keeps eight channel labels in memory and mirrors them to a small XML file. Construction fills in
 * the defaults and then tries the file, whose bytes go through a single text parser: the text is
 * checked, parsed, and its attributes copied into the label array. The text overloads enter the
 * same path without a file. A failure before the copy leaves the labels as they were, so the array
 * is replaced as a whole or not at all. Saving goes the other way, from the array through a
 * document to a replacement file.
 */
#include "mac/plugin/Source/APO_PlugIn/ChannelMap.h"

#include <mac/Libc.h>
#include <mac/XmlText.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mac/common/Log.h"
#include "mac/settings/SettingsFile.h"

namespace channel_map_detail {

EResult ReadLabels(TiXmlDocument& document, uint32_t* labels) {
    TiXmlElement* map = document.FirstChildElement("ChannelMap");
    if (map == nullptr)
        return Common::NewError("LoadMapping", EResult(6), "Map element doesn't exist!");
    for (uint32_t i = 0; i < CChannelMap::kCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "map%i", int(i));
        int value = 0;
        // A missing attribute, or one that is not a number, gives its slot the default instead of
        // failing the load: without map6 that label is 33.
        labels[i] = map->QueryIntAttribute(name, &value) == TIXML_SUCCESS
                        ? uint32_t(value)
                        : CChannelMap::kDefaultLabels[i];
    }
    return eResult_NoError;
}

}  // namespace channel_map_detail

CChannelMap::CChannelMap() : m_count(kCount) {
    SetDefaults();
    if (LoadMapping() != eResult_NoError)
        SetDefaults();
}

void CChannelMap::SetDefaults() {
    for (uint32_t i = 0; i < kCount; ++i)
        m_labels[i] = kDefaultLabels[i];
}

EResult CChannelMap::LoadMapping() {
    HalvionSettings::CSettingsFileSave::RemoveLeftovers(kMapPath);
    FILE* file = MacSys_fopen(kMapPath, "rb");
    if (file == nullptr)
        return Common::NewError("LoadMapping", EResult(6), "Cannot read map settings!");
    // A map is a line of eight numbers: anything much larger is not one.
    std::string text;
    char chunk[4096];
    size_t got = 0;
    // The limit is tested before each append, so the text can pass it by one chunk at most.
    // Exactly 65536 bytes are still accepted; a longer file ends up above the limit and is refused
    // below.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= kMaxFileBytes)
        text.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || text.size() > kMaxFileBytes)
        return Common::NewError("LoadMapping", EResult(6), "Cannot read map settings!");
    return LoadMappingFromText(text.c_str(), text.size());
}

EResult CChannelMap::LoadMappingFromText(const char* text) {
    return LoadMappingFromText(text, text != nullptr ? std::strlen(text) : 0);
}

EResult CChannelMap::LoadMappingFromText(const char* text, size_t length) {
    if (!MacSystem::XmlTextIsSafe(text, length))
        return Common::NewError("LoadMapping", EResult(6), "Cannot read map settings!");
    TiXmlDocument document;
    document.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return Common::NewError("LoadMapping", EResult(6), "Cannot read map settings!");
    return channel_map_detail::ReadLabels(document, m_labels);
}

EResult CChannelMap::SaveMapping() {
    TiXmlDocument document;
    auto* map = new TiXmlElement("ChannelMap");
    for (uint32_t i = 0; i < kCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "map%i", int(i));
        // Labels are stored as signed numbers: 4294967295 is written as -1, and the cast in
        // ReadLabels turns it back.
        map->SetAttribute(name, int(m_labels[i]));
    }
    document.LinkEndChild(map);
    // Through a new file that takes the old one's name when complete: a save cut off keeps the
    // old map whole.
    HalvionSettings::CSettingsFileSave save;
    FILE* file = save.Open(kMapPath);
    // Commit is reached only after the whole document was written, so a failed write never
    // replaces the old map.
    const bool saved = file != nullptr && document.SaveFile(file) && save.Commit();
    if (!saved)
        return Common::NewError("SaveMapping", EResult(7), "Cannot write map settings!");
    return eResult_NoError;
}
