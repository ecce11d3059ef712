// The signal block processor interface. One immutable instance per kind is shared by every unit
// of every engine; everything that changes lives in memory the unit allocates from the sizes the
// processor reports and hands back on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "mac/common/Log.h"
#include "mac/common/Result.h"
#include "mac/common/TypeProperties.h"
#include "mac/engine/core/AudioDuration.h"
#include "mac/engine/core/DSPHelper.h"
#include "mac/engine/core/QRTMemory.h"
#include "mac/engine/core/SBPSpecs.h"
#include "mac/engine/core/StatePrinter.h"

namespace HalvionQRT2 {

enum ESignalBlockProcessor : int32_t {
    eSBP_PassThrough = 0,
    eSBP_Mix = 1,
    eSBP_Delay = 2,
    eSBP_Dispatch = 3,
    eSBP_FFTFirst = 4,
    eSBP_FFTLast = 15,
    eSBP_FIR = 16,
    eSBP_BiQuad = 18,
    eSBP_UpMix3From2 = 19,
    eSBP_Clarity = 20,
    eSBP_Compressor = 21,
    eSBP_Equalizer = 22,
    eSBP_VUMeter = 23,
    eSBP_VirtualBassBoost = 24,
    eSBP_VBBCompressor = 25,
    eSBP_ClickSuppressor = 26,
    eSBP_AmbientNR = 27,
    eSBP_ParametricEQ = 28,
    eSBP_ChannelDetector = 29,
    eSBP_Dynamic3DFIR = 30,
    eSBP_VuvazOdizor = 31,
    eSBP_MBCompressor = 32,
    eSBP_GainMatrix = 33,
    eSBP_BeamForming = 34,
    eSBP_VuvazOdizor2 = 35,
    eSBP_UpMix8FromAny = 36,
    eSBP_Count = 38,
};

enum ESBPProperty : int32_t {
    eSBPProp_HasGain = 0,
    eSBPProp_ForceChannels = 1,
    eSBPProp_SigTypeIn = 2,
    eSBPProp_SigTypeOut = 3,
    eSBPProp_Bypassable = 4,
    eSBPProp_FilterInputType = 5,
    eSBPProp_IsMonitor = 6,
};

// A size: bit 31 clear, a byte count; set, nBlockFrames × numerator (bits 24-30) ÷ denominator
// (bits 16-22) + constant (bits 0-15).
struct USizeDesc {
    uint32_t word;

    static constexpr USizeDesc Bytes(uint32_t n) { return {n & 0x7FFFFFFFu}; }
    static constexpr USizeDesc Frames(uint32_t numerator, uint32_t denominator, uint32_t constant) {
        return {0x80000000u | (numerator & 0x7F) << 24 | (denominator & 0x7F) << 16 |
                (constant & 0xFFFF)};
    }
};

// The empty record of a block without user settings (or without instance data).
struct NoData {};

class ASignalBlockProcessor {
public:
    virtual ~ASignalBlockProcessor() {}

    virtual EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const = 0;
    virtual EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                          size_t bytes) const;
    virtual EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings,
                                               size_t& nBytes, size_t& nBaseBytes) const;
    virtual EErrorHolder InitAllocExternalBuffer(const SBPExtMemAllocSpecs& specs,
                                                 const void* current, void*& result) const;
    virtual void FreeExternalBuffer(void* buffer) const;
    virtual void Initialize(const SBPStateData& state) const;
    virtual void Process(const SBPCallData& call) const = 0;
    virtual void Bypass(const SBPCallData& call) const;
    virtual void Flush(const SBPStateData& state) const;
    virtual size_t GetNumBlocks(const SBPClippingSpecs& specs) const;
    virtual size_t GetNumPrevFrames(const SBPUnitSpecs& specs) const;
    virtual size_t GetNumSavedFrames(const SBPUnitSpecs& specs) const;
    virtual size_t GetWorkBufferBytes(const SBPUnitSpecs& specs) const;
    virtual size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const;
    virtual size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const;
    virtual size_t GetNumLatencyFrames(const SBPUnitSpecs& specs) const;
    virtual void GetDSPHelperNeeds(const SBPUnitSpecs& specs,
                                   DSP::CHelper::CFeatureSet& needs) const;
    virtual void PrintState(CStatePrinter* printer, const void* settings, size_t bytes) const;
    // The base answer: 0 for properties 5 and 6, all bits set for any other.
    virtual int64_t GetProperty(ESBPProperty property) const = 0;
    virtual void PrintStateDetails(CStatePrinter* printer, const void* settings,
                                   size_t bytes) const;

    bool HasGain() const { return GetProperty(eSBPProp_HasGain) != 0; }
    bool ForceChannels() const { return GetProperty(eSBPProp_ForceChannels) != 0; }
    ESignalType GetSigTypeIn() const { return ESignalType(GetProperty(eSBPProp_SigTypeIn)); }
    ESignalType GetSigTypeOut() const { return ESignalType(GetProperty(eSBPProp_SigTypeOut)); }
    bool Bypassable() const { return GetProperty(eSBPProp_Bypassable) != 0; }
    int64_t GetFilterInputType() const { return GetProperty(eSBPProp_FilterInputType); }
    bool IsMonitor() const { return GetProperty(eSBPProp_IsMonitor) != 0; }

    // The singleton of a kind; code 10 for an unknown id, 11 for a kind without a block.
    static EErrorHolder GetSBP(ESignalBlockProcessor id, const ASignalBlockProcessor*& result);
    // Saturates at the largest size instead of wrapping.
    static size_t GetItemNumBytes(const USizeDesc& desc, const SBPUnitSpecs& specs);
    static uint64_t SysMaskFromLocalMask(const ChanMask& local, const SBPStateData& state,
                                         bool output);
    static uint64_t LocalMaskFromSysMask(const ChanMask& system, const SBPStateData& state,
                                         bool output);
    static size_t LocalChanFromSysChan(size_t systemChannel, const SBPStateData& state,
                                       bool output);
};

