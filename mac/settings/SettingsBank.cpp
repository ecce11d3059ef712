/*
 * Holds a value for every setting, a table of their traits shared by all banks, and one set of
 * modified marks per device and class. SettingsTable.h is expanded twice: first into a name,
 * default, minimum and maximum for each setting, then into the rows of the table. A constructor
 * copies the defaults into the bank, giving each array a block of its own. After that RWOperation
 * moves the values: a write stores and may mark, a read copies out and clears the mark. The bank's
 * mutex guards values and marks, while the table is read without it.
 */
#include "mac/settings/SettingsBank.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"

USetting MakeBoolSetting(bool value) {
    USetting setting;
    // The assignment below fills 1 of the 16 bytes; without the memset the other 15 would be
    // indeterminate, and the constructor copies defaults as whole unions.
    std::memset(&setting, 0, sizeof(setting));
    setting.bValue = value;
    return setting;
}

USetting MakeLongSetting(long value) {
    USetting setting;
    std::memset(&setting, 0, sizeof(setting));
    setting.lValue = value;
    return setting;
}

USetting MakeFloatSetting(float value) {
    USetting setting;
    std::memset(&setting, 0, sizeof(setting));
    setting.fValue = value;
    return setting;
}

USetting MakeArraySetting(const void* data, uint64_t count) {
    USetting setting;
    std::memset(&setting, 0, sizeof(setting));
    // Only the pointer is kept, so the data has to outlive the setting. The count is in elements,
    // not bytes, and leaves out the NUL of a text.
    setting.aValue.pData = const_cast<void*>(data);
    setting.aValue.nCount = count;
    return setting;
}

namespace HalvionSettings {

SettingTraits CSettingsBank::s_traitsList[kHvSet_Count];

// This and the next functions use local statics because the table may be filled during static
// initialisation, when a global of another file could still be unset. A local static is ready at
// its first use.
const USetting& UnitFilter() {
    static float afUnit[1] = {1.0f};
    static const USetting afUnitArray = MakeArraySetting(afUnit, 1);
    return afUnitArray;
}

const USetting& ZeroFilter() {
    static float afZero[1] = {0.0f};
    static const USetting afZeroArray = MakeArraySetting(afZero, 1);
    return afZeroArray;
}

const USetting& EmptyMapper() {
    static FloatCouple afEmptyBarValues[1] = {{0.0f, 0.0f}};
    static const USetting floatArrayEmptyMapper = MakeArraySetting(afEmptyBarValues, 1);
    return floatArrayEmptyMapper;
}

const USetting& Empty3DBase() {
    static unsigned char afEmpty3dBaseValues[1] = {0};
    static const USetting empty3dBase = MakeArraySetting(afEmpty3dBaseValues, 1);
    return empty3dBase;
}

const USetting& DefaultUserPoints() {
    // One couple, so the count below is 1, not the 2 floats it consists of.
    static FloatCouple afUserCpleDefault[1] = {{12000.0f, 0.0f}};
    static const USetting afUserPointsDefault = MakeArraySetting(afUserCpleDefault, 1);
    return afUserPointsDefault;
}

const USetting& DefaultCalculatedPoints() {
    static FloatCouple afCpleDefault[1] = {{0.0f, 0.0f}};
    static const USetting afCalculatedPointsDefault = MakeArraySetting(afCpleDefault, 1);
    return afCalculatedPointsDefault;
}

const USetting& EmptyName() {
    static const USetting defaultEmptyName = MakeArraySetting("", 0);
    return defaultEmptyName;
}

const USetting& NullArray() {
    // With a null pointer there is nothing to copy, so the constructor zeroes the block instead.
    static const USetting nullArray = MakeArraySetting(nullptr, 0);
    return nullArray;
}

namespace {
// Stands in for the minimum and maximum of array settings, for which the table gives no range.
const USetting& ZeroSetting() {
    static const USetting zero = MakeArraySetting(nullptr, 0);
    return zero;
}
}  // namespace

// Specialises four getters for one setting. An entry called Foo gets the name text kHvSet_Foo, the
// same spelling as its enumerator. The values are local statics, so each is built when
// FillTraitsList first asks for it.
#define HX_SETTING_DEFINE(name, defaultValue, minValue, maxValue) \
    template <>                                                   \
    const char* GetSettingName<kHvSet_##name>() {                 \
        static const char strSettingName[] = "kHvSet_" #name;     \
        return strSettingName;                                    \
    }                                                             \
    template <>                                                   \
    const USetting& GetDefaultSettingValue<kHvSet_##name>() {     \
        static const USetting uDefault = defaultValue;            \
        return uDefault;                                          \
    }                                                             \
    template <>                                                   \
    const USetting& GetMinSettingValue<kHvSet_##name>() {         \
        static const USetting uMin = minValue;                    \
        return uMin;                                              \
    }                                                             \
    template <>                                                   \
    const USetting& GetMaxSettingValue<kHvSet_##name>() {         \
        static const USetting uMax = maxValue;                    \
        return uMax;                                              \
    }
