/*
 * Connects the Intel IPP library to the engine: its allocation hooks, its start-up, the
 * floating-point mode used around processing, and in-place or copying conversions between spectrum
 * layouts.
 */
#include "mac/engine/primitives/SignalPrimitives.h"

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"

namespace SignalPrimitives {
namespace Intel {

namespace {

void* IPP_Custom_malloc(size_t size) {
    return SysMem::Alloc(size);
}

// Null when count * size does not fit, rather than a short block.
void* IPP_Custom_calloc(size_t count, size_t size) {
    // Testing size first keeps the division from dividing by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void* block = SysMem::Alloc(count * size);
    if (block != nullptr) {
        SysMem::Zero(block, count * size);
    }
    return block;
}

void* IPP_Custom_realloc(void* block, size_t size) {
    return SysMem::Realloc(block, size);
}

void IPP_Custom_free(void* block) {
    SysMem::Free(block);
}

// Each thread's floating-point state from before its processing call.
thread_local unsigned int t_savedControlWord = 0;

}  // namespace

EErrorHolder PlatformInitialize() {
    i_malloc = &IPP_Custom_malloc;
    i_calloc = &IPP_Custom_calloc;
    i_realloc = &IPP_Custom_realloc;
    i_free = &IPP_Custom_free;
    const IppStatus status = ippStaticInit();
    // A processor not made by Intel yields a warning status that is accepted; any other status but
    // success becomes an error.
    if (status != ippStsNoErr && status != ippStsNonIntelCpu) {
        return Common::NewError("ErrFromStatus", eResult_ThirdPartyError, "IPP error %i",
                                int(status));
    }
    return eResult_NoError;
}

void CPUStateChange(bool enter) {
    if (enter) {
        // The word saved here is what leaving reads, so enter and leave must pair up on the same
        // thread, without nesting.
        ippSetFlushToZero(1, &t_savedControlWord);
        ippSetDenormAreZeros(1);
    } else {
        ippSetFlushToZero((t_savedControlWord & 0x8000) ? 1 : 0, nullptr);
        ippSetDenormAreZeros((t_savedControlWord & 0x40) ? 1 : 0);
    }
}

void FIRScale_I(float* samples, size_t n) {}

void ConjUnpacked(const Ipp32fc* source, float* destination, size_t n) {
    if (n < 2) {
        return;
    }
    const float* s = reinterpret_cast<const float*>(source);
    SysMem::Move(destination, s, n * sizeof(float));
    // Slot 1 would hold the imaginary part of the first bin, which is 0 for a real signal, so the
    // real part of bin n / 2 goes there. With n = 8 that is s[8], and source needs 5 complex
    // values.
    destination[1] = s[n];
}

void RGainToXGain_I(float* gains, size_t n) {
    if (n < 2) {
        return;
    }
    const size_t half = n / 2;
    const float nyquist = gains[half];
    // Runs downwards so that each gain is read before its slot is overwritten. With n = 8, g0 to
    // g4 become g0 g4 g1 g1 g2 g2 g3 g3; g4 is saved first because its slot is reused.
    for (size_t k = half - 1; k >= 1; --k) {
        gains[2 * k + 1] = gains[k];
        gains[2 * k] = gains[k];
    }
    gains[1] = nyquist;
}

}  // namespace Intel
}  // namespace SignalPrimitives
