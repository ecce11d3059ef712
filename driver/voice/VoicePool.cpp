/*
 * Hands out zeroed non-paged memory, returning null when a size is zero or the product would
 * overflow.
 */
#include "driver/voice/VoicePool.h"

#include <limits>

void* VoicePoolAlloc(SIZE_T count, SIZE_T size, ULONG tag) {
    if (count == 0 || size == 0 || count > std::numeric_limits<SIZE_T>::max() / size) {
        return nullptr;
    }
    void* p = ExAllocatePoolWithTag(NonPagedPool, count * size, tag);
    if (p) {
        RtlZeroMemory(p, count * size);
    }
    return p;
}
