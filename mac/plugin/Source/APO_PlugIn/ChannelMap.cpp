#include "mac/plugin/Source/APO_PlugIn/ChannelMap.h"

#include <mac/Libc.h>
#include <tinyxml.h>

#include <cstdio>

#include "mac/engine/common/Log.h"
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
    TiXmlDocument document;
    FILE* file = MacSys_fopen(kMapPath, "rb");
    const bool loaded = file != nullptr && document.LoadFile(file);
    if (file != nullptr)
        std::fclose(file);
    if (!loaded)
        return Common::NewError("LoadMapping", EResult(6), "Cannot read map settings!");
    return channel_map_detail::ReadLabels(document, m_labels);
}

EResult CChannelMap::LoadMappingFromText(const char* text) {
    TiXmlDocument document;
    document.Parse(text);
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
        map->SetAttribute(name, int(m_labels[i]));
    }
    document.LinkEndChild(map);
    // Through a new file that takes the old one's name when complete: a save cut off keeps the
    // old map whole.
    HalvionSettings::CSettingsFileSave save;
    FILE* file = save.Open(kMapPath);
    const bool saved = file != nullptr && document.SaveFile(file) && save.Commit();
    if (!saved)
        return Common::NewError("SaveMapping", EResult(7), "Cannot write map settings!");
    return eResult_NoError;
}