// The one instance of a processor class, made under a guarded first-use initialisation; null
// for void.
template <typename T>
const ASignalBlockProcessor* GetSingleton() {
    if constexpr (std::is_void_v<T>) {
        return nullptr;
    } else {
        static const T s_instance;
        return &s_instance;
    }
}

// Buffer helpers of the blocks: overwrite or add n floats, scaled by g unless g is exactly 1.
void WriteChannel(float* out, const float* in, size_t n, float g, bool overwrite);

// ---------------------------------------------------------------------------------------------
// Gathered copies: an object and the arrays it points to in one engine allocation.

// Marks a type whose copy constructor takes the free space for its arrays and advances it; such a
// type also answers GetArrayBytes().
struct HasGatheredCopy {};

namespace GatheredCopy {

template <typename T>
size_t GetNumBytes(const T& object) {
    if constexpr (std::is_base_of_v<HasGatheredCopy, T>) {
        const size_t arrays = object.GetArrayBytes();
        return arrays == 0 ? sizeof(T) : SatAdd(sizeof(T) + 32, arrays);
    } else {
        return sizeof(T);
    }
}

template <typename T>
T* Copy(const T& object, void* destination) {
    if (destination == nullptr) {
        return nullptr;
    }
    if constexpr (std::is_base_of_v<HasGatheredCopy, T>) {
        uint8_t* cursor = reinterpret_cast<uint8_t*>(
            QRTAlign(reinterpret_cast<uintptr_t>(destination) + sizeof(T)));
        return new (destination) T(object, cursor);
    } else {
        return new (destination) T(object);
    }
}

template <typename T>
T* Duplicate(const T& object) {
    return Copy(object, QRTAlloc(GetNumBytes(object)));
}

}  // namespace GatheredCopy

// The client copies of records whose types live elsewhere (defined in ClientSettingsCopies.cpp):
// the 3D FIR directions clamped to valid ones, impulse responses and spherical bases with their
// samples or image gathered into a memory buffer.
struct ImpulseResponse;
class CIRSphericalBase;
namespace SBP::Dynamic3DFIR {
struct UserSettings;
}

namespace GatheredCopy {

template <>
SBP::Dynamic3DFIR::UserSettings* Copy<SBP::Dynamic3DFIR::UserSettings>(
    const SBP::Dynamic3DFIR::UserSettings& settings, void* destination);
template <>
size_t GetNumBytes<ImpulseResponse>(const ImpulseResponse& ir);
template <>
ImpulseResponse* Copy<ImpulseResponse>(const ImpulseResponse& ir, void* destination);
template <>
size_t GetNumBytes<CIRSphericalBase>(const CIRSphericalBase& base);
template <>
CIRSphericalBase* Copy<CIRSphericalBase>(const CIRSphericalBase& base, void* destination);
// Into memory the buffer gives for the operation: its refusal is passed back unchanged (nothing
// written); the copy's address goes to `copy` when it is given.
EResult Duplicate(const ImpulseResponse& ir, CMemBuffer& buffer, EBufferOperation operation,
                  size_t* extra = nullptr, ImpulseResponse** copy = nullptr);
EResult Duplicate(const CIRSphericalBase& base, CMemBuffer& buffer, EBufferOperation operation,
                  size_t* extra = nullptr, CIRSphericalBase** copy = nullptr);

}  // namespace GatheredCopy

// ---------------------------------------------------------------------------------------------
// The generic base most blocks use.

template <int64_t HasGainV, int64_t ForceChannelsV, ESignalType SigIn, ESignalType SigOut,
          int64_t BypassableV, int64_t FilterInputTypeV, int64_t IsMonitorV>
struct ProcessorPropertiesT {
    static constexpr int64_t values[7] = {HasGainV,        ForceChannelsV, int64_t(SigIn),
                                          int64_t(SigOut), BypassableV,    FilterInputTypeV,
                                          IsMonitorV};
};

template <typename Properties_, typename StaticSettings_, typename UserSettings_,
          typename UnitInstanceData_, typename BlockInstanceData_, typename WorkElement_,
          typename ExternalObj_, typename FilterElement_, typename FilterSource_>
