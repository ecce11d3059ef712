// Frequency-window 3D bases: the formatted form of a 3D base that the dynamic 3D FIR block looks
// directions up in. A spherical base formats every point's responses; the look-up answers, per
// output, which stored windows to mix with which gains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/core/SBPSpecs.h"
#include "mac/engine/spatial/FilterFormatter.h"
#include "mac/engine/spatial/IR3DBase.h"

namespace HalvionQRT2::FreqWin3DBase {

// Marks an output that no channel of the 3D base feeds. The spherical GetOutputMapping writes it
// and GenerateWindowLCs answers it with a count of 0; it is not a position and must not be used as
// one.
inline constexpr uint64_t kNoMapping = ~uint64_t(0);

// One output's window combination: capacity, count, then (from byte 32) the entries.
class CPointWindowLC {
public:
    struct Entry {
        uint64_t nOffset;  // floats, from the current filter block's formatted data
        float fGain;
    };
    // The entries start at a fixed 32 bytes, past the two 8-byte members, whatever
    // sizeof(CPointWindowLC) is. With 16-byte entries a capacity of 4 takes 32 + 4 × 16 = 96
    // bytes.
    static constexpr uint64_t kHeaderBytes = 32;
    static uint64_t GetBytes(uint64_t capacity) { return kHeaderBytes + sizeof(Entry) * capacity; }
    // Placement at 32-byte aligned memory of GetBytes(capacity) bytes.
    static CPointWindowLC* Init(void* memory, uint64_t capacity);

    uint64_t GetCapacity() const { return m_nCapacity; }
    uint64_t GetCount() const { return m_nCount; }
    // Clamps to the capacity, so a reader looping up to GetCount() stays inside the memory given
    // to Init.
    void SetCount(uint64_t count) { m_nCount = count < m_nCapacity ? count : m_nCapacity; }
    Entry& GetEntry(uint64_t i) { return Entries()[i]; }
    const Entry& GetEntry(uint64_t i) const { return Entries()[i]; }
    // The stored offset carries no block number: pFilterData of the call selects the block, so the
    // same combination can be reused from block to block.
    const float* GetWindow(const SBPCallData& callData, uint64_t i) const {
        return static_cast<const float*>(callData.pFilterData) + Entries()[i].nOffset;
    }
    float GetLinGain(uint64_t i) const { return Entries()[i].fGain; }

private:
    Entry* Entries() {
        return reinterpret_cast<Entry*>(reinterpret_cast<uint8_t*>(this) + kHeaderBytes);
    }
    const Entry* Entries() const {
        return reinterpret_cast<const Entry*>(reinterpret_cast<const uint8_t*>(this) +
                                              kHeaderBytes);
    }
    uint64_t m_nCapacity = 0;
    uint64_t m_nCount = 0;
};

// Copies the specs, but pRawData in them stays a borrowed pointer. Size queries and look-ups read
// the base image through it, so the image must outlive this object.
class AFreqWin3DBase {
public:
    explicit AFreqWin3DBase(const FormatterPreliminarySpecs& specs) : m_specs(specs) {}
    virtual ~AFreqWin3DBase() = default;
    virtual bool Handles(const FormatterPreliminarySpecs& specs) const = 0;
    virtual EErrorHolder Initialize() = 0;
    virtual EErrorHolder Format(const FormatterOperationData& data) const = 0;
    virtual uint64_t GetFormattedBytes() const = 0;
    virtual uint64_t GetWorkBufferBytes() const = 0;
    virtual uint64_t GetNumBlocks() const;
    virtual uint64_t GetBlockOffset(uint64_t k) const = 0;
    // Fills one combination per output and skips null pointers in windowLCs. The mapping should
    // come from GetOutputMapping of the same object, since its values are positions within that
    // base.
    virtual void Get3DPointFreqWin(const SphericalCoord& coord, uint64_t numOutputs,
                                   const uint64_t* outputMapping,
                                   CPointWindowLC* const* windowLCs) const = 0;
    // Upper bound on the entries of one combination. One made with a smaller capacity loses the
    // last windows of the mix.
    virtual uint64_t GetMaxNumWindows() const = 0;
    virtual void GetOutputMapping(const uint64_t* streamMask, uint64_t numOutputs,
                                  uint64_t* outputMapping) const = 0;

