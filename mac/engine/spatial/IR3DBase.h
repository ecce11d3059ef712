// The 3D impulse-response bases: the abstract base, the empty base that stands in a graph until
// a real base is loaded, and the spherical base read from a chunked little-endian image (rings
// of constant elevation, each a set of points with one response per channel).
//
// The image is outside input. The reader does its offset arithmetic in 64 bits and accepts an
// image only when the root header, every chunk header it reaches, every channel response's
// samples and the channel map's entries lie inside the image (responses and the map inside
// their own chunk: up to the next sibling, or the end of the parent). Everything that later
// walks an accepted image (the formatter, the look-ups) takes the same links, so it stays
// inside what was checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/spatial/ImpulseResponse.h"

namespace HalvionQRT2 {

struct FormatterPreliminarySpecs;
namespace FreqWin3DBase {
class AFreqWin3DBase;
}

// The tag of the filters' source data types (2: a 3D impulse-response base).
template <int TYPE>
struct FilterSourceBaseT {};

class AIR3DBase : public FilterSourceBaseT<2> {
public:
    virtual ~AIR3DBase() = default;
    virtual uint64_t GetNumExtendedBytes() const { return 0; }
    virtual EErrorHolder CreateFreqWinBase(const FormatterPreliminarySpecs& specs,
                                           FreqWin3DBase::AFreqWin3DBase*& out) const = 0;
    virtual uint64_t GetIRNumSamples() const = 0;
    virtual uint64_t GetOutputChannels() const = 0;
    virtual uint64_t GetWorkBufferBytes() const { return 0; }

    // The process-wide empty base: built on first use, never destroyed.
    static const AIR3DBase* GetDefaultBase();
};

class CEmptyIR3DBase : public AIR3DBase {
public:
    EErrorHolder CreateFreqWinBase(const FormatterPreliminarySpecs& specs,
                                   FreqWin3DBase::AFreqWin3DBase*& out) const override;
    uint64_t GetIRNumSamples() const override { return 8; }
    uint64_t GetOutputChannels() const override { return 0; }
};

namespace IRSphericalBase {

enum EDataChunk : uint32_t {
    kChunk_Root = 0x1,
    kChunk_Info = 0x11,
    kChunk_ChanMap = 0x21,
    kChunk_LevelSet = 0x31,
    kChunk_Point = 0x131,
    kChunk_PointIR = 0x1131,
};

inline constexpr uint64_t kChunkHeaderBytes = 16;
inline constexpr uint64_t kRootHeaderBytes = 56;
inline constexpr uint64_t kLevelSetHeaderBytes = 20;
inline constexpr uint64_t kPointIRHeaderBytes = 20;

// Little-endian fields at any alignment.
uint32_t ReadU32(const uint8_t* p);
uint64_t ReadU64(const uint8_t* p);
float ReadF32(const uint8_t* p);

// The view of one chunk header. `remaining` counts the bytes from the chunk's first byte to the
// end of the image; a link is followed only when its target header lies entirely inside.
class CDataChunk {
public:
    CDataChunk() = default;
    explicit CDataChunk(const uint8_t* chunk) : m_p(chunk) {}

    bool IsValid() const { return m_p != nullptr; }
    const uint8_t* GetPtr() const { return m_p; }
    uint32_t GetType() const { return ReadU32(m_p); }
    uint32_t GetNextOffset() const { return ReadU32(m_p + 8); }
    uint32_t GetFirstSubOffset() const { return ReadU32(m_p + 12); }

    CDataChunk GetNextChunk(uint64_t& remaining) const;
    CDataChunk GetFirstSubChunk(uint64_t& remaining) const;
    CDataChunk GetFirstSubChunk(EDataChunk type, uint64_t& remaining) const;

private:
    CDataChunk Follow(uint32_t offset, uint64_t& remaining) const;
    const uint8_t* m_p = nullptr;
};

// One channel's response at one point: a count at offset 16 and the samples from offset 20.
class CPointIR {
public:
    explicit CPointIR(CDataChunk chunk) : m_chunk(chunk) {}
    uint32_t GetNumSamples() const { return ReadU32(m_chunk.GetPtr() + 16); }
    // 4-byte aligned in every accepted image.
    const float* GetSamples() const {
        return reinterpret_cast<const float*>(m_chunk.GetPtr() + kPointIRHeaderBytes);
    }
    EErrorHolder Validate() const;

private:
    CDataChunk m_chunk;
};

// Which stored channel feeds each output channel; `nEntries` is how many entries the chunk holds.
class CChanMapTable {
public:
    CChanMapTable() = default;
    CChanMapTable(CDataChunk chunk, uint64_t entries) : m_chunk(chunk), m_nEntries(entries) {}
    bool IsValid() const { return m_chunk.IsValid(); }
    EErrorHolder GetChannelMapping(uint64_t channel, uint64_t& irChannel, bool& mirror) const;

private:
    CDataChunk m_chunk;
    uint64_t m_nEntries = 0;
};

inline constexpr uint32_t kMirrorFlag = 0x80000000u;

}  // namespace IRSphericalBase

class CIRSphericalBase : public AIR3DBase {
public:
    static constexpr uint64_t kUnset = ~uint64_t(0);

    CIRSphericalBase() = default;
    // The gathered copy: the image follows the object at the cursor.
    CIRSphericalBase(const CIRSphericalBase& source, void*& cursor);
    ~CIRSphericalBase() override;
    CIRSphericalBase& operator=(const CIRSphericalBase&) = delete;

    static EErrorHolder CreateFromBinBuffer(const void* image, uint64_t length,
                                            CIRSphericalBase*& out);
    static void Release(CIRSphericalBase* base);

    EErrorHolder FromBinBuffer(const void* image, uint64_t length);
    EErrorHolder Parse(const uint8_t* image, uint64_t length, bool owns);

    uint64_t GetNumExtendedBytes() const override { return m_nLength; }
    EErrorHolder CreateFreqWinBase(const FormatterPreliminarySpecs& specs,
                                   FreqWin3DBase::AFreqWin3DBase*& out) const override;
    uint64_t GetIRNumSamples() const override { return m_nMaxSamples; }
    uint64_t GetOutputChannels() const override;

    const uint8_t* GetImage() const { return m_pImage; }
    uint64_t GetLength() const { return m_nLength; }
    uint64_t GetNumLevelSets() const { return m_nLevelSets; }
    uint64_t GetNumPoints() const { return m_nPoints; }
    uint32_t GetSamplingFrequency() const;
    uint32_t GetChannelsPerPoint() const;
    // The first level set (invalid when there is none), with its remaining length.
    IRSphericalBase::CDataChunk GetFirstLevelSet(uint64_t& remaining) const;
    // The channel map table with as many entries as its chunk holds; invalid when absent.
    IRSphericalBase::CChanMapTable GetChanMapTable() const;

private:
    const uint8_t* m_pImage = nullptr;
    uint64_t m_nLength = 0;
    uint64_t m_nLevelSets = kUnset;
    uint64_t m_nPoints = kUnset;
    uint64_t m_nMaxSamples = kUnset;
    bool m_bOwnsImage = false;
};

}  // namespace HalvionQRT2
