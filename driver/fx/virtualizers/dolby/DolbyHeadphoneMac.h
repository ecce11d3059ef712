// The complex multiply-accumulates of CDolbyHeadphone's block, on split real and imaginary
// arrays: acc += conj(h x) bin by bin. Written once (DolbyHeadphoneMac.inl) and compiled for
// SSE2 and for AVX2, which is chosen at run time; neither fuses a product into a sum, so both
// give the results of the plain expressions.
#pragma once

namespace dhmac {

// A split complex array.
struct Split {
    float* re;
    float* im;
};
struct ConstSplit {
    const float* re;
    const float* im;
};

// One source's head part over n bins (a multiple of 8): the room input takes g x the spectrum
// of two blocks ago (older), older becomes this block's (x), and each ear sums its two
// partitions over this block and the one before (last).
struct HeadPass {
    ConstSplit x;
    Split older;
    ConstSplit last;
    ConstSplit head[2][2];  // [ear][partition]
    Split acc[2];           // [ear]
    Split room;
    float g;
};

// The room part: partition p of each ear over input[p], p < parts, in order, over n bins.
struct RoomPass {
    const ConstSplit* input;
    const ConstSplit* filter[2];  // [ear][partition]
    int parts;
    Split acc[2];
};

struct Kernels {
    void (*head)(const HeadPass& pass, int n);
    void (*room)(const RoomPass& pass, int n);
};

const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();
// AVX2 with fused products: each complex product's two parts summed with one rounding, the
// results within a few units in the last place of the others'.
const Kernels& FmaKernels();
// AVX2 when the processor has it and the signal primitives' features allow it, fused where it
// has FMA.
const Kernels& SelectKernels();

}  // namespace dhmac
