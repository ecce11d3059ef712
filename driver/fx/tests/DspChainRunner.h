// Drives a head of the format chain over a whole signal in blocks, as a stream would.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/fx/format/DspNonInterleaveSrc.h"
#include "driver/fx/tests/DspTestSupport.h"

namespace dsptest {

// Feeds `input` (interleaved, in the head's input format) in blocks of the sizes in `blocks`
// (cycled) with `space` frames of output room per call, until the input is used up. Checks
// `after` (consumed so far, produced so far) after every call.
template <class Check>
std::vector<BYTE> RunInterleaved(CDspInterleaveSrc& src, const std::vector<BYTE>& input,
                                 const std::vector<ULONG>& blocks, ULONG space, Check after) {
    const ULONG inAlign = src.InputFormat().Format.nBlockAlign;
    const ULONG outAlign = src.OutputFormat().Format.nBlockAlign;
    const ULONG total = ULONG(input.size() / inAlign);
    std::vector<BYTE> output;
    std::vector<BYTE> piece(size_t(space) * outAlign);
    ULONG consumed = 0, produced = 0;
    for (size_t call = 0; consumed < total; ++call) {
        ULONG n = std::min(blocks[call % blocks.size()], total - consumed);
        ULONG m = space;
        src.Process(input.data() + size_t(consumed) * inAlign, &n, piece.data(), &m);
        output.insert(output.end(), piece.begin(), piece.begin() + size_t(m) * outAlign);
        consumed += n;
        produced += m;
        after(consumed, produced);
        if (n == 0 && m == 0) {
            ADD_FAILURE() << "the chain stalled after " << consumed << " frames";
            break;
        }
    }
    return output;
}

inline std::vector<BYTE> RunInterleaved(CDspInterleaveSrc& src, const std::vector<BYTE>& input,
                                        const std::vector<ULONG>& blocks, ULONG space) {
    return RunInterleaved(src, input, blocks, space, [](ULONG, ULONG) {});
}

inline std::vector<BYTE> AsBytes(const std::vector<float>& v) {
    std::vector<BYTE> b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline std::vector<float> AsFloats(const std::vector<BYTE>& b) {
    std::vector<float> v(b.size() / sizeof(float));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    return v;
}

}  // namespace dsptest
