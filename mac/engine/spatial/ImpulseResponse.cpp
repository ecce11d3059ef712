/*
 * Makes the gathered copy of an impulse response, in which owned samples move with the record and
 * the copy's pointer is set to their new place.
 */
#include "mac/engine/spatial/ImpulseResponse.h"

#include <ipp.h>

namespace HalvionQRT2 {

ImpulseResponse::ImpulseResponse(const ImpulseResponse& source, void*& cursor)
    : nNumSamples(source.nNumSamples), pSamples(source.pSamples), bOwnsData(source.bOwnsData) {
    // Borrowed samples stay where they are, and the cursor does not move.
    if (!bOwnsData) {
        return;
    }
    float* copy = static_cast<float*>(cursor);
    // ippsCopy_32f counts in int: long responses go in pieces.
    uint64_t done = 0;
    while (done < nNumSamples) {
        const uint64_t piece =
            nNumSamples - done < (uint64_t(1) << 30) ? nNumSamples - done : (uint64_t(1) << 30);
        ippsCopy_32f(source.pSamples + done, copy + done, int(piece));
        done += piece;
    }
    pSamples = copy;
    cursor = copy + nNumSamples;
}

}  // namespace HalvionQRT2
