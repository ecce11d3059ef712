/*
 * Keeps three streams in step by repeating each write and import on all of them, and answers from
 * stream 0. Each stream has its own store, so a read here touches nothing in streams 1 and 2,
 * which GetStream hands out. The alive flag is used on stream 0 alone: StartStream raises it and
 * IsStreamAlive lowers it while reading.
 */
#include "mac/settings/HvSetStreamBank.h"

#include "mac/settings/SettingsFile.h"

CHvSetStreamBank::CHvSetStreamBank() {
    // Every slot is filled before the constructor ends, so the other methods use the pointers
    // unchecked. The bank owns the streams, and its destructor deletes them.
    for (CHvSetStream*& stream : m_apStreams) {
        stream = new CHvSetStream();
    }
}

CHvSetStreamBank::~CHvSetStreamBank() {
    for (CHvSetStream*& stream : m_apStreams) {
        delete stream;
        stream = nullptr;
    }
}

EErrorHolder CHvSetStreamBank::StartStream() {
    // The stream ignores the mode; the call only raises the flag.
    m_apStreams[0]->Open(0);
    return eResult_NoError;
}

EErrorHolder CHvSetStreamBank::IsStreamAlive(bool& alive) {
    m_apStreams[0]->IsAlive(alive);
    return eResult_NoError;
}

// Streams 2 and 1 hold the same values as stream 0, so its result stands for all three.
#define HX_STREAMBANK_RW(T)                                                    \
    EErrorHolder CHvSetStreamBank::WriteSetting(EHalvionSetting id, T value) { \
        m_apStreams[2]->WriteSetting(id, value);                               \
        m_apStreams[1]->WriteSetting(id, value);                               \
        return m_apStreams[0]->WriteSetting(id, value);                        \
    }                                                                          \
    EErrorHolder CHvSetStreamBank::ReadSetting(EHalvionSetting id, T& value) { \
        return m_apStreams[0]->ReadSetting(id, value);                         \
    }
// An array record goes by value but carries the caller's pointer, so all three writes are handed
// the same buffer.
HX_STREAMBANK_RW(bool)
HX_STREAMBANK_RW(long)
HX_STREAMBANK_RW(float)
HX_STREAMBANK_RW(FloatCoupleArray)
HX_STREAMBANK_RW(FloatArray)
HX_STREAMBANK_RW(TcharArray)
HX_STREAMBANK_RW(ShortStringArray)
HX_STREAMBANK_RW(ByteArray)
#undef HX_STREAMBANK_RW

#define HX_STREAMBANK_TRAIT(name, T)                                          \
    EErrorHolder CHvSetStreamBank::name(EHalvionSetting id, T& value) const { \
        return m_apStreams[0]->name(id, value);                               \
    }
HX_STREAMBANK_TRAIT(ReadDefaultSetting, bool)
HX_STREAMBANK_TRAIT(ReadDefaultSetting, float)
HX_STREAMBANK_TRAIT(ReadDefaultSetting, long)
HX_STREAMBANK_TRAIT(ReadMinSetting, float)
HX_STREAMBANK_TRAIT(ReadMinSetting, long)
HX_STREAMBANK_TRAIT(ReadMaxSetting, float)
HX_STREAMBANK_TRAIT(ReadMaxSetting, long)
HX_STREAMBANK_TRAIT(ReadSettingDevice, EHalvionSettingDevice)
HX_STREAMBANK_TRAIT(ReadSettingState, bool)
HX_STREAMBANK_TRAIT(ReadSettingClass, EHalvionSettingClass)
HX_STREAMBANK_TRAIT(ReadSettingSource, EHalvionSettingSource)
HX_STREAMBANK_TRAIT(ReadSettingType, EHalvionSettingType)
HX_STREAMBANK_TRAIT(ReadSettingName, const char*)
#undef HX_STREAMBANK_TRAIT

EErrorHolder CHvSetStreamBank::ImportSettings() {
    // One import per store, and the result handed back is stream 0's.
    m_apStreams[2]->ImportSettings(HalvionSettings::kSharedSettingsFile);
    m_apStreams[1]->ImportSettings(HalvionSettings::kSharedSettingsFile);
    return m_apStreams[0]->ImportSettings(HalvionSettings::kSharedSettingsFile);
}

EErrorHolder CHvSetStreamBank::ExportSettings(SettingsMask mask) {
    // One stream is enough, as writes and imports made here reach all three.
    return m_apStreams[0]->ExportSettings(HalvionSettings::kSharedSettingsFile, mask);
}

EErrorHolder CHvSetStreamBank::ExportPreset(const char* path, SettingsMask mask) {
    // The same export as above, to a file the caller picks.
    return m_apStreams[0]->ExportSettings(path, mask);
}
