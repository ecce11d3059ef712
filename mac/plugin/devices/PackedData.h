// The plug-in's acoustic data, carried in its code as zlib streams: the left and right impulse
// responses of six reverb rooms and three binary 3D bases. A set object decompresses its record
// into engine memory when it is built and frees it with itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/engine/spatial/ImpulseResponse.h"

namespace HalvionSettings {

struct CodedDataRecord {
    const unsigned char* pData;
    size_t compressedSize;
    size_t uncompressedSize;
};

namespace PackedData {
// The streams (tools/mac-plugin-data makes them); each array has one NUL past its stream.
#define HX_PACKED_SET(name) extern const unsigned char k##name[];
HX_PACKED_SET(StudioLeft)
HX_PACKED_SET(StudioRight)
HX_PACKED_SET(TheaterLeft)
HX_PACKED_SET(TheaterRight)
HX_PACKED_SET(LiveLeft)
HX_PACKED_SET(LiveRight)
HX_PACKED_SET(CaveLeft)
HX_PACKED_SET(CaveRight)
HX_PACKED_SET(ChurchLeft)
HX_PACKED_SET(ChurchRight)
HX_PACKED_SET(StadiumLeft)
HX_PACKED_SET(StadiumRight)
HX_PACKED_SET(Binaural)
HX_PACKED_SET(Transaural20d)
HX_PACKED_SET(Transaural30d)
#undef HX_PACKED_SET

// Decompresses a record into a new engine block (QRTAlloc): null, and a size of 0, when the
// block cannot be had or the stream does not decompress to exactly its size.
unsigned char* Decompress(const CodedDataRecord& record, size_t& size);
}  // namespace PackedData

// One class per data set, each with its stream and its record.
#define HX_CODED_CLASS(name)                                \
    class name {                                            \
    public:                                                 \
        static const unsigned char* const CODED_DATA_ARRAY; \
        static const CodedDataRecord& GetSingleton();       \
    };
namespace CodedBinaryData {
HX_CODED_CLASS(StudioLeft)
HX_CODED_CLASS(StudioRight)
HX_CODED_CLASS(TheaterLeft)
HX_CODED_CLASS(TheaterRight)
HX_CODED_CLASS(LiveLeft)
HX_CODED_CLASS(LiveRight)
HX_CODED_CLASS(CaveLeft)
HX_CODED_CLASS(CaveRight)
HX_CODED_CLASS(ChurchLeft)
HX_CODED_CLASS(ChurchRight)
HX_CODED_CLASS(StadiumLeft)
HX_CODED_CLASS(StadiumRight)
HX_CODED_CLASS(Binaural)
HX_CODED_CLASS(Transaural20d)
HX_CODED_CLASS(Transaural30d)
}  // namespace CodedBinaryData
#undef HX_CODED_CLASS

namespace ReverbFilterDatabase {

enum EReverbFilterId : int32_t {
    eStudio = 0,
    eTheater = 1,
    eLive = 2,
    eCave = 3,
    eChurch = 4,
    eStadium = 5,
};

EReverbFilterId Long2EReverbFilterId(long value);

class ReverbFilterSet {
public:
    enum EReverbChan : int32_t { eLeft = 0, eRight = 1 };

    explicit ReverbFilterSet(EReverbFilterId id);
    ~ReverbFilterSet();
    ReverbFilterSet(const ReverbFilterSet&) = delete;
    ReverbFilterSet& operator=(const ReverbFilterSet&) = delete;

    // Null for an id outside 0-5.
    static const CodedDataRecord* GetReverbBinary(EReverbFilterId id, EReverbChan channel);

    uint64_t m_sampleRateHz;
    HalvionQRT2::ImpulseResponse m_left;
    HalvionQRT2::ImpulseResponse m_right;
};

}  // namespace ReverbFilterDatabase

namespace Bin3DBaseDatabase {

enum EBin3DBaseId : int32_t {
    eBinaural = 0,
    eTransaural20d = 1,
    eTransaural30d = 2,
};

EBin3DBaseId Long2EBin3DBaseId(long value);

class Bin3DBaseSet {
public:
    explicit Bin3DBaseSet(EBin3DBaseId id);
    ~Bin3DBaseSet();
    Bin3DBaseSet(const Bin3DBaseSet&) = delete;
    Bin3DBaseSet& operator=(const Bin3DBaseSet&) = delete;

    // Null for an id outside 0-2.
    static const CodedDataRecord* GetBin3DBaseBinary(EBin3DBaseId id);

    unsigned char* m_pData;
    size_t m_size;
};

}  // namespace Bin3DBaseDatabase

}  // namespace HalvionSettings
