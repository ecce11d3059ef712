/*
 * Allocates zeroed non-paged blocks, testing the size by division because the product itself could
 * wrap unnoticed.
 */
#include "driver/voice/dsp/VoicePool.h"

#include <limits>

#include "driver/core/kernel/KernelPool.h"

void* VoicePoolAlloc(SIZE_T count, SIZE_T size, ULONG tag) {
    if (count == 0 || size == 0 || count > std::numeric_limits<SIZE_T>::max() / size) {
        return nullptr;
    }
    return AllocateZeroedPool(count * size, NonPagedPool, tag);
}
