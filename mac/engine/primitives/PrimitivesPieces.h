// IPP counts in int: longer runs go in pieces.
#pragma once

#include <cstddef>

namespace SignalPrimitives {

inline constexpr size_t kIppPiece = size_t(1) << 30;

template <typename Step>
void ForIppPieces(size_t n, Step step) {
    for (size_t done = 0; done < n;) {
        const size_t len = n - done < kIppPiece ? n - done : kIppPiece;
        step(done, int(len));
        done += len;
    }
}

}  // namespace SignalPrimitives
