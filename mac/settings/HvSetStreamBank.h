// The settings of one consumer: three streams, one per engine client of an IOProc (0 stream
// render, 1 capture, 2 global render). Writes and imports go to all three, reads, trait queries
// and exports to stream 0. The shared settings file hands the current settings to every
// plug-in instance that starts later.
#pragma once

#include "mac/settings/HvSetStream.h"

class CHvSetStreamBank {
public:
    CHvSetStreamBank();
    ~CHvSetStreamBank();
    CHvSetStreamBank(const CHvSetStreamBank&) = delete;
    CHvSetStreamBank& operator=(const CHvSetStreamBank&) = delete;

    EErrorHolder StartStream();
    EErrorHolder IsStreamAlive(bool& alive);

    EErrorHolder WriteSetting(EHalvionSetting id, bool value);
    EErrorHolder WriteSetting(EHalvionSetting id, long value);
    EErrorHolder WriteSetting(EHalvionSetting id, float value);
    EErrorHolder WriteSetting(EHalvionSetting id, FloatCoupleArray value);
    EErrorHolder WriteSetting(EHalvionSetting id, FloatArray value);
    EErrorHolder WriteSetting(EHalvionSetting id, TcharArray value);
    EErrorHolder WriteSetting(EHalvionSetting id, ShortStringArray value);
    EErrorHolder WriteSetting(EHalvionSetting id, ByteArray value);
    EErrorHolder ReadSetting(EHalvionSetting id, bool& value);
    EErrorHolder ReadSetting(EHalvionSetting id, long& value);
    EErrorHolder ReadSetting(EHalvionSetting id, float& value);
    EErrorHolder ReadSetting(EHalvionSetting id, FloatCoupleArray& value);
    EErrorHolder ReadSetting(EHalvionSetting id, FloatArray& value);
    EErrorHolder ReadSetting(EHalvionSetting id, TcharArray& value);
    EErrorHolder ReadSetting(EHalvionSetting id, ShortStringArray& value);
    EErrorHolder ReadSetting(EHalvionSetting id, ByteArray& value);

    EErrorHolder ReadDefaultSetting(EHalvionSetting id, bool& value) const;
    EErrorHolder ReadDefaultSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadDefaultSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadMinSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadMinSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadMaxSetting(EHalvionSetting id, float& value) const;
    EErrorHolder ReadMaxSetting(EHalvionSetting id, long& value) const;
    EErrorHolder ReadSettingDevice(EHalvionSetting id, EHalvionSettingDevice& device) const;
    EErrorHolder ReadSettingState(EHalvionSetting id, bool& state) const;
    EErrorHolder ReadSettingClass(EHalvionSetting id, EHalvionSettingClass& settingClass) const;
    EErrorHolder ReadSettingSource(EHalvionSetting id, EHalvionSettingSource& source) const;
    EErrorHolder ReadSettingType(EHalvionSetting id, EHalvionSettingType& type) const;
    EErrorHolder ReadSettingName(EHalvionSetting id, const char*& name) const;

    // The shared settings file, into all three streams.
    EErrorHolder ImportSettings();
    // Stream 0's settings of sources 0 and 1 in `mask` (and those loaded from files).
    EErrorHolder ExportSettings(SettingsMask mask);
    EErrorHolder ExportPreset(const char* path, SettingsMask mask);

    CHvSetStream* GetStream(unsigned index) { return index < 3 ? m_apStreams[index] : nullptr; }

private:
    CHvSetStream* m_apStreams[3];
};
