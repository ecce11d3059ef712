// The setting ids, their devices, classes, sources and types, the 16-byte value and the array
// records that every settings object of the Mac half exchanges.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

enum EHalvionSetting : uint32_t {
#define HX_SETTING_BOOL(name, ...) kHvSet_##name,
#define HX_SETTING_LONG(name, ...) kHvSet_##name,
#define HX_SETTING_FLOAT(name, ...) kHvSet_##name,
#define HX_SETTING_ARRAY(name, ...) kHvSet_##name,
#include "mac/settings/SettingsTable.h"
#undef HX_SETTING_BOOL
#undef HX_SETTING_LONG
#undef HX_SETTING_FLOAT
#undef HX_SETTING_ARRAY
    kHvSet_Count  // also "no setting"
};
static_assert(kHvSet_Count == 368, "368 settings");

// Device 5 has no enumerator: no setting belongs to it, but the bank keeps its sets.
enum EHalvionSettingDevice : uint32_t {
    eHvDeviceRender = 0,
    eHvDeviceCommunication = 1,
    eHvDeviceCapture = 2,
    eHvDeviceOutputList = 3,
    eHvDeviceOverlay = 4,
    eHvDeviceStream = 6,
};
inline constexpr uint32_t kHvDeviceCount = 7;

enum EHalvionSettingClass : uint32_t {
    eHvClassParameter = 0,
    eHvClassStatus = 1,
};
inline constexpr uint32_t kHvClassCount = 3;

enum EHalvionSettingSource : uint32_t {
    eHvSourceGeneral = 0,
    eHvSourceUser = 1,
    eHvSourceSystem = 2,
    eHvSourceDevice = 3,
    eHvSourceGeneralAndUser = 5,  // a filter only: sources 0 and 1
};

enum EHalvionSettingType : uint32_t {
    eHvTypeBool = 0,
    eHvTypeLong = 1,
    eHvTypeFloat = 2,
    eHvTypeFloatCoupleArray = 3,
    eHvTypeFloatArray = 4,
    eHvTypeTcharArray = 5,
    eHvTypeShortStringArray = 6,
    eHvTypeByteArray = 7,
};

using SettingsMask = std::bitset<kHvSet_Count>;

struct FloatCouple {
    float fFirst;
    float fSecond;
};
static_assert(sizeof(FloatCouple) == 8, "a couple is two floats");

struct ShortString {
    char szText[512];
};
static_assert(sizeof(ShortString) == 512, "a short string is a 512-byte field");

// Writes name the caller's data; reads name the caller's buffer, nCount its capacity (for text:
// the longest text without its NUL).
struct FloatCoupleArray {
    FloatCouple* pData;
    size_t nCount;
};
struct FloatArray {
    float* pData;
    size_t nCount;
};
struct TcharArray {
    char* pData;
    size_t nCount;  // without the terminating NUL
};
struct ShortStringArray {
    ShortString* pData;
    size_t nCount;
};
struct ByteArray {
    unsigned char* pData;
    size_t nCount;
};

struct SettingArrayRef {
    void* pData;
    uint64_t nCount;
};

// A scalar fills the first bytes; the rest stays zero (use the Make functions).
union USetting {
    bool bValue;
    long lValue;
    float fValue;
    SettingArrayRef aValue;
};
static_assert(sizeof(USetting) == 16, "a setting value is 16 bytes");
static_assert(sizeof(long) == 8, "long is 64-bit");

USetting MakeBoolSetting(bool value);
USetting MakeLongSetting(long value);
USetting MakeFloatSetting(float value);
USetting MakeArraySetting(const void* data, uint64_t count);

struct SettingTraits {
    EHalvionSettingDevice eDevice;
    EHalvionSettingClass eClass;
    EHalvionSettingSource eSource;
    EHalvionSettingType eType;
    USetting uDefaultValue;
    USetting uMinValue;
    USetting uMaxValue;
    const char* szName;
    uint8_t bState;  // 1: present in this build
};

// Whether a setting of `settingSource` takes part in an import or export filtered by `filter`.
inline bool SettingSourceMatches(EHalvionSettingSource filter,
                                 EHalvionSettingSource settingSource) {
    if (filter == eHvSourceGeneralAndUser) {
        return settingSource == eHvSourceGeneral || settingSource == eHvSourceUser;
    }
    return filter == settingSource;
}
