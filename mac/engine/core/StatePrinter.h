// A readable dump of a graph and of any described record, one line at a time, to a file or to
// the system's debug output. Lines are composed in one buffer shared by every printer: state is
// printed from one thread at a time.
#pragma once

#include <cstdio>

#include "mac/common/TypeProperties.h"
#include "mac/engine/core/SBPSpecs.h"

namespace HalvionQRT2 {

class CStatePrinter {
public:
    explicit CStatePrinter(std::FILE* file = nullptr, const char* indent = "  ")
        : m_pszIndent(indent), m_pFile(file) {}

    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintString(const char* text);
    void PrintObjectState(const char* name, const void* object,
                          const RunTimeTypeProperties::ITypeProperties* type);

    void Indent() { ++m_nLevel; }
    void Unindent() {
        if (m_nLevel > 0)
            --m_nLevel;
    }
    unsigned GetLevel() const { return m_nLevel; }

private:
    const char* m_pszIndent;
    unsigned m_nLevel = 0;
    std::FILE* m_pFile;
};

}  // namespace HalvionQRT2

namespace RunTimeTypeProperties {
template <>
struct TypeRegistration<HalvionQRT2::SBPAudioSpecs> {
    static constexpr const char* name = "HalvionQRT2::SBPAudioSpecs";
    static void Register(const ITypeProperties* self) {
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBPAudioSpecs, nBlockFrames, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBPAudioSpecs, nLog2BlockSize, self);
        RTTP_REGISTER_MEMBER(HalvionQRT2::SBPAudioSpecs, uAudioFrequency, self);
    }
};
template <>
struct TypeRegistration<HalvionQRT2::ESignalType> {
    static constexpr const char* name = "HalvionQRT2::ESignalType";
    static void Register(const ITypeProperties* self) {
        CEnumValue::Register("kSig_AnyType", uint64_t(int64_t(HalvionQRT2::kSig_AnyType)), self);
        CEnumValue::Register("kSig_Wave", HalvionQRT2::kSig_Wave, self);
        CEnumValue::Register("kSig_FreqReal", HalvionQRT2::kSig_FreqReal, self);
        CEnumValue::Register("kSig_FreqComplex", HalvionQRT2::kSig_FreqComplex, self);
    }
};
// The channel mask is printed as its bits; it has no members.
template <>
struct TypeRegistration<HalvionQRT2::ChanMask> {
    static constexpr const char* name = "HalvionQRT2::ChanMask";
    static void Register(const ITypeProperties* self) {}
};
}  // namespace RunTimeTypeProperties