// Device, class, source and presence are dropped here; the second expansion of the table uses
// them.
#define HX_SETTING_BOOL(name, device, cls, source, def, min, max, present) \
    HX_SETTING_DEFINE(name, MakeBoolSetting(def), MakeBoolSetting(min), MakeBoolSetting(max))
#define HX_SETTING_LONG(name, device, cls, source, def, min, max, present) \
    HX_SETTING_DEFINE(name, MakeLongSetting(def), MakeLongSetting(min), MakeLongSetting(max))
#define HX_SETTING_FLOAT(name, device, cls, source, def, min, max, present) \
    HX_SETTING_DEFINE(name, MakeFloatSetting(def), MakeFloatSetting(min), MakeFloatSetting(max))
// Here `def` is the name of one of the functions above, and the macro adds the call.
#define HX_SETTING_ARRAY(name, device, cls, source, type, def, present) \
    HX_SETTING_DEFINE(name, def(), ZeroSetting(), ZeroSetting())
#include "mac/settings/SettingsTable.h"
#undef HX_SETTING_BOOL
#undef HX_SETTING_LONG
#undef HX_SETTING_FLOAT
#undef HX_SETTING_ARRAY
#undef HX_SETTING_DEFINE

namespace {

void FillTraitsRow(SettingTraits& row, EHalvionSettingDevice device, EHalvionSettingClass cls,
                   EHalvionSettingSource source, EHalvionSettingType type, const USetting& def,
                   const USetting& min, const USetting& max, const char* name, bool present) {
    std::memset(&row, 0, sizeof(row));
    row.eDevice = device;
    row.eClass = cls;
    row.eSource = source;
    row.eType = type;
    // For an array this copies the pointer, so the row refers to the static default data. A bank
    // must copy that data and never free it.
    row.uDefaultValue = def;
    row.uMinValue = min;
    row.uMaxValue = max;
    row.szName = name;
    row.bState = present ? 1 : 0;
}

// Fills one row per table entry. The enum is generated from the same table, so the enumerator is
// the row's index and a new entry gets both together.
void FillTraitsList(SettingTraits* rows) {
// The short words of the table are pasted onto the enum prefixes: Render becomes eHvDeviceRender
// and Bool becomes eHvTypeBool.
#define HX_SETTING_ROW(name, device, cls, source, type, present)                            \
    FillTraitsRow(rows[kHvSet_##name], eHvDevice##device, eHvClass##cls, eHvSource##source, \
                  eHvType##type, GetDefaultSettingValue<kHvSet_##name>(),                   \
                  GetMinSettingValue<kHvSet_##name>(), GetMaxSettingValue<kHvSet_##name>(), \
                  GetSettingName<kHvSet_##name>(), present);
// Scalar entries carry no type column, so the macro's own name supplies it; array entries name
// theirs.
#define HX_SETTING_BOOL(name, device, cls, source, def, min, max, present) \
    HX_SETTING_ROW(name, device, cls, source, Bool, present)
#define HX_SETTING_LONG(name, device, cls, source, def, min, max, present) \
    HX_SETTING_ROW(name, device, cls, source, Long, present)
#define HX_SETTING_FLOAT(name, device, cls, source, def, min, max, present) \
    HX_SETTING_ROW(name, device, cls, source, Float, present)
#define HX_SETTING_ARRAY(name, device, cls, source, type, def, present) \
    HX_SETTING_ROW(name, device, cls, source, type, present)
#include "mac/settings/SettingsTable.h"
#undef HX_SETTING_BOOL
#undef HX_SETTING_LONG
#undef HX_SETTING_FLOAT
#undef HX_SETTING_ARRAY
#undef HX_SETTING_ROW
}

// The table is built during this file's static initialisation at the latest.
const bool g_bTraitsListBuilt = (CSettingsBank::BuildTraitsList(), true);

bool IsArrayType(EHalvionSettingType type) {
    // Relies on the order of the enum: 0 to 2 are scalars, 3 to 7 arrays. A scalar type added
    // after 7 would be taken for an array, and its bytes for a pointer.
    return type >= eHvTypeFloatCoupleArray;
}

// Bytes per element, and the one extra byte of a text's NUL.
size_t ElementSize(EHalvionSettingType type) {
    switch (type) {
        case eHvTypeFloatCoupleArray:
            return sizeof(FloatCouple);
        case eHvTypeFloatArray:
            return sizeof(float);
        case eHvTypeShortStringArray:
            return sizeof(ShortString);
        // Texts and byte arrays have elements of one byte. The NUL of a text is not in this
        // result; the constructor and WriteArray add it.
        default:
            return 1;
    }
}

// Ties each C++ value type to its setting type for the check in RWOperation. The general template
// has no body, so a type without a specialisation does not compile.
template <class T>
struct SettingValueKind;
template <>
struct SettingValueKind<bool> {
    static constexpr EHalvionSettingType kType = eHvTypeBool;
};
template <>
struct SettingValueKind<long> {
    static constexpr EHalvionSettingType kType = eHvTypeLong;
};
template <>
struct SettingValueKind<float> {
    static constexpr EHalvionSettingType kType = eHvTypeFloat;
};
template <>
struct SettingValueKind<FloatCoupleArray> {
    static constexpr EHalvionSettingType kType = eHvTypeFloatCoupleArray;
};
template <>
struct SettingValueKind<FloatArray> {
    static constexpr EHalvionSettingType kType = eHvTypeFloatArray;
};
template <>
struct SettingValueKind<TcharArray> {
    static constexpr EHalvionSettingType kType = eHvTypeTcharArray;
};
template <>
struct SettingValueKind<ShortStringArray> {
    static constexpr EHalvionSettingType kType = eHvTypeShortStringArray;
};
template <>
struct SettingValueKind<ByteArray> {
    static constexpr EHalvionSettingType kType = eHvTypeByteArray;
};

}  // namespace

void CSettingsBank::BuildTraitsList() {
    // A local static is initialised once, even with several threads arriving together, so the
    // constructor and the file's own initialiser can both call this. Whichever comes first fills
    // the table.
    static const bool built = (FillTraitsList(s_traitsList), true);
    (void)built;
}

CSettingsBank::CSettingsBank() {
    // Has to come before the loop: in an unfilled table every bState is 0, and each setting would
    // be skipped as absent.
    BuildTraitsList();
    // Settings that are absent, or whose block can't be allocated, keep these zeros.
    std::memset(static_cast<void*>(m_auValues), 0, sizeof(m_auValues));
    for (uint32_t id = 0; id < kHvSet_Count; ++id) {
        const SettingTraits& row = s_traitsList[id];
        // Each present setting starts out marked, so a first walk over the marks meets all of
        // them, defaults included.
        m_aModifiedSets[row.eDevice][row.eClass].set(id, row.bState != 0);
        if (row.bState == 0) {
            continue;
        }
        if (!IsArrayType(row.eType)) {
            m_auValues[id] = row.uDefaultValue;
            continue;
        }
        // Three couples take 3 * 8 = 24 bytes; a text of 5 characters takes 5 * 1 + 1 = 6, the
        // last for its NUL.
        const uint64_t count = row.uDefaultValue.aValue.nCount;
        const uint64_t bytes =
            count * ElementSize(row.eType) + (row.eType == eHvTypeTcharArray ? 1 : 0);
        // An empty array still gets one byte, so a null pointer is left to mean that no block
        // could be made.
        void* block = SysMem::Alloc(bytes != 0 ? bytes : 1);
        if (block == nullptr) {
            continue;  // stays {null, 0}: reads then hand back an empty value
        }
        if (row.uDefaultValue.aValue.pData != nullptr) {
            // For a text this copies the NUL too, so a default text needs one right after its
            // counted characters.
            SysMem::Copy(block, row.uDefaultValue.aValue.pData, bytes);
        } else {
            SysMem::Set(block, 0, bytes != 0 ? bytes : 1);
        }
        m_auValues[id].aValue.pData = block;
        m_auValues[id].aValue.nCount = count;
    }
}

CSettingsBank::~CSettingsBank() {
    for (uint32_t id = 0; id < kHvSet_Count; ++id) {
        // The type test matters because scalars share the union with the pointer: a long of 5
        // would otherwise be freed as an address.
        if (s_traitsList[id].bState != 0 && IsArrayType(s_traitsList[id].eType) &&
            m_auValues[id].aValue.pData != nullptr) {
            SysMem::Free(m_auValues[id].aValue.pData);
            m_auValues[id].aValue.pData = nullptr;
        }
    }
}

EResult CSettingsBank::HasChanged(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                  bool& changed) const {
    if (device >= kHvDeviceCount || settingClass >= kHvClassCount) {
        // On an error `changed` is left as it was, so the result has to be looked at first.
        return Common::NewError("HasChanged", eResult_OutOfBounds, nullptr);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    changed = m_aModifiedSets[device][settingClass].any();
    return eResult_NoError;
}

EResult CSettingsBank::HasChanged(EHalvionSetting id, bool& changed) const {
    if (id >= kHvSet_Count) {
        return Common::NewError("HasChanged", eResult_OutOfBounds, nullptr);
    }
    // The row tells which of the sets holds the mark of this id. Asking does not clear it, unlike
    // a read.
    const SettingTraits& row = s_traitsList[id];
    std::lock_guard<std::mutex> guard(m_lock);
    changed = m_aModifiedSets[row.eDevice][row.eClass].test(id);
    return eResult_NoError;
}

EHalvionSetting CSettingsBank::GetNextModified(EHalvionSettingDevice device,
                                               EHalvionSettingClass settingClass,
                                               EHalvionSetting start) const {
    if (device >= kHvDeviceCount || settingClass >= kHvClassCount || start >= kHvSet_Count) {
        return kHvSet_Count;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const SettingsMask& set = m_aModifiedSets[device][settingClass];
    if (set.none()) {
        return kHvSet_Count;
    }
    // The search includes `start` itself, hence the step back by one; 0 has no predecessor and
    // needs the other call. With marks on 3 and 7, a start of 0 or 3 gives 3, 4 gives 7, and 8
    // gives kHvSet_Count. The mark stays set, so a caller moves on by passing the found id plus
    // one or by clearing the mark.
    const size_t found = start == 0 ? set._Find_first() : set._Find_next(start - 1);
    return found < kHvSet_Count ? static_cast<EHalvionSetting>(found) : kHvSet_Count;
}

void CSettingsBank::IgnoreModification(EHalvionSetting id) {
    // Drops the mark without fetching the value; the next write that marks the setting brings it
    // back.
    SetModifiedState(id, false);
}

void CSettingsBank::SetModifiedState(EHalvionSetting id, bool modified) {
    if (id >= kHvSet_Count) {
        return;
    }
    const SettingTraits& row = s_traitsList[id];
    std::lock_guard<std::mutex> guard(m_lock);
    m_aModifiedSets[row.eDevice][row.eClass].set(id, modified);
}

void CSettingsBank::GetModifiedState(EHalvionSetting id, bool& modified) {
    if (id >= kHvSet_Count) {
        // An id out of range counts as unmodified here, where HasChanged reports an error.
        modified = false;
        return;
    }
    const SettingTraits& row = s_traitsList[id];
    std::lock_guard<std::mutex> guard(m_lock);
    modified = m_aModifiedSets[row.eDevice][row.eClass].test(id);
}

EResult CSettingsBank::SetModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                   SettingsMask modified) {
    if (device >= kHvDeviceCount || settingClass >= kHvClassCount) {
        return Common::NewError("SetModified", eResult_OutOfBounds, nullptr);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the whole set, so marks missing from `modified` are cleared. GetModified followed
    // by this call takes the lock twice, and a mark set in between would be overwritten.
    m_aModifiedSets[device][settingClass] = modified;
    return eResult_NoError;
}

EResult CSettingsBank::GetModified(EHalvionSettingDevice device, EHalvionSettingClass settingClass,
                                   SettingsMask& modified) {
    if (device >= kHvDeviceCount || settingClass >= kHvClassCount) {
        return Common::NewError("GetModified", eResult_OutOfBounds, nullptr);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    modified = m_aModifiedSets[device][settingClass];
    return eResult_NoError;
}

uint64_t CSettingsBank::StoredCount(EHalvionSetting id) const {
    if (id >= kHvSet_Count || s_traitsList[id].bState == 0 ||
        !IsArrayType(s_traitsList[id].eType)) {
        // Also the answer for scalars and absent settings, so 0 does not prove an empty array.
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Without the NUL for a text. Another thread may change the count once the lock is released,
    // so a buffer sized from it can still be refused by the read.
    return m_auValues[id].aValue.nCount;
}

// The one entry for reads and writes of all value types. It checks that the setting is present and
// of type T, handles scalars itself and passes arrays on. `value` is the source of a write and the
// target of a read; an array read may also change its count.
template <class T>
EErrorHolder CSettingsBank::RWOperation(EHalvionSetting id, T& value, bool write) {
    if (id >= kHvSet_Count || s_traitsList[id].bState == 0) {
        return Common::NewError("RWOperation", eResult_NotSupported, nullptr);
    }
    const SettingTraits& row = s_traitsList[id];
    // Without this check a long read of a bool setting, or a scalar write over an array's pointer,
    // would reinterpret the stored bytes.
    if (row.eType != SettingValueKind<T>::kType) {
        Common::Log(Common::eLogLevel_Error, Common::kLogTag, "Forbiden function call!");
        return Common::NewError("RWOperation", eResult_NotSupported, nullptr);
    }
    // Resolved at compile time: the scalar types have no pData or nCount, so the array branch
    // would not compile for them.
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, long> || std::is_same_v<T, float>) {
        std::lock_guard<std::mutex> guard(m_lock);
        SettingsMask& set = m_aModifiedSets[row.eDevice][row.eClass];
        T* stored = reinterpret_cast<T*>(&m_auValues[id]);
        if (write) {
            // Bit for bit: -0.0 over 0.0 is a change, the same NaN is not.
            if (std::memcmp(stored, &value, sizeof(T)) != 0) {
                set.set(id);
            }
            // Writing an equal value leaves the mark alone, so one still waiting to be read is not
            // lost.
            std::memcpy(stored, &value, sizeof(T));
        } else {
            std::memcpy(&value, stored, sizeof(T));
            // Cleared under the same lock as the copy: a write either is in the value just read or
            // comes later and marks the setting again. There is one mark per setting, so after
            // this read a second reader of the same bank finds none.
            set.reset(id);
        }
        return eResult_NoError;
    } else {
        const bool text = row.eType == eHvTypeTcharArray;
        if (write) {
            return WriteArray(id, value.pData, value.nCount, ElementSize(row.eType), text);
        }
        // The count goes by reference, so that ReadArray can report the size it needs.
        return ReadArray(id, value.pData, value.nCount, ElementSize(row.eType), text);
    }
}

EErrorHolder CSettingsBank::WriteArray(EHalvionSetting id, const void* data, size_t count,
                                       size_t elementSize, bool text) {
    // Null with a count of 0 is accepted and stores an empty array.
    if (data == nullptr && count != 0) {
        return Common::NewError("RWOperation", eResult_InvalidParameter, nullptr);
    }
    // Keeps the multiplication from wrapping and leaves one byte for a NUL. With 8-byte elements a
    // count of 2^61 would give 2^64 bytes, which wraps to 0; the largest count let through is 2^61
    // - 1.
    if (count > (SIZE_MAX - 1) / elementSize) {
        return Common::NewError("RWOperation", eResult_OutOfMemory, nullptr);
    }
    const size_t bytes = count * elementSize;
    const SettingTraits& row = s_traitsList[id];
    USetting& stored = m_auValues[id];
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An equal count fits the block in place, so the data is overwritten without an
        // allocation.
        if (stored.aValue.nCount == count && stored.aValue.pData != nullptr) {
            if (bytes != 0) {
                SysMem::Copy(stored.aValue.pData, data, bytes);
            }
            if (text) {
                static_cast<char*>(stored.aValue.pData)[count] = '\0';
            }
            // Arrays are not compared with the old data as scalars are: each successful write
            // marks the setting.
            m_aModifiedSets[row.eDevice][row.eClass].set(id);
            return eResult_NoError;
        }
    }
    // A new count: the block is made and filled outside the lock.
    const size_t blockBytes = bytes + (text ? 1 : 0);
    // Allocating before the lock is taken keeps other threads from waiting on it. If it fails, the
    // old value and its mark are still intact.
    void* block = SysMem::Alloc(blockBytes != 0 ? blockBytes : 1);
    if (block == nullptr) {
        return Common::NewError("RWOperation", eResult_OutOfMemory, nullptr);
    }
    if (bytes != 0) {
        SysMem::Copy(block, data, bytes);
    }
    if (text) {
        static_cast<char*>(block)[count] = '\0';  // the caller's text need not end in a NUL
    }
    void* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Pointer and count change together under the lock, so no reader pairs the new block with
        // the old count. Two writers at once each take out the block they find, so none is freed
        // twice.
        old = stored.aValue.pData;
        stored.aValue.pData = block;
        stored.aValue.nCount = count;
        m_aModifiedSets[row.eDevice][row.eClass].set(id);
    }
    // Readers copy only while holding the lock, so once the swap is done nobody is still reading
    // the old block.
    SysMem::Free(old);
    return eResult_NoError;
}

EErrorHolder CSettingsBank::ReadArray(EHalvionSetting id, void* data, size_t& count,
                                      size_t elementSize, bool text) {
    const SettingTraits& row = s_traitsList[id];
    const USetting& stored = m_auValues[id];
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Comes before the size check, so a refused read clears the mark as well. The caller
        // should retry with the returned count, not wait for the mark.
        m_aModifiedSets[row.eDevice][row.eClass].reset(id);
        const size_t storedCount = stored.aValue.nCount;
        // A null buffer takes nothing: refused for a text always, for the others unless empty.
        if (count < storedCount || (data == nullptr && (text || storedCount != 0))) {
            // Reports the needed count and leaves the buffer untouched. With 10 floats stored and
            // room for 4, the count becomes 10 and the call fails; a retry with room for 10 copies
            // 40 bytes.
            count = storedCount;
        } else {
            if (storedCount != 0 && stored.aValue.pData != nullptr) {
                SysMem::Copy(data, stored.aValue.pData, storedCount * elementSize);
            }
            if (text) {
                // The capacity excludes the NUL, so the buffer needs one byte more than `count`.
                // For a text `count` keeps the capacity, and the NUL marks the end: 3 characters
                // read into a capacity of 10 write 4 bytes and leave 10.
                static_cast<char*>(data)[storedCount] = '\0';
            } else {
                count = storedCount;
            }
            return eResult_NoError;
        }
    }
    return Common::NewError("RWOperation", eResult_OutOfBounds, nullptr);
}

// The template's body is in this file, so other files link against these instantiations. A new
// value type needs a line here and a SettingValueKind.
template EErrorHolder CSettingsBank::RWOperation<bool>(EHalvionSetting, bool&, bool);
template EErrorHolder CSettingsBank::RWOperation<long>(EHalvionSetting, long&, bool);
template EErrorHolder CSettingsBank::RWOperation<float>(EHalvionSetting, float&, bool);
template EErrorHolder CSettingsBank::RWOperation<FloatCoupleArray>(EHalvionSetting,
                                                                   FloatCoupleArray&, bool);
template EErrorHolder CSettingsBank::RWOperation<FloatArray>(EHalvionSetting, FloatArray&, bool);
template EErrorHolder CSettingsBank::RWOperation<TcharArray>(EHalvionSetting, TcharArray&, bool);
template EErrorHolder CSettingsBank::RWOperation<ShortStringArray>(EHalvionSetting,
                                                                   ShortStringArray&, bool);
template EErrorHolder CSettingsBank::RWOperation<ByteArray>(EHalvionSetting, ByteArray&, bool);

}  // namespace HalvionSettings
