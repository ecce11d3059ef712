/*
 * Maps an id to a static record, unpacks that record's zlib stream into an engine block and hands
 * the block to a set object, which frees it in its destructor. Numbers from outside go through the
 * Long2 functions first, which log a bad value and fall back to id 0. Failure to unpack does not
 * throw: it shows as a null pointer with a size or sample count of 0, so users of a set have to
 * check for that.
 */
#include "mac/plugin/devices/PackedData.h"

#include <zlib.h>

#include "mac/common/Log.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionSettings {

// The record of each set is built on first use; a function-local static is initialised once
// even when several threads ask at the same time.
#define HX_CODED_DEFINE(name, compressed, uncompressed)                                       \
    const unsigned char* const CodedBinaryData::name::CODED_DATA_ARRAY = PackedData::k##name; \
    const CodedDataRecord& CodedBinaryData::name::GetSingleton() {                            \
        static const CodedDataRecord record{CODED_DATA_ARRAY, compressed, uncompressed};      \
        return record;                                                                        \
    }
// Both sizes are in bytes and must agree with the stream: Decompress allocates by the second and
// rejects a stream that yields another length. The reverb sizes are multiples of 4, since they
// hold floats.
HX_CODED_DEFINE(StudioLeft, 11436, 28768)
HX_CODED_DEFINE(StudioRight, 11570, 28768)
HX_CODED_DEFINE(TheaterLeft, 18044, 80316)
HX_CODED_DEFINE(TheaterRight, 18182, 80316)
HX_CODED_DEFINE(LiveLeft, 33520, 223840)
HX_CODED_DEFINE(LiveRight, 33603, 223840)
HX_CODED_DEFINE(CaveLeft, 60106, 191396)
HX_CODED_DEFINE(CaveRight, 60323, 191396)
HX_CODED_DEFINE(ChurchLeft, 182112, 384000)
HX_CODED_DEFINE(ChurchRight, 183792, 384000)
HX_CODED_DEFINE(StadiumLeft, 67281, 380372)
HX_CODED_DEFINE(StadiumRight, 66752, 380372)
HX_CODED_DEFINE(Binaural, 122813, 151888)
HX_CODED_DEFINE(Transaural20d, 126027, 151840)
HX_CODED_DEFINE(Transaural30d, 137675, 151876)
#undef HX_CODED_DEFINE

unsigned char* PackedData::Decompress(const CodedDataRecord& record, size_t& size) {
    // Cleared first, so that both failure returns below leave the caller with 0.
    size = 0;
    auto* buffer = static_cast<unsigned char*>(HalvionQRT2::QRTAlloc(record.uncompressedSize));
    if (buffer == nullptr) {
        Common::NewError("Decompress", eResult_OutOfMemory, "No memory for %zu bytes",
                         record.uncompressedSize);
        return nullptr;
    }
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    uLongf length = static_cast<uLongf>(record.uncompressedSize);
    const int z =
        uncompress(buffer, &length, record.pData, static_cast<uLong>(record.compressedSize));
    // zlib reports Z_OK for a stream that ends early with fewer bytes than the buffer holds, so
    // the length is checked as well. A stream that needs more room fails with its own error code.
    if (z != Z_OK || length != record.uncompressedSize) {
        // The caller gets null and could not free the block, so it is released here.
        HalvionQRT2::QRTFree(buffer);
        Common::NewError("Decompress", eResult_InvalidParameter,
                         "Packed data does not unpack (%d, %lu bytes)", z,
                         static_cast<unsigned long>(length));
        return nullptr;
    }
    size = record.uncompressedSize;
    return buffer;
}