    uint64_t GetNumResampledSamples() const;
    const FormatterPreliminarySpecs& GetSpecs() const { return m_specs; }

protected:
    const AIR3DBase* GetBase() const { return static_cast<const AIR3DBase*>(m_specs.pRawData); }
    FormatterPreliminarySpecs m_specs;
};

// A base without windows: formatting writes nothing and look-ups set every count to 0, so callers
// need no special case.
class CFreqWin3DEmptyBase : public AFreqWin3DBase {
public:
    using AFreqWin3DBase::AFreqWin3DBase;
    bool Handles(const FormatterPreliminarySpecs& specs) const override;
    EErrorHolder Initialize() override { return eResult_NoError; }
    EErrorHolder Format(const FormatterOperationData&) const override { return eResult_NoError; }
    uint64_t GetFormattedBytes() const override { return 0; }
    uint64_t GetWorkBufferBytes() const override { return 0; }
    uint64_t GetNumBlocks() const override;
    uint64_t GetBlockOffset(uint64_t) const override { return 0; }
    void Get3DPointFreqWin(const SphericalCoord& coord, uint64_t numOutputs,
                           const uint64_t* outputMapping,
                           CPointWindowLC* const* windowLCs) const override;
    uint64_t GetMaxNumWindows() const override { return 1; }
    void GetOutputMapping(const uint64_t* streamMask, uint64_t numOutputs,
                          uint64_t* outputMapping) const override;
};

class CFreqWinSphericalBase : public AFreqWin3DBase {
public:
    // A ring of points at one elevation, fStep apart in azimuth. nFirst counts the points of the
    // rings before it in image order, so it still finds the ring's windows after the table has
    // been sorted by elevation.
    struct LevelSet {
        float fElevation;
        uint64_t nPoints;
        float fStep;
        uint64_t nFirst;
    };
    struct LevelSetSearchEntry {
        uint64_t nLevel;
        float fWeight;
    };
    // nMirrored is the point at the opposite azimuth on the same ring. Both indices are kept
    // because the choice between them falls later, per output, from the channel map.
    struct PointSearchEntry {
        LevelSetSearchEntry level;
        float fAzimuth;
        uint64_t nIndex;
        uint64_t nMirrored;
        float fWeight;
    };
    static const float ANGLE_EPSILON;

    // Sets out only on success, and the caller then owns the object; after a failed Initialize it
    // is deleted here.
    static EErrorHolder Create(const FormatterPreliminarySpecs& specs, AFreqWin3DBase*& out);

    explicit CFreqWinSphericalBase(const FormatterPreliminarySpecs& specs);
    ~CFreqWinSphericalBase() override;

    bool Handles(const FormatterPreliminarySpecs& specs) const override;
    EErrorHolder Initialize() override;
    EErrorHolder Format(const FormatterOperationData& data) const override;
    uint64_t GetFormattedBytes() const override;
    uint64_t GetWorkBufferBytes() const override;
    uint64_t GetBlockOffset(uint64_t k) const override;
    void Get3DPointFreqWin(const SphericalCoord& coord, uint64_t numOutputs,
                           const uint64_t* outputMapping,
                           CPointWindowLC* const* windowLCs) const override;
    // Two level sets times two points on each.
    uint64_t GetMaxNumWindows() const override { return 4; }
    void GetOutputMapping(const uint64_t* streamMask, uint64_t numOutputs,
                          uint64_t* outputMapping) const override;

    // Searches, exposed for tests. Return the number of entries written (at most 2).
    uint64_t FindLevelSets(float zenith, LevelSetSearchEntry* entries) const;
    uint64_t FindPoints(float azimuth, const LevelSetSearchEntry& level,
                        PointSearchEntry* entries) const;
    const LevelSet* GetLevelSets() const { return m_pLevelSets; }
    uint64_t GetNumLevelSets() const { return m_nLevelSets; }

private:
    const CIRSphericalBase* GetSpherical() const {
        return static_cast<const CIRSphericalBase*>(m_specs.pRawData);
    }
    void GenerateWindowLCs(const PointSearchEntry* points, uint64_t count, uint64_t numOutputs,
                           const uint64_t* outputMapping, CPointWindowLC* const* windowLCs) const;

    IRSphericalBase::CChanMapTable m_chanMap;
    // Owned; Initialize allocates it with SysMem::Alloc. Ascending elevation is an invariant that
    // FindLevelSets relies on.
    LevelSet* m_pLevelSets = nullptr;
    uint64_t m_nLevelSets = 0;
    // Distance between the windows of neighbouring points within one block.
    uint64_t m_nStride = 0;   // E × 2B floats
    uint64_t m_nOutputs = 0;  // M
};

}  // namespace HalvionQRT2::FreqWin3DBase
