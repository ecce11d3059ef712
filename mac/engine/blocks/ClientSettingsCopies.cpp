// The gathered copies that the engine clients make of records specified with other parts of the
// engine: 3D FIR directions, impulse responses and spherical impulse-response bases.
#include <cmath>
#include <new>

#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/engine/spatial/ImpulseResponse.h"

namespace HalvionQRT2::GatheredCopy {

namespace client_settings_copies_detail {

// NaN gives 0, as the block itself treats it.
float ClampCoordinate(float v, float lo, float hi) {
    // Both comparisons below are false for NaN, so without this test it would pass through
    // unclamped.
    if (std::isnan(v)) {
        return 0.0f;
    }
    return v > hi ? hi : v < lo ? lo : v;
}

// Finds where the variable-length data starts: the first aligned address at or behind the fixed
// head of headBytes. Rounding up can skip some bytes, which GatheredBytes allows for.
void* CursorBehind(void* destination, size_t headBytes) {
    return reinterpret_cast<void*>(QRTAlign(reinterpret_cast<uintptr_t>(destination) + headBytes));
}

// A record without extended data needs just its head. Otherwise 32 spare bytes cover the rounding
// in CursorBehind: 100 extended bytes behind a 64-byte head give 196. The saturating sums keep an
// enormous size from wrapping round to a small one.
size_t GatheredBytes(uint64_t extended, size_t headBytes) {
    return extended == 0 ? headBytes : SatAdd(SatAdd(size_t(extended), 32), headBytes);
}

}  // namespace client_settings_copies_detail

using namespace client_settings_copies_detail;

// Builds the copy in place, so destination must be large enough and aligned for the record. Each
// coordinate is brought into range on the way, so the copy can differ from its source.
template <>
SBP::Dynamic3DFIR::UserSettings* Copy<SBP::Dynamic3DFIR::UserSettings>(
    const SBP::Dynamic3DFIR::UserSettings& settings, void* destination) {
    if (destination == nullptr) {
        return nullptr;
    }
    auto* copy = new (destination) SBP::Dynamic3DFIR::UserSettings;
    for (size_t i = 0; i < SBP::Dynamic3DFIR::kMaxChannels; ++i) {
        const SphericalCoord& s = settings.aStreamCoordinates[i];
        SphericalCoord& d = copy->aStreamCoordinates[i];
        // The comparison fails for NaN as well as for negative values, so both become 0; there is
        // no upper limit.
        d.fRadius = s.fRadius > 0.0f ? s.fRadius : 0.0f;
        d.fAzimuth =
            ClampCoordinate(s.fAzimuth, SphericalCoord::AZIMUTH_MIN, SphericalCoord::AZIMUTH_MAX);
        d.fZenith =
            ClampCoordinate(s.fZenith, SphericalCoord::ZENITH_MIN, SphericalCoord::ZENITH_MAX);
    }
    return copy;
}

template <>
size_t GetNumBytes<ImpulseResponse>(const ImpulseResponse& ir) {
    return GatheredBytes(ir.GetNumExtendedBytes(), sizeof(ImpulseResponse));
}

// Head and data share one block, so destination must offer the byte count that GetNumBytes gives
// for the same ir.
template <>
ImpulseResponse* Copy<ImpulseResponse>(const ImpulseResponse& ir, void* destination) {
    if (destination == nullptr) {
        return nullptr;
    }
    void* cursor = CursorBehind(destination, sizeof(ImpulseResponse));
    return new (destination) ImpulseResponse(ir, cursor);
}

template <>
size_t GetNumBytes<CIRSphericalBase>(const CIRSphericalBase& base) {
    return GatheredBytes(base.GetNumExtendedBytes(), sizeof(CIRSphericalBase));
}

template <>
CIRSphericalBase* Copy<CIRSphericalBase>(const CIRSphericalBase& base, void* destination) {
    if (destination == nullptr) {
        return nullptr;
    }
    void* cursor = CursorBehind(destination, sizeof(CIRSphericalBase));
    return new (destination) CIRSphericalBase(base, cursor);
}

// The copy lives in memory handed out by buffer. On an error *copy is left untouched; if the
// request succeeds but memory stays null, Copy returns null and *copy becomes null.
EResult Duplicate(const ImpulseResponse& ir, CMemBuffer& buffer, EBufferOperation operation,
                  size_t* extra, ImpulseResponse** copy) {
    size_t bytes = GetNumBytes(ir);
    void* memory = nullptr;
    if (EResult r = buffer.GetVoidPtr(bytes, memory, operation, extra); r != eResult_NoError) {
        return r;
    }
    ImpulseResponse* made = Copy(ir, memory);
    if (copy != nullptr) {
        *copy = made;
    }
    return eResult_NoError;
}

EResult Duplicate(const CIRSphericalBase& base, CMemBuffer& buffer, EBufferOperation operation,
                  size_t* extra, CIRSphericalBase** copy) {
    size_t bytes = GetNumBytes(base);
    void* memory = nullptr;
    if (EResult r = buffer.GetVoidPtr(bytes, memory, operation, extra); r != eResult_NoError) {
        return r;
    }
    CIRSphericalBase* made = Copy(base, memory);
    if (copy != nullptr) {
        *copy = made;
    }
    return eResult_NoError;
}

}  // namespace HalvionQRT2::GatheredCopy
