// The sound-intensity direction monitor: no audio out. The input channels, each at its speaker's
// angle, make a pressure spectrum and two directional (x, y) spectra; their smoothed
// cross-spectra give a direction vector per bin. Two displays come from it: the radar (bars,
// each an angular sector with a level and a peak) and the cursor (the total direction and the
// level near it), reported through the static settings' callback at most once per interval.
#pragma once

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::VuvazOdizor2 {

// Sets the number of rows in afCosSin. GlobalSettings::afChanAngles has its own literal 64, so a
// higher limit here needs the same change there, or inputs past 63 have no angle to read.
inline constexpr size_t kMaxInputs = 64;
// Fixes the room in NotificationStorage. StaticSettings::nMaxBars is a free 64-bit count, so a bar
// count has to be held to 72 before it is used to index aBars.
inline constexpr size_t kStoredBars = 72;
inline constexpr size_t kStoredCursors = 2;

// The int32_t base keeps the enum at four bytes, which the sizes asserted for RadarModeSettings
// and CursorModeSettings count on.
enum ELevelScaling : int32_t {
    kLevelScaling_dB = 0,
    kLevelScaling_Amplitude = 1,
    kLevelScaling_Power = 2,
};

struct RadarBar {
    float fLevel;
    float fPeak;
};
struct Cursor {
    float fAngle;  // radians
    float fLevel;
};
// A plain view: pBars owns nothing and is valid only as long as the array behind it, with nBars as
// its length.
struct RadarData {
    RadarBar* pBars;
    uint64_t nBars;
};
struct CursorData {
    Cursor* pCursors;
    uint64_t nCursors;
};
// The callback gets this as const, but that covers only the two outer pointers. The records and
// bars they lead to are still writable, so a receiver has to treat them as read-only itself.
struct NotificationData {
    RadarData* pRadar;
    CursorData* pCursor;
};

using NotifCallback = void (*)(void* context, const NotificationData* data);

struct StaticSettings {
    SBPStaticSettingsBase header;
    NotifCallback notifCallback;
    uint64_t nMaxBars;
    uint64_t nMaxCursors;
};
// Pins the layout: 8 bytes of header, an 8-byte function pointer and two 8-byte counts, with no
// padding. A new field stops the build until the figure is changed on purpose.
static_assert(sizeof(StaticSettings) == 32);

struct DynamicRangeSettings {
    enum EDynRangeMode : int32_t { kDynRange_Static = 0, kDynRange_Adaptive = 1 };
    float fReferencedB = 94.0f;
    float fDynamicRangedB = 60.0f;
    EDynRangeMode eDynRangeMode = kDynRange_Static;
    float fStaticMaxdB = 114.0f;
    float fAdaptiveMaxdBRange = 40.0f;
};
static_assert(sizeof(DynamicRangeSettings) == 20);

struct EnhancerSettings {
    uint64_t uLoFreq = 0;
    uint64_t uHiFreq = 24000;
};

struct GlobalSettings {
    static const float DEF_ANGLES[18];

    float afChanAngles[64];
    DSP::CAudioDuration targetNotifInterval;
    float fAcousticSmoothTime = 0.05f;
    float fVisualSmoothTime = 0.15f;
    float fMaxPowDecayTime = 0.4f;
    DynamicRangeSettings dynamicRange;
    EnhancerSettings enhancer;

    GlobalSettings();
};
// 256 bytes of angles, 16 of duration, 12 for the three times, 20 of dynamic range and 16 of
// enhancer make 320. The first four end at 304, a multiple of 8, so the 64-bit enhancer fields
// need no padding.
static_assert(sizeof(GlobalSettings) == 320);

struct RadarModeSettings {
    uint64_t nBars = 24;
    ELevelScaling eScaling = kLevelScaling_Power;
    float fPeakDesSmoothTime = 1.0f;
    float fPeakAscSmoothTime = 0.08f;
};
// The fields take 20 bytes. The 64-bit nBars aligns the struct to 8, which adds 4 bytes of tail
// padding.
static_assert(sizeof(RadarModeSettings) == 24);

struct CursorModeSettings {
    // Declared here without its value, so the default of fAperture is read from this object when a
    // CursorModeSettings is built, not fixed in the code that includes the header.
    static const float DEF_APERTURE;
    uint64_t nCursors = 1;
    ELevelScaling eScaling = kLevelScaling_Power;
    float fAperture = DEF_APERTURE;
};
static_assert(sizeof(CursorModeSettings) == 16);

struct UserSettings {
    GlobalSettings globalSettings;
    RadarModeSettings radarModeSettings;
    CursorModeSettings cursorModeSettings;

    // Being const, it can only report a bad value through the returned holder, not correct it, so
    // the caller has to act on the result.
    EErrorHolder Validate(const SBPPersistentSpecs& specs) const;
};
// 320 + 24 + 16: the three parts follow each other without gaps, so a change in the size of one
// moves those after it.
static_assert(sizeof(UserSettings) == 360 && alignof(UserSettings) == 8);

// The bounds come in dB, but Scale takes a power, and what lies between them depends on eMode. Set
// the mode before SetBounds, and set the bounds again after a change of mode.
class CScalingInstanceData {
public:
    ELevelScaling eMode = kLevelScaling_Power;
    float fOffset = 0.0f;
    float fScale = 1.0f;

    // Bounds in dB, turned into the mode's unit.
    void SetBounds(float lo, float hi);
    // A power to [0, 1].
    float Scale(float power) const;
};

// Has no default values, unlike CScalingInstanceData, so the bounds have to be set before they are
// first read.
struct DynamicRangeInstanceData {
    float fLower, fUpper, fFloor, fCeiling;
    // The adaptive bounds after a display's magnitude sum.
    void Update(float magnitudeSum, float decay, float dynamicRange);
};

struct GlobalInstanceData {
    float afCosSin[kMaxInputs][2];
    uint64_t nInterval;
    uint64_t nLastIndex;
    uint64_t nPrevFrames;
    uint64_t nFrameDelta;
    float fAcousticCoef;
    float fVisualCoef;
    float fDecayCoef;
    float fPowerNorm;
    DynamicRangeInstanceData range;
    uint8_t bSkip;
    uint8_t bInitialized;
};

struct RadarModeInstanceData {
    CScalingInstanceData scaling;
    float fPeakFall, fPeakRise, fBars;
};

struct CursorModeInstanceData {
    float fApertureOffset, fApertureGain;
    CScalingInstanceData scaling;
};

// Keeps the records and their arrays in one piece, so a notification needs no allocation. Once its
// pointers are aimed at its own members, a bytewise copy would still point into the old storage.
struct NotificationStorage {
    NotificationData head;
    RadarData radar;
    RadarBar aBars[kStoredBars];
    CursorData cursor;
    Cursor aCursors[kStoredCursors];
};

struct WorkBufferData {
    float* ap[9];
    void* pLastAddress;
};

struct UnitInstanceData {
    GlobalInstanceData global;
    RadarModeInstanceData radar;
    CursorModeInstanceData cursor;
    NotificationStorage notification;
    WorkBufferData work;

    // B + 1 floats behind the record, from a 32-byte boundary.
    float* EnhancerMask() {
        // Adding 31 and clearing the low five bits rounds up to a multiple of 32. A record ending
        // at 0x1008 gives 0x1027, then 0x1020, and one ending at 0x1020 stays there. The unit
        // instance therefore needs up to 31 spare bytes as well as the mask's 4 * (B + 1).
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(this + 1) + 31) &
                                        ~uintptr_t(31));
    }
};