namespace ReverbFilterDatabase {

// Accepts 0 to 5, the values of the enum. For example 6 or -1 logs an out-of-bounds error and
// gives eStudio, so the result can always be passed to GetReverbBinary.
EReverbFilterId Long2EReverbFilterId(long value) {
    if (value >= 0 && value <= 5)
        return static_cast<EReverbFilterId>(value);
    Common::NewError("Long2EReverbFilterId", eResult_OutOfBounds,
                     "Reverb filter Id: %ld not in [0,%d]", value, 5);
    return eStudio;
}

// A channel other than eLeft selects the right response.
const CodedDataRecord* ReverbFilterSet::GetReverbBinary(EReverbFilterId id, EReverbChan channel) {
    const bool left = channel == eLeft;
    switch (id) {
        case eStudio:
            return left ? &CodedBinaryData::StudioLeft::GetSingleton()
                        : &CodedBinaryData::StudioRight::GetSingleton();
        case eTheater:
            return left ? &CodedBinaryData::TheaterLeft::GetSingleton()
                        : &CodedBinaryData::TheaterRight::GetSingleton();
        case eLive:
            return left ? &CodedBinaryData::LiveLeft::GetSingleton()
                        : &CodedBinaryData::LiveRight::GetSingleton();
        case eCave:
            return left ? &CodedBinaryData::CaveLeft::GetSingleton()
                        : &CodedBinaryData::CaveRight::GetSingleton();
        case eChurch:
            return left ? &CodedBinaryData::ChurchLeft::GetSingleton()
                        : &CodedBinaryData::ChurchRight::GetSingleton();
        case eStadium:
            return left ? &CodedBinaryData::StadiumLeft::GetSingleton()
                        : &CodedBinaryData::StadiumRight::GetSingleton();
    }
    // Reached only when a number outside the enum was cast to it; Unpack turns this null into an
    // empty response.
    return nullptr;
}

namespace packed_data_detail {
// A response that cannot be unpacked is an empty one (count 0, no samples).
HalvionQRT2::ImpulseResponse Unpack(const CodedDataRecord* record) {
    if (record == nullptr)
        return HalvionQRT2::ImpulseResponse(0, nullptr, true);
    // Stays 0 when unpacking fails, which makes the count below 0 too. Otherwise bytes become
    // floats: 384000 / 4 gives 96000 samples.
    size_t size = 0;
    unsigned char* data = PackedData::Decompress(*record, size);
    return HalvionQRT2::ImpulseResponse(size / 4, reinterpret_cast<const float*>(data), true);
}
}  // namespace packed_data_detail

ReverbFilterSet::ReverbFilterSet(EReverbFilterId id)
    : m_sampleRateHz(48000),
      m_left(packed_data_detail::Unpack(GetReverbBinary(id, eLeft))),
      m_right(packed_data_detail::Unpack(GetReverbBinary(id, eRight))) {}

// The samples are blocks from QRTAlloc, so they go back through QRTFree and not through delete.
// The class cannot be copied, which keeps two sets from freeing the same block.
ReverbFilterSet::~ReverbFilterSet() {
    HalvionQRT2::QRTFree(const_cast<float*>(m_left.pSamples));
    HalvionQRT2::QRTFree(const_cast<float*>(m_right.pSamples));
}

}  // namespace ReverbFilterDatabase

namespace Bin3DBaseDatabase {

// Same rule as for the reverb ids, with the range 0 to 2: a value of 3 is logged and becomes
// eBinaural.
EBin3DBaseId Long2EBin3DBaseId(long value) {
    if (value >= 0 && value <= 2)
        return static_cast<EBin3DBaseId>(value);
    Common::NewError("Long2EBin3DBaseId", eResult_OutOfBounds, "Bin3DBase Id: %ld not in [0,%d]",
                     value, 2);
    return eBinaural;
}

const CodedDataRecord* Bin3DBaseSet::GetBin3DBaseBinary(EBin3DBaseId id) {
    switch (id) {
        case eBinaural:
            return &CodedBinaryData::Binaural::GetSingleton();
        case eTransaural20d:
            return &CodedBinaryData::Transaural20d::GetSingleton();
        case eTransaural30d:
            return &CodedBinaryData::Transaural30d::GetSingleton();
    }
    return nullptr;
}

// Decompress writes m_size by reference, so the pointer and the size are set together; an unknown
// id or a failed stream leaves null and 0.
Bin3DBaseSet::Bin3DBaseSet(EBin3DBaseId id) : m_pData(nullptr), m_size(0) {
    if (const CodedDataRecord* record = GetBin3DBaseBinary(id))
        m_pData = PackedData::Decompress(*record, m_size);
}

Bin3DBaseSet::~Bin3DBaseSet() {
    HalvionQRT2::QRTFree(m_pData);
}

}  // namespace Bin3DBaseDatabase

}  // namespace HalvionSettings
