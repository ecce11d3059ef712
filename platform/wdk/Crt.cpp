// The kernel run-time library: its linear congruential generator and bounded formatting.
#include <atomic>

#include <wdk/dbg.h>

namespace {
// Keeps one process-wide random seed, advanced without a lock, and formats text so that a cut
// result is reported as -1.
std::atomic<unsigned int> g_seed{1};
}

int KeCrtRand() {
    unsigned int seed = g_seed.load(std::memory_order_relaxed);
    unsigned int next;
    do {
        // From seed 1 the next state is 2745024, and its bits 16 to 30 give 41. A failed exchange
        // reloads seed, so the step is computed again.
        next = seed * 214013u + 2531011u;
    } while (!g_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
    return int((next >> 16) & 0x7FFF);
}

void KeCrtSrand(unsigned int Seed) {
    g_seed.store(Seed, std::memory_order_relaxed);
}

int _vsnprintf(char* Buffer, size_t Count, const char* Format, va_list ap) {
    if (Buffer == nullptr || Count == 0) {
        return -1;
    }
    const int needed = std::vsnprintf(Buffer, Count, Format, ap);
    if (needed < 0) {
        Buffer[0] = '\0';
        return -1;
    }
    // With Count 4, "abcd" leaves "abc" and returns -1.
    return size_t(needed) < Count ? needed : -1;
}

int _snprintf(char* Buffer, size_t Count, const char* Format, ...) {
    va_list ap;
    va_start(ap, Format);
    const int n = _vsnprintf(Buffer, Count, Format, ap);
    va_end(ap);
    return n;
}
