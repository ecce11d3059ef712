// Typed access to the DTS Ultra PC II parameters in the endpoint's FX property store: one key per
// parameter (property id 2 holds the value in force, ids 3 to 14 the twelve mode presets), a
// getter that converts the stored variant and falls back to the default, a range function, a
// setter that refuses what lies outside the range, instance-addressed reads and writes, and the
// 27-field parameter block with its mode presets.
#pragma once

#include <cstdint>

#include <propsys.h>
#include <windows.h>

// How a parameter is stored and read.
enum class DtsKind : uint8_t {
    Switch,    // VT_BOOL, true as VARIANT_TRUE; reads 1 only for VT_BOOL VARIANT_TRUE
    Unsigned,  // VT_UI4
    Signed,    // VT_I4
    Real,      // VT_R4
    GuidText,  // VT_LPWSTR holding a braced GUID
};
// The write group of a block position.
enum class DtsGroup : uint8_t { None, Visible, Tuning, Extra };

// The value type of each kind in accessors and in the block.
template <DtsKind K>
struct DtsKindTraits {
    using Value = ULONG;
};
template <>
struct DtsKindTraits<DtsKind::Signed> {
    using Value = LONG;
};
template <>
struct DtsKindTraits<DtsKind::Real> {
    using Value = float;
};
template <>
struct DtsKindTraits<DtsKind::GuidText> {
    using Value = GUID;
};

