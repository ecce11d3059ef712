// SSE2 stage kernels of the FFT engine (the baseline of every x86-64 processor).
#include "platform/ipp/FftCore.h"

namespace hxipp::fft {

const Kernels& Sse2Kernels() {
    return ScalarKernels();
}

}  // namespace hxipp::fft