struct SmoothingData {
    float* ap[9];
};

}  // namespace HalvionQRT2::SBP::VuvazOdizor2

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::ELevelScaling> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::ELevelScaling";
    // An enum has no members to register, so its name alone makes up the registration.
    static void Register(const ITypeProperties*) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::DynamicRangeSettings::EDynRangeMode> {
    static constexpr const char* name =
        "HalvionQRT2::SBP::VuvazOdizor2::DynamicRangeSettings::EDynRangeMode";
    static void Register(const ITypeProperties*) {}
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::DynamicRangeSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::DynamicRangeSettings";
    // The members are listed by hand, here and in the registrations below, so a field added to a
    // struct stays unregistered until it gets its own line.
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::DynamicRangeSettings;
        RTTP_REGISTER_MEMBER(T, fReferencedB, self);
        RTTP_REGISTER_MEMBER(T, fDynamicRangedB, self);
        RTTP_REGISTER_MEMBER(T, eDynRangeMode, self);
        RTTP_REGISTER_MEMBER(T, fStaticMaxdB, self);
        RTTP_REGISTER_MEMBER(T, fAdaptiveMaxdBRange, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::EnhancerSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::EnhancerSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::EnhancerSettings;
        RTTP_REGISTER_MEMBER(T, uLoFreq, self);
        RTTP_REGISTER_MEMBER(T, uHiFreq, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::GlobalSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::GlobalSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::GlobalSettings;
        RTTP_REGISTER_MEMBER(T, afChanAngles, self);
        RTTP_REGISTER_MEMBER(T, targetNotifInterval, self);
        RTTP_REGISTER_MEMBER(T, fAcousticSmoothTime, self);
        RTTP_REGISTER_MEMBER(T, fVisualSmoothTime, self);
        RTTP_REGISTER_MEMBER(T, fMaxPowDecayTime, self);
        RTTP_REGISTER_MEMBER(T, dynamicRange, self);
        RTTP_REGISTER_MEMBER(T, enhancer, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::RadarModeSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::RadarModeSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::RadarModeSettings;
        RTTP_REGISTER_MEMBER(T, nBars, self);
        RTTP_REGISTER_MEMBER(T, eScaling, self);
        RTTP_REGISTER_MEMBER(T, fPeakDesSmoothTime, self);
        RTTP_REGISTER_MEMBER(T, fPeakAscSmoothTime, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::CursorModeSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::CursorModeSettings";
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::CursorModeSettings;
        RTTP_REGISTER_MEMBER(T, nCursors, self);
        RTTP_REGISTER_MEMBER(T, eScaling, self);
        RTTP_REGISTER_MEMBER(T, fAperture, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::SBP::VuvazOdizor2::UserSettings> {
    static constexpr const char* name = "HalvionQRT2::SBP::VuvazOdizor2::UserSettings";
    // Registers the three parts as whole members. Their own fields come from the specialisations
    // above, so a new nested settings type needs one too.
    static void Register(const ITypeProperties* self) {
        using T = HalvionQRT2::SBP::VuvazOdizor2::UserSettings;
        RTTP_REGISTER_MEMBER(T, globalSettings, self);
        RTTP_REGISTER_MEMBER(T, radarModeSettings, self);
        RTTP_REGISTER_MEMBER(T, cursorModeSettings, self);
    }
};
}  // namespace RunTimeTypeProperties

namespace HalvionQRT2::SBP::VuvazOdizor2 {

using Traits = ProcessorTraitsT<ProcessorPropertiesT<0, 1, kSig_FreqReal, kSig_AnyType, 0, 0, 1>,
                                StaticSettings, UserSettings, UnitInstanceData, SmoothingData,
                                float, void, void, void>;

// Has no fields, and its methods are const. What lasts between calls has to live in the memory
// that the state or call record points to.
class CProcessor : public ASignalBlockProcessorT<Traits> {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Initialize(const SBPStateData& state) const override;
    void Process(const SBPCallData& call) const override;
    size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const override;
    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override;
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override;
    void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                           DSP::CHelper::CFeatureSet& needs) const override;

    // Const for the processor only: its results go into the instance memory reached through state.
    void ApplyUserSettings(const SBPStateData& state) const;
};

}  // namespace HalvionQRT2::SBP::VuvazOdizor2