struct ProcessorTraitsT {
    using Properties = Properties_;
    using StaticSettings = StaticSettings_;
    using UserSettings = UserSettings_;
    using UnitInstanceData = UnitInstanceData_;
    using BlockInstanceData = BlockInstanceData_;
    using WorkElement = WorkElement_;
    using ExternalObj = ExternalObj_;
    using FilterElement = FilterElement_;
    using FilterSource = FilterSource_;
};

template <typename T>
constexpr size_t RecordBytes() {
    if constexpr (std::is_void_v<T> || std::is_same_v<T, NoData>) {
        return 0;
    } else {
        return sizeof(T);
    }
}

template <typename Traits>
class ASignalBlockProcessorT : public ASignalBlockProcessor {
public:
    using Properties = typename Traits::Properties;
    using StaticSettings = typename Traits::StaticSettings;
    using UserSettings = typename Traits::UserSettings;
    using UnitInstanceData = typename Traits::UnitInstanceData;
    using BlockInstanceData = typename Traits::BlockInstanceData;
    using ExternalObj = typename Traits::ExternalObj;

    virtual EErrorHolder InitAllocExternalObj(const SBPExtMemAllocSpecs& specs,
                                              const ExternalObj* current,
                                              ExternalObj*& result) const {
        return eResult_NoError;
    }
    virtual void FreeExternalObj(ExternalObj* object) const {}

    int64_t GetProperty(ESBPProperty property) const override {
        if (property >= 0 && property <= 6) {
            return Properties::values[property];
        }
        return ASignalBlockProcessor::GetProperty(property);
    }

    EErrorHolder ValidateSettings(const SBPPersistentSpecs& specs, const void* settings,
                                  size_t bytes) const override {
        if constexpr (std::is_same_v<UserSettings, NoData>) {
            return eResult_NoError;
        } else {
            if (settings == nullptr || bytes < sizeof(UserSettings)) {
                return Common::NewError("ValidateSettings", eResult_InvalidParameter,
                                        "Invalid size of block processor user settings");
            }
            if constexpr (requires(const UserSettings& u) { u.Validate(specs); }) {
                return static_cast<const UserSettings*>(settings)->Validate(specs);
            } else {
                return eResult_NoError;
            }
        }
    }

    EErrorHolder InitAllocUserSettings(const SBPInitSpecs& specs, void*& settings, size_t& nBytes,
                                       size_t& nBaseBytes) const override {
        settings = nullptr;
        nBytes = nBaseBytes = 0;
        if constexpr (!std::is_same_v<UserSettings, NoData>) {
            const UserSettings defaults{};
            settings = GatheredCopy::Duplicate(defaults);
            if (settings == nullptr) {
                return Common::NewError("InitAllocUserSettings", eResult_OutOfMemory,
                                        "No memory for the user settings");
            }
            nBytes = GatheredCopy::GetNumBytes(defaults);
            nBaseBytes = sizeof(UserSettings);
        }
        return eResult_NoError;
    }

    EErrorHolder InitAllocExternalBuffer(const SBPExtMemAllocSpecs& specs, const void* current,
                                         void*& result) const override {
        ExternalObj* made = reinterpret_cast<ExternalObj*>(result);
        EErrorHolder r =
            InitAllocExternalObj(specs, static_cast<const ExternalObj*>(current), made);
        result = const_cast<void*>(static_cast<const void*>(made));
        return r;
    }
    void FreeExternalBuffer(void* buffer) const override {
        FreeExternalObj(static_cast<ExternalObj*>(buffer));
    }

    size_t GetUnitInstanceBytes(const SBPUnitSpecs& specs) const override {
        return RecordBytes<UnitInstanceData>();
    }
    size_t GetBlockInstanceBytes(const SBPUnitSpecs& specs) const override {
        return RecordBytes<BlockInstanceData>();
    }

    void PrintStateDetails(CStatePrinter* printer, const void* settings,
                           size_t bytes) const override {
        if (printer != nullptr) {
            printer->PrintObjectState("UserSettings", settings,
                                      RunTimeTypeProperties::DescriptionOf<UserSettings>());
        }
    }

    // The block's static settings record, or null when the unit has none (or a short one).
    static const StaticSettings* GetStaticSettings(const SBPInitSpecs& specs) {
        if constexpr (std::is_void_v<StaticSettings>) {
            return nullptr;
        } else {
            return specs.pStaticSettings != nullptr
                       ? specs.pStaticSettings->template GetSettingsAs<StaticSettings>()
                       : nullptr;
        }
    }
};

namespace SBP::PassThrough {
class CProcessor : public ASignalBlockProcessor {
public:
    EErrorHolder ValidateSpecs(const SBPUnitSpecs& specs) const override;
    void Process(const SBPCallData& call) const override;
    int64_t GetProperty(ESBPProperty property) const override;
};
}  // namespace SBP::PassThrough

}  // namespace HalvionQRT2