// The parameters, in the order the extension declares them:
//   P(Name, Kind, key GUID, minimum, maximum, default, block position (0: none), group,
//     control shown in the dialogs (0: none), Plain or Own setter)
// Mode's setter is the mode selection of the presets, written by hand.
#define HX_DTS_PARAMETERS(P)                                                                           \
    P(Option1, Switch, "9DDE30BC-DCF7-4722-A12A-CA9C9F079D63", 0, 1, 1, 0, None, 0, Plain)             \
    P(Mode, Unsigned, "C2EF84CE-D9AE-448D-B4E0-FC2F9C5F2DD3", 0, 11, 6, 0, None, 0, Own)               \
    P(Feature2SpeakerSwitch, Switch, "DBC455BA-145A-47B5-8330-83E84652B91B", 0, 1, 0, 11, Visible, 361, \
      Plain)                                                                                           \
    P(Feature2Amount, Unsigned, "19BDC9B1-3CD1-4BAC-B4CD-580E6D89063A", 0, 10, 4, 12, Visible, 362, Plain) \
    P(Feature2HeadphoneSwitch, Switch, "058BD363-ADE9-4E85-A738-A1D3D073D884", 0, 1, 0, 15, Visible, 366, \
      Plain)                                                                                           \
    P(MainSwitch, Switch, "6B846AAD-E4BB-4A09-8CDD-3552821397A6", 0, 1, 0, 1, Visible, 356, Plain)      \
    P(HeadphoneOutput, Unsigned, "7AEC099A-E58F-45BA-A423-71FB49D9A382", 0, 1, 0, 2, Visible, 253, Plain) \
    P(SecondLevel, Real, "52B73D28-2E61-4626-9CED-259140589921", 0.0, 10.0, 0.0, 6, Visible, 358, Plain) \
    P(MainLevel, Real, "E53100D3-ED8C-4AB0-9361-507112C8608F", 0.0, 1.0, 0.0, 3, Visible, 357, Plain)   \
    P(Feature1Switch, Switch, "13AF693F-211E-4B36-B7DB-B281EC2A3C7C", 0, 1, 0, 7, Visible, 359, Plain)  \
    P(Feature1Amount, Real, "B2E969B5-2656-4554-AF2C-65F295519992", 0.0, 10.0, 0.0, 8, Visible, 360,    \
      Plain)                                                                                           \
    P(HeadphoneOnlySwitch, Switch, "B8000E45-BA15-483A-B078-073F2361A20B", 0, 1, 0, 17, Visible, 367,   \
      Plain)                                                                                           \
    P(Feature3Switch, Switch, "CFA3CCB2-BD47-4225-B288-26B18B50F111", 0, 1, 0, 19, Visible, 363, Plain) \
    P(Feature3LevelB, Real, "EAD56AB0-7756-4BC2-B621-08B5E2BAE1CE", 0.0, 1.0, 0.5, 22, Visible, 365,    \
      Plain)                                                                                           \
    P(Feature3LevelA, Real, "220CBE0F-421B-4CEF-A7CA-30174AAEC2A9", 0.0, 1.0, 0.5, 23, Visible, 364,    \
      Plain)                                                                                           \
    P(Tuning3, Real, "84C14C5D-73D3-46B7-97E0-1B20734E793C", 1.0, 5.0, 1.0, 13, Tuning, 0, Plain)       \
    P(Tuning4, Unsigned, "575315DA-35EC-4191-A146-6665B5E3DB3E", 1, 10, 10, 14, Tuning, 0, Plain)       \
    P(Tuning5, Signed, "12471228-0CFC-42C8-801B-195C6A657BC9", -27, -11, -11, 16, Tuning, 0, Plain)     \
    P(Tuning1, Unsigned, "06BCA702-4704-412C-995F-8E5540B96B73", 5, 30, 15, 4, Tuning, 0, Plain)        \
    P(Tuning2, Unsigned, "143836A6-AC02-4612-A1C1-013D450E5538", 50, 400, 100, 9, Tuning, 0, Plain)     \
    P(Tuning6, Unsigned, "DD62315B-8AB8-420E-A624-60F32DF306BC", 50, 90, 70, 20, Tuning, 0, Plain)      \
    P(Tuning7, Switch, "64E7F9E2-2116-42C0-ACEC-66B2250807DC", 0, 1, 0, 25, Tuning, 0, Plain)           \
    P(Tuning8, Switch, "E326BA0F-CCE5-4C21-95AA-FA83B2F69A4C", 0, 1, 0, 26, Tuning, 0, Plain)           \
    P(DialogOpened, Switch, "4C01D26C-257A-4225-B13B-43F2F9C90584", 0, 1, 0, 27, Tuning, 0, Plain)      \
    P(Extra1, Switch, "F7D1AEB0-5C7C-4777-AD03-87125D61F215", 0, 1, 0, 5, Extra, 0, Plain)              \
    P(Option2, Unsigned, "F240F7D9-FB5F-4A83-A0BE-5F291824952E", 0, 2, 1, 0, None, 0, Plain)            \
    P(Extra2, Switch, "C6531DDF-DCA9-4F9B-9FEE-E83C84CD0835", 0, 1, 1, 10, Extra, 0, Plain)             \
    P(Extra3, Real, "0A0E377E-B010-43A4-BF32-3F6BE73D9D46", 0.0, 1.0, 0.5, 18, Extra, 0, Plain)         \
    P(Extra4, Unsigned, "DB339067-9537-4D45-88A0-E491D47E606F", 20, 85, 85, 21, Extra, 0, Plain)        \
    P(Extra5, Switch, "B55F96B6-33EB-47AB-96A4-97861CE89B5C", 0, 1, 1, 24, Extra, 0, Plain)             \
    P(Option3, Switch, "3B9B2B24-06E9-493E-9812-C43FF9EB0CF6", 0, 1, 1, 0, None, 0, Plain)              \
    P(Option4, Switch, "91730949-1B4E-4D31-B31E-9BA1C15C730F", 0, 1, 0, 0, None, 0, Plain)              \
    P(Option5, Switch, "62DFD30C-0649-4DA2-8534-A01CDA0DBA5C", 0, 1, 0, 0, None, 0, Plain)              \
    P(Option6, Unsigned, "8D829A2C-97B5-4CC0-9AB0-16A58D1D933A", 1, 120, 10, 0, None, 0, Plain)         \
    P(Option7, Switch, "5FEE0183-AD68-4BA5-8106-D6100B4C6F13", 0, 1, 0, 0, None, 0, Plain)              \
    P(GuidSetting1, GuidText, "A08F252F-882B-47E4-B746-0A69D2CF9770", 0, 0, 0, 0, None, 0, Own)         \
    P(GuidSetting2, GuidText, "2F21D456-1A24-491D-871B-7B5F408AA78E", 0, 0, 0, 0, None, 0, Own)         \
    P(GuidSetting3, GuidText, "C845DC68-1AC2-431B-B7F4-2A49B18FCCC4", 0, 0, 0, 0, None, 0, Own)         \
    P(Option8, Switch, "CBF73E30-5D33-4F19-B3B6-E63955418440", 0, 1, 0, 0, None, 0, Plain)

enum class DtsParam : int {
#define HX_DTS_ENUM(Name, ...) Name,
    HX_DTS_PARAMETERS(HX_DTS_ENUM)
#undef HX_DTS_ENUM
        Count
};

