// AVX2 + FMA stage kernels of the FFT engine, chosen at run time.
#include "platform/ipp/FftCore.h"

namespace hxipp::fft {

bool Avx2Available() {
    return false;
}
const Kernels& Avx2Kernels() {
    return ScalarKernels();
}

}  // namespace hxipp::fft
