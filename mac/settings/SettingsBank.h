// One value for every setting and, per device and class, the set of modified settings.
//
// The plug-in's settings link writes and imports into a bank on its own thread while the
// CoreAudio IO thread reads values and scans the modified sets of the same bank. Every bank
// therefore has one lock, held only for the copy of one value in or out, one modified-set
// operation or the swap of one array block. A write that brings a new array count allocates and
// fills its block before taking the lock and frees the old block after releasing it, so no
// reader ever sees a freed block and the IO thread never waits for an allocation or a file.
#pragma once

#include <mutex>

#include "mac/common/Result.h"
#include "mac/settings/SettingTypes.h"

namespace HalvionSettings {

class CSettingsBank {
public:
    CSettingsBank();
    ~CSettingsBank();
    CSettingsBank(const CSettingsBank&) = delete;
    CSettingsBank& operator=(const CSettingsBank&) = delete;

    EResult HasChanged(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                       bool& changed) const;
    EResult HasChanged(EHalvionSetting id, bool& changed) const;
    // The lowest marked id at or above `start` in that set; kHvSet_Count when none.
    EHalvionSetting GetNextModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                    EHalvionSetting start) const;
    void IgnoreModification(EHalvionSetting id);
    void SetModifiedState(EHalvionSetting id, bool modified);
    void GetModifiedState(EHalvionSetting id, bool& modified);
    EResult SetModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                        SettingsMask modified);
    EResult GetModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                        SettingsMask& modified);

    // Typed read or write of one setting, for bool, long, float and the five array records.
    template <class T>
    EErrorHolder RWOperation(EHalvionSetting id, T& value, bool write);

    // The element count stored for an array setting (0 for others and absent ones); for checks.
    uint64_t StoredCount(EHalvionSetting id) const;

    static SettingTraits s_traitsList[kHvSet_Count];
    // Fills s_traitsList once; every bank's constructor calls it first, so the table is complete
    // whatever the order of static initialisation.
    static void BuildTraitsList();

private:
    EErrorHolder WriteArray(EHalvionSetting id, const void* data, size_t count, size_t elementSize,
                            bool text);
    EErrorHolder ReadArray(EHalvionSetting id, void* data, size_t& count, size_t elementSize,
                           bool text);

    USetting m_auValues[kHvSet_Count];
    SettingsMask m_aModifiedSets[kHvDeviceCount][kHvClassCount];
    mutable std::mutex m_lock;
};

// Per-id names, defaults and ranges (function-local statics, set on first use).
template <EHalvionSetting N>
const char* GetSettingName();
template <EHalvionSetting N>
const USetting& GetDefaultSettingValue();
template <EHalvionSetting N>
const USetting& GetMinSettingValue();
template <EHalvionSetting N>
const USetting& GetMaxSettingValue();

#define HX_SETTING_DECLARE(name)                             \
    template <>                                              \
    const char* GetSettingName<kHvSet_##name>();             \
    template <>                                              \
    const USetting& GetDefaultSettingValue<kHvSet_##name>(); \
    template <>                                              \
    const USetting& GetMinSettingValue<kHvSet_##name>();     \
    template <>                                              \
    const USetting& GetMaxSettingValue<kHvSet_##name>();
#define HX_SETTING_BOOL(name, ...) HX_SETTING_DECLARE(name)
#define HX_SETTING_LONG(name, ...) HX_SETTING_DECLARE(name)
#define HX_SETTING_FLOAT(name, ...) HX_SETTING_DECLARE(name)
#define HX_SETTING_ARRAY(name, ...) HX_SETTING_DECLARE(name)
#include "mac/settings/SettingsTable.h"
#undef HX_SETTING_BOOL
#undef HX_SETTING_LONG
#undef HX_SETTING_FLOAT
#undef HX_SETTING_ARRAY
#undef HX_SETTING_DECLARE

// Defaults of the array settings: one element (or an empty text) in static storage.
const USetting& UnitFilter();
const USetting& ZeroFilter();
const USetting& EmptyMapper();
const USetting& Empty3DBase();
const USetting& DefaultUserPoints();
const USetting& DefaultCalculatedPoints();
const USetting& EmptyName();
// The default of the ShortStringArray settings: {null, 0}.
const USetting& NullArray();

extern template EErrorHolder CSettingsBank::RWOperation<bool>(EHalvionSetting, bool&, bool);
extern template EErrorHolder CSettingsBank::RWOperation<long>(EHalvionSetting, long&, bool);
extern template EErrorHolder CSettingsBank::RWOperation<float>(EHalvionSetting, float&, bool);
extern template EErrorHolder CSettingsBank::RWOperation<FloatCoupleArray>(EHalvionSetting,
                                                                          FloatCoupleArray&, bool);
extern template EErrorHolder CSettingsBank::RWOperation<FloatArray>(EHalvionSetting, FloatArray&,
                                                                    bool);
extern template EErrorHolder CSettingsBank::RWOperation<TcharArray>(EHalvionSetting, TcharArray&,
                                                                    bool);
extern template EErrorHolder CSettingsBank::RWOperation<ShortStringArray>(EHalvionSetting,
                                                                          ShortStringArray&, bool);
extern template EErrorHolder CSettingsBank::RWOperation<ByteArray>(EHalvionSetting, ByteArray&,
                                                                   bool);

}  // namespace HalvionSettings