// One row of the key table. The limits are exact in double for every kind.
struct DtsParamInfo {
    const char* name;
    GUID key;  // property id 2 holds the current instance
    DtsKind kind;
    double minimum, maximum, defaultValue;
    int position;  // in the parameter block, 1 to 27; 0 when not in it
    DtsGroup group;
    int control;  // the dialog control that shows it; 0 for none
};

inline constexpr DtsParamInfo kDtsParams[] = {
#define HX_DTS_ROW(Name, Kind, Key, Min, Max, Default, Pos, Group, Control, Setter) \
    {#Name, HX_GUID(Key), DtsKind::Kind, Min, Max, Default, Pos, DtsGroup::Group, Control},
    HX_DTS_PARAMETERS(HX_DTS_ROW)
#undef HX_DTS_ROW
};
static_assert(sizeof(kDtsParams) / sizeof(kDtsParams[0]) == 39 && int(DtsParam::Count) == 39);

constexpr const DtsParamInfo& DtsInfo(DtsParam p) {
    return kDtsParams[int(p)];
}

// The key of an instance: property id 2 for instance 0 (the current values), n + 2 for preset
// instance n.
constexpr PROPERTYKEY DtsInstanceKey(REFGUID key, ULONG instance) {
    return PROPERTYKEY{key, instance == 0 ? DWORD(2) : DWORD(instance + 2)};
}

// The 27 positions of the parameter block, in order.
#define HX_DTS_BLOCK(B)                                                                           \
    B(MainSwitch) B(HeadphoneOutput) B(MainLevel) B(Tuning1) B(Extra1) B(SecondLevel) B(Feature1Switch) \
    B(Feature1Amount) B(Tuning2) B(Extra2) B(Feature2SpeakerSwitch) B(Feature2Amount) B(Tuning3)         \
    B(Tuning4) B(Feature2HeadphoneSwitch) B(Tuning5) B(HeadphoneOnlySwitch) B(Extra3) B(Feature3Switch)  \
    B(Tuning6) B(Extra4) B(Feature3LevelB) B(Feature3LevelA) B(Extra5) B(Tuning7) B(Tuning8)            \
    B(DialogOpened)

// One complete setting: switches as 0 or 1, unsigned values, Tuning5 signed, real values as
// floats, 32 bits each.
struct DtsParamBlock {
#define HX_DTS_MEMBER(Name) DtsKindTraits<DtsInfo(DtsParam::Name).kind>::Value Name;
    HX_DTS_BLOCK(HX_DTS_MEMBER)
#undef HX_DTS_MEMBER
};
static_assert(sizeof(DtsParamBlock) == 27 * 4);

// The parameter of each block position (index position - 1).
inline constexpr DtsParam kDtsBlockOrder[27] = {
#define HX_DTS_POSITION(Name) DtsParam::Name,
    HX_DTS_BLOCK(HX_DTS_POSITION)
#undef HX_DTS_POSITION
};

// A PROPVARIANT owned by one operation: built from a switch (VT_BOOL), a signed, an unsigned or a
// real value, or empty; it clears itself at the end of its scope. Clearing only resets the four
// plain types; anything else is released. A clear or copy that fails leaves VT_ERROR with the code.
class CFxVariant {
public:
    CFxVariant() { PropVariantInit(&m_value); }
    explicit CFxVariant(LONG value) : CFxVariant() { Set(value); }
    explicit CFxVariant(ULONG value) : CFxVariant() { Set(value); }
    explicit CFxVariant(float value) : CFxVariant() { Set(value); }
    static CFxVariant Switch(bool on) {
        CFxVariant v;
        v.SetSwitch(on);
        return v;
    }
    CFxVariant(const CFxVariant& other) : CFxVariant() { Copy(other.m_value); }
    CFxVariant(CFxVariant&& other) noexcept : CFxVariant() { Attach(&other.m_value); }
    CFxVariant& operator=(const CFxVariant& other) {
        if (this != &other)
            Copy(other.m_value);
        return *this;
    }
    ~CFxVariant() { Clear(); }

    HRESULT Clear();
    HRESULT Copy(const PROPVARIANT& source);
    void Set(LONG value);
    void Set(ULONG value);
    void Set(float value);
    void SetSwitch(bool on);
    // Hands the content to `target` (cleared first), leaving this one VT_EMPTY.
    HRESULT Detach(PROPVARIANT* target);
    // Takes over `source`'s content, leaving it VT_EMPTY.
    HRESULT Attach(PROPVARIANT* source);
    // Lends `text` for one call: the holder never frees it, Unlend takes it back.
    void Lend(LPWSTR text);
    void Unlend();

    const PROPVARIANT& Value() const { return m_value; }
    PROPVARIANT* Receive() {  // for a GetValue: emptied first
        Clear();
        return &m_value;
    }

private:
    static bool IsPlain(VARTYPE vt) { return vt == VT_I4 || vt == VT_R4 || vt == VT_BOOL || vt == VT_UI4; }
    void Fail(HRESULT hr);

    PROPVARIANT m_value;
};

// Enters the critical section, when there is one, for the scope; it is re-entrant, so the block
// operations hold it across the getters and writers they call.
class CFxLockGuard {
public:
    explicit CFxLockGuard(CRITICAL_SECTION* lock) : m_lock(lock) {
        if (m_lock)
            EnterCriticalSection(m_lock);
    }
    ~CFxLockGuard() {
        if (m_lock)
            LeaveCriticalSection(m_lock);
    }
    CFxLockGuard(const CFxLockGuard&) = delete;
    CFxLockGuard& operator=(const CFxLockGuard&) = delete;

private:
    CRITICAL_SECTION* m_lock;
};

class CFxParamStore {
public:
    // Both pointers are borrowed: no reference is taken or released.
    CFxParamStore(IPropertyStore* store, CRITICAL_SECTION* lock) : m_store(store), m_lock(lock) {}
    CFxParamStore(const CFxParamStore&) = delete;
    CFxParamStore& operator=(const CFxParamStore&) = delete;

    // S_FALSE without a store; otherwise the borrowed pointer (no reference added).
    HRESULT GetStore(IPropertyStore** out) const;

    // --- Per parameter, by the key table ----------------------------------------------------------
    // Get<Name>(out) always leaves a usable value: the default when nothing valid is stored.
    // Get<Name>Range(default, minimum, maximum) skips null outs. Set<Name>(value) writes the
    // kind's variant, or E_INVALIDARG and nothing for a value outside the range.
#define HX_DTS_SETTER_Plain(Name, Value) \
    HRESULT Set##Name(Value value) { return SetParam(DtsParam::Name, value); }
#define HX_DTS_SETTER_Own(Name, Value)
#define HX_DTS_NUMBER_ACCESSORS(Name, Value, Setter)                                       \
    HRESULT Get##Name(Value* value) { return GetParam(DtsParam::Name, value); }            \
    void Get##Name##Range(Value* defaultValue, Value* minimum, Value* maximum) const {     \
        RangeOf(DtsParam::Name, defaultValue, minimum, maximum);                           \
    }                                                                                      \
    HX_DTS_SETTER_##Setter(Name, Value)
#define HX_DTS_ACCESSORS_Switch(Name, Setter) HX_DTS_NUMBER_ACCESSORS(Name, ULONG, Setter)
#define HX_DTS_ACCESSORS_Unsigned(Name, Setter) HX_DTS_NUMBER_ACCESSORS(Name, ULONG, Setter)
#define HX_DTS_ACCESSORS_Signed(Name, Setter) HX_DTS_NUMBER_ACCESSORS(Name, LONG, Setter)
#define HX_DTS_ACCESSORS_Real(Name, Setter) HX_DTS_NUMBER_ACCESSORS(Name, float, Setter)
#define HX_DTS_ACCESSORS_GuidText(Name, Setter) \
    HRESULT Get##Name(GUID* value) { return GetGuidParam(DtsParam::Name, value); }
#define HX_DTS_ACCESSORS(Name, Kind, Key, Min, Max, Default, Pos, Group, Control, Setter) \
    HX_DTS_ACCESSORS_##Kind(Name, Setter)
    HX_DTS_PARAMETERS(HX_DTS_ACCESSORS)
#undef HX_DTS_ACCESSORS
#undef HX_DTS_ACCESSORS_GuidText
#undef HX_DTS_ACCESSORS_Real
#undef HX_DTS_ACCESSORS_Signed
#undef HX_DTS_ACCESSORS_Unsigned
#undef HX_DTS_ACCESSORS_Switch
#undef HX_DTS_NUMBER_ACCESSORS
#undef HX_DTS_SETTER_Own
#undef HX_DTS_SETTER_Plain

    // The same by table row; the value type must be the kind's (E_INVALIDARG otherwise). For
    // Mode this is a plain write: SetMode also loads the mode's preset.
    HRESULT GetParam(DtsParam p, ULONG* value);
    HRESULT GetParam(DtsParam p, LONG* value);
    HRESULT GetParam(DtsParam p, float* value);
    HRESULT SetParam(DtsParam p, ULONG value);
    HRESULT SetParam(DtsParam p, LONG value);
    HRESULT SetParam(DtsParam p, float value);
    HRESULT GetGuidParam(DtsParam p, GUID* value);
    template <class V>
    static void RangeOf(DtsParam p, V* defaultValue, V* minimum, V* maximum) {
        const DtsParamInfo& info = DtsInfo(p);
        if (defaultValue)
            *defaultValue = V(info.defaultValue);
        if (minimum)
            *minimum = V(info.minimum);
        if (maximum)
            *maximum = V(info.maximum);
    }

    // The endpoint's system-effects switch, PKEY_AudioEndpoint_Disable_SysFx: unsigned, 0 to 1,
    // default 0.
    HRESULT GetSystemEffectsDisabled(ULONG* value);
    static void GetSystemEffectsDisabledRange(ULONG* defaultValue, ULONG* minimum, ULONG* maximum);
    HRESULT SetSystemEffectsDisabled(ULONG value);

    // --- Instance-addressed, without lock, range test or default ---------------------------------
    // S_OK with VT_EMPTY gives E_FAIL and leaves the out alone; a value of another type reads 0.
    HRESULT ReadBool(REFGUID key, ULONG* value, ULONG instance);
    HRESULT ReadInt(REFGUID key, LONG* value, ULONG instance);
    HRESULT ReadUInt(REFGUID key, ULONG* value, ULONG instance);
    HRESULT ReadFloat(REFGUID key, float* value, ULONG instance);
    // The text of a VT_LPWSTR value within `capacity` characters (terminator included); the
    // empty string for a value of another type.
    HRESULT ReadString(REFGUID key, LPWSTR buffer, UINT capacity, ULONG instance);
    HRESULT WriteBool(REFGUID key, ULONG value, ULONG instance);
    HRESULT WriteInt(REFGUID key, LONG value, ULONG instance);
    HRESULT WriteUInt(REFGUID key, ULONG value, ULONG instance);
    HRESULT WriteFloat(REFGUID key, float value, ULONG instance);
    // The caller's text is lent to the call: neither copied nor freed.
    HRESULT WriteString(REFGUID key, LPCWSTR text, ULONG instance);

    // --- The parameter block and the mode presets ------------------------------------------------
    // Each takes the lock for its whole run. A mode is 0 to 11; its preset slot is mode + 1, and
    // any other number uses slot 7 (mode 6's) with the defaults of the column for other modes.
    static int FillModeDefaults(ULONG mode, DtsParamBlock* block);
    static ULONG PresetSlotOf(ULONG mode);
    int ReadBlock(DtsParamBlock* block, ULONG instance);  // all but HeadphoneOutput
    int WriteBlock(const DtsParamBlock& block, ULONG instance);
    int WriteVisibleGroup(const DtsParamBlock& block, ULONG instance);
    int WriteTuningGroup(const DtsParamBlock& block, ULONG instance);
    int WriteExtraGroup(const DtsParamBlock& block, ULONG instance);
    int SaveVisibleGroupToPreset(ULONG mode);
    int SaveTuningGroupToPreset(ULONG mode);
    int LoadPreset(ULONG mode);
    int LoadPresetTuningGroup(ULONG mode);
    int GetPresetBlock(ULONG mode, DtsParamBlock* block);
    int StorePresetVisibleGroup(ULONG mode, const DtsParamBlock& block);
    int StorePresetTuningGroup(ULONG mode, const DtsParamBlock& block);
    int StorePresetExtraGroup(ULONG mode, const DtsParamBlock& block);
    int CopyPresetVisibleGroup(ULONG sourceMode, ULONG targetMode);
    int ResetPresetsVisibleGroup();
    // Loads the mode's preset (12 and above become 6) and writes the mode; that write's result.
    HRESULT SetMode(ULONG mode);

private:
    template <class V>
    HRESULT GetNumber(const PROPERTYKEY& key, DtsKind kind, double minimum, double maximum, double defaultValue,
                      V* value);
    template <class V>
    HRESULT SetNumber(const PROPERTYKEY& key, DtsKind kind, double minimum, double maximum, V value);
    HRESULT Write(const PROPERTYKEY& key, const CFxVariant& value);
    int WriteGroup(const DtsParamBlock& block, ULONG instance, DtsGroup group);

    IPropertyStore* m_store;
    CRITICAL_SECTION* m_lock;
};
