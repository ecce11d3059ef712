/*
 * Reads a spherical impulse-response base from a little-endian chunk image and answers questions
 * about it. FromBinBuffer copies the caller's bytes; Parse walks the copy from the root through
 * level sets and points down to the channel responses, and stores its totals once the whole walk
 * has passed. The accessors then follow links straight from the stored image, so they rely on
 * Parse having accepted it. Each walk carries a count of the bytes left, which Follow checks and
 * lowers. The empty base makes its windows from the specs alone.
 */
#include <cstring>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/spatial/FilterFormatter.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/IR3DBase.h"

namespace HalvionQRT2 {

namespace IRSphericalBase {

// Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
// reach the sign bit. The bytes 01 00 00 80 give 0x80000001.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p) {
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

float ReadF32(const uint8_t* p) {
    const uint32_t bits = ReadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

CDataChunk CDataChunk::Follow(uint32_t offset, uint64_t& remaining) const {
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap past the test. With 100
    // bytes remaining, offset 84 is the last one accepted, since 84 + 16 = 100. An offset of 0
    // means there is no link.
    if (m_p == nullptr || offset == 0 || uint64_t(offset) + kChunkHeaderBytes > remaining) {
        return CDataChunk();
    }
    // The count now starts at the target chunk. An accepted offset is at least 1, so the count
    // shrinks with each link and a walk must end.
    remaining -= offset;
    return CDataChunk(m_p + offset);
}

CDataChunk CDataChunk::GetNextChunk(uint64_t& remaining) const {
    return Follow(GetNextOffset(), remaining);
}

CDataChunk CDataChunk::GetFirstSubChunk(uint64_t& remaining) const {
    return Follow(GetFirstSubOffset(), remaining);
}

// Runs along the siblings until the type matches. The count may have been lowered even when
// nothing is found, so Parse resets it before it searches from the root again.
CDataChunk CDataChunk::GetFirstSubChunk(EDataChunk type, uint64_t& remaining) const {
    CDataChunk chunk = GetFirstSubChunk(remaining);
    while (chunk.IsValid() && chunk.GetType() != type) {
        chunk = chunk.GetNextChunk(remaining);
    }
    return chunk;
}

EErrorHolder CPointIR::Validate() const {
    // The link to the first sub-chunk also gives the size of the sample area: an offset of 1044
    // leaves room for (1044 - 20) / 4 = 256 samples.
    const uint64_t declared = (uint64_t(m_chunk.GetFirstSubOffset()) - 20) / 4;
    if (declared < GetNumSamples()) {
        return Common::NewError("Validate", eResult_OutOfBounds, "Invalid number of samples");
    }
    return eResult_NoError;
}

EErrorHolder CChanMapTable::GetChannelMapping(uint64_t channel, uint64_t& irChannel,
                                              bool& mirror) const {
    const uint64_t declared = (uint64_t(m_chunk.GetFirstSubOffset()) - 20) / 4;
    if (!m_chunk.IsValid() || channel >= declared || channel >= m_nEntries) {
        return Common::NewError("GetChannelMapping", eResult_OutOfBounds,
                                "The IR base does not hold mapping information for channel %u",
                                unsigned(channel));
    }
    // The top bit is the mirror flag and the other 31 bits are the stored channel, so an entry of
    // 0x80000001 gives channel 1 with mirror set.
    const uint32_t entry = ReadU32(m_chunk.GetPtr() + kChunkHeaderBytes + 4 * channel);
    irChannel = entry & ~kMirrorFlag;
    mirror = (entry & kMirrorFlag) != 0;
    return eResult_NoError;
}

}  // namespace IRSphericalBase

namespace {

using namespace IRSphericalBase;

// Where a chunk ends: at its next sibling when that link can be followed and lies inside the
// parent, else at the parent's end. Offsets count from the image's first byte.
uint64_t ChunkEnd(const uint8_t* image, CDataChunk chunk, uint64_t remaining, uint64_t parentEnd) {
    // The result can lie before the chunk's own start when the chunk stands beyond its parent's
    // end; Parse tests a response for that before it subtracts.
    const uint64_t start = uint64_t(chunk.GetPtr() - image);
    uint64_t r = remaining;
    const CDataChunk next = chunk.GetNextChunk(r);
    if (next.IsValid()) {
        const uint64_t end = start + chunk.GetNextOffset();
        return end < parentEnd ? end : parentEnd;
    }
    return parentEnd;
}

EErrorHolder ImageFault(const char* text) {
    return Common::NewError("Parse", eResult_OutOfBounds, "%s", text);
}

}  // namespace

const AIR3DBase* AIR3DBase::GetDefaultBase() {
    static const CEmptyIR3DBase* const s_pBase = new CEmptyIR3DBase();
    return s_pBase;
}

EErrorHolder CEmptyIR3DBase::CreateFreqWinBase(const FormatterPreliminarySpecs& specs,
                                               FreqWin3DBase::AFreqWin3DBase*& out) const {
    FreqWin3DBase::AFreqWin3DBase* base =
        new (std::nothrow) FreqWin3DBase::CFreqWin3DEmptyBase(specs);
    if (base == nullptr) {
        return Common::NewError("CreateFreqWinBase", eResult_OutOfMemory, nullptr);
    }
    out = base;
    return eResult_NoError;
}

// The caller provides at least m_nLength writable bytes at the cursor. The copy does not own them,
// so its destructor leaves the block they belong to alone.
CIRSphericalBase::CIRSphericalBase(const CIRSphericalBase& source, void*& cursor)
    : AIR3DBase(),
      m_pImage(static_cast<const uint8_t*>(cursor)),
      m_nLength(source.m_nLength),
      m_nLevelSets(source.m_nLevelSets),
      m_nPoints(source.m_nPoints),
      m_nMaxSamples(source.m_nMaxSamples),
      m_bOwnsImage(false) {
    if (m_nLength != 0) {
        SysMem::Copy(cursor, source.m_pImage, m_nLength);
    }
    cursor = static_cast<uint8_t*>(cursor) + m_nLength;
}

CIRSphericalBase::~CIRSphericalBase() {
    if (m_bOwnsImage) {
        SysMem::Free(const_cast<uint8_t*>(m_pImage));
    }
}

EErrorHolder CIRSphericalBase::CreateFromBinBuffer(const void* image, uint64_t length,
                                                   CIRSphericalBase*& out) {
    CIRSphericalBase* base = new (std::nothrow) CIRSphericalBase();
    if (base == nullptr) {
        return Common::NewError("CreateFromBinBuffer", eResult_OutOfMemory, nullptr);
    }
    if (EErrorHolder e = base->FromBinBuffer(image, length)) {
        delete base;
        return e;
    }
    out = base;
    return eResult_NoError;
}

void CIRSphericalBase::Release(CIRSphericalBase* base) {
    delete base;
}

EErrorHolder CIRSphericalBase::FromBinBuffer(const void* image, uint64_t length) {
    if (image == nullptr || length < kRootHeaderBytes) {
        return ImageFault("The IR base image is shorter than its root header");
    }
    uint8_t* copy = static_cast<uint8_t*>(SysMem::Alloc(length));
    if (copy == nullptr) {
        return Common::NewError("FromBinBuffer", eResult_OutOfMemory, nullptr);
    }
    SysMem::Copy(copy, image, length);
    // Parse takes the copy over as its last act, so after an error it is still this method's to
    // free. A base loaded earlier stays usable, because a refused image changes no member.
    if (EErrorHolder e = Parse(copy, length, true)) {
        SysMem::Free(copy);
        return e;
    }
    return eResult_NoError;
}

// With owns false the image is borrowed and has to outlive this object. An image without a level
// set is accepted and gives zero level sets, points and samples.
EErrorHolder CIRSphericalBase::Parse(const uint8_t* image, uint64_t length, bool owns) {
    if (image == nullptr || length < kRootHeaderBytes) {
        return ImageFault("The IR base image is shorter than its root header");
    }
    const CDataChunk root(image);
    const uint64_t expected = ReadU32(image + 52);
    const uint64_t mask = ReadU64(image + 40);

    // The channel map, wherever it stands, must hold one entry per output channel.
    uint64_t remaining = length;
    const CDataChunk map = root.GetFirstSubChunk(kChunk_ChanMap, remaining);
    if (map.IsValid()) {
        const uint64_t end = ChunkEnd(image, map, remaining, length);
        const uint64_t start = uint64_t(map.GetPtr() - image);
        // One set bit in the mask is one output channel, so a mask of 0x3 needs 16 + 4 * 2 = 24
        // bytes.
        const uint64_t need = kChunkHeaderBytes + 4 * uint64_t(std::popcount(mask));
        if (end - start < need) {
            return ImageFault("The channel map table is shorter than the output channel mask");
        }
    }

    uint64_t levelSets = 0;
    uint64_t points = 0;
    uint64_t maxSamples = 0;
    remaining = length;
    CDataChunk level = root.GetFirstSubChunk(kChunk_LevelSet, remaining);
    uint64_t levelRemaining = remaining;
    while (level.IsValid()) {
        ++levelSets;
        const uint64_t levelStart = uint64_t(level.GetPtr() - image);
        const uint64_t levelEnd = ChunkEnd(image, level, levelRemaining, length);
        if (levelEnd - levelStart < kLevelSetHeaderBytes) {
            return ImageFault("Truncated level set");
        }
        uint64_t pointRemaining = levelRemaining;
        CDataChunk point = level.GetFirstSubChunk(pointRemaining);
        if (!point.IsValid()) {
            return Common::NewError("Parse", eResult_OutOfBounds, "Empty level set");
        }
        uint64_t ring = 0;
        while (point.IsValid()) {
            ++ring;
            const uint64_t pointEnd = ChunkEnd(image, point, pointRemaining, levelEnd);
            uint64_t irRemaining = pointRemaining;
            CDataChunk ir = point.GetFirstSubChunk(irRemaining);
            uint64_t channels = 0;
            while (ir.IsValid()) {
                const uint64_t irStart = uint64_t(ir.GetPtr() - image);
                const uint64_t irEnd = ChunkEnd(image, ir, irRemaining, pointEnd);
                // These tests come before Validate because the count it reads sits at offset 16,
                // just past the bytes a followed link vouches for. Testing irEnd < irStart first
                // keeps the unsigned subtraction from wrapping. Samples start 20 bytes in, so a
                // start divisible by 4 puts them on such an offset too.
                if (irStart % 4 != 0 || irEnd < irStart || irEnd - irStart < kPointIRHeaderBytes) {
                    return ImageFault("Misplaced channel impulse response");
                }
                const CPointIR response(ir);
                if (EErrorHolder e = response.Validate()) {
                    return e;
                }
                const uint64_t n = response.GetNumSamples();
                if ((irEnd - irStart - kPointIRHeaderBytes) / 4 < n) {
                    return ImageFault("A channel impulse response reaches beyond its chunk");
                }
                if (n > maxSamples) {
                    maxSamples = n;
                }
                ++channels;
                ir = ir.GetNextChunk(irRemaining);
            }
            // With equal channel counts each point takes the same space in the windows, which
            // FormatterTest uses to turn an offset into a point number.
            if (channels != expected) {
                return Common::NewError("Parse", eResult_InvalidParameter,
                                        "Point %u of elevation %u has %u channels (%u expected)",
                                        unsigned(ring), unsigned(levelSets), unsigned(channels),
                                        unsigned(expected));
            }
            point = point.GetNextChunk(pointRemaining);
        }
        points += ring;
        level = level.GetNextChunk(levelRemaining);
    }

    // Members change from here on, after the last possible refusal. The pointer comparison keeps a
    // second Parse of the image already held from freeing it.
    if (m_bOwnsImage && m_pImage != image) {
        SysMem::Free(const_cast<uint8_t*>(m_pImage));
    }
    m_pImage = image;
    m_nLength = length;
    m_nLevelSets = levelSets;
    m_nPoints = points;
    m_nMaxSamples = maxSamples;
    m_bOwnsImage = owns;
    return eResult_NoError;
}

EErrorHolder CIRSphericalBase::CreateFreqWinBase(const FormatterPreliminarySpecs& specs,
                                                 FreqWin3DBase::AFreqWin3DBase*& out) const {
    return FreqWin3DBase::CFreqWinSphericalBase::Create(specs, out);
}

uint64_t CIRSphericalBase::GetOutputChannels() const {
    // This is a bit mask of channels, not their number. The length test yields 0 while no image is
    // loaded.
    return m_nLength >= kRootHeaderBytes ? ReadU64(m_pImage + 40) : 0;
}

uint32_t CIRSphericalBase::GetSamplingFrequency() const {
    return m_nLength >= kRootHeaderBytes ? ReadU32(m_pImage + 48) : 0;
}

uint32_t CIRSphericalBase::GetChannelsPerPoint() const {
    return m_nLength >= kRootHeaderBytes ? ReadU32(m_pImage + 52) : 0;
}

IRSphericalBase::CDataChunk CIRSphericalBase::GetFirstLevelSet(uint64_t& remaining) const {
    remaining = m_nLength;
    if (m_nLength < kRootHeaderBytes) {
        return CDataChunk();
    }
    return CDataChunk(m_pImage).GetFirstSubChunk(kChunk_LevelSet, remaining);
}

IRSphericalBase::CChanMapTable CIRSphericalBase::GetChanMapTable() const {
    if (m_nLength < kRootHeaderBytes) {
        return CChanMapTable();
    }
    uint64_t remaining = m_nLength;
    const CDataChunk map = CDataChunk(m_pImage).GetFirstSubChunk(kChunk_ChanMap, remaining);
    if (!map.IsValid()) {
        return CChanMapTable();
    }
    const uint64_t start = uint64_t(map.GetPtr() - m_pImage);
    const uint64_t end = ChunkEnd(m_pImage, map, remaining, m_nLength);
    // Parse found at least 16 bytes in this chunk, so the subtraction cannot wrap. A chunk of 24
    // bytes gives (24 - 16) / 4 = 2 entries.
    return CChanMapTable(map, (end - start - kChunkHeaderBytes) / 4);
}

}  // namespace HalvionQRT2
